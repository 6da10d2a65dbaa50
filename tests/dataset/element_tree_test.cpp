// The element tree: ordering, refusals, item positions, volatile elements
// against searches, delete neighbours, reset and the life of a set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support.h"

using namespace dstest;
using vdicom::detail::DataSetAccess;

namespace {

// ---- ordering and refusals at one level ------------------------------------

struct InsertCase {
    // Becomes the suffix of the test name through the lambda in INSTANTIATE_TEST_SUITE_P, so it
    // must be unique in the table and hold only letters, digits or underscores.
    const char *name;
    std::vector<uint32_t> tags;
    // Runs parallel to tags: entry i says whether inserting tags[i] must return an element. The
    // test loop takes its bound from tags, so both vectors need the same length.
    std::vector<bool> accepted;
    // The expected Dump text, tags in tree order rather than insertion order; an empty string
    // stands for an empty tree.
    const char *tree;
};

// Every row starts from an empty set. In IntoTheMiddle, (0008,0010) and (0010,0010) are in place
// when (0008,0020) arrives, so it has to be linked between two existing elements and not at either
// end.
const InsertCase kInsertCases[] = {
    {"Ascending", {0x00080020, 0x00100010}, {true, true}, "0008,0020 0010,0010"},
    {"SmallerGoesFirst", {0x00080020, 0x00080010}, {true, true}, "0008,0010 0008,0020"},
    {"IntoTheMiddle", {0x00080010, 0x00100010, 0x00080020}, {true, true, true}, "0008,0010 0008,0020 0010,0010"},
    {"DuplicateOfLast", {0x00100010, 0x00100010}, {true, false}, "0010,0010"},
    {"DuplicateInside", {0x00080010, 0x00080020, 0x00100010, 0x00080020}, {true, true, true, false},
     "0008,0010 0008,0020 0010,0010"},
    {"GroupLength", {0x00100000}, {false}, ""},
    {"MetaGroupLength", {0x00020000}, {false}, ""},
    {"ItemDelimiter", {0xFFFEE00D}, {false}, ""},
    {"SequenceDelimiter", {0xFFFEE0DD}, {false}, ""},
    {"TrailingPadding", {0xFFFCFFFC}, {false}, ""},
};

class TopLevelInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(TopLevelInsert, OrderAndRefusals) {
    const InsertCase &c = GetParam();
    VDicomDS ds;
    for (size_t i = 0; i < c.tags.size(); ++i)
        EXPECT_EQ(Top(ds, c.tags[i], kLO) != nullptr, c.accepted[i]) << TagText(c.tags[i]);
    // The dump is compared after all insertions, refused ones included, so a refusal that still
    // left something in the tree would show here.
    EXPECT_EQ(Dump(ds), c.tree);
    // Verify returns null when it has nothing to report; it checks the tree itself, which a
    // correct dump alone would not prove.
    EXPECT_EQ(DataSetAccess::Tree(ds).Verify(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TopLevelInsert, ::testing::ValuesIn(kInsertCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ElementInsert, FreshRecord) {
    VDicomDS ds;
    _DICOMELEMENT *value = Top(ds, 0x00100010, kPN);
    _DICOMELEMENT *sequence = Sequence(ds, nullptr, 0x00400275);
    // The fifth argument asks for an undefined length. OB shows that the flag works for a VR other
    // than SQ.
    _DICOMELEMENT *encapsulated = ds.InsertElement(nullptr, 0, 0x7FE00010, kOB, 1, 0);
    // A fatal assertion leaves the test at once, so the field reads below never go through a null
    // pointer.
    ASSERT_TRUE(value && sequence && encapsulated);
    EXPECT_EQ(value->length, 0u);
    EXPECT_EQ(sequence->length, DICOM_UNDEFINED_LENGTH);
    EXPECT_EQ(encapsulated->length, DICOM_UNDEFINED_LENGTH);
    EXPECT_EQ(value->vr, kPN);
    EXPECT_EQ(value->valueCount, 0xFFFFFFFFu);
    EXPECT_EQ(value->values, nullptr);
    EXPECT_EQ(value->offset, 0u);
    // Fatal because index 0 of the three segment arrays is read next. A fresh value already owns
    // one segment, tied to the set's temporary file but with no position and a length of 0.
    ASSERT_EQ(value->segmentCount, 1u);
    EXPECT_EQ(value->segmentPositions[0], DICOM_NO_POSITION);
    EXPECT_EQ(value->segmentFiles[0], &DataSetAccess::TemporaryFile(ds));
    EXPECT_EQ(value->segmentLengths[0], 0u);
}

TEST(ElementInsert, VrFromTheTagDictionary) {
    // With an empty dictionary the VR checks below would fail for a reason that has nothing to do
    // with insertion, so the test stops here with a clear message.
    ASSERT_GT(VDicomTag::GetCount(), 0u) << "the built-in tag dictionary is empty";
    VDicomDS ds;
    // A VR of 0 leaves the choice to the dictionary; the next line shows that UN is replaced in
    // the same way.
    EXPECT_EQ(Top(ds, 0x00100010, 0)->vr, kPN);
    EXPECT_EQ(Top(ds, 0x00280010, DICOM_VR_CODE('U', 'N'))->vr, kUS);
    EXPECT_EQ(Top(ds, 0x00100020, kLO)->vr, kLO);  // an explicit VR is kept
    // A sequence by its dictionary VR gets an undefined length without the flag.
    EXPECT_EQ(ds.InsertElement(nullptr, 0, 0x00400275, 0, 0, 0)->length, DICOM_UNDEFINED_LENGTH);
}

TEST(ElementInsert, ChildrenOnlyUnderUndefinedLength) {
    VDicomDS ds;
    _DICOMELEMENT *name = Top(ds, 0x00100010, kPN);
    // A first child under a value element would never be written.
    EXPECT_EQ(ds.InsertElement(name, 1, 0x00100020, kLO, 0, 0), nullptr);
    // Even an item with undefined length is refused, so it is the parent's length that decides and
    // not the kind of child.
    EXPECT_EQ(ds.InsertElement(name, 1, kItem, 0, 1, 0), nullptr);
    // A refused child must not stay linked to the parent.
    EXPECT_EQ(name->link.pFirstChild, nullptr);

    _DICOMELEMENT *sequence = Sequence(ds, nullptr, 0x00400275);
    _DICOMELEMENT *item = Item(ds, sequence);
    ASSERT_NE(item, nullptr);
    // An element with children whose length became defined takes no more.
    sequence->length = 10;
    EXPECT_EQ(Item(ds, sequence), nullptr);
    // Level argument 0 inserts beside the item, but the new element would still become a child of
    // the same sequence, so the sequence's length is what counts here too.
    EXPECT_EQ(ds.InsertElement(item, 0, kItem, 0, 1, DICOM_APPEND), nullptr);
    // Putting the undefined length back is enough for insertion to work again: the length is
    // looked at on each insertion and not remembered from the first child.
    sequence->length = DICOM_UNDEFINED_LENGTH;
    EXPECT_NE(Item(ds, sequence), nullptr);
}

TEST(ElementInsert, BesideANeighbourGoesToItsLevel) {
    VDicomDS ds;
    _DICOMELEMENT *sequence = Sequence(ds, nullptr, 0x00400275);
    _DICOMELEMENT *item = Item(ds, sequence);
    // Level argument 1 puts the new element below the one given, and 0 puts it on the same level
    // as the one given. The two insertions that follow use 0 with neighbours on different levels.
    _DICOMELEMENT *inner = ds.InsertElement(item, 1, 0x00100020, kLO, 0, 0);
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(ds.InsertElement(inner, 0, 0x00100010, kPN, 0, 0), nullptr);
    ASSERT_NE(ds.InsertElement(sequence, 0, 0x00080020, kLO, 0, 0), nullptr);
    // (0010,0010) was inserted beside (0010,0020) but sorts before it inside the item, and
    // (0008,0020) moves ahead of the sequence at the top. The neighbour picks the level, the tag
    // picks the place.
    EXPECT_EQ(Dump(ds), "0008,0020 0040,0275[FFFE,E000[0010,0010 0010,0020]]");
    // Levels count from 0 at the top: the sequence is 0, the item 1 and the element in it 2.
    EXPECT_EQ(ds.GetLevelElement(inner), 2u);
    // The root is the topmost ancestor, here two steps up, while the parent on the next line is
    // one step up.
    EXPECT_EQ(ds.GetRootElement(inner), sequence);
    EXPECT_EQ(ds.GetParentElement(inner), item);
    EXPECT_EQ(ds.GetParentElement(sequence), nullptr);
}

// ---- item positions ----------------------------------------------------------

struct ItemCase {
    // The index passed on to the insertion of the third item; it may lie past the end.
    uint32_t index;
    size_t position;  // of the new item among the three
};

class ItemIndex : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ItemIndex, NewItemPosition) {
    VDicomDS ds;
    _DICOMELEMENT *sequence = Sequence(ds, nullptr, 0x00400275);
    _DICOMELEMENT *first = Item(ds, sequence);
    _DICOMELEMENT *second = Item(ds, sequence);
    // The two items above use the default index and must come out in insertion order. Only this
    // one names its position.
    _DICOMELEMENT *added = Item(ds, sequence, GetParam().index);
    ASSERT_TRUE(first && second && added);
    std::vector<_DICOMELEMENT *> expected = {first, second};
    // Builds the expected order with the vector's own insert: position 1 gives first, added,
    // second.
    expected.insert(expected.begin() + GetParam().position, added);
    std::vector<_DICOMELEMENT *> actual;
    for (_DICOMELEMENT *p = ds.GetChildElement(sequence, 1); p; p = ds.GetNextElement(p, 1, 1)) actual.push_back(p);
    EXPECT_EQ(actual, expected);
}

// Two items exist when the third is added, so 2 is already the end. An index of 7 is not refused
// but also ends up at position 2, just like DICOM_APPEND.
INSTANTIATE_TEST_SUITE_P(Cases, ItemIndex,
                         ::testing::Values(ItemCase{0, 0}, ItemCase{1, 1}, ItemCase{2, 2}, ItemCase{7, 2},
                                           ItemCase{DICOM_APPEND, 2}));

// ---- volatile elements and searches ------------------------------------------

TEST(VolatileElements, NavigationHidesThemSearchesDoNot) {
    VDicomDS ds;
    // Tree order is syntax, name, rows. The first and last are volatile, so the one visible
    // element has a hidden neighbour on both sides.
    _DICOMELEMENT *syntax = Top(ds, 0x00020010, kUI);
    _DICOMELEMENT *name = Top(ds, 0x00100010, kPN);
    _DICOMELEMENT *rows = Top(ds, 0x00280010, kUS);
    // The last argument of the Get functions decides whether volatile elements are shown. The Find
    // functions have no such argument and return them regardless.
    EXPECT_EQ(ds.GetFirstElement(nullptr, 1, 0), name);
    EXPECT_EQ(ds.GetFirstElement(nullptr, 1, 1), syntax);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00020010, 1), syntax);
    EXPECT_EQ(ds.GetLastElement(nullptr, 1, 0), name);
    EXPECT_EQ(ds.GetLastElement(nullptr, 0, 1), rows);
    // The next element does exist, but rows is volatile, so the walk ends with null instead of
    // returning it.
    EXPECT_EQ(ds.GetNextElement(name, 1, 0), nullptr);
    EXPECT_EQ(ds.GetPrevElement(name, 1, 0), nullptr);
    EXPECT_EQ(ds.GetPrevElement(name, 1, 1), syntax);
    EXPECT_EQ(ds.FindLastElement(nullptr, 0x00280010, 0), rows);
    EXPECT_TRUE(ds.IsVolatileElement(syntax));
    EXPECT_TRUE(ds.IsVolatileElement(rows));
    EXPECT_FALSE(ds.IsVolatileElement(name));
}

TEST(VolatileElements, FrameItemsOfPixelDataOnly) {
    VDicomDS ds;
    _DICOMELEMENT *sequence = Sequence(ds, nullptr, 0x00400275);
    _DICOMELEMENT *item = Item(ds, sequence);
    _DICOMELEMENT *pixels = ds.InsertElement(nullptr, 0, 0x7FE00010, kOB, 1, 0);
    _DICOMELEMENT *offsets = Item(ds, pixels);
    _DICOMELEMENT *frame = Item(ds, pixels);
    ASSERT_TRUE(item && pixels && offsets && frame);
    EXPECT_FALSE(ds.IsVolatileElement(item));
    // Both elements carry the item tag, yet only the one under the pixel data is volatile: the
    // parent decides, not the tag.
    EXPECT_TRUE(ds.IsVolatileElement(frame));
    // With volatile elements hidden, pixel data looks childless although it has two items.
    EXPECT_EQ(ds.GetChildElement(pixels, 0), nullptr);
    EXPECT_EQ(ds.GetChildElement(pixels, 1), offsets);
    // Depth-first walks step over the frame items.
    EXPECT_EQ(ds.GetNextElement(pixels, 0, 0), nullptr);
    EXPECT_EQ(ds.GetNextElement(pixels, 0, 1), offsets);
    EXPECT_EQ(ds.GetLastElement(nullptr, 0, 0), pixels);
    EXPECT_EQ(ds.GetLastElement(nullptr, 0, 1), frame);
    EXPECT_EQ(ds.FindFirstElement(nullptr, kItem, 0), item);
    // Level argument 0 searches on through the whole set, so the search leaves the sequence and
    // finds the first item below the pixel data.
    EXPECT_EQ(ds.FindNextElement(item, 0), offsets);
    EXPECT_EQ(ds.FindPrevElement(frame, 0), offsets);
    EXPECT_EQ(ds.FindPrevElement(frame, 1), offsets);
    EXPECT_EQ(ds.FindNextElement(frame, 1), nullptr);
}

TEST(Search, LevelZeroCoversTheWholeSetLevelOneTheSiblings) {
    VDicomDS ds;
    _DICOMELEMENT *sequence = Sequence(ds, nullptr, 0x00400275);
    _DICOMELEMENT *item1 = Item(ds, sequence);
    _DICOMELEMENT *item2 = Item(ds, sequence);
    _DICOMELEMENT *a = ds.InsertElement(item1, 1, 0x00100010, kPN, 0, 0);
    _DICOMELEMENT *b = ds.InsertElement(item2, 1, 0x00100010, kPN, 0, 0);
    // Inserted last but first in tree order. The expected results below therefore follow the tree
    // (top, a, b) and not the order of insertion.
    _DICOMELEMENT *top = Top(ds, 0x00100010, kPN);
    ASSERT_TRUE(a && b && top);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00100010, 0), top);  // (0010,0010) precedes (0040,0275)
    EXPECT_EQ(ds.FindFirstElement(b, 0x00100010, 0), top);        // the element does not matter
    // At level 1 the element given chooses which siblings are searched, here the content of item2.
    // A null element, as on the next line, chooses the top level.
    EXPECT_EQ(ds.FindFirstElement(b, 0x00100010, 1), b);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00100010, 1), top);
    EXPECT_EQ(ds.FindNextElement(top, 0), a);
    EXPECT_EQ(ds.FindNextElement(a, 0), b);
    // a and b sit in different items, so they are not siblings and the level 1 search ends, while
    // the level 0 search above goes on to b.
    EXPECT_EQ(ds.FindNextElement(a, 1), nullptr);
    EXPECT_EQ(ds.FindLastElement(nullptr, 0x00100010, 0), b);
    EXPECT_EQ(ds.FindPrevElement(b, 0), a);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00100020, 0), nullptr);
}

