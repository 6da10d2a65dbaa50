// Disk streams: what each open mode does to a file, sharing, temporary files,
// ownership, truncation and the 32-bit limit.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "file_support.h"
#include "vdicom/file.h"

using namespace filetest;

namespace {

// Runs VDicomFile on real files in a TempDir and compares what the stream reports with what is
// left on the disk. A table of modes drives one parameterized test from open through read, write
// and close; the other tests take locking, temporary files, ownership, truncation and 32-bit
// positions in turn. A failed open or a completed close leaves the handle at
// DICOM_FILE_HANDLE_INVALID. Close(0) closes only a stream whose mode includes ownership, while
// Close(1) closes the others too.
struct ModeCase {
    const char *label;
    unsigned short mode;
    bool exists;          // "hello" is there before the open
    bool opens;
    uint32_t size;        // after the open
    bool readable;
    bool writable;
    bool existsAfterClose;
};

class OpenModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OpenModeTest, ObservableEffects) {
    const ModeCase &c = GetParam();
    TempDir dir;
    std::string path = dir / "f.dcm";
    // The five bytes are written first so that the size after the open tells a mode that keeps the
    // file (5) from one that replaces it (0).
    if (c.exists) WriteText(path, "hello");

    VDicomFile f;
    ASSERT_EQ(f.Open(path.c_str(), c.mode) != 0, c.opens);
    // A refused open must have no side effect on the disk: a missing file stays missing.
    if (!c.opens) {
        EXPECT_EQ(f.GetHandle(), DICOM_FILE_HANDLE_INVALID);
        EXPECT_EQ(Exists(path), c.exists);
        return;
    }
    EXPECT_STREQ(f.GetPath(), path.c_str());
    EXPECT_EQ(f.GetMode(), c.mode);
    EXPECT_EQ(f.GetSize(), c.size);
    EXPECT_EQ(f.Tell(), 0u);

    char buf[5] = {};
    // Five bytes can only be read from a non-empty file, so the readable column is compared just
    // in the rows whose size is 5.
    if (c.size) {
        EXPECT_EQ(f.Read(buf, 5) != 0, c.readable);
    }
    // The read may have moved the position; going back to 0 makes "ab" land where the check after
    // the close looks for it.
    ASSERT_TRUE(f.Seek(0, 0));
    EXPECT_EQ(f.Write("ab", 2) != 0, c.writable);
    // Several modes in the table do not own their stream, and Close(0) would leave those open.
    f.Close(1);
    EXPECT_EQ(f.GetHandle(), DICOM_FILE_HANDLE_INVALID);
    EXPECT_EQ(Exists(path), c.existsAfterClose);
    // Only the first two bytes are compared because the rest depends on the mode: a kept "hello"
    // becomes "abllo", while a replaced file holds just "ab".
    if (c.existsAfterClose && c.writable) {
        EXPECT_EQ(ReadText(path).substr(0, 2), "ab");
    }
}

// Rows are meant to be read against each other. 0x0004 keeps the five bytes and 0x0005 empties the
// file; 0x0086 is 0x0006 with 0x0080 added, and only the last column changes. 0x0003 creates the
// file yet still refuses writes.
const ModeCase kModes[] = {
    {"read", 0x0002, true, true, 5, true, false, true},
    {"read_missing", 0x0002, false, false, 0, false, false, false},
    {"write", 0x0004, true, true, 5, false, true, true},
    {"read_write", 0x0006, true, true, 5, true, true, true},
    {"create_replaces", 0x0005, true, true, 0, false, true, true},
    {"create_new", 0x0007, false, true, 0, true, true, true},
    {"create_read_only", 0x0003, true, true, 0, true, false, true},
    {"delete_on_close", 0x0086, true, true, 5, true, true, false},
    {"load", DICOM_FILE_MODE_LOAD, true, true, 5, true, false, true},
    {"load_missing", DICOM_FILE_MODE_LOAD, false, false, 0, false, false, false},
    {"save_replaces", DICOM_FILE_MODE_SAVE, true, true, 0, true, true, true},
    {"save_new", DICOM_FILE_MODE_SAVE, false, true, 0, true, true, true},
    {"redirect_delete_on_close", 0x00E5, true, true, 0, true, true, false},
};

