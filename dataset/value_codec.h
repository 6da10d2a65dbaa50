// Conversion between the bytes of an element value and its typed, parsed
// form, for every VR: the parsed-value cache that the typed getters serve
// from, the bytes that the typed setters store, the range forms of DA, TM
// and DT, and which VRs each typed access kind accepts.
//
// The codec knows nothing of elements or storage: it reads bytes that are
// already in native byte order and returns bytes in native byte order; the
// caller converts to and from the stored byte order. Nothing here throws.
#pragma once

#include <cstdint>

#include "vdicom/frame.h"

namespace vdicom::detail {

// "All remaining values" in the count argument of the getters.
constexpr uint32_t kAllValues = 0xFFFFFFFFu;
// The length of a sequence or item of undefined length: never a value.
constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;

// ---- Access kinds -------------------------------------------------------

// True when the typed access kind (DICOM_VALUE_CHAR .. DICOM_VALUE_DATETIME)
// reads and writes values of this VR.
bool KindAcceptsVR(unsigned kind, unsigned short vr) noexcept;

// Size of one value in the arrays the kind hands out and takes in:
// 1 char, 2 short, 4 long and float, 8 double, sizeof the record for age,
// date, time and date-time; 0 for the string kind (NUL-terminated values)
// and for a kind that does not exist.
uint32_t KindValueSize(unsigned kind) noexcept;

// Byte that pads a value of odd length to even length (PS3.5 6.2): NUL for
// UI and for binary VRs (and VRs not in the VR table), a space for the
// string and text VRs.
uint8_t PadByteOfVR(unsigned short vr) noexcept;

// ---- Parsed values ------------------------------------------------------

// Parses a whole value into the parsed-value cache.
//
// bytes/length: the stored value in native byte order (length may not be
// kUndefinedLength; bytes may be null only for length 0).
// On success returns DICOM_RESULT_SUCCESS, *count is the number of values
// and *values the cache: an array in the form of the VR (see below), owned by
// the caller and released with FreeParsedValue whatever the allocation mode
// is then. When there are no values (length 0, a string value of padding
// only, binary bytes shorter than one unit) *count is 0 and *values null.
// Failures leave *values null and *count 0: DICOM_RESULT_BAD_PARAMETER for an
// undefined length or null bytes, DICOM_RESULT_BAD_VALUE for text that is not
// a value of the VR (the first bad piece fails the whole value),
// DICOM_RESULT_NO_MEMORY.
//
// Forms, by the value kind of the VR table (a VR not in the table is binary
// with unit size 1, a VR of kind "none" such as SQ likewise):
// - binary: the bytes; count = length / unit size. AT: uint32_t tags,
//   group * 65536 + element, from the two 16-bit halves; count = length / 4.
// - text (LT, ST, UT, UR): one NUL-terminated text without its trailing
//   spaces and NULs (PS3.5: trailing spaces of text are insignificant);
//   count 1.
// - string: split at every backslash, empty values kept; each value loses
//   its spaces at the start and end and NULs at the end; then by VR:
//   IS int32_t, DS double, AS _VALUEAGE, DA _VALUEDATE, TM _VALUETIME,
//   DT _VALUEDATETIME, any other string VR NUL-terminated values laid one
//   after another. An empty IS or DS value is 0; an empty AS value is
//   {0, 0}; an empty DA, TM or DT value and a range value are unset (all
//   16-bit fields 0xFFFF, fractional and offset 0).
uint16_t ParseValue(unsigned short vr, const void *bytes, uint32_t length, void **values,
                    uint32_t *count) noexcept;

// Releases a cache from ParseValue through the memory family that allocated
// it. Null is ignored.
void FreeParsedValue(void *values) noexcept;

// Number of values of a cache (0 for null).
uint32_t ParsedCount(const void *values) noexcept;

// The address of value `index` inside a cache, for a getter that hands out
// `count` values of `valueSize` bytes (KindValueSize; 0 for the string kind,
// which walks the NUL-terminated values). Null unless index < value count and
// index + count <= value count (count kAllValues: up to the last value), and
// unless the values requested lie inside the cache, whatever the VR table
// said about unit sizes. The arithmetic cannot overflow.
const void *ParsedAt(const void *values, uint32_t index, uint32_t count, uint32_t valueSize) noexcept;

// 64-bit integers from the IS text of a whole value: values index ..
// index + count - 1 (count kAllValues: to the last value) into out, which
// has room for them. DICOM_RESULT_BAD_PARAMETER for a null out or a range
// outside the values, DICOM_RESULT_BAD_VALUE for a value that is not an
// integer string or does not fit 64 bits.
uint16_t ParseInteger64(const void *bytes, uint32_t length, int64_t *out, uint32_t index,
                        uint32_t count) noexcept;

// ---- Formatted values ---------------------------------------------------

// Bytes built by the formatters, from the library's allocator. Move-only.
class ValueBytes {
public:
    ValueBytes() noexcept = default;
    ~ValueBytes();
    ValueBytes(ValueBytes &&other) noexcept;
    ValueBytes &operator=(ValueBytes &&other) noexcept;
    ValueBytes(const ValueBytes &) = delete;
    ValueBytes &operator=(const ValueBytes &) = delete;

