// Parsing and formatting of element values by VR, the range forms and the
// VRs of each typed access kind.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

#include "dataset/value_codec.h"
#include "platform/kernel/memory.h"
#include "support.h"
#include "vdicom/dictionary.h"

namespace {

using namespace vdicom::detail;

// Reads the first two characters without a length check, so a name needs at least two. AcceptedVRs
// below takes the code apart the other way: the first letter sits in the high byte, the second in
// the low one.
unsigned short VR(const char *name) { return DICOM_VR_CODE(name[0], name[1]); }

// Marks absent date and time parts in the 16-bit fields. The fraction and the offset have no such
// mark: they are 0 when absent, so a text without an offset and one with +0000 parse to the same
// value.
constexpr uint16_t U = 0xFFFF;  // unset field

// A parsed value that frees itself.
struct Parsed {
    // The default member initializers run before this body, so values and count are already null
    // and 0 when ParseValue gets their addresses. The bytes go in with an explicit length, so
    // embedded NULs reach the parser.
    Parsed(const char *vr, const std::string &bytes) {
        result = ParseValue(VR(vr), bytes.data(), static_cast<uint32_t>(bytes.size()), &values, &count);
    }
    // Also runs after a failed or empty parse, when values is null. The struct owns the block, so
    // pass it by reference: a copy would hold the same pointer and free it a second time.
    ~Parsed() { FreeParsedValue(values); }
    template <class T>
    const T &at(uint32_t index) const {
        // ParsedAt returns null for a bad index or a size that differs from the cached one, and
        // this dereferences the result unchecked. Tests therefore assert result and count before
        // they call it.
        return *static_cast<const T *>(ParsedAt(values, index, 1, sizeof(T)));
    }
    std::string string(uint32_t index) const {
        // Size 0 asks ParsedAt for a string; a numeric size on cached strings gives null.
        auto *s = static_cast<const char *>(ParsedAt(values, index, 1, 0));
        // The marker keeps a refused index apart from a value that is an empty string.
        return s ? s : "<null>";
    }
    uint16_t result;
    void *values = nullptr;
    uint32_t count = 0;
};

// Built from pointer and size rather than as a C string, so that NUL padding shows up in
// comparisons.
std::string Bytes(const ValueBytes &b) { return std::string(reinterpret_cast<const char *>(b.data()), b.size()); }

// The bytes a setter stores, or "<error N>".
std::string Format(const char *vr, unsigned kind, const void *values, uint32_t count) {
    ValueBytes out;
    uint16_t r = FormatValue(VR(vr), kind, values, count, out);
    // Folding the error number into the text lets one EXPECT_EQ cover both outcomes. With no error
    // expected, a failing call shows its number in the test output.
    return r == DICOM_RESULT_SUCCESS ? Bytes(out) : "<error " + std::to_string(r) + ">";
}

// Strings laid one after another, as the string setter takes them.
std::string Packed(const std::vector<std::string> &values) {
    std::string s;
    // Adding the char '\0' to a std::string keeps it as a real character. {"A", "", "B"} becomes
    // A, NUL, NUL, B, NUL, so an empty value still holds its place.
    for (const auto &v : values) s += v + '\0';
    return s;
}

// ---- String and text VRs ------------------------------------------------------

struct StringCase {
    const char *vr;
    // A std::string and not a char pointer, because some UI and CS cases carry NULs that would cut
    // a C string short.
    std::string stored;
    std::vector<std::string> values;
    std::string written;  // what setting those values stores
};

TEST(ValueCodecStrings, SplitTrimAndJoin) {
    // Padding alone means no values, but a lone backslash separates two empty ones and so counts
    // as two. UI differs from the other string VRs here in being padded with NUL, which is also
    // removed at the end of an inner value.
    const StringCase cases[] = {
        {"CS", "ORIGINAL\\PRIMARY\\AXIAL", {"ORIGINAL", "PRIMARY", "AXIAL"}, "ORIGINAL\\PRIMARY\\AXIAL"},
        {"CS", "A\\\\B ", {"A", "", "B"}, "A\\\\B"},
        {"SH", "\\", {"", ""}, "\\ "},
        {"LO", " A \\ B C  ", {"A", "B C"}, "A\\B C "},
        {"PN", "Doe^John ", {"Doe^John"}, "Doe^John"},
        {"UI", std::string("1.2.840.10008.1.2\0", 18), {"1.2.840.10008.1.2"}, std::string("1.2.840.10008.1.2\0", 18)},
        {"UI", std::string("1.2\0\\1.234", 10), {"1.2", "1.234"}, std::string("1.2\\1.234\0", 10)},
        {"AE", "  ", {}, ""},
        {"CS", std::string("\0\0", 2), {}, ""},
        {"UC", "long \\ values", {"long", "values"}, "long\\values "},
        {"XY", "", {}, ""},  // no bytes, whatever the VR
    };
    for (const auto &c : cases) {
        // The parentheses matter: ": " + c.stored makes a std::string first. Without them the
        // expression would start by adding two char pointers, which does not compile.
        SCOPED_TRACE(c.vr + (": " + c.stored));
        Parsed p(c.vr, c.stored);
        ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
        ASSERT_EQ(p.count, c.values.size());
        // An empty result has no block at all, so callers must look at count before they use
        // values.
        EXPECT_EQ(p.values == nullptr, c.values.empty());
        for (uint32_t i = 0; i < p.count; ++i) EXPECT_EQ(p.string(i), c.values[i]);
        // XY belongs to no access kind, so no setter would take it. It is here for the parsing
        // half.
        if (std::strcmp(c.vr, "XY") == 0) continue;
        const std::string packed = Packed(c.values);
        EXPECT_EQ(Format(c.vr, DICOM_VALUE_STRING, packed.data(), static_cast<uint32_t>(c.values.size())),
                  c.written);
    }
}

// Joining differs from parsing, which trims around every separator. The setter trims after the
// join, so a space before an inner backslash gets stored.
TEST(ValueCodecStrings, JoinedTextLosesOuterSpacesOnly) {
    // Spaces inside the joined text stay; those at its start and end go.
    const std::string packed = Packed({" A ", "B "});
    // " A " and "B " join to " A \B ", and the trim leaves "A \B". That is four characters,
    // already even, so no pad follows.
    EXPECT_EQ(Format("CS", DICOM_VALUE_STRING, packed.data(), 2), "A \\B");
    // A string value given with backslashes is several values.
    EXPECT_EQ(Format("CS", DICOM_VALUE_STRING, "DERIVED\\SECONDARY", 1), "DERIVED\\SECONDARY ");
    // A count of 0 makes a null pointer acceptable and stores an empty value, which is a success
    // and not an error.
    EXPECT_EQ(Format("CS", DICOM_VALUE_STRING, nullptr, 0), "");
}

// In these VRs a backslash is plain text and leading spaces are content. Spaces alone still give
// one value, the empty text, where the AE case above gives none.
TEST(ValueCodecStrings, TextIsOneValueWithTrailingPaddingRemoved) {
    const struct {
        const char *vr;
        std::string stored;
        std::string text;
        std::string written;
    } cases[] = {
        {"LT", "  indented\\not split\r\nline two  ", "  indented\\not split\r\nline two",
         "  indented\\not split\r\nline two"},
        {"ST", std::string("abc\0", 4), "abc", "abc "},
        {"UT", "x", "x", "x "},
        {"UR", "http://example.com/a b ", "http://example.com/a b", "http://example.com/a b"},
        {"LT", "    ", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        Parsed p(c.vr, c.stored);
        ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
        ASSERT_EQ(p.count, 1u);
        EXPECT_EQ(p.string(0), c.text);
        EXPECT_EQ(Format(c.vr, DICOM_VALUE_STRING, c.text.c_str(), 1), c.written);
    }
}

// ---- Numbers ------------------------------------------------------------------

TEST(ValueCodecNumbers, IntegerStrings) {
    // The empty fourth value reads as 0 and is then written as "0", so a gap in the stored text
    // does not survive a round trip.
    Parsed p("IS", " 1\\-2\\+3\\\\2147483647\\-2147483648 ");
    ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
    ASSERT_EQ(p.count, 6u);
    // The smallest int32 is spelled as a subtraction because 2147483648 itself does not fit an
    // int, so negating it would give a wider type.
    const int32_t expected[] = {1, -2, 3, 0, 2147483647, -2147483647 - 1};
    // kAllValues returns the start of one contiguous array, which is why a single memcmp can cover
    // all six values.
    EXPECT_EQ(std::memcmp(ParsedAt(p.values, 0, kAllValues, 4), expected, sizeof expected), 0);
    // The joined text has 31 characters, hence the pad space at the end.
    EXPECT_EQ(Format("IS", DICOM_VALUE_LONG, expected, 6), "1\\-2\\3\\0\\2147483647\\-2147483648 ");
    EXPECT_EQ(Format("IS", DICOM_VALUE_LONG, expected, 1), "1 ");

    // Each bad text follows a good "7\". One bad value must fail the whole parse and hand out no
    // partial array. 2147483648 is one above the int32 limit, and the last entry is a digit
    // outside ASCII.
    for (const char *bad : {"12a", "1.5", "+-1", "-", "+", "2147483648", "0x10", "1 2", "١"}) {
        SCOPED_TRACE(bad);
        Parsed b("IS", std::string("7\\") + bad);
        EXPECT_EQ(b.result, DICOM_RESULT_BAD_VALUE);
        EXPECT_EQ(b.values, nullptr);
        EXPECT_EQ(b.count, 0u);
    }
}

TEST(ValueCodecNumbers, IntegerStringsAs64Bits) {
    const std::string text = " 9000000000\\-5\\\\+12 ";
    int64_t out[4] = {};
    // Values go into the caller's array, so with kAllValues that array must have room for all from
    // the start index on; here there are four.
    ASSERT_EQ(ParseInteger64(text.data(), static_cast<uint32_t>(text.size()), out, 0, kAllValues),
              DICOM_RESULT_SUCCESS);
    EXPECT_EQ(out[0], 9000000000LL);
    EXPECT_EQ(out[1], -5);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 12);
    int64_t one = 0;
    // Index 3 picks the fourth value, and it lands at the start of the output, not at out[3].
    EXPECT_EQ(ParseInteger64(text.data(), static_cast<uint32_t>(text.size()), &one, 3, 1), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(one, 12);
    // The text holds four values, so index 4 is just past the end. Index 1 with a count of 4 would
    // need a fifth value and is refused as well.
    EXPECT_EQ(ParseInteger64(text.data(), static_cast<uint32_t>(text.size()), out, 4, 1),
              DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ParseInteger64(text.data(), static_cast<uint32_t>(text.size()), out, 1, 4),
              DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ParseInteger64(text.data(), static_cast<uint32_t>(text.size()), nullptr, 0, 1),
              DICOM_RESULT_BAD_PARAMETER);
    // A bad value outside the requested ones does not matter.
    const std::string mixed = "1\\x";
    EXPECT_EQ(ParseInteger64(mixed.data(), 3, &one, 0, 1), DICOM_RESULT_SUCCESS);
    // The same text that passed for value 0 fails once the bad value is the one asked for.
    EXPECT_EQ(ParseInteger64(mixed.data(), 3, &one, 1, 1), DICOM_RESULT_BAD_VALUE);
    // Twenty nines exceed the int64 maximum of 9223372036854775807. Overflow is reported as a bad
    // value and not clamped.
    EXPECT_EQ(ParseInteger64("99999999999999999999", 20, &one, 0, 1), DICOM_RESULT_BAD_VALUE);
}

TEST(ValueCodecNumbers, DecimalStringsParse) {
    // The trailing backslash opens a seventh, empty value, which reads as 0. Spaces around a
    // number are accepted, and so are a bare leading or trailing point and either case of the
    // exponent letter.
    Parsed p("DS", "1.5\\ -0.25 \\1e3\\.5\\+2.\\-1E-2\\");
    ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
    ASSERT_EQ(p.count, 7u);
    const double expected[] = {1.5, -0.25, 1000, 0.5, 2, -0.01, 0};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(p.at<double>(i), expected[i]) << i;

    // The C function strtod would accept "inf", "nan" and the hexadecimal "0x1p3", but a DS value
    // may not take those forms. "1e999" has valid syntax and fails because it overflows a double.
    for (const char *bad : {"1,5", "inf", "nan", "-inf", "1.5.2", "abc", "1e999", "+-1", "1.5x", "0x1p3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Parsed("DS", bad).result, DICOM_RESULT_BAD_VALUE);
    }
}

// Digits are given up until the text fits. The minus sign takes one of the sixteen places, so -1/3
// keeps 13 threes where 1/3 keeps 14.
TEST(ValueCodecNumbers, DecimalStringsFitSixteenCharacters) {
    const struct {
        double value;
        const char *written;
    } cases[] = {
        {1.0 / 3, "0.33333333333333"},   // 15 significant digits would give 17 characters
        {-1.0 / 3, "-0.3333333333333"},
        {2.0 / 3, "0.66666666666667"},
        {0.1, "0.1"},                     // shortest exact text, not 0.10000000000000001
        {1.5, "1.5"},
        {-0.0, "-0"},
        {100, "100"},
        {1e-300, "1e-300"},
        {123456789012345678.0, "1.2345678901235e+17"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        std::string text = Format("DS", DICOM_VALUE_DOUBLE, &c.value, 1);
        std::string expected = c.written;
        // Taken by the last case alone, whose listed text has 19 characters and can't be the
        // stored one. It is then judged by reading it back, within one part in 10^10 of the value.
        if (expected.size() > 16) {
            // Whatever the digits, the value fits and reads back closely.
            ASSERT_LE(text.size(), 16u);
            Parsed p("DS", text);
            ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
            EXPECT_NEAR(p.at<double>(0), c.value, std::fabs(c.value) * 1e-10);
            continue;
        }
        if (expected.size() % 2) expected += ' ';
        EXPECT_EQ(text, expected);
    }
    // Neither has a decimal text, so the setter must fail instead of storing "nan" or "inf".
    const double bad[] = {NAN, INFINITY};
    EXPECT_EQ(Format("DS", DICOM_VALUE_DOUBLE, &bad[0], 1), "<error 14>");
    EXPECT_EQ(Format("DS", DICOM_VALUE_DOUBLE, &bad[1], 1), "<error 14>");
    const double two[] = {0.5, 1.0 / 3};
    // The limit of 16 holds for each value and not for the joined text, which is 3 + 1 + 16 = 20
    // characters here.
    EXPECT_EQ(Format("DS", DICOM_VALUE_DOUBLE, two, 2), "0.5\\0.33333333333333");
}

TEST(ValueCodecNumbers, NumberTextIgnoresTheLocale) {
    const char *name = dstest::CommaLocale();
    if (!name) GTEST_SKIP() << "no locale with a decimal comma, and localedef (package locales) cannot make one";
    // This thread's own copy of it (duplocale: no second search of LOCPATH).
    const std::string global = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, name), nullptr);
    locale_t comma = duplocale(LC_GLOBAL_LOCALE);
    // The global locale goes back before the assertion on comma. A failing ASSERT returns at once
    // and would otherwise leave the comma locale set for later tests.
    std::setlocale(LC_ALL, global.c_str());
    ASSERT_NE(comma, nullptr);
    // Affects the calling thread alone. From here a printf or strtod call on this thread would use
    // the decimal comma, so a codec built on them would write "1,5" or stop reading "2.25" at the
    // point.
    locale_t previous = uselocale(comma);
    const double value = 1.5;
    std::string written = Format("DS", DICOM_VALUE_DOUBLE, &value, 1);
    Parsed p("DS", "2.25");
    // Restored before any check can return early, and before freelocale, since a locale still in
    // use by the thread must not be freed.
    uselocale(previous);
    freelocale(comma);
    EXPECT_EQ(written, "1.5 ");
    ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
    EXPECT_EQ(p.at<double>(0), 2.25);
}

// ---- Ages ---------------------------------------------------------------------

TEST(ValueCodecAges, ParseAndFormat) {
    // Two digits are enough when reading, as in 12W. The empty third value becomes an age with
    // reference 0, which is how an unset age is told from an age of zero.
    Parsed p("AS", "045Y\\007D\\\\12W");
    ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
    ASSERT_EQ(p.count, 4u);
    EXPECT_EQ(p.at<_VALUEAGE>(0).number, 45);
    EXPECT_EQ(p.at<_VALUEAGE>(0).reference, 'Y');
    EXPECT_EQ(p.at<_VALUEAGE>(1).number, 7);
    EXPECT_EQ(p.at<_VALUEAGE>(2).reference, 0);
    EXPECT_EQ(p.at<_VALUEAGE>(3).number, 12);
    EXPECT_EQ(p.at<_VALUEAGE>(3).reference, 'W');

    // Numbers are written with three digits, so 7 becomes 007. The unset age in the middle is
    // written as an empty value, giving two backslashes in a row.
    const _VALUEAGE ages[] = {{7, 'D', 0}, {0, 0, 0}, {120, 'M', 0}};
    EXPECT_EQ(Format("AS", DICOM_VALUE_AGE, ages, 1), "007D");
    EXPECT_EQ(Format("AS", DICOM_VALUE_AGE, ages, 3), "007D\\\\120M");
    // 1000 does not fit three digits, and X is not one of the units D, W, M and Y.
    const _VALUEAGE bad[] = {{1000, 'Y', 0}, {5, 'X', 0}};
    EXPECT_EQ(Format("AS", DICOM_VALUE_AGE, &bad[0], 1), "<error 14>");
    EXPECT_EQ(Format("AS", DICOM_VALUE_AGE, &bad[1], 1), "<error 14>");

    for (const char *text : {"045X", "45", "0450Y", "Y", "045y", "04 5Y"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Parsed("AS", text).result, DICOM_RESULT_BAD_VALUE);
    }
}

// ---- Dates and times ------------------------------------------------------------

struct DateCase {
    const char *text;
    _VALUEDATE date;
    const char *written;
};

// Each table text is parsed, and the expected fields are then formatted separately. Writing back
// the single-value view of a range therefore stores an empty value: the range functions are needed
// to keep it.
TEST(ValueCodecDates, ParseAndFormat) {
    const DateCase cases[] = {
        {"20051208", {2005, 12, 8}, "20051208"},
        {"1999.12.31", {1999, 12, 31}, "19991231"},  // ACR-NEMA form
        {"00000000", {0, 0, 0}, "00000000"},         // found in old files; kept as written
        {"200512", {2005, 12, U}, "200512"},
        {"2005", {2005, U, U}, "2005"},
        {"", {U, U, U}, ""},
        {"20050101-20051231", {U, U, U}, ""},  // a range has no single-value view
        {"-20051231", {U, U, U}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The leading date makes the tested text the second value. An empty text on its own would
        // give no values at all, and the empty case could not be read.
        Parsed p("DA", std::string("19000101\\") + c.text);
        ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
        ASSERT_EQ(p.count, 2u);
        const auto &d = p.at<_VALUEDATE>(1);
        EXPECT_EQ(d.year, c.date.year);
        EXPECT_EQ(d.month, c.date.month);
        EXPECT_EQ(d.day, c.date.day);
        std::string expected = c.written;
        if (expected.size() % 2) expected += ' ';
        EXPECT_EQ(Format("DA", DICOM_VALUE_DATE, &c.date, 1), expected);
    }
    // Odd digit counts, foreign separators and stray characters are refused. The sixth text has a
    // letter O as its second character, and a lone hyphen is a range without bounds.
    for (const char *bad : {"2005120", "200512081", "2005/12/08", "2005-12-08", "20051208x", "2O051208", "-",
                            "20050101-2005-1231", "05"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Parsed("DA", bad).result, DICOM_RESULT_BAD_VALUE);
    }
    // A five-digit year and a three-digit month do not fit their columns. A day without a month
    // can't be written either, because parts may be left off at the end only.
    const _VALUEDATE unwritable[] = {{10000, 1, 1}, {2005, 100, 1}, {2005, U, 1}};
    for (const auto &d : unwritable) EXPECT_EQ(Format("DA", DICOM_VALUE_DATE, &d, 1), "<error 14>");
    const _VALUEDATE two[] = {{2005, 12, 8}, {1999, 1, 2}};
    EXPECT_EQ(Format("DA", DICOM_VALUE_DATE, two, 2), "20051208\\19990102 ");
}

struct TimeCase {
    const char *text;
    _VALUETIME time;
    const char *written;
};

// Starts from a zeroed struct, so members not named here hold 0 and not stack contents.
_VALUETIME Time(uint16_t h, uint16_t m, uint16_t s, uint32_t f) {
    _VALUETIME t{};
    t.hours = h;
    t.minutes = m;
    t.seconds = s;
    t.fractional = f;
    return t;
}

// The fraction is a count of microseconds, so leading zeros carry weight: .5 is 500000 and .05 is
// 50000. Writing pads to six digits and drops trailing zeros, so 50000 goes through 050000 to .05,
// and a fraction of 0 loses its point too.
TEST(ValueCodecTimes, FractionsAreMicroseconds) {
    const TimeCase cases[] = {
        {"140509.5", Time(14, 5, 9, 500000), "140509.5"},
        {"140509.05", Time(14, 5, 9, 50000), "140509.05"},
        {"140509.000001", Time(14, 5, 9, 1), "140509.000001"},
        {"140509.123456", Time(14, 5, 9, 123456), "140509.123456"},
        {"140509.500", Time(14, 5, 9, 500000), "140509.5"},
        {"140509.0", Time(14, 5, 9, 0), "140509"},
        {"140509", Time(14, 5, 9, 0), "140509"},
        {"14:05:09.25", Time(14, 5, 9, 250000), "140509.25"},  // ACR-NEMA form
        {"1405", Time(14, 5, U, 0), "1405"},
        {"14", Time(14, U, U, 0), "14"},
        {"235960", Time(23, 59, 60, 0), "235960"},  // leap second
        {"", Time(U, U, U, 0), ""},
        {"080000-170000", Time(U, U, U, 0), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p("TM", c.text);
        ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
        // Empty text has no values, while the range is one value with all parts unset. For the
        // empty case just the writing half below is checked.
        ASSERT_EQ(p.count, *c.text ? 1u : 0u);
        if (p.count) {
            const auto &t = p.at<_VALUETIME>(0);
            EXPECT_EQ(t.hours, c.time.hours);
            EXPECT_EQ(t.minutes, c.time.minutes);
            EXPECT_EQ(t.seconds, c.time.seconds);
            EXPECT_EQ(t.fractional, c.time.fractional);
        }
        std::string expected = c.written;
        if (expected.size() % 2) expected += ' ';
        EXPECT_EQ(Format("TM", DICOM_VALUE_TIME, &c.time, 1), expected);
    }
    // A fraction must follow full seconds, so "1405.5" and "14.05" fail. It may have at most six
    // digits, and a point needs at least one digit after it.
    for (const char *bad : {"140509.1234567", "14050", "140509.", "1405.5", "14.05", "25:61:61:00", "14h05",
                            "140509,5", "1405091"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Parsed("TM", bad).result, DICOM_RESULT_BAD_VALUE);
    }
    // In turn: a fraction that needs seven digits, a fraction without seconds, hours of three
    // digits, and seconds without minutes.
    const _VALUETIME unwritable[] = {Time(14, 5, 9, 1000000), Time(14, 5, U, 5), Time(100, 0, 0, 0),
                                     Time(14, U, 9, 0)};
    for (const auto &t : unwritable) EXPECT_EQ(Format("TM", DICOM_VALUE_TIME, &t, 1), "<error 14>");
}

_VALUEDATETIME DateTime(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint32_t f,
                        int32_t offset) {
    // Zeroed first because the test below compares whole structs by their bytes, so anything not
    // assigned here must be 0 as well.
    _VALUEDATETIME t{};
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hours = h;
    t.minutes = mi;
    t.seconds = s;
    t.fractional = f;
    t.offset = offset;
    return t;
}

// The offset is the signed decimal reading of its four digits, not a number of minutes: +0530 is
// 530 and -0500 is -500. Zero is written as no offset, so a stored +0000 does not come back.
TEST(ValueCodecDateTimes, OffsetsAreSignAndFourDigits) {
    const struct {
        const char *text;
        _VALUEDATETIME value;
        const char *written;
    } cases[] = {
        {"20051208140509.5+0100", DateTime(2005, 12, 8, 14, 5, 9, 500000, 100), "20051208140509.5+0100"},
        {"20051208140509-0500", DateTime(2005, 12, 8, 14, 5, 9, 0, -500), "20051208140509-0500"},
        {"20051208140509+0530", DateTime(2005, 12, 8, 14, 5, 9, 0, 530), "20051208140509+0530"},
        {"20051208140509.000050", DateTime(2005, 12, 8, 14, 5, 9, 50, 0), "20051208140509.00005"},
        {"20051208140509+0000", DateTime(2005, 12, 8, 14, 5, 9, 0, 0), "20051208140509"},
        {"2005", DateTime(2005, U, U, U, U, U, 0, 0), "2005"},
        {"2005+0100", DateTime(2005, U, U, U, U, U, 0, 100), "2005+0100"},
        {"200512081405", DateTime(2005, 12, 8, 14, 5, U, 0, 0), "200512081405"},
        {"2005.12.08 ", DateTime(2005, 12, 8, U, U, U, 0, 0), "20051208"},
        // One value with an offset, not the range from 2005-01-01 to the year 500.
        {"20050101-0500", DateTime(2005, 1, 1, U, U, U, 0, -500), "20050101-0500"},
        {"20050101-20051231", DateTime(U, U, U, U, U, U, 0, 0), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p("DT", c.text);
        ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
        ASSERT_EQ(p.count, 1u);
        const auto &t = p.at<_VALUEDATETIME>(0);
        // Compares all fields at once, including those that must be unset. It relies on the parser
        // leaving no stray bytes in the struct.
        EXPECT_EQ(std::memcmp(&t, &c.value, sizeof t), 0);
        std::string expected = c.written;
        if (expected.size() % 2) expected += ' ';
        EXPECT_EQ(Format("DT", DICOM_VALUE_DATETIME, &c.value, 1), expected);
    }
    for (const char *bad : {"20051208140509+100", "20051208140509.5+01000", "20051208140509.1234567", "2005120",
                            "20051208T140509", "+0100", "20051208140509.5+"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Parsed("DT", bad).result, DICOM_RESULT_BAD_VALUE);
    }
    // In turn: an offset of five digits, an offset with no date before it, and a fraction without
    // seconds.
    const _VALUEDATETIME unwritable[] = {DateTime(2005, 1, 1, 0, 0, 0, 0, 10000),
                                         DateTime(U, U, U, U, U, U, 0, 100),
                                         DateTime(2005, 1, 1, 12, U, U, 5, 0)};
    for (const auto &t : unwritable) EXPECT_EQ(Format("DT", DICOM_VALUE_DATETIME, &t, 1), "<error 14>");
}

// ---- Ranges -------------------------------------------------------------------

TEST(ValueCodecRanges, DateRangesAllTypes) {
    // One value for each range type. The trailing backslash opens a fifth, empty value, which is a
    // valid unset range and not an index past the end.
    const std::string text = "20050101-\\-20051231\\20050101-20051231\\20051208\\";
    const uint32_t n = static_cast<uint32_t>(text.size());
    const struct {
        // 1 has a lower bound, 2 an upper one and 3 both. 0 is a single date held in lower, or an
        // empty value when lower is unset too.
        uint32_t type;
        _VALUEDATE lower, upper;
    } expected[] = {
        {1, {2005, 1, 1}, {U, U, U}},
        {2, {U, U, U}, {2005, 12, 31}},
        {3, {2005, 1, 1}, {2005, 12, 31}},
        {0, {2005, 12, 8}, {U, U, U}},
        {0, {U, U, U}, {U, U, U}},
    };
    std::vector<_VALUEDATERANGE> ranges;
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        _VALUEDATERANGE r;
        // The filler shows up in the comparisons below if the parser skips a field, so unset
        // bounds must be written and not just left alone.
        std::memset(&r, 0x5A, sizeof r);
        ASSERT_EQ(ParseDateRange(text.data(), n, i, &r), DICOM_RESULT_SUCCESS);
        EXPECT_EQ(r.type, expected[i].type);
        EXPECT_EQ(std::memcmp(&r.lower, &expected[i].lower, sizeof r.lower), 0);
        EXPECT_EQ(std::memcmp(&r.upper, &expected[i].upper, sizeof r.upper), 0);
        ranges.push_back(r);
    }
    ValueBytes out;
    ASSERT_EQ(FormatDateRanges(ranges.data(), 5, out), DICOM_RESULT_SUCCESS);
    // The five ranges give back the same 47 characters, plus one pad space.
    EXPECT_EQ(Bytes(out), text + " ");

    // Past the last value: refused, and the range is left as it was.
    _VALUEDATERANGE untouched{7, {1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(ParseDateRange(text.data(), n, 5, &untouched), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ParseDateRange(text.data(), n, 0xFFFFFFFF, &untouched), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(untouched.type, 7u);
    EXPECT_EQ(untouched.lower.year, 1);
    EXPECT_EQ(ParseDateRange(text.data(), n, 0, nullptr), DICOM_RESULT_BAD_PARAMETER);
    // Empty text has no value 0 to read, unlike the empty value after a separator above. The two
    // errors differ: a wrong index is a bad parameter, unreadable text a bad value.
    EXPECT_EQ(ParseDateRange("", 0, 0, &untouched), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ParseDateRange("-", 1, 0, &untouched), DICOM_RESULT_BAD_VALUE);
    EXPECT_EQ(ParseDateRange("2005-01-01", 10, 0, &untouched), DICOM_RESULT_BAD_VALUE);
}

TEST(ValueCodecRanges, LowerBoundOnlyWritesTrailingHyphen) {
    _VALUEDATERANGE r{};
    r.type = 1;
    r.lower = {2005, 1, 1};
    r.upper = {U, U, U};
    ValueBytes out;
    ASSERT_EQ(FormatDateRanges(&r, 1, out), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(out), "20050101- ");
    // The single-value view of the stored text is unset.
    Parsed p("DA", Bytes(out));
    ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
    EXPECT_EQ(p.at<_VALUEDATE>(0).year, U);
    _VALUEDATERANGE back;
    // The stored bytes end in a pad space after the hyphen, which must not be taken for an upper
    // bound.
    ASSERT_EQ(ParseDateRange(out.data(), out.size(), 0, &back), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(back.type, 1u);
    EXPECT_EQ(back.lower.year, 2005);
    EXPECT_EQ(back.lower.day, 1);

    // The types end at 3. An unknown one is refused instead of being written as some other form.
    r.type = 4;
    EXPECT_EQ(FormatDateRanges(&r, 1, out), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(FormatDateRanges(nullptr, 1, out), DICOM_RESULT_BAD_PARAMETER);
}

TEST(ValueCodecRanges, TimeAndDateTimeRanges) {
    _VALUETIMERANGE t;
    ASSERT_EQ(ParseTimeRange("080000.5-170000", 15, 0, &t), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(t.type, 3u);
    EXPECT_EQ(t.lower.hours, 8);
    EXPECT_EQ(t.lower.fractional, 500000u);
    EXPECT_EQ(t.upper.hours, 17);
    ValueBytes out;
    ASSERT_EQ(FormatTimeRanges(&t, 1, out), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(out), "080000.5-170000 ");

    // Hyphens of offsets and the range hyphen in one text.
    const std::string dt = "20050101-0500-20051231+0100";
    _VALUEDATETIMERANGE r;
    ASSERT_EQ(ParseDateTimeRange(dt.data(), static_cast<uint32_t>(dt.size()), 0, &r), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(r.type, 3u);
    EXPECT_EQ(r.lower.year, 2005);
    EXPECT_EQ(r.lower.offset, -500);
    EXPECT_EQ(r.upper.month, 12);
    EXPECT_EQ(r.upper.offset, 100);
    ASSERT_EQ(FormatDateTimeRanges(&r, 1, out), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(out), dt + " ");

    // The same five characters would be an offset after a date.
    ASSERT_EQ(ParseDateTimeRange("-0500", 5, 0, &r), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(r.type, 2u);  // no value before it: the upper bound, year 500
    EXPECT_EQ(r.upper.year, 500);
    EXPECT_EQ(r.upper.offset, 0);
}

// ---- Binary VRs -----------------------------------------------------------------

TEST(ValueCodecBinary, CountsAndUnits) {
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const struct {
        const char *vr;
        uint32_t length;
        uint32_t count;
    } cases[] = {
        {"OW", 7, 3}, {"US", 4, 2}, {"SS", 2, 1}, {"UL", 12, 3}, {"SL", 3, 0}, {"FL", 8, 2}, {"OF", 16, 4},
        {"FD", 16, 2}, {"OD", 15, 1}, {"OL", 8, 2}, {"SV", 16, 2}, {"UV", 8, 1}, {"OV", 16, 2}, {"OB", 7, 7},
        {"UN", 5, 5}, {"SQ", 3, 3}, {"XY", 9, 9},  // not in the VR table: bytes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.vr);
        void *values = nullptr;
        // A value no case expects, so a count that ParseValue leaves unset is noticed.
        uint32_t count = 99;
        ASSERT_EQ(ParseValue(VR(c.vr), bytes, c.length, &values, &count), DICOM_RESULT_SUCCESS);
        EXPECT_EQ(count, c.count);
        // The block knows its own count, and a null block counts as 0, as the SL case shows.
        EXPECT_EQ(ParsedCount(values), c.count);
        if (c.count) {
            ASSERT_NE(values, nullptr);
            EXPECT_EQ(std::memcmp(values, bytes, c.count), 0);
        } else {
            EXPECT_EQ(values, nullptr);
        }
        FreeParsedValue(values);
    }
}

TEST(ValueCodecBinary, TagsAreGroupThenElement) {
    // Group and element are separate 16-bit words. On a little-endian machine, reading the first
    // pair as one 32-bit number would give 0x00100028, so the codec has to put the group in the
    // high half itself.
    const uint16_t stored[] = {0x0028, 0x0010, 0x7FE0, 0x0010};
    Parsed p("AT", std::string(reinterpret_cast<const char *>(stored), sizeof stored));
    ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
    ASSERT_EQ(p.count, 2u);
    EXPECT_EQ(p.at<uint32_t>(0), 0x00280010u);
    EXPECT_EQ(p.at<uint32_t>(1), 0x7FE00010u);
    const uint32_t tags[] = {0x00280010u, 0x7FE00010u};
    EXPECT_EQ(Format("AT", DICOM_VALUE_LONG, tags, 2),
              std::string(reinterpret_cast<const char *>(stored), sizeof stored));
}

TEST(ValueCodecBinary, SetterBytesAndPadding) {
    const uint8_t three[] = {0xAB, 0xCD, 0xEF};
    const int16_t shorts[] = {-1, 2};
    const int32_t longs[] = {7};
    const float floats[] = {1.5f};
    const double doubles[] = {2.5};
    // The expected text gets an explicit length of 4, as the pad byte is a NUL and must be part of
    // the comparison.
    EXPECT_EQ(Format("OB", DICOM_VALUE_CHAR, three, 3), std::string("\xAB\xCD\xEF\0", 4));
    EXPECT_EQ(Format("UN", DICOM_VALUE_CHAR, three, 1), std::string("\xAB\0", 2));
    EXPECT_EQ(Format("US", DICOM_VALUE_SHORT, shorts, 2), std::string(reinterpret_cast<const char *>(shorts), 4));
    EXPECT_EQ(Format("UL", DICOM_VALUE_LONG, longs, 1), std::string(reinterpret_cast<const char *>(longs), 4));
    EXPECT_EQ(Format("FL", DICOM_VALUE_FLOAT, floats, 1), std::string(reinterpret_cast<const char *>(floats), 4));
    EXPECT_EQ(Format("FD", DICOM_VALUE_DOUBLE, doubles, 1), std::string(reinterpret_cast<const char *>(doubles), 8));
    EXPECT_EQ(Format("OB", DICOM_VALUE_CHAR, nullptr, 0), "");
    EXPECT_EQ(Format("OB", DICOM_VALUE_CHAR, nullptr, 1), "<error 9>");
    // The array has three bytes, so the call must be refused from the count alone, before any byte
    // is copied.
    EXPECT_EQ(Format("OB", DICOM_VALUE_CHAR, three, 0xFFFFFFFF), "<error 2>");  // longer than any value
}

// UI is the one character VR in this list padded with NUL; the other character VRs take a space. A
// code that is not in the VR table is treated as bytes and gets 0.
TEST(ValueCodecBinary, PadBytes) {
    const struct {
        const char *vr;
        uint8_t pad;
    } cases[] = {{"UI", 0}, {"OB", 0}, {"UN", 0}, {"AT", 0}, {"SQ", 0}, {"XY", 0}, {"CS", ' '}, {"PN", ' '},
                 {"DA", ' '}, {"DS", ' '}, {"LT", ' '}, {"UT", ' '}, {"UR", ' '}, {"UC", ' '}};
    for (const auto &c : cases) EXPECT_EQ(PadByteOfVR(VR(c.vr)), c.pad) << c.vr;
}

// ---- Access kinds ----------------------------------------------------------------

TEST(ValueCodecKinds, AcceptedVRs) {
    // Indexed by access kind. The spaces between names keep strstr from matching the end of one
    // name with the start of the next.
    const char *accepted[10] = {
        "OB SQ UN", "OW SS US", "AT IS SL UL OL", "FL OF", "DS FD OD", "AE CS LO LT PN SH ST UI UT UC UR",
        "AS", "DA", "TM", "DT",
    };
    // Walks the library's own VR table, so a VR added there fails this test until it is listed
    // under one kind or among the 64-bit exceptions.
    for (_DICOMVR *vr = VDicomVR::GetFirst(); vr; vr = VDicomVR::GetNext(vr)) {
        const char name[3] = {static_cast<char>(vr->code >> 8), static_cast<char>(vr->code), 0};
        int kinds = 0;
        for (unsigned kind = 0; kind < 10; ++kind) {
            const bool expected = std::strstr(accepted[kind], name) != nullptr;
            EXPECT_EQ(KindAcceptsVR(kind, vr->code), expected) << name << " kind " << kind;
            kinds += expected;
        }
        // Only the 64-bit VRs have no typed kind.
        EXPECT_EQ(kinds, std::strstr("SV UV OV", name) ? 0 : 1) << name;
    }
    EXPECT_FALSE(KindAcceptsVR(10, VR("OB")));
    EXPECT_FALSE(KindAcceptsVR(DICOM_VALUE_CHAR, VR("XY")));
    // A setter of the wrong kind writes nothing.
    const int16_t one = 1;
    // The kind has to be checked before the values are read: a LONG setter would read four bytes
    // from this two-byte variable.
    EXPECT_EQ(Format("US", DICOM_VALUE_LONG, &one, 1), "<error 9>");
    EXPECT_EQ(Format("US", DICOM_VALUE_STRING, "1", 1), "<error 9>");
}

TEST(ValueCodecKinds, ValueSizes) {
    EXPECT_EQ(KindValueSize(DICOM_VALUE_CHAR), 1u);
    EXPECT_EQ(KindValueSize(DICOM_VALUE_SHORT), 2u);
    EXPECT_EQ(KindValueSize(DICOM_VALUE_LONG), 4u);
    EXPECT_EQ(KindValueSize(DICOM_VALUE_FLOAT), 4u);
    EXPECT_EQ(KindValueSize(DICOM_VALUE_DOUBLE), 8u);
    // Strings have no fixed width, and 0 is also the size that asks ParsedAt for strings. An
    // unknown kind gives 0 as well, so the size alone does not identify a string.
    EXPECT_EQ(KindValueSize(DICOM_VALUE_STRING), 0u);
    EXPECT_EQ(KindValueSize(DICOM_VALUE_DATETIME), sizeof(_VALUEDATETIME));
    EXPECT_EQ(KindValueSize(42), 0u);
}

// ---- The cache ----------------------------------------------------------------------

TEST(ValueCodecCache, IndexAndCountBounds) {
    const uint16_t words[3] = {10, 20, 30};
    Parsed p("US", std::string(reinterpret_cast<const char *>(words), 6));
    ASSERT_EQ(p.count, 3u);
    auto at = [&](uint32_t index, uint32_t count, uint32_t size) {
        auto *v = static_cast<const uint16_t *>(ParsedAt(p.values, index, count, size));
        // Stored words are unsigned 16-bit numbers, so -1 can't be mistaken for one of them.
        return v ? int(*v) : -1;
    };
    EXPECT_EQ(at(0, kAllValues, 2), 10);
    EXPECT_EQ(at(2, 1, 2), 30);
    EXPECT_EQ(at(2, kAllValues, 2), 30);
    // A count of 0 is accepted as long as the index itself is valid; index 3 of three values fails
    // even then.
    EXPECT_EQ(at(1, 0, 2), 20);
    EXPECT_EQ(at(3, 0, 2), -1);
    EXPECT_EQ(at(1, 3, 2), -1);
    EXPECT_EQ(at(1, 0xFFFFFFFE, 2), -1);  // index + count would wrap in 32 bits
    // 0xFFFFFFFF plus 1 is 0 in 32 bits, so a bounds check on the plain sum would let this index
    // through.
    EXPECT_EQ(at(0xFFFFFFFF, 1, 2), -1);
    EXPECT_EQ(at(0, 3, 4), -1);  // wider values than the cache holds
    EXPECT_EQ(at(0, 1, 0), -1);  // not strings
    EXPECT_EQ(ParsedAt(nullptr, 0, 0, 2), nullptr);

    Parsed s("CS", "A\\B");
    EXPECT_EQ(ParsedAt(s.values, 0, 1, 1), nullptr);  // strings are not numbers
    EXPECT_EQ(s.string(1), "B");
    // Skips "A" and its NUL. A caller that asks for several strings gets the first one and walks
    // on from terminator to terminator.
    EXPECT_STREQ(static_cast<const char *>(ParsedAt(s.values, 0, 2, 0)) + 2, "B");  // laid one after another
}

TEST(ValueCodecCache, FreedThroughTheFamilyThatAllocatedIt) {
    // Selects the family for later allocations, so the two blocks made below belong to family 2
    // although they are released after the switch to family 1.
    V_DicomSetMemoryAllocation(2);
    void *values = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(ParseValue(VR("CS"), "A\\B", 3, &values, &count), DICOM_RESULT_SUCCESS);
    ValueBytes out;
    // The literal holds two strings: "A" with the NUL written out, and "B" with the terminator the
    // compiler adds.
    ASSERT_EQ(FormatValue(VR("CS"), DICOM_VALUE_STRING, "A\0B", 2, out), DICOM_RESULT_SUCCESS);
    V_DicomSetMemoryAllocation(1);
    // With memory checks a wrong family aborts here.
    const std::string longer(101, 'L');  // grows the block of family 2
    ASSERT_EQ(FormatValue(VR("CS"), DICOM_VALUE_STRING, longer.c_str(), 1, out), DICOM_RESULT_SUCCESS);
    FreeParsedValue(values);
    // The move hands over the block, which must still be released through its own family when
    // moved goes out of scope.
    ValueBytes moved = std::move(out);
    EXPECT_EQ(Bytes(moved), longer + " ");
}

TEST(ValueCodecCache, UntrustedLengthsAndBadArguments) {
    // Starts with a pointer that is not null and a count that is not 0, so the checks below prove
    // that a failed parse resets both. Otherwise a caller could free or read a stale block.
    void *values = reinterpret_cast<void *>(1);
    uint32_t count = 5;
    // The buffer holds a single character, so the undefined length has to be refused before it is
    // used as a size.
    EXPECT_EQ(ParseValue(VR("OB"), "x", kUndefinedLength, &values, &count), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ParseValue(VR("OB"), nullptr, 4, &values, &count), DICOM_RESULT_BAD_PARAMETER);
    // A null pointer is fine when the length is 0, while four bytes at null are refused.
    EXPECT_EQ(ParseValue(VR("OB"), nullptr, 0, &values, &count), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ParseValue(VR("OB"), "x", 1, nullptr, &count), DICOM_RESULT_BAD_PARAMETER);
    // A long value of separators: one entry per value, nothing more.
    std::string many(100000, '\\');
    Parsed p("DS", many);
    ASSERT_EQ(p.result, DICOM_RESULT_SUCCESS);
    // 100000 separators enclose 100001 empty values. An empty DS value is valid, so the parse
    // succeeds and the block grows with the number of values.
    EXPECT_EQ(p.count, 100001u);
}

}  // namespace
