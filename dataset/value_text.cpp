// Values as display text and back: dates month/day/year, times with colons,
// ages in words, tags as gggg:eeee, binary bytes in hexadecimal, values
// joined with backslashes. Numbers are written and read with to_chars and
// from_chars, so the text does not depend on the process's locale. Text that
// does not parse is refused rather than read as far as it goes.
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "dataset/internals.h"
#include "dataset/typed_values.h"
#include "dataset/value_codec.h"
#include "foundation/alloc.h"

using namespace vdicom::detail;

namespace {

// Being constexpr, it can stand in the case labels of FormOf.
constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }
// Marks a date or time part that is absent. The parsers store it for empty text, and Field turns
// it into 0 for display.
constexpr uint16_t kUnset = 0xFFFF;

// How a value is shown and read; several VRs share one form. String and Text differ on the way in:
// String is cut at backslashes into several values, Text is taken as one value.
enum class Form { String, Text, Age, Tag, Date, Time, DateTime, Double, Float, Signed, Unsigned, Short,
                  SignedShort, Signed64, Unsigned64, Hex };

// Both directions choose their conversion here, so moving a VR to another form changes its
// rendering and its parsing together. A VR without a case is handled as hexadecimal bytes; that
// includes SQ, which SetConvertValue has to refuse by itself.
Form FormOf(unsigned short vr) {
    switch (vr) {
        case VR('A', 'E'): case VR('C', 'S'): case VR('L', 'O'): case VR('P', 'N'): case VR('S', 'H'):
        case VR('U', 'I'): case VR('U', 'C'):
            return Form::String;
        case VR('L', 'T'): case VR('S', 'T'): case VR('U', 'T'): case VR('U', 'R'):
            return Form::Text;
        case VR('A', 'S'): return Form::Age;
        case VR('A', 'T'): return Form::Tag;
        case VR('D', 'A'): return Form::Date;
        case VR('T', 'M'): return Form::Time;
        case VR('D', 'T'): return Form::DateTime;
        // DS shares the form of the binary doubles; SetConvertValue looks at the VR again to
        // refuse infinity and NaN for DS.
        case VR('D', 'S'): case VR('F', 'D'): case VR('O', 'D'): return Form::Double;
        case VR('F', 'L'): case VR('O', 'F'): return Form::Float;
        case VR('I', 'S'): case VR('S', 'L'): return Form::Signed;
        case VR('U', 'L'): case VR('O', 'L'): return Form::Unsigned;
        // OW is treated as 16-bit words and therefore reads as decimal numbers, not as hexadecimal
        // bytes.
        case VR('U', 'S'): case VR('O', 'W'): return Form::Short;
        case VR('S', 'S'): return Form::SignedShort;
        case VR('S', 'V'): return Form::Signed64;
        case VR('U', 'V'): case VR('O', 'V'): return Form::Unsigned64;
        default: return Form::Hex;
    }
}

// ---- rendering ---------------------------------------------------------------

// The text of one value, built in a fixed buffer (no value form is longer).
class Piece {
public:
    void Text(const char *s) { Add(s, std::strlen(s)); }
    void Char(char c) { Add(&c, 1); }
    template <typename T>
    void Number(T value) {
        // to_chars gets the free rest of the buffer. If the number does not fit, m_size stays as
        // it was and the number is left out whole, whereas Add cuts text at the end of the buffer.
        auto r = std::to_chars(m_buffer + m_size, m_buffer + sizeof m_buffer, value);
        if (r.ec == std::errc()) m_size = static_cast<size_t>(r.ptr - m_buffer);
    }
    // printf's %g and %f, without the locale's decimal point.
    void General(double value) {
        // Six significant digits: 0.1 reads "0.1", and 1234567 is rounded to "1.23457e+06".
        auto r = std::to_chars(m_buffer + m_size, m_buffer + sizeof m_buffer, value, std::chars_format::general, 6);
        if (r.ec == std::errc()) m_size = static_cast<size_t>(r.ptr - m_buffer);
    }
    // Six digits after the point: 0.5 reads "0.500000". The caller passes float values; the
    // largest float has 39 digits before the point, so even with sign, point and fraction it fits
    // the buffer. A large double would not.
    void Fixed(double value) {
        auto r = std::to_chars(m_buffer + m_size, m_buffer + sizeof m_buffer, value, std::chars_format::fixed, 6);
        if (r.ec == std::errc()) m_size = static_cast<size_t>(r.ptr - m_buffer);
    }
    // An unsigned number of at least `width` digits, zeros in front.
    void Padded(uint32_t value, int width) {
        // A 32-bit number has at most ten digits, so this conversion cannot run out of room.
        char digits[16];
        auto r = std::to_chars(digits, digits + sizeof digits, value);
        // The width is a minimum: with width 2, 7 becomes "07" and 123 stays "123".
        for (int n = static_cast<int>(r.ptr - digits); n < width; ++n) Char('0');
        Add(digits, static_cast<size_t>(r.ptr - digits));
    }
    void Hex(uint32_t value, int width) {
        static const char kDigits[] = "0123456789ABCDEF";
        // Takes four bits at a time from the top: 0x1F with width 2 is shifted by 4 and then by 0,
        // giving "1F". Bits above the width are dropped.
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) Char(kDigits[(value >> shift) & 0xF]);
    }
    const char *data() const { return m_buffer; }
    size_t size() const { return m_size; }