// The label becomes part of the test's name, so a new row needs a unique one made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, OpenModeTest, ::testing::ValuesIn(kModes),
                         [](const auto &info) { return std::string(info.param.label); });

struct ShareCase {
    unsigned short first;
    unsigned short second;
    bool secondOpens;
};

// Read access shares with readers; write access shares with nobody. The
// redirected opens take no locks, like the runtime's open they stand for.
TEST(FileSharing, ReadSharedWriteExclusive) {
    // Each pair is opened in this order while the first stream is still open. 0x0002 then 0x0004
    // is refused, but 0x0062 then 0x0004 opens, because the redirected first stream holds no lock
    // that could stop the second.
    const ShareCase cases[] = {
        {0x0002, 0x0002, true},  {0x0002, 0x0004, false}, {0x0002, 0x0006, false},
        {0x0004, 0x0002, false}, {0x0004, 0x0004, false}, {0x0006, 0x0002, false},
        {0x0002, 0x0005, false}, {0x0062, 0x0004, true},  {0x0065, 0x0065, true},
        {0x0004, 0x0062, true},
    };
    TempDir dir;
    std::string path = dir / "shared";
    for (const ShareCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
        // Written anew for each pair, since 0x0005 and 0x0065 empty the file.
        WriteText(path, "content");
        VDicomFile a, b;
        ASSERT_TRUE(a.Open(path.c_str(), c.first));
        EXPECT_EQ(b.Open(path.c_str(), c.second) != 0, c.secondOpens);
        a.Close(1);
        b.Close(1);
        // Once the first is closed the second mode is free to open.
        VDicomFile again;
        // Opening the second mode alone shows that an earlier refusal came from the first stream's
        // lock and not from the mode or the path.
        EXPECT_TRUE(again.Open(path.c_str(), c.second));
        again.Close(1);
    }
}

TEST(FileSharing, ReplacingAFileThatIsReadFailsAndKeepsIt) {
    TempDir dir;
    std::string path = dir / "in-use";
    WriteText(path, "precious");
    VDicomFile reader, writer;
    ASSERT_TRUE(reader.Open(path.c_str(), 0x0002));
    // Emptying the file has to wait until write access is granted. Truncating as part of the open,
    // before the lock is refused, would already have destroyed the reader's data.
    EXPECT_FALSE(writer.Open(path.c_str(), 0x0005));
    EXPECT_EQ(ReadText(path), "precious");
    char buf[8];
    EXPECT_TRUE(reader.Read(buf, 8));
    EXPECT_EQ(std::string(buf, 8), "precious");
}

TEST(FileTemporary, DataSetTemporaryFileIsNamedAndDeleted) {
    TempDir dir;
    VDicomFile f;
    // With a temporary mode the argument names the folder; the stream makes up the file name
    // itself, and GetPath is the way to learn it.
    ASSERT_TRUE(f.Open(dir.path().c_str(), DICOM_FILE_MODE_TEMPORARY));
    std::string name = f.GetPath();
    EXPECT_EQ(name.rfind(dir.path() + "/DIC", 0), 0u) << name;
    EXPECT_TRUE(Exists(name));
    EXPECT_EQ(FileSize(name), 0);
    EXPECT_TRUE(f.Write("xyz", 3));
    ASSERT_TRUE(f.Seek(0, 0));
    char buf[3];
    EXPECT_TRUE(f.Read(buf, 3));
    // Each open makes a new file.
    VDicomFile other;
    ASSERT_TRUE(other.Open(dir.path().c_str(), DICOM_FILE_MODE_TEMPORARY));
    // Both streams are open at once here, so the second name must avoid a file that is still in
    // use.
    EXPECT_STRNE(other.GetPath(), f.GetPath());
    f.Close(0);  // owned: closes and deletes
    EXPECT_FALSE(Exists(name));
    other.Close(0);
    EXPECT_TRUE(dir.Entries().empty());
}

