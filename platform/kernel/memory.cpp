/*
 * Serves both memory families from one set of malloc-based helpers, with the family number passed
 * down as 1 or 2. In checked builds a header in front of the payload records that number, and
 * resizing or freeing compares it before the heap is touched; a mismatch goes to one process-wide
 * handler. Otherwise the number is ignored and blocks come straight from malloc.
 */
#include "platform/kernel/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vdicom::kernel {
namespace {

#ifdef VDICOM_MEMORY_CHECKS
constexpr uint32_t kMagic = 0x56444d42;  // "VDMB"
// 16 bytes keeps the payload aligned for any scalar type.
struct alignas(16) BlockHeader {
    uint32_t magic;
    uint32_t family;
    uint64_t reserved;
};
#endif

void DefaultMismatch(void *block, int expected, int actual) {
    std::fprintf(stderr, "vdicom: block %p of memory family %d released through family %d\n", block,
                 actual, expected);
    std::abort();
}

FamilyMismatchHandler g_mismatch = DefaultMismatch;

void *Allocate(uint64_t bytes, [[maybe_unused]] int family) {
    // The 64-bit product exposes an overflow: 0x10000 times 0x10000 arrives as 0x100000000 and is
    // refused, where 32 bits would have wrapped to 0.
    if (bytes > 0xFFFFFFFFull) return nullptr;
    // A request for nothing still gets a block, so null means failure.
    if (bytes == 0) bytes = 1;
#ifdef VDICOM_MEMORY_CHECKS
    auto *h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + bytes));
    if (!h) return nullptr;
    h->magic = kMagic;
    h->family = static_cast<uint32_t>(family);
    return h + 1;
#else
    return std::malloc(bytes);
#endif
}

#ifdef VDICOM_MEMORY_CHECKS
// Returns the header of a block, or null (after reporting) when the block
// belongs to the other family.
BlockHeader *HeaderOf(void *block, int family) {
    BlockHeader *h = static_cast<BlockHeader *>(block) - 1;
    if (h->magic != kMagic || h->family != static_cast<uint32_t>(family)) {
        // The actual family is reported as 0 when the magic is wrong, as the stored number means
        // nothing then.
        g_mismatch(block, family, h->magic == kMagic ? static_cast<int>(h->family) : 0);
        // When the handler returns, the callers give up too, and the block is neither resized nor
        // freed.
        return nullptr;
    }
    return h;
}
#endif

void *Reallocate(void *block, uint32_t size, int family) {
    if (!block) return Allocate(size, family);
    if (size == 0) size = 1;
#ifdef VDICOM_MEMORY_CHECKS
    BlockHeader *h = HeaderOf(block, family);
    if (!h) return nullptr;
    auto *n = static_cast<BlockHeader *>(std::realloc(h, sizeof(BlockHeader) + size));
    // After a failed resize the old block is still valid and still the caller's.
    return n ? n + 1 : nullptr;
#else
    return std::realloc(block, size);
#endif
}

void Release(void *block, [[maybe_unused]] int family) {
    if (!block) return;
#ifdef VDICOM_MEMORY_CHECKS
    BlockHeader *h = HeaderOf(block, family);
    if (!h) return;
    h->magic = 0;
    std::free(h);
#else
    std::free(block);
#endif
}

}  // namespace

void *MemAlloc1(uint32_t count, uint32_t size) { return Allocate(uint64_t(count) * size, 1); }
void *MemRealloc1(void *block, uint32_t size) { return Reallocate(block, size, 1); }
void MemFree1(void *block) { Release(block, 1); }

void *MemAlloc2(uint32_t count, uint32_t size) { return Allocate(uint64_t(count) * size, 2); }
void *MemRealloc2(void *block, uint32_t size) { return Reallocate(block, size, 2); }
void MemFree2(void *block) { Release(block, 2); }

FamilyMismatchHandler SetFamilyMismatchHandler(FamilyMismatchHandler handler) {
    FamilyMismatchHandler old = g_mismatch;
    g_mismatch = handler ? handler : DefaultMismatch;
    return old;
}

bool MemoryChecksEnabled() {
#ifdef VDICOM_MEMORY_CHECKS
    return true;
#else
    return false;
#endif
}

}  // namespace vdicom::kernel
