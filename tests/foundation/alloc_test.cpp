// The allocation switch and the two kernel memory families.
#include <gtest/gtest.h>

#include "foundation/alloc.h"
#include "platform/kernel/memory.h"
#include "vdicom/frame.h"

namespace {

// Checks that the allocation mode moves between 1 and 2, that a block can be resized and released
// under mode 2, and that a free through the wrong kernel family is reported. The setter returns
// the mode it replaces, or 0 for a refused value, which leaves the mode alone. The mode outlives a
// test, so both tests that select 2 end by putting 1 back.
TEST(AllocationSwitch, ModesAndRefusedValues) {
    ASSERT_EQ(vdicom::CurrentAllocationMode(), 1);
    EXPECT_EQ(V_DicomSetMemoryAllocation(2), 1);
    EXPECT_EQ(vdicom::CurrentAllocationMode(), 2);
    EXPECT_EQ(V_DicomSetMemoryAllocation(1), 2);
    EXPECT_EQ(V_DicomSetMemoryAllocation(0), 0);
    EXPECT_EQ(V_DicomSetMemoryAllocation(3), 0);
    EXPECT_EQ(vdicom::CurrentAllocationMode(), 1);
}

TEST(AllocationSwitch, BlocksOfTheSelectedFamily) {
    V_DicomSetMemoryAllocation(2);
    void *block = vdicom::Allocate(4, 8);
    ASSERT_NE(block, nullptr);
    block = vdicom::Reallocate(block, 100);
    ASSERT_NE(block, nullptr);
    vdicom::Release(block);  // freed through family 2: matches
    V_DicomSetMemoryAllocation(1);
}

// The product is 0x100000000, one past what 32 bits hold; cut to 32 bits it would be 0 and ask for
// an empty block.
TEST(AllocationSwitch, CountTimesSizeOverflowFails) {
    EXPECT_EQ(vdicom::Allocate(0x10000, 0x10000), nullptr);
}

int g_mismatches = 0;
int g_expected = 0;
int g_actual = 0;
void CountMismatch(void *, int expected, int actual) {
    ++g_mismatches;
    g_expected = expected;
    g_actual = actual;
}

TEST(MemoryFamilies, CrossFamilyFreeIsCaught) {
    if (!vdicom::kernel::MemoryChecksEnabled()) GTEST_SKIP() << "build without VDICOM_MEMORY_CHECKS";
    auto old = vdicom::kernel::SetFamilyMismatchHandler(CountMismatch);
    void *one = vdicom::kernel::MemAlloc1(1, 16);
    // The wrong free only reports: the block stays allocated, which is why it can still go to
    // MemRealloc2 and then MemFree1.
    vdicom::kernel::MemFree2(one);
    EXPECT_EQ(g_mismatches, 1);
    EXPECT_EQ(g_expected, 2);
    EXPECT_EQ(g_actual, 1);
    EXPECT_EQ(vdicom::kernel::MemRealloc2(one, 32), nullptr);
    EXPECT_EQ(g_mismatches, 2);
    vdicom::kernel::MemFree1(one);  // the right family still frees it
    EXPECT_EQ(g_mismatches, 2);
    vdicom::kernel::SetFamilyMismatchHandler(old);
}

TEST(Frame, ResultNames) {
    EXPECT_STREQ(V_DicomGetResultName(DICOM_RESULT_SUCCESS), "DICOM_RESULT_SUCCESS");
    EXPECT_STREQ(V_DicomGetResultName(64747), "DICOM_RESULT_BAD_STRUCT_SIZE_SET");
    EXPECT_EQ(V_DicomGetResultName(1), nullptr);
    EXPECT_EQ(static_cast<uint16_t>(DICOM_RESULT_BAD_STRUCT_SIZE_SET), 0xFCEB);
}

}  // namespace
