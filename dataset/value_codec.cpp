// Parsing and formatting of element values by VR (PS3.5 6.2).
#include "dataset/value_codec.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/alloc.h"
#include "vdicom/dictionary.h"

namespace vdicom::detail {
namespace {

// Converts element values between their stored bytes and typed arrays, choosing the rules by VR.
// ShapeOf turns a VR into a form. ParseValue uses it to build one block, a CacheHeader followed by
// the values, and hands out the address after the header; ParsedCount, ParsedAt and
// FreeParsedValue step back from that address to the header, so they take no other pointer.
// FormatValue goes the other way and builds padded bytes in a ValueBytes. Text is split at
// backslashes by Pieces, and dates and times pass through a common Moment in both directions.
// Range texts have their own entry points, which bypass the cache.
constexpr unsigned short Code(const char (&name)[3]) { return DICOM_VR_CODE(name[0], name[1]); }

// Marks a date or time component that the text left out. Components have at most four digits, so a
// parsed one ends at 9999 and cannot collide with the marker.
constexpr uint16_t kUnset = 0xFFFF;
// The longest explicit length DICOM allows: the next number up is the mark for undefined length.
// It is even, so padding an odd value that fits cannot push it past the limit.
constexpr uint32_t kMaxValueLength = 0xFFFFFFFEu;

// What the bytes of a VR are, after the VR table has had its say.
enum class Form : uint8_t { Bytes, Tags, Text, Strings, Integers, Decimals, Ages, Dates, Times, DateTimes };

// The unit is the number of bytes per value for Bytes and Tags. ParseBinary divides by it, so it
// must not be 0; the text forms carry a 1 that goes unused.
struct Shape {
    Form form;
    uint16_t unit;
};

Shape ShapeOf(unsigned short vr) {
    const _DICOMVR *record = VDicomVR::Find(vr);
    // A VR the table does not know is handled as single raw bytes, so its value can still be
    // cached and counted, one entry per byte.
    if (!record) return {Form::Bytes, 1};
    // The kind sits in the high byte of the restriction word; the low byte is masked off before
    // comparing.
    const unsigned kind = record->restriction & 0xFF00u;
    if (kind == DICOM_VR_KIND_TEXT) return {Form::Text, 1};
    if (kind == DICOM_VR_KIND_STRING) {
        switch (vr) {
        case Code("IS"): return {Form::Integers, 1};
        case Code("DS"): return {Form::Decimals, 1};
        case Code("AS"): return {Form::Ages, 1};
        case Code("DA"): return {Form::Dates, 1};
        case Code("TM"): return {Form::Times, 1};
        case Code("DT"): return {Form::DateTimes, 1};
        default: return {Form::Strings, 1};
        }
    }
    // The unit is fixed at 4 here because ParseBinary reads each AT value as two 16-bit halves.
    if (kind == DICOM_VR_KIND_BINARY && vr == Code("AT")) return {Form::Tags, 4};
    // Binary, and sequences read as their bytes.
    return {Form::Bytes, record->unitSize ? record->unitSize : uint16_t{1}};
}

// The access kind whose arrays carry a form; binary bytes go with any of the
// five numeric kinds.
bool FormFitsKind(Form form, unsigned kind) {
    // FormatValue asks this after KindAcceptsVR, which works from fixed VR lists while the form
    // comes from the VR table. Both must agree before the caller's array is cast to the element
    // type of the form.
    switch (form) {
    case Form::Bytes: return kind <= DICOM_VALUE_DOUBLE;
    case Form::Tags:
    case Form::Integers: return kind == DICOM_VALUE_LONG;
    case Form::Decimals: return kind == DICOM_VALUE_DOUBLE;
    case Form::Text:
    case Form::Strings: return kind == DICOM_VALUE_STRING;
    case Form::Ages: return kind == DICOM_VALUE_AGE;
    case Form::Dates: return kind == DICOM_VALUE_DATE;
    case Form::Times: return kind == DICOM_VALUE_TIME;
    case Form::DateTimes: return kind == DICOM_VALUE_DATETIME;
    }
    return false;
}

// ---- The cache block ------------------------------------------------------

// Sits in front of the values, so the element keeps one pointer and the
// getters hand out addresses inside it. 16 bytes keep the values aligned.
struct alignas(16) CacheHeader {
    uint32_t count;
    uint32_t bytes;    // bytes of values that follow
    uint32_t offsets;  // string forms: where the table of value offsets starts
    uint16_t stride;   // bytes per value; 0 for NUL-terminated values
    uint8_t family;    // memory family that allocated the block
    uint8_t form;
};
static_assert(sizeof(CacheHeader) == 16);

// Valid only for the address AllocateCache returned, that is, the start of the values. An address
// from ParsedAt with an index above 0 lies further in, and stepping back from it would not reach
// the header.
CacheHeader *HeaderOf(const void *values) {
    return const_cast<CacheHeader *>(static_cast<const CacheHeader *>(values) - 1);
}

// A block for `bytes` bytes of values, or null when memory is short or the
// size does not fit the allocator.
uint8_t *AllocateCache(uint64_t bytes, uint32_t count, uint16_t stride, Form form) {
    // Added in 64 bits, so a huge count times its value size is refused here instead of wrapping
    // to a small block that the parsers would overrun.
    const uint64_t total = sizeof(CacheHeader) + bytes;
    if (total > 0xFFFFFFFFull) return nullptr;
    // The family is kept in the header because the allocation mode may differ by the time
    // FreeParsedValue runs, and the block must go back to the allocator it came from.
    const unsigned short family = CurrentAllocationMode();
    auto *header = static_cast<CacheHeader *>(AllocatorOfMode(family).allocate(1, static_cast<uint32_t>(total)));
    if (!header) return nullptr;
    header->count = count;
    header->bytes = static_cast<uint32_t>(bytes);
    header->offsets = 0;
    header->stride = stride;
    header->family = static_cast<uint8_t>(family);
    header->form = static_cast<uint8_t>(form);
    return reinterpret_cast<uint8_t *>(header + 1);
}

// ---- Text pieces ----------------------------------------------------------

struct Piece {
    // A view into the caller's bytes: it owns nothing and has no NUL at its end, so the size is
    // what bounds every read.
    const char *text;
    uint32_t size;
    bool empty() const { return size == 0; }
};

// PS3.5 6.2: spaces before and after a string value are padding, and so are
// the NULs some writers put where a space belongs.
Piece Trim(Piece p) {
    while (p.size && p.text[0] == ' ') {
        ++p.text;
        --p.size;
    }
    while (p.size && (p.text[p.size - 1] == ' ' || p.text[p.size - 1] == '\0')) --p.size;
    return p;
}

// Used where leading spaces must stay: for whole text values, and before splitting, where Each
// trims the front of each value itself.
Piece TrimEnd(Piece p) {
    while (p.size && (p.text[p.size - 1] == ' ' || p.text[p.size - 1] == '\0')) --p.size;
    return p;
}

// The values of a string VR. A value of padding only has no values; every
// backslash starts one more, so empty values keep their places.
class Pieces {
public:
    // For example "A\\B" with two backslashes gives 3 values, the middle one empty; a single
    // backslash gives 2 empty values; four spaces give none. The count is 64 bits wide because it
    // can be one more than the 32-bit size.
    explicit Pieces(Piece whole) : m_whole(TrimEnd(whole)) {
        if (m_whole.empty()) return;
        m_count = 1;
        for (uint32_t i = 0; i < m_whole.size; ++i)
            if (m_whole.text[i] == '\\') ++m_count;
    }
    uint64_t count() const { return m_count; }

