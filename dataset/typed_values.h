// What the other files of the data set folder use of typed values: whole
// values read into memory with their length checked first, the parsed-value
// cache filled and dropped, and the link offsets of directory records kept
// equal to their values.
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"

namespace vdicom::detail {

// A whole value in native byte order with a NUL after its last byte, in a
// block of the library's allocator. Move-only.
class WholeValue {
public:
    WholeValue() noexcept = default;
    ~WholeValue();
    WholeValue(const WholeValue &) = delete;
    WholeValue &operator=(const WholeValue &) = delete;

    const uint8_t *data() const noexcept { return m_data; }
    const char *text() const noexcept { return reinterpret_cast<const char *>(m_data); }
    uint32_t size() const noexcept { return m_size; }

private:
    friend uint16_t ReadWholeValue(VDicomDS &ds, _DICOMELEMENT *element, WholeValue &out) noexcept;
    void Free() noexcept;

    uint8_t *m_data = nullptr;
    uint32_t m_size = 0;
    unsigned short m_family = 0;
};

// True when the segments of a value element hold at least its length in
// bytes, and every segment lies inside its file as the file is now. No byte
// is read. The length of a value read from a file is only what the file
// claims; this is the check to make before allocating that many bytes.
bool SegmentsHoldLength(const _DICOMELEMENT *element) noexcept;

// Reads the whole value of an element (out always gets a block, also for
// length 0). DICOM_RESULT_BAD_PARAMETER for a null element or one of
// undefined length; DICOM_RESULT_READ_FAILED when the segments do not hold
// the length or the read fails; DICOM_RESULT_NO_MEMORY.
uint16_t ReadWholeValue(VDicomDS &ds, _DICOMELEMENT *element, WholeValue &out) noexcept;

// Fills the element's parsed-value cache unless it is filled already (the
// first typed read or count does this). Results as ReadWholeValue, and
// DICOM_RESULT_BAD_VALUE for text that is not a value of the VR.
uint16_t ParseElementValue(VDicomDS &ds, _DICOMELEMENT *element) noexcept;

// Drops the parsed values of every element of the set; the bytes stay.
// Conformance checking calls it when it has looked at the values (one
// element's cache is dropped with ReleaseParsedValues of internals.h).
void DropParsedValues(VDicomDS &ds) noexcept;

}  // namespace vdicom::detail
