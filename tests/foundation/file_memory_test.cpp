// Memory streams: growth, partial reads, truncation rules, caller's blocks,
// adopted blocks and the 32-bit limit.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "file_support.h"
#include "foundation/alloc.h"
#include "platform/kernel/memory.h"
#include "vdicom/file.h"

namespace {

// Drives VDicomFile over memory blocks and compares block, size and position after each step. A
// block is either allocated by the stream as it is written, lent by the test through
// SetMemoryBuffer, or adopted with SetHandle. A lent block keeps its size, while the others may
// grow and so may move, which makes a pointer from GetMemory stale after a growing write. Contents
// copies GetSize bytes, so zeros inside the block take part in the comparisons.
std::string Contents(const VDicomFile &f) {
    return std::string(reinterpret_cast<const char *>(f.GetMemory()), f.GetSize());
}

TEST(MemoryStream, GrowsToExactlyWhatIsWritten) {
    VDicomFile f;
    ASSERT_TRUE(f.Open(nullptr, 0x0050));
    // Opening allocates nothing; the block appears with the first write.
    EXPECT_EQ(f.GetMemory(), nullptr);
    EXPECT_TRUE(f.Write("abc", 3));
    EXPECT_EQ(f.GetSize(), 3u);
    EXPECT_TRUE(f.Write("defg", 4));
    EXPECT_EQ(Contents(f), "abcdefg");
    ASSERT_TRUE(f.Seek(1, 0));
    EXPECT_TRUE(f.Write("XY", 2)) << "inside the block: no growth";
    EXPECT_EQ(Contents(f), "aXYdefg");
    // Two before the end of seven bytes is position 5, so the four bytes straddle the end: "fg" is
    // overwritten and the size grows to 9.
    ASSERT_TRUE(f.Seek(-2, 2));
    EXPECT_TRUE(f.Write("1234", 4));
    EXPECT_EQ(Contents(f), "aXYde1234");
    ASSERT_TRUE(f.Seek(0, 0));
    char buf[9];
    EXPECT_TRUE(f.Read(buf, 9));
    EXPECT_EQ(std::string(buf, 9), "aXYde1234");
    f.Close(0);
    // 0x0050 owns its block, so Close(0) is enough to let it go and to reset size and position.
    EXPECT_EQ(f.GetMemory(), nullptr);
    EXPECT_EQ(f.GetSize(), 0u);
    EXPECT_EQ(f.Tell(), 0u);
}

TEST(MemoryStream, PartialReadCopiesWhatIsThereAdvancesAndFails) {
    unsigned char block[10];
    std::memcpy(block, "0123456789", 10);
    VDicomFile f;
    ASSERT_TRUE(f.SetMemoryBuffer(block, 10, 0));
    ASSERT_TRUE(f.Seek(6, 0));
    char buf[10];
    // The dashes reveal whether the short read touches anything beyond the four bytes it can
    // deliver.
    std::memset(buf, '-', sizeof buf);
    EXPECT_FALSE(f.Read(buf, 10));
    EXPECT_EQ(std::string(buf, 10), "6789------");
    EXPECT_EQ(f.Tell(), 10u);
    EXPECT_FALSE(f.Read(buf, 1)) << "at the end";
    // Reading nothing succeeds even at the end, as long as there is a block; the stream without
    // one further down refuses the same call.
    EXPECT_TRUE(f.Read(buf, 0));
    // 10 + 5 = 15 is accepted although it lies past the block; it is the read that checks the
    // bounds, and it leaves the position there.
    ASSERT_TRUE(f.Seek(5, 2)) << "no bounds check on a memory seek";
    EXPECT_EQ(f.Tell(), 15u);
    EXPECT_FALSE(f.Read(buf, 1));
    EXPECT_EQ(f.Tell(), 15u);
    EXPECT_FALSE(f.Seek(0, 3));
    EXPECT_EQ(f.Tell(), 15u);

    VDicomFile empty;
    ASSERT_TRUE(empty.Open(nullptr, 0x0050));
    EXPECT_FALSE(empty.Read(buf, 0)) << "no block yet";
}

struct TruncateCase {
    const char *label;
    unsigned short mode;  // of a library-owned stream, or of SetMemoryBuffer when callers
    bool callers;         // the block is the test's
    bool filled;          // "0123456789" written before the seek
    uint32_t position;
    bool succeeds;
    uint32_t sizeAfter;
    bool blockAfter;
};

class MemoryTruncateTest : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(MemoryTruncateTest, Rules) {
    const TruncateCase &c = GetParam();
    // Filled in for each case, used or not, so that the last check of the test applies to all of
    // them.
    unsigned char mine[10];
    std::memcpy(mine, "0123456789", 10);
    VDicomFile f;
    if (c.callers) {
        ASSERT_TRUE(f.SetMemoryBuffer(mine, 10, c.mode == DICOM_FILE_MODE_BUFFER_FIXED));
        ASSERT_EQ(f.GetMode(), c.mode);
    } else {
        ASSERT_TRUE(f.Open(nullptr, c.mode));
        if (c.filled) {
            ASSERT_TRUE(f.Write("0123456789", 10));
        }
    }
    // The position set here is where the zero-byte write will try to put the new end.
    ASSERT_TRUE(f.Seek(static_cast<int32_t>(c.position), 0));
    EXPECT_EQ(f.Write(nullptr, 0) != 0, c.succeeds);
    EXPECT_EQ(f.GetSize(), c.sizeAfter);
    EXPECT_EQ(f.GetMemory() != nullptr, c.blockAfter);
    if (c.blockAfter) {
        EXPECT_EQ(Contents(f), std::string("0123456789").substr(0, c.sizeAfter));
    }
    // Refusing to truncate must also leave the lent bytes alone.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mine), 10), "0123456789");
}

// At position 0 the block is freed outright, so GetMemory returns null. With no block yet,
// position 3 succeeds but creates nothing and the size stays 0. 0x2050 differs from 0x0050 only by
// 0x2000, which makes the same request fail with size and block unchanged.
const TruncateCase kTruncates[] = {
    {"shrinks", 0x0050, false, true, 4, true, 4, true},
    {"at_zero_frees", 0x0050, false, true, 0, true, 0, false},
    {"at_end", 0x0050, false, true, 10, true, 10, true},
    {"no_block", 0x0050, false, false, 3, true, 0, false},
    {"no_truncate_flag", 0x2050, false, true, 4, false, 10, true},
    {"callers_block", DICOM_FILE_MODE_BUFFER, true, true, 4, false, 10, true},
    {"callers_block_fixed", DICOM_FILE_MODE_BUFFER_FIXED, true, true, 4, false, 10, true},
};

INSTANTIATE_TEST_SUITE_P(Memory, MemoryTruncateTest, ::testing::ValuesIn(kTruncates),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(MemoryStream, TruncatingPastTheEndZeroesTheGrowth) {
    VDicomFile f;
    ASSERT_TRUE(f.Open(nullptr, 0x0050));
    ASSERT_TRUE(f.Write("ab", 2));
    // The zero-byte write sets the size to the position in either direction: 2 becomes 6, with
    // four zero bytes added.
    ASSERT_TRUE(f.Seek(6, 0));
    EXPECT_TRUE(f.Write(nullptr, 0));
    // The length is given because the literal contains zeros, at which a plain C string would end.
    EXPECT_EQ(Contents(f), std::string("ab\0\0\0\0", 6));
}

TEST(MemoryStream, CallersBlockIsWrittenInPlaceNeverResized) {
    unsigned char mine[4] = {'a', 'b', 'c', 'd'};
    VDicomFile f;
    ASSERT_TRUE(f.SetMemoryBuffer(mine, 4, 0));
    EXPECT_EQ(f.GetMode(), DICOM_FILE_MODE_BUFFER);
    ASSERT_TRUE(f.Seek(1, 0));
    EXPECT_TRUE(f.Write("XY", 2));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mine), 4), "aXYd");
    // After "XY" the position is 3, and 3 + 2 passes the size of 4. The one byte that would fit is
    // not written either, so the 'd' survives.
    EXPECT_FALSE(f.Write("12", 2)) << "would pass the end of the caller's block";
    EXPECT_EQ(f.Tell(), 3u);
    EXPECT_EQ(f.GetMemory(), mine);
    f.Close(1);  // forced: the block stays the caller's
    EXPECT_EQ(f.GetMemory(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mine), 4), "aXYd");
}

