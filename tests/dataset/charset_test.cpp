// Text of the data set's character sets in UTF-8: the single-byte sets,
// ISO 2022 code extensions with their escapes and resets, the sets without
// escapes, bytes no set reads, and the character set an item states.
#include <gtest/gtest.h>

#include <string>

#include "dataset/charset.h"
#include "vdicom/dataset.h"

namespace {

using vdicom::detail::DecodeToUtf8;

TEST(Charset, DecodesEachFormToUtf8) {
    struct Case {
        const char *charset;
        std::string bytes;
        const char *utf8;
    } cases[] = {
        {"ISO_IR 100", "Buc^J\xe9r\xf4me", "Buc^Jérôme"},
        {"ISO_IR 144", "\xbb\xee\xda\xe1\xe3", "Люксу"},
        {"ISO_IR 192", "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1=", "Wang^XiaoDong=王^小東="},
        {"GB18030", "Wang^XiaoDong=\xcd\xf5^\xd0\xa1\xb6\xab=", "Wang^XiaoDong=王^小东="},
        {"", "ABC", "ABC"},
        // The default repertoire has no byte above 0x7F.
        {"", "A\xe9", "A\xef\xbf\xbd"},
        // Japanese: JIS X 0208 pairs hold 0x5E ('^') and 0x3D ('='); only
        // a delimiter in a one-byte set resets the sets (PS3.5 H.3.1).
        {"\\ISO 2022 IR 87", "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B",
         "Yamada^Tarou=山田^太郎=やまだ^たろう"},
        // Katakana of JIS X 0201 in G1.
        {"ISO 2022 IR 13\\ISO 2022 IR 87", "\xd4\xcf\xc0\xde^\xc0\xdb\xb3", "ﾔﾏﾀﾞ^ﾀﾛｳ"},
        // Korean: KS X 1001 in G1 after its escape.
        {"\\ISO 2022 IR 149", "\x1b$)C\xb1\xe8\xc8\xf1\xc1\xdf", "김희중"},
        // An escape the table does not know: the ESC byte is replaced.
        {"\\ISO 2022 IR 149", "A\x1b$)ZB", "A\xef\xbf\xbd$)ZB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(DecodeToUtf8(c.charset, c.bytes), c.utf8);
    }
    // A code extension set named in the first term, escapes in a value.
    EXPECT_EQ(DecodeToUtf8("ISO 2022 IR 100", "Fran\xe7ois"), "François");
    // A two-byte sequence cut short is one replacement, the rest kept.
    EXPECT_EQ(DecodeToUtf8("ISO_IR 192", "ab\xe7\x8e"), "ab\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Charset, AnItemsCharacterSetAppliesInside) {
    VDicomDS ds;
    _DICOMELEMENT *cs = ds.InsertElement(nullptr, 0, 0x00080005u, DICOM_VR_CODE('C', 'S'), 0, DICOM_APPEND);
    ASSERT_TRUE(ds.SetBinaryValue(cs, "ISO_IR 100", 10));
    _DICOMELEMENT *name = ds.InsertElement(nullptr, 0, 0x00100010u, DICOM_VR_CODE('P', 'N'), 0, DICOM_APPEND);
    ASSERT_TRUE(ds.SetBinaryValue(name, "M\xfcller", 6));
    _DICOMELEMENT *seq = ds.InsertElement(nullptr, 0, 0x00321064u, DICOM_VR_CODE('S', 'Q'), 1, DICOM_APPEND);
    _DICOMELEMENT *item = ds.InsertElement(seq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
    _DICOMELEMENT *own = ds.InsertElement(item, 1, 0x00080005u, DICOM_VR_CODE('C', 'S'), 0, DICOM_APPEND);
    ASSERT_TRUE(ds.SetBinaryValue(own, "ISO_IR 192", 10));
    _DICOMELEMENT *inner = ds.InsertElement(item, 1, 0x00100010u, DICOM_VR_CODE('P', 'N'), 0, DICOM_APPEND);
    ASSERT_TRUE(ds.SetBinaryValue(inner, "M\xc3\xbcller", 7));

    char text[32];
    ASSERT_EQ(ds.GetUtf8Value(name, text, sizeof text), 8u);
    EXPECT_STREQ(text, "Müller");
    ASSERT_EQ(V_DicomGetUtf8Value(&ds, inner, text, sizeof text), 8u);
    EXPECT_STREQ(text, "Müller");
    // Too small a buffer: the size needed, nothing written.
    text[0] = 'x';
    EXPECT_EQ(ds.GetUtf8Value(name, text, 4), 8u);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(ds.GetUtf8Value(name, nullptr, 0), 8u);
    EXPECT_EQ(ds.GetUtf8Value(seq, text, sizeof text), 0u);
    EXPECT_EQ(ds.GetUtf8Value(nullptr, text, sizeof text), 0u);
}

}  // namespace
