// Typed access to element values: the parsed-value cache behind the typed
// getters, the typed setters, the range forms of DA, TM and DT, and the
// find-and-convert operations. The codec (value_codec.h) knows the text
// forms; this file binds them to elements, storage and byte order.
#include "dataset/typed_values.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dataset/directory_keys.h"
#include "dataset/internals.h"
#include "dataset/value_codec.h"
#include "dataset/value_storage.h"
#include "foundation/alloc.h"
#include "vdicom/dictionary.h"

namespace vdicom::detail {

// ---- whole values and the cache ------------------------------------------

WholeValue::~WholeValue() { Free(); }

// Releases through the allocator family recorded when the block was allocated, because the current
// allocation mode may have changed since. Calling it again does nothing, as the pointer is
// cleared.
void WholeValue::Free() noexcept {
    if (m_data) AllocatorOfMode(m_family).release(m_data);
    m_data = nullptr;
    m_size = 0;
}

// Checks from lengths and file sizes alone, without reading, that the segments cover the declared
// length. With a length of 10 and segments of 6 and 8 bytes, held goes to 6 and then 14, and the
// answer is true. A zero-length element passes without any segment.
bool SegmentsHoldLength(const _DICOMELEMENT *element) noexcept {
    if (!element || element->length == DICOM_UNDEFINED_LENGTH) return false;
    uint64_t held = 0;
    for (uint32_t i = 0; i < element->segmentCount && held < element->length; ++i) {
        const uint32_t length = element->segmentLengths[i];
        if (length == 0) continue;
        const VDicomFile *file = element->segmentFiles[i];
        const uint32_t position = element->segmentPositions[i];
        if (!file || position == DICOM_NO_POSITION) return false;
        // Added in 64 bits, since a 32-bit sum could wrap: position 0xFFFFFFF0 plus 0x20 would
        // become 0x10 and pass for a place inside the file.
        if (uint64_t{position} + length > file->GetSize()) return false;
        held += length;
    }
    return held >= element->length;
}

// Gives the caller its own copy of the raw value with a NUL behind it. The output is emptied
// first, so after any failure it holds no data from an earlier read.
uint16_t ReadWholeValue(VDicomDS &ds, _DICOMELEMENT *element, WholeValue &out) noexcept {
    out.Free();
    if (!element || element->length == DICOM_UNDEFINED_LENGTH) return DICOM_RESULT_BAD_PARAMETER;
    // A length from a file header is checked against the bytes that are
    // really there before length + 1 bytes are asked for.
    if (!SegmentsHoldLength(element)) return DICOM_RESULT_READ_FAILED;
    // Read once and used for both the allocation and the record in out, so that Free goes back to
    // the allocator that supplied the block.
    const unsigned short family = CurrentAllocationMode();
    // The extra byte is for the terminator. The sum cannot wrap, because the undefined length, the
    // largest 32-bit value, was refused above.
    auto *block = static_cast<uint8_t *>(AllocatorOfMode(family).allocate(1, element->length + 1));
    if (!block) return DICOM_RESULT_NO_MEMORY;
    // The block is handed to out before the read, so that the failure path can release it through
    // Free.
    out.m_data = block;
    out.m_family = family;
    if (element->length && !ReadValue(ds, element, block, 0, element->length)) {
        out.Free();
        return DICOM_RESULT_READ_FAILED;
    }
    // The size excludes the terminator. An empty value still has a block, holding just the NUL.
    out.m_size = element->length;
    block[element->length] = 0;
    return DICOM_RESULT_SUCCESS;
}

// Fills the element's cache once and reuses it until it is dropped. A valueCount of kNotParsed
// means no parse has succeeded yet, whereas 0 is a valid result for an empty value. A failed parse
// stores no count, so a later call tries again.
uint16_t ParseElementValue(VDicomDS &ds, _DICOMELEMENT *element) noexcept {
    if (!element || element->length == DICOM_UNDEFINED_LENGTH) return DICOM_RESULT_BAD_PARAMETER;
    if (element->valueCount != kNotParsed) return DICOM_RESULT_SUCCESS;
    ReleaseParsedValues(element);
    if (element->length == 0) {
        element->valueCount = 0;
        return DICOM_RESULT_SUCCESS;
    }
    WholeValue whole;
    uint16_t result = ReadWholeValue(ds, element, whole);
    if (result != DICOM_RESULT_SUCCESS) return result;
    // Parsed into locals first, so that the element receives pointer and count together and only
    // after success.
    void *values = nullptr;
    uint32_t count = 0;
    result = ParseValue(element->vr, whole.data(), whole.size(), &values, &count);
    if (result != DICOM_RESULT_SUCCESS) return result;
    element->values = values;
    element->valueCount = count;
    return DICOM_RESULT_SUCCESS;
}

// Walks the tree and empties the caches; the stored values stay, and the next typed access parses
// them again. Pointers that the typed getters returned earlier must not be used after this.
void DropParsedValues(VDicomDS &ds) noexcept {
    VDicomTree &tree = DataSetAccess::Tree(ds);
    for (_DICOMLINK *node = tree.GetFirst(nullptr, 0); node; node = tree.GetNext(node, 0))
        ReleaseParsedValues(AsElement(node));
}

namespace {

// Being constexpr, it can form case labels, as in UnitOf. The array parameter accepts exactly two
// letters and the terminator; a literal of another length does not compile.
constexpr unsigned short Code(const char (&name)[3]) { return DICOM_VR_CODE(name[0], name[1]); }

// An undefined length marks content made of items or fragments, which has no plain value to
// convert. Null gives false, and a zero length is accepted.
bool IsValueElement(const _DICOMELEMENT *element) {
    return element && element->length != DICOM_UNDEFINED_LENGTH;
}

// The common path of the typed getters. The VR is checked before parsing, so that asking for the
// wrong kind costs no read. The kind also gives the record size with which ParsedAt steps to
// index.
const void *TypedValues(VDicomDS &ds, _DICOMELEMENT *element, uint32_t index, uint32_t count, unsigned kind) {
    if (!element || DataSetAccess::RejectElement(ds, element)) return nullptr;
    if (!KindAcceptsVR(kind, element->vr)) return nullptr;
    if (ParseElementValue(ds, element) != DICOM_RESULT_SUCCESS) return nullptr;
    return ParsedAt(element->values, index, count, KindValueSize(kind));
}

// T must be the record type that belongs to kind. The cast hides a mismatch from the compiler, so
// a new getter has to pair the two correctly.
template <class T>
T *Typed(VDicomDS &ds, _DICOMELEMENT *element, uint32_t index, uint32_t count, unsigned kind) {
    return static_cast<T *>(const_cast<void *>(TypedValues(ds, element, index, count, kind)));
}

// Writes formatted bytes as the whole value. Setting a value drops its
// cache (ReplaceValue does) and keeps a directory link's offset in step.
bool Store(VDicomDS &ds, _DICOMELEMENT *element, const ValueBytes &bytes) {
    // The link offset is brought in step only after the new value has been stored; if storing
    // fails, it is left alone.
    if (!ReplaceValue(ds, element, bytes.data(), bytes.size())) return false;
    SyncLinkOffset(ds, element);
    return true;
}

// The common path of the typed setters. The input is formatted into a separate buffer before the
// element is touched, so values the formatter refuses leave the old value and its cache in place.
unsigned int SetTyped(VDicomDS &ds, _DICOMELEMENT *element, const void *values, uint32_t count, unsigned kind) {
    if (!element || DataSetAccess::RejectElement(ds, element) || !IsValueElement(element)) return 0;
    ValueBytes bytes;
    if (FormatValue(element->vr, kind, values, count, bytes) != DICOM_RESULT_SUCCESS) return 0;
    return Store(ds, element, bytes) ? 1 : 0;
}

// The value at index of a DA or TM cache is unset for an empty value and
// for a range, which has no single-value view. A range is told to the debug
// callback, so that a caller who missed the range form hears about it.
template <class Record, class Range>
Record *SingleMoment(VDicomDS &ds, _DICOMELEMENT *element, uint32_t index, uint32_t count, unsigned kind,
                     uint16_t (*parseRange)(const void *, uint32_t, uint32_t, Range *) noexcept) {
    Record *record = Typed<Record>(ds, element, index, count, kind);
    if (!record) return nullptr;
    // Relies on both record types beginning with a 16-bit field that holds 0xFFFF when unset. Only
    // the record at index is examined, even if count covers more.
    const uint16_t first = *reinterpret_cast<const uint16_t *>(record);
    if (first != 0xFFFF) return record;
    // The cache cannot tell an empty value from a range, so the text is read again to find out.
    // This extra read happens only for unset records, and a report is made only if a range is
    // found.
    WholeValue whole;
    Range range{};
    if (ReadWholeValue(ds, element, whole) == DICOM_RESULT_SUCCESS &&
        parseRange(whole.data(), whole.size(), index, &range) == DICOM_RESULT_SUCCESS && range.type != 0)
        DataSetAccess::ReportToDebug(ds, element, DICOM_DEBUG_FOREIGN_ELEMENT);
    return nullptr;
}

// Parses the stored text on each call instead of using the cache, which has no room for ranges.
// The function passed in determines the text form and must match kind.
template <class Range>
unsigned short GetRange(VDicomDS &ds, _DICOMELEMENT *element, uint32_t index, Range *range, unsigned kind,
                        uint16_t (*parseRange)(const void *, uint32_t, uint32_t, Range *) noexcept) {
    if (!range || !element || DataSetAccess::RejectElement(ds, element)) return DICOM_RESULT_BAD_PARAMETER;
    if (!KindAcceptsVR(kind, element->vr) || !IsValueElement(element)) return DICOM_RESULT_BAD_PARAMETER;
    WholeValue whole;
    const uint16_t result = ReadWholeValue(ds, element, whole);
    if (result != DICOM_RESULT_SUCCESS) return result;
    return parseRange(whole.data(), whole.size(), index, range);
}

// The format functions are not told the VR, so it is checked here; in SetTyped, FormatValue
// receives the VR itself. As there, the old value survives a formatting failure.
template <class Range>
unsigned int SetRanges(VDicomDS &ds, _DICOMELEMENT *element, const Range *ranges, uint32_t count, unsigned kind,
                       uint16_t (*format)(const Range *, uint32_t, ValueBytes &) noexcept) {
    if (!element || DataSetAccess::RejectElement(ds, element) || !IsValueElement(element)) return 0;
    if (!KindAcceptsVR(kind, element->vr)) return 0;
    ValueBytes bytes;
    if (format(ranges, count, bytes) != DICOM_RESULT_SUCCESS) return 0;
    return Store(ds, element, bytes) ? 1 : 0;
}

// ---- numbers of FindGetValue and FindSetValue -------------------------------

// One value on its way between a VR and a C type.
struct Number {
    // The kind tells which one of the three fields holds the value; the factories set the others
    // to 0. Integers keep their own 64-bit fields because a double represents them exactly only up
    // to 2^53.
    enum Kind : uint8_t { Signed, Unsigned, Real } kind;
    int64_t s;
    uint64_t u;
    double d;
    static Number OfSigned(int64_t v) { return {Signed, v, 0, 0}; }
    static Number OfUnsigned(uint64_t v) { return {Unsigned, 0, v, 0}; }
    static Number OfReal(double v) { return {Real, 0, 0, v}; }
};

// Integers narrow by truncation (two's complement, as C does); reals go
// toward zero and stop at the limits, where C would leave the result
// undefined.
template <class T>
T Convert(const Number &n) {
    // Floating targets take a plain cast from whichever field is in use, so large integers may be
    // rounded.
    if constexpr (std::is_floating_point_v<T>) {
        switch (n.kind) {
        case Number::Signed: return static_cast<T>(n.s);
        case Number::Unsigned: return static_cast<T>(n.u);
        default: return static_cast<T>(n.d);
        }
    } else {
        // Integer sources keep their low bits: 70000 becomes 4464 as int16_t, and -1 becomes 255
        // as uint8_t.
        switch (n.kind) {
        case Number::Signed: return static_cast<T>(n.s);
        case Number::Unsigned: return static_cast<T>(n.u);
        default:
            // NaN compares false with both limits below and would reach the final cast, whose
            // result is undefined for it.
            if (std::isnan(n.d)) return 0;
            // The limits are compared as doubles, inclusively. The largest int64_t rounds up to
            // 2^63 as a double, so the test with >= also keeps 2^63 itself away from the cast. For
            // uint8_t, 300.7 gives 255 and -2.9 gives 0; for int8_t, -2.9 gives -2.
            if (n.d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
            if (n.d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
            return static_cast<T>(n.d);
        }
    }
}

// Doubles as the check for a usable type: 0 makes FindGetValue and FindSetValue refuse the call.
// The default branches of PutNumber and TakeNumber take the type for double on the strength of
// that check.
uint32_t SizeOfType(short type) {
    switch (type) {
    case DICOM_VALUE_CHAR: return 1;
    case DICOM_VALUE_SHORT: return 2;
    case DICOM_VALUE_LONG: return 4;
    case DICOM_VALUE_FLOAT: return 4;
    case DICOM_VALUE_DOUBLE: return 8;
    default: return 0;
    }
}

// Here at counts values, not bytes, and is widened before it is multiplied so that the offset
// cannot wrap. Copying with memcpy lets the caller's buffer have any alignment.
void PutNumber(void *out, uint32_t at, short type, const Number &n) {
    auto *bytes = static_cast<uint8_t *>(out);
    switch (type) {
    case DICOM_VALUE_CHAR: {
        // Going through int8_t gives the same byte whether the platform's char is signed or not:
        // 200 becomes -56, which is stored as 0xC8.
        const char v = static_cast<char>(Convert<int8_t>(n));
        std::memcpy(bytes + at, &v, 1);
        break;
    }
    case DICOM_VALUE_SHORT: {
        const short v = Convert<int16_t>(n);
        std::memcpy(bytes + uint64_t{at} * 2, &v, 2);
        break;
    }
    case DICOM_VALUE_LONG: {
        const int32_t v = Convert<int32_t>(n);
        std::memcpy(bytes + uint64_t{at} * 4, &v, 4);
        break;
    }
    case DICOM_VALUE_FLOAT: {
        const float v = Convert<float>(n);
        std::memcpy(bytes + uint64_t{at} * 4, &v, 4);
        break;
    }
    default: {
        const double v = Convert<double>(n);
        std::memcpy(bytes + uint64_t{at} * 8, &v, 8);
        break;
    }
    }
}

// The counterpart of PutNumber for the input of FindSetValue. The integer types are taken as
// signed, so a caller passes a 16-bit unsigned value by its bit pattern: the short -1 written to a
// US element becomes 65535.
Number TakeNumber(const void *values, uint32_t at, short type) {
    const auto *bytes = static_cast<const uint8_t *>(values);
    switch (type) {
    case DICOM_VALUE_CHAR: {
        char v;
        std::memcpy(&v, bytes + at, 1);
        return Number::OfSigned(v);
    }
    case DICOM_VALUE_SHORT: {
        short v;
        std::memcpy(&v, bytes + uint64_t{at} * 2, 2);
        return Number::OfSigned(v);
    }
    case DICOM_VALUE_LONG: {
        int32_t v;
        std::memcpy(&v, bytes + uint64_t{at} * 4, 4);
        return Number::OfSigned(v);
    }
    case DICOM_VALUE_FLOAT: {
        float v;
        std::memcpy(&v, bytes + uint64_t{at} * 4, 4);
        return Number::OfReal(v);
    }
    default: {
        double v;
        std::memcpy(&v, bytes + uint64_t{at} * 8, 8);
        return Number::OfReal(v);
    }
    }
}

// How one unit of a VR's value is read and written. String and text VRs,
// VRs of unit size 1 and VRs outside the table are byte units.
enum class Unit : uint8_t { U8, U16, S16, U32, S32, F32, F64, S64, U64, Tag };

// The unit decides both the stride through the stored value and the numeric meaning of its bytes.
// A VR missing from the cases is handled byte by byte, so a VR with wider units needs a case here.
Unit UnitOf(unsigned short vr) {
    switch (vr) {
    case Code("US"):
    case Code("OW"): return Unit::U16;
    case Code("SS"): return Unit::S16;
    case Code("UL"):
    case Code("OL"): return Unit::U32;
    case Code("SL"): return Unit::S32;
    case Code("FL"):
    case Code("OF"): return Unit::F32;
    case Code("FD"):
    case Code("OD"): return Unit::F64;
    case Code("SV"): return Unit::S64;
    case Code("UV"):
    case Code("OV"): return Unit::U64;
    case Code("AT"): return Unit::Tag;
    default: return Unit::U8;
    }
}

// The default covers the 8-byte units F64, S64 and U64. A new unit of another width must get its
// own case.
uint32_t BytesOf(Unit unit) {
    switch (unit) {
    case Unit::U8: return 1;
    case Unit::U16:
    case Unit::S16: return 2;
    case Unit::U32:
    case Unit::S32:
    case Unit::F32:
    case Unit::Tag: return 4;
    default: return 8;
    }
}

// Units in native byte order; an AT unit is its two 16-bit halves, group
// first (PS3.5 7.3), which is how storage hands it over.
Number ReadUnit(const uint8_t *p, Unit unit) {
    // The bytes are copied out because p need not be aligned for the unit. Signed and unsigned
    // units stay apart so that Convert can widen them correctly: the bytes of 0xFFFF give 65535
    // for US and -1 for SS.
    switch (unit) {
    case Unit::U8: return Number::OfUnsigned(*p);
    case Unit::U16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return Number::OfUnsigned(v);
    }
    case Unit::S16: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return Number::OfSigned(v);
    }
    case Unit::U32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return Number::OfUnsigned(v);
    }
    case Unit::S32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return Number::OfSigned(v);
    }
    case Unit::F32: {
        float v;
        std::memcpy(&v, p, 4);
        return Number::OfReal(v);
    }
    case Unit::F64: {
        double v;
        std::memcpy(&v, p, 8);
        return Number::OfReal(v);
    }
    case Unit::S64: {
        int64_t v;
        std::memcpy(&v, p, 8);
        return Number::OfSigned(v);
    }
    case Unit::U64: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return Number::OfUnsigned(v);
    }
    case Unit::Tag: {
        uint16_t half[2];
        std::memcpy(half, p, 4);
        // The halves 0x0010 and 0x0020 give 0x00100020. Reading the four bytes as one integer
        // would swap group and element on a little endian machine.
        return Number::OfUnsigned(uint32_t{half[0]} << 16 | half[1]);
    }
    }
    // Each named unit returns inside the switch; this line answers for a value outside the
    // enumeration.
    return Number::OfUnsigned(0);
}

