// Values as display text and back: dates month/day/year, times with colons,
// ages in words, tags as gggg:eeee, binary bytes in hexadecimal, values
// joined with backslashes. Numbers are written and read with to_chars and
// from_chars, so the text does not depend on the process's locale.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "dataset/internals.h"
#include "dataset/typed_values.h"
#include "dataset/value_codec.h"
#include "foundation/alloc.h"

using namespace vdicom::detail;

namespace {

constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }
constexpr uint16_t kUnset = 0xFFFF;

enum class Form { String, Text, Age, Tag, Date, Time, DateTime, Double, Float, Signed, Unsigned, Short,
                  SignedShort, Signed64, Unsigned64, Hex };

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
        case VR('D', 'S'): case VR('F', 'D'): case VR('O', 'D'): return Form::Double;
        case VR('F', 'L'): case VR('O', 'F'): return Form::Float;
        case VR('I', 'S'): case VR('S', 'L'): return Form::Signed;
        case VR('U', 'L'): case VR('O', 'L'): return Form::Unsigned;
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
        auto r = std::to_chars(m_buffer + m_size, m_buffer + sizeof m_buffer, value);
        if (r.ec == std::errc()) m_size = static_cast<size_t>(r.ptr - m_buffer);
    }
    // printf's %g and %f, without the locale's decimal point.
    void General(double value) {
        auto r = std::to_chars(m_buffer + m_size, m_buffer + sizeof m_buffer, value, std::chars_format::general, 6);
        if (r.ec == std::errc()) m_size = static_cast<size_t>(r.ptr - m_buffer);
    }
    void Fixed(double value) {
        auto r = std::to_chars(m_buffer + m_size, m_buffer + sizeof m_buffer, value, std::chars_format::fixed, 6);
        if (r.ec == std::errc()) m_size = static_cast<size_t>(r.ptr - m_buffer);
    }
    // An unsigned number of at least `width` digits, zeros in front.
    void Padded(uint32_t value, int width) {
        char digits[16];
        auto r = std::to_chars(digits, digits + sizeof digits, value);
        for (int n = static_cast<int>(r.ptr - digits); n < width; ++n) Char('0');
        Add(digits, static_cast<size_t>(r.ptr - digits));
    }
    void Hex(uint32_t value, int width) {
        static const char kDigits[] = "0123456789ABCDEF";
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
    char m_buffer[96];
    size_t m_size = 0;
};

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
    piece.Text("  ");
    RenderTime(piece, _VALUETIME{value.hours, value.minutes, value.seconds, value.fractional});
    if (value.offset >= 0) piece.Char('+');
    piece.Number(value.offset);
}

bool DateIsUnset(const _VALUEDATE &d) { return d.year == kUnset && d.month == kUnset && d.day == kUnset; }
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
    if (range.type & 1) render(piece, range.lower);
    piece.Char('-');
    if (range.type & 2) render(piece, range.upper);
}

// Appends the text of every value of the element; false when a value cannot
// be read.
bool Render(VDicomDS &ds, _DICOMELEMENT *element, ValueBytes &out) {
    const Form form = FormOf(element->vr);
    auto emit = [&out](uint32_t i, const Piece &piece) {
        if (i) out.Push('\\');
        out.Append(piece.data(), static_cast<uint32_t>(piece.size()));
    };
    if (form == Form::Hex) {
        WholeValue bytes;
        if (ReadWholeValue(ds, element, bytes) != DICOM_RESULT_SUCCESS || bytes.size() == 0) return false;
        for (uint32_t i = 0; i < bytes.size(); ++i) {
            Piece piece;
            piece.Hex(bytes.data()[i], 2);
            emit(i, piece);
        }
        return !out.failed();
    }
    if (form == Form::Signed64 || form == Form::Unsigned64) {
        const uint32_t count = element->length / 8;
        if (count == 0) return false;
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t unit = 0;
            if (!ds.GetBinaryValue(element, &unit, i * 8, 8)) return false;
            Piece piece;
            if (form == Form::Signed64) piece.Number(static_cast<int64_t>(unit)); else piece.Number(unit);
            emit(i, piece);
        }
        return !out.failed();
    }
    const uint32_t count = ds.GetCountValue(element);
    if (count == 0) return false;
    const char *strings = nullptr;
    if (form == Form::String || form == Form::Text) {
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
                strings += n + 1;
                continue;
            }
            case Form::Age: {
                const _VALUEAGE *age = ds.GetAgeValue(element, i, 1);
                if (!age) return false;
                piece.Number(static_cast<uint32_t>(age->number));
                piece.Char(' ');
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
                if (form == Form::Signed) piece.Number(*value); else piece.Number(static_cast<uint32_t>(*value));
                break;
            }
            case Form::Short:
            case Form::SignedShort: {
                const short *value = ds.GetShortValue(element, i, 1);
                if (!value) return false;
                if (form == Form::Short) piece.Number(static_cast<uint32_t>(static_cast<uint16_t>(*value)));
                else piece.Number(static_cast<int32_t>(*value));
                break;
            }
            default:
                return false;
        }
        emit(i, piece);
    }
    return !out.failed();
}

