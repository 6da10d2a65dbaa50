// The media directory: reset content, options, file IDs as a table,
// records for every level and type, re-insertion, keys from the top level
// only, icons, the folder search (links not followed), save and load.
#include <gtest/gtest.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dicomdir/internal.h"
#include "vdicom/dicomdir.h"

namespace {

// The VR code is packed from the first two characters, so the argument needs at least two.
// Sequence items (tag FFFE,E000) are inserted with 0 in place of a code.
constexpr unsigned short VR(const char *v) { return DICOM_VR_CODE(v[0], v[1]); }

// A temporary directory that lives as long as the object. The destructor deletes the whole tree,
// so each directory should have one owner, and a Folder must outlive the work done on its path.
class Folder {
public:
    Folder() {
        // mkdtemp writes the generated name over the X's, which is why the pattern is a local
        // array and not a pointer to a string literal.
        char pattern[] = "/tmp/vdicom-dir-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~Folder() {
        // FTW_DEPTH reports the contents before their directory, so each directory is empty when
        // remove reaches it. FTW_PHYS reports links as links: the tests put links to /etc/hostname
        // and to another Folder in here, and without the flag the walk would go through them. The
        // 16 limits how many directories nftw holds open at once, not how deep the tree may be.
        nftw(m_path.c_str(), [](const char *p, const struct stat *, int, FTW *) { return std::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// A null parent puts the element at the top level, otherwise it becomes a child of the parent. A
// null or empty value still creates the element but leaves it without a value, which is how a test
// gets a key that is present yet empty. The checks are EXPECT because gtest's ASSERT macros need a
// function returning void.
_DICOMELEMENT *Put(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const char *vr, const char *value) {
    _DICOMELEMENT *e = ds.InsertElement(parent, parent ? 1 : 0, tag, VR(vr), 0, 0);
    EXPECT_NE(e, nullptr);
    if (e && value && *value) EXPECT_TRUE(ds.SetConvertValue(e, value, 1)) << std::hex << tag;
    return e;
}

// A small instance: patient, study, series and SOP keys.
void Instance(VDicomDS &ds, const char *patient, const char *study, const char *series, const char *sop,
              const char *sopClass = "1.2.840.10008.5.1.4.1.1.7") {
    // Clearing first lets a test refill one dataset again and again without keys of the previous
    // instance leaking into the next.
    ds.ResetDS();
    Put(ds, nullptr, 0x00020002, "UI", sopClass);
    Put(ds, nullptr, 0x00020003, "UI", sop);
    // Explicit VR Little Endian, the same encoding that Save asks for in its flags. The record's
    // 0004,1512 is later compared with this value.
    Put(ds, nullptr, 0x00020010, "UI", "1.2.840.10008.1.2.1");
    Put(ds, nullptr, 0x00080016, "UI", sopClass);
    Put(ds, nullptr, 0x00080018, "UI", sop);
    Put(ds, nullptr, 0x00080060, "CS", "OT");
    Put(ds, nullptr, 0x00100010, "PN", "Doe^Jane");
    // Null and "" mean different things here: null leaves the element out, while "" inserts it
    // empty. The directory treats the two differently, as the record tests show.
    if (patient) Put(ds, nullptr, 0x00100020, "LO", patient);
    if (study) Put(ds, nullptr, 0x0020000D, "UI", study);
    if (series) Put(ds, nullptr, 0x0020000E, "UI", series);
    Put(ds, nullptr, 0x00200013, "IS", "7");
}

// A failed ASSERT returns from this helper alone. The calling test is marked as failed but runs
// on, so later errors there may stem from a file that was not written.
void Save(VDicomDS &ds, const std::string &path) {
    ASSERT_EQ(ds.SaveDS(path.c_str(), DICOM_DS_META_INFORMATION | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR), 0)
        << path;
}

// A null record stands for the top level of the dataset, so Value and In can read the directory's
// own header as well as a record or a sequence item.
_DICOMELEMENT *FirstIn(VDicomDS &ds, _DICOMELEMENT *record) {
    return record ? ds.GetChildElement(record, 1) : ds.GetFirstElement(nullptr, 1, 1);
}

// Looks at one level and does not step into sequences. The bytes come back as stored, padding
// included, so expected values carry a trailing space for text or a NUL for a UID. "<absent>"
// tells a missing element from an empty one, which gives "".
std::string Value(VDicomDS &ds, _DICOMELEMENT *record, uint32_t tag) {
    for (_DICOMELEMENT *e = FirstIn(ds, record); e; e = ds.GetNextElement(e, 1, 1))
        if (e->tag == tag) {
            if (!e->length) return "";
            std::string raw(e->length, '\0');
            ds.GetBinaryValue(e, raw.data(), e->length);
            return raw;
        }
    return "<absent>";
}

// The same one-level search as Value, but it hands back the element, so a caller can step into a
// sequence. Null means the tag is not at this level.
_DICOMELEMENT *In(VDicomDS &ds, _DICOMELEMENT *record, uint32_t tag) {
    for (_DICOMELEMENT *e = FirstIn(ds, record); e; e = ds.GetNextElement(e, 1, 1))
        if (e->tag == tag) return e;
    return nullptr;
}

// Writes the record hierarchy as one line of depth and type in walking order. A patient with one
// study gives "0PATIENT 1STUDY". Flag 0 makes the key functions walk through every level, where
// flag 1 stays among siblings.
std::string Tree(VDicomDir &dir) {
    std::string text;
    for (_DICOMELEMENT *k = dir.GetFirstKey(nullptr, 0); k; k = dir.GetNextKey(k, 0)) {
        int depth = 0;
        // The depth is the number of parents above the record: none for a root record, three for
        // an image under series, study and patient.
        for (_DICOMELEMENT *p = dir.GetParentKey(k); p; p = dir.GetParentKey(p)) ++depth;
        if (!text.empty()) text += ' ';
        text += std::to_string(depth) + dir.GetValueKey(k);
    }
    return text;
}

TEST(DicomDir, ResetContentAndOptions) {
    Folder folder;
    // Two slashes are added on purpose. The stored folder must come out as the resolved path with
    // exactly one slash at the end.
    VDicomDir dir((folder.path() + "//").c_str());
    ASSERT_NE(dir.GetFolder(), nullptr);
    // The temporary path may itself contain links, so it is resolved before the comparison.
    // realpath allocates the result, and the test has to free it.
    char *real = realpath(folder.path().c_str(), nullptr);
    EXPECT_EQ(std::string(dir.GetFolder()), std::string(real) + "/");
    std::free(real);
    // The length is given because the value begins with a NUL byte, and a string built from the
    // bare literal would be empty.
    EXPECT_EQ(Value(dir, nullptr, 0x00020001), std::string("\0\1", 2));
    const std::string uid = Value(dir, nullptr, 0x00020003);
    EXPECT_GT(uid.size(), 10u);
    // DICOM limits a UID to 64 characters.
    EXPECT_LE(uid.size(), 64u);
    EXPECT_EQ(Value(dir, nullptr, 0x00020013), "VAROKIT 13");
    EXPECT_EQ(Value(dir, nullptr, 0x00041130), "IDENTIFIER");
    EXPECT_EQ(Value(dir, nullptr, 0x00041212), std::string("\0\0", 2));
    EXPECT_EQ(Value(dir, nullptr, 0x00041142), "<absent>");
    // With no folder the object still has a header and a UID of its own, but saving and inserting
    // files are refused. Resetting to a missing directory fails as well and leaves the folder
    // unset.
    VDicomDir other(nullptr);
    EXPECT_NE(Value(other, nullptr, 0x00020003), uid);  // each directory its own UID
    EXPECT_EQ(other.SaveDicomDir(), DICOM_RESULT_NO_FOLDER);
    EXPECT_EQ(other.InsertDicomFile(nullptr), DICOM_RESULT_NO_FOLDER);
    EXPECT_EQ(other.ResetDicomDir((folder / "missing").c_str()), DICOM_RESULT_NO_FOLDER);
    EXPECT_EQ(other.GetFolder(), nullptr);

    // The spec'd layout under a short root: root followed by 40 digits.
    ASSERT_EQ(V_DicomSetImplementationClassUID("1.2.3.4"), 0);
    const std::string generated = vdicom::dicomdir::GenerateUid();
    EXPECT_EQ(generated.size(), 47u);
    EXPECT_EQ(generated.compare(0, 7, "1.2.3.4"), 0);
    // The root is set for the whole process, not for one directory. Null puts the default back, so
    // later UIDs start with "2.25." again and other tests are not affected.
    V_DicomSetImplementationClassUID(nullptr);
    EXPECT_EQ(vdicom::dicomdir::GenerateUid().compare(0, 5, "2.25."), 0);

    tagDICOMDIROPTIONS options{};
    ASSERT_EQ(dir.GetOptions(&options, sizeof options), 0);
    EXPECT_EQ(options.uStructSize, 12u);
    EXPECT_EQ(options.bIncludeSubfolders, 1u);
    EXPECT_EQ(options.uFlags, 0u);
    // The size field says how much of the structure counts. Eight bytes cover the size and
    // bIncludeSubfolders, so the icon flag in the third field is ignored: the read below finds
    // subfolders at 0 and flags still at 0.
    tagDICOMDIROPTIONS set{8, 0, DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE};  // only two fields taken
    ASSERT_EQ(dir.SetOptions(&set), 0);
    // Filled with 99 to show which fields are written. A read of 4 bytes changes the size field,
    // which becomes 4, and leaves the 99 in bIncludeSubfolders.
    tagDICOMDIROPTIONS partial{99, 99, 99};
    ASSERT_EQ(dir.GetOptions(&partial, 4), 0);
    EXPECT_EQ(partial.uStructSize, 4u);
    EXPECT_EQ(partial.bIncludeSubfolders, 99u);
    ASSERT_EQ(dir.GetOptions(&options, 12), 0);
    EXPECT_EQ(options.bIncludeSubfolders, 0u);
    EXPECT_EQ(options.uFlags, 0u);
    EXPECT_EQ(dir.GetOptions(nullptr, 12), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(dir.GetOptions(&options, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(dir.SetOptions(nullptr), DICOM_RESULT_BAD_PARAMETER);
    // The null passed to SetOptions was reported as a bad parameter, yet it also put the defaults
    // back: subfolders were 0 before it and are 1 now.
    dir.GetOptions(&options, 12);
    EXPECT_EQ(options.bIncludeSubfolders, 1u);
    EXPECT_EQ(dir.SetFileSetID("MYSET"), 0);
    EXPECT_EQ(Value(dir, nullptr, 0x00041130), "MYSET ");
    // This text has 23 characters, and a CS value holds at most 16.
    EXPECT_EQ(dir.SetFileSetID("THIS ID IS FAR TOO LONG"), DICOM_RESULT_BAD_VALUE);
}

TEST(DicomDir, FileIds) {
    Folder folder;
    VDicomDir dir(folder.path().c_str());
    mkdir((folder / "A").c_str(), 0755);
    // One path with the result expected without and with DICOMDIR_REJECT_INVALID_FILE_ID. The id
    // is compared just where the result is 0.
    struct Case {
        const char *path;  // made under the folder
        unsigned short plain, strict;
        const char *id;
    };
    const std::string nine = "A/B/C/D/E/F/G/H/I";
    std::string deep;
    // Builds A, then A/B, and so on down to nine levels. The slash is added after mkdir, so each
    // pass creates one directory inside the last. A exists already, and that mkdir simply fails.
    for (const char *c : {"A", "B", "C", "D", "E", "F", "G", "H", "I"}) {
        deep += c;
        mkdir((folder / deep).c_str(), 0755);
        deep += '/';
    }
    // Length, depth and letter case matter in strict mode alone: eight components of at most eight
    // characters, with no lower-case letters. A backslash, a control character or a byte outside
    // ASCII in a name is refused in both modes. The backslash separates components in a file ID,
    // so "A/back\slash" would read as three components instead of two.
    const Case cases[] = {
        {"IM1", 0, 0, "IM1"},
        {"A/B/C/D/E/F/G/H1", 0, 0, "A\\B\\C\\D\\E\\F\\G\\H1"},  // 8 components
        {"A/B/C/D/E/F/G/H/I/J", 0, DICOM_RESULT_BAD_FILE_ID, "A\\B\\C\\D\\E\\F\\G\\H\\I\\J"},
        {"ABCDEFGHI", 0, DICOM_RESULT_BAD_FILE_ID, "ABCDEFGHI"},  // 9 characters
        {"A/lower.dcm", 0, DICOM_RESULT_BAD_FILE_ID, "A\\lower.dcm"},
        {"A/back\\slash", DICOM_RESULT_BAD_ITEM, DICOM_RESULT_BAD_ITEM, ""},
        {"A/tab\tname", DICOM_RESULT_BAD_ITEM, DICOM_RESULT_BAD_ITEM, ""},
        {"A/caf\xc3\xa9", DICOM_RESULT_BAD_ITEM, DICOM_RESULT_BAD_ITEM, ""},
    };
    for (const Case &c : cases) {
        // An empty file is enough, because the ID comes from the path and not from the contents.
        // The file has to exist, though, as the NOFILE case below shows.
        const std::string path = folder / c.path;
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr) << c.path;
        std::fclose(f);
        // Strict comes second, so the directory is left in strict mode after the loop, and the
        // descriptor file further down is tested under that rule too.
        for (int strict = 0; strict < 2; ++strict) {
            tagDICOMDIROPTIONS o{12, 1, strict ? uint32_t{DICOMDIR_REJECT_INVALID_FILE_ID} : 0};
            dir.SetOptions(&o);
            std::string id;
            EXPECT_EQ(dir.GetFileID(path.c_str(), id), strict ? c.strict : c.plain) << c.path;
            if ((strict ? c.strict : c.plain) == 0) EXPECT_EQ(id, c.id);
        }
    }
    EXPECT_TRUE(vdicom::dicomdir::IsConformantFileId("A\\B\\C\\D\\E\\F\\G\\H"));
    // A trailing backslash, a doubled one and an empty string each give an empty component, which
    // does not conform.
    EXPECT_FALSE(vdicom::dicomdir::IsConformantFileId("A\\"));
    EXPECT_FALSE(vdicom::dicomdir::IsConformantFileId("A\\\\B"));
    EXPECT_FALSE(vdicom::dicomdir::IsConformantFileId(""));
    std::string id;
    // The folder itself, a path outside it, a ".." and a missing file.
    EXPECT_EQ(dir.GetFileID(folder.path().c_str(), id), DICOM_RESULT_BAD_ITEM);
    EXPECT_EQ(dir.GetFileID("/etc/hostname", id), DICOM_RESULT_BAD_ITEM);
    // Refused for the ".." itself: the path would lead to IM1, which exists inside the folder.
    EXPECT_EQ(dir.GetFileID((folder / "A/../IM1").c_str(), id), DICOM_RESULT_BAD_ITEM);
    EXPECT_EQ(dir.GetFileID((folder / "NOFILE").c_str(), id), DICOM_RESULT_BAD_ITEM);
    // A link inside the folder to a file outside it names that file.
    ASSERT_EQ(symlink("/etc/hostname", (folder / "LINK").c_str()), 0);
    EXPECT_EQ(dir.GetFileID((folder / "LINK").c_str(), id), DICOM_RESULT_BAD_ITEM);
    // The descriptor file goes through the same rules.
    EXPECT_EQ(dir.SetDescriptorFile((folder / "IM1").c_str(), "ISO_IR 100"), 0);
    EXPECT_EQ(Value(dir, nullptr, 0x00041141), "IM1 ");  // odd length: a space
    EXPECT_EQ(Value(dir, nullptr, 0x00041142), "ISO_IR 100");
    EXPECT_EQ(dir.SetDescriptorFile("/etc/hostname", nullptr), DICOM_RESULT_BAD_ITEM);
    // A null path is not an error but takes the descriptor file out of the directory again.
    EXPECT_EQ(dir.SetDescriptorFile(nullptr, nullptr), 0);
    EXPECT_EQ(Value(dir, nullptr, 0x00041141), "<absent>");
}

TEST(DicomDir, RecordsLevelsAndReinsertion) {
    Folder folder;
    VDicomDir dir(folder.path().c_str());
    VDicomDS ds;
    Instance(ds, "P1", "1.1", "1.1.1", "1.1.1.1");
    const std::string file = folder / "IM1";
    Save(ds, file);
    ASSERT_EQ(dir.InsertDicomDS(ds, file.c_str()), 0);
    ASSERT_EQ(Tree(dir), "0PATIENT 1STUDY 2SERIES 3IMAGE");
    _DICOMELEMENT *image = dir.FindFirstKey(nullptr, "IMAGE", 0);
    EXPECT_EQ(Value(dir, image, 0x00041500), "IM1 ");  // padded with a space
    EXPECT_EQ(Value(dir, image, 0x00041511), std::string("1.1.1.1\0", 8));
    EXPECT_EQ(Value(dir, image, 0x00041512), std::string("1.2.840.10008.1.2.1\0", 20));
    EXPECT_EQ(Value(dir, image, 0x00200013), "7 ");
    EXPECT_EQ(Value(dir, image, 0x00041410), std::string("\xff\xff", 2));
    // This pointer is used again after further insertions, so the test also relies on a record's
    // element staying in place while other records are added.
    _DICOMELEMENT *patient = dir.GetFirstKey(nullptr, 1);
    // The patient record groups the records below it and points to no file, so it has no file ID.
    EXPECT_EQ(Value(dir, patient, 0x00041500), "<absent>");
    EXPECT_EQ(Value(dir, patient, 0x00041432), "<absent>");

    // The same instance again updates its record; a second one with the
    // same patient but another name shares the patient record.
    ASSERT_EQ(dir.InsertDicomDS(ds, file.c_str()), 0);
    Instance(ds, "P1", "1.1", "1.1.1", "1.1.1.2");
    // The patient is recognised by ID, not by name. The new name therefore overwrites the one in
    // the shared record, and "Roe^Richard", 11 characters, gains a padding space.
    ds.SetStringValue(ds.FindFirstElement(nullptr, 0x00100010, 1), "Roe^Richard", 1);
    ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0);
    EXPECT_EQ(Tree(dir), "0PATIENT 1STUDY 2SERIES 3IMAGE 3IMAGE");
    EXPECT_EQ(Value(dir, patient, 0x00100010), "Roe^Richard ");

    // No Patient ID: the study at the root; no study: the series there.
    Instance(ds, nullptr, "2.1", "2.1.1", "2.1.1.1");
    ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0);
    EXPECT_EQ(Tree(dir), "0PATIENT 1STUDY 2SERIES 3IMAGE 3IMAGE 0PATIENT 1SERIES 2IMAGE");
    // An empty Patient ID inserts nothing.
    Instance(ds, "", "3.1", "3.1.1", "3.1.1.1");
    EXPECT_EQ(dir.InsertDicomDS(ds, nullptr), DICOM_RESULT_BAD_PARAMETER);
    // A DICOMDIR inserts nothing.
    VDicomDir nested(nullptr);
    // Returns 0 although nothing is added: a directory given as input is passed over, not treated
    // as an error.
    EXPECT_EQ(dir.InsertDicomDS(nested, nullptr), 0);
    EXPECT_EQ(dir.GetNextKey(dir.GetLastKey(nullptr, 0), 0), nullptr);
    // A file outside the folder is refused before anything is written.
    Instance(ds, "P9", "9.1", "9.1.1", "9.1.1.1");
    EXPECT_EQ(dir.InsertDicomDS(ds, "/etc/hostname"), DICOM_RESULT_BAD_ITEM);
    EXPECT_EQ(dir.FindFirstKey(nullptr, "PATIENT", 1), patient);
    int patients = 0;
    // Flag 1 keeps to the root level. The empty ID, the nested directory and the refused P9 file
    // must have left the count of root records at two.
    for (_DICOMELEMENT *k = dir.GetFirstKey(nullptr, 1); k; k = dir.GetNextKey(k, 1)) ++patients;
    EXPECT_EQ(patients, 2);
}

TEST(DicomDir, KeysFromTheTopLevelOnly) {
    Folder folder;
    VDicomDir dir(folder.path().c_str());
    VDicomDS ds;
    Instance(ds, "P1", "1.1", "1.1.1", "1.1.1.1");
    // A Referenced Series Sequence before the top-level Series Instance UID
    // in depth-first order holds another series' UID.
    _DICOMELEMENT *refs = ds.InsertElement(nullptr, 0, 0x00081115, VR("SQ"), 1, 0);
    // The item is a child of the sequence, so its two keys below sit one level under the top. They
    // hold 9.9.9 and 99, and neither may show up in a record.
    _DICOMELEMENT *item = ds.InsertElement(refs, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
    Put(ds, item, 0x0020000E, "UI", "9.9.9");
    Put(ds, item, 0x00200013, "IS", "99");
    ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0);
    _DICOMELEMENT *series = dir.FindFirstKey(nullptr, "SERIES", 0);
    EXPECT_EQ(Value(dir, series, 0x0020000E), std::string("1.1.1\0", 6));
    EXPECT_EQ(Value(dir, dir.FindFirstKey(nullptr, "IMAGE", 0), 0x00200013), "7 ");
}

TEST(DicomDir, RecordTypesOfSopClasses) {
    Folder folder;
    VDicomDir dir(folder.path().c_str());
    VDicomDS ds;
    const struct {
        const char *sopClass, *type;
    } rows[] = {
        {"1.2.840.10008.5.1.4.1.1.481.2", "RT DOSE"},
        {"1.2.840.10008.5.1.4.1.1.481.3", "RT STRUCTURE SET"},
        {"1.2.840.10008.5.1.4.1.1.481.5", "RT PLAN"},
        {"1.2.840.10008.5.1.4.1.1.481.4", "RT TREAT RECORD"},
        {"1.2.840.10008.5.1.4.1.1.88.33", "SR DOCUMENT"},
        {"1.2.840.10008.5.1.4.1.1.88.59", "KEY OBJECT DOC"},
        {"1.2.840.10008.5.1.4.1.1.11.1", "PRESENTATION"},
        {"1.2.840.10008.5.1.4.1.1.9.1.1", "WAVEFORM"},
        {"1.2.840.10008.5.1.4.1.1.104.1", "ENCAP DOC"},
        {"1.2.840.10008.5.1.4.1.1.66.1", "REGISTRATION"},
        {"1.2.840.10008.5.1.4.1.1.4", "IMAGE"},
    };
    int n = 0;
    for (const auto &row : rows) {
        // Every row needs its own SOP Instance UID. With a repeated one the insertion would update
        // the earlier record, and the last record would not be the new one.
        const std::string sop = "1.1.1." + std::to_string(++n);
        Instance(ds, "P1", "1.1", "1.1.1", sop.c_str(), row.sopClass);
        ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0) << row.type;
        // With a single series, each new record is added at the end, so the last key in the walk
        // is the one just inserted.
        _DICOMELEMENT *record = dir.GetLastKey(nullptr, 0);
        EXPECT_STREQ(dir.GetValueKey(record), row.type);
        EXPECT_EQ(Value(dir, record, 0x00041511), sop + (sop.size() % 2 ? std::string(1, '\0') : ""));
    }
    // All under the one series, each with its own type.
    _DICOMELEMENT *series = dir.FindFirstKey(nullptr, "SERIES", 0);
    int children = 0;
    for (_DICOMELEMENT *k = dir.GetChildKey(series); k; k = dir.GetNextKey(k, 1)) ++children;
    EXPECT_EQ(children, n);
}

// A grey image of rows x columns, value = x + y * columns (16 bits).
void Image(VDicomDS &ds, const char *sop, uint32_t rows, uint32_t columns, uint32_t frames) {
    // Has to come first, because Instance clears the dataset.
    Instance(ds, "P1", "1.1", "1.1.1", sop);
    auto us = [&](uint32_t tag, uint32_t v) {
        _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, VR("US"), 0, 0);
        // The setter takes signed shorts. The cast keeps the 16 bits, which are what is stored for
        // a US value.
        const short s = static_cast<short>(v);
        ds.SetShortValue(e, &s, 1);
    };
    us(0x00280002, 1);
    Put(ds, nullptr, 0x00280004, "CS", "MONOCHROME2");
    if (frames > 1) Put(ds, nullptr, 0x00280008, "IS", std::to_string(frames).c_str());
    us(0x00280010, rows);
    us(0x00280011, columns);
    us(0x00280100, 16);
    // 12 of the 16 bits are used, with bit 11 the highest, so pixel values must stay below 4096.
    // The fill below therefore takes i % 4096.
    us(0x00280101, 12);
    us(0x00280102, 11);
    us(0x00280103, 0);
    std::vector<uint16_t> pixels(size_t{rows} * columns * frames);
    // Only the first frame has content and the later ones are zero. An icon made from a later
    // frame would be black and fail the brightness check in the icon test.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i < size_t{rows} * columns ? i % 4096 : 0);
    _DICOMELEMENT *data = ds.InsertElement(nullptr, 0, 0x7FE00010, VR("OW"), 0, 0);
    ds.SetBinaryValue(data, pixels.data(), static_cast<uint32_t>(pixels.size() * 2));
}

TEST(DicomDir, IconsFromTheFirstFrame) {
    Folder folder;
    VDicomDir dir(folder.path().c_str());
    tagDICOMDIROPTIONS o{12, 1, DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE};
    dir.SetOptions(&o);
    VDicomDS ds;
    // The order is rows, columns, frames: 256 high, 128 wide, three frames.
    Image(ds, "1.1.1.1", 256, 128, 3);
    ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0);
    _DICOMELEMENT *image = dir.FindFirstKey(nullptr, "IMAGE", 0);
    _DICOMELEMENT *icon = In(dir, image, 0x00880200);
    ASSERT_NE(icon, nullptr);
    _DICOMELEMENT *item = dir.GetChildElement(icon, 1);
    ASSERT_NE(item, nullptr);
    // 128 as a little-endian 16-bit value. The length is given because of the NUL in the second
    // byte.
    EXPECT_EQ(Value(dir, item, 0x00280010), std::string("\x80\0", 2));
    EXPECT_EQ(Value(dir, item, 0x00280011), std::string("\x80\0", 2));
    EXPECT_EQ(Value(dir, item, 0x00280100), std::string("\x08\0", 2));
    EXPECT_EQ(Value(dir, item, 0x00280004), "MONOCHROME2 ");
    const std::string pixels = Value(dir, item, 0x7FE00010);
    ASSERT_EQ(pixels.size(), 128u * 128u);
    // 256 x 128 halves into 128 x 64, centred: black borders left and right.
    EXPECT_EQ(static_cast<unsigned char>(pixels[0]), 0);
    EXPECT_EQ(static_cast<unsigned char>(pixels[127]), 0);
    // The 64 columns of the scaled image start at (128 - 64) / 2 = 32 and end at 95, so this is
    // its bottom right pixel. In the source that corner holds (255 * 128 + 127) % 4096 = 4095, the
    // brightest value, and must not come out black.
    EXPECT_GT(static_cast<unsigned char>(pixels[127 * 128 + 95]), 0);

    // Again with the icon option: the icon is replaced, not refused.
    Image(ds, "1.1.1.1", 32, 32, 1);
    // The same SOP Instance UID, so the existing record is updated and the image pointer from
    // above still refers to it.
    ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0);
    icon = In(dir, image, 0x00880200);
    ASSERT_NE(icon, nullptr);
    item = dir.GetChildElement(icon, 1);
    EXPECT_EQ(Value(dir, item, 0x00280010), std::string("\x40\0", 2));  // a small image: 64 x 64
    EXPECT_EQ(dir.GetNextElement(item, 1, 1), nullptr);  // one item

