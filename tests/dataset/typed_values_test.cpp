// Typed values through the data set: which access kinds read which VRs,
// counts and ranges of values, typed round trips in both byte orders and in
// group 0002, the parsed-value cache and what drops it, the range forms,
// 64-bit integers, find-and-convert, and values whose length the file does
// not back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dataset/typed_values.h"
#include "dataset/value_storage.h"
#include "support.h"

using namespace dstest;
using namespace vdicom::detail;

namespace {

// Reads name[0] and name[1] without a check, so the name must have at least two characters; the
// tables below pass two-letter VR codes.
unsigned short VR(const char *name) { return DICOM_VR_CODE(name[0], name[1]); }

// Strings laid one after another, as SetStringValue takes them.
std::string Packed(const std::vector<std::string> &values) {
    // Each value gets its own closing NUL, the last one too: {" A ", "B "} becomes the 7 bytes " A
    // \0B \0". Nothing marks the end of the list, so the caller has to pass the number of values
    // along with the pointer.
    std::string s;
    for (const auto &v : values) s += v + '\0';
    return s;
}

// Gives each test a fresh data set and scratch folder, with helpers that put raw bytes in and take
// raw bytes out past the typed setters and getters. That lets a test check one direction at a
// time: known bytes through a getter, or a setter's result against known bytes.
class TypedValues : public ::testing::Test {
protected:
    // Inserts at the top level with the VR given and stores the bytes as they stand, so the caller
    // supplies padding and byte order itself. Without bytes the element stays empty, ready for a
    // setter. A refused insert is recorded as a failure but the test runs on, and the caller gets
    // null.
    _DICOMELEMENT *Element(uint32_t tag, const char *vr, const std::string &bytes = "") {
        _DICOMELEMENT *e = m_ds.InsertElement(nullptr, 0, tag, VR(vr), 0, 0);
        EXPECT_NE(e, nullptr);
        if (e && !bytes.empty()) {
            EXPECT_TRUE(m_ds.SetBinaryValue(e, bytes.data(), static_cast<uint32_t>(bytes.size())));
        }
        return e;
    }
    // The bytes as stored, in the set's byte order.
    std::string Stored(_DICOMELEMENT *e) {
        // A zero length gives "" without a read. A failed read comes back as text, so the
        // comparison in the test fails and shows the reason instead of a string of NULs.
        std::string s(e->length, '\0');
        if (e->length && !ReadStoredValue(e, s.data(), 0, e->length)) return "<read failed>";
        return s;
    }
    // Replaces the whole set of flags and converts nothing already stored. Call it before the
    // values under test are set, because bytes written earlier keep the order they were written
    // in.
    void BigEndian() { DataSetAccess::Flags(m_ds) = DICOM_DS_META_INFORMATION | DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR; }