// The inverse of ReadUnit: p must have room for BytesOf(unit) bytes, and the number is narrowed by
// the rules of Convert.
void WriteUnit(uint8_t *p, Unit unit, const Number &n) {
    switch (unit) {
    case Unit::U8: {
        // Integers and reals behave differently outside the range: the integer 300 is stored as
        // 44, the real 300.0 as 255.
        const uint8_t v = Convert<uint8_t>(n);
        *p = v;
        break;
    }
    case Unit::U16: {
        const uint16_t v = Convert<uint16_t>(n);
        std::memcpy(p, &v, 2);
        break;
    }
    case Unit::S16: {
        const int16_t v = Convert<int16_t>(n);
        std::memcpy(p, &v, 2);
        break;
    }
    case Unit::U32: {
        const uint32_t v = Convert<uint32_t>(n);
        std::memcpy(p, &v, 4);
        break;
    }
    case Unit::S32: {
        const int32_t v = Convert<int32_t>(n);
        std::memcpy(p, &v, 4);
        break;
    }
    case Unit::F32: {
        const float v = Convert<float>(n);
        std::memcpy(p, &v, 4);
        break;
    }
    case Unit::F64: {
        const double v = Convert<double>(n);
        std::memcpy(p, &v, 8);
        break;
    }
    case Unit::S64: {
        const int64_t v = Convert<int64_t>(n);
        std::memcpy(p, &v, 8);
        break;
    }
    case Unit::U64: {
        const uint64_t v = Convert<uint64_t>(n);
        std::memcpy(p, &v, 8);
        break;
    }
    case Unit::Tag: {
        const uint32_t tag = Convert<uint32_t>(n);
        // Splits the tag into group and element, in the order in which ReadUnit joins them.
        const uint16_t half[2] = {static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag)};
        std::memcpy(p, half, 4);
        break;
    }
    }
}

