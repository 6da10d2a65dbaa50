// Directory record keys: trees of keys built, walked, relinked and deleted
// with every link element checked after each step; key modules; links read
// from a file that point nowhere or round in cycles; the refresh after a
// load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dataset/directory_keys.h"
#include "dataset/value_storage.h"
#include "support.h"

using namespace dstest;
using namespace vdicom::detail;

namespace {

constexpr unsigned short kULvr = DICOM_VR_CODE('U', 'L');
constexpr unsigned short kCSvr = DICOM_VR_CODE('C', 'S');

class DirectoryKeys : public ::testing::Test {
protected:
    _DICOMELEMENT *Child(_DICOMELEMENT *owner, uint32_t tag) {
        for (_DICOMLINK *p = owner ? owner->link.pFirstChild : DataSetAccess::Tree(m_ds).GetFirst(nullptr, 1); p;
             p = p->pNext)
            if (reinterpret_cast<_DICOMELEMENT *>(p)->tag == tag) return reinterpret_cast<_DICOMELEMENT *>(p);
        return nullptr;
    }
    // A link's number; its value must say the same. -1 when it is missing.
    int64_t Link(_DICOMELEMENT *owner, uint32_t tag) {
        _DICOMELEMENT *link = Child(owner, tag);
        if (!link) return -1;
        int32_t *value = m_ds.GetLongValue(link, 0, 1);
        EXPECT_TRUE(value && static_cast<uint32_t>(*value) == link->offset) << TagText(tag);
        return link->offset;
    }
    std::string Type(_DICOMELEMENT *key) {
        const char *t = m_ds.GetValueKey(key);
        return t ? t : "<none>";
    }
    // The key tree as text from the root, "PATIENT1[STUDY3] PATIENT2", by
    // the key operations.
    std::string Shape(_DICOMELEMENT *first) {
        std::string text;
        for (_DICOMELEMENT *k = first; k; k = m_ds.GetNextKey(k, 1)) {
            if (!text.empty()) text += ' ';
            text += Type(k) + std::to_string(k->offset);
            if (_DICOMELEMENT *c = m_ds.GetChildKey(k)) text += "[" + Shape(c) + "]";
        }
        return text;
    }
    std::string Shape() { return Shape(m_ds.GetFirstKey(nullptr, 1)); }

    // Every link element as the key tree requires: the root's first and
    // last, each key's next sibling and first child, 0 for none; every key
    // sees its parent.
    void CheckLinks() {
        std::vector<_DICOMELEMENT *> root;
        for (_DICOMELEMENT *k = m_ds.GetFirstKey(nullptr, 1); k; k = m_ds.GetNextKey(k, 1)) root.push_back(k);
        EXPECT_EQ(Link(nullptr, kRootFirstTag), root.empty() ? 0 : root.front()->offset);
        EXPECT_EQ(Link(nullptr, kRootLastTag), root.empty() ? 0 : root.back()->offset);
        CheckLevel(root, nullptr);
    }
    void CheckLevel(const std::vector<_DICOMELEMENT *> &level, _DICOMELEMENT *parent) {
        for (size_t i = 0; i < level.size(); ++i) {
            _DICOMELEMENT *k = level[i];
            EXPECT_EQ(Link(k, kNextRecordTag), i + 1 < level.size() ? level[i + 1]->offset : 0);
            EXPECT_EQ(m_ds.GetParentKey(k), parent);
            EXPECT_EQ(m_ds.GetPrevKey(k, 1), i ? level[i - 1] : nullptr);
            std::vector<_DICOMELEMENT *> children;
            for (_DICOMELEMENT *c = m_ds.GetChildKey(k); c; c = m_ds.GetNextKey(c, 1)) children.push_back(c);
            EXPECT_EQ(Link(k, kLowerLevelTag), children.empty() ? 0 : children.front()->offset);
            CheckLevel(children, k);
        }
    }

