// Redirected streams: the runtime flags the operations receive, the
// per-thread table and its exchange, user values, and chunked transfers.
#include <numeric>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "file_support.h"
#include "foundation/file_ops_table.h"
#include "vdicom/file.h"

using namespace filetest;

namespace {

// Sends streams through a recording table of operations and checks the calls that arrive: their
// flags, byte counts and user values. A Redirect installs a Recorder's table for the current
// thread until its scope ends, and a stream keeps the operations it was opened with, so the
// Recorder has to outlive the stream's close. The last tests exchange tables directly, on a
// thread's own table and on the shared default, and put back what they found.
struct FlagCase {
    unsigned short mode;
    int flags;
};

TEST(FileRedirect, OpenReceivesRuntimeFlags) {
    // Delete on close adds 0x0040 to whatever the other bits give: 0x8312 becomes 0x8352 and
    // 0x8010 becomes 0x8050. 0x0063 asks for no write access and still gets the flags of a read
    // and write create.
    const FlagCase cases[] = {
        {DICOM_FILE_MODE_LOAD, 0x8010},  // read only
        {0x0066, 0x8012},                // read and write
        {0x0064, 0x8012},                // write alone
        {DICOM_FILE_MODE_SAVE, 0x8312},  // create, truncate, read and write
        {0x0063, 0x8312},                // create is always read and write
        {0x00E5, 0x8352},                // and temporary (delete on close)
        {0x00E2, 0x8050},                // delete on close without create
    };
    TempDir dir;
    std::string path = dir / "f";
    for (const FlagCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mode);
        // Needed in each round, since some modes empty the file and others delete it at the close.
        WriteText(path, "data");
        Recorder rec;
        Redirect on(rec);
        VDicomFile f;
        ASSERT_TRUE(f.Open(path.c_str(), c.mode));
        std::vector<Call> opens = rec.Of(kOpen);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].name, path);
        EXPECT_EQ(opens[0].flags, c.flags);
        // 0x0180 is 0600 in octal: reading and writing for the owner alone.
        EXPECT_EQ(opens[0].permission, 0x0180);
        // Position and size come from seeking to the current position, the end, and back.
        std::vector<Call> seeks = rec.Of(kSeek);
        ASSERT_EQ(seeks.size(), 3u);
        EXPECT_EQ(seeks[0].flags, 1);
        EXPECT_EQ(seeks[1].flags, 2);
        EXPECT_EQ(seeks[2].flags, 0);
        // The operations have no call for the size, so it is what the seek to the end returned: 4
        // for "data", or 0 after a create.
        EXPECT_EQ(f.GetSize(), (c.mode & DICOM_FILE_CREATE) ? 0u : 4u);
        f.Close(0);
        EXPECT_EQ(rec.Of(kClose).size(), 1u);
        EXPECT_TRUE(rec.UserValuesMatch());
    }
}

TEST(FileRedirect, TemporaryFileThroughTheOperations) {
    TempDir dir;
    Recorder rec;
    Redirect on(rec);
    VDicomFile f;
    ASSERT_TRUE(f.Open(dir.path().c_str(), DICOM_FILE_MODE_TEMPORARY | DICOM_FILE_REDIRECT));
    std::vector<Call> opens = rec.Of(kOpen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, f.GetPath());
    EXPECT_EQ(opens[0].name.rfind(dir.path() + "/DIC", 0), 0u);
    // The same flags as for create with delete on close; the operations receive a finished file
    // name and need not know about temporary files.
    EXPECT_EQ(opens[0].flags, 0x8352);
    EXPECT_TRUE(Exists(f.GetPath()));
    f.Close(0);
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(FileRedirect, FailedOpenLeavesNothingBehind) {
    TempDir dir;
    Recorder rec;
    // Makes the recorded open fail, which happens after the temporary name has already been
    // reserved on the disk.
    rec.failOpen = true;
    Redirect on(rec);
    VDicomFile f;
    EXPECT_FALSE(f.Open(dir.path().c_str(), 0x0029));
    EXPECT_EQ(f.GetHandle(), DICOM_FILE_HANDLE_INVALID);
    EXPECT_TRUE(dir.Entries().empty()) << "the reserved temporary name is removed";
    EXPECT_FALSE(f.Open((dir / "x").c_str(), DICOM_FILE_MODE_LOAD));
    // No handle was obtained, so there is nothing the stream may close.
    EXPECT_TRUE(rec.Of(kClose).empty());
}

// Writes and reads 200000 bytes, seeks, closes; returns the data read back.
std::vector<unsigned char> Cycle(const std::string &path) {
    std::vector<unsigned char> data = Pattern(200000), back(200000);
    VDicomFile f;
    // An empty result stands for any failed step; the callers compare with 200000 bytes, so it
    // cannot pass for success. The stream uses the table of the thread that calls this.
    if (!f.Open(path.c_str(), DICOM_FILE_MODE_SAVE)) return {};
    if (!f.Write(data.data(), 200000)) return {};
    if (!f.Seek(0, 0) || !f.Read(back.data(), 200000)) return {};
    if (!f.Seek(-10, 2) || f.Tell() != 199990) return {};
    f.Close(0);
    return back;
}

// Transfers are cut into pieces of at most 65000 bytes: 200000 = 3 * 65000 + 5000. The list is
// fixed, so this helper suits only transfers of that total.
void ExpectChunks(const std::vector<Call> &calls, uint32_t total) {
    std::vector<uint32_t> counts;
    for (const Call &c : calls) counts.push_back(c.count);
    EXPECT_EQ(counts, (std::vector<uint32_t>{65000, 65000, 65000, 5000}));
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0u), total);
}