// The high byte of the restriction field holds the kind of the VR. A VR the dictionary does not
// know counts as binary, and UnitOf then treats it as bytes.
bool IsCharacterVR(unsigned short vr) {
    const _DICOMVR *record = VDicomVR::Find(vr);
    if (!record) return false;
    const unsigned kind = record->restriction & 0xFF00u;
    return kind == DICOM_VR_KIND_STRING || kind == DICOM_VR_KIND_TEXT;
}

// The units left from index, and how many of them count asks for.
uint32_t Delivered(uint64_t units, uint32_t index, uint32_t count) {
    // Besides answering a start past the end, this keeps the subtraction below from wrapping. With
    // 10 units, an index of 7 and a count of 5, 3 are left and 3 are delivered.
    if (index >= units) return 0;
    const uint64_t left = units - index;
    return static_cast<uint32_t>(count == kAllValues || count > left ? left : count);
}

// IS and DS deliver the numbers of their text, from the cache.
uint32_t GetDecimalText(VDicomDS &ds, _DICOMELEMENT *element, void *out, uint32_t index, uint32_t count,
                        short type) {
    // Repeated calls use the cached numbers and do not parse the text again. The strides below
    // must agree with what the cache holds: 4-byte integers for IS and 8-byte doubles for DS.
    if (ParseElementValue(ds, element) != DICOM_RESULT_SUCCESS) return 0;
    const uint32_t n = Delivered(element->valueCount, index, count);
    const bool integers = element->vr == Code("IS");
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *base = static_cast<const uint8_t *>(element->values);
        if (integers) {
            int32_t v;
            std::memcpy(&v, base + (uint64_t{index} + i) * 4, 4);
            PutNumber(out, i, type, Number::OfSigned(v));
        } else {
            double v;
            std::memcpy(&v, base + (uint64_t{index} + i) * 8, 8);
            PutNumber(out, i, type, Number::OfReal(v));
        }
    }
    return n;
}

