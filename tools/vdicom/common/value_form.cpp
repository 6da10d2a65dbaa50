/*
 * Converts element values between their stored bytes and the text a user reads or types. Reading
 * splits three ways by VR: binary numbers, strings, and hex for the rest, with a backslash between
 * values. Writing splits the text at backslashes, checks every value against the rules of its VR,
 * and only then hands the whole list to the library, so a value refused here leaves the element as
 * it was. The small checkers in the unnamed namespace serve the writing side. IsStringVR and
 * IsNumericVR decide the route, so they have to agree with the switches that follow them.
 */
#include "value_form.h"

#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "element_view.h"

namespace tool {
namespace {

// Being constexpr, the code can serve as a case label in the switches below.
constexpr unsigned short V(char a, char b) { return DICOM_VR_CODE(a, b); }

template <typename T>
T Unit(const std::string &bytes, size_t at) {
    // Copying avoids a misaligned read from the string's buffer. The value is taken in the byte
    // order of the machine, and the caller must make sure that sizeof(T) bytes exist from at on.
    T v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

std::vector<std::string> Split(const std::string &text) {
    // Starts with one empty value, so the result is never empty: "" gives one value, and "a\b\"
    // gives three, the last of them empty.
    std::vector<std::string> values(1);
    for (char c : text) {
        if (c == '\\') values.emplace_back();
        else values.back() += c;
    }
    return values;
}

bool AllDigits(const std::string &s, size_t from, size_t to) {
    // An empty range is refused, so callers need no separate test for a missing part.
    if (from >= to || to > s.size()) return false;
    for (size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// std::stoi throws on text that is not a number, so the callers check with AllDigits first. They
// ask for four digits at most, which cannot overflow an int.
int Number(const std::string &s, size_t from, size_t count) { return std::stoi(s.substr(from, count)); }

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool RealDate(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it is used as an index into kDays.
    if (month < 1 || month > 12 || day < 1) return false;
    // 29 February passes for 2024 and 2000, but not for 2023 or 1900.
    return day <= (month == 2 && LeapYear(year) ? 29 : kDays[month - 1]);
}

// PS3.5 6.2 DA: YYYYMMDD.
bool IsDate(const std::string &s) {
    // The checks run left to right: length and digits first, as Number relies on them. "20240230"
    // gets as far as RealDate and fails there.
    return s.size() == 8 && AllDigits(s, 0, 8) && RealDate(Number(s, 0, 4), Number(s, 4, 2), Number(s, 6, 2));
}

// PS3.5 6.2 TM: HH[MM[SS[.F{1,6}]]], seconds up to 60 for a leap second.
bool IsTime(const std::string &s) {
    // Without a dot, find gives npos and whole becomes the entire text.
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    if (whole.size() != 2 && whole.size() != 4 && whole.size() != 6) return false;
    if (!AllDigits(whole, 0, whole.size())) return false;
    if (Number(whole, 0, 2) > 23) return false;
    if (whole.size() >= 4 && Number(whole, 2, 2) > 59) return false;
    if (whole.size() == 6 && Number(whole, 4, 2) > 60) return false;
    if (dot == std::string::npos) return true;
    const size_t digits = s.size() - dot - 1;
    // A fraction may only follow full seconds: "123015.5" passes, "1230.5" does not.
    return whole.size() == 6 && digits >= 1 && digits <= 6 && AllDigits(s, dot + 1, s.size());
}

// PS3.5 6.2 DT: YYYY[MM[DD[HH[MM[SS[.F{1,6}]]]]]][&ZZXX].
bool IsDateTime(const std::string &s) {
    std::string body = s;
    // The first sign starts the offset from UTC. In "20240131+0100" the body is "20240131" and the
    // zone "0100"; the zone must be four digits, with hours up to 14 and minutes up to 59.
    const size_t sign = s.find_first_of("+-");
    if (sign != std::string::npos) {
        const std::string zone = s.substr(sign + 1);
        if (zone.size() != 4 || !AllDigits(zone, 0, 4) || Number(zone, 0, 2) > 14 || Number(zone, 2, 2) > 59)
            return false;
        body = s.substr(0, sign);
    }
    const size_t dot = body.find('.');
    const std::string whole = body.substr(0, dot);
    if (whole.size() < 4 || whole.size() > 14 || whole.size() % 2 || !AllDigits(whole, 0, whole.size())) return false;
    const int year = Number(whole, 0, 4);
    // Parts left out count as 1, so "2024" and "202402" are checked as the first day of that year
    // or month.
    const int month = whole.size() >= 6 ? Number(whole, 4, 2) : 1;
    const int day = whole.size() >= 8 ? Number(whole, 6, 2) : 1;
    if (!RealDate(year, month, day)) return false;
    // From position 8 on, the body is a time with its fraction, and IsTime checks both.
    if (whole.size() > 8 && !IsTime(body.substr(8))) return false;
    // Shorter bodies with a dot, such as "2024.5", have not had the fraction checked and end here.
    return dot == std::string::npos || whole.size() == 14;
}

// DA, TM and DT values may be ranges (PS3.4 C.2.2.2.5): "a-b", "a-", "-b".
template <typename One>
bool IsRangeOf(const std::string &s, One one) {
    // The whole text comes first, since a single DT with a negative offset also holds a dash.
    if (one(s)) return true;
    // DT offsets carry a '-' of their own: every split is tried.
    for (size_t dash = s.find('-'); dash != std::string::npos; dash = s.find('-', dash + 1)) {
        // For "20240101-0500-20240201" the first split fails, because "0500-20240201" is no date
        // and time. The second gives "20240101-0500" and "20240201", and both pass. The order of
        // the two bounds is not compared.
        const std::string lower = s.substr(0, dash), upper = s.substr(dash + 1);
        // A lone "-" has no bound on either side and is no range.
        if (lower.empty() && upper.empty()) return false;
        if ((lower.empty() || one(lower)) && (upper.empty() || one(upper))) return true;
    }
    return false;
}

bool IsInteger(const std::string &s, int64_t min, uint64_t max) {
    size_t at = 0;
    bool negative = false;
    // The sign is taken off here because from_chars accepts no sign for an unsigned type; a second
    // sign then fails the parse.
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
    uint64_t magnitude = 0;
    auto r = std::from_chars(s.data() + at, s.data() + s.size(), magnitude);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || at == s.size()) return false;
    // Adding 1 before negating keeps the smallest int64_t from overflowing: for -32768 it is 32767
    // + 1 = 32768. With min 0 the sum wraps round to 0, so "-0" is the only negative form let
    // through.
    if (negative) return magnitude <= static_cast<uint64_t>(-(min + 1)) + 1;
    return magnitude <= max;
}

bool IsReal(const std::string &s, bool decimalString) {
    if (s.empty()) return false;
    // Keeps out the words from_chars would also take, such as "inf" and "nan".
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && !std::strchr("+-.eE", c)) return false;
    // from_chars does not accept a leading plus, so it is stepped over. The 16-character limit of
    // a decimal string still counts it.
    const char *begin = s.data() + (s[0] == '+' ? 1 : 0);
    double value = 0;
    auto r = std::from_chars(begin, s.data() + s.size(), value);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(value) &&
           (!decimalString || s.size() <= 16);
}

bool IsUid(const std::string &s) {
    if (s.empty() || s.size() > 64 || s.front() == '.' || s.back() == '.') return false;
    size_t start = 0;
    // Runs one step past the end so that the last component is closed and checked like the others.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != '.') {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
            continue;
        }
        // Refuses an empty component, as in "1..2", and a leading zero, as in "1.02"; a component
        // that is just "0" is fine.
        if (i == start || (s[start] == '0' && i - start > 1)) return false;
        start = i + 1;
    }
    return true;
}

bool IsHex(const std::string &s, size_t maxDigits, uint32_t *value) {
    if (s.empty() || s.size() > maxDigits) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), *value, 16);
    // The parse must reach the end of the text, so a prefix like "0x" fails at the x.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool IsTag(std::string s, uint32_t *tag) {
    // Eleven characters are the nine of gggg,eeee and the two brackets. "(0010,0020)" gives
    // 0x00100020.
    if (s.size() == 11 && s.front() == '(' && s.back() == ')') s = s.substr(1, 9);
    uint32_t group = 0, element = 0;
    if (s.size() != 9 || s[4] != ',' || !IsHex(s.substr(0, 4), 4, &group) || !IsHex(s.substr(5), 4, &element))
        return false;
    *tag = group << 16 | element;
    return true;
}