// ---- parsing -----------------------------------------------------------------

// One value of the text: the characters up to the next backslash.
struct Cursor {
    const char *at;
    const char *end;

    bool Done() const { return at >= end; }
    void SkipSpaces() {
        while (at < end && *at == ' ') ++at;
    }
    void SkipOne() {
        if (at < end) ++at;
    }
    // A decimal number; characters that are not digits end it. Unsigned
    // unless `sign` allows a leading + or -. False when no digit is there.
    bool Decimal(int64_t *out, bool sign) {
        SkipSpaces();
        const char *p = at;
        bool negative = false;
        if (sign && p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        uint64_t value = 0;
        auto r = std::from_chars(p, end, value);
        if (r.ec == std::errc::invalid_argument) return false;
        at = r.ptr;
        if (r.ec == std::errc::result_out_of_range) {
            while (at < end && *at >= '0' && *at <= '9') ++at;
            value = INT64_MAX;
        }
        if (value > static_cast<uint64_t>(INT64_MAX)) value = INT64_MAX;
        *out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
        return true;
    }
    bool Hexadecimal(uint32_t *out) {
        SkipSpaces();
        auto r = std::from_chars(at, end, *out, 16);
        if (r.ec == std::errc::invalid_argument) return false;
        at = r.ptr;
        if (r.ec == std::errc::result_out_of_range) {
            *out = 0xFFFFFFFFu;
            while (at < end && std::strchr("0123456789abcdefABCDEF", *at)) ++at;
        }
        return true;
    }
    bool Real(double *out) {
        SkipSpaces();
        if (at < end && *at == '+') ++at;
        auto r = std::from_chars(at, end, *out);
        if (r.ec == std::errc::invalid_argument) return false;
        at = r.ptr;
        return r.ec == std::errc();
    }
    // Digits of a decimal fraction as microseconds: ".5" is 500000.
    bool Fraction(uint32_t *out) {
        uint32_t value = 0;
        int digits = 0;
        while (at < end && *at >= '0' && *at <= '9') {
            if (digits < 6) value = value * 10 + static_cast<uint32_t>(*at - '0');
            ++digits;
            ++at;
        }
        if (!digits) return false;
        for (int d = digits; d < 6; ++d) value *= 10;
        *out = value;
        return true;
    }
    bool Contains(const char *word) const {
        const size_t n = std::strlen(word);
        for (const char *p = at; p + n <= end; ++p)
            if (std::memcmp(p, word, n) == 0) return true;
        return false;
    }
};

uint16_t Clamp16(int64_t value) {
    if (value < 0) return 0;
    return value > 0xFFFE ? 0xFFFE : static_cast<uint16_t>(value);
}

// Up to `n` numbers each followed by one separator; numbers that are not
// there stay 0. False when the value holds no number at all (it is empty).
bool Numbers(Cursor cursor, int64_t *out, int n) {
    bool any = false;
    for (int i = 0; i < n; ++i) {
        out[i] = 0;
        if (cursor.Done()) continue;
        if (cursor.Decimal(&out[i], false)) any = true; else break;
        cursor.SkipOne();
    }
    return any;
}

_VALUEDATE ParseDate(Cursor cursor) {
    int64_t n[3] = {};
    if (!Numbers(cursor, n, 3)) return _VALUEDATE{kUnset, kUnset, kUnset};
    return _VALUEDATE{Clamp16(n[2]), Clamp16(n[0]), Clamp16(n[1])};
}

_VALUETIME ParseTime(Cursor cursor) {
    int64_t n[3] = {};
    _VALUETIME time{kUnset, kUnset, kUnset, 0};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        if (cursor.Done()) break;
        if (!cursor.Decimal(&n[i], false)) break;
        any = true;
        cursor.SkipOne();
        if (i == 2) cursor.Fraction(&time.fractional);
    }
    if (!any) return time;
    time.hours = Clamp16(n[0]);
    time.minutes = Clamp16(n[1]);
    time.seconds = Clamp16(n[2]);
    return time;
}