// Restores an environment variable at the end of a test.
class EnvGuard {
public:
    explicit EnvGuard(const char *name) : m_name(name) {
        // The pointer from getenv may be invalidated by a later setenv, so the text is copied into
        // m_value at once.
        const char *v = getenv(name);
        m_had = v != nullptr;
        if (v) m_value = v;
    }
    ~EnvGuard() {
        if (m_had)
            setenv(m_name, m_value.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; a string literal does.
    const char *m_name;
    // Tells a variable that was unset from one that was set to an empty string, which have to be
    // restored differently.
    bool m_had;
    std::string m_value;
};

TEST(FileTemporary, NoFolderMeansTheSystemOne) {
    // Must be constructed before the setenv below, or it would save the test's own value.
    EnvGuard guard("TMPDIR");
    TempDir dir;
    setenv("TMPDIR", dir.path().c_str(), 1);
    // A null name and an empty one must both fall back to TMPDIR.
    for (const char *name : {static_cast<const char *>(nullptr), ""}) {
        VDicomFile f;
        ASSERT_TRUE(f.Open(name, 0x0009));
        std::string path = f.GetPath();
        EXPECT_EQ(path.rfind(dir.path() + "/DIC", 0), 0u) << path;
        f.Close(1);
        EXPECT_TRUE(Exists(path)) << "0x0009 has no delete on close";
    }
    // One file from each round is left, which also shows that the two names differed.
    EXPECT_EQ(dir.Entries().size(), 2u);

    // With TMPDIR unset the folder is /tmp. That one is shared with the rest of the system, so
    // this open adds delete on close to leave nothing there.
    unsetenv("TMPDIR");
    VDicomFile f;
    ASSERT_TRUE(f.Open(nullptr, 0x0009 | DICOM_FILE_DELETE_ON_CLOSE));
    std::string path = f.GetPath();
    EXPECT_EQ(path.rfind("/tmp/DIC", 0), 0u) << path;
    f.Close(1);
    EXPECT_FALSE(Exists(path));
}

TEST(FileTemporary, MissingFolderFails) {
    TempDir dir;
    VDicomFile f;
    EXPECT_FALSE(f.Open((dir / "absent").c_str(), DICOM_FILE_MODE_TEMPORARY));
    EXPECT_EQ(f.GetHandle(), DICOM_FILE_HANDLE_INVALID);
}

TEST(FileOpen, FailuresLeaveTheHandleInvalid) {
    TempDir dir;
    VDicomFile f;
    // A stream that was never opened has handle 0, while one whose open failed has the invalid
    // value; the two states stay distinguishable.
    EXPECT_EQ(f.GetHandle(), 0u);
    // On POSIX a plain open for reading succeeds on a folder, so the refusal needs a check of its
    // own.
    EXPECT_FALSE(f.Open(dir.path().c_str(), 0x0002)) << "a folder is not a stream";
    EXPECT_EQ(f.GetHandle(), DICOM_FILE_HANDLE_INVALID);
    EXPECT_FALSE(f.Open(nullptr, 0x0002));
    // Create makes the file but not the folders that lead to it.
    EXPECT_FALSE(f.Open((dir / "no/such/file").c_str(), 0x0005));
    // After the failures the stream answers as an empty one: size 0, and reads and seeks that
    // fail.
    EXPECT_EQ(f.GetSize(), 0u);
    char c;
    EXPECT_FALSE(f.Read(&c, 1));
    EXPECT_FALSE(f.Seek(0, 0));
}

TEST(FileOpen, LongNameOpensButIsNotKept) {
    TempDir dir;
    // Each "/." adds two characters without leaving the folder, so a path of more than 300
    // characters still names dir/long.
    std::string path = dir.path();
    while (path.size() < 300) path += "/.";
    path += "/long";
    VDicomFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 0x00C5));
    EXPECT_STREQ(f.GetPath(), "");
    EXPECT_TRUE(Exists(dir / "long"));
    f.Close(0);
    EXPECT_FALSE(Exists(dir / "long")) << "the full name is still used to delete";
}

TEST(FileClose, OnlyOwnedStreamsCloseWithoutForce) {
    TempDir dir;
    std::string path = dir / "f";
    WriteText(path, "abcdef");
    // The plain and the redirected read mode, both without 0x0040, so neither stream is owned.
    for (unsigned short mode : {0x0002, 0x0022}) {
        VDicomFile f;
        ASSERT_TRUE(f.Open(path.c_str(), mode));
        uintptr_t handle = f.GetHandle();
        f.Close(0);
        // Close(0) on a stream that is not owned changes nothing: the handle is the same and the
        // read below still works.
        EXPECT_EQ(f.GetHandle(), handle);
        char c;
        EXPECT_TRUE(f.Read(&c, 1));
        f.Close(1);
        EXPECT_EQ(f.GetHandle(), DICOM_FILE_HANDLE_INVALID);
        EXPECT_FALSE(f.Read(&c, 1));
        f.Close(1);  // a second close is harmless
    }
    // A fresh stream (handle 0) holds nothing: forcing it closed closes no descriptor.
    VDicomFile fresh;
    // Descriptor 0 is also a valid number, normally standard input, so handle 0 in a fresh stream
    // must not be taken for something to close.
    fresh.Close(1);
    EXPECT_EQ(fresh.GetHandle(), DICOM_FILE_HANDLE_INVALID);
}