    // A record made by hand, as a file would bring it: number and links
    // set as values (the setters keep the offsets in step).
    _DICOMELEMENT *Record(uint32_t number, const char *type, uint32_t next, uint32_t child) {
        _DICOMELEMENT *sequence = Child(nullptr, kRecordSequenceTag);
        if (!sequence) sequence = Sequence(m_ds, nullptr, kRecordSequenceTag);
        _DICOMELEMENT *item = Item(m_ds, sequence);
        item->offset = number;
        SetUL(item, kNextRecordTag, next);
        SetUL(item, kLowerLevelTag, child);
        _DICOMELEMENT *t = m_ds.InsertElement(item, 1, kRecordTypeTag, kCSvr, 0, 0);
        EXPECT_TRUE(m_ds.SetStringValue(t, type, 1));
        return item;
    }
    void SetUL(_DICOMELEMENT *owner, uint32_t tag, uint32_t value) {
        _DICOMELEMENT *e = Child(owner, tag);
        if (!e) e = m_ds.InsertElement(owner, owner ? 1 : 0, tag, kULvr, 0, 0);
        const int32_t v = static_cast<int32_t>(value);
        ASSERT_TRUE(m_ds.SetLongValue(e, &v, 1));
        if (IsDirectoryLinkTag(tag)) {
            ASSERT_EQ(e->offset, value);
        }
    }
    std::vector<_DICOMELEMENT *> DepthFirst() {
        std::vector<_DICOMELEMENT *> keys;
        for (_DICOMELEMENT *k = m_ds.GetFirstKey(nullptr, 0); k && keys.size() < 100; k = m_ds.GetNextKey(k, 0))
            keys.push_back(k);
        return keys;
    }

    TempDir m_dir;
    VDicomDS m_ds{m_dir.c_str()};
};

TEST_F(DirectoryKeys, TheFirstKeyOfAnEmptySet) {
    _DICOMELEMENT *patient = m_ds.InsertKey(nullptr, "PATIENT", 0);
    ASSERT_NE(patient, nullptr);
    _DICOMELEMENT *sequence = Child(nullptr, kRecordSequenceTag);
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->length, DICOM_UNDEFINED_LENGTH);
    EXPECT_EQ(patient->link.pParent, &sequence->link);
    EXPECT_EQ(patient->offset, 1u);
    EXPECT_EQ(Link(nullptr, kRootFirstTag), 1);
    EXPECT_EQ(Link(nullptr, kRootLastTag), 1);
    EXPECT_EQ(Type(patient), "PATIENT");
    EXPECT_EQ(Dump(patient->link.pFirstChild),
              "0004,1400 0004,1410 0004,1420 0004,1430 0004,1432 0004,1500 0004,1510 0004,1511 0004,1512");
    EXPECT_EQ(Link(patient, kNextRecordTag), 0);
    EXPECT_EQ(Link(patient, kLowerLevelTag), 0);
    // An element of the record stands for it.
    EXPECT_EQ(m_ds.GetRootKey(Child(patient, kRecordTypeTag)), patient);
    EXPECT_EQ(Type(Child(patient, kRecordTypeTag)), "PATIENT");
}

