// vdicom anonymize: the Basic Application Level Confidentiality Profile of
// PS3.15 Annex E on DICOM files: each attribute of its table removed,
// emptied or replaced, private elements removed, UIDs replaced by new ones
// the same way in every file of the run (a study stays one study), and the
// set marked as de-identified (PS3.3 C.7.1.1: Patient Identity Removed,
// De-identification Method and its code).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "common/element_path.h"
#include "common/element_view.h"
#include "common/loaded_file.h"
#include "common/new_uid.h"
#include "common/tag_argument.h"
#include "common/value_form.h"
#include "common/verbosity.h"

namespace {

using namespace tool;

// PS3.15 E.1-1 actions: X remove, Z empty (zero length), D a dummy value,
// U a new UID, consistent within the run.
enum Action : char { kRemove = 'X', kEmpty = 'Z', kDummy = 'D', kUid = 'U' };

struct Rule {
    uint32_t tag;
    Action action;
};

// The attributes of table E.1-1 that the profile touches, with the action
// for each; where the table leaves a choice (X/Z, X/Z/D, Z/D) the one that
// keeps a type 2 attribute present is taken for type 2 attributes, removal
// otherwise.
constexpr Rule kRules[] = {
    {0x00080014u, kUid},    // Instance Creator UID
    {0x00080018u, kUid},    // SOP Instance UID
    {0x00080020u, kEmpty},  // Study Date
    {0x00080021u, kRemove}, // Series Date
    {0x00080022u, kRemove}, // Acquisition Date
    {0x00080023u, kEmpty},  // Content Date
    {0x0008002Au, kRemove}, // Acquisition DateTime
    {0x00080030u, kEmpty},  // Study Time
    {0x00080031u, kRemove}, // Series Time
    {0x00080032u, kRemove}, // Acquisition Time
    {0x00080033u, kEmpty},  // Content Time
    {0x00080050u, kEmpty},  // Accession Number
    {0x00080080u, kRemove}, // Institution Name
    {0x00080081u, kRemove}, // Institution Address
    {0x00080082u, kRemove}, // Institution Code Sequence
    {0x00080090u, kEmpty},  // Referring Physician's Name
    {0x00080092u, kRemove}, // Referring Physician's Address
    {0x00080094u, kRemove}, // Referring Physician's Telephone Numbers
    {0x00080096u, kRemove}, // Referring Physician Identification Sequence
    {0x00081010u, kRemove}, // Station Name
    {0x00081030u, kRemove}, // Study Description
    {0x0008103Eu, kRemove}, // Series Description
    {0x00081040u, kRemove}, // Institutional Department Name
    {0x00081048u, kRemove}, // Physician(s) of Record
    {0x00081049u, kRemove}, // Physician(s) of Record Identification Sequence
    {0x00081050u, kRemove}, // Performing Physicians' Name
    {0x00081052u, kRemove}, // Performing Physician Identification Sequence
    {0x00081060u, kRemove}, // Name of Physician(s) Reading Study
    {0x00081062u, kRemove}, // Physician(s) Reading Study Identification Sequence
    {0x00081070u, kRemove}, // Operators' Name
    {0x00081072u, kRemove}, // Operator Identification Sequence
    {0x00081080u, kRemove}, // Admitting Diagnoses Description
    {0x00081084u, kRemove}, // Admitting Diagnoses Code Sequence
    {0x00081110u, kRemove}, // Referenced Study Sequence
    {0x00081111u, kRemove}, // Referenced Performed Procedure Step Sequence
    {0x00081120u, kRemove}, // Referenced Patient Sequence
    {0x00081155u, kUid},    // Referenced SOP Instance UID
    {0x00081195u, kUid},    // Transaction UID
    {0x00082111u, kRemove}, // Derivation Description
    {0x00100010u, kEmpty},  // Patient's Name
    {0x00100020u, kEmpty},  // Patient ID
    {0x00100021u, kRemove}, // Issuer of Patient ID
    {0x00100030u, kEmpty},  // Patient's Birth Date
    {0x00100032u, kRemove}, // Patient's Birth Time
    {0x00100040u, kEmpty},  // Patient's Sex
    {0x00100050u, kRemove}, // Patient's Insurance Plan Code Sequence
    {0x00101000u, kRemove}, // Other Patient IDs
    {0x00101001u, kRemove}, // Other Patient Names
    {0x00101002u, kRemove}, // Other Patient IDs Sequence
    {0x00101005u, kRemove}, // Patient's Birth Name
    {0x00101010u, kRemove}, // Patient's Age
    {0x00101020u, kRemove}, // Patient's Size
    {0x00101030u, kRemove}, // Patient's Weight
    {0x00101040u, kRemove}, // Patient's Address
    {0x00101060u, kRemove}, // Patient's Mother's Birth Name
    {0x00101090u, kRemove}, // Medical Record Locator
    {0x00102154u, kRemove}, // Patient's Telephone Numbers
    {0x00102160u, kRemove}, // Ethnic Group
    {0x00102180u, kRemove}, // Occupation
    {0x001021B0u, kRemove}, // Additional Patient History
    {0x001021F0u, kRemove}, // Patient's Religious Preference
    {0x00104000u, kRemove}, // Patient Comments
    {0x00181000u, kRemove}, // Device Serial Number
    {0x00181004u, kRemove}, // Plate ID
    {0x00181005u, kRemove}, // Generator ID
    {0x00181007u, kRemove}, // Cassette ID
    {0x00181008u, kRemove}, // Gantry ID
    {0x00181030u, kRemove}, // Protocol Name
    {0x0020000Du, kUid},    // Study Instance UID
    {0x0020000Eu, kUid},    // Series Instance UID
    {0x00200010u, kEmpty},  // Study ID
    {0x00200052u, kUid},    // Frame of Reference UID
    {0x00200200u, kUid},    // Synchronization Frame of Reference UID
    {0x00204000u, kRemove}, // Image Comments
    {0x00321032u, kRemove}, // Requesting Physician
    {0x00321060u, kRemove}, // Requested Procedure Description
    {0x00324000u, kRemove}, // Study Comments
    {0x00380010u, kRemove}, // Admission ID
    {0x00380300u, kRemove}, // Current Patient Location
    {0x00380400u, kRemove}, // Patient's Institution Residence
    {0x00380500u, kRemove}, // Patient State
    {0x00400244u, kRemove}, // Performed Procedure Step Start Date
    {0x00400245u, kRemove}, // Performed Procedure Step Start Time
    {0x00400253u, kRemove}, // Performed Procedure Step ID
    {0x00400254u, kRemove}, // Performed Procedure Step Description
    {0x00400275u, kRemove}, // Request Attributes Sequence
    {0x00401001u, kRemove}, // Requested Procedure ID
    {0x00402016u, kRemove}, // Placer Order Number / Imaging Service Request
    {0x00402017u, kRemove}, // Filler Order Number / Imaging Service Request
    {0x0040A124u, kUid},    // UID
    {0x0040A730u, kRemove}, // Content Sequence
    {0x00880140u, kUid},    // Storage Media File-set UID
    {0x30060024u, kUid},    // Referenced Frame of Reference UID
    {0x300600C2u, kUid},    // Related Frame of Reference UID
    {0x04000561u, kRemove}, // Original Attributes Sequence
};

const Rule *RuleOf(uint32_t tag) {
    for (const Rule &r : kRules)
        if (r.tag == tag) return &r;
    return nullptr;
}

bool IsPrivate(uint32_t tag) {
    const uint32_t group = tag >> 16;
    return (group & 1) && group > 0x0007 && group != 0xFFFF;
}

struct Options {
    std::set<uint32_t> keep;
    std::string patientName, patientId;
    bool nameGiven = false, idGiven = false;
};

struct Counts {
    unsigned removed = 0, emptied = 0, replaced = 0, uids = 0, privates = 0;
};

// Old UID to new, for the whole run.
std::map<std::string, std::string> g_uids;

bool SetText(VDicomDS *ds, _DICOMELEMENT *e, const std::string &text) {
    std::string expected;
    return SetDicomValue(ds, e, text, &expected);
}

bool Anonymize(VDicomDS *ds, const Options &options, Counts *counts) {
    std::vector<_DICOMELEMENT *> doomed;
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1)) {
        if (e->tag == kItemTag || (e->tag >> 16) == 0x0002 || options.keep.count(e->tag)) continue;
        if (IsPrivate(e->tag)) {
            doomed.push_back(e);
            ++counts->privates;
            continue;
        }
        const Rule *rule = RuleOf(e->tag);
        if (!rule) continue;
        // An element inside one that goes is counted with it.
        bool inside = false;
        for (_DICOMELEMENT *p = V_DicomGetParentElement(ds, e); p && !inside; p = V_DicomGetParentElement(ds, p))
            for (_DICOMELEMENT *d : doomed) inside = inside || d == p;
        if (inside) continue;
        if (e->tag == 0x00100010u && options.nameGiven) {
            if (!SetText(ds, e, options.patientName)) return false;
            ++counts->replaced;
            continue;
        }
        if (e->tag == 0x00100020u && options.idGiven) {
            if (!SetText(ds, e, options.patientId)) return false;
            ++counts->replaced;
            continue;
        }
        switch (rule->action) {
            case kRemove:
                doomed.push_back(e);
                ++counts->removed;
                break;
            case kEmpty:
            case kDummy:
                if (HoldsChildren(e)) {
                    doomed.push_back(e);
                    ++counts->removed;
                } else {
                    if (!V_DicomSetBinaryValue(ds, e, nullptr, 0)) return false;
                    ++counts->emptied;
                }
                break;
            case kUid: {
                if (HoldsChildren(e)) break;
                std::string old = DicomValueText(ds, e);
                if (old.empty()) break;
                std::string &fresh = g_uids[old];
                if (fresh.empty()) fresh = NewUid();
                if (!SetText(ds, e, fresh)) return false;
                ++counts->uids;
                break;
            }
        }
    }
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) V_DicomDeleteElement(ds, *it);
    // Patient's Name and ID are type 2 in the Patient module: present.
    for (const uint32_t tag : {0x00100010u, 0x00100020u}) {
        if (FindChild(ds, nullptr, tag)) continue;
        _DICOMELEMENT *e = ds->InsertElement(nullptr, 0, tag, 0, 0, 0);
        const std::string &text = tag == 0x00100010u ? options.patientName : options.patientId;
        if (!e || (!text.empty() && !SetText(ds, e, text))) return false;
    }
    // PS3.10 7.1: the meta group names the new instance.
    for (const auto &pair : {std::pair<uint32_t, uint32_t>{0x00080018u, 0x00020003u}}) {
        _DICOMELEMENT *body = FindChild(ds, nullptr, pair.first);
        _DICOMELEMENT *meta = FindChild(ds, nullptr, pair.second);
        if (body && meta && !SetText(ds, meta, DicomValueText(ds, body))) return false;
    }
    // PS3.3 C.7.1.1 and PS3.16 CID 7050: what was done.
    auto put = [&](_DICOMELEMENT *parent, uint32_t tag, const char *text) {
        _DICOMELEMENT *e = FindChild(ds, parent, tag);
        if (!e) e = parent ? ds->InsertElement(parent, 1, tag, 0, 0, 0) : ds->InsertElement(nullptr, 0, tag, 0, 0, 0);
        return e && SetText(ds, e, text);
    };
    if (!put(nullptr, 0x00120062u, "YES") ||
        !put(nullptr, 0x00120063u, "PS3.15 Annex E Basic Application Level Confidentiality Profile"))
        return false;
    if (_DICOMELEMENT *old = FindChild(ds, nullptr, 0x00120064u)) V_DicomDeleteElement(ds, old);
    _DICOMELEMENT *codes = ds->InsertElement(nullptr, 0, 0x00120064u, DICOM_VR_CODE('S', 'Q'), 1, 0);
    _DICOMELEMENT *item = codes ? ds->InsertElement(codes, 1, kItemTag, 0, 1, DICOM_APPEND) : nullptr;
    return item && put(item, 0x00080100u, "113100") && put(item, 0x00080102u, "DCM") &&
           put(item, 0x00080104u, "Basic Application Confidentiality Profile");
}