TEST(Navigation, DepthFirstOrderBothWays) {
    VDicomDS ds;
    Top(ds, 0x00080020, kLO);
    _DICOMELEMENT *sequence = Sequence(ds, nullptr, 0x00400275);
    _DICOMELEMENT *item = Item(ds, sequence);
    ds.InsertElement(item, 1, 0x00100010, kPN, 0, 0);
    Top(ds, 0x00500010, kLO);
    std::vector<uint32_t> forward, backward;
    // Level argument 0 visits children right after their parent, before the parent's next sibling.
    for (_DICOMELEMENT *p = ds.GetFirstElement(nullptr, 0, 0); p; p = ds.GetNextElement(p, 0, 0)) forward.push_back(p->tag);
    for (_DICOMELEMENT *p = ds.GetLastElement(nullptr, 0, 0); p; p = ds.GetPrevElement(p, 0, 0)) backward.push_back(p->tag);
    std::vector<uint32_t> expected = {0x00080020, 0x00400275, kItem, 0x00100010, 0x00500010};
    EXPECT_EQ(forward, expected);
    // The backward walk must be the exact mirror, so a parent comes after its children.
    // GetPrevElement from (0050,0010) thus gives the innermost (0010,0010) and not the sequence.
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backward, expected);
    // At level 1 the search covers the siblings of the element given, itself included; an only
    // child is its own first element.
    EXPECT_EQ(ds.GetFirstElement(item, 1, 0), item);
    EXPECT_EQ(ds.GetLastElement(sequence, 1, 0)->tag, 0x00500010u);
}