TEST_F(DirectoryKeys, TreesBuiltStepByStep) {
    _DICOMELEMENT *p1 = m_ds.InsertKey(nullptr, "PATIENT", 0);
    // A level keeps the type of its first key.
    _DICOMELEMENT *p2 = m_ds.InsertKey(nullptr, "STUDY", 0);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(Type(p2), "PATIENT");
    EXPECT_EQ(p2->offset, 2u);
    EXPECT_EQ(Link(p1, kNextRecordTag), 2);
    EXPECT_EQ(Link(nullptr, kRootLastTag), 2);
    CheckLinks();

    _DICOMELEMENT *s1 = m_ds.InsertKey(p1, "STUDY", 0);
    EXPECT_EQ(Link(p1, kLowerLevelTag), 3);
    EXPECT_EQ(m_ds.GetParentKey(s1), p1);
    CheckLinks();
    _DICOMELEMENT *se1 = m_ds.InsertKey(s1, "SERIES", 0);
    _DICOMELEMENT *se2 = m_ds.InsertKey(Child(se1, kRecordTypeTag), "SERIES", 0);  // under se1: an element stands for its key
    ASSERT_NE(se2, nullptr);
    EXPECT_EQ(m_ds.GetParentKey(se2), se1);
    m_ds.DeleteKey(se2);
    se2 = m_ds.InsertKey(s1, "SERIES", 0);
    _DICOMELEMENT *s2 = m_ds.InsertKey(p1, "OTHER", 0);
    _DICOMELEMENT *s3 = m_ds.InsertKey(p2, "STUDY", 0);
    EXPECT_EQ(Type(s2), "STUDY");
    // Numbers are reused: the deleted key's number was free again.
    EXPECT_EQ(se2->offset, 5u);
    EXPECT_EQ(Shape(), "PATIENT1[STUDY3[SERIES4 SERIES5] STUDY6] PATIENT2[STUDY7]");
    CheckLinks();

    const std::vector<_DICOMELEMENT *> order = {p1, s1, se1, se2, s2, p2, s3};
    EXPECT_EQ(DepthFirst(), order);
    std::vector<_DICOMELEMENT *> backward;
    for (_DICOMELEMENT *k = m_ds.GetLastKey(nullptr, 0); k && backward.size() < 100; k = m_ds.GetPrevKey(k, 0))
        backward.insert(backward.begin(), k);
    EXPECT_EQ(backward, order);
    EXPECT_EQ(m_ds.GetNextKey(p1, 0), s1);  // a patient's first study
    EXPECT_EQ(m_ds.GetRootKey(se2), p1);
    EXPECT_EQ(m_ds.GetFirstKey(se2, 1), se1);
    EXPECT_EQ(m_ds.GetLastKey(se1, 1), se2);
    EXPECT_EQ(m_ds.GetFirstKey(se2, 0), p1);
    EXPECT_EQ(m_ds.GetLastKey(nullptr, 1), p2);

    EXPECT_EQ(m_ds.FindFirstKey(nullptr, "STUDY", 0), s1);
    EXPECT_EQ(m_ds.FindFirstKey(nullptr, "STUDY", 1), nullptr);  // the root level holds patients
    EXPECT_EQ(m_ds.FindNextKey(s1, 0), s2);
    EXPECT_EQ(m_ds.FindNextKey(s2, 0), s3);
    EXPECT_EQ(m_ds.FindNextKey(s2, 1), nullptr);
    EXPECT_EQ(m_ds.FindLastKey(nullptr, "SERIES", 0), se2);
    EXPECT_EQ(m_ds.FindPrevKey(se2, 0), se1);
    EXPECT_EQ(m_ds.FindLastKey(s1, "STUDY", 1), s2);
    EXPECT_EQ(m_ds.FindFirstKey(nullptr, "IMAGE", 0), nullptr);
}

TEST_F(DirectoryKeys, DeletingRelinksTheNeighbours) {
    _DICOMELEMENT *a = m_ds.InsertKey(nullptr, "PATIENT", 0);
    _DICOMELEMENT *b = m_ds.InsertKey(nullptr, "PATIENT", 0);
    _DICOMELEMENT *c = m_ds.InsertKey(nullptr, "PATIENT", 0);
    _DICOMELEMENT *d = m_ds.InsertKey(nullptr, "PATIENT", 0);
    _DICOMELEMENT *study = m_ds.InsertKey(c, "STUDY", 0);
    m_ds.InsertKey(study, "SERIES", 0);
    m_ds.InsertKey(study, "SERIES", 0);
    _DICOMELEMENT *only = m_ds.InsertKey(a, "STUDY", 0);
    EXPECT_EQ(Shape(), "PATIENT1[STUDY8] PATIENT2 PATIENT3[STUDY5[SERIES6 SERIES7]] PATIENT4");
    CheckLinks();

    m_ds.DeleteKey(b);  // the middle: the first links to the next
    EXPECT_EQ(Link(a, kNextRecordTag), 3);
    EXPECT_EQ(Shape(), "PATIENT1[STUDY8] PATIENT3[STUDY5[SERIES6 SERIES7]] PATIENT4");
    CheckLinks();
    m_ds.DeleteKey(d);  // the last root key: the root's last is the one before
    EXPECT_EQ(Link(nullptr, kRootLastTag), 3);
    CheckLinks();
    m_ds.DeleteKey(only);  // an only child: the parent's lower level is none
    EXPECT_EQ(Link(a, kLowerLevelTag), 0);
    CheckLinks();
    m_ds.DeleteKey(Child(study, kRecordTypeTag));  // a subtree, named by one of its elements
    EXPECT_EQ(Shape(), "PATIENT1 PATIENT3");
    size_t items = 0;
    for (_DICOMLINK *p = Child(nullptr, kRecordSequenceTag)->link.pFirstChild; p; p = p->pNext) ++items;
    EXPECT_EQ(items, 2u);
    CheckLinks();
    m_ds.DeleteKey(a);  // the first root key: the root's first is the next
    EXPECT_EQ(Link(nullptr, kRootFirstTag), 3);
    CheckLinks();
    m_ds.DeleteKey(c);
    EXPECT_EQ(Shape(), "");
    EXPECT_EQ(Link(nullptr, kRootFirstTag), 0);
    EXPECT_EQ(Link(nullptr, kRootLastTag), 0);
    EXPECT_EQ(m_ds.InsertKey(nullptr, "PATIENT", 0)->offset, 1u);
    CheckLinks();
}