    // Pixel data it cannot read: the file's own icon, else none.
    Instance(ds, "P1", "1.1", "1.1.1", "1.1.1.2");
    _DICOMELEMENT *own = ds.InsertElement(nullptr, 0, 0x00880200, VR("SQ"), 1, 0);
    _DICOMELEMENT *ownItem = ds.InsertElement(own, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
    // The photometric value inside the item marks the file's own icon, so the copy can be told
    // from one made by the directory.
    Put(ds, ownItem, 0x00280004, "CS", "PALETTE COLOR");
    Put(ds, nullptr, 0x00280004, "CS", "RGB");
    ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0);
    _DICOMELEMENT *second = dir.GetLastKey(nullptr, 0);
    _DICOMELEMENT *copied = In(dir, second, 0x00880200);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(Value(dir, dir.GetChildElement(copied, 1), 0x00280004), "PALETTE COLOR ");
    // Neither pixel data nor an icon of its own: the insertion still succeeds, and the record
    // simply has no icon.
    Instance(ds, "P1", "1.1", "1.1.1", "1.1.1.3");
    ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0);
    EXPECT_EQ(In(dir, dir.GetLastKey(nullptr, 0), 0x00880200), nullptr);
}

// A colour image's icon is PALETTE COLOR (PS3.3 F.7) with 256 8-bit
// entries: a 128 x 128 RGB image of four flat quarters keeps its colours
// exactly (the icon is the image at scale 1), and a grey ramp across the
// lower half keeps most of its levels.
TEST(DicomDir, ColourIconsWithAPaletteOfTheirOwn) {
    Folder folder;
    VDicomDir dir(folder.path().c_str());
    tagDICOMDIROPTIONS o{12, 1, DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE};
    dir.SetOptions(&o);
    VDicomDS ds;
    Instance(ds, "P1", "1.1", "1.1.1", "1.1.1.9");
    auto us = [&](uint32_t tag, uint32_t v) {
        _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, VR("US"), 0, 0);
        const short s = static_cast<short>(v);
        ds.SetShortValue(e, &s, 1);
    };
    us(0x00280002, 3);
    Put(ds, nullptr, 0x00280004, "CS", "RGB");
    // Planar configuration 0: red, green and blue lie together for each pixel, as the index (y *
    // 128 + x) * 3 below expects.
    us(0x00280006, 0);
    us(0x00280010, 128);
    us(0x00280011, 128);
    us(0x00280100, 8);
    us(0x00280101, 8);
    us(0x00280102, 7);
    us(0x00280103, 0);
    std::vector<unsigned char> rgb(128 * 128 * 3);
    const unsigned char quarter[2][3] = {{200, 30, 40}, {20, 90, 210}};
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            unsigned char *p = &rgb[(y * 128 + x) * 3];
            if (y < 64) {
                std::memcpy(p, quarter[x < 64 ? 0 : 1], 3);
            } else {
                // 128 grey levels from 0 to 254 in steps of 2. With the two flat colours that
                // makes about 130 colours, which fit in 256 palette entries.
                p[0] = p[1] = p[2] = static_cast<unsigned char>(x * 2);
            }
        }
    _DICOMELEMENT *data = ds.InsertElement(nullptr, 0, 0x7FE00010, VR("OB"), 0, 0);
    ASSERT_TRUE(ds.SetBinaryValue(data, rgb.data(), static_cast<uint32_t>(rgb.size())));
    ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0);
    _DICOMELEMENT *icon = In(dir, dir.FindFirstKey(nullptr, "IMAGE", 0), 0x00880200);
    ASSERT_NE(icon, nullptr);
    _DICOMELEMENT *item = dir.GetChildElement(icon, 1);
    EXPECT_EQ(Value(dir, item, 0x00280004), "PALETTE COLOR ");
    EXPECT_EQ(Value(dir, item, 0x00280002), std::string("\x01\0", 2));
    EXPECT_EQ(Value(dir, item, 0x00280100), std::string("\x08\0", 2));
    // Three 16-bit little-endian values. The length 6 is needed because the bytes contain NULs.
    const std::string descriptor("\x00\x01\x00\x00\x08\x00", 6);  // 256, 0, 8
    std::string lut[3];
    for (int c = 0; c < 3; ++c) {
        // Red, green and blue have consecutive tags: descriptors at 0028,1101 to 1103, and the
        // tables at 0028,1201 to 1203.
        EXPECT_EQ(Value(dir, item, 0x00281101u + c), descriptor) << c;
        lut[c] = Value(dir, item, 0x00281201u + c);
        ASSERT_EQ(lut[c].size(), 256u) << c;
    }
    const std::string pixels = Value(dir, item, 0x7FE00010);
    ASSERT_EQ(pixels.size(), 128u * 128u);
    // Looks a pixel up as a viewer would, from index through the table to a colour. The cast
    // matters where char is signed: an index of 128 or more would otherwise be negative and read
    // outside the table.
    auto colour = [&](int x, int y, int c) {
        return static_cast<unsigned char>(lut[c][static_cast<unsigned char>(pixels[y * 128 + x])]);
    };
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(colour(10, 10, c), quarter[0][c]) << c;
        EXPECT_EQ(colour(100, 50, c), quarter[1][c]) << c;
    }
    int levels = 0, worst = 0;
    for (int x = 0; x < 128; ++x) {
        // Row 100 lies in the ramp, so each change of index between neighbours counts as a new
        // level. At most 128 are possible, and more than 100 must survive.
        if (x == 0 || pixels[100 * 128 + x] != pixels[100 * 128 + x - 1]) ++levels;
        // The source value at column x is x * 2 in all three channels, so this is the largest
        // error of any channel. Up to 2 is allowed, one step of the ramp.
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(colour(x, 100, c) - x * 2));
    }
    EXPECT_GT(levels, 100);
    EXPECT_LE(worst, 2);
}