// What close reports about the data written is the stream's last word: a
// descriptor that fails at the close, or redirected operations that say so,
// make Close return 0, and the stream is closed all the same.
TEST(FileClose, ResultTellsWhetherTheWrittenDataWasKept) {
    TempDir dir;
    std::string path = dir / "c";
    {
        VDicomFile f;
        ASSERT_TRUE(f.Open(path.c_str(), DICOM_FILE_MODE_SAVE));
        ASSERT_TRUE(f.Write("abc", 3));
        EXPECT_EQ(f.Close(0), 1u);
        EXPECT_EQ(f.Close(1), 1u) << "nothing left to close";
        VDicomFile notOwned;
        ASSERT_TRUE(notOwned.Open(path.c_str(), DICOM_FILE_READ));
        // A result of 1 means that no error was met, not that the stream was closed: this one is
        // still open until the forced close.
        EXPECT_EQ(notOwned.Close(0), 1u);
        EXPECT_EQ(notOwned.Close(1), 1u);
    }
    {  // a descriptor the operating system refuses to close
        // There is no O_CREAT, so this relies on the file that the block above saved.
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        VDicomFile f;
        // The stream gets the descriptor while it is valid. Closing it underneath afterwards makes
        // the stream's own close fail with EBADF.
        ASSERT_TRUE(f.SetHandle(static_cast<uintptr_t>(fd), DICOM_FILE_OWNED | DICOM_FILE_WRITE));
        ::close(fd);
        EXPECT_EQ(f.Close(0), 0u);
        EXPECT_EQ(f.GetHandle(), DICOM_FILE_HANDLE_INVALID);
    }
    {  // the application's own close reports a late write error
        Recorder rec;
        rec.failClose = true;
        Redirect on(rec);
        VDicomFile f;
        ASSERT_TRUE(f.Open(path.c_str(), DICOM_FILE_MODE_SAVE));
        ASSERT_TRUE(f.Write("abc", 3));
        EXPECT_EQ(f.Close(0), 0u);
        EXPECT_EQ(rec.Of(kClose).size(), 1u);
        EXPECT_EQ(f.GetHandle(), DICOM_FILE_HANDLE_INVALID);
        EXPECT_EQ(f.Close(1), 1u) << "closed once only";
        EXPECT_EQ(rec.Of(kClose).size(), 1u);
    }
}

TEST(FileWrite, ZeroBytesTruncatesAtThePosition) {
    TempDir dir;
    // Both the direct and the redirected mode can truncate here because the thread's table holds
    // the kernel's operations.
    for (unsigned short mode : {0x0006, 0x0066}) {
        std::string path = dir / "t";
        // The first round leaves only four bytes, so the second needs the ten back.
        WriteText(path, "0123456789");
        VDicomFile f;
        ASSERT_TRUE(f.Open(path.c_str(), mode));
        ASSERT_TRUE(f.Seek(4, 0));
        // A write of zero bytes is the request to set the end of file, and no data pointer is
        // needed. At position 4 the size goes from 10 to 4 and the position stays.
        EXPECT_TRUE(f.Write(nullptr, 0));
        EXPECT_EQ(f.GetSize(), 4u);
        EXPECT_EQ(f.Tell(), 4u);
        f.Close(1);
        EXPECT_EQ(ReadText(path), "0123");
    }
}

TEST(FileRead, StopsAtTheRecordedSize) {
    TempDir dir;
    std::string path = dir / "r";
    WriteText(path, "0123456789");
    VDicomFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 0x0042));
    char buf[16] = {};
    // Four before the end of ten bytes is position 6. The read of 10 finds only 4, delivers them,
    // moves to 10 and still returns 0, so a failed read can have filled part of the buffer.
    ASSERT_TRUE(f.Seek(-4, 2));
    EXPECT_FALSE(f.Read(buf, 10));
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(f.Tell(), 10u);
    ASSERT_TRUE(f.Seek(20, 0)) << "a seek past the end is allowed";
    EXPECT_FALSE(f.Read(buf, 1));
    // A read that starts past the end leaves the position at 20 and does not pull it back to the
    // size.
    EXPECT_EQ(f.Tell(), 20u);
}

