// The PostgreSQL form of the SQL narrowing, run on a server: it keeps
// every value the exact matching finds and drops what plainly cannot
// match, with values of any bytes (bytea), case folded in ASCII only, and
// LIKE's own characters escaped. Skipped unless VDICOM_TEST_PG names a
// server (tests/interop/serve_postgres.sh runs it on its own).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qr/matching.h"
#include "qr/narrowing.h"
#include "qr/store.h"
#include "vdicom/dictionary.h"

namespace {

constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }

class NarrowingPostgres : public ::testing::Test {
protected:
    void SetUp() override {
        const char *pg = std::getenv("VDICOM_TEST_PG");
        if (!pg) GTEST_SKIP() << "VDICOM_TEST_PG not set";
        char pattern[] = "/tmp/vdicom-qr-narrow-pg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        store_ = qr::MakePostgresStore(pg);
        std::string error;
        ASSERT_TRUE(store_->Open(dir_, &error)) << error;
    }
    void TearDown() override {
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    bool Keeps(const qr::Condition &c, std::string value) {
        while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
        std::vector<qr::Param> params = {qr::Param::Blob(value)};
        for (size_t i = 0; i < c.params.size(); ++i) {
            bool text = false;
            for (size_t t : c.textParams) text = text || t == i;
            params.push_back(text ? qr::Param::Text(c.params[i]) : qr::Param::Blob(c.params[i]));
        }
        std::string error;
        auto rows = store_->Query("SELECT count(*) FROM (SELECT ?::bytea AS v) t WHERE (" + c.sql + ") OR (" + c.odd + ")",
                                  params, false, &error);
        EXPECT_TRUE(rows) << error << " in " << c.sql;
        if (!rows) return false;
        EXPECT_EQ(rows->Step(&error), 1) << error;
        return rows->Int(0) == 1;
    }
    std::string dir_;
    std::unique_ptr<qr::Store> store_;
};

TEST_F(NarrowingPostgres, KeepsEveryMatchDropsTheRest) {
    struct Case {
        unsigned short vr;
        std::string key;
        std::vector<std::string> values;   // kept where they match
        std::vector<std::string> dropped;  // match not, and must not be kept
    };
    const std::vector<Case> cases = {
        // Person names: ASCII case folded, bytes beyond ASCII compared as
        // such (a Latin-1 é, a UTF-8 é), LIKE's own characters literal.
        {VR('P', 'N'), "doe*", {"Doe^Jane", "DOE^J\xE9", "doe", "Doe\xC3\xA9"}, {"Roe^Jane", "Do"}},
        {VR('P', 'N'), "*^j?ne", {"Doe^Jane", "X^JANE", "Y^j\xE9ne"}, {"Doe^John"}},
        {VR('P', 'N'), "100%", {"100%"}, {"1000", "100"}},
        {VR('P', 'N'), "a_b*", {"a_b", "A_Bc"}, {"axb"}},
        {VR('P', 'N'), "o'b*", {"O'Brien^Pat"}, {"Obrien"}},
        {VR('P', 'N'), "x\\y*", {"x", "Y", "yz", "a\\x"}, {"z"}},
        {VR('P', 'N'), "\x7E*", {"\x7E", "\x7E\x7E"}, {"\x7D"}},
        // Other strings: case kept, wild cards over any bytes.
        {VR('L', 'O'), "P1*", {"P1", "P10", "P1\xFF"}, {"p1", "P2"}},
        {VR('L', 'O'), "*%", {"50%", "%"}, {"50x", "%5"}},
        {VR('L', 'O'), "a?c", {"abc", "a\xE9" "c"}, {"ac", "abbc", "ABC"}},
        {VR('L', 'O'), "?_*", {"x_", "\xFF_yz"}, {"xy", "_"}},
        {VR('C', 'S'), "CT\\MR", {"CT", "MR", "CT\\PT", " CT"}, {"US", "ct"}},
        {VR('U', 'I'), "1.2.3\\1.2.4", {"1.2.3", "1.2.4"}, {"1.2.30", "1.2"}},
        {VR('D', 'A'), "20200101-20201231", {"20200105", "2020.01.05", "20200105\\20300101"}, {"20210310"}},
        {VR('D', 'A'), "-20201231", {"19991231"}, {"20221201"}},
        {VR('D', 'A'), "20210101-", {"20221201"}, {"20201231"}},
    };
    for (const Case &k : cases) {
        qr::Condition c;
        ASSERT_TRUE(qr::NarrowKey(k.vr, k.key, "v", &c, qr::Dialect::PostgreSQL)) << k.key;
        for (const std::string &v : k.values) {
            if (qr::MatchValue(k.vr, k.key, v)) {
                EXPECT_TRUE(Keeps(c, v)) << "key \"" << k.key << "\" dropped the match \"" << v << "\"";
            }
        }
        for (const std::string &v : k.dropped) {
            ASSERT_FALSE(qr::MatchValue(k.vr, k.key, v)) << "the table: " << k.key << " / " << v;
            EXPECT_FALSE(Keeps(c, v)) << "key \"" << k.key << "\" kept \"" << v << "\"";
        }
    }
    // Text parameters cannot hold what PostgreSQL refuses in text: such
    // keys are left to the exact matching.
    qr::Condition c;
    EXPECT_FALSE(qr::NarrowKey(VR('P', 'N'), std::string("a\0b*", 4), "v", &c, qr::Dialect::PostgreSQL));
    EXPECT_FALSE(qr::NarrowKey(VR('P', 'N'), "a\x7F*", "v", &c, qr::Dialect::PostgreSQL));
    EXPECT_FALSE(qr::NarrowKey(VR('P', 'N'), "\xC3\xA9*", "v", &c, qr::Dialect::PostgreSQL));
}

}  // namespace