TEST(DicomDir, FolderSearchSaveAndLoad) {
    Folder folder;
    mkdir((folder / "SUB").c_str(), 0755);
    VDicomDS ds;
    Instance(ds, "P1", "1.1", "1.1.1", "1.1.1.1");
    Save(ds, folder / "SUB/IM2");
    Instance(ds, "P1", "1.1", "1.1.1", "1.1.1.2");
    Save(ds, folder / "IM1");
    // A link loop and a link out of the folder are never followed; a file
    // that is no DICOM is reported to the callback.
    ASSERT_EQ(symlink(folder.path().c_str(), (folder / "SUB/LOOP").c_str()), 0);
    Folder outside;
    Instance(ds, "P2", "2.1", "2.1.1", "2.1.1.1");
    Save(ds, outside / "OUT1");
    ASSERT_EQ(symlink((outside / "OUT1").c_str(), (folder / "LINKED").c_str()), 0);
    FILE *text = std::fopen((folder / "NOTES").c_str(), "w");
    // The name does not mark the file as something else. It has to be turned down for its
    // contents.
    std::fputs("not DICOM", text);
    std::fclose(text);

    VDicomDir dir(folder.path().c_str());
    struct Seen {
        std::vector<std::string> calls;
    } seen;
    // A lambda without captures converts to a plain function pointer, so its state travels through
    // the user pointer. The Seen object must exist for as long as insertions can call back.
    dir.SetInsertDicomFileCallback(
        [](const char *file, VDicomDS *ds, unsigned short status, void *user) -> unsigned short {
            // Stores "name:status", with "!" added when no dataset came with the call. The file
            // argument is a path with a slash, which strrchr needs to find.
            static_cast<Seen *>(user)->calls.push_back(std::string(std::strrchr(file, '/') + 1) + ":" +
                                                       std::to_string(status) + (ds ? "" : "!"));
            return 0;
        },
        &seen);
    ASSERT_EQ(dir.InsertDicomFile(nullptr), 0);
    // An accepted file is reported twice, with 300 before the insertion and 0 after it. NOTES gets
    // one call with an error and no dataset. LINKED and LOOP do not appear, so no record of P2 can
    // arise.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"IM1:300", "IM1:0", "NOTES:8!", "IM2:300", "IM2:0"}));
    EXPECT_EQ(Tree(dir), "0PATIENT 1STUDY 2SERIES 3IMAGE 3IMAGE");
    ASSERT_EQ(dir.SaveDicomDir(), 0);

    VDicomDir loaded(nullptr);
    ASSERT_EQ(loaded.LoadDS((folder / "DICOMDIR").c_str(), 0), 0);
    // Loading takes the folder from the place of the DICOMDIR file. The object was created without
    // one and can now be extended.
    EXPECT_STREQ(loaded.GetFolder(), dir.GetFolder());
    EXPECT_EQ(Tree(loaded), "0PATIENT 1STUDY 2SERIES 3IMAGE 3IMAGE");
    _DICOMELEMENT *last = loaded.GetLastKey(nullptr, 0);
    // The ID is relative to the folder with backslashes between components: 7 characters and a
    // padding space.
    EXPECT_EQ(Value(loaded, last, 0x00041500), "SUB\\IM2 ");
    // Extended after loading: the search passes over the DICOMDIR itself.
    Instance(ds, "P3", "3.1", "3.1.1", "3.1.1.1");
    Save(ds, folder / "IM3");
    seen.calls.clear();
    loaded.SetInsertDicomFileCallback(
        [](const char *file, VDicomDS *, unsigned short status, void *user) -> unsigned short {
            auto *s = static_cast<Seen *>(user);
            s->calls.push_back(std::string(std::strrchr(file, '/') + 1) + ":" + std::to_string(status));
            // Skip the first file; stop with the second's result.
            if (status == DICOMDIR_STATUS_PRE_INSERT && s->calls.size() == 1) return DICOMDIR_SKIP_FILE;
            return std::string(std::strrchr(file, '/') + 1) == "IM3" ? 77 : 0;
        },
        &seen);
    EXPECT_EQ(loaded.InsertDicomFile(nullptr), 77);
    EXPECT_EQ(seen.calls.front(), "DICOMDIR:300");
    // The 77 came back from the call before the insertion of IM3, so there is no later call that
    // reports IM3 as inserted.
    EXPECT_EQ(seen.calls.back(), "IM3:300");
    EXPECT_EQ(loaded.LoadDS((folder / "NOTES").c_str(), 0), DICOM_RESULT_BAD_FORMAT);
    // A failed load does not keep the earlier state: the folder set by the successful load is
    // gone.
    EXPECT_EQ(loaded.GetFolder(), nullptr);
    EXPECT_EQ(loaded.LoadDS((folder / "NONE").c_str(), 0), DICOM_RESULT_OPEN_FAILED);
    // An empty folder: nothing to do.
    Folder empty;
    VDicomDir none(empty.path().c_str());
    EXPECT_EQ(none.InsertDicomFile(nullptr), 0);
}

