// Kernel stand-ins: default file operations, tokenizer, value splitter,
// temporary files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/fileops.h"
#include "platform/kernel/tokenizer.h"
#include "platform/os/clock.h"
#include "platform/os/tempfile.h"

namespace k = vdicom::kernel;

namespace {

// Calls the kernel's file operations and text splitters, and the system helpers for temporary
// files, folder syncing and time, and compares the results with expected values. Tests that touch
// the disk share a fixture that makes a new folder before each test and deletes it afterwards.
// There a handle goes from open through write, seek and read to close, and access then shows what
// is left on disk. Flag translation and backslash splitting run from tables of cases, so a new
// case is a new row.
TEST(FileOps, RuntimeFlagsAreTranslated) {
    struct Case {
        int rt;
        int posix;
    } cases[] = {
        {0x0000 | 0x8010, O_RDONLY},
        {0x0002 | 0x8010, O_RDWR},
        {0x0302 | 0x8010, O_RDWR | O_CREAT | O_TRUNC},
        {0x0342 | 0x8010, O_RDWR | O_CREAT | O_TRUNC},
    };
    for (const Case &c : cases) {
        int flags = 0;
        unsigned mode = 0;
        ASSERT_TRUE(k::TranslateOpenFlags(c.rt, 0x0180, &flags, &mode));
        // O_CLOEXEC is masked out, so a row passes whether or not the translation adds it. The
        // 0x0342 row expects the same flags as 0x0302, because the extra 0x0040 bit doesn't show
        // here; its effect is the deletion on close tested further down.
        EXPECT_EQ(flags & ~O_CLOEXEC, c.posix) << std::hex << c.rt;
    }
    int flags;
    unsigned mode;
    EXPECT_FALSE(k::TranslateOpenFlags(0x0003, 0x0180, &flags, &mode));
    ASSERT_TRUE(k::TranslateOpenFlags(0x0342 | 0x8010, 0x0180, &flags, &mode));
    // 0x0180 is octal 0600, read and write for the owner only.
    EXPECT_EQ(mode, unsigned(S_IRUSR | S_IWUSR));
}

class FileOpsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vdicom-kernel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string dir;
};

TEST_F(FileOpsFiles, WriteSeekReadAndTemporaryDeletion) {
    std::string path = dir + "/a.bin";
    uintptr_t h = k::FileOpen(path.c_str(), 0x0302 | 0x8010, 0x0180, nullptr);
    ASSERT_NE(h, k::kInvalidHandle);
    const char data[] = "0123456789";
    EXPECT_EQ(k::FileWrite(h, data, 10, nullptr), 10u);
    // Writing left the position at 10. Seeking to 4 from the start leaves six bytes, so the read
    // of 16 returns 6, and the zeroed buffer ends the text for the string comparison.
    EXPECT_EQ(k::FileSeek(h, 4, 0, nullptr), 4u);
    char buf[16] = {};
    EXPECT_EQ(k::FileRead(h, buf, 16, nullptr), 6u);
    EXPECT_STREQ(buf, "456789");
    // Origin 2 counts from the end: 10 - 2 = 8. Origin 7 is not a known one and gives the failure
    // value.
    EXPECT_EQ(k::FileSeek(h, -2, 2, nullptr), 8u);
    EXPECT_EQ(k::FileSeek(h, 0, 7, nullptr), 0xFFFFFFFFu);
    k::FileClose(h, nullptr);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);

    std::string temp = dir + "/t.bin";
    h = k::FileOpen(temp.c_str(), 0x0342 | 0x8010, 0x0180, nullptr);
    ASSERT_NE(h, k::kInvalidHandle);
    EXPECT_EQ(access(temp.c_str(), F_OK), 0);
    k::FileClose(h, nullptr);
    EXPECT_NE(access(temp.c_str(), F_OK), 0);  // temporary: gone after close

    EXPECT_EQ(k::FileOpen((dir + "/missing").c_str(), 0x0000 | 0x8010, 0x0180, nullptr), k::kInvalidHandle);
    EXPECT_EQ(k::FileRead(k::kInvalidHandle, buf, 1, nullptr), 0xFFFFFFFFu);
}