    // Calls f(index, piece) for each value in order; stops at the first false.
    template <class F>
    bool Each(F f) const {
        uint32_t start = 0;
        uint64_t index = 0;
        if (m_count == 0) return true;
        // Runs one step past the last character so that the end of the text closes the last value
        // just as a backslash closes the others. The bounds test comes first in the next line, so
        // that extra position is not read.
        for (uint32_t i = 0; i <= m_whole.size; ++i) {
            if (i < m_whole.size && m_whole.text[i] != '\\') continue;
            if (!f(index++, Trim(Piece{m_whole.text + start, i - start}))) return false;
            start = i + 1;
        }
        return true;
    }

private:
    Piece m_whole;
    uint64_t m_count = 0;
};

// ---- Numbers --------------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The sign and the first digit of IS and DS text. from_chars takes no '+',
// which PS3.5 allows in front of both; it is skipped here, and a sign must
// be followed by a digit (or, for DS, a decimal point).
const char *NumberStart(const char *first, const char *last, bool decimal) {
    const bool plus = first != last && *first == '+';
    if (plus) ++first;
    // A minus is looked for only when no plus was skipped, so "+-5" is refused: its first "digit"
    // would be the minus. The minus itself stays in the returned text, because from_chars reads
    // it.
    const char *digits = !plus && first != last && *first == '-' ? first + 1 : first;
    if (digits == last || !(IsDigit(*digits) || (decimal && *digits == '.'))) return nullptr;
    return first;
}

// An empty value reads as 0 and counts as valid, so it keeps its place in the array. Otherwise the
// whole piece must be consumed: "12a" fails, and so does a number outside Int, such as
// "2147483648" for int32_t.
template <class Int>
bool ParseInteger(Piece p, Int &out) {
    out = 0;
    if (p.empty()) return true;
    const char *last = p.text + p.size;
    const char *first = NumberStart(p.text, last, false);
    if (!first) return false;
    auto [end, ec] = std::from_chars(first, last, out, 10);
    return ec == std::errc() && end == last;
}

bool ParseDecimal(Piece p, double &out) {
    out = 0;
    if (p.empty()) return true;
    const char *last = p.text + p.size;
    // Also refuses "inf" and "nan", which from_chars would take but DS does not know.
    const char *first = NumberStart(p.text, last, true);
    if (!first) return false;
    // A lone "." passes NumberStart but fails here, and so does a number outside the range of
    // double, such as "1e400".
    auto [end, ec] = std::from_chars(first, last, out, std::chars_format::general);
    return ec == std::errc() && end == last;
}

// PS3.5 DS: at most 16 characters. The shortest text that reads back as the
// same double comes first; when it is too long the largest precision that
// fits is used.
bool FormatDecimal(double value, ValueBytes &out) {
    // DS has no notation for infinity or NaN, so these are refused before to_chars could write
    // them as words.
    if (!std::isfinite(value)) return false;
    char text[32];
    auto r = std::to_chars(text, text + sizeof text, value);
    if (r.ec == std::errc() && r.ptr - text <= 16) return out.Append(text, static_cast<uint32_t>(r.ptr - text));
    // One third is "0.3333333333333333" in its shortest form, 18 characters. Precisions 16 and 15
    // give 18 and 17 characters; precision 14 gives "0.33333333333333", exactly 16, and is used.
    // Digits are lost here, so the text may read back as a slightly different double.
    for (int precision = 16; precision >= 1; --precision) {
        r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
        if (r.ec == std::errc() && r.ptr - text <= 16) return out.Append(text, static_cast<uint32_t>(r.ptr - text));
    }
    return false;
}

bool FormatInteger(int32_t value, ValueBytes &out) {
    char text[16];
    auto r = std::to_chars(text, text + sizeof text, value);
    return r.ec == std::errc() && out.Append(text, static_cast<uint32_t>(r.ptr - text));
}

// ---- Ages -----------------------------------------------------------------

bool IsAgeReference(char c) { return c == 'D' || c == 'W' || c == 'M' || c == 'Y'; }

// PS3.5 AS: "nnnD", "nnnW", "nnnM" or "nnnY". Fewer digits are read too.
bool ParseAge(Piece p, _VALUEAGE &out) {
    out = _VALUEAGE{0, 0, 0};
    if (p.empty()) return true;
    uint32_t i = 0;
    uint16_t number = 0;
    // Stops after three digits, so in "1234Y" the digit 4 stands where the unit letter belongs and
    // the test below refuses it.
    while (i < p.size && i < 3 && IsDigit(p.text[i]))
        number = static_cast<uint16_t>(number * 10 + (p.text[i++] - '0'));
    // The length test comes before the letter is read, which keeps the index inside the piece.
    // "018M" and "18M" both give number 18 with reference M; text after the letter is refused.
    if (i == 0 || i + 1 != p.size || !IsAgeReference(p.text[i])) return false;
    out.number = number;
    out.reference = p.text[i];
    return true;
}

bool FormatAge(const _VALUEAGE &age, ValueBytes &out) {
    // Mirrors ParseAge, which turns an empty value into number 0 with reference 0. Number 0 with a
    // real unit is a value of its own and is written as, say, "000D".
    if (age.number == 0 && age.reference == 0) return true;  // the empty value
    if (age.number > 999 || !IsAgeReference(age.reference)) return false;
    const char text[4] = {static_cast<char>('0' + age.number / 100), static_cast<char>('0' + age.number / 10 % 10),
                          static_cast<char>('0' + age.number % 10), age.reference};
    return out.Append(text, 4);
}

// ---- Dates and times ------------------------------------------------------

// The components of DA, TM and DT, in order, and what may stand before each
// (the old forms YYYY.MM.DD and HH:MM:SS of ACR-NEMA).
struct Layout {
    // Only the first count entries of width and separator are used. A separator of 0 means that
    // none is accepted there. Separators matter to reading alone; FormatMoment writes the digits
    // without them.
    uint8_t count;
    uint8_t width[6];
    char separator[6];
    bool fraction;
    bool offset;
};
constexpr Layout kDateLayout{3, {4, 2, 2}, {0, '.', '.'}, false, false};
constexpr Layout kTimeLayout{3, {2, 2, 2}, {0, ':', ':'}, true, false};
constexpr Layout kDateTimeLayout{6, {4, 2, 2, 2, 2, 2}, {0, '.', '.', 0, ':', ':'}, true, true};

// Common form of a date, a time or both; field follows the order of the layout in use, so field[0]
// is the year for a date but the hours for a time. The fraction is in microseconds. The offset is
// the signed four-digit number as written: "-0500" becomes -500, not a count of minutes.
struct Moment {
    uint16_t field[6];
    uint32_t fractional;
    int32_t offset;
};

// An empty value is this moment, and FormatMoment turns it back into no text. Zero would not do as
// the marker, since midnight has zero in all its fields.
constexpr Moment kUnsetMoment{{kUnset, kUnset, kUnset, kUnset, kUnset, kUnset}, 0, 0};

// Advances p past the digits. After a failure p may stand in the middle of them, so callers give
// up instead of trying again from there. The widths used here are at most 4, which cannot overflow
// the result.
bool ReadDigits(const char *&p, const char *end, unsigned n, uint32_t &value) {
    if (static_cast<size_t>(end - p) < n) return false;
    value = 0;
    for (unsigned i = 0; i < n; ++i, ++p) {
        if (!IsDigit(*p)) return false;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
    return true;
}

// One value, no range. Components the text leaves out stay unset (PS3.5
// allows a TM or DT to end after any component); a fraction needs all
// components before it; the offset of a DT may follow any of them.
bool ParseMoment(Piece piece, const Layout &layout, Moment &out) {
    out = kUnsetMoment;
    if (piece.empty()) return true;
    const char *p = piece.text;
    const char *end = piece.text + piece.size;
    unsigned i = 0;
    for (; i < layout.count; ++i) {
        // For layouts with an offset, a sign here ends the components: "2024-0500" is the year
        // 2024 with offset -500, not a year followed by a month.
        if (p == end || (layout.offset && (*p == '+' || *p == '-'))) break;
        // Each separator is optional by itself, so "2024.01.31", "20240131" and "2024.0131" all
        // read alike. A separator with nothing after it fails in ReadDigits.
        if (layout.separator[i] && *p == layout.separator[i]) ++p;
        uint32_t value;
        if (!ReadDigits(p, end, layout.width[i], value)) return false;
        out.field[i] = static_cast<uint16_t>(value);
    }
    // Text that begins with a sign has no component and is not a single value. ParseBounds depends
    // on this to read the DT text "-2024" as an open range that ends in 2024.
    if (i == 0) return false;
    if (layout.fraction && i == layout.count && p != end && *p == '.') {
        ++p;
        unsigned digits = 0;
        uint32_t value = 0;
        while (p != end && IsDigit(*p)) {
            if (++digits > 6) return false;  // finer than microseconds: PS3.5 allows six digits
            value = value * 10 + static_cast<uint32_t>(*p++ - '0');
        }
        if (digits == 0) return false;
        // Scales the digits read to microseconds: ".5" gives 5 after one digit, and five more
        // multiplications by 10 make it 500000.
        for (; digits < 6; ++digits) value *= 10;
        out.fractional = value;
    }
    if (layout.offset && p != end && (*p == '+' || *p == '-')) {
        const bool negative = *p++ == '-';
        uint32_t value;
        if (!ReadDigits(p, end, 4, value)) return false;
        out.offset = negative ? -static_cast<int32_t>(value) : static_cast<int32_t>(value);
    }
    // Anything left over makes the text invalid as one value; this is also how a full range such
    // as "20240101-20240131" is turned away and passed on to the range search.
    return p == end;
}

bool FormatMoment(const Moment &m, const Layout &layout, ValueBytes &out) {
    char text[40];
    unsigned n = 0;
    unsigned i = 0;
    // Stops at the first unset component, so partial values keep their precision: a time with
    // hours 10, minutes 30 and unset seconds is written "1030".
    for (; i < layout.count && m.field[i] != kUnset; ++i) {
        uint32_t value = m.field[i];
        // Digits are written from the right, with leading zeros up to the fixed width. What
        // remains in value afterwards did not fit: 12024 in a four-digit year leaves 1 and is
        // refused.
        for (unsigned w = layout.width[i]; w-- > 0; value /= 10) text[n + w] = static_cast<char>('0' + value % 10);
        if (value != 0) return false;  // wider than its digits
        n += layout.width[i];
    }
    // A set component after an unset one, such as a day without a month, would be lost or read
    // back in the wrong place, so the moment is refused.
    for (unsigned j = i; j < layout.count; ++j)
        if (m.field[j] != kUnset) return false;
    // A fraction of 0 counts as absent. It may follow only a complete set of components, the same
    // rule ParseMoment applies.
    if (m.fractional != 0) {
        if (!layout.fraction || i < layout.count || m.fractional > 999999) return false;
        uint32_t value = m.fractional;
        unsigned digits = 6;
        // Drops trailing zeros but keeps the leading ones through the digit count: 1000
        // microseconds becomes value 1 with 3 digits, written ".001". The loop ends because value
        // is not 0.
        while (value % 10 == 0) {
            value /= 10;
            --digits;
        }
        text[n++] = '.';
        for (unsigned w = digits; w-- > 0; value /= 10) text[n + w] = static_cast<char>('0' + value % 10);
        n += digits;
    }
    // An offset of 0 counts as absent and adds no text. Others get a sign and four digits, so -500
    // is written "-0500"; an offset with no component before it is refused.
    if (m.offset != 0) {
        if (!layout.offset || i == 0 || m.offset > 9999 || m.offset < -9999) return false;
        text[n++] = m.offset < 0 ? '-' : '+';
        uint32_t value = static_cast<uint32_t>(m.offset < 0 ? -m.offset : m.offset);
        for (unsigned w = 4; w-- > 0; value /= 10) text[n + w] = static_cast<char>('0' + value % 10);
        n += 4;
    }
    return out.Append(text, n);
}

// Conversions between the records and the common moment.
Moment FromDate(const _VALUEDATE &d) { return {{d.year, d.month, d.day, kUnset, kUnset, kUnset}, 0, 0}; }
Moment FromTime(const _VALUETIME &t) { return {{t.hours, t.minutes, t.seconds, kUnset, kUnset, kUnset}, t.fractional, 0}; }
Moment FromDateTime(const _VALUEDATETIME &t) {
    return {{t.year, t.month, t.day, t.hours, t.minutes, t.seconds}, t.fractional, t.offset};
}
// The overloads let ParseRange fill any of the three range types through one template. Unset
// components go into the record as the same marker, and FromDate, FromTime and FromDateTime carry
// it back for formatting.
void ToRecord(const Moment &m, _VALUEDATE &d) { d = _VALUEDATE{m.field[0], m.field[1], m.field[2]}; }
void ToRecord(const Moment &m, _VALUETIME &t) {
    t = _VALUETIME{};
    t.hours = m.field[0];
    t.minutes = m.field[1];
    t.seconds = m.field[2];
    t.fractional = m.fractional;
}
void ToRecord(const Moment &m, _VALUEDATETIME &t) {
    t = _VALUEDATETIME{};
    t.year = m.field[0];
    t.month = m.field[1];
    t.day = m.field[2];
    t.hours = m.field[3];
    t.minutes = m.field[4];
    t.seconds = m.field[5];
    t.fractional = m.fractional;
    t.offset = m.offset;
}

// Type 0 is a single value held in lower, 1 has a lower end only, 2 an upper end only, and 3 both.
// An end that is missing stays unset.
struct Bounds {
    uint32_t type;
    Moment lower;
    Moment upper;
};

// PS3.4 C.2.2.2.5: "lower-upper", "lower-", "-upper". A text that reads as
// one value is one value first, so that a DT offset "-0500" stays an offset.
bool ParseBounds(Piece piece, const Layout &layout, Bounds &out) {
    out = Bounds{0, kUnsetMoment, kUnsetMoment};
    // A failed attempt can leave some fields of out.lower filled. The range branch below
    // overwrites type and both ends, and callers ignore out when the result is false.
    if (ParseMoment(piece, layout, out.lower)) return true;
    // Tries each minus in turn, since in a DT one may belong to an offset. In
    // "20240101-0500-20240102" the first split fails, because "0500-20240102" has digits left
    // after its offset; the second gives "20240101-0500" and "20240102", type 3.
    for (uint32_t k = 0; k < piece.size; ++k) {
        if (piece.text[k] != '-') continue;
        const Piece left{piece.text, k};
        const Piece right{piece.text + k + 1, piece.size - k - 1};
        if (left.empty() && right.empty()) return false;
        Moment lower = kUnsetMoment, upper = kUnsetMoment;
        if (!left.empty() && !ParseMoment(left, layout, lower)) continue;
        if (!right.empty() && !ParseMoment(right, layout, upper)) continue;
        out.type = left.empty() ? 2 : right.empty() ? 1 : 3;
        out.lower = lower;
        out.upper = upper;
        return true;
    }
    return false;
}

// A value of the cache: a range has no single-value view and is unset.
bool ParseCachedMoment(Piece piece, const Layout &layout, Moment &out) {
    if (ParseMoment(piece, layout, out)) return true;
    Bounds bounds;
    if (!ParseBounds(piece, layout, bounds)) return false;
    // Accepting a range as an unset value lets an element that holds one fill its cache, and the
    // other values of the element keep their index. The ends themselves are read with the range
    // functions.
    out = kUnsetMoment;
    return true;
}

bool FormatBounds(const Bounds &b, const Layout &layout, ValueBytes &out) {
    switch (b.type) {
    case 0: return FormatMoment(b.lower, layout, out);
    case 1: return FormatMoment(b.lower, layout, out) && out.Push('-');
    case 2: return out.Push('-') && FormatMoment(b.upper, layout, out);
    case 3: return FormatMoment(b.lower, layout, out) && out.Push('-') && FormatMoment(b.upper, layout, out);
    default: return false;
    }
}

// ---- Parsing into the cache ---------------------------------------------

// Records and numbers: one array entry per value.
template <class T, class F>
uint16_t ParseArray(const Pieces &pieces, Form form, F parseOne, void **values) {
    const uint64_t count = pieces.count();
    // The cast of count relies on the check in ParseValue that it fits 32 bits. The product is
    // formed in 64 bits, so AllocateCache sees the true size.
    uint8_t *block = AllocateCache(count * sizeof(T), static_cast<uint32_t>(count), sizeof(T), form);
    if (!block) return DICOM_RESULT_NO_MEMORY;
    T *array = reinterpret_cast<T *>(block);
    // One bad value rejects the whole element. The block is released here and the caller's pointer
    // is set only after success, so no partly filled array gets out.
    if (!pieces.Each([&](uint64_t i, Piece p) { return parseOne(p, array[i]); })) {
        FreeParsedValue(block);
        return DICOM_RESULT_BAD_VALUE;
    }
    *values = block;
    return DICOM_RESULT_SUCCESS;
}

// Strings: the values one after another, each NUL-terminated, then a table
// of where each starts, so any value is found without walking.
uint16_t ParseStrings(const Pieces &pieces, Form form, void **values) {
    // Works in two passes, first measuring and then copying, so a single block is enough. The text
    // "AB\C" needs 3 + 2 = 5 bytes; the table starts at 8, the next multiple of 4, and holds the
    // offsets 0 and 3. Stride 0 tells ParsedAt to go through this table.
    const uint64_t count = pieces.count();
    uint64_t textBytes = 0;
    pieces.Each([&](uint64_t, Piece p) {
        textBytes += p.size + 1;
        return true;
    });
    const uint64_t tableAt = (textBytes + 3) & ~uint64_t{3};
    uint8_t *block = AllocateCache(tableAt + count * 4, static_cast<uint32_t>(count), 0, form);
    if (!block) return DICOM_RESULT_NO_MEMORY;
    HeaderOf(block)->offsets = static_cast<uint32_t>(tableAt);
    auto *table = reinterpret_cast<uint32_t *>(block + tableAt);
    // 32 bits are enough, because AllocateCache has already refused any block whose text and table
    // together exceed them.
    uint32_t at = 0;
    pieces.Each([&](uint64_t i, Piece p) {
        table[i] = at;
        if (p.size) std::memcpy(block + at, p.text, p.size);
        block[at + p.size] = '\0';
        at += p.size + 1;
        return true;
    });
    *values = block;
    return DICOM_RESULT_SUCCESS;
}

uint16_t ParseText(Piece whole, void **values) {
    // Text is one value whatever it contains: backslashes are ordinary characters and leading
    // spaces stay. Unlike the string forms, text of padding only still counts as one value, an
    // empty one. A table of one entry gives it the same layout as strings.
    const Piece text = TrimEnd(whole);
    const uint64_t tableAt = (uint64_t{text.size} + 1 + 3) & ~uint64_t{3};
    uint8_t *block = AllocateCache(tableAt + 4, 1, 0, Form::Text);
    if (!block) return DICOM_RESULT_NO_MEMORY;
    HeaderOf(block)->offsets = static_cast<uint32_t>(tableAt);
    if (text.size) std::memcpy(block, text.text, text.size);
    block[text.size] = '\0';
    *reinterpret_cast<uint32_t *>(block + tableAt) = 0;
    *values = block;
    return DICOM_RESULT_SUCCESS;
}

uint16_t ParseBinary(const uint8_t *bytes, uint32_t length, Shape shape, void **values) {
    // Bytes at the end that do not fill a unit are left out: length 7 with unit 2 gives 3 values
    // and 6 bytes. When not even one unit fits, the block is empty and ParseValue releases it.
    const uint32_t count = length / shape.unit;
    const uint64_t size = uint64_t{count} * shape.unit;
    uint8_t *block = AllocateCache(size, count, shape.unit, shape.form);
    if (!block) return DICOM_RESULT_NO_MEMORY;
    if (shape.form == Form::Tags) {
        // Stored as two 16-bit numbers, group then element (PS3.5 6.2 AT).
        auto *tags = reinterpret_cast<uint32_t *>(block);
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t half[2];
            // Copied instead of read through a cast pointer, as the source bytes need not be
            // aligned. Reading the four bytes as one number would swap group and element on a
            // little-endian machine; halves 0x0010 and 0x0020 must give 0x00100020.
            std::memcpy(half, bytes + uint64_t{i} * 4, 4);
            tags[i] = uint32_t{half[0]} << 16 | half[1];
        }
    } else if (size) {
        std::memcpy(block, bytes, size);
    }
    *values = block;
    return DICOM_RESULT_SUCCESS;
}

// ---- Formatting ---------------------------------------------------------

template <class T, class F>
bool JoinArray(const void *values, uint32_t count, F formatOne, ValueBytes &out) {
    // The separator goes in front of each value but the first, so an empty value still leaves its
    // backslash and Pieces finds the same places again.
    const T *array = static_cast<const T *>(values);
    for (uint32_t i = 0; i < count; ++i)
        if ((i && !out.Push('\\')) || !formatOne(array[i], out)) return false;
    return true;
}

uint16_t Finish(bool ok, unsigned short vr, bool trim, ValueBytes &out) {
    if (!ok) return DICOM_RESULT_BAD_VALUE;
    if (trim) {
        // The back count stops where the front count ended, so a value of spaces only is not
        // counted twice. Only the two outer edges are trimmed, not the values around an inner
        // backslash.
        uint32_t front = 0, back = 0;
        while (front < out.size() && out.data()[front] == ' ') ++front;
        while (back < out.size() - front && out.data()[out.size() - 1 - back] == ' ') ++back;
        out.RemoveEdges(front, back);
    }
    // DICOM values have even length. Padding must follow the trimming, which would otherwise
    // remove the pad again and could change the parity.
    if (out.size() % 2 && !out.Push(PadByteOfVR(vr))) return DICOM_RESULT_NO_MEMORY;
    return DICOM_RESULT_SUCCESS;
}

// A failed append is short memory or a value past the longest length; a
// failed format of one value is a value the VR cannot hold. Both come back as
// false from the joiners, so the out buffer's own state tells them apart.
class FailureKind {
public:
    explicit FailureKind(ValueBytes &out) : m_out(out) {}
    uint16_t operator()(bool ok, unsigned short vr, bool trim) {
        // The buffer is asked first: without this test Finish would report a failed append as a
        // bad value.
        if (!ok && m_out.failed()) return DICOM_RESULT_NO_MEMORY;
        return Finish(ok, vr, trim, m_out);
    }

private:
    ValueBytes &m_out;
};

template <class Range, class Value>
uint16_t FormatRanges(const Range *ranges, uint32_t count, const Layout &layout, Moment (*from)(const Value &),
                      unsigned short vr, ValueBytes &out) {
    out.clear();
    if (!ranges && count) return DICOM_RESULT_BAD_PARAMETER;
    // All types are checked before anything is written, so an unknown type is reported as a bad
    // parameter and not as a value the VR cannot hold.
    for (uint32_t i = 0; i < count; ++i)
        if (ranges[i].type > 3) return DICOM_RESULT_BAD_PARAMETER;
    const bool ok = JoinArray<Range>(
        ranges, count,
        [&](const Range &r, ValueBytes &o) {
            return FormatBounds(Bounds{r.type, from(r.lower), from(r.upper)}, layout, o);
        },
        out);
    return FailureKind(out)(ok, vr, false);
}

template <class Range>
uint16_t ParseRange(const void *bytes, uint32_t length, uint32_t index, const Layout &layout, Range *range) {
    if (!range || (!bytes && length) || length == kUndefinedLength) return DICOM_RESULT_BAD_PARAMETER;
    const Pieces pieces(Piece{static_cast<const char *>(bytes), length});
    // Also covers an empty value, which has no index at all. Past this check the callback below is
    // certain to reach the wanted value, and bounds is set before it is read.
    if (index >= pieces.count()) return DICOM_RESULT_BAD_PARAMETER;
    Bounds bounds;
    bool ok = true;
    // Returning false ends the walk once the wanted value has been handled, so the result of Each
    // says nothing about success; ok carries it. Values before the index are passed over without
    // being parsed.
    pieces.Each([&](uint64_t i, Piece p) {
        if (i < index) return true;
        ok = ParseBounds(p, layout, bounds);
        return false;
    });
    if (!ok) return DICOM_RESULT_BAD_VALUE;
    range->type = bounds.type;
    ToRecord(bounds.lower, range->lower);
    ToRecord(bounds.upper, range->upper);
    return DICOM_RESULT_SUCCESS;
}

}  // namespace

// ---- Access kinds ---------------------------------------------------------

bool KindAcceptsVR(unsigned kind, unsigned short vr) noexcept {
    // These lists are exact: a VR is accepted by one kind at most, and one that is not named here
    // is refused for all of them.
    switch (kind) {
    case DICOM_VALUE_CHAR: return vr == Code("OB") || vr == Code("SQ") || vr == Code("UN");
    case DICOM_VALUE_SHORT: return vr == Code("OW") || vr == Code("SS") || vr == Code("US");
    // OL, OD, UC and UR came with later editions and belong with their kin.
    case DICOM_VALUE_LONG:
        return vr == Code("AT") || vr == Code("IS") || vr == Code("SL") || vr == Code("UL") || vr == Code("OL");
    case DICOM_VALUE_FLOAT: return vr == Code("FL") || vr == Code("OF");
    case DICOM_VALUE_DOUBLE: return vr == Code("DS") || vr == Code("FD") || vr == Code("OD");
    case DICOM_VALUE_STRING:
        switch (vr) {
        case Code("AE"): case Code("CS"): case Code("LO"): case Code("LT"): case Code("PN"): case Code("SH"):
        case Code("ST"): case Code("UI"): case Code("UT"): case Code("UC"): case Code("UR"): return true;
        default: return false;
        }
    case DICOM_VALUE_AGE: return vr == Code("AS");
    case DICOM_VALUE_DATE: return vr == Code("DA");
    case DICOM_VALUE_TIME: return vr == Code("TM");
    case DICOM_VALUE_DATETIME: return vr == Code("DT");
    default: return false;
    }
}

// String values have no fixed size, so that kind gives 0, as does an unknown kind. ParsedAt takes
// a size of 0 as a request for NUL-terminated values.
uint32_t KindValueSize(unsigned kind) noexcept {
    switch (kind) {
    case DICOM_VALUE_CHAR: return 1;
    case DICOM_VALUE_SHORT: return 2;
    case DICOM_VALUE_LONG: return 4;
    case DICOM_VALUE_FLOAT: return 4;
    case DICOM_VALUE_DOUBLE: return 8;
    case DICOM_VALUE_AGE: return sizeof(_VALUEAGE);
    case DICOM_VALUE_DATE: return sizeof(_VALUEDATE);
    case DICOM_VALUE_TIME: return sizeof(_VALUETIME);
    case DICOM_VALUE_DATETIME: return sizeof(_VALUEDATETIME);
    default: return 0;
    }
}

uint8_t PadByteOfVR(unsigned short vr) noexcept {
    // UI is a string VR but is padded with a NUL, so it has to be singled out before the form
    // decides. A VR missing from the table has form Bytes and also gets 0.
    if (vr == Code("UI")) return 0;
    const Form form = ShapeOf(vr).form;
    return form == Form::Bytes || form == Form::Tags ? 0 : ' ';
}

// ---- Parsed values ------------------------------------------------------

uint16_t ParseValue(unsigned short vr, const void *bytes, uint32_t length, void **values, uint32_t *count) noexcept {
    // The outputs are cleared before any other check, so after every later failure they read as no
    // values. On success with a non-null pointer the caller owns the block and gives it back
    // through FreeParsedValue.
    if (!values || !count) return DICOM_RESULT_BAD_PARAMETER;
    *values = nullptr;
    *count = 0;
    if (length == kUndefinedLength || (!bytes && length)) return DICOM_RESULT_BAD_PARAMETER;
    // An empty value succeeds without a block: a null pointer and count 0 mean parsed and empty.
    // ParsedCount, ParsedAt and FreeParsedValue all accept that null.
    if (length == 0) return DICOM_RESULT_SUCCESS;

    const Shape shape = ShapeOf(vr);
    const Piece whole{static_cast<const char *>(bytes), length};
    uint16_t result;
    switch (shape.form) {
    case Form::Bytes:
    case Form::Tags: result = ParseBinary(static_cast<const uint8_t *>(bytes), length, shape, values); break;
    case Form::Text: result = ParseText(whole, values); break;
    default: {
        const Pieces pieces(whole);
        // The count is stored in 32 bits beside the "not parsed" marker.
        if (pieces.count() >= kAllValues) return DICOM_RESULT_BAD_VALUE;
        // Padding only, such as two spaces in a CS, ends like length 0: success with no block.
        if (pieces.count() == 0) return DICOM_RESULT_SUCCESS;
        switch (shape.form) {
        case Form::Integers:
            result = ParseArray<int32_t>(pieces, shape.form, ParseInteger<int32_t>, values);
            break;
        case Form::Decimals: result = ParseArray<double>(pieces, shape.form, ParseDecimal, values); break;
        case Form::Ages: result = ParseArray<_VALUEAGE>(pieces, shape.form, ParseAge, values); break;
        case Form::Dates:
            result = ParseArray<_VALUEDATE>(
                pieces, shape.form,
                [](Piece p, _VALUEDATE &d) {
                    Moment m;
                    if (!ParseCachedMoment(p, kDateLayout, m)) return false;
                    ToRecord(m, d);
                    return true;
                },
                values);
            break;
        case Form::Times:
            result = ParseArray<_VALUETIME>(
                pieces, shape.form,
                [](Piece p, _VALUETIME &t) {
                    Moment m;
                    if (!ParseCachedMoment(p, kTimeLayout, m)) return false;
                    ToRecord(m, t);
                    return true;
                },
                values);
            break;
        case Form::DateTimes:
            result = ParseArray<_VALUEDATETIME>(
                pieces, shape.form,
                [](Piece p, _VALUEDATETIME &t) {
                    Moment m;
                    if (!ParseCachedMoment(p, kDateTimeLayout, m)) return false;
                    ToRecord(m, t);
                    return true;
                },
                values);
            break;
        default: result = ParseStrings(pieces, shape.form, values); break;
        }
    }
    }
    // The parsers set the pointer only when they succeed, so it is still null here.
    if (result != DICOM_RESULT_SUCCESS) return result;
    *count = HeaderOf(*values)->count;
    if (*count == 0) {  // binary bytes shorter than one unit
        FreeParsedValue(*values);
        *values = nullptr;
    }
    return DICOM_RESULT_SUCCESS;
}

void FreeParsedValue(void *values) noexcept {
    if (!values) return;
    CacheHeader *header = HeaderOf(values);
    // The family is read from the header to pick the allocator, and what is released is the header
    // address, since that is where the block begins.
    AllocatorOfMode(header->family).release(header);
}

uint32_t ParsedCount(const void *values) noexcept { return values ? HeaderOf(values)->count : 0; }

const void *ParsedAt(const void *values, uint32_t index, uint32_t count, uint32_t valueSize) noexcept {
    if (!values) return nullptr;
    const CacheHeader *header = HeaderOf(values);
    if (index >= header->count) return nullptr;
    // Computed after the index check, so it is at least 1 and cannot wrap. Comparing count with
    // what is left avoids the sum index + count, which could overflow 32 bits.
    const uint32_t left = header->count - index;
    if (count == kAllValues) count = left;
    if (count > left) return nullptr;
    const auto *base = static_cast<const uint8_t *>(values);
    if (header->stride == 0) {
        // The kind of access must match the layout: a fixed size on string values, or size 0 on
        // arrays, gives null. For strings the address of the first one is returned; the others
        // follow it directly, each after the NUL of the one before.
        if (valueSize != 0) return nullptr;
        const auto *table = reinterpret_cast<const uint32_t *>(base + header->offsets);
        return base + table[index];
    }
    if (valueSize == 0) return nullptr;
    // Measured with the caller's size, not the stored stride, to keep the access inside the block.
    // For 8 cached single bytes, index 1 and count 2 with a size of 4 would end at byte 12, so the
    // result is null.
    const uint64_t end = (uint64_t{index} + count) * valueSize;
    if (end > header->bytes) return nullptr;
    return base + uint64_t{index} * valueSize;
}

uint16_t ParseInteger64(const void *bytes, uint32_t length, int64_t *out, uint32_t index, uint32_t count) noexcept {
    // Works straight on the bytes and leaves the cache alone, whose integers have only 32 bits.
    // out must have room for count values, or for all from index on when count is kAllValues.
    if (!out || (!bytes && length) || length == kUndefinedLength) return DICOM_RESULT_BAD_PARAMETER;
    const Pieces pieces(Piece{static_cast<const char *>(bytes), length});
    if (index >= pieces.count()) return DICOM_RESULT_BAD_PARAMETER;
    const uint64_t left = pieces.count() - index;
    const uint64_t wanted = count == kAllValues ? left : count;
    if (wanted > left) return DICOM_RESULT_BAD_PARAMETER;
    bool bad = false;
    pieces.Each([&](uint64_t i, Piece p) {
        // Values before the index are skipped unparsed, so a malformed one there does not matter.
        // The walk stops at the end of the wanted span or at the first bad value; entries written
        // before a bad one stay in out.
        if (i < index) return true;
        if (i >= index + wanted) return false;
        bad = !ParseInteger(p, out[i - index]);
        return !bad;
    });
    if (bad) return DICOM_RESULT_BAD_VALUE;
    return DICOM_RESULT_SUCCESS;
}

// ---- Formatted values ---------------------------------------------------

ValueBytes::~ValueBytes() { Free(); }

ValueBytes::ValueBytes(ValueBytes &&other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity), m_family(other.m_family),
      m_failed(other.m_failed) {
    // The source must forget the block, or both destructors would release it. It is left empty and
    // can be filled again.
    other.m_data = nullptr;
    other.m_size = other.m_capacity = 0;
    other.m_failed = false;
}

ValueBytes &ValueBytes::operator=(ValueBytes &&other) noexcept {
    if (this != &other) {
        // The old block is released while m_family still names its allocator; copying the new
        // family first would send it to the wrong one.
        Free();
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        m_family = other.m_family;
        m_failed = other.m_failed;
        other.m_data = nullptr;
        other.m_size = other.m_capacity = 0;
        other.m_failed = false;
    }
    return *this;
}

void ValueBytes::Free() noexcept {
    if (m_data) AllocatorOfMode(m_family).release(m_data);
    m_data = nullptr;
    m_size = m_capacity = 0;
}

bool ValueBytes::Reserve(uint64_t n) noexcept {
    if (n <= m_capacity) return true;
    if (n > kMaxValueLength) return false;
    // Capacity doubles from 64, so a need of 200 gives 256 and repeated short appends seldom
    // reallocate. The arithmetic is in 64 bits, so doubling cannot wrap before the limit is
    // applied.
    uint64_t capacity = m_capacity ? m_capacity : 64;
    while (capacity < n) capacity *= 2;
    if (capacity > kMaxValueLength) capacity = kMaxValueLength;
    // The family is chosen with the first block and then kept, so later growth and the release go
    // to the same allocator even if the allocation mode has changed since.
    if (!m_data) m_family = CurrentAllocationMode();
    void *grown = AllocatorOfMode(m_family).reallocate(m_data, static_cast<uint32_t>(capacity));
    // On failure the pointer, size and capacity stay as they were, so what was gathered so far is
    // still owned and released later.
    if (!grown) return false;
    m_data = static_cast<uint8_t *>(grown);
    m_capacity = static_cast<uint32_t>(capacity);
    return true;
}

bool ValueBytes::Append(const void *bytes, uint32_t n) noexcept {
    if (n == 0) return true;
    // The sum is widened first, since two 32-bit sizes could wrap and look small enough. The bytes
    // must not come from this same buffer, because growing may move it.
    if (!Reserve(uint64_t{m_size} + n)) {
        m_failed = true;
        return false;
    }
    std::memcpy(m_data + m_size, bytes, n);
    m_size += n;
    return true;
}

void ValueBytes::RemoveEdges(uint32_t front, uint32_t back) noexcept {
    // When the edges cover everything the size becomes 0 but the block stays for reuse.
    if (uint64_t{front} + back >= m_size) {
        m_size = 0;
        return;
    }
    // With the size reduced first, it is the number of bytes to move: for 5 bytes with front 2 and
    // back 1, the 2 kept bytes move from offset 2 to 0. The areas can overlap, hence memmove.
    m_size -= front + back;
    if (front) std::memmove(m_data, m_data + front, m_size);
}

uint16_t FormatValue(unsigned short vr, unsigned kind, const void *values, uint32_t count, ValueBytes &out) noexcept {
    out.clear();
    // A count of 0 is allowed with null values and gives an empty result; null with a count is
    // refused.
    if (!KindAcceptsVR(kind, vr) || (!values && count)) return DICOM_RESULT_BAD_PARAMETER;
    const Shape shape = ShapeOf(vr);
    if (!FormFitsKind(shape.form, kind)) return DICOM_RESULT_BAD_PARAMETER;
    FailureKind finish(out);

    switch (shape.form) {
    case Form::Bytes: {
        const uint64_t size = uint64_t{count} * KindValueSize(kind);
        // A size past the longest length gives the same result code as a failed append, so callers
        // see one code for both. The check must precede the cast to 32 bits.
        if (size > kMaxValueLength) return DICOM_RESULT_NO_MEMORY;
        return finish(out.Append(values, static_cast<uint32_t>(size)), vr, false);
    }
    case Form::Tags: {
        if (uint64_t{count} * 4 > kMaxValueLength) return DICOM_RESULT_NO_MEMORY;
        const auto *tags = static_cast<const uint32_t *>(values);
        bool ok = true;
        for (uint32_t i = 0; ok && i < count; ++i) {
            // The reverse of ParseBinary: the group goes first, then the element, each in native
            // byte order.
            const uint16_t half[2] = {static_cast<uint16_t>(tags[i] >> 16), static_cast<uint16_t>(tags[i])};
            ok = out.Append(half, 4);
        }
        return finish(ok, vr, false);
    }
    case Form::Integers: return finish(JoinArray<int32_t>(values, count, FormatInteger, out), vr, false);
    case Form::Decimals: return finish(JoinArray<double>(values, count, FormatDecimal, out), vr, false);
    case Form::Ages: return finish(JoinArray<_VALUEAGE>(values, count, FormatAge, out), vr, false);
    case Form::Dates:
        return finish(JoinArray<_VALUEDATE>(
                          values, count,
                          [](const _VALUEDATE &d, ValueBytes &o) { return FormatMoment(FromDate(d), kDateLayout, o); },
                          out),
                      vr, false);
    case Form::Times:
        return finish(JoinArray<_VALUETIME>(
                          values, count,
                          [](const _VALUETIME &t, ValueBytes &o) { return FormatMoment(FromTime(t), kTimeLayout, o); },
                          out),
                      vr, false);
    case Form::DateTimes:
        return finish(JoinArray<_VALUEDATETIME>(values, count,
                                                [](const _VALUEDATETIME &t, ValueBytes &o) {
                                                    return FormatMoment(FromDateTime(t), kDateTimeLayout, o);
                                                },
                                                out),
                      vr, false);
    case Form::Text:
    case Form::Strings: {
        // Expects the strings one after another, each ending in a NUL, which is the layout
        // ParsedAt returns. With count 2, "AB" and "C" become "AB\C". A count above the number of
        // strings would read past the end.
        const char *text = static_cast<const char *>(values);
        bool ok = true;
        for (uint32_t i = 0; ok && i < count; ++i) {
            const size_t n = std::strlen(text);
            if (n > kMaxValueLength) return DICOM_RESULT_NO_MEMORY;
            ok = (i == 0 || out.Push('\\')) && out.Append(text, static_cast<uint32_t>(n));
            text += n + 1;
        }
        // Strings are copied without checking their content, so the only way to fail here is an
        // append that found no room.
        if (!ok) return DICOM_RESULT_NO_MEMORY;
        // Only string forms lose their outer spaces. In text, leading spaces are part of the
        // value, and ParseText keeps them too.
        return finish(true, vr, shape.form == Form::Strings);
    }
    }
    return DICOM_RESULT_BAD_PARAMETER;
}

// ---- Range forms ------------------------------------------------------------

uint16_t ParseDateRange(const void *bytes, uint32_t length, uint32_t index, _VALUEDATERANGE *range) noexcept {
    // The layout and the range type select everything else in the template. A single value is
    // accepted as well and comes back as type 0 in lower, with upper unset.
    return ParseRange(bytes, length, index, kDateLayout, range);
}
uint16_t ParseTimeRange(const void *bytes, uint32_t length, uint32_t index, _VALUETIMERANGE *range) noexcept {
    return ParseRange(bytes, length, index, kTimeLayout, range);
}
uint16_t ParseDateTimeRange(const void *bytes, uint32_t length, uint32_t index,
                            _VALUEDATETIMERANGE *range) noexcept {
    return ParseRange(bytes, length, index, kDateTimeLayout, range);
}

uint16_t FormatDateRanges(const _VALUEDATERANGE *ranges, uint32_t count, ValueBytes &out) noexcept {
    // The conversion function also fixes the record type of the range ends, and the VR code serves
    // to pick the pad byte.
    return FormatRanges(ranges, count, kDateLayout, FromDate, Code("DA"), out);
}
uint16_t FormatTimeRanges(const _VALUETIMERANGE *ranges, uint32_t count, ValueBytes &out) noexcept {
    return FormatRanges(ranges, count, kTimeLayout, FromTime, Code("TM"), out);
}
uint16_t FormatDateTimeRanges(const _VALUEDATETIMERANGE *ranges, uint32_t count, ValueBytes &out) noexcept {
    return FormatRanges(ranges, count, kDateTimeLayout, FromDateTime, Code("DT"), out);
}

}  // namespace vdicom::detail