private:
    void Add(const char *s, size_t n) {
        if (n > sizeof m_buffer - m_size) n = sizeof m_buffer - m_size;
        std::memcpy(m_buffer + m_size, s, n);
        m_size += n;
    }
    // A range of two full date-times such as "01/02/2024  03:04:05.000006+1400" needs 32
    // characters on either side and the dash, 65 in all.
    char m_buffer[96];
    size_t m_size = 0;
};

// A missing part keeps its place as zero, so the separators stay where a reader expects them: a
// year of 2024 without month and day reads "00/00/2024".
uint32_t Field(uint16_t value) { return value == kUnset ? 0 : value; }

void RenderDate(Piece &piece, const _VALUEDATE &date) {
    piece.Padded(Field(date.month), 2);
    piece.Char('/');
    piece.Padded(Field(date.day), 2);
    piece.Char('/');
    piece.Number(Field(date.year));
}

void RenderTime(Piece &piece, const _VALUETIME &time) {
    piece.Padded(Field(time.hours), 2);
    piece.Char(':');
    piece.Padded(Field(time.minutes), 2);
    piece.Char(':');
    piece.Padded(Field(time.seconds), 2);
    piece.Char('.');
    // Microseconds in six digits: ".5" and ".000005" must not both read ".5".
    piece.Padded(time.fractional, 6);
}

void RenderDateTime(Piece &piece, const _VALUEDATETIME &value) {
    RenderDate(piece, _VALUEDATE{value.year, value.month, value.day});
    // ParseDateTime skips a run of spaces here but insists on at least one, so the gap must not
    // become another character.
    piece.Text("  ");
    RenderTime(piece, _VALUETIME{value.hours, value.minutes, value.seconds, value.fractional});
    // Number writes the minus itself, so a sign is added just for zero and above. The offset is
    // hours times 100 plus minutes without padding: 100 reads "+100", -500 reads "-500", and
    // ParseDateTime accepts both.
    if (value.offset >= 0) piece.Char('+');
    piece.Number(value.offset);
}

// For a date the three parts must be missing together; one with just its year set is still
// rendered. ParseDate stores exactly this state for empty text.
bool DateIsUnset(const _VALUEDATE &d) { return d.year == kUnset && d.month == kUnset && d.day == kUnset; }
// The hours decide alone, because a time cannot have minutes without them. For a date-time the
// year plays that part.
bool TimeIsUnset(const _VALUETIME &t) { return t.hours == kUnset; }
bool DateTimeIsUnset(const _VALUEDATETIME &t) { return t.year == kUnset; }

// Renders a range of DA, TM or DT: a single value, "lower-", "-upper" or
// "lower-upper"; an unset single value is empty.
template <typename Range, typename Render, typename Unset>
void RenderRange(Piece &piece, const Range &range, Render render, Unset unset) {
    if (range.type == 0) {
        if (!unset(range.lower)) render(piece, range.lower);
        return;
    }
    // Bit 1 of type says there is a lower bound, bit 2 an upper one: type 1 gives "lower-", 2
    // gives "-upper" and 3 gives "lower-upper". ParseRange sets the same bits.
    if (range.type & 1) render(piece, range.lower);
    piece.Char('-');
    if (range.type & 2) render(piece, range.upper);
}

