/*
 * Checks the text of one element against the format of its VR and returns the broken rules as
 * findings. CheckTextValue splits the text into values, trims the padding from each, tests the
 * length and then hands the value to the checker of its VR. The checkers keep no state and only
 * answer yes or no; the wording of a finding is put together in CheckTextValue. Some of them rely
 * on the trimming and the length test having run before.
 */
#include "check_values.h"

#include <cctype>
#include <cstdlib>

#include "vdicom/dictionary.h"

namespace tool {
namespace {

// The range is tested against the size first, so callers may ask for digits past the end and get
// false instead of an invalid read.
bool Digits(const std::string &s, size_t from, size_t count) {
    if (from + count > s.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Callers test the characters with Digits first, since atoi would turn text without digits into 0
// and stop silently at the first other character.
int Number(const std::string &s, size_t from, size_t count) { return std::atoi(s.substr(from, count).c_str()); }

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// PS3.5 6.2 DA: YYYYMMDD, a real day of the Gregorian calendar.
bool ValidDate(const std::string &v) {
    if (v.size() != 8 || !Digits(v, 0, 8)) return false;
    const int y = Number(v, 0, 4), m = Number(v, 4, 2), d = Number(v, 6, 2);
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    // February gains a day by adding the bool: 20240229 passes as 29 <= 28 + 1, while 20230229 and
    // 19000229 fail.
    return d <= kDays[m - 1] + (m == 2 && LeapYear(y));
}

// PS3.5 6.2 TM: HH[MM[SS[.F{1,6}]]], hours 00-23, minutes 00-59, seconds
// 00-60 (a leap second).
bool ValidTime(const std::string &v) {
    const size_t dot = v.find('.');
    // Without a dot, find gives npos and substr returns the whole text.
    const std::string whole = v.substr(0, dot);
    if (whole.size() != 2 && whole.size() != 4 && whole.size() != 6) return false;
    if (!Digits(whole, 0, whole.size())) return false;
    if (Number(whole, 0, 2) > 23) return false;
    if (whole.size() >= 4 && Number(whole, 2, 2) > 59) return false;
    if (whole.size() == 6 && Number(whole, 4, 2) > 60) return false;
    if (dot == std::string::npos) return true;
    const size_t fraction = v.size() - dot - 1;
    // A fraction may only follow full seconds: "123045.5" passes, "1230.5" does not, and a bare
    // trailing dot fails for having no digits.
    return whole.size() == 6 && fraction >= 1 && fraction <= 6 && Digits(v, dot + 1, fraction);
}

// PS3.5 6.2 DT: YYYY[MM[DD[HH[MM[SS[.F]]]]]][&ZZXX].
bool ValidDateTime(const std::string &v) {
    std::string body = v;
    // The search starts behind the four digits of the year. A sign before that stays in the body
    // and fails the digit test below.
    const size_t sign = v.find_first_of("+-", 4);
    if (sign != std::string::npos) {
        const std::string zone = v.substr(sign + 1);
        if (zone.size() != 4 || !Digits(zone, 0, 4) || Number(zone, 0, 2) > 14 || Number(zone, 2, 2) > 59) return false;
        body = v.substr(0, sign);
    }
    const size_t dot = body.find('.');
    const std::string whole = body.substr(0, dot);
    // Components after the year are two digits each, so an odd length means one is cut short.
    if (whole.size() < 4 || whole.size() > 14 || whole.size() % 2 || !Digits(whole, 0, whole.size())) return false;
    if (whole.size() >= 6) {
        const int m = Number(whole, 4, 2);
        if (m < 1 || m > 12) return false;
    }
    if (whole.size() >= 8 && !ValidDate(whole.substr(0, 8))) return false;
    // The fraction is passed on with the time, so ValidTime applies its own rules to both:
    // "20240229123045.5" is tested as "123045.5".
    if (whole.size() > 8 && !ValidTime(whole.substr(8) + (dot == std::string::npos ? "" : body.substr(dot))))
        return false;
    // Catches a fraction on a date without a time, such as "2024.5", which never reaches
    // ValidTime.
    return dot == std::string::npos || whole.size() == 14;
}

// PS3.5 9.1: components of digits, no leading zero but for "0" itself.
bool ValidUid(const std::string &v) {
    if (v.empty() || v.size() > 64) return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = v.find('.', start);
        const std::string part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty part comes from a leading, doubled or trailing dot. "1.0.3" passes, "1.02" does
        // not.
        if (part.empty() || !Digits(part, 0, part.size()) || (part.size() > 1 && part[0] == '0')) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

bool ValidInteger(const std::string &v) {
    size_t i = v.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    const size_t end = v.find_last_not_of(' ') + 1;
    if (v[i] == '+' || v[i] == '-') ++i;
    if (i >= end || !Digits(v, i, end - i)) return false;
    // The length test in CheckTextValue has already limited an IS value to 12 characters, so atoll
    // can't overflow here. The range is that of a signed 32-bit integer: 2147483648 has valid
    // digits but is refused.
    const long long n = std::atoll(v.c_str());
    return n >= -2147483648LL && n <= 2147483647LL;
}

bool ValidDecimal(const std::string &v) {
    size_t i = v.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    const size_t end = v.find_last_not_of(' ') + 1;
    if (v[i] == '+' || v[i] == '-') ++i;
    bool digits = false;
    while (i < end && std::isdigit(static_cast<unsigned char>(v[i]))) ++i, digits = true;
    if (i < end && v[i] == '.') {
        ++i;
        while (i < end && std::isdigit(static_cast<unsigned char>(v[i]))) ++i, digits = true;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "+" do
    // not.
    if (!digits) return false;
    if (i < end && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < end && (v[i] == '+' || v[i] == '-')) ++i;
        if (i >= end) return false;
        while (i < end && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    }
    // Anything left over, such as a second point or a space inside the number, stops the scan
    // before the end and makes the value invalid.
    return i == end;
}

bool ValidAge(const std::string &v) {
    // The number has exactly three digits, so "045Y" is valid and "45Y" is not.
    return v.size() == 4 && Digits(v, 0, 3) && (v[3] == 'D' || v[3] == 'W' || v[3] == 'M' || v[3] == 'Y');
}

bool ValidCodeString(const std::string &v) {
    for (unsigned char c : v)
        if (!(std::isupper(c) || std::isdigit(c) || c == ' ' || c == '_')) return false;
    return true;
}

// The longest value of each string VR in characters (PS3.5 6.2); 0: no
// limit checked here.
size_t MaxLength(unsigned short vr) {
    switch (vr) {
        case DICOM_VR_CODE('A', 'E'): return 16;
        case DICOM_VR_CODE('A', 'S'): return 4;
        case DICOM_VR_CODE('C', 'S'): return 16;
        case DICOM_VR_CODE('D', 'A'): return 8;
        case DICOM_VR_CODE('D', 'S'): return 16;
        case DICOM_VR_CODE('D', 'T'): return 26;
        case DICOM_VR_CODE('I', 'S'): return 12;
        case DICOM_VR_CODE('L', 'O'): return 64;
        case DICOM_VR_CODE('L', 'T'): return 10240;
        case DICOM_VR_CODE('S', 'H'): return 16;
        case DICOM_VR_CODE('S', 'T'): return 1024;
        case DICOM_VR_CODE('T', 'M'): return 14;
        case DICOM_VR_CODE('U', 'I'): return 64;
        default: return 0;
    }
}

std::string Trim(const std::string &v, bool leading) {
    size_t b = leading ? v.find_first_not_of(' ') : 0;
    if (b == std::string::npos) return {};
    // The explicit length 2 keeps the NUL in the set; built from the plain literal, the string
    // would end at the space and NUL padding would stay.
    size_t e = v.find_last_not_of(std::string(" \0", 2));
    return e == std::string::npos || e < b ? std::string() : v.substr(b, e - b + 1);
}

// In these VRs a backslash is an ordinary character, so the text stays one value and is measured
// as a whole.
bool SplitsAtBackslash(unsigned short vr) {
    return vr != DICOM_VR_CODE('L', 'T') && vr != DICOM_VR_CODE('S', 'T') && vr != DICOM_VR_CODE('U', 'T') &&
           vr != DICOM_VR_CODE('U', 'R');
}

}  // namespace

std::vector<ValueFinding> CheckTextValue(unsigned short vr, const std::string &whole) {
    std::vector<ValueFinding> out;
    std::vector<std::string> values;
    if (SplitsAtBackslash(vr)) {
        size_t start = 0;
        for (;;) {
            const size_t bs = whole.find('\\', start);
            // Empty values are kept so that the numbers in the findings match the positions:
            // "A\\B" gives three values, and B is value 3.
            values.push_back(whole.substr(start, bs == std::string::npos ? std::string::npos : bs - start));
            if (bs == std::string::npos) break;
            start = bs + 1;
        }
    } else {
        values.push_back(whole);
    }
    const char a = static_cast<char>(vr >> 8), b = static_cast<char>(vr & 0xFF);
    const std::string name{a, b};
    for (size_t i = 0; i < values.size(); ++i) {
        // Padding (a space, or a NUL after a UI) is no part of a value.
        const bool textual = vr == DICOM_VR_CODE('L', 'T') || vr == DICOM_VR_CODE('S', 'T') ||
                             vr == DICOM_VR_CODE('U', 'T');
        // Leading spaces are kept in the text VRs, where they count towards the length, and in a
        // UI, where ValidUid then refuses them.
        const std::string v = Trim(values[i], !textual && vr != DICOM_VR_CODE('U', 'I'));
        const std::string which = values.size() > 1 ? "value " + std::to_string(i + 1) + " " : "value ";
        if (const size_t limit = MaxLength(vr); limit && v.size() > limit) {
            out.push_back({Severity::kError, which + "\"" + v + "\" is " + std::to_string(v.size()) +
                                                 " characters long; " + name + " allows " + std::to_string(limit)});
            // A value that is too long gets this one finding; its format is not tested as well.
            continue;
        }
        // An empty value breaks no format rule here, though most of the checkers would refuse it.
        if (v.empty()) continue;
        bool ok = true;
        switch (vr) {
            case DICOM_VR_CODE('D', 'A'): ok = ValidDate(v); break;
            case DICOM_VR_CODE('T', 'M'): ok = ValidTime(v); break;
            case DICOM_VR_CODE('D', 'T'): ok = ValidDateTime(v); break;
            case DICOM_VR_CODE('U', 'I'): ok = ValidUid(v); break;
            case DICOM_VR_CODE('I', 'S'): ok = ValidInteger(v); break;
            case DICOM_VR_CODE('D', 'S'): ok = ValidDecimal(v); break;
            case DICOM_VR_CODE('A', 'S'): ok = ValidAge(v); break;
            case DICOM_VR_CODE('C', 'S'): ok = ValidCodeString(v); break;
            default: break;
        }
        if (!ok) out.push_back({Severity::kError, which + "\"" + v + "\" is no valid " + name});
        if (vr == DICOM_VR_CODE('P', 'N')) {
            size_t groups = 1;
            // Groups are separated by "=", so their number is one more than the signs: "A=B=C" has
            // three and passes, "A=B=C=D" has four.
            for (char c : v) groups += c == '=';
            if (groups > 3) out.push_back({Severity::kError, which + "has more than three component groups (PN)"});
        }
    }
    return out;
}

}  // namespace tool
