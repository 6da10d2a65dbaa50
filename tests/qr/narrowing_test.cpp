// The SQL narrowing of a query: for every key and value of a table, the
// condition holds wherever the exact matching finds a match (it may keep
// more, never less), and it does drop what plainly cannot match.
#include "qr/narrowing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qr/matching.h"
#include "vdicom/dictionary.h"

namespace {

constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }

// Each test gets its own in-memory database holding the one-column table t. Keeps puts a single
// value there and runs a condition from NarrowKey over it, so that condition must be written for
// the column name "v". The tests then hold its answer against qr::MatchValue or against an outcome
// given in a table.
class Narrowing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(v BLOB)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // GoogleTest calls this even when an ASSERT in SetUp failed; closing a null handle does
    // nothing. An unfinalized statement would make sqlite3_close refuse and leave the database
    // open, hence the finalize calls in Keeps.
    void TearDown() override { sqlite3_close(db); }
    // Whether the condition keeps a row holding value (stored as the index
    // stores it: a blob, end padding removed).
    bool Keeps(const qr::Condition &c, std::string value) {
        while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
        // Keeps runs many times on one database. Emptying the table first leaves exactly one row,
        // so the count below is 0 or 1 and speaks for this value alone.
        sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, nullptr);
        sqlite3_stmt *put = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &put, nullptr);
        // An empty std::string still has a non-null data pointer, so an empty value is stored as a
        // zero-length blob and not as NULL, which would compare differently.
        sqlite3_bind_blob(put, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(put), SQLITE_DONE);
        sqlite3_finalize(put);
        sqlite3_stmt *q = nullptr;
        // A row is kept when either half of the condition holds, so the two are tested together;
        // sql alone may be narrower than what the exact matching needs.
        const std::string sql = "SELECT count(*) FROM t WHERE (" + c.sql + ") OR (" + c.odd + ")";
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sql;
        for (size_t i = 0; i < c.params.size(); ++i) {
            // SQLite never finds a blob equal to a text, and sorts every blob after every text.
            // The type a parameter is bound with therefore changes the result, and textParams
            // lists the zero-based positions that must go in as text. SQLite's own parameter
            // numbers start at 1.
            const bool text = std::find(c.textParams.begin(), c.textParams.end(), i) != c.textParams.end();
            const int n = static_cast<int>(c.params[i].size());
            if (text)
                sqlite3_bind_text(q, static_cast<int>(i + 1), c.params[i].data(), n, SQLITE_TRANSIENT);
            else
                sqlite3_bind_blob(q, static_cast<int>(i + 1), c.params[i].data(), n, SQLITE_TRANSIENT);
        }
        EXPECT_EQ(sqlite3_step(q), SQLITE_ROW);
        bool kept = sqlite3_column_int(q, 0) == 1;
        sqlite3_finalize(q);
        return kept;
    }
    sqlite3 *db = nullptr;
};

// Every key is tried against every value of its VR. No expected result is written down, because
// qr::MatchValue supplies it, so a new key or value can be added without touching the rest.
struct VrCase {
    unsigned short vr;
    std::vector<std::string> keys, values;
};

TEST_F(Narrowing, NeverDropsAMatch) {
    const std::vector<VrCase> cases = {
        {VR('P', 'N'),
         {"Doe^Jane", "doe*", "D?e^*", "*ane", "o'b*", "100%", "a_b", "x\\y", "Doe^Jane\\Roe*", "[A]*", "DOE^JANE",
          "\xC3\xA9*", " Doe*"},
         {"Doe^Jane", "DOE^JANE", "doe^jane", "O'Brien^Pat", "100%", "a_b", "axb", "y", "Roe^X", "[A]b", "Ab",
          " Doe^Jane", "Doe^Jane\\Other", "\xC3\xA9mile", "\xC3\x89MILE", ""}},
        {VR('L', 'O'),
         {"P1", "P*", "p1", "P?", "*1", "a[b]*", "P1\\P2", "50%", "_x"},
         {"P1", "P2", "p1", "P10", "a[b]c", "ab", "P1\\Q", " P1", "50%", "50x", "_x", "ax", ""}},
        {VR('C', 'S'), {"CT", "C?", "CT\\MR", "*"}, {"CT", "MR", "CT\\PT", "ct", "US", ""}},
        {VR('U', 'I'),
         {"1.2.3", "1.2.3\\1.2.4", "1.2"},
         {"1.2.3", "1.2.4", "1.2.30", "1.2", "1.2.3\\9", ""}},
        {VR('D', 'A'),
         {"20200105", "20200101-20201231", "20210101-", "-20201231", "2020.01.05", "20200105\\20221201", "2020"},
         {"20200105", "20210310", "20221201", "2020.01.05", "19991231", "20200105\\20300101", "bad", ""}},
    };
    for (const VrCase &vc : cases) {
        for (const std::string &key : vc.keys) {
            qr::Condition c;
            // On false there is no condition to test: the key is left to the exact matching, as
            // with the PN key that starts with a UTF-8 é.
            if (!qr::NarrowKey(vc.vr, key, "v", &c)) continue;
            for (const std::string &value : vc.values) {
                // The check goes one way only. For LO, key "P*" matches "P1", which must be kept;
                // it does not match "p1", and whether the condition keeps that is not looked at.
                if (qr::MatchValue(vc.vr, key, value)) {
                    EXPECT_TRUE(Keeps(c, value)) << "key \"" << key << "\" dropped the match \"" << value << "\"";
                }
            }
        }
    }
}