// Appends the text of every value of the element; false when a value cannot
// be read.
bool Render(VDicomDS &ds, _DICOMELEMENT *element, ValueBytes &out) {
    const Form form = FormOf(element->vr);
    // The separator goes before a value rather than after it, so three values get two backslashes.
    // An empty piece still gets its separator, which keeps the later values in their positions.
    auto emit = [&out](uint32_t i, const Piece &piece) {
        if (i) out.Push('\\');
        out.Append(piece.data(), static_cast<uint32_t>(piece.size()));
    };
    if (form == Form::Hex) {
        WholeValue bytes;
        // An element without bytes counts as not renderable, which GetConvertValue reports as 0.
        if (ReadWholeValue(ds, element, bytes) != DICOM_RESULT_SUCCESS || bytes.size() == 0) return false;
        for (uint32_t i = 0; i < bytes.size(); ++i) {
            Piece piece;
            // Two digits for a byte, so 0x0A reads "0A" and the bytes 1 and 255 read "01\FF".
            piece.Hex(bytes.data()[i], 2);
            emit(i, piece);
        }
        return !out.failed();
    }
    if (form == Form::Signed64 || form == Form::Unsigned64) {
        // Counts whole 8-byte units; bytes left over at the end are not rendered. As i stays below
        // length / 8, the offset i * 8 cannot overflow 32 bits.
        const uint32_t count = element->length / 8;
        if (count == 0) return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t unit = 0;
            if (!ds.GetBinaryValue(element, &unit, i * 8, 8)) return false;
            Piece piece;
            // The same 64 bits are read for both forms; with all of them set the signed form shows
            // -1 and the unsigned one 18446744073709551615.
            if (form == Form::Signed64) piece.Number(static_cast<int64_t>(unit)); else piece.Number(unit);
            emit(i, piece);
        }
        return !out.failed();
    }
    const uint32_t count = ds.GetCountValue(element);
    // No values at all is a failure, unlike one empty value, which renders as empty text.
    if (count == 0) return false;
    const char *strings = nullptr;
    if (form == Form::String || form == Form::Text) {
        // Fetches the values in one call as strings laid end to end, each closed by a NUL. The
        // loop below walks through them, so "AB", NUL, "C", NUL with a count of 2 becomes "AB\C".
        strings = ds.GetStringValue(element, 0, kAllValues);
        if (!strings) return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Piece piece;
        switch (form) {
            case Form::String:
            case Form::Text: {
                const size_t n = std::strlen(strings);
                if (i) out.Push('\\');
                out.Append(strings, static_cast<uint32_t>(n));
                // Steps over the NUL to the start of the next value.
                strings += n + 1;
                // Skips emit below: the string went straight into out, since it may be longer than
                // the buffer of a Piece.
                continue;
            }
            case Form::Age: {
                const _VALUEAGE *age = ds.GetAgeValue(element, i, 1);
                if (!age) return false;
                piece.Number(static_cast<uint32_t>(age->number));
                piece.Char(' ');
                // The words are plural for every number, so one day reads "1 days"; ParseAge
                // accepts singular and plural alike.
                switch (age->reference) {
                    case 'D': piece.Text("days"); break;
                    case 'W': piece.Text("weeks"); break;
                    case 'M': piece.Text("months"); break;
                    case 'Y': piece.Text("years"); break;
                    default: break;
                }
                break;
            }
            case Form::Tag: {
                const int32_t *tag = ds.GetLongValue(element, i, 1);
                if (!tag) return false;
                const uint32_t value = static_cast<uint32_t>(*tag);
                // The group is in the upper half and the element number in the lower one:
                // 0x7FE00010 reads "7FE0:0010".
                piece.Hex(value >> 16, 4);
                piece.Char(':');
                piece.Hex(value & 0xFFFFu, 4);
                break;
            }
            case Form::Date: {
                _VALUEDATERANGE range{};
                if (ds.GetDateRangeValue(element, i, &range) != DICOM_RESULT_SUCCESS) return false;
                RenderRange(piece, range, RenderDate, DateIsUnset);
                break;
            }
            case Form::Time: {
                _VALUETIMERANGE range{};
                if (ds.GetTimeRangeValue(element, i, &range) != DICOM_RESULT_SUCCESS) return false;
                RenderRange(piece, range, RenderTime, TimeIsUnset);
                break;
            }
            case Form::DateTime: {
                _VALUEDATETIMERANGE range{};
                if (ds.GetDateTimeRangeValue(element, i, &range) != DICOM_RESULT_SUCCESS) return false;
                RenderRange(piece, range, RenderDateTime, DateTimeIsUnset);
                break;
            }
            case Form::Double: {
                const double *value = ds.GetDoubleValue(element, i, 1);
                if (!value) return false;
                piece.General(*value);
                break;
            }
            case Form::Float: {
                const float *value = ds.GetFloatValue(element, i, 1);
                if (!value) return false;
                piece.Fixed(*value);
                break;
            }
            case Form::Signed:
            case Form::Unsigned: {
                const int32_t *value = ds.GetLongValue(element, i, 1);
                if (!value) return false;
                // Both forms are read through the signed accessor. For the unsigned one the cast
                // restores the number, so a stored -1 reads 4294967295.
                if (form == Form::Signed) piece.Number(*value); else piece.Number(static_cast<uint32_t>(*value));
                break;
            }
            case Form::Short:
            case Form::SignedShort: {
                const short *value = ds.GetShortValue(element, i, 1);
                if (!value) return false;
                // The step through uint16_t matters: a stored -1 must read 65535, while a direct
                // cast to 32 bits would extend the sign and give 4294967295.
                if (form == Form::Short) piece.Number(static_cast<uint32_t>(static_cast<uint16_t>(*value)));
                else piece.Number(static_cast<int32_t>(*value));
                break;
            }
            default:
                return false;
        }
        emit(i, piece);
    }
    // Push and Append are not checked one by one; out remembers a failure and is asked once at the
    // end.
    return !out.failed();
}

