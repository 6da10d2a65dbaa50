// The debug callback: an element of another set (or one already deleted)
// is reported with code 256 and the operation fails without touching either
// set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support.h"

using namespace dstest;

namespace {

// Passes elements that do not belong to a set into that set's operations and checks what the debug
// callback receives. Record appends each call to g_reports, and the tests then compare the
// element, the code and the user pointer. The fixture keeps two sets, with the callback installed
// only on m_mine, while the foreign element lives in m_other. Because g_reports is shared by all
// tests, it has to be cleared before each step whose reports are counted.
struct Report {
    _DICOMELEMENT *element;
    unsigned short code;
    void *user;
};
std::vector<Report> g_reports;

unsigned int Record(_DICOMELEMENT *element, unsigned short code, void *user) {
    g_reports.push_back({element, code, user});
    return 1;
}

class DebugCallback : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        Top(m_mine, 0x00100010, kPN);
        // The foreign element is placed two levels down so that it has a real parent, root and
        // level in its own set. A null or zero answer then comes from the refusal and not from the
        // element's position.
        m_foreignSequence = Sequence(m_other, nullptr, 0x00400275);
        m_foreignItem = Item(m_other, m_foreignSequence);
        m_foreign = m_other.InsertElement(m_foreignItem, 1, 0x00100020, kLO, 0, 0);
        ASSERT_TRUE(m_other.SetBinaryValue(m_foreign, "ID", 2));
        // Installed last, so that building the sets cannot add reports.
        m_mine.SetDebugDS(Record, &m_user);
    }

    // Runs one operation on the foreign element and checks that exactly one
    // report came and that neither set changed.
    void ExpectRejected(const char *what, const std::function<bool()> &failed) {
        g_reports.clear();
        // Dump shows tags and nesting but no values, so a changed value would pass here. The test
        // that uses this helper checks the foreign value itself at its end.
        std::string before = Dump(m_mine) + "|" + Dump(m_other);
        EXPECT_TRUE(failed()) << what;
        // This must be an ASSERT, because the lines below read g_reports[0], which does not exist
        // when no report came.
        ASSERT_EQ(g_reports.size(), 1u) << what;
        EXPECT_EQ(g_reports[0].element, m_foreign) << what;
        EXPECT_EQ(g_reports[0].code, DICOM_DEBUG_FOREIGN_ELEMENT) << what;
        EXPECT_EQ(g_reports[0].user, &m_user) << what;
        EXPECT_EQ(Dump(m_mine) + "|" + Dump(m_other), before) << what;
    }

    // Only the address matters: it must come back unchanged as the callback's user pointer.
    int m_user = 0;
    VDicomDS m_mine;
    VDicomDS m_other;
    _DICOMELEMENT *m_foreignSequence = nullptr;
    _DICOMELEMENT *m_foreignItem = nullptr;
    _DICOMELEMENT *m_foreign = nullptr;
};

