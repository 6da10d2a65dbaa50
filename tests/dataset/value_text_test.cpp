// Display text of values by VR, and the parse of that text back.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

using namespace dstest;

namespace {

// Only the first two characters are read, so a caller must pass a string of at least two, such as
// "US".
constexpr unsigned short V(const char *vr) { return DICOM_VR_CODE(vr[0], vr[1]); }

// Goes through both steps of GetConvertValue: a null buffer asks for the size including the final
// NUL, then a buffer of that size is filled. Size 0 becomes "<fail>", because text[size - 1] would
// otherwise index out of range.
std::string Render(VDicomDS &ds, _DICOMELEMENT *e) {
    const uint32_t size = ds.GetConvertValue(e, nullptr);
    if (size == 0) return "<fail>";
    // The filler is not NUL, so the check of the last byte proves that the call wrote the
    // terminator itself.
    std::string text(size, '\x7f');
    EXPECT_EQ(ds.GetConvertValue(e, text.data()), size);
    EXPECT_EQ(text[size - 1], '\0');
    text.resize(size - 1);
    return text;
}

struct Case {
    const char *vr;
    std::vector<unsigned char> stored;  // the value bytes, little endian
    // Used in both directions: the expected display text, and the input that is parsed back.
    const char *text;
    // The number of values handed to SetConvertValue. For LT, "a\\b text" counts as 1, since the
    // backslash is plain text there and not a separator.
    uint32_t count;
};

// Copies up to the first NUL and leaves the terminator out. Values that contain zero bytes are
// therefore given as byte lists in the tables.
std::vector<unsigned char> B(const char *s) { return std::vector<unsigned char>(s, s + std::strlen(s)); }

// Each row must survive a round trip as text, not as bytes. DS "1234567" shows as "1.23457e+06",
// which no longer holds the last digit, and "+0100" in a DT shows as "+100". Stored trailing
// spaces, as in "ABC ", are not part of the expected text.
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"AE", B("STORESCP"), "STORESCP", 1},
        {"CS", B("ORIGINAL\\PRIMARY "), "ORIGINAL\\PRIMARY", 2},
        {"LO", B("Hospital"), "Hospital", 1},
        {"LT", B("a\\b text"), "a\\b text", 1},
        {"PN", B("Doe^Jane"), "Doe^Jane", 1},
        {"SH", B("ABC "), "ABC", 1},
        {"ST", B("short text"), "short text", 1},
        {"UI", B("1.2.840.10008.5.1.4.1.1.2"), "1.2.840.10008.5.1.4.1.1.2", 1},
        {"UT", B("unlimited"), "unlimited", 1},
        {"AS", B("045Y"), "45 years", 1},
        {"AS", B("003W\\010D\\002M"), "3 weeks\\10 days\\2 months", 3},
        {"AT", {0x28, 0x00, 0x10, 0x00}, "0028:0010", 1},
        {"DA", B("20051208"), "12/08/2005", 1},
        {"TM", B("123045.5 "), "12:30:45.500000", 1},
        {"TM", B("070000"), "07:00:00.000000", 1},
        {"DT", B("20051208123045.000001+0100"), "12/08/2005  12:30:45.000001+100", 1},
        {"DT", B("20051208123045-0500 "), "12/08/2005  12:30:45.000000-500", 1},
        {"DS", B("1.5\\-2 "), "1.5\\-2", 2},
        {"DS", B("1234567"), "1.23457e+06", 1},
        {"FD", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, "1.5", 1},
        {"FL", {0, 0, 0xC0, 0x3F}, "1.500000", 1},
        {"OF", {0, 0, 0x20, 0xC0}, "-2.500000", 1},
        {"IS", B("-12\\7 "), "-12\\7", 2},
        {"SL", {0xFE, 0xFF, 0xFF, 0xFF}, "-2", 1},
        {"UL", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295", 1},
        {"US", {0xFF, 0xFF, 0x01, 0x00}, "65535\\1", 2},
        {"OW", {0x34, 0x12}, "4660", 1},
        {"SS", {0xFE, 0xFF}, "-2", 1},
        {"OB", {0x01, 0xAB}, "01\\AB", 2},
        {"UN", {0x00, 0xFF}, "00\\FF", 2},
    };
    return cases;
}