_VALUEDATETIME ParseDateTime(Cursor cursor) {
    _VALUEDATETIME value{kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, 0, 0};
    int64_t n[6] = {};
    bool any = false;
    int i = 0;
    for (; i < 6; ++i) {
        if (cursor.Done() || !cursor.Decimal(&n[i], false)) break;
        any = true;
        cursor.SkipOne();
    }
    if (!any) return value;
    if (i == 6) {
        cursor.Fraction(&value.fractional);
        int64_t offset = 0;
        // The offset's sign follows the fraction directly.
        if (cursor.at < cursor.end && (*cursor.at == '+' || *cursor.at == '-') && cursor.Decimal(&offset, true))
            value.offset = static_cast<int32_t>(offset < -9999 ? -9999 : offset > 9999 ? 9999 : offset);
    }
    value.year = Clamp16(n[2]);
    value.month = Clamp16(n[0]);
    value.day = Clamp16(n[1]);
    value.hours = Clamp16(n[3]);
    value.minutes = Clamp16(n[4]);
    value.seconds = Clamp16(n[5]);
    return value;
}

_VALUEAGE ParseAge(Cursor cursor) {
    int64_t number = 0;
    cursor.Decimal(&number, false);
    char reference = 'Y';
    if (cursor.Contains("ays")) reference = 'D';
    else if (cursor.Contains("eeks")) reference = 'W';
    else if (cursor.Contains("onths")) reference = 'M';
    return _VALUEAGE{Clamp16(number), reference, 0};
}

// A growable array in the library's allocator for the parsed values.
template <typename T>
class Values {
public:
    explicit Values(uint32_t count) {
        if (count) m_data = static_cast<T *>(vdicom::Allocate(count, sizeof(T)));
    }
    ~Values() {
        if (m_data) vdicom::Release(m_data);
    }
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;
    T *data() { return m_data; }
    T &operator[](uint32_t i) { return m_data[i]; }

private:
    T *m_data = nullptr;
};

}  // namespace

uint32_t VDicomDS::GetConvertValue(_DICOMELEMENT *element, char *text) {
    if (!element || RejectElement(element) || element->length == DICOM_UNDEFINED_LENGTH) return 0;
    ValueBytes out;
    const bool rendered = Render(*this, element, out);
    ReleaseParsedValues(element);
    if (!rendered) return 0;
    // The values' texts, the separators between them and the NUL.
    const uint32_t size = out.size() + 1;
    if (text) {
        if (out.size()) std::memcpy(text, out.data(), out.size());
        text[out.size()] = '\0';
    }
    return size;
}