// String and text VRs deliver their characters without the padding at the
// end (PS3.5 6.2: trailing spaces, and the NULs some writers use).
uint32_t GetCharacters(VDicomDS &ds, _DICOMELEMENT *element, void *out, uint32_t index, uint32_t count,
                       short type) {
    WholeValue whole;
    if (ReadWholeValue(ds, element, whole) != DICOM_RESULT_SUCCESS) return 0;
    uint32_t size = whole.size();
    while (size && (whole.data()[size - 1] == ' ' || whole.data()[size - 1] == 0)) --size;
    // Index and count are in bytes of the trimmed text. They do not follow the backslashes between
    // values or the characters of a multi-byte set, so a delimiter is delivered like any other
    // byte. A value of nothing but padding delivers 0.
    const uint32_t n = Delivered(size, index, count);
    if (type == DICOM_VALUE_CHAR) {
        if (n) std::memcpy(out, whole.data() + index, n);
        return n;
    }
    // For the other types each byte becomes an unsigned number: 'A' arrives as 65, and the byte
    // 0xE9 as 233.
    for (uint32_t i = 0; i < n; ++i) PutNumber(out, i, type, Number::OfUnsigned(whole.data()[index + i]));
    return n;
}

// Binary VRs: only the units delivered are read, so that a large value can
// be sampled without reading all of it.
uint32_t GetUnits(VDicomDS &ds, _DICOMELEMENT *element, void *out, uint32_t index, uint32_t count, short type) {
    // Checked before allocating, since the size asked for below follows from the declared length.
    if (!SegmentsHoldLength(element)) return 0;
    const Unit unit = UnitOf(element->vr);
    const uint32_t width = BytesOf(unit);
    // The division drops an incomplete unit at the end: a US value of 7 bytes has 3 units.
    const uint32_t n = Delivered(element->length / width, index, count);
    if (n == 0) return 0;
    // Neither this product nor the offset index * width can wrap, because index plus n is at most
    // length / width. For US with index 100 and count 10, 20 bytes are read from offset 200.
    const uint32_t bytes = n * width;
    auto *buffer = static_cast<uint8_t *>(vdicom::Allocate(1, bytes));
    if (!buffer) return 0;
    const bool ok = ReadValue(ds, element, buffer, index * width, bytes);
    if (ok)
        for (uint32_t i = 0; i < n; ++i) PutNumber(out, i, type, ReadUnit(buffer + uint64_t{i} * width, unit));
    vdicom::Release(buffer);
    // A failed read delivers nothing: out is written only after the whole block has been read.
    return ok ? n : 0;
}