// ---- parsing -----------------------------------------------------------------
// A value is taken only when the whole of its text parses for the VR and
// every number lies in the VR's range; dates and times must be real ones.
// Spaces around a value are padding (PS3.5 6.2) and are ignored.

// One value of the text: the characters up to the next backslash.
struct Cursor {
    // The half-open range [at, end) lies inside the caller's text, so the character at end may
    // belong to the next value and must not be read. Parsers that take a Cursor by value leave the
    // caller's position alone; those that take a reference move it on for the next step.
    const char *at;
    const char *end;

    bool Done() const { return at >= end; }
    void Trim() {
        while (at < end && *at == ' ') ++at;
        while (end > at && end[-1] == ' ') --end;
    }
    // Compares the characters directly, which keeps the locale out of it and is well defined for
    // negative char values too.
    bool IsDigit() const { return at < end && *at >= '0' && *at <= '9'; }
    // Unsigned decimal digits only, no sign; false when there is no digit
    // or the number exceeds max.
    bool Digits(uint64_t max, uint64_t *out) {
        if (!IsDigit()) return false;
        auto r = std::from_chars(at, end, *out);
        // On refusal the cursor stays before the number, but *out may already hold the excessive
        // one: Digits(12) on "13/01" has read 13 by then. Callers must use *out just after true.
        if (r.ec != std::errc() || *out > max) return false;
        at = r.ptr;
        return true;
    }
    // One character that is no digit, between the numbers of a date or time.
    bool Separator() {
        // Which character it is does not matter, so "1/2/2024", "1.2.2024" and "1-2-2024" are the
        // same date.
        if (Done() || IsDigit()) return false;
        ++at;
        return true;
    }
};