// Characters of the default repertoire and ESC of the other character
// sets (PS3.5 6.1); text VRs also hold line breaks and tabs.
bool PlainCharacters(const std::string &s, bool text) {
    // Taken as unsigned, bytes from 0x80 up count as large values and pass, so text beyond ASCII
    // is not refused here.
    for (unsigned char c : s) {
        if (c >= 0x20 || c == 0x1B) continue;
        if (text && (c == '\r' || c == '\n' || c == '\t' || c == '\f')) continue;
        return false;
    }
    return true;
}

bool IsCodeString(const std::string &s) {
    if (s.size() > 16) return false;
    for (char c : s)
        if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != ' ' &&
            c != '_')
            return false;
    return true;
}

// strchr also finds the terminating NUL of its list, so the last test is needed to refuse a NUL as
// the unit. "045Y" passes, "45Y" is too short.
bool IsAge(const std::string &s) { return s.size() == 4 && AllDigits(s, 0, 3) && std::strchr("DWMY", s[3]) && s[3]; }

// What a VR takes, for the message of a refusal.
const char *Expected(unsigned short vr) {
    switch (vr) {
        case V('A', 'E'): return "up to 16 characters";
        case V('A', 'S'): return "an age nnnD, nnnW, nnnM or nnnY";
        case V('C', 'S'): return "up to 16 upper-case letters, digits, spaces or underscores";
        case V('D', 'A'): return "a date YYYYMMDD that exists, or a range of them (A-B, A-, -B)";
        case V('D', 'S'): return "a decimal number of up to 16 characters";
        case V('D', 'T'): return "a date and time YYYY[MM[DD[HH[MM[SS[.FFFFFF]]]]]][+ZZXX], or a range of them";
        case V('I', 'S'): return "an integer from -2147483648 to 2147483647";
        case V('L', 'O'): return "up to 64 characters";
        case V('L', 'T'): return "a text of up to 10240 characters";
        case V('P', 'N'): return "a person name of up to 64 characters per component group";
        case V('S', 'H'): return "up to 16 characters";
        case V('S', 'T'): return "a text of up to 1024 characters";
        case V('T', 'M'): return "a time HH[MM[SS[.FFFFFF]]] that exists, or a range of them";
        case V('U', 'I'): return "a UID: digits and dots, up to 64 characters, no leading zeros";
        case V('U', 'S'): return "an integer from 0 to 65535";
        case V('S', 'S'): return "an integer from -32768 to 32767";
        case V('U', 'L'): return "an integer from 0 to 4294967295";
        case V('S', 'L'): return "an integer from -2147483648 to 2147483647";
        case V('U', 'V'): return "an integer from 0 to 18446744073709551615";
        case V('S', 'V'): return "a 64-bit signed integer";
        case V('F', 'L'): case V('F', 'D'): return "a floating-point number";
        case V('A', 'T'): return "a tag gggg,eeee";
        case V('O', 'W'): return "hexadecimal words of up to 4 digits, separated by \\";
        case V('S', 'Q'): return "items: a path into the sequence, as Sequence[0].Tag";
        default: return "hexadecimal bytes of up to 2 digits, separated by \\";
    }
}