TEST(FileRedirect, EachThreadHasItsOwnTable) {
    TempDir dir;
    Recorder mainRec, workerRec;
    Redirect on(mainRec);

    std::vector<unsigned char> workerBack;
    // The worker stores its findings in locals, which are read only after the join, so no lock is
    // needed.
    bool workerSawKernelFirst = false;
    std::thread worker([&] {
        // A new thread starts on the kernel's operations, not the main thread's.
        _DICOMFILEOPERATIONS current;
        V_DicomExchangeFileOperations(nullptr, &current);
        workerSawKernelFirst = current.pOpen == vdicom::KernelFileOperations().pOpen;
        Redirect mine(workerRec);
        workerBack = Cycle(dir / "worker");
    });
    worker.join();

    EXPECT_TRUE(workerSawKernelFirst);
    EXPECT_EQ(workerBack, Pattern(200000));
    EXPECT_TRUE(mainRec.calls.empty()) << "the worker's calls never reach the main thread's table";
    EXPECT_TRUE(workerRec.UserValuesMatch());
    EXPECT_EQ(workerRec.Of(kOpen).size(), 1u);
    EXPECT_EQ(workerRec.Of(kClose).size(), 1u);
    ExpectChunks(workerRec.Of(kWrite), 200000);
    ExpectChunks(workerRec.Of(kRead), 200000);

    // Taken before the main thread's own cycle, to show that its calls do not reach the worker's
    // recorder either.
    size_t workerCalls = workerRec.calls.size();
    EXPECT_EQ(Cycle(dir / "main"), Pattern(200000));
    EXPECT_EQ(workerRec.calls.size(), workerCalls);
    EXPECT_TRUE(mainRec.UserValuesMatch());
    ExpectChunks(mainRec.Of(kWrite), 200000);
    ExpectChunks(mainRec.Of(kRead), 200000);
}

TEST(FileRedirect, ChunksNeverPassTheRecordedSize) {
    TempDir dir;
    std::string path = dir / "small";
    WriteText(path, std::string(70000, 'q'));
    Recorder rec;
    Redirect on(rec);
    VDicomFile f;
    ASSERT_TRUE(f.Open(path.c_str(), DICOM_FILE_MODE_LOAD));
    std::vector<unsigned char> buf(100000);
    // Of the 100000 bytes asked for, the file has 70000, so the pieces are 65000 and 5000; the
    // read then fails for the missing 30000 but keeps what it got.
    EXPECT_FALSE(f.Read(buf.data(), 100000));
    EXPECT_EQ(f.Tell(), 70000u);
    std::vector<Call> reads = rec.Of(kRead);
    ASSERT_EQ(reads.size(), 2u) << "the third chunk would be empty and is not asked for";
    EXPECT_EQ(reads[0].count, 65000u);
    EXPECT_EQ(reads[1].count, 5000u);
}

TEST(FileRedirect, StreamKeepsTheOperationsItWasOpenedWith) {
    TempDir dir;
    std::string path = dir / "kept";
    WriteText(path, "0123456789");
    // Declared outside the inner scope because the stream still calls into it after the Redirect
    // has gone.
    Recorder rec;
    VDicomFile f;
    {
        Redirect on(rec);
        ASSERT_TRUE(f.Open(path.c_str(), DICOM_FILE_MODE_LOAD));
    }
    // The thread's table is back to the kernel's; the stream's handle still
    // goes to the operations that made it.
    char buf[4];
    EXPECT_TRUE(f.Read(buf, 4));
    EXPECT_EQ(rec.Of(kRead).size(), 1u);
    f.Close(0);
    EXPECT_EQ(rec.Of(kClose).size(), 1u);
}

TEST(FileRedirect, TruncationNeedsTheKernelOperations) {
    TempDir dir;
    std::string path = dir / "t";
    WriteText(path, "0123456789");
    Recorder rec;
    Redirect on(rec);
    VDicomFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 0x0066));
    ASSERT_TRUE(f.Seek(4, 0));
    // The same mode truncates when the thread's table is the kernel's. Here the request is
    // refused, and size and file stay as they were.
    EXPECT_FALSE(f.Write(nullptr, 0)) << "the five operations cannot set an end of file";
    EXPECT_EQ(f.GetSize(), 10u);
    f.Close(0);
    EXPECT_EQ(ReadText(path), "0123456789");
}