// The whole value as an integer in [min, max], with an optional sign.
bool Integer(Cursor c, int64_t min, uint64_t max, int64_t *out) {
    c.Trim();
    bool negative = false;
    // Takes one sign and steps over it; a second one makes Digits fail.
    if (!c.Done() && (*c.at == '+' || *c.at == '-')) negative = *c.at++ == '-';
    uint64_t magnitude = 0;
    // The largest magnitude allowed below zero. Adding 1 before negating avoids overflow for
    // INT64_MIN, which has no positive counterpart: for min -32768 this is 32767 + 1 = 32768. For
    // min 0 the unsigned sum wraps round to 0, so "-0" passes and "-5" does not.
    const uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : max;
    if (!c.Digits(limit, &magnitude) || !c.Done()) return false;
    if (negative && magnitude > 0 && min >= 0) return false;
    *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// Separate from Integer, whose int64_t result could not hold numbers above INT64_MAX. A minus is
// refused here, even in "-0".
bool Unsigned64(Cursor c, uint64_t *out) {
    c.Trim();
    if (!c.Done() && *c.at == '+') ++c.at;
    return c.Digits(UINT64_MAX, out) && c.Done();
}

bool Real(Cursor c, bool finite, double *out) {
    c.Trim();
    // from_chars does not accept a leading plus, so it is skipped by hand.
    if (!c.Done() && *c.at == '+') ++c.at;
    auto r = std::from_chars(c.at, c.end, *out);
    // "1.5x" fails because text is left over, "1e999" because it is out of range.
    if (r.ec != std::errc() || r.ptr != c.end) return false;
    // from_chars also reads "inf" and "nan", so those have to be ruled out separately when the VR
    // cannot hold them.
    return !finite || std::isfinite(*out);
}

bool HexNumber(Cursor &c, int maxDigits, uint32_t *out) {
    const char *start = c.at;
    auto r = std::from_chars(c.at, c.end, *out, 16);
    // Limits the characters and not the value: "00010" is refused as a four-digit number although
    // it is small. A "0x" prefix is not understood; reading stops at the x.
    if (r.ec != std::errc() || r.ptr - start > maxDigits) return false;
    c.at = r.ptr;
    return true;
}

// 2024 and 2000 are leap years, 1900 is not.
bool LeapYear(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

uint32_t DaysInMonth(uint32_t month, uint32_t year) {
    static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, since it indexes the table; DateNumbers makes sure of that before
    // it calls.
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Month, day, year with one separator between them.
bool DateNumbers(Cursor &c, _VALUEDATE *date) {
    uint64_t month = 0, day = 0, year = 0;
    if (!c.Digits(12, &month) || !c.Separator() || !c.Digits(31, &day) || !c.Separator() || !c.Digits(9999, &year))
        return false;
    // The order of the tests matters: a month of 0 must be caught before DaysInMonth would index
    // the table with it. The upper limit of 12 was applied by Digits. "2/30/2024" fails here, as
    // 30 exceeds 29.
    if (month < 1 || day < 1 || day > DaysInMonth(static_cast<uint32_t>(month), static_cast<uint32_t>(year)))
        return false;
    *date = _VALUEDATE{static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day)};
    return true;
}

// Hours, then minutes, then seconds (60: a leap second, PS3.5 6.2), each
// optional after the one before, then a fraction after the seconds.
bool TimeNumbers(Cursor &c, _VALUETIME *time) {
    // Parts that are not given stay 0, so "12" means 12:00:00.
    uint64_t n[3] = {};
    if (!c.Digits(23, &n[0])) return false;
    int given = 1;
    for (; given < 3; ++given) {
        // Works on a copy, so that a separator without a number behind it is not consumed. In
        // "10:20-" the time ends after the 20 and the dash is left for the caller, which lets
        // ParseRange find an open range.
        Cursor probe = c;
        if (!probe.Separator() || !probe.IsDigit()) break;
        if (!probe.Digits(given == 1 ? 59 : 60, &n[given])) return false;
        c = probe;
    }
    time->fractional = 0;
    if (given == 3 && !c.Done() && *c.at == '.') {
        ++c.at;
        uint32_t value = 0;
        int digits = 0;
        while (c.IsDigit()) {
            // The field holds microseconds, so a seventh digit is refused instead of being rounded
            // or dropped. This also keeps value below 1000000.
            if (++digits > 6) return false;
            value = value * 10 + static_cast<uint32_t>(*c.at++ - '0');
        }
        if (!digits) return false;
        // Scales to microseconds by the number of digits given: ".5" becomes 500000, and ".000005"
        // stays 5.
        for (int d = digits; d < 6; ++d) value *= 10;
        time->fractional = value;
    }
    time->hours = static_cast<uint16_t>(n[0]);
    time->minutes = static_cast<uint16_t>(n[1]);
    time->seconds = static_cast<uint16_t>(n[2]);
    return true;
}

bool ParseDate(Cursor c, _VALUEDATE *date) {
    c.Trim();
    // Empty text is a valid date, the unset one, which RenderRange turns back into empty text. So
    // an empty place between two backslashes survives reading and writing.
    if (c.Done()) {
        *date = _VALUEDATE{kUnset, kUnset, kUnset};
        return true;
    }
    // Leftover text makes the single reading fail, and ParseRange depends on it:
    // "01/02/2024-01/05/2024" stops at the dash, is refused here and is then tried as a range.
    return DateNumbers(c, date) && c.Done();
}

bool ParseTime(Cursor c, _VALUETIME *time) {
    c.Trim();
    if (c.Done()) {
        *time = _VALUETIME{kUnset, kUnset, kUnset, 0};
        return true;
    }
    return TimeNumbers(c, time) && c.Done();
}

// The date, then optionally the time after spaces, then a signed offset
// &ZZXX right after the time (its hours at most 14, PS3.5 6.2).
bool ParseDateTime(Cursor c, _VALUEDATETIME *value) {
    c.Trim();
    *value = _VALUEDATETIME{kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, 0, 0};
    if (c.Done()) return true;
    _VALUEDATE date{};
    if (!DateNumbers(c, &date)) return false;
    _VALUETIME time{0, 0, 0, 0};
    if (!c.Done()) {
        const char *before = c.at;
        while (!c.Done() && *c.at == ' ') ++c.at;
        // A time needs at least one space before it, so an offset directly after the date is
        // refused. Spaces with no time behind them cannot occur, because Trim removed them.
        if (c.at == before || !TimeNumbers(c, &time)) return false;
    }
    int32_t offset = 0;
    if (!c.Done()) {
        // No space is skipped here: "10:00:00+0100" is read, "10:00:00 +0100" is not.
        if (*c.at != '+' && *c.at != '-') return false;
        const bool negative = *c.at++ == '-';
        uint64_t zone = 0;
        // The offset is read as one number, hours times 100 plus minutes: 530 is five and a half
        // hours, while 575 fails because its last two digits exceed 59. Leading zeros are
        // optional, so "+0100" and "+100" agree.
        if (!c.Digits(1400, &zone) || zone % 100 > 59 || !c.Done()) return false;
        offset = negative ? -static_cast<int32_t>(zone) : static_cast<int32_t>(zone);
    }
    *value = _VALUEDATETIME{date.year, date.month, date.day, time.hours, time.minutes, time.seconds,
                            time.fractional, offset};
    return true;
}

// A value or a range "lower-upper", "lower-" or "-upper" (PS3.4
// C.2.2.2.5). The single reading is tried first, so that a separator '-'
// inside a date is no range.
template <typename Range, typename One>
bool ParseRange(Cursor c, Range *range, One parse) {
    c.Trim();
    range->type = 0;
    // For date-times this also settles that the minus in "01/02/2024 10:00:00-0500" begins an
    // offset, not an upper bound.
    if (parse(c, &range->lower)) return true;
    // Tries the dashes from left to right until both sides parse. In "1-2-2024-1-5-2024" the lower
    // sides "1" and "1-2" fail, and the third dash splits it into "1-2-2024" and "1-5-2024".
    for (const char *dash = c.at; dash < c.end; ++dash) {
        if (*dash != '-') continue;
        const Cursor lower{c.at, dash}, upper{dash + 1, c.end};
        const bool hasLower = lower.at < lower.end, hasUpper = upper.at < upper.end;
        // A dash alone has no bound on either side and is no range.
        if (!hasLower && !hasUpper) return false;
        if ((hasLower && !parse(lower, &range->lower)) || (hasUpper && !parse(upper, &range->upper))) continue;
        // A failed attempt at an earlier dash may have left numbers in a bound, so a bound counts
        // just when its bit is set here.
        range->type = (hasLower ? 1u : 0u) | (hasUpper ? 2u : 0u);
        return true;
    }
    return false;
}

// A number of at most three digits, then optionally the word of its
// reference (as GetConvertValue writes it, singular or plural) or its
// letter; no word is years.
bool ParseAge(Cursor c, _VALUEAGE *age) {
    c.Trim();
    uint64_t number = 0;
    // A number is required, so empty text is refused; an age has no unset state as dates and times
    // have. Leading zeros are fine: "045Y" is 45 years.
    if (!c.Digits(999, &number)) return false;
    while (!c.Done() && *c.at == ' ') ++c.at;
    const std::string_view word(c.at, static_cast<size_t>(c.end - c.at));
    static const struct {
        const char *singular, *plural, *letter;
        char reference;
    } kWords[] = {{"day", "days", "D", 'D'}, {"week", "weeks", "W", 'W'}, {"month", "months", "M", 'M'},
                  {"year", "years", "Y", 'Y'}};
    // "45" alone means years. A word that is present starts as 0, so "12 hours" matches no entry
    // and is refused below. The comparison minds upper and lower case: "12 D" passes, "12 d" does
    // not.
    char reference = word.empty() ? 'Y' : 0;
    for (const auto &w : kWords)
        if (word == w.singular || word == w.plural || word == w.letter) reference = w.reference;
    if (!reference) return false;
    *age = _VALUEAGE{static_cast<uint16_t>(number), reference, 0};
    return true;
}

// Group and element, up to four hexadecimal digits each, one separator.
bool ParseTag(Cursor c, int32_t *tag) {
    c.Trim();
    uint32_t group = 0, number = 0;
    // "0010:0020" and "0010,0020" both give 0x00100020. "00100020" without a separator is refused,
    // because HexNumber reads the eight digits as one number and four is the limit.
    if (!HexNumber(c, 4, &group) || c.Done() || std::isxdigit(static_cast<unsigned char>(*c.at))) return false;
    ++c.at;
    if (!HexNumber(c, 4, &number) || !c.Done()) return false;
    *tag = static_cast<int32_t>((group << 16) | number);
    return true;
}

bool ParseByte(Cursor c, unsigned char *byte) {
    c.Trim();
    uint32_t value = 0;
    // One digit is enough, so "A" is 0x0A, but "0x1F" is refused: reading stops after the 0 and
    // text remains.
    if (!HexNumber(c, 2, &value) || !c.Done()) return false;
    *byte = static_cast<unsigned char>(value);
    return true;
}

// A growable array in the library's allocator for the parsed values.
template <typename T>
class Values {
public:
    explicit Values(uint32_t count) {
        // The size is fixed here. No constructor or destructor of T runs, so T must be a plain
        // type and an element has to be written before it is read. data() is null when count is 0
        // or the allocation fails, and must be tested before indexing.
        if (count) m_data = static_cast<T *>(vdicom::Allocate(count, sizeof(T)));
    }
    ~Values() {
        if (m_data) vdicom::Release(m_data);
    }
    // A copy would release the same block a second time.
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;
    T *data() { return m_data; }
    T &operator[](uint32_t i) { return m_data[i]; }

private:
    T *m_data = nullptr;
};

}  // namespace

// Returns the size of the text with its NUL, or 0 when the element cannot be shown; an empty text
// therefore gives 1. With a null text it just measures, so a caller can ask for the size, provide
// that much room and call again. The room is not checked here.
uint32_t VDicomDS::GetConvertValue(_DICOMELEMENT *element, char *text) {
    if (!element || RejectElement(element) || element->length == DICOM_UNDEFINED_LENGTH) return 0;
    ValueBytes out;
    const bool rendered = Render(*this, element, out);
    // Comes before the test of the result, so that a failed rendering releases the parsed values
    // as well.
    ReleaseParsedValues(element);
    if (!rendered) return 0;
    // The values' texts, the separators between them and the NUL.
    const uint32_t size = out.size() + 1;
    if (text) {
        // memcpy must not be given a null pointer even for zero bytes, and an empty out may have
        // no buffer.
        if (out.size()) std::memcpy(text, out.data(), out.size());
        text[out.size()] = '\0';
    }
    return size;
}

// Splits the text into count pieces, parses them into an array of the type that fits the VR and
// hands that array to the typed setter, whose result it returns. A refusal along the way returns
// 0.
unsigned int VDicomDS::SetConvertValue(_DICOMELEMENT *element, const char *text, uint32_t count) {
    if (!element || RejectElement(element) || element->length == DICOM_UNDEFINED_LENGTH) return 0;
    // Zero values empty the element. The text is not looked at in this case and may be null.
    if (count == 0) return SetBinaryValue(element, nullptr, 0);
    if (!text) return 0;
    const Form form = FormOf(element->vr);
    const char *const end = text + std::strlen(text);
    // Text VRs hold one value in which a backslash is an ordinary character.
    if (form == Form::Text) return SetStringValue(element, text, 1);

    // The values, each up to the next backslash; missing ones are empty.
    Values<Cursor> pieces(count);
    if (!pieces.data()) return 0;
    const char *at = text;
    for (uint32_t i = 0; i < count; ++i) {
        // "1\2" with a count of 3 gives "1", "2" and an empty piece. Text behind the last wanted
        // piece is not looked at.
        const char *stop = static_cast<const char *>(std::memchr(at, '\\', static_cast<size_t>(end - at)));
        if (!stop) stop = end;
        pieces[i] = Cursor{at, stop};
        // Once the text is used up, at stays at end, so memchr searches zero bytes and the
        // remaining pieces come out empty. Dates and times take those as unset; numbers are
        // refused for lack of a digit.
        at = stop < end ? stop + 1 : end;
    }

    // Every value is parsed before the element is touched: a refused text
    // leaves the old value in place.
    auto each = [&](auto &values, auto parse) -> bool {
        // Tests the allocation of the array here, so the cases below need no test of their own.
        if (!values.data()) return false;
        for (uint32_t i = 0; i < count; ++i)
            if (!parse(pieces[i], &values[i])) return false;
        return true;
    };
    auto integers = [&](auto &values, int64_t min, uint64_t max) -> bool {
        // The target type is taken from the array. Integer has already confined n to the range of
        // that type, so the cast loses nothing.
        return each(values, [min, max](Cursor c, auto *out) {
            int64_t n = 0;
            if (!Integer(c, min, max, &n)) return false;
            *out = static_cast<std::remove_pointer_t<decltype(out)>>(n);
            return true;
        });
    };
    switch (form) {
        case Form::String: {
            ValueBytes joined;
            for (uint32_t i = 0; i < count; ++i) {
                // The pieces are copied with their spaces; trimming is left to the parsers of the
                // other forms. "AB\C" becomes "AB", NUL, "C", NUL, the same layout that Render
                // walks through.
                joined.Append(pieces[i].at, static_cast<uint32_t>(pieces[i].end - pieces[i].at));
                joined.Push('\0');
            }
            if (joined.failed()) return 0;
            return SetStringValue(element, reinterpret_cast<const char *>(joined.data()), count);
        }
        case Form::Age: {
            Values<_VALUEAGE> values(count);
            return each(values, ParseAge) ? SetAgeValue(element, values.data(), count) : 0;
        }
        case Form::Date: {
            // The range type serves single dates too; they are stored as type 0 with just the
            // lower bound. Times and date-times do the same.
            Values<_VALUEDATERANGE> values(count);
            if (!each(values, [](Cursor c, _VALUEDATERANGE *r) { return ParseRange(c, r, ParseDate); })) return 0;
            return SetDateRangeValue(element, values.data(), count);
        }
        case Form::Time: {
            Values<_VALUETIMERANGE> values(count);
            if (!each(values, [](Cursor c, _VALUETIMERANGE *r) { return ParseRange(c, r, ParseTime); })) return 0;
            return SetTimeRangeValue(element, values.data(), count);
        }
        case Form::DateTime: {
            Values<_VALUEDATETIMERANGE> values(count);
            if (!each(values, [](Cursor c, _VALUEDATETIMERANGE *r) { return ParseRange(c, r, ParseDateTime); }))
                return 0;
            return SetDateTimeRangeValue(element, values.data(), count);
        }
        case Form::Tag: {
            Values<int32_t> values(count);
            return each(values, ParseTag) ? SetLongValue(element, values.data(), count) : 0;
        }
        case Form::Double: {
            // DS is text and holds no infinity or NaN; FD and OD may.
            const bool finite = element->vr == VR('D', 'S');
            Values<double> values(count);
            if (!each(values, [finite](Cursor c, double *v) { return Real(c, finite, v); })) return 0;
            return SetDoubleValue(element, values.data(), count);
        }
        case Form::Float: {
            Values<float> values(count);
            auto parse = [](Cursor c, float *v) {
                double d = 0;
                // Reads as double first, because a finite number beyond FLT_MAX must not be
                // converted to float: "1e39" is refused. Infinity and NaN are let through and keep
                // their meaning.
                if (!Real(c, false, &d) || (std::isfinite(d) && std::fabs(d) > FLT_MAX)) return false;
                *v = static_cast<float>(d);
                return true;
            };
            return each(values, parse) ? SetFloatValue(element, values.data(), count) : 0;
        }
        case Form::Signed:
        case Form::Unsigned: {
            Values<int32_t> values(count);
            const bool ok = form == Form::Signed ? integers(values, INT32_MIN, INT32_MAX)
                                                 : each(values, [](Cursor c, int32_t *v) {
                                                       int64_t n = 0;
                                                       // Goes up to 4294967295, which fits the 64-bit n. It
                                                       // is then stored by its bits in the signed array,
                                                       // where it becomes -1, and Render turns it back.
                                                       if (!Integer(c, 0, UINT32_MAX, &n)) return false;
                                                       *v = static_cast<int32_t>(static_cast<uint32_t>(n));
                                                       return true;
                                                   });
            return ok ? SetLongValue(element, values.data(), count) : 0;
        }
        case Form::Short:
        case Form::SignedShort: {
            Values<short> values(count);
            const bool ok = form == Form::SignedShort ? integers(values, INT16_MIN, INT16_MAX)
                                                      : each(values, [](Cursor c, short *v) {
                                                            int64_t n = 0;
                                                            // The same for 16 bits: 65535 is stored as -1 and
                                                            // shown as 65535 again.
                                                            if (!Integer(c, 0, UINT16_MAX, &n)) return false;
                                                            *v = static_cast<short>(static_cast<uint16_t>(n));
                                                            return true;
                                                        });
            return ok ? SetShortValue(element, values.data(), count) : 0;
        }
        case Form::Signed64:
        case Form::Unsigned64: {
            // Keeps count * 8, the byte length passed below, within 32 bits: the largest count let
            // through is 536870911, which makes 4294967288 bytes.
            if (count > 0xFFFFFFFEu / 8) return 0;
            Values<uint64_t> values(count);
            const bool ok = form == Form::Unsigned64 ? each(values, Unsigned64)
                                                     : each(values, [](Cursor c, uint64_t *v) {
                                                           int64_t n = 0;
                                                           if (!Integer(c, INT64_MIN, INT64_MAX, &n)) return false;
                                                           *v = static_cast<uint64_t>(n);
                                                           return true;
                                                       });
            return ok ? SetBinaryValue(element, values.data(), count * 8) : 0;
        }
        case Form::Hex:
        default: {
            // A sequence holds items and not bytes, but FormOf gives it the Hex form, so it must
            // be stopped here.
            if (element->vr == VR('S', 'Q')) return 0;
            Values<unsigned char> values(count);
            if (!each(values, ParseByte)) return 0;
            // The bytes are the same on both paths; the VR decides which setter takes them.
            if (KindAcceptsVR(DICOM_VALUE_CHAR, element->vr))
                return SetCharValue(element, reinterpret_cast<const char *>(values.data()), count);
            return SetBinaryValue(element, values.data(), count);
        }
    }
}