// The input of FindSetValue as the bytes of the element's VR.
uint16_t ConvertForVR(unsigned short vr, const void *values, uint32_t count, short type, ValueBytes &out) {
    out.clear();
    // IS and DS store numbers as text, so the input is first brought to the type handed to
    // FormatValue, int32_t for IS and double for DS, and then formatted. A double of 3.7 given to
    // an IS element is therefore written as 3.
    if (vr == Code("IS") || vr == Code("DS")) {
        const bool integers = vr == Code("IS");
        const uint64_t bytes = uint64_t{count} * (integers ? 4 : 8);
        // Lengths are 32-bit, with the largest value reserved for the undefined length, so
        // 0xFFFFFFFE is the most that is accepted. The product was formed in 64 bits to make this
        // test meaningful.
        if (bytes > 0xFFFFFFFEu) return DICOM_RESULT_NO_MEMORY;
        void *converted = vdicom::Allocate(1, static_cast<uint32_t>(bytes));
        if (!converted) return DICOM_RESULT_NO_MEMORY;
        for (uint32_t i = 0; i < count; ++i) {
            const Number n = TakeNumber(values, i, type);
            if (integers) {
                const int32_t v = Convert<int32_t>(n);
                std::memcpy(static_cast<uint8_t *>(converted) + uint64_t{i} * 4, &v, 4);
            } else {
                const double v = Convert<double>(n);
                std::memcpy(static_cast<uint8_t *>(converted) + uint64_t{i} * 8, &v, 8);
            }
        }
        const uint16_t result =
            FormatValue(vr, integers ? DICOM_VALUE_LONG : DICOM_VALUE_DOUBLE, converted, count, out);
        // The temporary array is released whether or not the formatting succeeded.
        vdicom::Release(converted);
        return result;
    }
    // Other string and text VRs take the input as characters; binary VRs
    // unit by unit.
    const Unit unit = IsCharacterVR(vr) ? Unit::U8 : UnitOf(vr);
    // The width is that of the VR's unit, not of the input type: three shorts written to an FD
    // element take 24 bytes.
    const uint32_t width = BytesOf(unit);
    const uint64_t total = uint64_t{count} * width;
    if (total > 0xFFFFFFFEu) return DICOM_RESULT_NO_MEMORY;
    uint8_t unitBytes[8];
    for (uint32_t i = 0; i < count; ++i) {
        // Characters for byte units are copied as they are. Other combinations go through Number,
        // so that a short of 65 written to a text VR becomes the character 'A'.
        if (type == DICOM_VALUE_CHAR && unit == Unit::U8)
            std::memcpy(unitBytes, static_cast<const uint8_t *>(values) + i, 1);
        else
            WriteUnit(unitBytes, unit, TakeNumber(values, i, type));
        if (!out.Append(unitBytes, width)) return DICOM_RESULT_NO_MEMORY;
    }
    // DICOM values have an even length. Only byte units can produce an odd total: three characters
    // get one pad byte, chosen by the VR, and take 4 bytes.
    if (out.size() % 2 && !out.Push(PadByteOfVR(vr))) return DICOM_RESULT_NO_MEMORY;
    return DICOM_RESULT_SUCCESS;
}

}  // namespace
}  // namespace vdicom::detail