    // The order of these two members matters: m_ds is built with the path from m_dir, so the
    // folder must exist first. Members are destroyed in reverse, so the set is gone before the
    // folder is emptied and removed.
    TempDir m_dir;
    VDicomDS m_ds{m_dir.c_str()};
};

// ---- which kinds read which VRs --------------------------------------------------

// One value of each VR, valid for it, and 8 bytes for the binary ones so
// that any kind's value would fit.
struct Sample {
    const char *vr;
    std::string bytes;
};
// A VR added here also needs a place in the accepted lists of the next test. One that stands in
// none of them is expected to be refused by all ten getters, as SV is.
const Sample kSamples[] = {
    {"OB", std::string(8, '\1')}, {"UN", std::string(8, '\1')}, {"OW", std::string(8, '\1')},
    {"SS", std::string(8, '\1')}, {"US", std::string(8, '\1')}, {"AT", std::string(8, '\1')},
    {"SL", std::string(8, '\1')}, {"UL", std::string(8, '\1')}, {"OL", std::string(8, '\1')},
    {"FL", std::string(8, '\0')}, {"OF", std::string(8, '\0')}, {"FD", std::string(8, '\0')},
    {"OD", std::string(8, '\0')}, {"IS", "12"},       {"DS", "1.5 "},     {"AE", "STORESCP"},
    {"CS", "CT"},                 {"LO", "Lo"},       {"LT", "Text"},     {"PN", "Doe^J "},
    {"SH", "Sh"},                 {"ST", "Text"},     {"UI", "1.2"},      {"UT", "Text"},
    {"UC", "Uc"},                 {"UR", "http://x/ "}, {"AS", "045Y"},   {"DA", "20051208"},
    {"TM", "140509"},             {"DT", "20051208"}, {"SV", std::string(8, '\1')},
};

TEST_F(TypedValues, EachKindReadsExactlyItsVRs) {
    // The position in this array is the kind number, and accepted uses the same order; an entry
    // moved in one must move in the other. The casts give getters of ten different return types
    // one signature, since only null or not null is compared.
    const std::function<void *(VDicomDS &, _DICOMELEMENT *)> getters[] = {
        [](VDicomDS &ds, _DICOMELEMENT *e) { return static_cast<void *>(ds.GetCharValue(e, 0, 1)); },
        [](VDicomDS &ds, _DICOMELEMENT *e) { return static_cast<void *>(ds.GetShortValue(e, 0, 1)); },
        [](VDicomDS &ds, _DICOMELEMENT *e) { return static_cast<void *>(ds.GetLongValue(e, 0, 1)); },
        [](VDicomDS &ds, _DICOMELEMENT *e) { return static_cast<void *>(ds.GetFloatValue(e, 0, 1)); },
        [](VDicomDS &ds, _DICOMELEMENT *e) { return static_cast<void *>(ds.GetDoubleValue(e, 0, 1)); },
        [](VDicomDS &ds, _DICOMELEMENT *e) { return static_cast<void *>(ds.GetStringValue(e, 0, 1)); },
        [](VDicomDS &ds, _DICOMELEMENT *e) { return static_cast<void *>(ds.GetAgeValue(e, 0, 1)); },
        [](VDicomDS &ds, _DICOMELEMENT *e) { return static_cast<void *>(ds.GetDateValue(e, 0, 1)); },
        [](VDicomDS &ds, _DICOMELEMENT *e) { return static_cast<void *>(ds.GetTimeValue(e, 0, 1)); },
        [](VDicomDS &ds, _DICOMELEMENT *e) { return static_cast<void *>(ds.GetDateTimeValue(e, 0, 1)); },
    };
    // Char, short, long, float, double, string, age, date, time, date-time.
    const char *accepted[] = {"OB UN", "OW SS US", "AT IS SL UL OL", "FL OF", "DS FD OD",
                              "AE CS LO LT PN SH ST UI UT UC UR", "AS", "DA", "TM", "DT"};
    // Every sample gets a tag of its own in a private group, counting up from (0009,1000). The VR
    // is passed in explicitly, so the same range can hold any of them.
    uint32_t tag = DICOM_TAG(0x0009, 0x1000);
    for (const Sample &s : kSamples) {
        _DICOMELEMENT *e = Element(tag++, s.vr, s.bytes);
        for (unsigned kind = 0; kind < 10; ++kind) {
            // A substring search is enough here: VR names have two letters and the lists part them
            // with a space, so a match cannot straddle two names.
            const bool expected = std::string(accepted[kind]).find(s.vr) != std::string::npos;
            EXPECT_EQ(getters[kind](m_ds, e) != nullptr, expected) << s.vr << " kind " << kind;
        }
    }
    // Sequences are of the char kind but hold items, never values.
    _DICOMELEMENT *sq = Sequence(m_ds, nullptr, DICOM_TAG(0x0008, 0x1115));
    EXPECT_EQ(m_ds.GetCharValue(sq, 0, 1), nullptr);
    EXPECT_EQ(m_ds.GetCountValue(sq), 0u);
    const char one = 1;
    EXPECT_EQ(m_ds.SetCharValue(sq, &one, 1), 0u);
}

TEST_F(TypedValues, SettersRefuseVRsOutsideTheirKind) {
    _DICOMELEMENT *us = Element(DICOM_TAG(0x0028, 0x0010), "US");
    _DICOMELEMENT *cs = Element(DICOM_TAG(0x0008, 0x0060), "CS");
    const short s = 1;
    const int32_t l = 1;
    const double d = 1;
    const _VALUEDATE date{2005, 1, 1};
    EXPECT_EQ(m_ds.SetLongValue(us, &l, 1), 0u);
    EXPECT_EQ(m_ds.SetDoubleValue(us, &d, 1), 0u);
    EXPECT_EQ(m_ds.SetStringValue(us, "1", 1), 0u);
    EXPECT_EQ(m_ds.SetShortValue(cs, &s, 1), 0u);
    EXPECT_EQ(m_ds.SetDateValue(cs, &date, 1), 0u);
    // A refused setter must leave the element as it was, here still empty. The two matching
    // setters at the end then succeed on the same elements, which shows that the VR was the reason
    // for the refusals.
    EXPECT_EQ(us->length, 0u);
    EXPECT_EQ(cs->length, 0u);
    EXPECT_EQ(m_ds.SetShortValue(us, &s, 1), 1u);
    EXPECT_EQ(m_ds.SetStringValue(cs, "CT", 1), 1u);
}

// ---- counts and the values asked for ---------------------------------------------

TEST_F(TypedValues, CountsAndIndexes) {
    _DICOMELEMENT *type = Element(DICOM_TAG(0x0008, 0x0008), "CS", "ORIGINAL\\PRIMARY\\AXIAL ");
    EXPECT_EQ(m_ds.GetCountValue(type), 3u);
    EXPECT_STREQ(m_ds.GetStringValue(type, 2, 1), "AXIAL");
    // DICOM_APPEND as the count stands for every value from the index on; the result points at the
    // first of them.
    EXPECT_STREQ(m_ds.GetStringValue(type, 0, DICOM_APPEND), "ORIGINAL");
    EXPECT_EQ(m_ds.GetStringValue(type, 3, 1), nullptr);
    // Index 2 with count 2 needs a fourth value. The typed getters refuse such a request as a
    // whole rather than return fewer values, unlike FindGetValue, which delivers what is left.
    EXPECT_EQ(m_ds.GetStringValue(type, 2, 2), nullptr);

    _DICOMELEMENT *empties = Element(DICOM_TAG(0x0008, 0x0060), "CS", "A\\\\B ");
    EXPECT_EQ(m_ds.GetCountValue(empties), 3u);
    // An empty text value between two backslashes counts and reads as "", not as null. An empty
    // date is different: its getter returns null.
    EXPECT_STREQ(m_ds.GetStringValue(empties, 1, 1), "");

    _DICOMELEMENT *ow = Element(DICOM_TAG(0x0009, 0x1010), "OW", "1234567");
    // Seven bytes hold three 16-bit values; the odd byte at the end belongs to none of them and is
    // not counted.
    EXPECT_EQ(m_ds.GetCountValue(ow), 3u);
    EXPECT_NE(m_ds.GetShortValue(ow, 1, DICOM_APPEND), nullptr);
    EXPECT_NE(m_ds.GetShortValue(ow, 0, 3), nullptr);
    EXPECT_EQ(m_ds.GetShortValue(ow, 0, 4), nullptr);
    // Index 3 is just past the last value. Nothing is left to deliver from there, and that is a
    // refusal even with the largest possible count.
    EXPECT_EQ(m_ds.GetShortValue(ow, 3, 0xFFFFFFFFu), nullptr);
    // index + count would wrap round to a small number.
    EXPECT_EQ(m_ds.GetShortValue(ow, 2, 0xFFFFFFFEu), nullptr);
    // In 32 bits 0xFFFFFFFF + 2 comes to 1, which is below the 3 values held, so a check on the
    // sum alone would let this through. The index has to be compared with the count of values
    // first.
    EXPECT_EQ(m_ds.GetShortValue(ow, 0xFFFFFFFFu, 2), nullptr);

    _DICOMELEMENT *empty = Element(DICOM_TAG(0x0010, 0x0010), "PN");
    EXPECT_EQ(m_ds.GetCountValue(empty), 0u);
    EXPECT_EQ(m_ds.GetStringValue(empty, 0, 1), nullptr);
    EXPECT_EQ(m_ds.GetCountValue(nullptr), 0u);

    _DICOMELEMENT *bad = Element(DICOM_TAG(0x0020, 0x0013), "IS", "12a ");
    // The count comes from the parsed values, not from the backslashes alone: text that is no
    // integer gives 0, the same answer as an empty element or a null one.
    EXPECT_EQ(m_ds.GetCountValue(bad), 0u);
    EXPECT_EQ(m_ds.GetLongValue(bad, 0, 1), nullptr);
}

TEST_F(TypedValues, GettersStripPaddingSettersAddIt) {
    _DICOMELEMENT *uid = Element(DICOM_TAG(0x0008, 0x0018), "UI");
    ASSERT_TRUE(m_ds.SetStringValue(uid, "1.2.3", 1));
    // The five characters are brought to an even length with a NUL, the pad byte of UI; text VRs
    // such as LT below get a space.
    EXPECT_EQ(Stored(uid), std::string("1.2.3\0", 6));
    EXPECT_STREQ(m_ds.GetStringValue(uid, 0, 1), "1.2.3");

    // PS3.5 6.2: leading and trailing spaces of the joined text go, the
    // ones inside stay.
    _DICOMELEMENT *lo = Element(DICOM_TAG(0x0008, 0x0070), "LO");
    const std::string two = Packed({" A ", "B "});
    ASSERT_TRUE(m_ds.SetStringValue(lo, two.data(), 2));
    // The joined text is " A \B ". Its outer spaces go, while the one before the backslash is
    // inside and is stored. The result has 4 bytes, already even, so no pad follows. The getter
    // trims each value by itself, which is why it still returns "A".
    EXPECT_EQ(Stored(lo), "A \\B");
    EXPECT_STREQ(m_ds.GetStringValue(lo, 0, 1), "A");

    _DICOMELEMENT *lt = Element(DICOM_TAG(0x0008, 0x4000), "LT");
    ASSERT_TRUE(m_ds.SetStringValue(lt, "  two words", 1));
    // Leading spaces of an LT are part of the text and stay. The 11 characters get one space as
    // padding, and the getter takes off only that trailing one.
    EXPECT_EQ(Stored(lt), "  two words ");
    EXPECT_STREQ(m_ds.GetStringValue(lt, 0, 1), "  two words");

    // Some writers pad with NULs where a space belongs.
    _DICOMELEMENT *sh = Element(DICOM_TAG(0x0008, 0x0050), "SH", std::string("ACC\0", 4));
    EXPECT_STREQ(m_ds.GetStringValue(sh, 0, 1), "ACC");

    // Binary values are stored as given, odd or not.
    _DICOMELEMENT *ob = Element(DICOM_TAG(0x0009, 0x1010), "OB");
    ASSERT_TRUE(m_ds.SetBinaryValue(ob, "abc", 3));
    EXPECT_EQ(Stored(ob), "abc");
    // Four bytes set to zero for a value of three: GetBinaryValue is asked for three bytes, and
    // the fourth ends the string for the comparison.
    char back[4] = {};
    ASSERT_TRUE(m_ds.GetBinaryValue(ob, back, 3));
    EXPECT_STREQ(back, "abc");
    // The typed setter for the same element does pad: three bytes become four, with a NUL. Only
    // SetBinaryValue leaves an odd length alone.
    ASSERT_TRUE(m_ds.SetCharValue(ob, "abc", 3));
    EXPECT_EQ(Stored(ob), std::string("abc\0", 4));
}

// ---- round trips --------------------------------------------------------------------

// A typed value set through an element, the bytes it is stored as in a
// little-endian and in a big-endian set, and the value read back.
struct RoundTrip {
    const char *name;
    uint32_t tag;
    const char *vr;
    // Returns what the setter returns, which is 1 for success and not the number of values stored.
    // The stored bytes are compared before check runs, so a setter and a getter that err in the
    // same way cannot hide each other.
    std::function<unsigned(VDicomDS &, _DICOMELEMENT *)> set;
    std::string little;  // stored bytes in little endian
    std::string big;     // stored bytes in big endian
    std::function<bool(VDicomDS &, _DICOMELEMENT *)> check;
};

template <class T>
std::function<unsigned(VDicomDS &, _DICOMELEMENT *)> Setter(unsigned (VDicomDS::*set)(_DICOMELEMENT *, const T *,
                                                                                        uint32_t),
                                                            std::vector<T> values) {
    // Captures by copy, so the closure owns the vector and the pointer handed to the setter is
    // valid whenever the test calls it, long after the arguments of Setter are gone.
    return [=](VDicomDS &ds, _DICOMELEMENT *e) {
        return (ds.*set)(e, values.data(), static_cast<uint32_t>(values.size()));
    };
}

std::vector<RoundTrip> RoundTrips() {
    using S = std::string;
    // Binary strings are built with an explicit length because they contain NULs: without it
    // "\x01\x00\xFF\xFF" would end after one byte. Text rows have the same bytes in both columns,
    // since byte order does not touch them.
    return {
        {"US", DICOM_TAG(0x0028, 0x0010), "US", Setter<short>(&VDicomDS::SetShortValue, {1, -1}),
         S("\x01\x00\xFF\xFF", 4), S("\x00\x01\xFF\xFF", 4),
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             short *v = ds.GetShortValue(e, 0, 2);
             return v && v[0] == 1 && v[1] == -1;
         }},
        {"SL", DICOM_TAG(0x0018, 0x6020), "SL", Setter<int32_t>(&VDicomDS::SetLongValue, {0x01020304}),
         S("\x04\x03\x02\x01", 4), S("\x01\x02\x03\x04", 4),
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             int32_t *v = ds.GetLongValue(e, 0, 1);
             return v && *v == 0x01020304;
         }},
        {"AT", DICOM_TAG(0x0020, 0x5000), "AT", Setter<int32_t>(&VDicomDS::SetLongValue, {0x00280010}),
         S("\x28\x00\x10\x00", 4), S("\x00\x28\x00\x10", 4),
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             // A tag is stored as two 16-bit halves, group first, each in the byte order of the
             // set. Little endian therefore gives 28 00 10 00, where a plain 32-bit integer would
             // give 10 00 28 00. The getter joins the halves into 0x00280010 again.
             int32_t *v = ds.GetLongValue(e, 0, 1);
             return v && *v == 0x00280010;
         }},
        {"FL", DICOM_TAG(0x0018, 0x9089), "FL", Setter<float>(&VDicomDS::SetFloatValue, {1.0f}),
         S("\x00\x00\x80\x3F", 4), S("\x3F\x80\x00\x00", 4),
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             float *v = ds.GetFloatValue(e, 0, 1);
             return v && *v == 1.0f;
         }},
        {"FD", DICOM_TAG(0x0018, 0x9087), "FD", Setter<double>(&VDicomDS::SetDoubleValue, {2.0}),
         S("\0\0\0\0\0\0\0\x40", 8), S("\x40\0\0\0\0\0\0\0", 8),
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             double *v = ds.GetDoubleValue(e, 0, 1);
             return v && *v == 2.0;
         }},
        {"OW", DICOM_TAG(0x7FE0, 0x0010), "OW", Setter<short>(&VDicomDS::SetShortValue, {0x0102, 0x0304}),
         S("\x02\x01\x04\x03", 4), S("\x01\x02\x03\x04", 4),
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             // OW swaps within each 16-bit word, so 0x0102, 0x0304 is stored as 02 01 04 03 in
             // little endian and not as four reversed bytes.
             short *v = ds.GetShortValue(e, 0, DICOM_APPEND);
             return ds.GetCountValue(e) == 2 && v && v[0] == 0x0102 && v[1] == 0x0304;
         }},
        {"IS", DICOM_TAG(0x0020, 0x0013), "IS", Setter<int32_t>(&VDicomDS::SetLongValue, {-5, 12}), "-5\\12 ",
         "-5\\12 ",
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             int32_t *v = ds.GetLongValue(e, 0, 2);
             return v && v[0] == -5 && v[1] == 12;
         }},
        {"DS", DICOM_TAG(0x0028, 0x1050), "DS", Setter<double>(&VDicomDS::SetDoubleValue, {1.5, 1.0 / 3}),
         "1.5\\0.33333333333333", "1.5\\0.33333333333333",
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             double *v = ds.GetDoubleValue(e, 0, 2);
             // A DS value may have at most 16 characters, so 1/3 is cut to "0." and 14 digits. The
             // loss is about 3e-15, hence a tolerance here where 1.5 is compared exactly.
             return v && v[0] == 1.5 && std::fabs(v[1] - 1.0 / 3) < 1e-13;
         }},
        {"DA", DICOM_TAG(0x0008, 0x0020), "DA", Setter<_VALUEDATE>(&VDicomDS::SetDateValue, {{2005, 12, 8}}),
         "20051208", "20051208",
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             _VALUEDATE *d = ds.GetDateValue(e, 0, 1);
             return d && d->year == 2005 && d->month == 12 && d->day == 8;
         }},
        {"TM", DICOM_TAG(0x0008, 0x0030), "TM",
         Setter<_VALUETIME>(&VDicomDS::SetTimeValue, {{14, 5, 9, 500000}, {14, 5, 9, 5}}),
         "140509.5\\140509.000005", "140509.5\\140509.000005",
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             _VALUETIME *t = ds.GetTimeValue(e, 0, 2);
             // The fraction counts millionths of a second. 500000 is written as ".5" with its
             // trailing zeros dropped, while 5 needs its leading zeros and becomes ".000005".
             return t && t[0].hours == 14 && t[0].fractional == 500000 && t[1].fractional == 5;
         }},
        {"DT", DICOM_TAG(0x0008, 0x002A), "DT",
         Setter<_VALUEDATETIME>(&VDicomDS::SetDateTimeValue, {{2005, 1, 2, 3, 4, 5, 0, -500}}),
         "20050102030405-0500 ", "20050102030405-0500 ",
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             _VALUEDATETIME *t = ds.GetDateTimeValue(e, 0, 1);
             // The offset holds hours and minutes as decimal digits, so -500 means five hours
             // behind UTC and is written "-0500". A fraction of 0 writes no decimal point. The 19
             // characters get one space.
             return t && t->year == 2005 && t->seconds == 5 && t->offset == -500;
         }},
        {"AS", DICOM_TAG(0x0010, 0x1010), "AS", Setter<_VALUEAGE>(&VDicomDS::SetAgeValue, {{7, 'D', 0}}), "007D",
         "007D",
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             _VALUEAGE *a = ds.GetAgeValue(e, 0, 1);
             // The number is written with three digits, so 7 days is "007D".
             return a && a->number == 7 && a->reference == 'D';
         }},
        {"CS", DICOM_TAG(0x0008, 0x0008), "CS",
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             const std::string v = Packed({"ORIGINAL", "PRIMARY", "AXIAL"});
             return ds.SetStringValue(e, v.data(), 3);
         },
         "ORIGINAL\\PRIMARY\\AXIAL", "ORIGINAL\\PRIMARY\\AXIAL",
         [](VDicomDS &ds, _DICOMELEMENT *e) {
             return ds.GetCountValue(e) == 3 && std::string(ds.GetStringValue(e, 1, 1)) == "PRIMARY";
         }},
    };
}