// Judges a single value, already split from its neighbours. Empty values pass for plain text VRs
// such as LO but fail for dates, numbers and UIDs, so "20240101\" is refused for DA.
bool Fits(unsigned short vr, const std::string &s) {
    switch (vr) {
        case V('A', 'E'): return s.size() <= 16 && PlainCharacters(s, false);
        case V('A', 'S'): return IsAge(s);
        case V('C', 'S'): return IsCodeString(s);
        case V('D', 'A'): return IsRangeOf(s, IsDate);
        case V('D', 'S'): return IsReal(s, true);
        case V('D', 'T'): return IsRangeOf(s, IsDateTime);
        case V('I', 'S'): return s.size() <= 12 && IsInteger(s, INT32_MIN, INT32_MAX);
        case V('L', 'O'): return s.size() <= 64 && PlainCharacters(s, false);
        case V('L', 'T'): return s.size() <= 10240 && PlainCharacters(s, true);
        case V('P', 'N'): {
            size_t group = 0;
            for (char c : s) group = c == '=' ? 0 : group + 1;
            return group <= 64 && PlainCharacters(s, false);
        }
        case V('S', 'H'): return s.size() <= 16 && PlainCharacters(s, false);
        case V('S', 'T'): return s.size() <= 1024 && PlainCharacters(s, true);
        case V('T', 'M'): return IsRangeOf(s, IsTime);
        case V('U', 'I'): return IsUid(s);
        case V('U', 'T'): case V('U', 'R'): return PlainCharacters(s, true);
        case V('U', 'C'): return PlainCharacters(s, false);
        default: return false;
    }
}