using namespace vdicom::detail;

// ---- counts and typed getters -------------------------------------------------

uint32_t VDicomDS::GetCountValue(_DICOMELEMENT *element) {
    // Counting parses the value, so the first call reads the element and later typed getters find
    // the cache filled. A failure also gives 0 and cannot be told from an empty value.
    if (!element || RejectElement(element)) return 0;
    if (ParseElementValue(*this, element) != DICOM_RESULT_SUCCESS) return 0;
    return element->valueCount;
}

// This and the getters below differ only in record type and kind. They return null if the element
// is rejected, its VR does not suit the kind, or its value cannot be read or parsed.
char *VDicomDS::GetCharValue(_DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return Typed<char>(*this, element, index, count, DICOM_VALUE_CHAR);
}
short *VDicomDS::GetShortValue(_DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return Typed<short>(*this, element, index, count, DICOM_VALUE_SHORT);
}
int32_t *VDicomDS::GetLongValue(_DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return Typed<int32_t>(*this, element, index, count, DICOM_VALUE_LONG);
}
float *VDicomDS::GetFloatValue(_DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return Typed<float>(*this, element, index, count, DICOM_VALUE_FLOAT);
}
double *VDicomDS::GetDoubleValue(_DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return Typed<double>(*this, element, index, count, DICOM_VALUE_DOUBLE);
}
char *VDicomDS::GetStringValue(_DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return Typed<char>(*this, element, index, count, DICOM_VALUE_STRING);
}
_VALUEAGE *VDicomDS::GetAgeValue(_DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return Typed<_VALUEAGE>(*this, element, index, count, DICOM_VALUE_AGE);
}
// The two template arguments and the parser must belong together, because SingleMoment uses the
// parser to recognise a range behind an unset date.
_VALUEDATE *VDicomDS::GetDateValue(_DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return SingleMoment<_VALUEDATE, _VALUEDATERANGE>(*this, element, index, count, DICOM_VALUE_DATE,
                                                     ParseDateRange);
}
_VALUETIME *VDicomDS::GetTimeValue(_DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return SingleMoment<_VALUETIME, _VALUETIMERANGE>(*this, element, index, count, DICOM_VALUE_TIME,
                                                     ParseTimeRange);
}
// Goes straight to Typed, so a range in a DT value is neither turned into null here nor reported
// to the debug callback. GetDateTimeRangeValue reads the range form.
_VALUEDATETIME *VDicomDS::GetDateTimeValue(_DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return Typed<_VALUEDATETIME>(*this, element, index, count, DICOM_VALUE_DATETIME);
}

