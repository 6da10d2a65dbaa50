/*
 * Keeps the process-wide choice between two families of kernel memory functions, and copies texts
 * through whichever allocation function the caller passes.
 */
#include "foundation/alloc.h"

#include "platform/kernel/memory.h"
#include "vdicom/frame.h"

namespace vdicom {
namespace {

constexpr Allocator kFamily1{kernel::MemAlloc1, kernel::MemRealloc1, kernel::MemFree1};
constexpr Allocator kFamily2{kernel::MemAlloc2, kernel::MemRealloc2, kernel::MemFree2};

// Constant-initialised, so valid before any constructor of any file runs.
const Allocator *g_current = &kFamily1;
// Must change together with g_current; V_DicomSetMemoryAllocation sets both.
unsigned short g_mode = 1;

}  // namespace

const Allocator &CurrentAllocator() { return *g_current; }
unsigned short CurrentAllocationMode() { return g_mode; }
const Allocator &AllocatorOfMode(unsigned short mode) { return mode == 2 ? kFamily2 : kFamily1; }

char *DuplicateText(const char *text, void *(*allocate)(uint32_t, uint32_t)) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    // The length plus its NUL has to fit the 32-bit size argument.
    if (n >= 0xFFFFFFFFu) return nullptr;
    auto *copy = static_cast<char *>(allocate(1, static_cast<uint32_t>(n + 1)));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

}  // namespace vdicom

extern "C" VDICOM_API unsigned short V_DicomSetMemoryAllocation(unsigned short mode) {
    using namespace vdicom;
    // An unknown mode changes nothing and returns 0. Otherwise the previous mode is returned, so
    // the caller can restore it. Blocks already allocated still belong to their old family.
    if (mode != 1 && mode != 2) return 0;
    unsigned short previous = g_mode;
    g_mode = mode;
    g_current = mode == 1 ? &kFamily1 : &kFamily2;
    return previous;
}