TEST_F(DirectoryKeys, NewNumbersAvoidEveryItemOfTheSet) {
    // Items read from a file carry their stream offsets, keys or not: 1 to
    // 70 are taken by items of another sequence, more than a first guess
    // from the key count covers.
    _DICOMELEMENT *other = Sequence(m_ds, nullptr, DICOM_TAG(0x0008, 0x1115));
    for (uint32_t n = 1; n <= 70; ++n) Item(m_ds, other)->offset = n;
    _DICOMELEMENT *first = m_ds.InsertKey(nullptr, "PATIENT", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->offset, 71u);
    // A nested item of a record holds a number too.
    _DICOMELEMENT *codes = Sequence(m_ds, first, DICOM_TAG(0x0040, 0xA043));
    Item(m_ds, codes)->offset = 72;
    EXPECT_EQ(m_ds.InsertKey(nullptr, "PATIENT", 0)->offset, 73u);
    CheckLinks();
}

TEST_F(DirectoryKeys, KeyModulesAddTheirElements) {
    _DICOMELEMENT *patient = m_ds.InsertKey(nullptr, "PATIENT", 1);
    ASSERT_NE(patient, nullptr);
    EXPECT_NE(Child(patient, DICOM_TAG(0x0010, 0x0010)), nullptr);
    EXPECT_NE(Child(patient, DICOM_TAG(0x0010, 0x0020)), nullptr);
    EXPECT_EQ(Child(m_ds.InsertKey(nullptr, "PATIENT", 0), DICOM_TAG(0x0010, 0x0020)), nullptr);

    // Every entry of the module is there, and each sequence entry with
    // entries of its own got an item holding them.
    _DICOMELEMENT *report = m_ds.InsertKey(patient, "SR DOCUMENT", 1);
    ASSERT_NE(report, nullptr);
    _DICOMIOD *module = VDicomIOD::FindModule(DICOM_CLASS_BASIC_DIRECTORY, 199);
    ASSERT_NE(module, nullptr);
    int sequences = 0;
    for (_DICOMIOD *entry = VDicomIOD::GetChild(module); entry; entry = VDicomIOD::GetNext(entry, 1)) {
        if (entry->type != DICOM_IOD_ELEMENT) continue;
        _DICOMELEMENT *e = Child(report, entry->code);
        ASSERT_NE(e, nullptr) << TagText(entry->code);
        if (!VDicomIOD::GetChild(entry)) continue;
        ++sequences;
        ASSERT_NE(e->link.pFirstChild, nullptr) << TagText(entry->code);
        _DICOMELEMENT *item = reinterpret_cast<_DICOMELEMENT *>(e->link.pFirstChild);
        EXPECT_EQ(item->tag, kItem);
        EXPECT_NE(Child(item, VDicomIOD::GetChild(entry)->code), nullptr);
    }
    EXPECT_GT(sequences, 0);
    // Items of nested sequences carry no key number: they are no keys.
    EXPECT_EQ(Shape(), "PATIENT1[SR DOCUMENT3] PATIENT2");
    CheckLinks();
}