// Sends a VR down the text route for both reading and writing. A VR added here needs a case in
// Fits too, or every value but the empty one is refused.
bool IsStringVR(unsigned short vr) {
    switch (vr) {
        case V('A', 'E'): case V('A', 'S'): case V('C', 'S'): case V('D', 'A'): case V('D', 'S'): case V('D', 'T'):
        case V('I', 'S'): case V('L', 'O'): case V('L', 'T'): case V('P', 'N'): case V('S', 'H'): case V('S', 'T'):
        case V('T', 'M'): case V('U', 'I'): case V('U', 'T'): case V('U', 'R'): case V('U', 'C'):
            return true;
        default:
            return false;
    }
}

// Parses all values or stops at the first bad one. After a failure out still holds the items
// before it, so callers must drop it and write nothing.
template <typename T, typename Parse>
bool Parsed(const std::vector<std::string> &values, std::vector<T> *out, Parse parse) {
    for (const std::string &v : values) {
        T item{};
        if (!parse(v, &item)) return false;
        out->push_back(item);
    }
    return true;
}

// IsInteger does the range check with the limits of T, so 65536 fails for uint16_t before anything
// is converted. The second parse then fills the type itself; for an unsigned T it also refuses the
// "-0" that IsInteger lets by.
template <typename T>
bool ParseInteger(const std::string &s, T *out) {
    if (!IsInteger(s, std::numeric_limits<T>::min(), std::numeric_limits<T>::max())) return false;
    const char *begin = s.data() + (s[0] == '+' ? 1 : 0);
    return std::from_chars(begin, s.data() + s.size(), *out).ec == std::errc();
}

}  // namespace

bool IsNumericVR(unsigned short vr) {
    switch (vr) {
        case V('U', 'S'): case V('S', 'S'): case V('U', 'L'): case V('S', 'L'): case V('F', 'L'): case V('F', 'D'):
        case V('A', 'T'): case V('U', 'V'): case V('S', 'V'):
            return true;
        default:
            return false;
    }
}

// The default branches stand for the 8-byte VRs, so any other VR would be printed as 64-bit
// integers; ask IsNumericVR first.
std::string NumbersText(unsigned short vr, const std::string &bytes, size_t width) {
    std::string out;
    char text[40];
    size_t unit = 0;
    switch (vr) {
        case V('U', 'S'): case V('S', 'S'): unit = 2; break;
        case V('U', 'L'): case V('S', 'L'): case V('F', 'L'): case V('A', 'T'): unit = 4; break;
        default: unit = 8; break;
    }
    // Bytes at the end that do not fill a unit are ignored: five bytes of US give two numbers.
    for (size_t at = 0; at + unit <= bytes.size(); at += unit) {
        if (!out.empty()) out += '\\';
        switch (vr) {
            case V('U', 'S'): std::snprintf(text, sizeof text, "%u", Unit<uint16_t>(bytes, at)); break;
            case V('S', 'S'): std::snprintf(text, sizeof text, "%d", Unit<int16_t>(bytes, at)); break;
            case V('U', 'L'): std::snprintf(text, sizeof text, "%" PRIu32, Unit<uint32_t>(bytes, at)); break;
            case V('S', 'L'): std::snprintf(text, sizeof text, "%" PRId32, Unit<int32_t>(bytes, at)); break;
            case V('F', 'L'): std::snprintf(text, sizeof text, "%.8g", Unit<float>(bytes, at)); break;
            case V('F', 'D'): std::snprintf(text, sizeof text, "%.16g", Unit<double>(bytes, at)); break;
            // A tag is stored as two 16-bit halves, group first, and not as one 32-bit number, so
            // the halves are read separately.
            case V('A', 'T'):
                std::snprintf(text, sizeof text, "(%04x,%04x)", Unit<uint16_t>(bytes, at), Unit<uint16_t>(bytes, at + 2));
                break;
            case V('U', 'V'): std::snprintf(text, sizeof text, "%" PRIu64, Unit<uint64_t>(bytes, at)); break;
            default: std::snprintf(text, sizeof text, "%" PRId64, Unit<int64_t>(bytes, at)); break;
        }
        out += text;
        // The length is tested after a value has been added, so the text can run past width; it is
        // a point to stop at, not a maximum.
        if (out.size() > width) break;
    }
    return out;
}

