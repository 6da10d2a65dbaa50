// The library's allocation switch: every allocation of the library's own
// (element trees, values, work buffers) goes through these three pointers,
// bound to one of the imaging kernel's two memory families.
#pragma once

#include <cstdint>
#include <cstring>

namespace vdicom {

struct Allocator {
    void *(*allocate)(uint32_t count, uint32_t size);
    void *(*reallocate)(void *block, uint32_t size);
    void (*release)(void *block);
};

// The operations selected by the current mode.
const Allocator &CurrentAllocator();
unsigned short CurrentAllocationMode();
// The operations of one mode (1 or 2; anything else is mode 1), for blocks
// that must be resized and freed by the family that allocated them.
const Allocator &AllocatorOfMode(unsigned short mode);

inline void *Allocate(uint32_t count, uint32_t size) { return CurrentAllocator().allocate(count, size); }
inline void *Reallocate(void *block, uint32_t size) { return CurrentAllocator().reallocate(block, size); }
inline void Release(void *block) { CurrentAllocator().release(block); }

// A NUL-terminated copy of text through the given family, or null.
char *DuplicateText(const char *text, void *(*allocate)(uint32_t, uint32_t));

}  // namespace vdicom