// ---- typed setters ----------------------------------------------------------------

unsigned int VDicomDS::SetCharValue(_DICOMELEMENT *element, const char *values, uint32_t count) {
    // In this group the kind is all that tells FormatValue what the untyped pointer refers to, so
    // it must match the parameter's C type.
    return SetTyped(*this, element, values, count, DICOM_VALUE_CHAR);
}
unsigned int VDicomDS::SetShortValue(_DICOMELEMENT *element, const short *values, uint32_t count) {
    return SetTyped(*this, element, values, count, DICOM_VALUE_SHORT);
}
unsigned int VDicomDS::SetLongValue(_DICOMELEMENT *element, const int32_t *values, uint32_t count) {
    return SetTyped(*this, element, values, count, DICOM_VALUE_LONG);
}
unsigned int VDicomDS::SetFloatValue(_DICOMELEMENT *element, const float *values, uint32_t count) {
    return SetTyped(*this, element, values, count, DICOM_VALUE_FLOAT);
}
unsigned int VDicomDS::SetDoubleValue(_DICOMELEMENT *element, const double *values, uint32_t count) {
    return SetTyped(*this, element, values, count, DICOM_VALUE_DOUBLE);
}
unsigned int VDicomDS::SetStringValue(_DICOMELEMENT *element, const char *values, uint32_t count) {
    return SetTyped(*this, element, values, count, DICOM_VALUE_STRING);
}
unsigned int VDicomDS::SetAgeValue(_DICOMELEMENT *element, const _VALUEAGE *values, uint32_t count) {
    return SetTyped(*this, element, values, count, DICOM_VALUE_AGE);
}
// The whole value is replaced by these dates, including any range it held. To write ranges, use
// SetDateRangeValue.
unsigned int VDicomDS::SetDateValue(_DICOMELEMENT *element, const _VALUEDATE *values, uint32_t count) {
    return SetTyped(*this, element, values, count, DICOM_VALUE_DATE);
}
unsigned int VDicomDS::SetTimeValue(_DICOMELEMENT *element, const _VALUETIME *values, uint32_t count) {
    return SetTyped(*this, element, values, count, DICOM_VALUE_TIME);
}
unsigned int VDicomDS::SetDateTimeValue(_DICOMELEMENT *element, const _VALUEDATETIME *values, uint32_t count) {
    return SetTyped(*this, element, values, count, DICOM_VALUE_DATETIME);
}

// ---- ranges ---------------------------------------------------------------------------

