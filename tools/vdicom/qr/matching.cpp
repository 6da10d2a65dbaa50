// C-FIND attribute matching (PS3.4 C.2.2.2). Dates, times and date-times
// are compared as points in time, so that partial values ("10" for ten
// o'clock, "2020" for the year) and the old "YYYY.MM.DD" and "HH:MM:SS"
// forms compare by what they mean rather than by their characters.
#include "matching.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vdicom/dictionary.h"

namespace qr {
namespace {

constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }

// Text VRs hold one value, backslashes included, and keep leading spaces.
bool IsText(unsigned short vr) { return vr == VR('L', 'T') || vr == VR('S', 'T') || vr == VR('U', 'T'); }

bool IsNumber(unsigned short vr) {
    return vr == VR('I', 'S') || vr == VR('D', 'S') || vr == VR('U', 'S') || vr == VR('U', 'L') || vr == VR('S', 'S') ||
           vr == VR('S', 'L') || vr == VR('F', 'L') || vr == VR('F', 'D') || vr == VR('S', 'V') || vr == VR('U', 'V');
}

std::string Trim(const std::string &s, bool leading) {
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\0')) --end;
    size_t begin = 0;
    if (leading) {
        while (begin < end && s[begin] == ' ') ++begin;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string> Split(const std::string &s, bool leading) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t bs = s.find('\\', start);
        parts.push_back(Trim(s.substr(start, bs == std::string::npos ? std::string::npos : bs - start), leading));
        if (bs == std::string::npos) break;
        start = bs + 1;
    }
    return parts;
}

bool AllDigits(const std::string &s, size_t from, size_t count) {
    if (from + count > s.size()) return false;
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

int Num(const std::string &s, size_t from, size_t count) { return std::atoi(s.substr(from, count).c_str()); }

// A point in time and the last instant its precision covers: "10" as a
// time spans 10:00:00.000000 to 10:59:59.999999.
struct Span {
    int64_t low = 0, high = 0;
};

constexpr int64_t kMicrosPerDay = 86400LL * 1000000LL;

// "HH[MM[SS[.F{1,6}]]]", also with colons; microseconds since midnight.
bool ParseTime(std::string t, Span *span) {
    std::string compact;
    for (char c : t) {
        if (c != ':') compact += c;
    }
    t = compact;
    size_t dot = t.find('.');
    std::string whole = t.substr(0, dot);
    if (whole.empty() || whole.size() % 2 != 0 || whole.size() > 6 || !AllDigits(whole, 0, whole.size())) return false;
    int h = Num(whole, 0, 2), m = whole.size() >= 4 ? Num(whole, 2, 2) : 0,
        s = whole.size() >= 6 ? Num(whole, 4, 2) : 0;
    if (h > 23 || m > 59 || s > 60) return false;
    int64_t base = ((h * 60LL + m) * 60LL + s) * 1000000LL;
    int64_t unit = whole.size() == 2 ? 3600000000LL : whole.size() == 4 ? 60000000LL : 1000000LL;
    if (dot != std::string::npos) {
        std::string frac = t.substr(dot + 1);
        if (whole.size() != 6 || frac.empty() || frac.size() > 6 || !AllDigits(frac, 0, frac.size())) return false;
        int64_t f = std::atoll(frac.c_str());
        unit = 1;
        for (size_t i = frac.size(); i < 6; ++i) {
            f *= 10;
            unit *= 10;
        }
        base += f;
    }
    span->low = base;
    span->high = base + unit - 1;
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// "YYYY[MM[DD]]" (the date part of a DT may stop early).
bool ParseDatePart(const std::string &d, bool partial, Span *span) {
    if (!(d.size() == 8 || (partial && (d.size() == 4 || d.size() == 6))) || !AllDigits(d, 0, d.size())) return false;
    int y = Num(d, 0, 4), m = d.size() >= 6 ? Num(d, 4, 2) : 0, day = d.size() >= 8 ? Num(d, 6, 2) : 0;
    if (d.size() >= 6 && (m < 1 || m > 12)) return false;
    if (d.size() >= 8 && (day < 1 || day > DaysInMonth(y, m))) return false;
    int lowM = m ? m : 1, highM = m ? m : 12;
    int lowD = day ? day : 1, highD = day ? day : DaysInMonth(y, highM);
    span->low = DaysFromCivil(y, lowM, lowD) * kMicrosPerDay;
    span->high = DaysFromCivil(y, highM, highD) * kMicrosPerDay + kMicrosPerDay - 1;
    return true;
}

// "YYYYMMDD" or the old "YYYY.MM.DD".
bool ParseDate(std::string d, Span *span) {
    if (d.size() == 10 && d[4] == '.' && d[7] == '.') d = d.substr(0, 4) + d.substr(5, 2) + d.substr(8, 2);
    return ParseDatePart(d, false, span);
}

// "YYYY[MM[DD[HH[MM[SS[.F]]]]]][&ZZXX]"; with an offset the span is moved
// to UTC, without one it is taken as it stands.
bool ParseDateTime(const std::string &dt, Span *span) {
    std::string body = dt;
    int64_t offset = 0;
    size_t sign = dt.find_first_of("+-");
    if (sign != std::string::npos) {
        std::string zone = dt.substr(sign + 1);
        if (zone.size() != 4 || !AllDigits(zone, 0, 4)) return false;
        int zh = Num(zone, 0, 2), zm = Num(zone, 2, 2);
        if (zh > 14 || zm > 59) return false;
        offset = (zh * 60LL + zm) * 60000000LL * (dt[sign] == '-' ? -1 : 1);
        body = dt.substr(0, sign);
    }
    size_t dot = body.find('.');
    size_t digits = dot == std::string::npos ? body.size() : dot;
    if (digits <= 8) {
        if (dot != std::string::npos || !ParseDatePart(body, true, span)) return false;
    } else {
        Span day, time;
        if (!ParseDatePart(body.substr(0, 8), false, &day) || !ParseTime(body.substr(8), &time)) return false;
        span->low = day.low + time.low;
        span->high = day.low + time.high;
    }
    span->low -= offset;
    span->high -= offset;
    return true;
}

using Parser = bool (*)(const std::string &, Span *);

bool ParseTimeRef(const std::string &t, Span *s) { return ParseTime(t, s); }
bool ParseDateRef(const std::string &d, Span *s) { return ParseDate(d, s); }

// Where a DT key splits into a range: a '-' that is not the sign of a
// "-ZZXX" offset. An offset needs a time before it (ten or more digits),
// so "2020-2021" stays a range of years.
size_t DateTimeRangeDash(const std::string &key) {
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] != '-') continue;
        bool offset = i >= 10 && AllDigits(key, i + 1, 4) && (i + 5 == key.size() || key[i + 5] == '-');
        if (!offset) return i;
    }
    return std::string::npos;
}