TEST(DicomDir, TenThousandRecordsBuiltAndWalked) {
    Folder folder;
    VDicomDir dir(folder.path().c_str());
    VDicomDS ds;
    // The clock covers building, walking, saving and loading together. It is a steady clock, so a
    // change of the system time cannot spoil the limit.
    const auto start = std::chrono::steady_clock::now();
    // 1,000 patients, each with one study of two series of three images.
    int inserted = 0;
    for (int p = 0; p < 1000; ++p) {
        // The UIDs are nested by number: patient P12 has study 1.12, series 1.12.0 and 1.12.1, and
        // instances such as 1.12.1.2. No two instances share a UID.
        const std::string patient = "P" + std::to_string(p), study = "1." + std::to_string(p);
        for (int e = 0; e < 2; ++e) {
            const std::string series = study + "." + std::to_string(e);
            for (int i = 0; i < 3; ++i) {
                const std::string sop = series + "." + std::to_string(i);
                Instance(ds, patient.c_str(), study.c_str(), series.c_str(), sop.c_str());
                ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0);
                ++inserted;
            }
        }
        // Every hundredth patient's first instance again: no new records.
        if (p % 100 == 0) {
            // The first instance of series 0, already inserted above. It is not added to inserted,
            // so a duplicate record would break both counts below.
            const std::string sop = study + ".0.0";
            Instance(ds, patient.c_str(), study.c_str(), (study + ".0").c_str(), sop.c_str());
            ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0);
        }
    }
    int records = 0, images = 0;
    for (_DICOMELEMENT *k = dir.GetFirstKey(nullptr, 0); k; k = dir.GetNextKey(k, 0)) {
        ++records;
        if (std::strcmp(dir.GetValueKey(k), "IMAGE") == 0) ++images;
    }
    EXPECT_EQ(images, inserted);
    // One patient, one study, two series and six images make 10 records per patient, 10,000 in
    // all.
    EXPECT_EQ(records, 1000 * (1 + 1 + 2 + 6));
    ASSERT_EQ(dir.SaveDicomDir(), 0);
    VDicomDir loaded(nullptr);
    ASSERT_EQ(loaded.LoadDS((folder / "DICOMDIR").c_str(), 0), 0);
    int again = 0;
    for (_DICOMELEMENT *k = loaded.GetFirstKey(nullptr, 0); k; k = loaded.GetNextKey(k, 0)) ++again;
    EXPECT_EQ(again, records);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linear work takes a fraction of this even under the sanitizers.
    EXPECT_LT(seconds, 60.0);
}

}  // namespace