unsigned short VDicomDS::GetDateRangeValue(_DICOMELEMENT *element, uint32_t index, _VALUEDATERANGE *range) {
    // The index picks one of the element's values, and a single record is filled per call. Each
    // method of this group passes the kind that checks the VR and the parser for that VR's text.
    return GetRange(*this, element, index, range, DICOM_VALUE_DATE, ParseDateRange);
}
unsigned short VDicomDS::GetTimeRangeValue(_DICOMELEMENT *element, uint32_t index, _VALUETIMERANGE *range) {
    return GetRange(*this, element, index, range, DICOM_VALUE_TIME, ParseTimeRange);
}
unsigned short VDicomDS::GetDateTimeRangeValue(_DICOMELEMENT *element, uint32_t index,
                                               _VALUEDATETIMERANGE *range) {
    return GetRange(*this, element, index, range, DICOM_VALUE_DATETIME, ParseDateTimeRange);
}
// Formats all ranges into one value, which replaces the element's old one.
unsigned int VDicomDS::SetDateRangeValue(_DICOMELEMENT *element, const _VALUEDATERANGE *ranges, uint32_t count) {
    return SetRanges(*this, element, ranges, count, DICOM_VALUE_DATE, FormatDateRanges);
}
unsigned int VDicomDS::SetTimeRangeValue(_DICOMELEMENT *element, const _VALUETIMERANGE *ranges, uint32_t count) {
    return SetRanges(*this, element, ranges, count, DICOM_VALUE_TIME, FormatTimeRanges);
}
unsigned int VDicomDS::SetDateTimeRangeValue(_DICOMELEMENT *element, const _VALUEDATETIMERANGE *ranges,
                                             uint32_t count) {
    return SetRanges(*this, element, ranges, count, DICOM_VALUE_DATETIME, FormatDateTimeRanges);
}

// Parses the text of an IS element straight into out. It bypasses the cache, whose IS numbers are
// 32 bits wide, and leaves it as it was.
uint32_t VDicomDS::GetLong64Value(_DICOMELEMENT *element, int64_t *out, uint32_t index, uint32_t count) {
    if (!out || !element || RejectElement(element)) return DICOM_RESULT_BAD_PARAMETER;
    if (element->vr != Code("IS") || !IsValueElement(element)) return DICOM_RESULT_BAD_PARAMETER;
    WholeValue whole;
    if (ReadWholeValue(*this, element, whole) != DICOM_RESULT_SUCCESS) return DICOM_RESULT_BAD_VALUE;
    return ParseInteger64(whole.data(), whole.size(), out, index, count);
}

// ---- find and convert ------------------------------------------------------------

uint32_t VDicomDS::FindGetValue(_DICOMELEMENT *element, uint32_t tag, void *out, uint32_t index, uint32_t count,
                                short type) {
    if (!out || SizeOfType(type) == 0 || RejectElement(element)) return 0;
    // The nearest enclosing occurrence wins: the element's level first,
    // then each level above it.
    _DICOMELEMENT *found = nullptr;
    if (!element) {
        found = FindFirstElement(nullptr, tag, 1);
    } else {
        // The climb starts at the element's own level and ends after the first hit or at a link
        // without a parent. An attribute missing from a sequence item can thus be answered from
        // the data set around it.
        for (_DICOMLINK *p = &element->link; p && !found; p = p->pParent)
            found = FindFirstElement(AsElement(p), tag, 1);
    }
    if (!IsValueElement(found) || found->length == 0) return 0;
    // The route fixes what index and count mean: numbers for IS and DS, bytes for other character
    // VRs, and units of the VR's width for binary ones. IS and DS must be tested first, or they
    // could be delivered as characters.
    if (found->vr == Code("IS") || found->vr == Code("DS")) return GetDecimalText(*this, found, out, index, count, type);
    if (IsCharacterVR(found->vr)) return GetCharacters(*this, found, out, index, count, type);
    return GetUnits(*this, found, out, index, count, type);
}

// Searches once, at the given element, and does not climb as FindGetValue does. A value found
// there on an enclosing level is therefore not changed; a new element is inserted instead.
_DICOMELEMENT *VDicomDS::FindSetValue(_DICOMELEMENT *element, uint32_t tag, const void *values, uint32_t count,
                                      short type) {
    // Null values are allowed together with a count of 0, which asks only for the element to
    // exist.
    if (SizeOfType(type) == 0 || (!values && count) || RejectElement(element)) return nullptr;
    _DICOMELEMENT *found = FindFirstElement(element, tag, 1);
    bool inserted = false;
    if (!found) {
        // VR UN takes the tag dictionary's VR and stays UN for a tag it
        // does not know, which is what reading would make of it.
        found = InsertElement(element, 0, tag, Code("UN"), 0, 0);
        if (!found) return nullptr;
        inserted = true;
    }
    // An element that already exists keeps its value; a count of 0 does not empty it.
    if (count == 0) return found;
    ValueBytes bytes;
    // The VR is taken from the element and not from the caller, so a fresh insertion is converted
    // by the VR it was given. Storing comes last, so a failed conversion leaves an existing value
    // untouched.
    if (!IsValueElement(found) || ConvertForVR(found->vr, values, count, type, bytes) != DICOM_RESULT_SUCCESS ||
        !Store(*this, found, bytes)) {
        // Removes only an element that this call inserted; one that was there before stays in the
        // set even when the new value is refused.
        if (inserted) DeleteElement(found);
        return nullptr;
    }
    return found;
}