// The first letter sits in the high byte: 0x4441 gives "DA".
std::string VRName(unsigned short vr) { return std::string{static_cast<char>(vr >> 8), static_cast<char>(vr & 0xFF)}; }

bool ParseVRName(const std::string &text, unsigned short *vr) {
    if (text.size() != 2) return false;
    const unsigned short code = V(static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))),
                                  static_cast<char>(std::toupper(static_cast<unsigned char>(text[1]))));
    // Two letters always make a code, so the library's list decides whether it is a VR. "ds" is
    // found as DS; for an unlisted pair *vr stays untouched.
    for (_DICOMVR *entry = V_DicomGetFirstVR(); entry; entry = V_DicomGetNextVR(entry)) {
        if (entry->code == code) {
            *vr = code;
            return true;
        }
    }
    return false;
}

std::string DicomValueText(VDicomDS *ds, _DICOMELEMENT *e) {
    if (e->length == 0) return "";
    const std::string bytes = ValueBytes(ds, e, e->length);
    if (IsNumericVR(e->vr)) return NumbersText(e->vr, bytes);
    if (IsStringVR(e->vr)) {
        // VRs that depend on the character set are converted to UTF-8; the others are shown as
        // their bytes stand.
        std::string text = IsCharsetVR(e->vr) ? Utf8Text(ds, e) : bytes;
        // The padding of a value is no part of it (PS3.5 6.2).
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        return text;
    }
    std::string out;
    char text[8];
    const bool words = e->vr == V('O', 'W');
    for (size_t i = 0; i < bytes.size(); i += words ? 2 : 1) {
        if (i) out += '\\';
        // An OW value is shown in words of four digits: on a little-endian machine the bytes 34 12
        // give "1234". An odd byte left at the end is shown with two digits.
        if (words && i + 1 < bytes.size()) std::snprintf(text, sizeof text, "%04x", Unit<uint16_t>(bytes, i));
        else std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(bytes[i]));
        out += text;
    }
    return out;
}