TEST_F(DirectoryKeys, BrokenAndCyclicLinksNeverHang) {
    // 1 -> 2 -> back to 1 at the root; 1's lower level is itself; 2's lower
    // level is 3, whose lower level goes back up to 2 and whose next names
    // a record that does not exist; 4 and 5 are reached from nowhere and
    // point at each other.
    _DICOMELEMENT *a = Record(1, "PATIENT", 2, 1);
    _DICOMELEMENT *b = Record(2, "PATIENT", 1, 3);
    _DICOMELEMENT *c = Record(3, "STUDY", 99, 2);
    _DICOMELEMENT *d = Record(4, "PATIENT", 5, 0);
    _DICOMELEMENT *e = Record(5, "PATIENT", 4, 0);
    SetUL(nullptr, kRootFirstTag, 1);
    SetUL(nullptr, kRootLastTag, 2);

    EXPECT_EQ(m_ds.GetNextKey(a, 1), b);
    EXPECT_EQ(m_ds.GetNextKey(b, 1), nullptr);  // the cycle back to 1
    EXPECT_EQ(m_ds.GetChildKey(a), nullptr);    // itself
    EXPECT_EQ(m_ds.GetChildKey(b), c);
    EXPECT_EQ(m_ds.GetChildKey(c), nullptr);    // back up to 2
    EXPECT_EQ(m_ds.GetNextKey(c, 1), nullptr);  // no record 99
    EXPECT_EQ(m_ds.GetParentKey(c), b);
    EXPECT_EQ(m_ds.GetRootKey(c), b);
    EXPECT_EQ(m_ds.GetFirstKey(c, 0), a);
    EXPECT_EQ(DepthFirst(), (std::vector<_DICOMELEMENT *>{a, b, c}));
    EXPECT_EQ(m_ds.GetLastKey(nullptr, 0), c);
    EXPECT_EQ(m_ds.FindLastKey(nullptr, "PATIENT", 0), b);
    // The detached pair answers for itself, without a way round.
    EXPECT_EQ(m_ds.GetNextKey(d, 1), e);
    EXPECT_EQ(m_ds.GetNextKey(e, 1), nullptr);
    EXPECT_EQ(m_ds.GetFirstKey(e, 1), d);
    EXPECT_EQ(m_ds.GetParentKey(d), nullptr);
    EXPECT_EQ(m_ds.GetRootKey(e), e);

    // Editing repairs what it touches: the new root key follows 2.
    _DICOMELEMENT *f = m_ds.InsertKey(nullptr, "PATIENT", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->offset, 6u);
    EXPECT_EQ(Link(b, kNextRecordTag), 6);
    EXPECT_EQ(Link(nullptr, kRootLastTag), 6);
    m_ds.DeleteKey(b);  // with c below it
    EXPECT_EQ(Shape(), "PATIENT1 PATIENT6");
    EXPECT_EQ(m_ds.GetChildKey(a), nullptr);
    EXPECT_FALSE(m_ds.ExistsElement(c));

    // No root at all: every record is detached, and a pure cycle is cut.
    m_ds.ResetDS();
    _DICOMELEMENT *x = Record(7, "PATIENT", 8, 0);
    _DICOMELEMENT *y = Record(8, "PATIENT", 7, 0);
    EXPECT_EQ(m_ds.GetFirstKey(nullptr, 1), nullptr);
    EXPECT_EQ(m_ds.GetFirstKey(y, 1), x);
    EXPECT_EQ(m_ds.GetLastKey(x, 0), y);
    EXPECT_EQ(m_ds.GetNextKey(y, 0), nullptr);
    EXPECT_EQ(m_ds.GetPrevKey(x, 0), nullptr);
}