TEST_F(TypedValues, RoundTripsInBothByteOrders) {
    for (bool big : {false, true}) {
        m_ds.ResetDS();
        // The byte order has to be in force before the elements get their values, because the
        // setters write their bytes in the order the flags name at that moment.
        if (big) BigEndian();
        for (const RoundTrip &c : RoundTrips()) {
            SCOPED_TRACE(std::string(c.name) + (big ? " big endian" : " little endian"));
            _DICOMELEMENT *e = Element(c.tag, c.vr);
            // The first row sets two values and still expects 1: the setters report success, not a
            // count.
            ASSERT_EQ(c.set(m_ds, e), 1u);
            EXPECT_EQ(Stored(e), big ? c.big : c.little);
            EXPECT_TRUE(c.check(m_ds, e));
            // The cache is not what answers: read again from the bytes.
            m_ds.FreeValue(e);
            EXPECT_TRUE(c.check(m_ds, e));
        }
    }
}

TEST_F(TypedValues, GroupTwoStaysLittleEndianInABigEndianSet) {
    BigEndian();
    _DICOMELEMENT *e = Element(DICOM_TAG(0x0002, 0x9001), "US");
    const short values[] = {0x0102};
    ASSERT_TRUE(m_ds.SetShortValue(e, values, 1));
    // Group 0002 is little endian whatever the rest of the set uses, so 0x0102 is stored low byte
    // first. The typed getter and FindGetValue must both make the same exception; one that
    // followed the flags of the set would return 0x0201.
    EXPECT_EQ(Stored(e), std::string("\x02\x01", 2));
    ASSERT_NE(m_ds.GetShortValue(e, 0, 1), nullptr);
    EXPECT_EQ(*m_ds.GetShortValue(e, 0, 1), 0x0102);
    short out = 0;
    EXPECT_EQ(m_ds.FindGetValue(nullptr, DICOM_TAG(0x0002, 0x9001), &out, 0, 1, DICOM_VALUE_SHORT), 1u);
    EXPECT_EQ(out, 0x0102);
}