    const uint8_t *data() const noexcept { return m_data; }
    uint32_t size() const noexcept { return m_size; }
    void clear() noexcept {
        m_size = 0;
        m_failed = false;
    }
    // True once an append failed: memory was short or the bytes would pass
    // the longest value length, 0xFFFFFFFE.
    bool failed() const noexcept { return m_failed; }

    bool Append(const void *bytes, uint32_t n) noexcept;
    bool Push(uint8_t byte) noexcept { return Append(&byte, 1); }
    // Drops `front` bytes at the start and `back` bytes at the end.
    void RemoveEdges(uint32_t front, uint32_t back) noexcept;

private:
    bool Reserve(uint64_t n) noexcept;
    void Free() noexcept;

    uint8_t *m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    unsigned short m_family = 0;
    bool m_failed = false;
};

// The bytes a setter of access kind `kind` stores for `count` values
// (an array of the kind's type; for the string kind `count` NUL-terminated
// strings laid one after another). Replaces out.
//
// binary VRs: count values of the kind's size (for AT each tag as two
// 16-bit halves, group then element); IS and DS: decimal text (DS with the
// largest precision that fits 16 characters); AS "nnnX"; DA "YYYYMMDD";
// TM "HHMMSS.FFFFFF" and DT "YYYYMMDDHHMMSS.FFFFFF&ZZXX", both with the
// fraction written with its trailing zeros removed and left out when 0, the
// components written up to the first unset (0xFFFF) one, and the DT offset
// written as a sign and four digits, left out when 0; string and text VRs:
// the strings. Values are joined with backslashes; for string VRs the joined
// text loses its spaces at the start and end. A value of odd length gets the
// VR's pad byte.
//
// DICOM_RESULT_BAD_PARAMETER when the kind does not accept the VR, or values
// is null with count > 0; DICOM_RESULT_BAD_VALUE for a value that cannot be
// written (a field wider than its digits, a set component after an unset
// one, a fraction above 999999, an AS reference other than D W M Y, a DS that
// is not finite, an offset without a date or beyond four digits);
// DICOM_RESULT_NO_MEMORY, also for bytes beyond 0xFFFFFFFE. On failure out
// holds no meaningful bytes.
uint16_t FormatValue(unsigned short vr, unsigned kind, const void *values, uint32_t count,
                     ValueBytes &out) noexcept;

// ---- Range forms (DA, TM, DT) -------------------------------------------

// The range at `index` of a whole DA, TM or DT value (PS3.4 C.2.2.2.5):
// type 0 a single value (in lower), 1 "lower-", 2 "-upper", 3 "lower-upper";
// the bounds that the type does not use are unset. A DT text whose hyphen can
// be read as the sign of an offset ("20050101-0500") is a single value.
// DICOM_RESULT_BAD_PARAMETER for a null range or an index past
// the last value (the range is then left as it was); DICOM_RESULT_BAD_VALUE
// for text that is neither a value nor a range.
uint16_t ParseDateRange(const void *bytes, uint32_t length, uint32_t index, _VALUEDATERANGE *range) noexcept;
uint16_t ParseTimeRange(const void *bytes, uint32_t length, uint32_t index, _VALUETIMERANGE *range) noexcept;
uint16_t ParseDateTimeRange(const void *bytes, uint32_t length, uint32_t index,
                            _VALUEDATETIMERANGE *range) noexcept;

// The bytes of `count` ranges joined with backslashes, padded to even length:
// type 0 the lower value alone, 1 "lower-", 2 "-upper", 3 "lower-upper".
// DICOM_RESULT_BAD_PARAMETER for null ranges with count > 0 or a type above 3;
// otherwise as FormatValue.
uint16_t FormatDateRanges(const _VALUEDATERANGE *ranges, uint32_t count, ValueBytes &out) noexcept;
uint16_t FormatTimeRanges(const _VALUETIMERANGE *ranges, uint32_t count, ValueBytes &out) noexcept;
uint16_t FormatDateTimeRanges(const _VALUEDATETIMERANGE *ranges, uint32_t count, ValueBytes &out) noexcept;

}  // namespace vdicom::detail
