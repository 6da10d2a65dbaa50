// The query/retrieve models as the IOD dictionary describes them: its
// classes 72 to 78 list each level's keys with their usage (unique,
// required, optional), and the tag dictionary gives each key's VR.
#include "model.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "vdicom/dictionary.h"

namespace qr {
namespace {

// Turns the dictionary's class listings into per-level key tables and translates SOP class UIDs
// and level names to and from the enums. The tables are built in one go on the first call to
// KeysOf or AllKeys, each level gathering the keys of the levels above it, and are only read
// afterwards. The enum values serve as array indices and class offsets throughout, so the order of
// Model, Level and Service in the header must stay in step with the arrays here.
constexpr unsigned short kSQ = DICOM_VR_CODE('S', 'Q');

// PS3.4 C.3 keys whose value is derived from the instances below the
// entity, never stored in a file.
bool IsComputed(uint32_t tag) {
    switch (tag) {
    case DICOM_TAG(0x0020, 0x1200):
    case DICOM_TAG(0x0020, 0x1202):
    case DICOM_TAG(0x0020, 0x1204):
    case DICOM_TAG(0x0020, 0x1206):
    case DICOM_TAG(0x0020, 0x1208):
    case DICOM_TAG(0x0020, 0x1209):
    case DICOM_TAG(0x0008, 0x0061):
    case DICOM_TAG(0x0008, 0x0062):
        return true;
    default:
        return false;
    }
}

// The IOD dictionary class of a model's level.
uint32_t ClassOf(Model model, Level level) {
    // Patient root takes 72 to 75, so its Image level is 72 + 3 = 75. Study root has no Patient
    // class and starts at 75 + 1 = 76 for Study, ending at 78 for Image.
    if (model == Model::PatientRoot) return 72u + static_cast<uint32_t>(level);
    return level == Level::Patient ? DICOM_CLASS_NONE : 75u + static_cast<uint32_t>(level);
}

// The tags directly under a class, with their usage.
std::vector<std::pair<uint32_t, unsigned short>> ClassKeys(uint32_t classCode) {
    std::vector<std::pair<uint32_t, unsigned short>> keys;
    _DICOMIOD *cls = VDicomIOD::FindClass(classCode);
    // A class the dictionary lacks yields an empty list, so its level simply adds no keys.
    if (!cls) return keys;
    for (_DICOMIOD *e = VDicomIOD::GetChild(cls); e; e = VDicomIOD::GetNext(e, 1)) {
        if (e->type == DICOM_IOD_ELEMENT) keys.emplace_back(e->code, e->usage);
    }
    return keys;
}

std::vector<KeyInfo> BuildKeys(Model model, Level level) {
    std::set<uint32_t> patientTags;
    // Read from the patient root even when building study root, which has no patient class of its
    // own to tell these tags by.
    for (const auto &k : ClassKeys(ClassOf(Model::PatientRoot, Level::Patient))) patientTags.insert(k.first);
    std::vector<KeyInfo> keys;
    std::set<uint32_t> seen;
    // Walks from the top level down to the requested one, so a Series query also gets the Study
    // keys and, in patient root, the Patient keys.
    for (int l = 0; l <= static_cast<int>(level); ++l) {
        Level at = static_cast<Level>(l);
        if (!HasLevel(model, at)) continue;
        for (const auto &k : ClassKeys(ClassOf(model, at))) {
            _DICOMTAG *tag = VDicomTag::Find(k.first);
            // The insert comes last, so only accepted tags are marked as seen. A tag listed at
            // several levels keeps its highest one.
            if (!tag || tag->vr == kSQ || !seen.insert(k.first).second) continue;
            KeyInfo info{};
            info.tag = k.first;
            info.vr = tag->vr;
            // The study root study level carries the patient's keys: they
            // still describe the patient (its computed counts too).
            info.level =
                (at == Level::Study && model == Model::StudyRoot && patientTags.count(k.first)) ? Level::Patient : at;
            // The second test uses the reassigned level, so Patient ID in a study root study query
            // counts as unique whatever usage its class gives it.
            info.unique = k.second == 0 || info.tag == UniqueKey(info.level);
            info.computed = IsComputed(k.first);
            keys.push_back(info);
        }
    }
    return keys;
}

struct Tables {
    // Indexed by Model, then Level. The study root's Patient slot stays empty because HasLevel
    // rejects that level.
    std::vector<KeyInfo> of[2][4];
    std::vector<KeyInfo> all;
    Tables() {
        std::set<uint32_t> seen;
        for (int m = 0; m < 2; ++m) {
            for (int l = 0; l < 4; ++l) {
                of[m][l] = BuildKeys(static_cast<Model>(m), static_cast<Level>(l));
                for (const KeyInfo &k : of[m][l]) {
                    // Patient root is visited first, so a tag in both models keeps its patient
                    // root entry, including level and unique flag.
                    if (seen.insert(k.tag).second) all.push_back(k);
                }
            }
        }
        std::sort(all.begin(), all.end(), [](const KeyInfo &a, const KeyInfo &b) { return a.tag < b.tag; });
    }
};

const Tables &GetTables() {
    // Initialised once, even with concurrent first calls, and kept until exit, so references from
    // KeysOf and AllKeys stay valid. Later dictionary changes are not picked up.
    static const Tables tables;
    return tables;
}

}  // namespace

bool ParseSopClass(const char *uid, Model *model, Service *service) {
    if (!uid) return false;
    static const struct {
        const char *uid;
        Model model;
        Service service;
    } kClasses[] = {
        {kPatientRootFind, Model::PatientRoot, Service::Find}, {kPatientRootMove, Model::PatientRoot, Service::Move},
        {kPatientRootGet, Model::PatientRoot, Service::Get},   {kStudyRootFind, Model::StudyRoot, Service::Find},
        {kStudyRootMove, Model::StudyRoot, Service::Move},     {kStudyRootGet, Model::StudyRoot, Service::Get},
    };
    for (const auto &c : kClasses) {
        if (std::strcmp(c.uid, uid) == 0) {
            // Either output may be null, and both are left untouched when no UID matches.
            if (model) *model = c.model;
            if (service) *service = c.service;
            return true;
        }
    }
    return false;
}

const char *SopClass(Model model, Service service) {
    static const char *const kUids[2][3] = {{kPatientRootFind, kPatientRootMove, kPatientRootGet},
                                            {kStudyRootFind, kStudyRootMove, kStudyRootGet}};
    return kUids[model == Model::PatientRoot ? 0 : 1][static_cast<int>(service)];
}

bool ParseLevel(const std::string &text, Level *level) {
    // Values are padded to even length, so "STUDY" arrives as "STUDY ". Case still matters, and
    // whether the model has the level is left to HasLevel.
    std::string t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    static const char *const kNames[] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
    for (int i = 0; i < 4; ++i) {
        if (t == kNames[i]) {
            if (level) *level = static_cast<Level>(i);
            return true;
        }
    }
    return false;
}

const char *LevelName(Level level) {
    static const char *const kNames[] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
    return kNames[static_cast<int>(level)];
}

uint32_t UniqueKey(Level level) {
    switch (level) {
    case Level::Patient:
        return DICOM_TAG(0x0010, 0x0020);
    case Level::Study:
        return DICOM_TAG(0x0020, 0x000D);
    case Level::Series:
        return DICOM_TAG(0x0020, 0x000E);
    case Level::Image:
        // Image leaves the switch for the final return, which gives every path a value.
        break;
    }
    return DICOM_TAG(0x0008, 0x0018);
}

const std::vector<KeyInfo> &KeysOf(Model model, Level level) {
    return GetTables().of[model == Model::PatientRoot ? 0 : 1][static_cast<int>(level)];
}

const std::vector<KeyInfo> &AllKeys() { return GetTables().all; }

bool HasLevel(Model model, Level level) { return model == Model::PatientRoot || level != Level::Patient; }

}  // namespace qr