TEST(FileRedirect, SetHandleAdoptsAHandleOfTheOperations) {
    TempDir dir;
    std::string path = dir / "h";
    WriteText(path, "abcdef");
    Recorder rec;
    Redirect on(rec);
    _DICOMFILEOPERATIONS ops = rec.Table();
    // Opened by hand through the table, so the handle belongs to the test and the stream only
    // borrows it.
    uintptr_t h = ops.pOpen(path.c_str(), 0x8010, 0x0180, ops.pOpenUser);
    ASSERT_NE(h, DICOM_FILE_HANDLE_INVALID);
    // The stream must start where the handle stands: position 2, hence the 'c' below.
    ops.pSeek(h, 2, 0, ops.pSeekUser);
    {
        VDicomFile f;
        ASSERT_TRUE(f.SetHandle(h, 0x0022));
        EXPECT_EQ(f.Tell(), 2u);
        EXPECT_EQ(f.GetSize(), 6u);
        char c;
        EXPECT_TRUE(f.Read(&c, 1));
        EXPECT_EQ(c, 'c');
    }
    // Checked before the test's own pClose, which is recorded as well.
    EXPECT_TRUE(rec.Of(kClose).empty()) << "not owned";
    ops.pClose(h, ops.pCloseUser);
}

TEST(FileOperations, ExchangeHandsBackThePreviousTable) {
    Recorder a, b;
    _DICOMFILEOPERATIONS ta = a.Table(), tb = b.Table(), previous, now;
    // The thread's original table is kept in previous and installed again at the end, so later
    // tests on this thread are not affected.
    V_DicomExchangeFileOperations(&ta, &previous);
    EXPECT_EQ(previous.pOpen, vdicom::KernelFileOperations().pOpen);
    V_DicomExchangeFileOperations(&tb, &now);
    EXPECT_EQ(now.pReadUser, ta.pReadUser);
    EXPECT_EQ(now.pCloseUser, ta.pCloseUser);
    // Exchanging through one record swaps in place.
    V_DicomExchangeFileOperations(&now, &now);
    EXPECT_EQ(now.pSeekUser, tb.pSeekUser);
    // Null operations stand for the kernel's; the user values are kept.
    _DICOMFILEOPERATIONS partial{};
    partial.pRead = ta.pRead;
    partial.pWriteUser = &a;
    V_DicomExchangeFileOperations(&partial, nullptr);
    V_DicomExchangeFileOperations(nullptr, &now);
    EXPECT_EQ(now.pRead, ta.pRead);
    EXPECT_EQ(now.pOpen, vdicom::KernelFileOperations().pOpen);
    EXPECT_EQ(now.pClose, vdicom::KernelFileOperations().pClose);
    EXPECT_EQ(now.pWriteUser, &a);
    V_DicomExchangeFileOperations(&previous, nullptr);
}

// A thread that cannot get its own table works on the process-wide default
// one, which such threads share.
TEST(FileOperations, DefaultTableWhenNoThreadTable) {
    Recorder rec;
    bool firstOnDefault = false, secondOnDefault = false, secondSaw = false;
    _DICOMFILEOPERATIONS previous{};
    // Set before the threads start, because a new thread would otherwise get a table of its own.
    vdicom::detail::SetFailPerThreadTables(true);
    std::thread first([&] {
        firstOnDefault = vdicom::detail::UsesDefaultFileOperations();
        _DICOMFILEOPERATIONS t = rec.Table();
        V_DicomExchangeFileOperations(&t, &previous);
    });
    // Joined before the second thread starts: the second must find the table the first one left,
    // and both use previous without a lock.
    first.join();
    std::thread second([&] {
        secondOnDefault = vdicom::detail::UsesDefaultFileOperations();
        _DICOMFILEOPERATIONS now;
        // Puts the original table back in the shared default while fetching the first thread's, so
        // the process-wide state ends as it began.
        V_DicomExchangeFileOperations(&previous, &now);
        // The address of the recorder's tag identifies the table as the one installed by the first
        // thread.
        secondSaw = now.pOpenUser == &rec.tags[kOpen];
    });
    second.join();
    vdicom::detail::SetFailPerThreadTables(false);
    EXPECT_TRUE(firstOnDefault);
    EXPECT_TRUE(secondOnDefault);
    EXPECT_TRUE(secondSaw);
    EXPECT_EQ(previous.pOpen, vdicom::KernelFileOperations().pOpen);
    EXPECT_FALSE(vdicom::detail::UsesDefaultFileOperations()) << "this thread keeps its own table";
}

}  // namespace