// Each lambda returns true when its operation failed in its own way: null, false or zero.
TEST_F(DebugCallback, EveryElementOperationChecksItsArgument) {
    VDicomDS *ds = &m_mine;
    _DICOMELEMENT *e = m_foreign;
    unsigned char buffer[4];
    ExpectRejected("GetRootElement", [&] { return !ds->GetRootElement(e); });
    ExpectRejected("GetParentElement", [&] { return !ds->GetParentElement(e); });
    ExpectRejected("GetChildElement", [&] { return !ds->GetChildElement(e, 1); });
    ExpectRejected("GetFirstElement", [&] { return !ds->GetFirstElement(e, 1, 1); });
    ExpectRejected("GetLastElement", [&] { return !ds->GetLastElement(e, 0, 1); });
    ExpectRejected("GetPrevElement", [&] { return !ds->GetPrevElement(e, 1, 1); });
    ExpectRejected("GetNextElement", [&] { return !ds->GetNextElement(e, 0, 1); });
    // Zero is also the level of a top-level element. The foreign one is at level 2 in its own set
    // (sequence 0, item 1, element 2), so zero can only mean that it was refused.
    ExpectRejected("GetLevelElement", [&] { return ds->GetLevelElement(e) == 0; });
    ExpectRejected("IsVolatileElement", [&] { return !ds->IsVolatileElement(e); });
    ExpectRejected("GetElementOffset", [&] { return ds->GetElementOffset(e) == 0; });
    ExpectRejected("FindFirstElement", [&] { return !ds->FindFirstElement(e, 0x00100010, 0); });
    ExpectRejected("FindLastElement", [&] { return !ds->FindLastElement(e, 0x00100010, 0); });
    ExpectRejected("FindNextElement", [&] { return !ds->FindNextElement(e, 0); });
    ExpectRejected("FindPrevElement", [&] { return !ds->FindPrevElement(e, 0); });
    ExpectRejected("InsertElement", [&] { return !ds->InsertElement(e, 0, 0x00100030, kLO, 0, 0); });
    ExpectRejected("DeleteElement", [&] { return !ds->DeleteElement(e); });
    ExpectRejected("GetBinaryValue", [&] { return !ds->GetBinaryValue(e, buffer, 2); });
    ExpectRejected("GetBinaryValueAt", [&] { return !ds->GetBinaryValue(e, buffer, 1, 1); });
    ExpectRejected("SetBinaryValue", [&] { return !ds->SetBinaryValue(e, "XY", 2); });
    ExpectRejected("InsertBinaryValue", [&] { return !ds->InsertBinaryValue(e, "XY", 0, 2); });
    // FreeValue returns nothing to test, so a count set by hand serves as the marker: it must
    // still be 7 after the call.
    e->valueCount = 7;  // FreeValue must leave a foreign element alone
    ExpectRejected("FreeValue", [&] {
        ds->FreeValue(e);
        return e->valueCount == 7;
    });
    e->valueCount = 0xFFFFFFFFu;
    // The plain functions take the set as their first argument and must report just as the methods
    // do, once per call.
    ExpectRejected("V_DicomGetLevelElement", [&] { return V_DicomGetLevelElement(ds, e) == 0; });
    ExpectRejected("V_DicomGetNextElement", [&] { return !V_DicomGetNextElement(ds, e, 0, 0); });
    // The other set still has its value.
    EXPECT_EQ(Value(m_other, m_foreign), (std::vector<unsigned char>{'I', 'D'}));
}

TEST_F(DebugCallback, OwnElementsNullAndRemovalPassQuietly) {
    _DICOMELEMENT *mine = m_mine.GetFirstElement(nullptr, 1, 0);
    EXPECT_EQ(m_mine.GetLevelElement(mine), 0u);
    // A second argument of 0 inserts beside the given element, so the new one joins the top level
    // and mine stays first.
    EXPECT_NE(m_mine.InsertElement(mine, 0, 0x00100020, kLO, 0, 0), nullptr);
    EXPECT_EQ(m_mine.GetFirstElement(nullptr, 1, 0), mine);  // null means the top level
    EXPECT_EQ(m_mine.GetNextElement(nullptr, 0, 0), nullptr);
    EXPECT_FALSE(m_mine.ExistsElement(m_foreign));  // the check itself reports nothing
    EXPECT_TRUE(g_reports.empty());

    // The user pointer stays set while the function is null, which shows that the function alone
    // switches reporting on.
    m_mine.SetDebugDS(nullptr, &m_user);
    EXPECT_EQ(m_mine.GetNextElement(m_foreign, 1, 1), nullptr);  // the sibling-free foreign element
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(DebugCallback, ADeletedElementIsForeignToo) {
    _DICOMELEMENT *gone = Top(m_mine, 0x00100030, DICOM_VR_CODE('D', 'A'));
    // Insert nothing between this deletion and the lookup below: a new element could be given the
    // same address and would then count as the set's own.
    m_mine.DeleteElement(gone);
    // Drops anything reported so far, so that the count of one belongs to the lookup alone.
    g_reports.clear();
    // Only the address is compared; the freed record is never read.
    EXPECT_EQ(m_mine.GetNextElement(gone, 1, 1), nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].element, gone);
}

}  // namespace
