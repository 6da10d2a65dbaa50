// Presentation state identification, image references, layers and
// annotation items, built in memory and read back through the same calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vdicom/presentation.h"

namespace {

// The DICOM Item tag, needed wherever a test builds a sequence item by hand with InsertElement.
constexpr uint32_t kItem = 0xFFFEE000u;
constexpr unsigned short kFailed = DICOM_RESULT_PRESENTATION_STATE_FAILED;

// A null start means the first top-level element, and the last argument 1 keeps the search from
// descending into sequences. Several tests put the same tag inside an item, so without that limit
// they could read the nested value.
_DICOMELEMENT *Top(VDicomDS &ds, uint32_t tag) { return ds.FindFirstElement(nullptr, tag, 1); }

// Overwrites the element if it is there, otherwise inserts it first. The function returns void
// because the ASSERT macros need that; a failure leaves this helper but does not stop the calling
// test.
void SetTop(VDicomDS &ds, uint32_t tag, const char *text) {
    _DICOMELEMENT *e = Top(ds, tag);
    if (!e) e = ds.InsertElement(nullptr, 0, tag, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(ds.SetStringValue(e, text, 1));
}

// An image with its identifiers at the top level and, like many real
// files, other UIDs of the same tags inside a Referenced Series Sequence.
void MakeImage(VDicomDS &image, const char *study, const char *series, const char *instance) {
    SetTop(image, 0x00080016u, "1.2.840.10008.5.1.4.1.1.7");
    SetTop(image, 0x00080018u, instance);
    // A null study leaves the element out entirely, which is different from an empty UID.
    // SeriesItemsPerImageAndRemoval uses this for an image of unknown study.
    if (study) SetTop(image, 0x0020000Du, study);
    SetTop(image, 0x0020000Eu, series);
    _DICOMELEMENT *seq = image.InsertElement(nullptr, 0, 0x00081115u, DICOM_VR_CODE('S', 'Q'), 1, 0);
    _DICOMELEMENT *item = image.InsertElement(seq, 1, kItem, 0, 1, DICOM_APPEND);
    _DICOMELEMENT *other = image.InsertElement(item, 1, 0x0020000Eu, 0, 0, 0);
    ASSERT_TRUE(image.SetStringValue(other, "9.9.9.9", 1));
}

// Shows null as "(null)" so that an absent string stays distinct from an empty one in comparisons,
// and so that std::string is never built from a null pointer.
std::string Str(const char *s) { return s ? s : "(null)"; }

// A minimal valid record: no description, grey value or colour, since those pointers stay null.
// The name is borrowed, so it must outlive the record.
tagDICOMGRAPHICLAYER Layer(const char *name, int32_t order) {
    tagDICOMGRAPHICLAYER layer{};
    layer.uStructSize = DICOM_GRAPHICLAYER_SIZE;
    layer.pszLayerName = const_cast<char *>(name);
    layer.nLayerOrder = order;
    return layer;
}

// Writes a full record, reads it back, then tries wrong sizes and null records in both directions.
TEST(PresStateInfo, RoundTripAndRecordChecks) {
    VDicomDS ds;
    _VALUEDATE date{2026, 12, 24};
    _VALUETIME time{13, 5, 9, 0};
    tagDICOMPRESSTATEINFO info{};
    info.uStructSize = DICOM_PRESSTATEINFO_SIZE;
    info.nInstanceNumber = 7;
    info.pszPresentationLabel = const_cast<char *>("LABEL");
    info.pszPresentationDescription = const_cast<char *>("a description");
    info.pPresentationCreationDate = &date;
    info.pPresentationCreationTime = &time;
    info.pszPresentationCreatorsName = const_cast<char *>("Doe^Jane");
    ASSERT_EQ(ds.SetPresStateInfo(&info), 0);

    tagDICOMPRESSTATEINFO out{};
    ASSERT_EQ(ds.GetPresStateInfo(&out, DICOM_PRESSTATEINFO_SIZE), 0);
    EXPECT_EQ(out.nInstanceNumber, 7);
    EXPECT_EQ(Str(out.pszPresentationLabel), "LABEL");
    EXPECT_EQ(Str(out.pszPresentationDescription), "a description");
    EXPECT_EQ(Str(out.pszPresentationCreatorsName), "Doe^Jane");
    ASSERT_NE(out.pPresentationCreationDate, nullptr);
    EXPECT_EQ(out.pPresentationCreationDate->day, 24);
    ASSERT_NE(out.pPresentationCreationTime, nullptr);
    // 5 differs from the hours, 13, and the seconds, 9, so fields mixed up while the time is
    // turned into text and back would show.
    EXPECT_EQ(out.pPresentationCreationTime->minutes, 5);

    EXPECT_EQ(ds.SetPresStateInfo(nullptr), DICOM_RESULT_NULL_STRUCT);
    info.uStructSize = 28;
    EXPECT_EQ(ds.SetPresStateInfo(&info), DICOM_RESULT_BAD_STRUCT_SIZE_SET);
    EXPECT_EQ(ds.GetPresStateInfo(nullptr, DICOM_PRESSTATEINFO_SIZE), DICOM_RESULT_NULL_STRUCT);
    // A wrong size zeroes exactly the bytes the caller said it has.
    unsigned char buffer[DICOM_PRESSTATEINFO_SIZE + 8];
    // The buffer is 8 bytes longer than the record and filled with a known pattern, so a write
    // past the stated size becomes visible.
    std::memset(buffer, 0xAB, sizeof buffer);
    EXPECT_EQ(ds.GetPresStateInfo(reinterpret_cast<tagDICOMPRESSTATEINFO *>(buffer), 30),
              DICOM_RESULT_BAD_STRUCT_SIZE);
    // Bytes 0 to 29 must be zero and byte 30 onwards still 0xAB. Clearing the full record size
    // instead would overrun a caller that was built with a smaller structure.
    for (size_t i = 0; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], i < 30 ? 0 : 0xAB) << i;
}

// The nested Instance Number exists before the state has one of its own. A setter that searched
// all levels would overwrite the 99 and leave the top level without the element.
TEST(PresStateInfo, InstanceNumberOfANestedItemIsNotTheStates) {
    VDicomDS ds;
    _DICOMELEMENT *seq = ds.InsertElement(nullptr, 0, 0x00081115u, DICOM_VR_CODE('S', 'Q'), 1, 0);
    _DICOMELEMENT *item = ds.InsertElement(seq, 1, kItem, 0, 1, DICOM_APPEND);
    const int32_t nested = 99;
    ASSERT_TRUE(ds.SetLongValue(ds.InsertElement(item, 1, 0x00200013u, 0, 0, 0), &nested, 1));
    tagDICOMPRESSTATEINFO info{};
    info.uStructSize = DICOM_PRESSTATEINFO_SIZE;
    info.nInstanceNumber = 3;
    ASSERT_EQ(ds.SetPresStateInfo(&info), 0);
    EXPECT_EQ(*ds.GetLongValue(Top(ds, 0x00200013u), 0, 1), 3);
    EXPECT_EQ(*ds.GetLongValue(ds.FindFirstElement(ds.GetChildElement(item, 1), 0x00200013u, 1), 0, 1), 99);
}

TEST(PresStateImageRefs, SeriesItemsPerImageAndRemoval) {
    VDicomDS state;
    // The study of the state is what AddPresStateImageRefByDS compares each image with.
    SetTop(state, 0x0020000Du, "1.2.3");
    VDicomDS a, b, other, noStudy;
    MakeImage(a, "1.2.3", "1.2.3.4", "1.2.3.4.1");
    MakeImage(b, "1.2.3", "1.2.3.4", "1.2.3.4.2");
    MakeImage(other, "1.2.99", "1.2.99.4", "1.2.99.4.1");
    MakeImage(noStudy, nullptr, "1.2.5", "1.2.5.1");

    const int32_t frames[] = {1, 3};
    ASSERT_EQ(state.AddPresStateImageRefByDS(&a, frames, 2), 0);
    ASSERT_EQ(state.AddPresStateImageRefByDS(&b, nullptr, 0), 0);
    // Study 1.2.99 is not the state's 1.2.3, so the image is refused. The next call shows that an
    // image without a Study Instance UID is accepted: the comparison needs a value on both sides
    // to refuse.
    EXPECT_EQ(state.AddPresStateImageRefByDS(&other, nullptr, 0), kFailed);
    EXPECT_EQ(state.AddPresStateImageRefByDS(&noStudy, nullptr, 0), 0);
    EXPECT_EQ(state.AddPresStateImageRefByDS(nullptr, nullptr, 0), DICOM_RESULT_BAD_PARAMETER);

    // One series item per image, with the image's own Series Instance UID.
    std::vector<std::string> series, instances;
    for (_DICOMELEMENT *s = state.FindFirstPresStateRefSeriesItem(); s; s = state.FindNextPresStateRefSeriesItem(s)) {
        uint32_t count = 0;
        ASSERT_EQ(state.GetPresStateImageRefCount(s, &count), 0);
        EXPECT_EQ(count, 1u);
        _DICOMELEMENT *uid = state.FindFirstElement(state.GetChildElement(s, 1), 0x0020000Eu, 1);
        series.push_back(Str(state.GetStringValue(uid, 0, 1)));
        instances.push_back(Str(state.GetPresStateImageRefSOPInstance(s, 0)));
        // An index past the last reference gives null rather than an error, which lets callers
        // loop until null.
        EXPECT_EQ(state.GetPresStateImageRefSOPInstance(s, 1), nullptr);
    }
    EXPECT_EQ(series, (std::vector<std::string>{"1.2.3.4", "1.2.3.4", "1.2.5"}));
    EXPECT_EQ(instances, (std::vector<std::string>{"1.2.3.4.1", "1.2.3.4.2", "1.2.5.1"}));

    _DICOMELEMENT *image = state.GetPresStateImageRefBySOPInstance("1.2.3.4.1");
    ASSERT_NE(image, nullptr);
    _DICOMELEMENT *framesElement = state.FindFirstElement(state.GetChildElement(image, 1), 0x00081160u, 1);
    ASSERT_NE(framesElement, nullptr);
    // Two frames, 1 and 3, were passed for image a.
    EXPECT_EQ(state.GetCountValue(framesElement), 2u);

    // Removing the only image of a series item removes the series item.
    ASSERT_EQ(state.RemovePresStateImageRefBySOPInstance("1.2.3.4.1"), 0);
    EXPECT_EQ(state.GetPresStateImageRefBySOPInstance("1.2.3.4.1"), nullptr);
    uint32_t items = 0;
    for (_DICOMELEMENT *s = state.FindFirstPresStateRefSeriesItem(); s; s = state.FindNextPresStateRefSeriesItem(s))
        ++items;
    // Three series items less the one that held image a. Image b has the same series UID and must
    // survive, as removal goes by SOP instance.
    EXPECT_EQ(items, 2u);
    // Removing an instance that is not referenced is a success, unlike passing null.
    EXPECT_EQ(state.RemovePresStateImageRefBySOPInstance("7.7.7"), 0);
    EXPECT_EQ(state.RemovePresStateImageRefBySOPInstance(nullptr), DICOM_RESULT_BAD_PARAMETER);

    ASSERT_EQ(state.RemoveAllPresStateImageRefs(), 0);
    EXPECT_EQ(state.FindFirstPresStateRefSeriesItem(), nullptr);
    EXPECT_NE(Top(state, 0x00081115u), nullptr);  // the empty sequence stays
}

TEST(PresStateImageRefs, ByFileName) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/vdicom-ps-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/image.dcm";
    VDicomDS image;
    MakeImage(image, "1.2.3", "1.2.3.4", "1.2.3.4.7");
    ASSERT_EQ(image.SaveDS(path.c_str(), DICOM_DS_META_INFORMATION), 0);
    VDicomDS state;
    // This state has no Study Instance UID, so the image's study has nothing to conflict with.
    EXPECT_EQ(state.AddPresStateImageRefByFileName(path.c_str(), nullptr, 0), 0);
    EXPECT_NE(state.GetPresStateImageRefBySOPInstance("1.2.3.4.7"), nullptr);
    // A file that cannot be read gives the general failure code; a null name is a parameter error
    // and is told apart from it.
    EXPECT_EQ(state.AddPresStateImageRefByFileName((std::string(folder) + "/missing.dcm").c_str(), nullptr, 0),
              kFailed);
    EXPECT_EQ(state.AddPresStateImageRefByFileName(nullptr, nullptr, 0), DICOM_RESULT_BAD_PARAMETER);
    // The file has to go first, since rmdir removes only empty directories.
    unlink(path.c_str());
    rmdir(folder);
}