TEST(GetConvertValue, EveryVRFormatAndItsParseBack) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(std::string(c.vr) + " " + c.text);
        VDicomDS ds;
        // Group 0009 is odd and so private. The standard ties no VR to such a tag, which lets one
        // tag serve every row with the VR of that row.
        _DICOMELEMENT *e = Top(ds, 0x00091010, V(c.vr));
        ASSERT_TRUE(ds.SetBinaryValue(e, c.stored.data(), static_cast<uint32_t>(c.stored.size())));
        EXPECT_EQ(Render(ds, e), c.text);
        EXPECT_EQ(e->values, nullptr);  // the cache is dropped again
        // Parsing the text gives a value that renders the same.
        _DICOMELEMENT *back = Top(ds, 0x00091012, V(c.vr));
        ASSERT_TRUE(ds.SetConvertValue(back, c.text, c.count));
        // Compares the two renderings and not the stored bytes, since the display text may have
        // dropped digits or padding.
        EXPECT_EQ(Render(ds, back), c.text);
    }
}

TEST(GetConvertValue, RangesAndTheSizeProtocol) {
    VDicomDS ds;
    _DICOMELEMENT *da = Top(ds, 0x00080020);
    // The range has 17 characters. Length 18 takes in the literal's NUL as padding to an even
    // length, and the text must not show it.
    ASSERT_TRUE(ds.SetBinaryValue(da, "20050101-20051231", 18));
    EXPECT_EQ(Render(ds, da), "01/01/2005-12/31/2005");
    ASSERT_TRUE(ds.SetBinaryValue(da, "20050101-", 9));
    EXPECT_EQ(Render(ds, da), "01/01/2005-");
    _DICOMELEMENT *tm = Top(ds, 0x00080030);
    // A time without seconds is displayed with seconds and fraction filled with zeros, and the
    // leading hyphen keeps the range open at its start.
    ASSERT_TRUE(ds.SetBinaryValue(tm, "-1200 ", 6));
    EXPECT_EQ(Render(ds, tm), "-12:00:00.000000");
    // Ranges read back as ranges.
    ASSERT_TRUE(ds.SetConvertValue(da, "01/01/2005-12/31/2005", 1));
    // Two dates and a hyphen make 17 characters, so a space pads the stored value to 18. The open
    // range below grows from 9 to 10 in the same way.
    EXPECT_EQ(Value(ds, da), B("20050101-20051231 "));
    ASSERT_TRUE(ds.SetConvertValue(da, "-12/31/2005", 1));
    EXPECT_EQ(Value(ds, da), B("-20051231 "));
    ASSERT_TRUE(ds.SetConvertValue(tm, "-12:00:00.000000", 1));
    EXPECT_EQ(Render(ds, tm), "-12:00:00.000000");

    _DICOMELEMENT *uid = Top(ds, 0x00080016);
    ASSERT_TRUE(ds.SetStringValue(uid, "1.2.3", 1));
    // Five characters plus the NUL; padding of the stored value must not be counted.
    EXPECT_EQ(ds.GetConvertValue(uid, nullptr), 6u);
    _DICOMELEMENT *ob = Top(ds, 0x00091020, kOB);
    ASSERT_TRUE(ds.SetBinaryValue(ob, "\x01\xAB", 2));
    // Two bytes show as "01\\AB", which is five characters, plus the NUL.
    EXPECT_EQ(ds.GetConvertValue(ob, nullptr), 6u);
}