TEST(MemoryStream, SetMemoryBufferRejectsNullAndEmpty) {
    unsigned char mine[4] = {};
    VDicomFile f;
    ASSERT_TRUE(f.Open(nullptr, 0x0050));
    ASSERT_TRUE(f.Write("keep", 4));
    // The arguments have to be checked before the present block is given up, or the refusal would
    // lose "keep".
    EXPECT_FALSE(f.SetMemoryBuffer(nullptr, 4, 0));
    EXPECT_FALSE(f.SetMemoryBuffer(mine, 0, 1));
    EXPECT_EQ(Contents(f), "keep") << "a refused buffer leaves the stream as it was";
    EXPECT_TRUE(f.SetMemoryBuffer(mine, 4, 1));
    // The third argument picks the mode: 1 gives the fixed one, 0 the plain buffer mode.
    EXPECT_EQ(f.GetMode(), DICOM_FILE_MODE_BUFFER_FIXED);
    EXPECT_EQ(f.GetSize(), 4u);
    EXPECT_EQ(f.Tell(), 0u);
}

// A seek past the end followed by a write leaves a gap that reads back as zeros.
TEST(MemoryStream, GapAfterSeekPastTheEndIsZeroed) {
    // The gap can arise in a first allocation or when a block grows, and the added bytes must be
    // zeroed in both.
    for (bool firstWrite : {true, false}) {
        VDicomFile f;
        ASSERT_TRUE(f.Open(nullptr, 0x0050));
        if (!firstWrite) {
            ASSERT_TRUE(f.Write("ab", 2));
        }
        // Counted from the end, so the stream finishes with 5001 bytes in the first round and 5003
        // in the second.
        ASSERT_TRUE(f.Seek(5000, 2));
        ASSERT_TRUE(f.Write("Z", 1));
        std::string s = Contents(f);
        std::string expected = (firstWrite ? "" : "ab") + std::string(5000, '\0') + "Z";
        EXPECT_EQ(s, expected);
    }
}