TEST(Layers, CreateLookUpAndInfo) {
    VDicomDS ds;
    // A start value that no call returns, so the 0 expected below must have been written by
    // CreateLayer.
    int32_t index = -5;
    tagDICOMGRAPHICLAYER a = Layer("A", 1), b = Layer("B", 2), c = Layer("C", 3);
    uint16_t grey = 0xFFFF;
    // Grey and colour are passed by pointer, and null means "not given". Layer A leaves both out
    // so that the two cases can be compared after reading back.
    uint16_t rgb[3] = {1, 2, 3};
    b.pnGrayscaleValue = &grey;
    b.pnRGBValue = rgb;
    b.pszLayerDescription = const_cast<char *>("second");
    ASSERT_EQ(ds.CreateLayer(&a, &index), 0);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(ds.CreateLayer(&b, &index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(ds.CreateLayer(&a, &index), DICOM_RESULT_BAD_PARAMETER);  // the name exists
    uint32_t count = 0;
    ASSERT_EQ(ds.GetLayerCount(&count), 0);
    // The refused duplicate of "A" has added nothing. That is also why C gets index 2 next and not
    // 3.
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(ds.CreateLayer(&c, &index), 0);
    EXPECT_EQ(index, 2);

    tagDICOMGRAPHICLAYER out{};
    ASSERT_EQ(ds.GetLayerInfo(1, &out, DICOM_GRAPHICLAYER_SIZE), 0);
    EXPECT_EQ(Str(out.pszLayerName), "B");
    EXPECT_EQ(out.nLayerOrder, 2);
    ASSERT_NE(out.pnGrayscaleValue, nullptr);
    EXPECT_EQ(*out.pnGrayscaleValue, 0xFFFF);
    ASSERT_NE(out.pnRGBValue, nullptr);
    EXPECT_EQ(out.pnRGBValue[2], 3);
    EXPECT_EQ(Str(out.pszLayerDescription), "second");
    ASSERT_EQ(ds.GetLayerInfo(0, &out, DICOM_GRAPHICLAYER_SIZE), 0);
    // out still held layer B's grey pointer from the read before. Null here shows that the getter
    // clears what a layer lacks, so a record can be reused between calls.
    EXPECT_EQ(out.pnGrayscaleValue, nullptr);
    // Three layers have indices 0 to 2, so 3 is the first one past the end. SetLayerInfo with a
    // bad index and RemoveLayerByName with an unknown name return the same 4.
    EXPECT_EQ(ds.GetLayerInfo(3, &out, DICOM_GRAPHICLAYER_SIZE), 4);
    EXPECT_EQ(ds.GetLayerInfo(0, &out, 24), DICOM_RESULT_BAD_STRUCT_SIZE);
    EXPECT_EQ(ds.GetLayerInfo(0, nullptr, DICOM_GRAPHICLAYER_SIZE), DICOM_RESULT_NULL_STRUCT);

    int32_t found = 0;
    ASSERT_EQ(ds.GetLayerIndex("C", &found), 0);
    EXPECT_EQ(found, 2);
    ASSERT_EQ(ds.GetLayerIndex("nope", &found), 0);
    // An unknown name is not an error: the call returns 0 and reports -1 through the index.
    // Callers must test the index, not the result.
    EXPECT_EQ(found, -1);
    EXPECT_EQ(ds.GetLayerIndex(nullptr, &found), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.GetLayerElementByName("B"), ds.GetLayerElementByIndex(1));
    // The -1 that GetLayerIndex gives for an unknown name can be passed straight on, and comes
    // back as null.
    EXPECT_EQ(ds.GetLayerElementByIndex(-1), nullptr);

    tagDICOMGRAPHICLAYER renamed = Layer("B2", 20);
    ASSERT_EQ(ds.SetLayerInfo(1, &renamed), 0);
    ASSERT_EQ(ds.GetLayerInfo(1, &out, DICOM_GRAPHICLAYER_SIZE), 0);
    EXPECT_EQ(Str(out.pszLayerName), "B2");
    EXPECT_EQ(out.nLayerOrder, 20);
    // A bad index is an error here, whereas SetGraphicObjectInfo returns 0 for one.
    EXPECT_EQ(ds.SetLayerInfo(7, &renamed), 4);
    renamed.uStructSize = 24;
    EXPECT_EQ(ds.SetLayerInfo(1, &renamed), DICOM_RESULT_BAD_STRUCT_SIZE_SET);
    EXPECT_EQ(ds.CreateLayer(&renamed, &index), DICOM_RESULT_BAD_STRUCT_SIZE_SET);
    EXPECT_EQ(ds.CreateLayer(nullptr, &index), DICOM_RESULT_BAD_PARAMETER);
}

// Layers A, B, C with one annotation item each, plus one more for B.
void ThreeLayers(VDicomDS &ds) {
    int32_t index;
    for (const char *name : {"A", "B", "C"}) {
        tagDICOMGRAPHICLAYER layer = Layer(name, 1);
        ASSERT_EQ(ds.CreateLayer(&layer, &index), 0);
        // Appends, so the items follow the layers; with the extra one below the order is A, B, C,
        // B.
        ASSERT_EQ(ds.CreateGraphicAnnSQItem(-1, name), 0);
    }
    // The second B is not next to the first, so a removal that stops at the first match, or skips
    // an item after deleting one, would be noticed.
    ASSERT_EQ(ds.CreateGraphicAnnSQItem(-1, "B"), 0);
}

// Lists the layer name of each annotation item in sequence order. An item without a name appears
// as "(null)" rather than being skipped, so positions stay comparable.
std::vector<std::string> AnnotationLayers(VDicomDS &ds) {
    std::vector<std::string> names;
    for (_DICOMELEMENT *item = ds.FindFirstGraphicAnnSQItem(); item; item = ds.FindNextGraphicAnnSQItem(item))
        names.push_back(Str(ds.GetLayerName(item)));
    return names;
}

TEST(Layers, RemovalWithAndWithoutAnnotations) {
    {
        VDicomDS ds;
        ThreeLayers(ds);
        // The second argument 1 also removes the annotation items that name the layer, here two of
        // them. With 0, as in the next block, they are left alone.
        ASSERT_EQ(ds.RemoveLayerByName("B", 1), 0);
        EXPECT_EQ(AnnotationLayers(ds), (std::vector<std::string>{"A", "C"}));
        EXPECT_EQ(ds.RemoveLayerByName("B", 1), 4);
        EXPECT_EQ(ds.RemoveLayerByName(nullptr, 1), DICOM_RESULT_BAD_PARAMETER);
    }
    {
        VDicomDS ds;
        ThreeLayers(ds);
        ASSERT_EQ(ds.RemoveLayerByIndex(0, 0), 0);
        // The items stay and name a layer that is gone.
        EXPECT_EQ(AnnotationLayers(ds), (std::vector<std::string>{"A", "B", "C", "B"}));
        int32_t index;
        ds.GetLayerIndex("A", &index);
        EXPECT_EQ(index, -1);
    }
    {
        VDicomDS ds;
        ThreeLayers(ds);
        ASSERT_EQ(ds.RemoveAllLayers(1), 0);
        EXPECT_TRUE(AnnotationLayers(ds).empty());
        // The whole layer sequence is gone, not just its items. RemoveAllPresStateImageRefs does
        // it differently and leaves its empty sequence in place.
        EXPECT_EQ(Top(ds, 0x00700060u), nullptr);
        uint32_t count = 9;
        ASSERT_EQ(ds.GetLayerCount(&count), 0);
        // The 9 above makes sure that the 0 is written. A missing sequence counts as no layers,
        // not as an error.
        EXPECT_EQ(count, 0u);
    }
}

// Positions refer to the sequence as it is at the time of the call. FIRST, LAST becomes FIRST,
// MIDDLE, LAST after the insert at 1, then ZERO moves them all up by one, and 99 lies past the end
// and therefore appends. No layer is created here: an item may name a layer that does not exist.
TEST(AnnotationItems, PositionsAndLayerNames) {
    VDicomDS ds;
    ASSERT_EQ(ds.CreateGraphicAnnSQItem(-1, "FIRST"), 0);
    ASSERT_EQ(ds.CreateGraphicAnnSQItem(-1, "LAST"), 0);
    ASSERT_EQ(ds.CreateGraphicAnnSQItem(1, "MIDDLE"), 0);
    ASSERT_EQ(ds.CreateGraphicAnnSQItem(0, "ZERO"), 0);
    ASSERT_EQ(ds.CreateGraphicAnnSQItem(99, nullptr), 0);
    EXPECT_EQ(AnnotationLayers(ds), (std::vector<std::string>{"ZERO", "FIRST", "MIDDLE", "LAST", "(null)"}));

    // Each new item carries the three empty sequences.
    _DICOMELEMENT *item = ds.FindFirstGraphicAnnSQItem();
    for (uint32_t tag : {0x00700008u, 0x00700009u, 0x00081140u})
        EXPECT_NE(ds.FindFirstElement(ds.GetChildElement(item, 1), tag, 1), nullptr) << std::hex << tag;

    // There is no call for the last item, so the test walks to it. It is the one made with a null
    // name, which means that SetLayerName must also work when no name was given before.
    _DICOMELEMENT *last = ds.FindFirstGraphicAnnSQItem();
    while (_DICOMELEMENT *next = ds.FindNextGraphicAnnSQItem(last)) last = next;
    ASSERT_EQ(ds.SetLayerName(last, "NAMED"), 0);
    EXPECT_EQ(Str(ds.GetLayerName(last)), "NAMED");
    EXPECT_EQ(ds.SetLayerName(nullptr, "X"), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.SetLayerName(last, nullptr), DICOM_RESULT_BAD_PARAMETER);
}

TEST(AnnotationItems, LayerImageReferences) {
    VDicomDS state;
    VDicomDS image;
    MakeImage(image, "1.2.3", "1.2.3.4", "1.2.3.4.1");
    const int32_t frames[] = {2, 4, 6};
    // The state has to reference the image first, because AddLayerImageRef takes an instance UID
    // alone and accepts it only if the state already refers to that instance.
    ASSERT_EQ(state.AddPresStateImageRefByDS(&image, frames, 3), 0);
    ASSERT_EQ(state.CreateGraphicAnnSQItem(-1, "L"), 0);
    _DICOMELEMENT *item = state.FindFirstGraphicAnnSQItem();

    EXPECT_EQ(state.AddLayerImageRef(item, "5.5.5"), kFailed);  // not referenced by the state
    uint32_t count = 9;
    ASSERT_EQ(state.GetLayerImageRefCount(item, &count), 0);
    // The failed call must not leave a reference behind; the start value 9 shows that the count is
    // written.
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(state.AddLayerImageRef(item, "1.2.3.4.1"), 0);
    ASSERT_EQ(state.GetLayerImageRefCount(item, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Str(state.GetLayerImageRefSOPInstance(item, 0)), "1.2.3.4.1");
    EXPECT_EQ(state.GetLayerImageRefSOPInstance(item, 1), nullptr);
    _DICOMELEMENT *ref = state.GetLayerImageRefElement(item, "1.2.3.4.1");
    ASSERT_NE(ref, nullptr);
    _DICOMELEMENT *copied = state.FindFirstElement(state.GetChildElement(ref, 1), 0x00081160u, 1);
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(state.GetCountValue(copied), 3u);
    // AddLayerImageRef was given no frames, so the list 2, 4, 6 can only come from the state's own
    // reference to the image. Checking the last value shows that the copy is complete.
    EXPECT_EQ(state.GetLongValue(copied, 0, 3)[2], 6);

    ASSERT_EQ(state.RemoveImageRefFromLayer(item, "1.2.3.4.1"), 0);
    EXPECT_EQ(state.GetLayerImageRefElement(item, "1.2.3.4.1"), nullptr);
    // Removing the reference a second time succeeds and does nothing.
    EXPECT_EQ(state.RemoveImageRefFromLayer(item, "1.2.3.4.1"), 0);
    // Put back so that the removal from all layers has something to remove. It also shows that
    // removing a layer's reference leaves the state's own reference alone, as this call would fail
    // without it.
    ASSERT_EQ(state.AddLayerImageRef(item, "1.2.3.4.1"), 0);
    ASSERT_EQ(state.RemoveAllImageRefFromAllLayers(), 0);
    ASSERT_EQ(state.GetLayerImageRefCount(item, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(state.AddLayerImageRef(nullptr, "1"), DICOM_RESULT_BAD_PARAMETER);
}

}  // namespace