TEST_F(DirectoryKeys, RefreshAfterALoad) {
    // Link values as the reader leaves them: in the stream, offsets unset.
    unsigned char stream[8] = {40, 0, 0, 0, 0, 0, 0, 0};
    VDicomFile input;
    ASSERT_TRUE(input.SetMemoryBuffer(stream, sizeof stream, 1));
    _DICOMELEMENT *root = m_ds.InsertElement(nullptr, 0, kRootFirstTag, kULvr, 0, 0);
    AttachSegment(root, &input, 0, 4);
    _DICOMELEMENT *patient = Record(40, "PATIENT", 0, 0);
    _DICOMELEMENT *next = Child(patient, kNextRecordTag);
    AttachSegment(next, &input, 4, 4);
    EXPECT_EQ(root->offset, 0u);
    EXPECT_EQ(m_ds.GetFirstKey(nullptr, 1), nullptr);

    // A record naming its file through a multi-referenced file record, and
    // one naming a record that is not there.
    _DICOMELEMENT *mrdr = Record(60, "MRDR", 0, 0);
    _DICOMELEMENT *fileId = m_ds.InsertElement(mrdr, 1, kReferencedFileIdTag, kCSvr, 0, 0);
    ASSERT_TRUE(m_ds.SetStringValue(fileId, "DIR\0FILE1", 2));
    SetUL(patient, kMrdrOffsetTag, 60);
    _DICOMELEMENT *lost = Record(80, "IMAGE", 0, 0);
    SetUL(lost, kMrdrOffsetTag, 1234);

    EXPECT_EQ(RefreshDirectoryKeys(m_ds), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(root->offset, 40u);
    EXPECT_EQ(m_ds.GetFirstKey(nullptr, 1), patient);
    EXPECT_EQ(Child(patient, kMrdrOffsetTag), nullptr);
    _DICOMELEMENT *copied = Child(patient, kReferencedFileIdTag);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(m_ds.GetCountValue(copied), 2u);
    EXPECT_STREQ(m_ds.GetStringValue(copied, 1, 1), "FILE1");
    EXPECT_EQ(Child(lost, kMrdrOffsetTag), nullptr);
    EXPECT_EQ(Child(lost, kReferencedFileIdTag), nullptr);
    EXPECT_EQ(FindKeyByNumber(m_ds, 60), mrdr);
    EXPECT_EQ(FindKeyByNumber(m_ds, 61), nullptr);
}

TEST_F(DirectoryKeys, BigEndianLinks) {
    DataSetAccess::Flags(m_ds) = DICOM_DS_META_INFORMATION | DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR;
    m_ds.InsertKey(nullptr, "PATIENT", 0);
    _DICOMELEMENT *second = m_ds.InsertKey(nullptr, "PATIENT", 0);
    ASSERT_NE(second, nullptr);
    _DICOMELEMENT *last = Child(nullptr, kRootLastTag);
    unsigned char stored[4];
    ASSERT_TRUE(ReadStoredValue(last, stored, 0, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(stored), 4), std::string("\0\0\0\x02", 4));
    CheckLinks();
}

TEST_F(DirectoryKeys, WhatIsNoKey) {
    EXPECT_EQ(m_ds.GetFirstKey(nullptr, 1), nullptr);
    EXPECT_EQ(m_ds.GetValueKey(nullptr), nullptr);
    EXPECT_EQ(m_ds.InsertKey(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(Dump(m_ds), "");
    _DICOMELEMENT *name = Top(m_ds, DICOM_TAG(0x0010, 0x0010));
    EXPECT_EQ(m_ds.InsertKey(name, "STUDY", 0), nullptr);
    m_ds.InsertKey(nullptr, "PATIENT", 0);
    EXPECT_EQ(m_ds.GetRootKey(name), nullptr);
    EXPECT_EQ(m_ds.GetNextKey(name, 0), nullptr);
    m_ds.DeleteKey(name);
    EXPECT_TRUE(m_ds.ExistsElement(name));
    // Without a type a key can only join a level that has one.
    _DICOMELEMENT *untyped = m_ds.InsertKey(nullptr, nullptr, 0);
    ASSERT_NE(untyped, nullptr);
    EXPECT_EQ(Type(untyped), "PATIENT");

    VDicomDS other(m_dir.c_str());
    _DICOMELEMENT *foreign = other.InsertKey(nullptr, "PATIENT", 0);
    int reports = 0;
    m_ds.SetDebugDS([](_DICOMELEMENT *, unsigned short, void *user) -> unsigned int {
        ++*static_cast<int *>(user);
        return 1;
    }, &reports);
    EXPECT_EQ(m_ds.GetChildKey(foreign), nullptr);
    EXPECT_EQ(m_ds.InsertKey(foreign, "STUDY", 0), nullptr);
    m_ds.DeleteKey(foreign);
    EXPECT_EQ(reports, 3);
    EXPECT_NE(other.GetFirstKey(nullptr, 1), nullptr);
    m_ds.SetDebugDS(nullptr, nullptr);
}

}  // namespace
