// Element values kept as ordered segments of files: the stream a set was
// read from, or the set's append-only temporary file. The operations here
// are what the public value methods, the reader, the writer and typed
// values build on. Every operation returns false on failure and then leaves
// the element's segments as they were; bytes written to the temporary file
// before a failure stay there unreferenced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdicom/dataset.h"

namespace vdicom::detail {

struct DataSetExtension;

// Where a byte offset of a value lies: segment index and offset inside it.
// An offset at or past the end is taken as the last byte.
struct SegmentPlace {
    uint32_t index;
    uint32_t offset;
};
SegmentPlace FindSegment(const _DICOMELEMENT *element, uint32_t offset);

// The swap width of an element's value between stored and native order: 1
// (nothing to do) for sets in native order, group 0002 (always little
// endian, PS3.10 7.1) and VRs of unit size 1; AT swaps as two 16-bit halves
// (PS3.5 7.3: a group number followed by an element number).
unsigned SwapWidth(VDicomDS &ds, const _DICOMELEMENT *element);
// Reverses the bytes of every complete unit of width bytes of a range whose
// first byte lies at value offset phase; units are aligned to the value's
// start, partial units at either end are left as they are.
void SwapUnits(unsigned char *bytes, uint32_t count, unsigned width, uint32_t phase);

// Reads count bytes from offset (clamped to the length) in native order.
bool ReadValue(VDicomDS &ds, _DICOMELEMENT *element, void *buffer, uint32_t offset, uint32_t count);
// Reads stored bytes as they are in the files, without conversion.
bool ReadStoredValue(_DICOMELEMENT *element, void *buffer, uint32_t offset, uint32_t count);

// Replaces the whole value: the new bytes are written first, then the
// element is pointed at them.
bool ReplaceValue(VDicomDS &ds, _DICOMELEMENT *element, const void *buffer, uint32_t count);
// Overwrites from offset: in place where every byte covered lies in the
// element's own temporary-file segments, else by a new segment; bytes past
// the old end extend the value.
bool OverwriteValue(VDicomDS &ds, _DICOMELEMENT *element, const void *buffer, uint32_t offset, uint32_t count);
// Inserts count bytes at offset (DICOM_APPEND or past the end: appends);
// a null buffer inserts zero bytes.
bool InsertValue(VDicomDS &ds, _DICOMELEMENT *element, const void *buffer, uint32_t offset, uint32_t count);
// Deletes count bytes from offset (DICOM_APPEND: to the end). The bytes stay
// in their files.
bool DeleteValue(_DICOMELEMENT *element, uint32_t offset, uint32_t count);

// Points a value element at count pieces of files, laid end to end (a
// segment list taken earlier from an element, to put a value back as it
// was); false when memory is short, the element then unchanged.
bool InstallSegments(_DICOMELEMENT *element, VDicomFile *const *files, const uint32_t *positions,
                     const uint32_t *lengths, uint32_t count);

// Points a value element at length bytes at position of file, as its only
// segment (the reader records values this way). The length becomes the
// element's length.
void AttachSegment(_DICOMELEMENT *element, VDicomFile *file, uint32_t position, uint32_t length);

// A block of memory for a large value built in place (decoded frames):
// not cleared, and for large sizes taken from the system in whole pages
// with transparent huge pages asked for, so that filling it costs few
// page faults.
class ValueBlock {
public:
    ValueBlock() = default;
    ~ValueBlock();
    ValueBlock(const ValueBlock &) = delete;
    ValueBlock &operator=(const ValueBlock &) = delete;
    ValueBlock(ValueBlock &&other) noexcept;
    ValueBlock &operator=(ValueBlock &&other) noexcept;
    // False when there is no memory; the old content is dropped first.
    bool Allocate(size_t size) noexcept;
    uint8_t *data() const noexcept { return m_data; }
    size_t size() const noexcept { return m_size; }
    // Only ever shrinks: the bytes past size are no longer part of the value.
    void SetSize(size_t size) noexcept {
        if (size < m_size) m_size = size;
    }

private:
    void Free() noexcept;
    uint8_t *m_data = nullptr;
    size_t m_size = 0, m_mapped = 0;  // m_mapped: 0 for a heap block
};

// Makes the bytes of block (in native order) the element's whole value
// without writing them to the temporary file: the set takes the block over
// and keeps it in memory until it is reset or destroyed. Where the set
// stores the value in another byte order, the bytes are written as
// ReplaceValue writes them.
bool AdoptValue(VDicomDS &ds, _DICOMELEMENT *element, ValueBlock &block);
// Frees the blocks of AdoptValue (their elements are gone).
void ReleaseMemoryValues(DataSetExtension *extension) noexcept;

// Appends count bytes to the end of the temporary file, converted by width
// and phase (see SwapUnits) into a copy; a null buffer appends zero bytes.
// Refused when the file would pass 4 GiB, since positions are 32-bit.
// *position receives where the bytes start.
bool AppendToTemporary(VDicomDS &ds, const void *buffer, uint32_t count, unsigned width, uint32_t phase,
                       uint32_t *position);

}  // namespace vdicom::detail