// ---- the cache --------------------------------------------------------------------------

TEST_F(TypedValues, TheCacheLastsUntilTheValueChanges) {
    _DICOMELEMENT *e = Element(DICOM_TAG(0x0028, 0x0010), "US");
    const short first[] = {512, 256};
    ASSERT_TRUE(m_ds.SetShortValue(e, first, 2));
    EXPECT_EQ(e->valueCount, 0xFFFFFFFFu);  // parsed on the first read, not on setting
    // The pointer leads into the parsed values held by the element, and a second read at index 1
    // returns the address one further on. Any of the changes below drops that array, so a pointer
    // obtained earlier must not be used after one.
    short *v = m_ds.GetShortValue(e, 0, 2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(e->valueCount, 2u);
    EXPECT_EQ(m_ds.GetShortValue(e, 1, 1), v + 1);  // served from the cache

    const std::vector<std::pair<const char *, std::function<bool()>>> changes = {
        {"typed setter", [&] { const short s[] = {1}; return m_ds.SetShortValue(e, s, 1) != 0; }},
        {"binary setter", [&] { return m_ds.SetBinaryValue(e, "\x02\x00", 2) != 0; }},
        {"binary insert", [&] { return m_ds.InsertBinaryValue(e, "\x03\x00", 0, 2) != 0; }},
        {"find and set", [&] { const int32_t l[] = {4}; return m_ds.FindSetValue(nullptr, e->tag, l, 1, 2) == e; }},
        {"free", [&] { m_ds.FreeValue(e); return true; }},
        {"drop all", [&] { DropParsedValues(m_ds); return true; }},
    };
    for (const auto &[name, change] : changes) {
        // Reading first fills the cache again after the previous change dropped it; without this
        // the checks below would pass even for a change that drops nothing.
        ASSERT_NE(m_ds.GetShortValue(e, 0, 1), nullptr) << name;
        ASSERT_EQ(e->valueCount == 0xFFFFFFFFu, false) << name;
        ASSERT_TRUE(change()) << name;
        EXPECT_EQ(e->valueCount, 0xFFFFFFFFu) << name;
        EXPECT_EQ(e->values, nullptr) << name;
    }
    // The order of the table decides this value: find and set stores 4, and the two changes after
    // it drop only what was parsed. The stored bytes survive them and are parsed afresh.
    EXPECT_EQ(*m_ds.GetShortValue(e, 0, 1), 4);
}

// ---- ranges -------------------------------------------------------------------------------

struct DebugReport {
    _DICOMELEMENT *element;
    unsigned short code;
};
// The debug callback is a plain function and has nowhere else to put its reports. The vector is
// shared by the tests, so each one that counts reports clears it first.
std::vector<DebugReport> g_reports;
unsigned int Record(_DICOMELEMENT *element, unsigned short code, void *) {
    g_reports.push_back({element, code});
    return 1;
}

TEST_F(TypedValues, DateRangesAndTheSingleValueView) {
    _DICOMELEMENT *e = Element(DICOM_TAG(0x0008, 0x0020), "DA");
    _VALUEDATERANGE ranges[2] = {};
    // The type tells which bounds are written: 0 is a single value taken from lower, 1 is
    // "lower-", 2 is "-upper" and 3 is "lower-upper". A bound that the type does not use is
    // ignored, such as the zeroed upper here.
    ranges[0].type = 1;
    ranges[0].lower = {2005, 1, 1};
    ranges[1].type = 0;
    ranges[1].lower = {2006, 2, 3};
    ASSERT_TRUE(m_ds.SetDateRangeValue(e, ranges, 2));
    EXPECT_EQ(Stored(e), "20050101-\\20060203");

    _VALUEDATERANGE back{};
    ASSERT_EQ(m_ds.GetDateRangeValue(e, 0, &back), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(back.type, 1u);
    EXPECT_EQ(back.lower.year, 2005);
    // The open end reads back with 0xFFFF as its year, the mark for a field that is not set, and
    // not as the zero that was passed in.
    EXPECT_EQ(back.upper.year, 0xFFFF);
    ASSERT_EQ(m_ds.GetDateRangeValue(e, 1, &back), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(back.type, 0u);
    EXPECT_EQ(back.lower.day, 3);

    // Past the last value, a null record, another kind: refused, and the
    // record is left as it was.
    back.type = 77;
    EXPECT_EQ(m_ds.GetDateRangeValue(e, 2, &back), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(back.type, 77u);
    EXPECT_EQ(m_ds.GetDateRangeValue(e, 0, nullptr), DICOM_RESULT_BAD_PARAMETER);
    _VALUETIMERANGE time{};
    EXPECT_EQ(m_ds.GetTimeRangeValue(e, 0, &time), DICOM_RESULT_BAD_PARAMETER);

    // The single-value view: the range is null, and a debug callback hears
    // of it; the plain date after it is there.
    EXPECT_EQ(m_ds.GetDateValue(e, 0, 1), nullptr);
    g_reports.clear();
    m_ds.SetDebugDS(Record, nullptr);
    // The same read was made before the callback was set, and it must still be reported now,
    // exactly once: the report may not depend on this being the first read of the value.
    EXPECT_EQ(m_ds.GetDateValue(e, 0, 1), nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].element, e);
    // The element belongs to this set; the code also stands for a value that the single-value view
    // cannot give.
    EXPECT_EQ(g_reports[0].code, DICOM_DEBUG_FOREIGN_ELEMENT);
    ASSERT_NE(m_ds.GetDateValue(e, 1, 1), nullptr);
    EXPECT_EQ(m_ds.GetDateValue(e, 1, 1)->year, 2006);

    // An empty value is unset too, but it is no range: nothing is reported.
    g_reports.clear();
    _DICOMELEMENT *empties = Element(DICOM_TAG(0x0008, 0x0021), "DA", "\\20050101");
    EXPECT_EQ(m_ds.GetDateValue(empties, 0, 1), nullptr);
    EXPECT_TRUE(g_reports.empty());
    m_ds.SetDebugDS(nullptr, nullptr);
}

TEST_F(TypedValues, TimeAndDateTimeRanges) {
    _DICOMELEMENT *tm = Element(DICOM_TAG(0x0008, 0x0030), "TM");
    _VALUETIMERANGE t{};
    t.type = 3;
    // 0xFFFF seconds means not given, so the time ends at the minutes: "1000" and not "100000".
    // The nine characters of the range get a space.
    t.lower = {10, 0, 0xFFFF, 0};
    t.upper = {12, 30, 0xFFFF, 0};
    ASSERT_TRUE(m_ds.SetTimeRangeValue(tm, &t, 1));
    EXPECT_EQ(Stored(tm), "1000-1230 ");
    _VALUETIMERANGE tb{};
    ASSERT_EQ(m_ds.GetTimeRangeValue(tm, 0, &tb), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(tb.type, 3u);
    EXPECT_EQ(tb.upper.minutes, 30);
    EXPECT_EQ(m_ds.GetTimeValue(tm, 0, 1), nullptr);

    _DICOMELEMENT *dt = Element(DICOM_TAG(0x0008, 0x002A), "DT");
    _VALUEDATETIMERANGE d{};
    d.type = 2;
    d.upper = {2005, 1, 1, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0};
    // Only the upper date is written, after the hyphen; its time fields are 0xFFFF and are left
    // out.
    ASSERT_TRUE(m_ds.SetDateTimeRangeValue(dt, &d, 1));
    EXPECT_EQ(Stored(dt), "-20050101 ");
    _VALUEDATETIMERANGE db{};
    ASSERT_EQ(m_ds.GetDateTimeRangeValue(dt, 0, &db), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(db.type, 2u);
    EXPECT_EQ(db.upper.day, 1);
    EXPECT_EQ(m_ds.SetDateRangeValue(dt, nullptr, 0), 0u);  // a DT is not a DA
}

TEST_F(TypedValues, SixtyFourBitIntegers) {
    _DICOMELEMENT *is = Element(DICOM_TAG(0x0020, 0x0013), "IS", "9000000000\\-1 ");
    int64_t out[2] = {};
    EXPECT_EQ(m_ds.GetLong64Value(is, out, 0, 2), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(out[0], 9000000000LL);
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(m_ds.GetLong64Value(is, out, 1, DICOM_APPEND), DICOM_RESULT_SUCCESS);
    // The output starts at out[0] whatever the index was: index 1 puts the second value into the
    // first place.
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(m_ds.GetLong64Value(is, out, 2, 1), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(m_ds.GetLong64Value(is, out, 1, 2), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(m_ds.GetLong64Value(is, nullptr, 0, 1), DICOM_RESULT_BAD_PARAMETER);
    // Too large for the 32-bit cache: the typed getter has no value for it.
    EXPECT_EQ(m_ds.GetLongValue(is, 0, 1), nullptr);
    _DICOMELEMENT *ds = Element(DICOM_TAG(0x0028, 0x1050), "DS", "1.5 ");
    EXPECT_EQ(m_ds.GetLong64Value(ds, out, 0, 1), DICOM_RESULT_BAD_PARAMETER);
    _DICOMELEMENT *bad = Element(DICOM_TAG(0x0020, 0x0011), "IS", "1x");
    // Text that is no integer has a result of its own. A wrong VR, a range outside the values or a
    // null output all give DICOM_RESULT_BAD_PARAMETER.
    EXPECT_EQ(m_ds.GetLong64Value(bad, out, 0, 1), DICOM_RESULT_BAD_VALUE);
}

// ---- find and convert ------------------------------------------------------------------

TEST_F(TypedValues, FindGetValueTakesTheNearestEnclosingElement) {
    _DICOMELEMENT *rows = Element(DICOM_TAG(0x0028, 0x0010), "US");
    const short r[] = {512};
    ASSERT_TRUE(m_ds.SetShortValue(rows, r, 1));
    _DICOMELEMENT *sequence = Sequence(m_ds, nullptr, DICOM_TAG(0x0008, 0x1115));
    _DICOMELEMENT *item = Item(m_ds, sequence);
    _DICOMELEMENT *inner = m_ds.InsertElement(item, 1, DICOM_TAG(0x0008, 0x1150), 0, 0, 0);
    ASSERT_NE(inner, nullptr);

    int32_t out = 0;
    // The search starts at the level of inner. Its item has no Rows yet, so the one at the top
    // level answers, with its 16-bit 512 widened to the 32-bit type asked for.
    EXPECT_EQ(m_ds.FindGetValue(inner, DICOM_TAG(0x0028, 0x0010), &out, 0, 1, DICOM_VALUE_LONG), 1u);
    EXPECT_EQ(out, 512);
    _DICOMELEMENT *own = m_ds.InsertElement(item, 1, DICOM_TAG(0x0028, 0x0010), 0, 0, 0);
    const short o[] = {64};
    ASSERT_TRUE(m_ds.SetShortValue(own, o, 1));
    EXPECT_EQ(m_ds.FindGetValue(inner, DICOM_TAG(0x0028, 0x0010), &out, 0, 1, DICOM_VALUE_LONG), 1u);
    // Once the item has its own Rows, that one hides the outer value for a search from inside. A
    // search from null starts at the top and still finds 512.
    EXPECT_EQ(out, 64);
    EXPECT_EQ(m_ds.FindGetValue(nullptr, DICOM_TAG(0x0028, 0x0010), &out, 0, 1, DICOM_VALUE_LONG), 1u);
    EXPECT_EQ(out, 512);
}

// The value an element holds and what FindGetValue delivers from it, as
// doubles whatever the type asked for.
struct GetCase {
    const char *name;
    const char *vr;
    std::string bytes;
    short type;
    // A count of 0xFFFFFFFF asks for everything from the index on.
    uint32_t index, count;
    std::vector<double> expected;  // empty: nothing delivered
};

std::vector<double> Delivered(const void *out, short type, uint32_t n) {
    std::vector<double> v;
    for (uint32_t i = 0; i < n; ++i) {
        switch (type) {
        case DICOM_VALUE_CHAR: v.push_back(static_cast<const char *>(out)[i]); break;
        case DICOM_VALUE_SHORT: v.push_back(static_cast<const short *>(out)[i]); break;
        case DICOM_VALUE_LONG: v.push_back(static_cast<const int32_t *>(out)[i]); break;
        case DICOM_VALUE_FLOAT: v.push_back(static_cast<const float *>(out)[i]); break;
        // Any type not listed is read as double, so a new row must use one of the four above or
        // DICOM_VALUE_DOUBLE. With n at 0 the result is empty, which is how a row that expects
        // nothing is matched.
        default: v.push_back(static_cast<const double *>(out)[i]); break;
        }
    }
    return v;
}

TEST_F(TypedValues, FindGetValueConverts) {
    using S = std::string;
    // Binary integers keep their low bits when the target is smaller: 0x0141 as a char is 0x41,
    // and 0xFFFF as a short is -1. Decimal text stops at the limit of the target instead, so 1e10
    // as a long becomes 2147483647.
    const double big = std::numeric_limits<int32_t>::max();
    const GetCase cases[] = {
        {"US to short wraps", "US", S("\xFF\xFF\x02\x00", 4), DICOM_VALUE_SHORT, 0, 2, {-1, 2}},
        {"US to long", "US", S("\xFF\xFF", 2), DICOM_VALUE_LONG, 0, 1, {65535}},
        {"US to char truncates", "US", S("\x41\x01", 2), DICOM_VALUE_CHAR, 0, 1, {0x41}},
        {"SS to double", "SS", S("\xFE\xFF", 2), DICOM_VALUE_DOUBLE, 0, 1, {-2}},
        {"FL to long toward zero", "FL", S("\x00\x00\x20\xC0", 4), DICOM_VALUE_LONG, 0, 1, {-2}},  // -2.5
        {"UL from index", "UL", S("\x01\0\0\0\x02\0\0\0\x03\0\0\0", 12), DICOM_VALUE_LONG, 1, 0xFFFFFFFFu, {2, 3}},
        {"count above what is left", "UL", S("\x01\0\0\0\x02\0\0\0", 8), DICOM_VALUE_DOUBLE, 1, 5, {2}},
        {"AT to long", "AT", S("\x28\x00\x10\x00", 4), DICOM_VALUE_LONG, 0, 1, {0x00280010}},
        {"DS saturates", "DS", "1.5\\-2.7\\1e10 ", DICOM_VALUE_LONG, 0, 3, {1, -2, big}},
        {"DS from index", "DS", "1.5\\-2.7\\1e10 ", DICOM_VALUE_DOUBLE, 1, 0xFFFFFFFFu, {-2.7, 1e10}},
        {"IS to float", "IS", "7\\-3 ", DICOM_VALUE_FLOAT, 0, 2, {7, -3}},
        {"CS characters without padding", "CS", "AB  ", DICOM_VALUE_SHORT, 0, 10, {'A', 'B'}},
        {"index past the end", "US", S("\x01\x00", 2), DICOM_VALUE_SHORT, 1, 1, {}},
        {"IS index past the end", "IS", "1 ", DICOM_VALUE_LONG, 1, 1, {}},
    };
    uint32_t tag = DICOM_TAG(0x0009, 0x1000);
    for (const GetCase &c : cases) {
        _DICOMELEMENT *e = Element(tag, c.vr, c.bytes);
        // Declared as double so that it is aligned and large enough for every type asked for. A
        // count of 0xFFFFFFFF is limited only by the values in the element, so the buffer must
        // have room for all of them.
        double out[16] = {};
        const uint32_t n = m_ds.FindGetValue(nullptr, tag, out, c.index, c.count, c.type);
        EXPECT_EQ(Delivered(out, c.type, n), c.expected) << c.name;
        // The rows share one tag, so the element has to go before the next row inserts its own.
        m_ds.DeleteElement(e);
    }

    _DICOMELEMENT *text = Element(tag, "LO", "Doe ");
    // Zeroed because eight characters are asked for and three are delivered; the comparison below
    // relies on the zeros behind them.
    char chars[8] = {};
    EXPECT_EQ(m_ds.FindGetValue(nullptr, tag, chars, 0, 8, DICOM_VALUE_CHAR), 3u);
    EXPECT_STREQ(chars, "Doe");
    EXPECT_EQ(m_ds.FindGetValue(nullptr, tag, chars, 0, 1, DICOM_VALUE_STRING), 0u);
    EXPECT_EQ(m_ds.FindGetValue(nullptr, tag + 1, chars, 0, 1, DICOM_VALUE_CHAR), 0u);
    m_ds.SetBinaryValue(text, nullptr, 0);
    EXPECT_EQ(m_ds.FindGetValue(nullptr, tag, chars, 0, 1, DICOM_VALUE_CHAR), 0u);

    // Big-endian binary values come out in native order.
    BigEndian();
    _DICOMELEMENT *us = Element(DICOM_TAG(0x0028, 0x0011), "US");
    const short cols[] = {0x0102};
    ASSERT_TRUE(m_ds.SetShortValue(us, cols, 1));
    int32_t columns = 0;
    EXPECT_EQ(m_ds.FindGetValue(nullptr, DICOM_TAG(0x0028, 0x0011), &columns, 0, 1, DICOM_VALUE_LONG), 1u);
    EXPECT_EQ(columns, 0x0102);
}

TEST_F(TypedValues, FindSetValueInsertsAndConverts) {
    using S = std::string;
    // Not there yet: inserted with the dictionary's VR.
    const double rows[] = {512.9};
    _DICOMELEMENT *e = m_ds.FindSetValue(nullptr, DICOM_TAG(0x0028, 0x0010), rows, 1, DICOM_VALUE_DOUBLE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->vr, VR("US"));
    // The fraction of 512.9 is cut, not rounded: 512 is 0x0200, stored as 00 02.
    EXPECT_EQ(Stored(e), S("\x00\x02", 2));

    struct SetCase {
        const char *name;
        uint32_t tag;
        const void *values;
        // Counts characters for DICOM_VALUE_CHAR and numbers for the numeric types. The pad byte
        // is not part of it: "Doe" is passed with 3 and stored with 4 bytes.
        uint32_t count;
        short type;
        const char *vr;
        std::string stored;
    };
    const double centers[] = {40.5, -10};
    const short number[] = {7};
    const int32_t tags[] = {0x00100010};
    // 70000 is 0x11170, too large for a US; the low 16 bits 0x1170 are stored as 70 11.
    const int32_t wide[] = {70000};
    const SetCase cases[] = {
        {"DS text", DICOM_TAG(0x0028, 0x1050), centers, 2, DICOM_VALUE_DOUBLE, "DS", "40.5\\-10"},
        {"IS text padded", DICOM_TAG(0x0020, 0x0013), number, 1, DICOM_VALUE_SHORT, "IS", "7 "},
        {"PN characters padded", DICOM_TAG(0x0010, 0x0010), "Doe", 3, DICOM_VALUE_CHAR, "PN", "Doe "},
        {"UI characters padded with NUL", DICOM_TAG(0x0008, 0x0018), "1.2.3", 5, DICOM_VALUE_CHAR, "UI",
         S("1.2.3\0", 6)},
        {"AT halves", DICOM_TAG(0x0020, 0x5000), tags, 1, DICOM_VALUE_LONG, "AT", S("\x10\x00\x10\x00", 4)},
        {"US truncates", DICOM_TAG(0x0028, 0x0011), wide, 1, DICOM_VALUE_LONG, "US", S("\x70\x11", 2)},
    };
    for (const SetCase &c : cases) {
        _DICOMELEMENT *set = m_ds.FindSetValue(nullptr, c.tag, c.values, c.count, c.type);
        ASSERT_NE(set, nullptr) << c.name;
        // FindSetValue is given no VR, so this is the one the dictionary chose for the tag, and it
        // decides how the values are converted.
        EXPECT_EQ(set->vr, VR(c.vr)) << c.name;
        EXPECT_EQ(Stored(set), c.stored) << c.name;
    }
    EXPECT_STREQ(m_ds.GetStringValue(m_ds.FindFirstElement(nullptr, DICOM_TAG(0x0010, 0x0010), 1), 0, 1), "Doe");

    // At the level of the given element; count 0 inserts without a value.
    _DICOMELEMENT *sequence = Sequence(m_ds, nullptr, DICOM_TAG(0x0008, 0x1115));
    _DICOMELEMENT *item = Item(m_ds, sequence);
    _DICOMELEMENT *uid = m_ds.InsertElement(item, 1, DICOM_TAG(0x0008, 0x1150), 0, 0, 0);
    _DICOMELEMENT *inner = m_ds.FindSetValue(uid, DICOM_TAG(0x0008, 0x1155), nullptr, 0, DICOM_VALUE_CHAR);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->link.pParent, &item->link);
    EXPECT_EQ(inner->length, 0u);

    // A sequence takes no value, and an element inserted for it goes again.
    const std::string before = Dump(m_ds);
    EXPECT_EQ(m_ds.FindSetValue(nullptr, DICOM_TAG(0x0008, 0x1140), "x", 1, DICOM_VALUE_CHAR), nullptr);
    EXPECT_EQ(Dump(m_ds), before);
    EXPECT_EQ(m_ds.FindSetValue(nullptr, DICOM_TAG(0x0008, 0x1141), rows, 1, 7), nullptr);
    EXPECT_EQ(m_ds.FindFirstElement(nullptr, DICOM_TAG(0x0008, 0x1141), 1), nullptr);
}

// ---- values the file does not back --------------------------------------------------

TEST_F(TypedValues, ALengthBeyondTheFileIsReadAsFailureWithoutAllocating) {
    // A stream of 16 bytes whose element header claimed two gigabytes.
    unsigned char stream[16];
    std::memset(stream, 'A', sizeof stream);
    // Reads from the local array above, so the array has to outlive it.
    VDicomFile input;
    ASSERT_TRUE(input.SetMemoryBuffer(stream, sizeof stream, 1));
    _DICOMELEMENT *e = Element(DICOM_TAG(0x0010, 0x0010), "PN");
    AttachSegment(e, &input, 0, 0x7FFFFFF0u);
    // Compares the 0x7FFFFFF0 bytes claimed with the 16 the stream has. The readers below must
    // fail on this comparison, before they allocate a buffer of the claimed size.
    EXPECT_FALSE(SegmentsHoldLength(e));
    WholeValue whole;
    EXPECT_EQ(ReadWholeValue(m_ds, e, whole), DICOM_RESULT_READ_FAILED);
    EXPECT_EQ(whole.data(), nullptr);
    // The count and the typed getters have no result code, so a failed read looks like an element
    // without values. The range getter below does return DICOM_RESULT_READ_FAILED.
    EXPECT_EQ(m_ds.GetCountValue(e), 0u);
    EXPECT_EQ(m_ds.GetStringValue(e, 0, 1), nullptr);
    char out[4];
    EXPECT_EQ(m_ds.FindGetValue(nullptr, e->tag, out, 0, 4, DICOM_VALUE_CHAR), 0u);
    _VALUEDATERANGE range{};
    e->vr = VR("DA");
    EXPECT_EQ(m_ds.GetDateRangeValue(e, 0, &range), DICOM_RESULT_READ_FAILED);

    // A segment placed past the end of its stream, and one that is in it.
    AttachSegment(e, &input, 12, 8);
    // Offset 12 plus 8 bytes ends at 20, past the 16 available. Offset 8 plus 8 ends exactly at
    // 16, which is allowed.
    EXPECT_FALSE(SegmentsHoldLength(e));
    AttachSegment(e, &input, 8, 8);
    EXPECT_TRUE(SegmentsHoldLength(e));
    e->vr = VR("PN");
    EXPECT_STREQ(m_ds.GetStringValue(e, 0, 1), "AAAAAAAA");
    // The set is a member of the fixture and outlives this function, while the element still
    // refers to the local stream. It is deleted here so that nothing points at the stream once
    // that is gone.
    m_ds.DeleteElement(e);
}

TEST_F(TypedValues, ForeignElementsAreReportedAndRefused) {
    VDicomDS other(m_dir.c_str());
    _DICOMELEMENT *foreign = other.InsertElement(nullptr, 0, DICOM_TAG(0x0028, 0x0010), VR("US"), 0, 0);
    const short v[] = {1};
    ASSERT_TRUE(other.SetShortValue(foreign, v, 1));
    g_reports.clear();
    m_ds.SetDebugDS(Record, nullptr);
    EXPECT_EQ(m_ds.GetShortValue(foreign, 0, 1), nullptr);
    EXPECT_EQ(m_ds.GetCountValue(foreign), 0u);
    EXPECT_EQ(m_ds.SetShortValue(foreign, v, 1), 0u);
    _VALUEDATERANGE r{};
    EXPECT_EQ(m_ds.GetDateRangeValue(foreign, 0, &r), DICOM_RESULT_BAD_PARAMETER);
    short out;
    EXPECT_EQ(m_ds.FindGetValue(foreign, DICOM_TAG(0x0028, 0x0010), &out, 0, 1, DICOM_VALUE_SHORT), 0u);
    // One report for each of the five calls above: the getter, the count, the setter, the range
    // and the find.
    EXPECT_EQ(g_reports.size(), 5u);
    EXPECT_EQ(foreign->valueCount, 0xFFFFFFFFu);  // nothing was parsed for it
    m_ds.SetDebugDS(nullptr, nullptr);
}

}  // namespace
