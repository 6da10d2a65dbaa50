// The media directory: a DICOMDIR data set with the folder of its file-set,
// reset, read and written as a whole, filled one data set, one file or one
// folder tree at a time.
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dataset/directory_keys.h"
#include "dicomdir/internal.h"
#include "platform/os/mapped_file.h"
#include "platform/os/paths.h"

using namespace vdicom::dicomdir;
using vdicom::detail::DataSetEditCount;

namespace {

constexpr unsigned short kOB = DICOM_VR_CODE('O', 'B');
constexpr unsigned short kUI = DICOM_VR_CODE('U', 'I');
constexpr unsigned short kSH = DICOM_VR_CODE('S', 'H');
constexpr unsigned short kCS = DICOM_VR_CODE('C', 'S');
constexpr unsigned short kUS = DICOM_VR_CODE('U', 'S');
constexpr unsigned short kDA = DICOM_VR_CODE('D', 'A');
constexpr unsigned short kTM = DICOM_VR_CODE('T', 'M');
constexpr unsigned short kDT = DICOM_VR_CODE('D', 'T');
constexpr unsigned short kLO = DICOM_VR_CODE('L', 'O');
constexpr unsigned short kPN = DICOM_VR_CODE('P', 'N');
constexpr unsigned short kIS = DICOM_VR_CODE('I', 'S');
constexpr unsigned short kST = DICOM_VR_CODE('S', 'T');
constexpr unsigned short kSQ = DICOM_VR_CODE('S', 'Q');

constexpr uint32_t kPatientId = 0x00100020u;
constexpr uint32_t kStudyUid = 0x0020000Du;
constexpr uint32_t kSeriesUid = 0x0020000Eu;
constexpr uint32_t kSopClass = 0x00080016u;
constexpr uint32_t kSopInstance = 0x00080018u;
constexpr uint32_t kTransferSyntax = 0x00020010u;
constexpr uint32_t kMediaStorageClass = 0x00020002u;
constexpr uint32_t kInUse = 0x00041410u;
constexpr uint32_t kRecordType = 0x00041430u;
constexpr uint32_t kPrivateRecordUid = 0x00041432u;
constexpr uint32_t kFileId = 0x00041500u;
constexpr uint32_t kRefClass = 0x00041510u;
constexpr uint32_t kRefInstance = 0x00041511u;
constexpr uint32_t kRefSyntax = 0x00041512u;
constexpr const char *kDirectoryClass = "1.2.840.10008.1.3.10";

struct Key {
    uint32_t tag;
    unsigned short vr;
    bool removeWhenAbsent;  // optional in the record: not left empty
};

// PS3.3 F.5: the selection keys each record type takes, in order.
constexpr Key kPatientKeys[] = {
    {0x00080005, kCS, true}, {0x00100010, kPN, false}, {0x00100020, kLO, false},
    {0x00100030, kDA, false}, {0x00100040, kCS, false}};
constexpr Key kStudyKeys[] = {
    {0x00080005, kCS, true}, {0x00080020, kDA, false}, {0x00080030, kTM, false}, {0x00081030, kLO, false},
    {0x0020000D, kUI, false}, {0x00200010, kSH, false}, {0x00080050, kSH, false}};
constexpr Key kSeriesKeys[] = {
    {0x00080005, kCS, true}, {0x00080060, kCS, false}, {0x0020000E, kUI, false}, {0x00200011, kIS, false},
    {0x0008103E, kLO, true}, {0x00080021, kDA, true}, {0x00080031, kTM, true}};
constexpr Key kImageKeys[] = {{0x00080005, kCS, true}, {0x00200013, kIS, false}};
constexpr Key kRtDoseKeys[] = {
    {0x00080005, kCS, true}, {0x00200013, kIS, false}, {0x3004000A, kCS, false}, {0x30040006, kLO, true}};
constexpr Key kRtStructureKeys[] = {
    {0x00080005, kCS, true}, {0x00200013, kIS, false}, {0x30060002, kSH, false}, {0x30060008, kDA, false},
    {0x30060009, kTM, false}};
constexpr Key kRtPlanKeys[] = {
    {0x00080005, kCS, true}, {0x00200013, kIS, false}, {0x300A0002, kSH, false}, {0x300A0006, kDA, false},
    {0x300A0007, kTM, false}};
constexpr Key kRtTreatKeys[] = {
    {0x00080005, kCS, true}, {0x00200013, kIS, false}, {0x30080250, kDA, false}, {0x30080251, kTM, false}};
constexpr Key kPresentationKeys[] = {
    {0x00080005, kCS, true}, {0x00081115, kSQ, true}, {0x00200013, kIS, false}, {0x00700080, kCS, false},
    {0x00700081, kLO, false}, {0x00700082, kDA, false}, {0x00700083, kTM, false}, {0x00700084, kPN, false}};
constexpr Key kReportKeys[] = {
    {0x00080005, kCS, true}, {0x00080023, kDA, false}, {0x00080033, kTM, false}, {0x00200013, kIS, false},
    {0x0040A030, kDT, true}, {0x0040A043, kSQ, false}, {0x0040A491, kCS, false}, {0x0040A493, kCS, false}};
constexpr Key kKeyObjectKeys[] = {
    {0x00080005, kCS, true}, {0x00080023, kDA, false}, {0x00080033, kTM, false}, {0x00200013, kIS, false},
    {0x0040A043, kSQ, false}};
constexpr Key kEncapsulatedKeys[] = {
    {0x00080005, kCS, true}, {0x00080023, kDA, false}, {0x00080033, kTM, false}, {0x00200013, kIS, false},
    {0x0040A043, kSQ, true}, {0x00420010, kST, false}, {0x00420012, kLO, false}};
constexpr Key kInstanceKeys[] = {
    {0x00080005, kCS, true}, {0x00080023, kDA, true}, {0x00080033, kTM, true}, {0x00200013, kIS, false}};

struct KeyList {
    const Key *keys;
    size_t count;
};
template <size_t N>
constexpr KeyList List(const Key (&keys)[N]) {
    return {keys, N};
}

KeyList KeysOfType(const char *type) {
    struct Row {
        const char *type;
        KeyList keys;
    };
    static const Row rows[] = {
        {"PATIENT", List(kPatientKeys)},        {"STUDY", List(kStudyKeys)},
        {"SERIES", List(kSeriesKeys)},          {"IMAGE", List(kImageKeys)},
        {"RT DOSE", List(kRtDoseKeys)},         {"RT STRUCTURE SET", List(kRtStructureKeys)},
        {"RT PLAN", List(kRtPlanKeys)},         {"RT TREAT RECORD", List(kRtTreatKeys)},
        {"PRESENTATION", List(kPresentationKeys)}, {"SR DOCUMENT", List(kReportKeys)},
        {"KEY OBJECT DOC", List(kKeyObjectKeys)}, {"ENCAP DOC", List(kEncapsulatedKeys)},
    };
    for (const Row &r : rows)
        if (std::strcmp(r.type, type) == 0) return r.keys;
    return List(kInstanceKeys);
}

// Keys come from the top level of the data set only: a UID inside a
// reference sequence names another object (PS3.3 C.7.5, C.12).
_DICOMELEMENT *Top(VDicomDS &ds, uint32_t tag) { return ds.FindFirstElement(nullptr, tag, 1); }

_DICOMELEMENT *InRecord(VDicomDS &ds, _DICOMELEMENT *record, uint32_t tag) {
    for (_DICOMELEMENT *e = ds.GetChildElement(record, 1); e; e = ds.GetNextElement(e, 1, 1)) {
        if (e->tag == tag) return e;
        if (e->tag > tag) break;
    }
    return nullptr;
}

_DICOMELEMENT *RecordElement(VDicomDS &ds, _DICOMELEMENT *record, uint32_t tag, unsigned short vr) {
    _DICOMELEMENT *e = InRecord(ds, record, tag);
    return e ? e : ds.InsertElement(record, 1, tag, vr, vr == kSQ ? 1 : 0, 0);
}

void DeleteInRecord(VDicomDS &ds, _DICOMELEMENT *record, uint32_t tag) {
    if (_DICOMELEMENT *e = InRecord(ds, record, tag)) ds.DeleteElement(e);
}

// The first value of a string element, or "" (also for one without a value).
std::string FirstValue(VDicomDS &ds, _DICOMELEMENT *e) {
    if (!e || e->length == 0 || e->length == DICOM_UNDEFINED_LENGTH) return std::string();
    const char *text = ds.GetStringValue(e, 0, 1);
    return text ? text : std::string();
}


// One key: a value is copied byte for byte; an empty source leaves what
// the record has; an absent one removes an optional key.
unsigned short CopyKey(VDicomDS &dir, _DICOMELEMENT *record, VDicomDS &ds, const Key &key) {
    _DICOMELEMENT *source = Top(ds, key.tag);
    if (!source) {
        if (key.removeWhenAbsent) DeleteInRecord(dir, record, key.tag);
        else if (!RecordElement(dir, record, key.tag, key.vr)) return DICOM_RESULT_NO_MEMORY;
        return DICOM_RESULT_SUCCESS;
    }
    const bool sequence = source->length == DICOM_UNDEFINED_LENGTH;
    if (sequence != (key.vr == kSQ)) return DICOM_RESULT_SUCCESS;  // not the form the key has
    _DICOMELEMENT *target = RecordElement(dir, record, key.tag, key.vr);
    if (!target) return DICOM_RESULT_NO_MEMORY;
    if (sequence) {
        if (!ds.GetChildElement(source, 1)) return DICOM_RESULT_SUCCESS;
        // The items replace those of an earlier insertion. The copied
        // items are content, never keys: the key index need not keep them
        // in view (it would look at every one again at each later key
        // operation).
        while (_DICOMELEMENT *old = dir.GetChildElement(target, 1)) dir.DeleteElement(old);
        vdicom::detail::QuietItems quiet(dir);
        return dir.CopyDS(target, &ds, source);
    }
    if (source->length == 0) return DICOM_RESULT_SUCCESS;
    std::string bytes;
    try {
        bytes.resize(source->length);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    if (!ds.GetBinaryValue(source, bytes.data(), source->length)) return DICOM_RESULT_SUCCESS;
    if (!dir.SetBinaryValue(target, bytes.data(), source->length)) return DICOM_RESULT_WRITE_FAILED;
    return DICOM_RESULT_SUCCESS;
}

unsigned short CopyKeys(VDicomDS &dir, _DICOMELEMENT *record, VDicomDS &ds, const char *type) {
    const KeyList list = KeysOfType(type);
    for (size_t i = 0; i < list.count; ++i) {
        const unsigned short result = CopyKey(dir, record, ds, list.keys[i]);
        if (result != DICOM_RESULT_SUCCESS) return result;
    }
    return DICOM_RESULT_SUCCESS;
}

// What the keys of a type hold in the data set: whether each is absent,
// empty or has a value, and the value's bytes.
bool KeySignature(VDicomDS &ds, const char *type, std::string &out) {
    out.clear();
    const KeyList list = KeysOfType(type);
    for (size_t i = 0; i < list.count; ++i) {
        _DICOMELEMENT *source = Top(ds, list.keys[i].tag);
        if (!source) {
            out += 'A';
        } else if (source->length == DICOM_UNDEFINED_LENGTH) {
            return false;  // a sequence: no short form to compare
        } else if (source->length == 0) {
            out += 'E';
        } else {
            const size_t at = out.size();
            out += 'V';
            out.append(reinterpret_cast<const char *>(&source->length), sizeof source->length);
            out.resize(out.size() + source->length);
            if (!ds.GetBinaryValue(source, &out[at + 1 + sizeof source->length], source->length)) return false;
        }
    }
    return true;
}

bool SetInUse(VDicomDS &dir, _DICOMELEMENT *record) {
    _DICOMELEMENT *flag = RecordElement(dir, record, kInUse, kUS);
    const short value = static_cast<short>(0xFFFF);
    return flag && dir.SetShortValue(flag, &value, 1);
}

// A UI value of the record from the data set's element, untouched when the
// source is absent or empty.
bool CopyUid(VDicomDS &dir, _DICOMELEMENT *record, uint32_t tag, VDicomDS &ds, uint32_t from) {
    const std::string uid = FirstValue(ds, Top(ds, from));
    _DICOMELEMENT *e = RecordElement(dir, record, tag, kUI);
    if (!e) return false;
    return uid.empty() || dir.SetStringValue(e, uid.c_str(), 1);
}

char LevelOf(const char *type) {
    if (!type) return 'I';
    std::string upper(type);
    for (char &ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (upper == "PATIENT") return 'P';
    if (upper == "STUDY") return 'S';
    if (upper == "SERIES") return 'E';
    return 'I';
}

uint32_t KeyTagOfLevel(char level) {
    switch (level) {
        case 'P': return kPatientId;
        case 'S': return kStudyUid;
        case 'E': return kSeriesUid;
        default: return kRefInstance;
    }
}

}  // namespace

// The records by parent, level and unique key, so that finding the record
// of a data set does not scan its level.
struct VDicomDir::RecordLookup {
    uint64_t stamp = ~uint64_t{0};
    std::unordered_map<std::string, _DICOMELEMENT *> records;
    // The keys each PATIENT, STUDY and SERIES record was last updated from:
    // the next instance of the same series brings the same ones, and
    // updating the record again would change nothing.
    std::unordered_map<_DICOMELEMENT *, std::string> updatedFrom;

    static std::string Name(_DICOMELEMENT *parent, char level, const std::string &value) {
        std::string name(reinterpret_cast<const char *>(&parent), sizeof parent);
        name += level;
        name += value;
        return name;
    }
};

VDicomDir::VDicomDir(const char *folder, const char *tempDirectory)
    : VDicomDS(tempDirectory), m_options{DICOMDIR_OPTIONS_SIZE, 1, 0}, m_searching(0) {
    if (tempDirectory) m_tempDirectory = tempDirectory;
    m_pLookup = new (std::nothrow) RecordLookup();
    ResetDicomDir(folder);
}

VDicomDir::~VDicomDir() {
    delete m_pLookup;
    delete m_pLoader;
}

const char *VDicomDir::TempDirectory() const { return m_tempDirectory.empty() ? nullptr : m_tempDirectory.c_str(); }

unsigned short VDicomDir::ResetDicomDir(const char *folder) {
    ResetDS();
    InitDS(DICOM_CLASS_BASIC_DIRECTORY, DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR);
    // A DICOMDIR is no composite instance: the class skeleton's SOP Class
    // UID has no place in it (PS3.3 F.2).
    if (_DICOMELEMENT *e = Top(*this, kSopClass)) DeleteElement(e);
    // The descriptor file and its character set are there only when a
    // descriptor is (PS3.3 F.3.2.1, Type 3 and 1C): SetDescriptorFile adds them.
    for (uint32_t tag : {0x00041141u, 0x00041142u})
        if (_DICOMELEMENT *e = Top(*this, tag); e && e->length == 0) DeleteElement(e);
    m_folder.clear();
    if (folder) {
        std::string resolved;
        struct stat st;
        if (!vdicom::os::ShortPathName(folder, resolved) || ::stat(resolved.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            return DICOM_RESULT_NO_FOLDER;
        try {
            if (resolved.empty() || resolved.back() != '/') resolved += '/';
            m_folder = resolved;
        } catch (const std::bad_alloc &) {
            return DICOM_RESULT_NO_MEMORY;
        }
    }
    auto top = [&](uint32_t tag, unsigned short vr) {
        _DICOMELEMENT *e = Top(*this, tag);
        return e ? e : InsertElement(nullptr, 0, tag, vr, 0, 0);
    };
    if (_DICOMELEMENT *e = top(0x00020001, kOB); e && e->length == 0) {
        const unsigned char version[2] = {0x00, 0x01};
        SetBinaryValue(e, version, 2);
    }
    if (_DICOMELEMENT *e = top(0x00020003, kUI); e && e->length == 0) SetStringValue(e, GenerateUid().c_str(), 1);
    if (_DICOMELEMENT *e = top(0x00020012, kUI); e && e->length == 0) SetStringValue(e, ImplementationClassUid(), 1);
    if (_DICOMELEMENT *e = top(0x00020013, kSH); e && e->length == 0) SetStringValue(e, "VAROKIT 13", 1);
    if (_DICOMELEMENT *e = Top(*this, 0x00041130)) SetStringValue(e, "IDENTIFIER", 1);
    if (_DICOMELEMENT *e = top(0x00041212, kUS)) SetConvertValue(e, "0", 1);
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDir::LoadDS(const char *path, unsigned short flags) {
    std::string resolved;
    if (!path || !vdicom::os::ShortPathName(path, resolved)) {
        ResetDicomDir(nullptr);
        return DICOM_RESULT_OPEN_FAILED;
    }
    const size_t slash = resolved.rfind('/');
    const std::string folder = resolved.substr(0, slash + 1);
    unsigned short result = ResetDicomDir(folder.c_str());
    if (result == DICOM_RESULT_SUCCESS) result = VDicomDS::LoadDS(resolved.c_str(), flags);
    if (result != DICOM_RESULT_SUCCESS) ResetDicomDir(nullptr);
    return result;
}

unsigned short VDicomDir::SetFileSetID(const char *id) {
    _DICOMELEMENT *e = Top(*this, 0x00041130);
    if (!e) return DICOM_RESULT_SUCCESS;
    // PS3.3 F.3.2.1: CS, at most 16 characters; a value the VR cannot hold
    // is refused, not reported as set.
    if (!id || !*id) return SetBinaryValue(e, nullptr, 0) ? DICOM_RESULT_SUCCESS : DICOM_RESULT_WRITE_FAILED;
    if (std::strlen(id) > 16) return DICOM_RESULT_BAD_VALUE;
    for (const char *p = id; *p; ++p)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == ' ' || *p == '_'))
            return DICOM_RESULT_BAD_VALUE;
    return SetStringValue(e, id, 1) ? DICOM_RESULT_SUCCESS : DICOM_RESULT_BAD_VALUE;
}

unsigned short VDicomDir::SetDescriptorFile(const char *file, const char *characterSet) {
    if (!file) {
        if (_DICOMELEMENT *e = Top(*this, 0x00041141)) DeleteElement(e);
        if (_DICOMELEMENT *e = Top(*this, 0x00041142)) DeleteElement(e);
        return DICOM_RESULT_SUCCESS;
    }
    std::string fileId;
    const unsigned short result = GetFileID(file, fileId);
    if (result != DICOM_RESULT_SUCCESS) return result;
    _DICOMELEMENT *id = Top(*this, 0x00041141);
    if (!id) id = InsertElement(nullptr, 0, 0x00041141, kCS, 0, 0);
    if (!id || !StoreFileId(id, fileId)) return DICOM_RESULT_NO_MEMORY;
    _DICOMELEMENT *set = Top(*this, 0x00041142);
    if (!characterSet) {
        if (set) DeleteElement(set);
        return DICOM_RESULT_SUCCESS;
    }
    if (!set) set = InsertElement(nullptr, 0, 0x00041142, kCS, 0, 0);
    if (!set) return DICOM_RESULT_NO_MEMORY;
    return SetStringValue(set, characterSet, 1) ? DICOM_RESULT_SUCCESS : DICOM_RESULT_BAD_VALUE;
}

bool VDicomDir::StoreFileId(_DICOMELEMENT *element, const std::string &fileId) {
    // PS3.5 6.2: a CS value of odd length is padded with a space.
    std::string bytes = fileId;
    if (bytes.size() & 1) bytes += ' ';
    return SetBinaryValue(element, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
}

unsigned short VDicomDir::SetOptions(const tagDICOMDIROPTIONS *options) {
    if (!options) {
        m_options = tagDICOMDIROPTIONS{DICOMDIR_OPTIONS_SIZE, 1, 0};
        return DICOM_RESULT_BAD_PARAMETER;
    }
    const uint32_t n = options->uStructSize < DICOMDIR_OPTIONS_SIZE ? options->uStructSize : DICOMDIR_OPTIONS_SIZE;
    std::memcpy(&m_options, options, n);
    m_options.uStructSize = DICOMDIR_OPTIONS_SIZE;
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDir::GetOptions(tagDICOMDIROPTIONS *options, uint32_t size) {
    if (!options || size < 1) return DICOM_RESULT_BAD_PARAMETER;
    std::memcpy(options, &m_options, size < DICOMDIR_OPTIONS_SIZE ? size : DICOMDIR_OPTIONS_SIZE);
    // A size below 4 leaves no room for the whole size word.
    if (size >= sizeof options->uStructSize) options->uStructSize = size;
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDir::SaveDicomDir(unsigned short) {
    if (m_folder.empty()) return DICOM_RESULT_NO_FOLDER;
    std::string path;
    try {
        path = m_folder + DICOMDIR_FILE_NAME;
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    return SaveDS(path.c_str(), DICOM_DS_META_INFORMATION | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR);
}

unsigned short VDicomDir::OnInsertDicomFile(const char *file, VDicomDS *ds, unsigned short status) {
    return m_pfnInsert ? m_pfnInsert(file, ds, status, m_pInsertUser) : 0;
}

void VDicomDir::SetInsertDicomFileCallback(V_DICOM_INSERT_FILE_CALLBACK callback, void *user) {
    m_pfnInsert = callback;
    m_pInsertUser = callback ? user : nullptr;
}

// ---- file IDs --------------------------------------------------------------------

unsigned short VDicomDir::GetFileID(const char *path, std::string &fileId) {
    fileId.clear();
    if (m_folder.empty()) return DICOM_RESULT_NO_FOLDER;
    if (!path || !*path) return DICOM_RESULT_BAD_ITEM;
    try {
        // A ".." names a place only the file system can tell; such a path
        // is refused before it is resolved.
        const std::string given(path);
        for (size_t start = 0; start <= given.size();) {
            size_t end = given.find('/', start);
            if (end == std::string::npos) end = given.size();
            if (given.compare(start, end - start, "..") == 0) return DICOM_RESULT_BAD_ITEM;
            start = end + 1;
        }
        // A path the folder search built from its listing is canonical
        // already: the folder resolved, then names of regular files and
        // folders that are no links.
        std::string resolved;
        if (m_listedPath)
            resolved = given;
        else if (!vdicom::os::ShortPathName(path, resolved))
            return DICOM_RESULT_BAD_ITEM;
        // Linux names are case-sensitive: the folder must match exactly.
        if (resolved.size() <= m_folder.size() || resolved.compare(0, m_folder.size(), m_folder) != 0)
            return DICOM_RESULT_BAD_ITEM;
        const std::string rest = resolved.substr(m_folder.size());
        for (size_t start = 0; start <= rest.size();) {
            size_t end = rest.find('/', start);
            if (end == std::string::npos) end = rest.size();
            const std::string component = rest.substr(start, end - start);
            // A component a CS value cannot carry: empty, the value
            // separator, control or non-ASCII bytes, or spaces at its ends
            // that a reader strips (PS3.5 6.2).
            if (component.empty() || component.front() == ' ' || component.back() == ' ') return DICOM_RESULT_BAD_ITEM;
            for (unsigned char ch : component)
                if (ch == '\\' || ch < 0x20 || ch >= 0x7F) return DICOM_RESULT_BAD_ITEM;
            if (!fileId.empty()) fileId += '\\';
            fileId += component;
            start = end + 1;
        }
    } catch (const std::bad_alloc &) {
        fileId.clear();
        return DICOM_RESULT_NO_MEMORY;
    }
    if ((m_options.uFlags & DICOMDIR_REJECT_INVALID_FILE_ID) && !IsConformantFileId(fileId))
        return DICOM_RESULT_BAD_FILE_ID;
    return DICOM_RESULT_SUCCESS;
}

bool vdicom::dicomdir::IsConformantFileId(const std::string &fileId) {
    if (fileId.empty()) return false;
    size_t components = 1;
    size_t length = 0;
    for (char ch : fileId) {
        if (ch == '\\') {
            if (length == 0 || ++components > 8) return false;
            length = 0;
            continue;
        }
        const bool allowed = (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (!allowed || ++length > 8) return false;
    }
    return length != 0;
}

// ---- records -----------------------------------------------------------------------

bool VDicomDir::RefreshLookup() {
    if (!m_pLookup) return false;
    RecordLookup &lookup = *m_pLookup;
    try {
        if (lookup.stamp != DataSetEditCount(*this)) {
            lookup.records.clear();
            lookup.updatedFrom.clear();
            for (_DICOMELEMENT *k = GetFirstKey(nullptr, 0); k; k = GetNextKey(k, 0)) {
                const char own = LevelOf(GetValueKey(k));
                lookup.records.emplace(RecordLookup::Name(GetParentKey(k), own,
                                                          FirstValue(*this, InRecord(*this, k, KeyTagOfLevel(own)))),
                                       k);
            }
            lookup.stamp = DataSetEditCount(*this);
        }
        return true;
    } catch (const std::bad_alloc &) {
        lookup.records.clear();
        lookup.updatedFrom.clear();
        lookup.stamp = ~uint64_t{0};
        return false;
    }
}

_DICOMELEMENT *VDicomDir::FindRecord(_DICOMELEMENT *parent, char level, const std::string &value) {
    try {
        auto it = m_pLookup->records.find(RecordLookup::Name(parent, level, value));
        return it == m_pLookup->records.end() ? nullptr : it->second;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void VDicomDir::NoteRecord(_DICOMELEMENT *parent, char level, const std::string &value, _DICOMELEMENT *record) {
    if (!m_pLookup) return;
    try {
        m_pLookup->records.emplace(RecordLookup::Name(parent, level, value), record);
    } catch (const std::bad_alloc &) {
        m_pLookup->stamp = ~uint64_t{0};  // built again, from the records, next time
    }
}

unsigned short VDicomDir::InsertDicomDS(VDicomDS &ds, const char *file) {
    std::string fileId;
    if (file) {
        const unsigned short result = GetFileID(file, fileId);
        if (result != DICOM_RESULT_SUCCESS) return result;
    }
    if (FirstValue(ds, Top(ds, kMediaStorageClass)) == kDirectoryClass ||
        FirstValue(ds, Top(ds, kSopClass)) == kDirectoryClass)
        return DICOM_RESULT_SUCCESS;
    _DICOMELEMENT *patientId = Top(ds, kPatientId);
    if (patientId && FirstValue(ds, patientId).empty()) return DICOM_RESULT_BAD_PARAMETER;

    // The view of the records stays valid through this insertion's own
    // edits: whatever it adds it notes itself.
    if (!RefreshLookup()) return DICOM_RESULT_NO_MEMORY;
    struct Restamp {
        VDicomDir &dir;
        ~Restamp() {
            if (dir.m_pLookup && dir.m_pLookup->stamp != ~uint64_t{0}) dir.m_pLookup->stamp = DataSetEditCount(dir);
        }
    } restamp{*this};

    _DICOMELEMENT *parent = nullptr;
    struct Level {
        const char *type;
        char level;
        uint32_t tag;
    };
    static const Level levels[] = {{"PATIENT", 'P', kPatientId}, {"STUDY", 'S', kStudyUid}, {"SERIES", 'E', kSeriesUid}};
    for (const Level &l : levels) {
        const std::string value = FirstValue(ds, Top(ds, l.tag));
        if (value.empty()) {
            parent = nullptr;  // the next level goes to the root
            continue;
        }
        _DICOMELEMENT *record = FindRecord(parent, l.level, value);
        if (!record) {
            record = InsertKey(parent, l.type, l.level == 'E' ? 0 : 1);
            if (!record) return DICOM_RESULT_NO_MEMORY;
            NoteRecord(parent, l.level, value, record);
        }
        std::string signature;
        bool comparable = false;
        try {
            comparable = KeySignature(ds, l.type, signature);
            auto last = m_pLookup->updatedFrom.find(record);
            if (comparable && last != m_pLookup->updatedFrom.end() && last->second == signature) {
                parent = record;
                continue;
            }
        } catch (const std::bad_alloc &) {
            comparable = false;
        }
        for (uint32_t tag : {kPrivateRecordUid, kFileId, kRefClass, kRefInstance, kRefSyntax})
            DeleteInRecord(*this, record, tag);
        if (!SetInUse(*this, record)) return DICOM_RESULT_NO_MEMORY;
        m_pLookup->updatedFrom.erase(record);
        const unsigned short copied = CopyKeys(*this, record, ds, l.type);
        if (copied != DICOM_RESULT_SUCCESS) return copied;
        try {
            if (comparable) m_pLookup->updatedFrom.emplace(record, std::move(signature));
        } catch (const std::bad_alloc &) {
        }
        parent = record;
    }

    const std::string instance = FirstValue(ds, Top(ds, kSopInstance));
    if (instance.empty()) return DICOM_RESULT_SUCCESS;
    const std::string sopClass = FirstValue(ds, Top(ds, kSopClass));
    const char *type = RecordTypeOfSopClass(sopClass.c_str());
    _DICOMELEMENT *record = FindRecord(parent, 'I', instance);
    if (!record) {
        record = InsertKey(parent, type, 0);
        if (!record) return DICOM_RESULT_NO_MEMORY;
        // A series may hold instances of several record types (PS3.3
        // F.4): the record names its own, not the first of its level.
        const char *levelType = GetValueKey(record);
        if (!levelType || std::strcmp(levelType, type) != 0) {
            _DICOMELEMENT *t = InRecord(*this, record, kRecordType);
            if (!t || !SetStringValue(t, type, 1)) return DICOM_RESULT_WRITE_FAILED;
        }
        NoteRecord(parent, 'I', instance, record);
    }
    DeleteInRecord(*this, record, kPrivateRecordUid);
    if (m_options.uFlags & DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE) {
        const unsigned short icon = InsertIcon(*this, record, ds);
        if (icon != DICOM_RESULT_SUCCESS) return icon;
    }
    if (!SetInUse(*this, record)) return DICOM_RESULT_NO_MEMORY;
    _DICOMELEMENT *id = RecordElement(*this, record, kFileId, kCS);
    if (!id) return DICOM_RESULT_NO_MEMORY;
    if (file && !StoreFileId(id, fileId)) return DICOM_RESULT_WRITE_FAILED;
    if (!CopyUid(*this, record, kRefClass, ds, kSopClass) || !CopyUid(*this, record, kRefInstance, ds, kSopInstance) ||
        !CopyUid(*this, record, kRefSyntax, ds, kTransferSyntax))
        return DICOM_RESULT_NO_MEMORY;
    return CopyKeys(*this, record, ds, type);
}

// ---- files and folders -------------------------------------------------------------

unsigned short VDicomDir::InsertDicomFile(const char *file) {
    if (file) return InsertOneFile(file, false);
    if (m_folder.empty()) return DICOM_RESULT_NO_FOLDER;
    m_searching = 1;
    const unsigned short result = Search(m_folder);
    m_searching = 0;
    return result;
}

unsigned short VDicomDir::InsertOneFile(const char *file, bool listed) {
    if (m_folder.empty()) return DICOM_RESULT_NO_FOLDER;
    // One loader serves every file in turn: a set made per file would make
    // and remove a temporary file each time. A callback that inserts a
    // file itself gets a loader of its own.
    VDicomDS *loader = m_loaderBusy ? nullptr : m_pLoader;
    if (!loader && !m_loaderBusy) loader = m_pLoader = new (std::nothrow) VDicomDS(TempDirectory());
    std::optional<VDicomDS> own;
    if (!loader) own.emplace(TempDirectory());
    VDicomDS &ds = loader ? *loader : *own;
    struct Busy {
        bool &flag;
        bool was;
        ~Busy() { flag = was; }
    } busy{m_loaderBusy, m_loaderBusy};
    if (loader) m_loaderBusy = true;
    // The set lives only as long as this call, so its values may stay in
    // the file until they are read: mapped, a value read is a copy from
    // memory, and the pages of the pixel data are never touched.
    // A small file is read whole into a buffer kept for the next one.
    vdicom::os::MappedFile mapped;
    std::vector<unsigned char> ownBuffer;
    std::vector<unsigned char> &buffer = loader ? m_readBuffer : ownBuffer;
    unsigned short loaded;
    bool wasMapped = false;
    if (vdicom::os::ReadSmallFile(file, 1u << 20, buffer)) {
        loaded = ds.LoadDSMemory(buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
    } else if (mapped.Open(file, 0xFFFFFFFFu)) {
        wasMapped = true;
        loaded = ds.LoadDSMemory(mapped.data(), static_cast<uint32_t>(mapped.size()), 0);
    } else {
        loaded = ds.LoadDS(file, 0);
    }
    struct Release {
        VDicomDS &ds;
        bool own;
        // The shared loader is emptied by its next load; its input is then
        // forgotten without being read.
        ~Release() {
            if (own) ds.ResetDS();
        }
    } release{ds, !loader || wasMapped};
    m_listedPath = listed;
    auto insert = [&] {
        const unsigned short result = InsertDicomDS(ds, file);
        m_listedPath = false;
        return result;
    };
    if (!m_searching) return loaded != DICOM_RESULT_SUCCESS ? loaded : insert();
    unsigned short result;
    if (loaded != DICOM_RESULT_SUCCESS) {
        result = OnInsertDicomFile(file, nullptr, loaded);
    } else {
        result = OnInsertDicomFile(file, &ds, DICOMDIR_STATUS_PRE_INSERT);
        if (result == DICOMDIR_SKIP_FILE) return result;
        if (result == DICOM_RESULT_SUCCESS) result = OnInsertDicomFile(file, &ds, insert());
    }
    m_listedPath = false;
    if (result != DICOM_RESULT_SUCCESS && result != DICOMDIR_SKIP_FILE) m_searching = 0;
    return result;
}

unsigned short VDicomDir::Search(const std::string &folder) {
    std::vector<vdicom::os::DirectoryEntry> entries;
    if (!vdicom::os::ListDirectory(folder.c_str(), entries)) return DICOM_RESULT_SUCCESS;
    for (const vdicom::os::DirectoryEntry &entry : entries) {
        std::string path;
        try {
            path = folder + entry.name;
            if (entry.folder) path += '/';
        } catch (const std::bad_alloc &) {
            m_searching = 0;
            return DICOM_RESULT_NO_MEMORY;
        }
        if (!entry.folder) {
            const unsigned short result = InsertOneFile(path.c_str(), true);
            if (!m_searching) return result;
        } else if (m_options.bIncludeSubfolders) {
            const unsigned short result = Search(path);
            if (!m_searching) return result;
        }
    }
    return DICOM_RESULT_SUCCESS;
}