// ---- deletion ----------------------------------------------------------------

struct DeleteCase {
    const char *name;
    int items;     // in the sequence
    int victim;    // index of the item deleted; -1: the sequence itself
    int expected;  // index of the item returned; -1: the sequence; -2: null
};

// The cases spell out the order of preference for the element DeleteElement returns: the next
// sibling, else the previous one, else the parent, else null.
class DeleteNeighbour : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteNeighbour, Result) {
    const DeleteCase &c = GetParam();
    VDicomDS ds;
    _DICOMELEMENT *sequence = Sequence(ds, nullptr, 0x00400275);
    std::vector<_DICOMELEMENT *> items;
    for (int i = 0; i < c.items; ++i) {
        items.push_back(Item(ds, sequence));
        // Gives each item a child, so that deleting an item has to remove a subtree and not just
        // one element.
        ds.InsertElement(items.back(), 1, 0x00100010, kPN, 0, 0);
    }
    _DICOMELEMENT *victim = c.victim < 0 ? sequence : items[c.victim];
    // Worked out before the deletion. It never points at the victim, so comparing it afterwards is
    // sound.
    _DICOMELEMENT *expected = c.expected == -2 ? nullptr : c.expected < 0 ? sequence : items[c.expected];
    EXPECT_EQ(ds.DeleteElement(victim), expected);
    EXPECT_EQ(DataSetAccess::Tree(ds).Verify(), nullptr);
    // Level 0 counts the whole set: the sequence plus two elements for each item left. With three
    // items and one deleted that is 1 + 2 * 2 = 5; deleting the sequence leaves 0.
    EXPECT_EQ(DataSetAccess::Tree(ds).GetCount(nullptr, 0), c.victim < 0 ? 0u : 1u + 2u * (c.items - 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteNeighbour,
                         ::testing::Values(DeleteCase{"LastItemGivesThePrevious", 3, 2, 1},
                                           DeleteCase{"FirstItemGivesTheNext", 3, 0, 1},
                                           DeleteCase{"MiddleItemGivesTheNext", 3, 1, 2},
                                           DeleteCase{"OnlyChildGivesTheParent", 1, 0, -1},
                                           DeleteCase{"OnlyTopLevelGivesNull", 2, -1, -2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Delete, DeepNestingWithoutRecursion) {
    VDicomDS ds;
    _DICOMELEMENT *top = Sequence(ds, nullptr, 0x00400275);
    _DICOMELEMENT *p = top;
    // Each round adds an item and a sequence, giving 40000 levels below the top. A deletion that
    // called itself once per level would risk running out of stack.
    for (int depth = 0; depth < 20000; ++depth) {
        p = Item(ds, p);
        // The new sequence must have an undefined length, or the next round could not put an item
        // under it.
        p = ds.InsertElement(p, 1, 0x00400275, kSQ, 1, 0);
        ASSERT_NE(p, nullptr);
    }
    EXPECT_EQ(ds.DeleteElement(top), nullptr);
    // Volatile elements are included, so nothing hidden can remain unnoticed either.
    EXPECT_EQ(ds.GetFirstElement(nullptr, 0, 1), nullptr);
}

TEST(Delete, RefusedWhileAConformanceCheckRuns) {
    VDicomDS ds;
    _DICOMELEMENT *name = Top(ds, 0x00100010, kPN);
    // Sets the marker directly through the returned reference; no real check has to run.
    DataSetAccess::ConformanceRunning(ds) = 1;
    // Deleting the only top-level element returns null as well, so this line alone proves no
    // refusal. The dump below does, as it still shows the element.
    EXPECT_EQ(ds.DeleteElement(name), nullptr);
    EXPECT_EQ(Top(ds, 0x00100020, kLO), nullptr);
    DataSetAccess::ConformanceRunning(ds) = 0;
    EXPECT_EQ(Dump(ds), "0010,0010");
    EXPECT_EQ(ds.DeleteElement(nullptr), nullptr);
}

TEST(Delete, ForgetsRecordedOffsets) {
    VDicomDS ds;
    _DICOMELEMENT *sequence = Sequence(ds, nullptr, 0x00400275);
    _DICOMELEMENT *item = Item(ds, sequence);
    // Lies outside the sequence, so its recorded offset has to survive the deletion.
    _DICOMELEMENT *name = Top(ds, 0x00100010, kPN);
    ASSERT_TRUE(vdicom::detail::RecordElementOffset(ds, sequence, 132));
    ASSERT_TRUE(vdicom::detail::RecordElementOffset(ds, item, 144));
    ASSERT_TRUE(vdicom::detail::RecordElementOffset(ds, name, 120));
    EXPECT_EQ(ds.GetElementOffset(item), 144u);
    ds.DeleteElement(sequence);
    // Three offsets were recorded. Deleting the sequence removes its own and that of the item
    // below it, which leaves one.
    EXPECT_EQ(DataSetAccess::Extension(ds)->offsets.GetCount(nullptr, 1), 1u);
    EXPECT_EQ(ds.GetElementOffset(name), 120u);
    ds.ResetDS();
    EXPECT_EQ(DataSetAccess::Extension(ds)->offsets.GetCount(nullptr, 1), 0u);
}

// ---- reset and life cycle ------------------------------------------------------

TEST(Reset, EmptiesTruncatesAndClosesTheInput) {
    TempDir dir;
    std::string path = dir / "input.bin";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fputs("0123456789", f);
    std::fclose(f);

    VDicomDS ds(dir.c_str());
    _DICOMELEMENT *name = Top(ds, 0x00100010, kPN);
    // Value bytes go to the temporary file, which gives the reset something to truncate.
    ASSERT_TRUE(ds.SetBinaryValue(name, "Doe^John", 8));
    VDicomFile &input = DataSetAccess::InputFile(ds);
    ASSERT_TRUE(input.Open(path.c_str(), DICOM_FILE_MODE_LOAD));
    // Flags, error count, input and temporary file are all moved away from their starting state
    // first; otherwise the checks after the reset could pass without it doing anything.
    DataSetAccess::Flags(ds) = 0x0028;
    DataSetAccess::Extension(ds)->badElementCount = 3;
    EXPECT_GT(DataSetAccess::TemporaryFile(ds).GetSize(), 0u);

    ds.ResetDS();
    EXPECT_EQ(ds.GetFirstElement(nullptr, 0, 1), nullptr);
    EXPECT_EQ(DataSetAccess::Flags(ds), DICOM_DS_DEFAULT_FLAGS);
    EXPECT_EQ(DataSetAccess::TemporaryFile(ds).GetSize(), 0u);
    EXPECT_EQ(input.GetHandle(), DICOM_FILE_HANDLE_INVALID);
    // The set must still point at its own input object, closed but ready to be opened again.
    EXPECT_EQ(DataSetAccess::CurrentInput(ds), &input);
    EXPECT_EQ(DataSetAccess::Extension(ds)->badElementCount, 0u);
    // The set is usable again.
    name = Top(ds, 0x00100010, kPN);
    ASSERT_TRUE(ds.SetBinaryValue(name, "X", 1));
    EXPECT_EQ(Value(ds, name), std::vector<unsigned char>{'X'});
}

TEST(Reset, BetweenLoadAttemptsTheInputStaysOpen) {
    TempDir dir;
    std::string path = dir / "input.bin";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fputs("01", f);
    std::fclose(f);
    VDicomDS ds(dir.c_str());
    ASSERT_TRUE(DataSetAccess::InputFile(ds).Open(path.c_str(), DICOM_FILE_MODE_LOAD));
    Top(ds, 0x00100010, kPN);
    // Empties the tree as ResetDS does, but leaves the input handle open so that another attempt
    // can read the same file.
    DataSetAccess::ResetKeepingInput(ds);
    EXPECT_EQ(ds.GetFirstElement(nullptr, 0, 1), nullptr);
    EXPECT_NE(DataSetAccess::InputFile(ds).GetHandle(), DICOM_FILE_HANDLE_INVALID);
}

TEST(LifeCycle, ConstructionStateAndTemporaryFile) {
    TempDir dir;
    {
        // The inner scope ends the set's life before the folder is counted again below.
        VDicomDS ds(dir.c_str());
        EXPECT_EQ(DataSetAccess::Flags(ds), DICOM_DS_DEFAULT_FLAGS);
        EXPECT_EQ(DataSetAccess::CurrentInput(ds), &DataSetAccess::InputFile(ds));
        const unsigned char *preamble = DataSetAccess::Preamble(ds);
        EXPECT_TRUE(std::all_of(preamble, preamble + 128, [](unsigned char b) { return b == 0; }));
        ASSERT_NE(DataSetAccess::Extension(ds), nullptr);
        EXPECT_EQ(DataSetAccess::Extension(ds)->j2kOptions[0], 140u);
        VDicomFile &temp = DataSetAccess::TemporaryFile(ds);
        EXPECT_EQ(temp.GetMode(), DICOM_FILE_MODE_TEMPORARY);
        // rfind with position 0 only tests the start of the string: the path must begin with the
        // given folder followed by DIC.
        EXPECT_EQ(std::string(temp.GetPath()).rfind(dir / "DIC", 0), 0u) << temp.GetPath();
        EXPECT_EQ(dir.Count(), 1u);
    }
    EXPECT_EQ(dir.Count(), 0u);  // deleted with the set
}

TEST(LifeCycle, CInterfaceBuildsAndWalksASet) {
    TempDir dir;
    VDicomDS *ds = V_DicomCreateDS(dir.c_str());
    ASSERT_NE(ds, nullptr);
    _DICOMELEMENT *sequence = V_DicomInsertElement(ds, nullptr, 0, 0x00081115, kSQ, 1, 0);
    _DICOMELEMENT *item = V_DicomInsertElement(ds, sequence, 1, kItem, 0, 1, DICOM_APPEND);
    _DICOMELEMENT *uid = V_DicomInsertElement(ds, item, 1, 0x00081150, kUI, 0, 0);
    ASSERT_TRUE(sequence && item && uid);
    ASSERT_TRUE(V_DicomSetBinaryValue(ds, uid, "1.2.3", 5));
    // Zero-filled and longer than the value: the five characters copied in are followed by a zero,
    // so the string comparison does not depend on the call adding one.
    char text[8] = {};
    EXPECT_TRUE(V_DicomGetBinaryValue(ds, uid, text, sizeof text));
    EXPECT_STREQ(text, "1.2.3");
    EXPECT_EQ(V_DicomGetLevelElement(ds, uid), 2u);
    EXPECT_EQ(V_DicomFindFirstElement(ds, nullptr, 0x00081150, 0), uid);
    EXPECT_EQ(V_DicomGetNextElement(ds, sequence, 0, 0), item);
    EXPECT_EQ(V_DicomGetRootElement(ds, uid), sequence);
    EXPECT_TRUE(V_DicomExistsElement(ds, uid));
    // The item is an only child, so the parent comes back, as with DeleteElement.
    EXPECT_EQ(V_DicomDeleteElement(ds, item), sequence);
    EXPECT_TRUE(V_DicomExistsElement(ds, sequence));
    V_DicomResetDS(ds);
    EXPECT_EQ(V_DicomGetFirstElement(ds, nullptr, 0, 1), nullptr);
    V_DicomFreeDS(ds);
    // Freeing a null set must be harmless.
    V_DicomFreeDS(nullptr);
    EXPECT_EQ(dir.Count(), 0u);
}

TEST(LifeCycle, MissingTemporaryFolderLeavesAWorkingTree) {
    // The temporary file cannot be created in a folder that does not exist. Construction must
    // still succeed, since the tree itself lives in memory.
    VDicomDS ds("/nonexistent/vdicom/folder");
    _DICOMELEMENT *name = Top(ds, 0x00100010, kPN);
    ASSERT_NE(name, nullptr);
    EXPECT_FALSE(ds.SetBinaryValue(name, "Doe", 3));
    // A failed write must leave the element as it was inserted: length 0 and its single segment.
    EXPECT_EQ(name->length, 0u);
    EXPECT_EQ(name->segmentCount, 1u);
    EXPECT_TRUE(ds.SetBinaryValue(name, nullptr, 0));  // an empty value needs no file
}

}  // namespace