// A condition that is always true would pass NeverDropsAMatch. Here each key also names a value
// that has to go.
TEST_F(Narrowing, DropsWhatCannotMatch) {
    struct Case {
        unsigned short vr;
        const char *key, *kept, *dropped;
    };
    // Several rows fail if a special character loses its escape: as a raw LIKE pattern "100%"
    // would take "1000" and "a_b" would take "axb", and as a raw GLOB pattern "a[b]*" would take
    // "ab".
    const Case cases[] = {
        {VR('P', 'N'), "doe*", "DOE^JANE", "Roe^Jane"},
        {VR('P', 'N'), "100%", "100%", "1000"},
        {VR('P', 'N'), "a_b", "a_b", "axb"},
        {VR('L', 'O'), "P1", "P1", "P10"},
        {VR('L', 'O'), "a[b]*", "a[b]c", "ab"},
        {VR('C', 'S'), "CT\\MR", "MR", "US"},
        {VR('U', 'I'), "1.2.3\\1.2.4", "1.2.4", "1.2.30"},
        {VR('D', 'A'), "20200101-20201231", "20200105", "20210310"},
        {VR('D', 'A'), "-20201231", "19991231", "20221201"},
    };
    for (const Case &k : cases) {
        qr::Condition c;
        ASSERT_TRUE(qr::NarrowKey(k.vr, k.key, "v", &c)) << k.key;
        EXPECT_TRUE(Keeps(c, k.kept)) << k.key;
        EXPECT_FALSE(Keeps(c, k.dropped)) << k.key << " kept " << k.dropped;
    }
    // Nothing to narrow on: universal matching, texts, numbers, times, and
    // dates in a form the condition does not compare.
    qr::Condition c;
    EXPECT_FALSE(qr::NarrowKey(VR('P', 'N'), "", "v", &c));
    EXPECT_FALSE(qr::NarrowKey(VR('P', 'N'), " * ", "v", &c));
    EXPECT_FALSE(qr::NarrowKey(VR('L', 'T'), "x", "v", &c));
    EXPECT_FALSE(qr::NarrowKey(VR('I', 'S'), "1", "v", &c));
    EXPECT_FALSE(qr::NarrowKey(VR('T', 'M'), "10", "v", &c));
    EXPECT_FALSE(qr::NarrowKey(VR('D', 'A'), "2020", "v", &c));
    EXPECT_FALSE(qr::NarrowKey(VR('P', 'N'), "\xC3\xA9*", "v", &c));
    // Keys beyond ASCII, or with ISO 2022 escapes, are matched decoded:
    // their bytes say nothing of the bytes of values in other sets.
    EXPECT_FALSE(qr::NarrowKey(VR('L', 'O'), "M\xC3\xBCller", "v", &c));
    // Every byte of this key is below 0x80, so a test for bytes beyond ASCII would not catch it;
    // the escape character itself has to rule the key out.
    EXPECT_FALSE(qr::NarrowKey(VR('S', 'H'), "\x1B$B;3ED\x1B(B", "v", &c));
}

TEST_F(Narrowing, KeepsValuesWithEscapesForTheDecodedMatching) {
    // "ABC" behind a redundant switch to ASCII says ABC (PS3.5 6.1.2.5).
    for (unsigned short vr : {VR('L', 'O'), VR('P', 'N'), VR('S', 'H')}) {
        qr::Condition c;
        ASSERT_TRUE(qr::NarrowKey(vr, "ABC", "v", &c));
        // The stored value has three bytes, ESC ( B, ahead of ABC, so comparing bytes with the key
        // fails although the decoded texts are equal. XYZ carries no escape and must still be
        // dropped.
        EXPECT_TRUE(Keeps(c, "\x1B(BABC"));
        EXPECT_FALSE(Keeps(c, "XYZ"));
    }
}

TEST(NarrowingPatterns, WildCardsAndEscapes) {
    EXPECT_EQ(qr::LikePattern("Doe*"), "Doe%");
    // A run of wild cards becomes one "%", and "?" is widened as well. The pattern thus also takes
    // "ab", which the key does not match; that is allowed, since the narrowing may keep too much
    // but never too little.
    EXPECT_EQ(qr::LikePattern("a?*?b"), "a%b");
    EXPECT_EQ(qr::LikePattern("50%_\\"), "50\\%\\_\\\\");
    // In GLOB a bare "[" opens a character set, so it is written as the set "[[]" holding only
    // itself. A "]" outside a set is already literal.
    EXPECT_EQ(qr::GlobPattern("a?[b]*"), "a*[[]b]*");
}

}  // namespace