namespace {

// An SR document whose keys include a sequence, the concept name (PS3.3
// F.5.24), with a content tree beside it that is no key.
void Report(VDicomDS &ds, int n) {
    const std::string study = "2.1." + std::to_string(n / 100), series = study + ".1";
    const std::string sop = series + "." + std::to_string(n);
    Instance(ds, ("P" + std::to_string(n / 100)).c_str(), study.c_str(), series.c_str(), sop.c_str(),
             "1.2.840.10008.5.1.4.1.1.88.11");
    Put(ds, nullptr, 0x0040A491, "CS", "COMPLETE");
    Put(ds, nullptr, 0x0040A493, "CS", "UNVERIFIED");
    _DICOMELEMENT *name = ds.InsertElement(nullptr, 0, 0x0040A043, VR("SQ"), 1, 0);
    _DICOMELEMENT *code = ds.InsertElement(name, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
    Put(ds, code, 0x00080100, "SH", "11528-7");
    Put(ds, code, 0x00080102, "SH", "LN");
    // The number in the text ties the item to its report, so an item that ended up in another
    // record would be noticed.
    Put(ds, code, 0x00080104, "LO", ("Report " + std::to_string(n)).c_str());
    _DICOMELEMENT *content = ds.InsertElement(nullptr, 0, 0x0040A730, VR("SQ"), 1, 0);
    for (int k = 0; k < 3; ++k) {
        _DICOMELEMENT *item = ds.InsertElement(content, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND);
        Put(ds, item, 0x0040A010, "CS", "CONTAINS");
        Put(ds, item, 0x0040A040, "CS", "TEXT");
        Put(ds, item, 0x0040A160, "UT", ("finding " + std::to_string(k) + " of " + std::to_string(n)).c_str());
    }
}

}  // namespace

// Records whose keys are sequences copied from the file: each copy touches
// only its own record (a build of N of them stays O(N log N); the timing
// is bench/dicomdir_bench.sh's), the copied items are content and never
// keys, and every record keeps its own items.
TEST(DicomDir, ManySrDocumentsWithContentSequences) {
    Folder folder;
    VDicomDir dir(folder.path().c_str());
    VDicomDS ds;
    const int count = 3000;
    for (int n = 0; n < count; ++n) {
        Report(ds, n);
        ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0) << n;
    }
    // Once more for one of them: its items are replaced, not added to.
    Report(ds, 1234);
    // The UIDs are the same as in the first round, so no record is added. Item 1234 must still be
    // single in the walk below.
    ASSERT_EQ(dir.InsertDicomDS(ds, nullptr), 0);
    int reports = 0, records = 0;
    for (_DICOMELEMENT *k = dir.GetFirstKey(nullptr, 0); k; k = dir.GetNextKey(k, 0)) {
        ++records;
        if (std::strcmp(dir.GetValueKey(k), "SR DOCUMENT") != 0) continue;
        // Counts on the walk returning the reports in the order of insertion, and on the repeated
        // 1234 having kept its place.
        const int n = reports++;
        // The content tree is at the top level of the file but is not a key, so it must not be
        // copied into the record.
        EXPECT_EQ(In(dir, k, 0x0040A730), nullptr) << n;
        _DICOMELEMENT *name = In(dir, k, 0x0040A043);
        ASSERT_NE(name, nullptr) << n;
        int items = 0;
        for (_DICOMELEMENT *item = dir.GetChildElement(name, 1); item; item = dir.GetNextElement(item, 1, 1)) {
            const std::string meaning = "Report " + std::to_string(n);
            // Padded to an even length: "Report 7" has 8 characters and stays as it is, "Report
            // 10" has 9 and gains a space.
            EXPECT_EQ(Value(dir, item, 0x00080104), meaning.size() % 2 ? meaning + " " : meaning) << n;
            ++items;
        }
        EXPECT_EQ(items, 1) << n;
    }
    EXPECT_EQ(reports, count);
    // 3000 reports, and a patient, a study and a series for each of the 30 groups: 3090 records.
    // Copied sequence items counted as keys would raise the total.
    EXPECT_EQ(records, count + 3 * (count / 100));
    ASSERT_EQ(dir.SaveDicomDir(), 0);
    VDicomDir loaded(nullptr);
    ASSERT_EQ(loaded.LoadDS((folder / "DICOMDIR").c_str(), 0), 0);
    int again = 0;
    for (_DICOMELEMENT *k = loaded.GetFirstKey(nullptr, 0); k; k = loaded.GetNextKey(k, 0)) ++again;
    // The same number after a save and a load shows that the nested items are still read as
    // content and not as records.
    EXPECT_EQ(again, records);
}