bool SetDicomValue(VDicomDS *ds, _DICOMELEMENT *e, const std::string &text, std::string *expected) {
    const unsigned short vr = e->vr;
    *expected = Expected(vr);
    // A sequence or a value of undefined length cannot be replaced by one flat text. *expected is
    // already filled, so the caller has its message for this and every later refusal.
    if (vr == V('S', 'Q') || e->length == DICOM_UNDEFINED_LENGTH) return false;
    // Empty text clears the value for every VR that gets this far. It must come before the split,
    // which would make one empty value that numeric VRs refuse.
    if (text.empty()) return V_DicomSetBinaryValue(ds, e, nullptr, 0) != 0;
    // In these VRs a backslash is ordinary text and does not separate values.
    const bool single = vr == V('L', 'T') || vr == V('S', 'T') || vr == V('U', 'T') || vr == V('U', 'R');
    const std::vector<std::string> values = single ? std::vector<std::string>{text} : Split(text);
    // Parsed yields exactly one item per value when it succeeds, so this count also fits the
    // number lists below.
    const uint32_t count = static_cast<uint32_t>(values.size());
    if (IsStringVR(vr)) {
        // All values are checked before the write, so one bad value among several leaves the
        // element alone.
        for (const std::string &v : values)
            if (!Fits(vr, v)) return false;
        // The text is stored as typed, backslashes included, since that is also how several string
        // values are stored. "1.2.3" has five bytes and gets one NUL.
        std::string bytes = text;
        // PS3.5 6.2: even lengths, UI padded with NUL, the others with a space.
        if (bytes.size() & 1) bytes += vr == V('U', 'I') ? '\0' : ' ';
        return V_DicomSetBinaryValue(ds, e, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
    }
    switch (vr) {
        case V('U', 'S'): case V('S', 'S'): {
            // SetShortValue is given signed shorts for both VRs, so US values go through the bit
            // pattern: 65535 is passed as -1.
            std::vector<short> numbers;
            const bool ok = vr == V('U', 'S') ? Parsed(values, &numbers, [](const std::string &s, short *v) {
                uint16_t u = 0;
                if (!ParseInteger(s, &u)) return false;
                *v = static_cast<short>(u);
                return true;
            })
                                              : Parsed(values, &numbers, ParseInteger<short>);
            return ok && ds->SetShortValue(e, numbers.data(), count);
        }
        case V('U', 'L'): case V('S', 'L'): {
            // As with the 16-bit VRs, UL keeps its bits in a signed type: 4294967295 is passed as
            // -1.
            std::vector<int32_t> numbers;
            const bool ok = vr == V('U', 'L') ? Parsed(values, &numbers, [](const std::string &s, int32_t *v) {
                uint32_t u = 0;
                if (!ParseInteger(s, &u)) return false;
                *v = static_cast<int32_t>(u);
                return true;
            })
                                              : Parsed(values, &numbers, ParseInteger<int32_t>);
            return ok && ds->SetLongValue(e, numbers.data(), count);
        }
        case V('U', 'V'): case V('S', 'V'): {
            std::vector<uint64_t> numbers;
            const bool ok = vr == V('U', 'V') ? Parsed(values, &numbers, ParseInteger<uint64_t>)
                                              : Parsed(values, &numbers, [](const std::string &s, uint64_t *v) {
                                                    int64_t n = 0;
                                                    if (!ParseInteger(s, &n)) return false;
                                                    *v = static_cast<uint64_t>(n);
                                                    return true;
                                                });
            // The size is in bytes here, not in values: three numbers make 24.
            return ok && ds->SetBinaryValue(e, numbers.data(), count * 8);
        }
        case V('F', 'L'): case V('F', 'D'): {
            // FL is parsed as double too, so that its range can be checked before narrowing.
            std::vector<double> numbers;
            if (!Parsed(values, &numbers, [](const std::string &s, double *v) {
                    if (!IsReal(s, false)) return false;
                    // IsReal has already parsed the same characters in full, so the result needs
                    // no second check.
                    std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), *v);
                    return true;
                }))
                return false;
            if (vr == V('F', 'D')) return ds->SetDoubleValue(e, numbers.data(), count);
            std::vector<float> floats;
            for (double d : numbers) {
                // The limit is the largest finite float. "1e39" is a valid double but is refused
                // for FL, as converting it would be undefined.
                if (std::fabs(d) > 3.4028234663852886e38) return false;
                floats.push_back(static_cast<float>(d));
            }
            return ds->SetFloatValue(e, floats.data(), count);
        }
        case V('A', 'T'): {
            // The combined tag, group in the upper half, is passed on as a signed 32-bit value
            // with the same bits.
            std::vector<int32_t> tags;
            if (!Parsed(values, &tags, [](const std::string &s, int32_t *v) {
                    uint32_t tag = 0;
                    if (!IsTag(s, &tag)) return false;
                    *v = static_cast<int32_t>(tag);
                    return true;
                }))
                return false;
            return ds->SetLongValue(e, tags.data(), count);
        }
        case V('O', 'W'): {
            // Short words are allowed: "ff" becomes 0x00ff, and "ffff" is passed as -1 with the
            // same bits.
            std::vector<short> words;
            if (!Parsed(values, &words, [](const std::string &s, short *v) {
                    uint32_t word = 0;
                    if (!IsHex(s, 4, &word)) return false;
                    *v = static_cast<short>(word);
                    return true;
                }))
                return false;
            return ds->SetShortValue(e, words.data(), count);
        }
        // VRs without a case above are written as raw bytes: "1\ff" gives the two bytes 01 and FF,
        // so count is also the length.
        default: {
            std::vector<unsigned char> bytes;
            if (!Parsed(values, &bytes, [](const std::string &s, unsigned char *v) {
                    uint32_t byte = 0;
                    if (!IsHex(s, 2, &byte)) return false;
                    *v = static_cast<unsigned char>(byte);
                    return true;
                }))
                return false;
            return ds->SetBinaryValue(e, bytes.data(), count);
        }
    }
}

}  // namespace tool