// The stream counts in 32 bits: arithmetic that would pass 0xFFFFFFFF fails
// and leaves position, size and block as they were.
TEST(MemoryStream, PositionAndSizeNeverWrap) {
    VDicomFile f;
    ASSERT_TRUE(f.Open(nullptr, 0x0050));
    ASSERT_TRUE(f.Write("abc", 3));
    unsigned char *block = f.GetMemory();
    ASSERT_TRUE(f.Seek(INT32_MAX, 0));
    // 0x7FFFFFFF + 0x7FFFFFF1 = 0xFFFFFFF0; nothing is allocated for this, since a seek does not
    // touch the block.
    ASSERT_TRUE(f.Seek(INT32_MAX - 14, 1));
    ASSERT_EQ(f.Tell(), 0xFFFFFFF0u);
    char data[32] = {};
    // The end would be 0x100000010. Wrapped to 0x10 it would look like a small growth, so the sum
    // has to be checked before the block is resized.
    EXPECT_FALSE(f.Write(data, 32));
    EXPECT_EQ(f.Tell(), 0xFFFFFFF0u);
    EXPECT_EQ(f.GetSize(), 3u);
    EXPECT_EQ(f.GetMemory(), block);

    struct SeekCase {
        int32_t offset;
        // From 0xFFFFFFF0, 16 more is 0x100000000. From the end, 3 - 4 is -1, whereas the -3 tried
        // after the loop lands exactly on 0.
        unsigned short origin;
    } refused[] = {{16, 1}, {INT32_MAX, 1}, {-1, 0}, {-4, 2}};
    for (const SeekCase &s : refused) {
        EXPECT_FALSE(f.Seek(s.offset, s.origin)) << s.offset << " from " << s.origin;
        EXPECT_EQ(f.Tell(), 0xFFFFFFF0u);
    }
    EXPECT_TRUE(f.Seek(-3, 2));
    EXPECT_EQ(f.Tell(), 0u);
    EXPECT_EQ(Contents(f), "abc");
}

