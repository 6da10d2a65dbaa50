// PS3.4 C.2.2.2 attribute matching, one table row per rule and edge.
#include "qr/matching.h"

#include <gtest/gtest.h>

#include <string>

#include "vdicom/dictionary.h"

namespace {

struct Case {
    const char *vr;
    const char *key;
    std::string value;
    bool match;
};

const Case kCases[] = {
    // Universal matching: an empty key, "*", padding only.
    {"LO", "", "anything", true},
    {"LO", "", "", true},
    {"PN", "*", "", true},
    {"DA", "  ", "20200101", true},
    // Single value: exact, padding never matters.
    {"SH", "ABC", "ABC ", true},
    {"SH", "ABC ", "ABC", true},
    {"SH", "ABC", "ABCD", false},
    {"SH", "abc", "ABC", false},
    {"CS", "CT", "MR", false},
    {"UI", "1.2.3", std::string("1.2.3\0", 6), true},
    {"UI", "1.2.3", "1.2.30", false},
    // Wild cards.
    {"LO", "A*", "ABC", true},
    {"LO", "*C", "ABC", true},
    {"LO", "A*C", "AC", true},
    {"LO", "A?C", "ABC", true},
    {"LO", "A?C", "AC", false},
    {"LO", "??", "A", false},
    {"LO", "*B*", "xxBxx", true},
    // On decoded text "?" is one character, several bytes of UTF-8.
    {"LO", "?", "\xC3\xA9", true},
    {"LO", "??", "\xC3\xA9", false},
    {"PN", "Wang^?=*", "Wang^\xE7\x8E\x8B=x", true},
    {"LO", "A*B*C", "AxxBxxBxC", true},
    {"LO", "A*B*C", "AxxCxxB", false},
    {"LO", "a*", "ABC", false},
    // PN is case-insensitive, with or without wild cards.
    {"PN", "doe^john", "DOE^JOHN", true},
    {"PN", "do*", "Doe^Jane", true},
    {"PN", "smith*", "Doe^Jane", false},
    // A multi-valued value matches when any value does.
    {"CS", "SECONDARY", "ORIGINAL\\SECONDARY", true},
    {"CS", "DERIVED", "ORIGINAL\\SECONDARY", false},
    {"LO", "B*", "A\\Bee", true},
    // Text VRs hold one value: a backslash is a character.
    {"LT", "A\\B", "A\\B", true},
    {"ST", "B*", "A\\B", false},
    // Lists of UIDs.
    {"UI", "1.2.3\\1.2.4", "1.2.4", true},
    {"UI", "1.2.3\\1.2.4", "1.2.5", false},
    {"UI", "1.2.3\\", "1.2.3", true},
    // A key list on a CS (Modalities in Study "CT\MR").
    {"CS", "CT\\MR", "MR\\PT", true},
    {"CS", "CT\\MR", "US", false},
    // Dates: single, ranges closed and open on either side, old form.
    {"DA", "20200101", "20200101", true},
    {"DA", "20200101", "20200102", false},
    {"DA", "20200101-20200131", "20200115", true},
    {"DA", "20200101-20200131", "20200131", true},
    {"DA", "20200101-20200131", "20200201", false},
    {"DA", "20200101-", "20991231", true},
    {"DA", "20200101-", "20191231", false},
    {"DA", "-20200101", "19000101", true},
    {"DA", "-20200101", "20200102", false},
    {"DA", "2020.01.01-2020.01.31", "20200110", true},
    {"DA", "20200110", "2020.01.10", true},
    {"DA", "20200101-20200131", "", false},
    {"DA", "20200101-20200131", "garbage", false},
    {"DA", "20200101", "2020-01-01", false},
    // Times compare as times: partial keys cover their unit.
    {"TM", "10", "103000", true},
    {"TM", "10", "110000", false},
    {"TM", "1030", "103059.999", true},
    {"TM", "103000", "103000.000000", true},
    {"TM", "1000-1100", "105959.5", true},
    {"TM", "1000-1100", "110059", true},
    {"TM", "1000-1100", "110100", false},
    {"TM", "1000-1100", "09", false},
    {"TM", "-0930", "0930", true},
    {"TM", "-0930", "0931", false},
    {"TM", "12-", "120000", true},
    {"TM", "12-", "1159", false},
    {"TM", "10:30-11:00", "10:45:00", true},
    {"TM", "0930-", "093000.5", true},
    {"TM", "093000.5-", "093000.4", false},
    // Date-times: partial precision, offsets, ranges of years.
    {"DT", "2020", "20200615123000", true},
    {"DT", "2020-2021", "20211231235959", true},
    {"DT", "2020-2021", "2022", false},
    {"DT", "20200101120000-", "20200101115959", false},
    {"DT", "20200101120000-", "20200101120000.5", true},
    {"DT", "-202001", "20200131235959", true},
    {"DT", "-202001", "20200201", false},
    {"DT", "20200101120000+0100", "20200101110000+0000", true},
    {"DT", "20200101120000-0500-20200101130000-0500", "20200101180000+0000", true},
    {"DT", "20200101120000-0500-20200101130000-0500", "20200101190000+0000", false},
    // Numbers compare as numbers.
    {"IS", "3", "03", true},
    {"IS", "3", "4", false},
    {"DS", "1.5", "1.50", true},
    {"US", "512", "512", true},
};

unsigned short Code(const char *vr) { return DICOM_VR_CODE(vr[0], vr[1]); }

TEST(Matching, Table) {
    for (const Case &c : kCases) {
        EXPECT_EQ(qr::MatchValue(Code(c.vr), c.key, c.value), c.match)
            << c.vr << " key \"" << c.key << "\" value \"" << c.value << "\"";
    }
}

// The one case a C string cannot hold: a key of a lone NUL pads to empty.
TEST(Matching, NulPaddedKey) {
    EXPECT_TRUE(qr::MatchValue(Code("UI"), std::string("1.2.3\0", 6), "1.2.3"));
    EXPECT_TRUE(qr::MatchValue(Code("UI"), std::string("\0", 1), "1.2.3"));
}

}  // namespace