// Mostly checks the stored bytes instead of rendering them again, so that a parse error and a
// matching format error cannot cancel each other out.
TEST(SetConvertValue, ParsesByVR) {
    VDicomDS ds;
    _DICOMELEMENT *da = Top(ds, 0x00080020);
    // The month comes first: 12/08/2005 is 8 December and is stored as 20051208.
    ASSERT_TRUE(ds.SetConvertValue(da, "12/08/2005", 1));
    EXPECT_EQ(Value(ds, da), B("20051208"));
    _DICOMELEMENT *as = Top(ds, 0x00101010);
    ASSERT_TRUE(ds.SetConvertValue(as, "3 weeks", 1));
    EXPECT_EQ(Value(ds, as), B("003W"));
    // Other references read back as years.
    ASSERT_TRUE(ds.SetConvertValue(as, "7 ", 1));
    EXPECT_EQ(Value(ds, as), B("007Y"));
    _DICOMELEMENT *at = Top(ds, 0x00209165, DICOM_VR_CODE('A', 'T'));
    // Both ':' and ',' separate group and element, and lower case hex digits are accepted. Each
    // half is stored as its own little endian 16-bit number, so 7fe0 becomes E0 7F.
    ASSERT_TRUE(ds.SetConvertValue(at, "0028:0010\\7fe0,0010", 2));
    EXPECT_EQ(Value(ds, at), (std::vector<unsigned char>{0x28, 0, 0x10, 0, 0xE0, 0x7F, 0x10, 0}));
    // Only the first count values are taken; padding spaces do not matter.
    _DICOMELEMENT *us = Top(ds, 0x00280010);
    ASSERT_TRUE(ds.SetConvertValue(us, " 12 \\3", 1));
    EXPECT_EQ(Value(ds, us), (std::vector<unsigned char>{12, 0}));
    ASSERT_TRUE(ds.SetConvertValue(as, "1 day", 1));
    EXPECT_EQ(Value(ds, as), B("001D"));
    // A leap day, a leap second, the largest offset.
    ASSERT_TRUE(ds.SetConvertValue(da, "02/29/2024", 1));
    _DICOMELEMENT *tm = Top(ds, 0x00080030);
    ASSERT_TRUE(ds.SetConvertValue(tm, "23:59:60", 1));
    EXPECT_EQ(Value(ds, tm), B("235960"));
    _DICOMELEMENT *dt = Top(ds, 0x0008002A, DICOM_VR_CODE('D', 'T'));
    ASSERT_TRUE(ds.SetConvertValue(dt, "12/08/2005", 1));
    ASSERT_TRUE(ds.SetConvertValue(dt, "12/08/2005  12:30:45.000001+1400", 1));
    EXPECT_EQ(Render(ds, dt), "12/08/2005  12:30:45.000001+1400");
    // Count 0 empties the value.
    ASSERT_TRUE(ds.SetConvertValue(da, nullptr, 0));
    EXPECT_EQ(da->length, 0u);
    // An empty value reports size 0, the same result as a failure, so Render cannot be used on it.
    EXPECT_EQ(ds.GetConvertValue(da, nullptr), 0u);
    // Missing date numbers stay 0; a value without any number is empty.
    ASSERT_TRUE(ds.SetConvertValue(da, "\\12/08/2005", 2));
    // The empty first value keeps its place as a bare separator. Separator and date make 9
    // characters, and a space pads them to 10.
    EXPECT_EQ(Value(ds, da), B("\\20051208 "));
}

// Covers calls that are refused because of the element or the arguments, whatever the text says.
TEST(SetConvertValue, Refusals) {
    VDicomDS ds;
    _DICOMELEMENT *seq = Sequence(ds, nullptr, 0x00081140);
    EXPECT_EQ(ds.SetConvertValue(seq, "1", 1), 0u);
    EXPECT_EQ(ds.GetConvertValue(seq, nullptr), 0u);
    EXPECT_EQ(ds.SetConvertValue(nullptr, "1", 1), 0u);
    EXPECT_EQ(ds.GetConvertValue(nullptr, nullptr), 0u);
    _DICOMELEMENT *us = Top(ds, 0x00280010);
    EXPECT_EQ(ds.SetConvertValue(us, nullptr, 1), 0u);
    // A foreign element is refused while a debug callback watches.
    VDicomDS other;
    _DICOMELEMENT *foreign = Top(other, 0x00100010);
    ds.SetDebugDS([](_DICOMELEMENT *, unsigned short, void *) -> unsigned int { return 1; }, nullptr);
    EXPECT_EQ(ds.SetConvertValue(foreign, "x", 1), 0u);
    EXPECT_EQ(V_DicomGetConvertValue(&ds, foreign, nullptr), 0u);
}