TEST(MemoryStream, SetHandleAdoptsABlockWithItsSize) {
    // Taken from the library's allocator because the stream will resize it and later free it.
    auto *block = static_cast<unsigned char *>(vdicom::Allocate(1, 4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "wxyz", 4);
    {
        VDicomFile f;
        ASSERT_TRUE(f.SetHandle(block, 4, 0x0010));
        EXPECT_EQ(f.GetSize(), 4u);
        ASSERT_TRUE(f.Seek(0, 2));
        ASSERT_TRUE(f.Write("!!", 2)) << "not the caller's block: it may grow";
        // Growing may have moved the block, so the old pointer must not be used again.
        block = f.GetMemory();
        EXPECT_EQ(Contents(f), "wxyz!!");
        f.Close(0);
        EXPECT_EQ(f.GetMemory(), block) << "not owned: the block stays with the stream's caller";
    }
    {
        VDicomFile f;
        // The size is 6 now that "!!" was appended. 0x0040 hands the block over, and the test must
        // not release it after this scope.
        ASSERT_TRUE(f.SetHandle(block, 6, 0x0050));
        EXPECT_EQ(f.GetMode(), 0x0050);
    }  // owned: freed with the stream (a leak or double free shows under the sanitizer)

    VDicomFile f;
    EXPECT_FALSE(f.SetHandle(nullptr, 3, 0x0010));
    // Null with size 0 is a valid empty stream that allocates on the first write; null with a size
    // is a contradiction and fails.
    EXPECT_TRUE(f.SetHandle(nullptr, 0, 0x0050));
    EXPECT_TRUE(f.Write("a", 1));
    EXPECT_FALSE(f.SetHandle(uintptr_t{1}, 0x0050)) << "a block needs its size";
}

// A block is resized and freed by the memory family it came from, even when
// the allocation mode changes while the stream lives.
TEST(MemoryStream, BlockStaysWithItsMemoryFamily) {
    // Static so that the handler below can count without a capture; a lambda that captures would
    // not convert to a plain function pointer. It is reset by hand because it keeps its value when
    // the test is repeated.
    static int mismatches;
    mismatches = 0;
    auto previous = vdicom::kernel::SetFamilyMismatchHandler([](void *, int, int) { ++mismatches; });
    {
        VDicomFile f;
        ASSERT_TRUE(f.Open(nullptr, 0x0050));
        ASSERT_TRUE(f.Write("abc", 3));
        // The three bytes were allocated under mode 1. Growing or truncating them through the
        // newly selected family would call the handler.
        V_DicomSetMemoryAllocation(2);
        EXPECT_TRUE(f.Write("defgh", 5));
        ASSERT_TRUE(f.Seek(2, 0));
        EXPECT_TRUE(f.Write(nullptr, 0));
        EXPECT_EQ(Contents(f), "ab");
    }
    // Switched back only after the scope has ended, so the stream's final free also runs while
    // mode 2 is selected.
    V_DicomSetMemoryAllocation(1);
    vdicom::kernel::SetFamilyMismatchHandler(previous);
    EXPECT_EQ(mismatches, 0);
}

TEST(MemoryStream, OpenDropsAnUnownedBlockAndStartsEmpty) {
    VDicomFile f;
    ASSERT_TRUE(f.Open(nullptr, 0x0010));
    ASSERT_TRUE(f.Write("abc", 3));
    // Fetched before the second open, because the stream forgets the block there without freeing
    // it and the pointer could not be recovered.
    unsigned char *taken = f.GetMemory();
    ASSERT_TRUE(f.Open(nullptr, 0x0050));
    EXPECT_EQ(f.GetMemory(), nullptr);
    EXPECT_EQ(f.GetSize(), 0u);
    vdicom::Release(taken);  // the caller took the unowned block
}

}  // namespace
