// Private elements named by the creator of their block, and the keyword
// table beside the tag records.
#include <gtest/gtest.h>

#include <string>

#include "dictionary/tables/tags_table.h"
#include "vdicom/dictionary.h"

namespace {

class PrivateKeyword : public ::testing::Test {
protected:
    void SetUp() override { VDicomTag::Default(); }
    void TearDown() override { VDicomTag::Default(); }
};

TEST_F(PrivateKeyword, PrivateElementsOnlyByTheirBlocksCreator) {
    struct Case {
        uint32_t tag;
        const char *creator;
        const char *name;  // null: not found
    } cases[] = {
        // A GE block gets no other maker's row of the same element.
        {0x00191010, "GEMS_ACQU_01", nullptr},
        {0x00091010, "GEMS_IDEN_01", nullptr},
        // Rows given as (gggg,00ee) stand for the element in any block.
        {0x00191010, "SIEMENS CM VA0 CMS", "SIEMENS CM VA0 CMS - Net Frequency"},
        {0x00191110, "SIEMENS CM VA0 CMS", "SIEMENS CM VA0 CMS - Net Frequency"},
        {0x00191010, "SIEMENS MED", "SIEMENS MED - Zoom"},
        {0x00091010, "SPI Release 1", "SPI Release 1 - Comments"},
        {0x00091010, "SIEMENS MED", "SIEMENS MED - Recognition Code"},
        // The creator's padding is no part of it (LO).
        {0x00191010, " SIEMENS MED  ", "SIEMENS MED - Zoom"},
        // A row of the block's own form beats the offset form.
        {0x00411010, "PAPYRUS", "PAPYRUS - Pointer Sequence"},
        {0x00411510, "PAPYRUS", "PAPYRUS - Pointer Sequence"},
        // Creator elements, whatever the creator.
        {0x00190010, "GEMS_ACQU_01", "Private Creator"},
        {0x001900FF, "", "Private Creator"},
        {0x00290010, nullptr, "Private Creator"},
        // No block, no creator, not private.
        {0x0019000F, "SIEMENS MED", nullptr},
        {0x00191010, "", nullptr},
        {0x00191010, nullptr, nullptr},
        {0x00100010, "SIEMENS MED", nullptr},
        {0x00071010, "SIEMENS MED", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.tag << " " << (c.creator ? c.creator : "(null)"));
        _DICOMTAG *record = VDicomTag::FindPrivate(c.tag, c.creator);
        if (!c.name) {
            EXPECT_EQ(record, nullptr);
            continue;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->name, c.name);
        EXPECT_EQ(record, V_DicomFindPrivateTag(c.tag, c.creator));
    }
    // Find keeps answering by the tag alone.
    EXPECT_STREQ(VDicomTag::Find(0x00090010)->name, "SPI Release 1 - Comments");
    _DICOMTAG *creator = VDicomTag::FindPrivate(0x00090010, "X");
    EXPECT_EQ(creator->vr, DICOM_VR_CODE('L', 'O'));
    EXPECT_STREQ(VDicomTag::GetKeyword(creator), "PrivateCreator");
}

TEST_F(PrivateKeyword, EveryPrivateRowNamesItsCreator) {
    int privateRows = 0;
    for (_DICOMTAG *r = VDicomTag::GetFirst(); r; r = VDicomTag::GetNext(r)) {
        const std::string creator = VDicomTag::GetCreator(r);
        if (!((r->code >> 16) & 1) || r->mask != 0xFFFFFFFFu) {
            EXPECT_EQ(creator, "") << r->name;
            continue;
        }
        ++privateRows;
        ASSERT_FALSE(creator.empty()) << r->name;
        EXPECT_EQ(std::string(r->name).rfind(creator + " - ", 0), 0u) << r->name;
        const uint32_t element = r->code & 0xFFFF;
        const uint32_t inBlock = (r->code & 0xFFFF0000u) | 0x2000u | (element & 0xFF);
        // Found by its creator unless an earlier row of the same creator
        // has the same element.
        _DICOMTAG *found = VDicomTag::FindPrivate(inBlock, creator.c_str());
        ASSERT_NE(found, nullptr) << r->name;
        EXPECT_STREQ(VDicomTag::GetCreator(found), creator.c_str());
    }
    EXPECT_EQ(privateRows, static_cast<int>(vdicom::detail::kDefaultPrivateTagCount));
}

TEST_F(PrivateKeyword, RecordsInsertedAsCreatorAndName) {
    _DICOMTAG *own = VDicomTag::Insert(0x00431001, 0xFFFFFFFFu, "GEMS_PARM_01 - Bitmap of prescan options",
                                       DICOM_VR_CODE('S', 'S'), 1, 1, 1);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(VDicomTag::FindPrivate(0x00431101, "GEMS_PARM_01"), own);
    EXPECT_EQ(VDicomTag::FindPrivate(0x00431101, "GEMS_PARM"), nullptr);
    EXPECT_STREQ(VDicomTag::GetCreator(own), "");
    VDicomTag::Delete(own);
    EXPECT_EQ(VDicomTag::FindPrivate(0x00431101, "GEMS_PARM_01"), nullptr);
}

TEST_F(PrivateKeyword, KeywordsFindTheirRecords) {
    struct Case {
        const char *keyword;
        uint32_t code;
        uint32_t mask;
    } cases[] = {
        {"PatientName", 0x00100010, 0xFFFFFFFFu},
        {"SpecificCharacterSet", 0x00080005, 0xFFFFFFFFu},
        {"MediaStorageSOPInstanceUID", 0x00020003, 0xFFFFFFFFu},
        {"PixelData", 0x7FE00010, 0xFFFFFFFFu},
        {"OverlayRows", 0x60000010, 0xFF00FFFFu},
        {"Item", 0xFFFEE000, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        _DICOMTAG *record = VDicomTag::FindKeyword(c.keyword);
        ASSERT_NE(record, nullptr) << c.keyword;
        EXPECT_EQ(record->code, c.code) << c.keyword;
        EXPECT_EQ(record->mask, c.mask) << c.keyword;
        EXPECT_STREQ(VDicomTag::GetKeyword(record), c.keyword);
        EXPECT_STREQ(V_DicomGetKeywordTag(V_DicomFindKeywordTag(c.keyword)), c.keyword);
    }
    for (const char *none : {"patientname", "Patient's Name", "", "NoSuchKeyword"})
        EXPECT_EQ(VDicomTag::FindKeyword(none), nullptr) << none;
    EXPECT_EQ(VDicomTag::FindKeyword(nullptr), nullptr);
    EXPECT_STREQ(VDicomTag::GetKeyword(nullptr), "");

    // A deleted record leaves the keyword index; Reset empties it, Default
    // fills it again.
    VDicomTag::Delete(VDicomTag::FindKeyword("PatientName"));
    EXPECT_EQ(VDicomTag::FindKeyword("PatientName"), nullptr);
    EXPECT_NE(VDicomTag::FindKeyword("PatientID"), nullptr);
    VDicomTag::Reset();
    EXPECT_EQ(VDicomTag::FindKeyword("PatientID"), nullptr);
    VDicomTag::Default();
    EXPECT_EQ(VDicomTag::FindKeyword("PatientName"), VDicomTag::Find(0x00100010));
}

TEST_F(PrivateKeyword, EveryStandardRowHasItsKeyword) {
    int without = 0;
    const uint32_t standard = vdicom::detail::kDefaultTagCount - vdicom::detail::kDefaultPrivateTagCount;
    uint32_t i = 0;
    for (_DICOMTAG *r = VDicomTag::GetFirst(); r && i < standard; r = VDicomTag::GetNext(r), ++i) {
        const char *keyword = VDicomTag::GetKeyword(r);
        if (!*keyword) {
            ++without;
            continue;
        }
        EXPECT_EQ(VDicomTag::FindKeyword(keyword), r) << keyword;
    }
    // pydicom gives no keyword to the few rows of unnamed retired elements.
    EXPECT_LT(without, 10);
}

}  // namespace