// Text that does not parse completely for the VR, numbers outside its
// range and dates or times that do not exist are refused, and the element
// keeps its value.
TEST(SetConvertValue, RefusesWhatTheVRCannotHold) {
    struct Bad {
        const char *vr;
        const char *text;
        uint32_t count;
    };
    // Many rows sit one step outside a limit: 65536 for OW, 32768 and -32769 for SS, 4294967296
    // for UL. "100" fails for OB because the digits are hex and one byte ends at FF. 1900 was no
    // leap year, so its 29 February does not exist.
    const Bad cases[] = {
        {"US", "abc", 1}, {"US", "-1", 1}, {"US", "70000", 1}, {"US", "12px", 1}, {"US", "", 1},
        {"US", "1\\x", 2}, {"US", "1.5", 1}, {"OW", "65536", 1},
        {"SS", "32768", 1}, {"SS", "-32769", 1},
        {"UL", "-1", 1}, {"UL", "4294967296", 1}, {"SL", "2147483648", 1}, {"SL", "-2147483649", 1},
        {"IS", "1.5", 1}, {"IS", "abc", 1}, {"IS", "2147483648", 1}, {"IS", "99999999999999999999", 1},
        {"DS", "abc", 1}, {"DS", "1.5x", 1}, {"DS", "inf", 1}, {"DS", "nan", 1}, {"DS", "1e400", 1},
        {"FL", "1e39", 1}, {"FL", "x", 1}, {"FD", "1,5", 1},
        {"DA", "31/12/1970", 1}, {"DA", "02/30/1970", 1}, {"DA", "02/29/1900", 1}, {"DA", "00/10/1970", 1},
        {"DA", "13/01/1970", 1}, {"DA", "01/01", 1}, {"DA", "x", 1}, {"DA", "01/01/1970x", 1},
        {"DA", "-", 1}, {"DA", "01/01/10000", 1},
        {"TM", "25:00:00", 1}, {"TM", "24:00", 1}, {"TM", "12:60", 1}, {"TM", "12:00:61", 1},
        {"TM", "12:00:00.1234567", 1}, {"TM", "noon", 1}, {"TM", "12:", 1},
        {"DT", "12/08/2005  25:00:00", 1}, {"DT", "12/08/2005  12:00:00+1500", 1},
        {"DT", "12/08/2005  12:00:00+0160", 1}, {"DT", "02/30/2005", 1}, {"DT", "12/08/2005x", 1},
        {"AS", "abc", 1}, {"AS", "1000 years", 1}, {"AS", "3 fortnights", 1}, {"AS", "", 1},
        {"AT", "0028", 1}, {"AT", "12345,0010", 1}, {"AT", "0028:0010x", 1}, {"AT", "zz:0010", 1},
        {"OB", "100", 1}, {"OB", "g", 1}, {"UN", "", 1}, {"SV", "9223372036854775808", 1},
        {"UV", "-1", 1}, {"UV", "18446744073709551616", 1},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(std::string(c.vr) + " \"" + c.text + "\"");
        VDicomDS ds;
        _DICOMELEMENT *e = Top(ds, 0x00091010, V(c.vr));
        // AS rows start with a value of 4 bytes, so a refusal that cleared the element would show
        // in the length. The other rows start empty and must stay empty.
        const char *old = c.vr[0] == 'A' && c.vr[1] == 'S' ? "001D" : nullptr;
        if (old) ASSERT_TRUE(ds.SetBinaryValue(e, old, 4));
        EXPECT_EQ(ds.SetConvertValue(e, c.text, c.count), 0u);
        EXPECT_EQ(e->length, old ? 4u : 0u);
    }
    // A refused value leaves an earlier one in place.
    VDicomDS ds;
    _DICOMELEMENT *rows = Top(ds, 0x00280010);
    ASSERT_TRUE(ds.SetConvertValue(rows, "512", 1));
    EXPECT_EQ(ds.SetConvertValue(rows, "70000", 1), 0u);
    // 512 is 0x0200, stored low byte first as 00 02.
    EXPECT_EQ(Value(ds, rows), (std::vector<unsigned char>{0x00, 0x02}));
}

// With a decimal comma in force, locale-dependent number functions would print "1,500000" and stop
// reading "2.25" at the point.
TEST(GetConvertValue, NumbersIgnoreTheLocale) {
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    // The string returned by setlocale may be overwritten by later calls, so it is copied before
    // the locale changes.
    std::string saved = previous ? previous : "C";
    const char *comma = CommaLocale();
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma, and localedef (package locales) cannot make one";
    ASSERT_NE(std::setlocale(LC_NUMERIC, comma), nullptr);
    VDicomDS ds;
    _DICOMELEMENT *fl = Top(ds, 0x00091010, DICOM_VR_CODE('F', 'L'));
    const float v = 1.5f;
    ds.SetFloatValue(fl, &v, 1);
    std::string text = Render(ds, fl);
    // The result needs no check here: if the text were refused, the element would still hold 1.5
    // and the last comparison would fail.
    ds.SetConvertValue(fl, "2.25", 1);
    std::string back = Render(ds, fl);
    // The locale belongs to the whole process, so it is restored before the results are compared
    // and before another test runs.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, "1.500000");
    EXPECT_EQ(back, "2.250000");
}

}  // namespace