bool IsFolder(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Run(int argc, char **argv);
const tool::Command kAnonymize{
    "anonymize", "IN... (-o OUT | --in-place) [--keep TAG]... [--patient-name N] [--patient-id I] [-q]",
    "de-identify files by the Basic Application Level Confidentiality Profile (PS3.15 Annex E): identifying "
    "attributes removed or emptied, private elements removed, UIDs replaced alike in every file of the run, "
    "Patient Identity Removed set; OUT is a file for one IN, a folder for several; --keep leaves a tag as it is",
    Run, "-o= --in-place --keep= --patient-name= --patient-id="};

int Run(int argc, char **argv) {
    Options options;
    std::vector<const char *> inputs;
    const char *out = nullptr;
    bool inPlace = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(arg, "-o") && hasValue) {
            out = argv[++i];
        } else if (!std::strcmp(arg, "--in-place")) {
            inPlace = true;
        } else if (!std::strcmp(arg, "--keep") && hasValue) {
            uint32_t tag = 0;
            if (!ParseTagArgument(argv[++i], &tag)) {
                std::fprintf(stderr, "vdicom anonymize: --keep %s: not a tag or a known name\n", argv[i]);
                return 2;
            }
            options.keep.insert(tag);
        } else if (!std::strcmp(arg, "--patient-name") && hasValue) {
            options.patientName = argv[++i];
            options.nameGiven = true;
        } else if (!std::strcmp(arg, "--patient-id") && hasValue) {
            options.patientId = argv[++i];
            options.idGiven = true;
        } else if (arg[0] == '-' && arg[1]) {
            return UsageError(kAnonymize, (std::string(arg) + " needs a value").c_str());
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) return UsageError(kAnonymize, "at least one input file is needed");
    if (inPlace == (out != nullptr)) return UsageError(kAnonymize, "give either -o OUT or --in-place");
    const bool toFolder = out && (inputs.size() > 1 || IsFolder(out));
    if (out && inputs.size() > 1 && !IsFolder(out)) {
        std::fprintf(stderr, "vdicom anonymize: %s: not a folder (several inputs)\n", out);
        return 2;
    }
    int status = 0;
    for (const char *input : inputs) {
        LoadedFile file;
        if (!file.Load("anonymize", input)) {
            status = 1;
            continue;
        }
        Counts counts;
        if (!Anonymize(file.ds(), options, &counts)) {
            std::fprintf(stderr, "vdicom anonymize: %s: out of memory\n", input);
            status = 1;
            continue;
        }
        const std::string target = inPlace ? input : toFolder ? std::string(out) + "/" + BaseName(input) : out;
        if (!SaveFile("anonymize", file.ds(), target.c_str(), 0)) {
            status = 1;
            continue;
        }
        Note("anonymize", "%s: %zu UIDs replaced so far in this run", input, g_uids.size());
        if (!Quiet())
            std::printf("%s -> %s: %u removed, %u emptied, %u replaced, %u UIDs replaced, %u private elements removed\n",
                        input, target.c_str(), counts.removed, counts.emptied, counts.replaced, counts.uids,
                        counts.privates);
    }
    return status;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kAnonymize);