// Range or single-value matching of a DA, TM or DT value against one key.
bool MatchTemporal(Parser parse, size_t dash, const std::string &key, const std::string &value) {
    Span v;
    if (!parse(value, &v)) return false;
    if (dash == std::string::npos) {
        // A single value matches what its precision covers: the key
        // "10" (TM) finds every time in that hour.
        Span k;
        return parse(key, &k) && v.low >= k.low && v.low <= k.high;
    }
    std::string from = key.substr(0, dash), to = key.substr(dash + 1);
    if (from.empty() && to.empty()) return true;
    Span a, b;
    if (!from.empty() && (!parse(from, &a) || v.high < a.low)) return false;
    if (!to.empty() && (!parse(to, &b) || v.low > b.high)) return false;
    return true;
}

bool Wildcard(const std::string &pattern, const std::string &text, bool fold) {
    auto same = [fold](char a, char b) {
        if (fold) return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        return a == b;
    };
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '?') {
            // One character (PS3.4 C.2.2.2.4): in decoded text a UTF-8
            // sequence of several bytes.
            ++p;
            if (static_cast<unsigned char>(text[t++]) >= 0xC0)
                while (t < text.size() && (static_cast<unsigned char>(text[t]) & 0xC0) == 0x80) ++t;
        } else if (p < pattern.size() && pattern[p] != '*' && same(pattern[p], text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool ParseNumber(const std::string &s, double *out) {
    if (s.empty()) return false;
    char *end = nullptr;
    *out = std::strtod(s.c_str(), &end);
    return end && *end == '\0';
}

bool MatchOne(unsigned short vr, const std::string &key, const std::string &value) {
    if (vr == VR('D', 'A')) return MatchTemporal(ParseDateRef, key.find('-'), key, value);
    if (vr == VR('T', 'M')) return MatchTemporal(ParseTimeRef, key.find('-'), key, value);
    if (vr == VR('D', 'T')) return MatchTemporal(ParseDateTime, DateTimeRangeDash(key), key, value);
    if (vr == VR('U', 'I')) return key == value;
    if (IsNumber(vr)) {
        double a, b;
        if (ParseNumber(key, &a) && ParseNumber(value, &b)) return a == b;
        return key == value;
    }
    return Wildcard(key, value, vr == VR('P', 'N'));
}

}  // namespace

bool MatchValue(unsigned short vr, const std::string &key, const std::string &value) {
    const bool text = IsText(vr);
    const std::string k = Trim(key, !text);
    if (k.empty() || k == "*") return true;
    // A backslash in a key is a list of UIDs (C.2.2.2.2); it is read the
    // same way for the other multi-valued VRs (Modalities in Study "CT\MR"
    // asks for either), where it could match nothing otherwise.
    const std::vector<std::string> keys = text ? std::vector<std::string>{k} : Split(k, true);
    const std::vector<std::string> values = text ? std::vector<std::string>{Trim(value, false)} : Split(value, true);
    for (const std::string &one : keys) {
        if (one.empty()) continue;
        for (const std::string &v : values) {
            if (MatchOne(vr, one, v)) return true;
        }
    }
    return false;
}

}  // namespace qr
