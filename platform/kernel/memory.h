// Imaging kernel memory: two families of allocate / reallocate / free.
// Family 1 is the default of the library and of every dictionary; family 2
// stands for the kernel's movable blocks. With VDICOM_MEMORY_CHECKS each
// block carries a small header naming its family, so a block freed or
// resized through the other family is caught.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdicom::kernel {

void *MemAlloc1(uint32_t count, uint32_t size);
void *MemRealloc1(void *block, uint32_t size);
void MemFree1(void *block);

void *MemAlloc2(uint32_t count, uint32_t size);
void *MemRealloc2(void *block, uint32_t size);
void MemFree2(void *block);

// Called when a block is handed to the wrong family (checked builds only).
// The default handler aborts; tests install their own. Returns the old one.
using FamilyMismatchHandler = void (*)(void *block, int expected, int actual);
FamilyMismatchHandler SetFamilyMismatchHandler(FamilyMismatchHandler handler);

// True in builds where blocks remember their family.
bool MemoryChecksEnabled();

}  // namespace vdicom::kernel