unsigned int VDicomDS::SetConvertValue(_DICOMELEMENT *element, const char *text, uint32_t count) {
    if (!element || RejectElement(element) || element->length == DICOM_UNDEFINED_LENGTH) return 0;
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
        const char *stop = static_cast<const char *>(std::memchr(at, '\\', static_cast<size_t>(end - at)));
        if (!stop) stop = end;
        pieces[i] = Cursor{at, stop};
        at = stop < end ? stop + 1 : end;
    }

    switch (form) {
        case Form::String: {
            ValueBytes joined;
            for (uint32_t i = 0; i < count; ++i) {
                joined.Append(pieces[i].at, static_cast<uint32_t>(pieces[i].end - pieces[i].at));
                joined.Push('\0');
            }
            if (joined.failed()) return 0;
            return SetStringValue(element, reinterpret_cast<const char *>(joined.data()), count);
        }
        case Form::Age: {
            Values<_VALUEAGE> values(count);
            if (!values.data()) return 0;
            for (uint32_t i = 0; i < count; ++i) values[i] = ParseAge(pieces[i]);
            return SetAgeValue(element, values.data(), count);
        }
        case Form::Date: {
            Values<_VALUEDATE> values(count);
            if (!values.data()) return 0;
            for (uint32_t i = 0; i < count; ++i) values[i] = ParseDate(pieces[i]);
            return SetDateValue(element, values.data(), count);
        }
        case Form::Time: {
            Values<_VALUETIME> values(count);
            if (!values.data()) return 0;
            for (uint32_t i = 0; i < count; ++i) values[i] = ParseTime(pieces[i]);
            return SetTimeValue(element, values.data(), count);
        }
        case Form::DateTime: {
            Values<_VALUEDATETIME> values(count);
            if (!values.data()) return 0;
            for (uint32_t i = 0; i < count; ++i) values[i] = ParseDateTime(pieces[i]);
            return SetDateTimeValue(element, values.data(), count);
        }
        case Form::Tag: {
            Values<int32_t> values(count);
            if (!values.data()) return 0;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t group = 0, number = 0;
                Cursor c = pieces[i];
                if (c.Hexadecimal(&group)) {
                    c.SkipOne();
                    c.Hexadecimal(&number);
                }
                values[i] = static_cast<int32_t>(((group & 0xFFFFu) << 16) | (number & 0xFFFFu));
            }
            return SetLongValue(element, values.data(), count);
        }
        case Form::Double:
        case Form::Float: {
            Values<double> values(count);
            if (!values.data()) return 0;
            for (uint32_t i = 0; i < count; ++i) {
                values[i] = 0;
                pieces[i].Real(&values[i]);
            }
            if (form == Form::Double) return SetDoubleValue(element, values.data(), count);
            Values<float> floats(count);
            if (!floats.data()) return 0;
            for (uint32_t i = 0; i < count; ++i) floats[i] = static_cast<float>(values[i]);
            return SetFloatValue(element, floats.data(), count);
        }
        case Form::Signed:
        case Form::Unsigned: {
            Values<int32_t> values(count);
            if (!values.data()) return 0;
            for (uint32_t i = 0; i < count; ++i) {
                int64_t n = 0;
                pieces[i].Decimal(&n, true);
                values[i] = static_cast<int32_t>(static_cast<uint32_t>(n));
            }
            return SetLongValue(element, values.data(), count);
        }
        case Form::Short:
        case Form::SignedShort: {
            Values<short> values(count);
            if (!values.data()) return 0;
            for (uint32_t i = 0; i < count; ++i) {
                int64_t n = 0;
                pieces[i].Decimal(&n, true);
                values[i] = static_cast<short>(static_cast<uint16_t>(n));
            }
            return SetShortValue(element, values.data(), count);
        }
        case Form::Signed64:
        case Form::Unsigned64: {
            Values<uint64_t> values(count);
            if (!values.data()) return 0;
            for (uint32_t i = 0; i < count; ++i) {
                int64_t n = 0;
                if (form == Form::Unsigned64) {
                    pieces[i].SkipSpaces();
                    uint64_t u = 0;
                    std::from_chars(pieces[i].at, pieces[i].end, u);
                    values[i] = u;
                } else {
                    pieces[i].Decimal(&n, true);
                    values[i] = static_cast<uint64_t>(n);
                }
            }
            if (count > 0xFFFFFFFEu / 8) return 0;
            return SetBinaryValue(element, values.data(), count * 8);
        }
        case Form::Hex:
        default: {
            Values<unsigned char> values(count);
            if (!values.data()) return 0;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t byte = 0;
                pieces[i].Hexadecimal(&byte);
                values[i] = static_cast<unsigned char>(byte);
            }
            if (KindAcceptsVR(DICOM_VALUE_CHAR, element->vr))
                return SetCharValue(element, reinterpret_cast<const char *>(values.data()), count);
            if (element->vr == VR('S', 'Q')) return 0;
            return SetBinaryValue(element, values.data(), count);
        }
    }
}