TEST(FileSeek, OriginsAndFailures) {
    TempDir dir;
    std::string path = dir / "s";
    WriteText(path, "0123456789");
    VDicomFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 0x0042));
    char c;
    EXPECT_TRUE(f.Seek(3, 0));
    // Origin 1 counts from the current position: 3 + 2 = 5, so the next byte is '5' and the
    // position becomes 6.
    EXPECT_TRUE(f.Seek(2, 1));
    EXPECT_TRUE(f.Read(&c, 1));
    EXPECT_EQ(c, '5');
    EXPECT_TRUE(f.Seek(-1, 2));
    EXPECT_TRUE(f.Read(&c, 1));
    EXPECT_EQ(c, '9');
    EXPECT_FALSE(f.Seek(0, 3));
    EXPECT_EQ(f.Tell(), 10u);
    // 10 - 11 is -1; a refused seek keeps the old position.
    EXPECT_FALSE(f.Seek(-11, 2)) << "before the start";
    EXPECT_EQ(f.Tell(), 10u);
}

// Positions count in 32 bits: a write that would end past 0xFFFFFFFF fails
// before any byte reaches the file, and a seek past the limit is refused.
TEST(FileLimits, WriteAndSeekBeyond32BitsFailUnchanged) {
    TempDir dir;
    std::string path = dir / "big";
    VDicomFile f;
    ASSERT_TRUE(f.Open(path.c_str(), 0x0047));
    // Offsets are signed 32-bit values, so the limit takes two steps: 0x7FFFFFFF + 0x7FFFFFF1 =
    // 0xFFFFFFF0.
    ASSERT_TRUE(f.Seek(INT32_MAX, 0));
    ASSERT_TRUE(f.Seek(INT32_MAX - 14, 1));
    ASSERT_EQ(f.Tell(), 0xFFFFFFF0u);
    char data[32] = {};
    // The write would end at 0x100000010, which wraps to 0x10 in 32 bits. It is refused as a
    // whole, so not even the 15 bytes below the limit are written.
    EXPECT_FALSE(f.Write(data, 32));
    EXPECT_EQ(f.Tell(), 0xFFFFFFF0u);
    EXPECT_EQ(f.GetSize(), 0u);
    EXPECT_EQ(FileSize(path), 0);
    // 16 more is 0x100000000 and fails; 15 more is 0xFFFFFFFF, the last position allowed.
    EXPECT_FALSE(f.Seek(16, 1));
    EXPECT_EQ(f.Tell(), 0xFFFFFFF0u);
    EXPECT_TRUE(f.Seek(15, 1));
    EXPECT_EQ(f.Tell(), 0xFFFFFFFFu);
}

TEST(FileSetHandle, AdoptsADescriptorWithoutOwningIt) {
    TempDir dir;
    std::string path = dir / "h";
    WriteText(path, "0123456789");
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor is moved off 0 beforehand to show that the stream takes over its current
    // offset and does not start at the beginning.
    ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
    {
        VDicomFile f;
        ASSERT_TRUE(f.SetHandle(static_cast<uintptr_t>(fd), 0x0006));
        EXPECT_EQ(f.GetSize(), 10u);
        EXPECT_EQ(f.Tell(), 3u);
        char c;
        EXPECT_TRUE(f.Read(&c, 1));
        EXPECT_EQ(c, '3');
        EXPECT_STREQ(f.GetPath(), "");
    }
    // F_GETFD fails on a closed descriptor, which makes it a probe that changes nothing.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "not owned: the destructor leaves it open";
    {
        VDicomFile f;
        // 0x0046 is the mode used above with 0x0040 added, and that bit alone makes the destructor
        // close the descriptor.
        ASSERT_TRUE(f.SetHandle(static_cast<uintptr_t>(fd), 0x0046));
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "owned: closed with the stream";
    VDicomFile f;
    EXPECT_FALSE(f.SetHandle(DICOM_FILE_HANDLE_INVALID, 0x0002));
}

}  // namespace