TEST_F(FileOpsFiles, TemporaryFilesCarryThePrefixAndFolder) {
    char path[4096];
    int fd = vdicom::os::CreateTempFile(dir.c_str(), path, sizeof path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string p = path;
    // rfind with start position 0 can match only at the beginning, so a result of 0 means the path
    // starts with the folder and prefix.
    EXPECT_EQ(p.rfind(dir + "/DIC", 0), 0u) << p;

    std::string target = dir + "/out.dcm";
    // The target file is never created; the temporary file has to land in the folder its path
    // names.
    fd = vdicom::os::CreateSiblingTempFile(target.c_str(), path, sizeof path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(std::string(path).rfind(dir + "/DIC", 0), 0u);

    const char *old = getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    setenv("TMPDIR", dir.c_str(), 1);
    fd = vdicom::os::CreateTempFile(nullptr, path, sizeof path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(std::string(path).rfind(dir + "/DIC", 0), 0u);
    if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");

    // path still holds the previous name here, so the empty string shows that a failed call clears
    // it.
    EXPECT_EQ(vdicom::os::CreateTempFile((dir + "/no/such").c_str(), path, sizeof path), -1);
    EXPECT_STREQ(path, "");
}

TEST_F(FileOpsFiles, ParentFolderIsSyncedOrTheFailureSaid) {
    EXPECT_TRUE(vdicom::os::SyncParentFolder((dir + "/out.dcm").c_str()));
    EXPECT_TRUE(vdicom::os::SyncParentFolder("relative-name.dcm"));  // the current folder
    EXPECT_FALSE(vdicom::os::SyncParentFolder((dir + "/no/such/out.dcm").c_str()));
    EXPECT_FALSE(vdicom::os::SyncParentFolder(""));
    // The kernel's close gives close(2)'s result: a handle it never made fails.
    EXPECT_NE(k::FileClose(k::kInvalidHandle, nullptr), 0);
}

// The second string is started while the first is half read. Each has its own save pointer, so
// state kept inside the tokenizer would mix them up. The double comma and the outer spaces must
// yield no empty tokens.
TEST(Tokenizer, IsReentrantAndSkipsSeparatorRuns) {
    char a[] = "  one, two,,three ";
    char b[] = "x;y";
    char *sa = nullptr, *sb = nullptr;
    std::vector<std::string> got;
    char *t = k::Tokenize(a, " ,", &sa);
    char *u = k::Tokenize(b, ";", &sb);
    ASSERT_STREQ(u, "x");
    while (t) {
        got.push_back(t);
        t = k::Tokenize(nullptr, " ,", &sa);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_STREQ(k::Tokenize(nullptr, ";", &sb), "y");
    EXPECT_EQ(k::Tokenize(nullptr, ";", &sb), nullptr);
}

// Unlike the tokenizer, every backslash separates two values, so n backslashes give n + 1 values
// and an empty text gives one empty value. The callback's index must equal the number of values
// already delivered.
TEST(SplitBackslash, KeepsEmptyValues) {
    struct Case {
        const char *text;
        std::vector<std::string> values;
    } cases[] = {
        {"", {""}},
        {"A", {"A"}},
        {"A\\B", {"A", "B"}},
        {"A\\\\B", {"A", "", "B"}},
        {"\\", {"", ""}},
        {"A\\", {"A", ""}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        size_t n = k::SplitBackslash(c.text, [&](std::string_view v, size_t i) {
            EXPECT_EQ(i, got.size());
            got.emplace_back(v);
        });
        EXPECT_EQ(got, c.values) << c.text;
        EXPECT_EQ(n, c.values.size());
    }
}

TEST(Clock, TimesAreSane) {
    uint32_t a = vdicom::os::TickCount();
    vdicom::os::CalendarTime t = vdicom::os::LocalTime();
    uint32_t b = vdicom::os::TickCount();
    // The unsigned difference stays right if the counter wraps between the calls: from 0xFFFFFFF0
    // to 0x10 is 0x20.
    EXPECT_LE(b - a, 5000u);
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_LT(t.microsecond, 1000000u);
    EXPECT_GE(vdicom::os::TimeZoneOffsetMinutes(), -14 * 60);
}

}  // namespace
