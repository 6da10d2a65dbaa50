// vdicom check: a DICOM file against the dictionaries, its IOD class, the
// rules of each value's VR and its meta group, as a gate: private elements
// are not findings, findings are errors or warnings, and the exit status is
// 1 only on errors (2 when the file cannot be read at all).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check_rules.h"
#include "check_values.h"
#include "command.h"
#include "common/element_view.h"
#include "common/loaded_file.h"
#include "common/messages.h"
#include "common/tag_argument.h"
#include "common/value_form.h"
#include "common/vr_choices.h"

namespace {

using namespace tool;

// Loads one file and runs a fixed series of passes over its data set: meta group, element
// conformance, module conformance, text values, attribute rules and pixel length. One Context goes
// through them all, handed to the two conformance calls as their user pointer and by reference
// elsewhere. Findings are printed as soon as they are made, through Report, which also counts
// them, so the summary line and the exit status agree with the output. The passes need a
// successful load first, since Context holds a bare pointer to the data set of the LoadedFile in
// Run.
struct Context {
    VDicomDS *ds;
    // Read only by CheckValues; OnElement drops private elements whatever this says.
    bool privateToo = false;
    unsigned long errors = 0;
    unsigned long warnings = 0;
};

// Where an element sits: the sequences and item numbers above it.
std::string Path(VDicomDS *ds, _DICOMELEMENT *element) {
    std::string path;
    // Climbs from the element to the top level. Only an item adds a step, made of its parent
    // sequence's tag and its own number, so an element in the second item of (0008,1140) gives
    // "(0008,1140)[2] > " and a top-level element gives an empty string.
    for (_DICOMELEMENT *e = element; e; e = V_DicomGetParentElement(ds, e)) {
        _DICOMELEMENT *parent = V_DicomGetParentElement(ds, e);
        if (!parent || e->tag != kItemTag) continue;
        unsigned n = 1;
        // An item does not carry its number, so it is found by counting the siblings before it,
        // starting at 1.
        for (_DICOMELEMENT *p = V_DicomGetPrevElement(ds, e, 1, 1); p; p = V_DicomGetPrevElement(ds, p, 1, 1)) ++n;
        char text[48];
        std::snprintf(text, sizeof text, "(%04X,%04X)[%u] > ", static_cast<unsigned>(parent->tag >> 16),
                      static_cast<unsigned>(parent->tag & 0xFFFF), n);
        // The walk runs from the inside out, so each outer step goes in front of those already
        // collected.
        path = text + path;
    }
    return path;
}

void Report(Context &c, Severity severity, const std::string &where, const std::string &text) {
    // The conditional yields the counter itself, so a single increment serves both. Whatever is
    // not kError counts, and prints, as a warning.
    ++(severity == Severity::kError ? c.errors : c.warnings);
    std::printf("%s: %s%s\n", severity == Severity::kError ? "error" : "warning", where.c_str(), text.c_str());
}

std::string Label(VDicomDS *ds, _DICOMELEMENT *e) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", static_cast<unsigned>(e->tag >> 16),
                  static_cast<unsigned>(e->tag & 0xFFFF));
    // The name is dereferenced at once: an element without one must come back as an empty string,
    // which is then shown as "Unknown".
    const char *name = ElementName(ds, e);
    return std::string(text) + " " + (*name ? name : "Unknown");
}

// PS3.5 7.8.1: odd groups above 0007 are private.
bool IsPrivate(uint32_t tag) {
    // For (0009,0010) the group is 0009, odd and above 0007, hence private; (0008,0018) has an
    // even group and is not. Group FFFF is odd too but is excluded by name.
    const uint32_t group = tag >> 16;
    return (group & 1) && group > 0x0007 && group != 0xFFFF;
}

// The standard leaves some VRs to a choice (US or SS by Pixel
// Representation, OB or OW by Bits Allocated and the transfer syntax): each
// choice is the tag's VR.
bool IsChoiceVR(uint32_t tag, unsigned short vr) {
    // A VR code carries its first letter in the high byte: 0x5553 becomes "US".
    const std::string name{static_cast<char>(vr >> 8), static_cast<char>(vr & 0xFF)};
    for (const VrChoice &row : kVrChoices) {
        // The mask lets one row cover a family of tags: only the bits it keeps have to equal the
        // row's code.
        if ((tag & row.mask) != row.code) continue;
        // Both the list and the name are wrapped in spaces, so only a whole entry matches: " SS "
        // is found in " US SS ", while a part of a longer word is not.
        if (std::string(" ") .append(row.vrs).append(" ").find(" " + name + " ") != std::string::npos) return true;
    }
    return false;
}

// Maps each conformance bit to its severity and wording. The row order is the order of the printed
// lines when a code has several bits set, and a bit without a row here is not reported.
const struct {
    unsigned short bit;
    Severity severity;
    const char *rule;
} kRules[] = {
    {DICOM_CONFORMANCE_UNKNOWN_CLASS, Severity::kWarning, "the SOP class is not an IOD class of the dictionary"},
    {DICOM_CONFORMANCE_UNKNOWN_TAG, Severity::kWarning, "the tag is not in the data dictionary"},
    {DICOM_CONFORMANCE_UNKNOWN_VR, Severity::kError, "the VR is not a known VR"},
    {DICOM_CONFORMANCE_OTHER_VR, Severity::kError, "the VR is not the dictionary's VR for the tag"},
    {DICOM_CONFORMANCE_FEW_VALUES, Severity::kError, "fewer values than the VM allows"},
    {DICOM_CONFORMANCE_MANY_VALUES, Severity::kError, "more values than the VM allows"},
    {DICOM_CONFORMANCE_VM_DIVIDER, Severity::kError, "the number of values is no multiple of the VM's step"},
    {DICOM_CONFORMANCE_BAD_FRAME, Severity::kError, "a frame of the pixel data cannot be described as an image"},
    {DICOM_CONFORMANCE_TYPE1_MISSING, Severity::kError, "type 1 attribute missing"},
    {DICOM_CONFORMANCE_TYPE1_EMPTY, Severity::kError, "type 1 attribute has no value"},
    {DICOM_CONFORMANCE_TYPE2_MISSING, Severity::kError, "type 2 attribute missing"},
};

void ReportCode(Context &c, const std::string &where, const std::string &label, unsigned short code,
                const char *module) {
    // The code is a bit mask, so the loop does not stop at the first match: one element can give
    // several findings. A code of 0 prints nothing, which lets OnElement clear a bit and still
    // call this.
    for (const auto &r : kRules) {
        if (!(code & r.bit)) continue;
        std::string text = label + ": " + r.rule;
        if (module) text += std::string(" (") + module + ")";
        Report(c, r.severity, where, text);
    }
}

// Callback of V_DicomConformanceDS; user is the Context that Run passes in.
unsigned int OnElement(_DICOMELEMENT *element, unsigned short code, void *user) {
    auto &c = *static_cast<Context *>(user);
    if (IsPrivate(element->tag)) return 1;
    // Only the OTHER_VR bit is withdrawn for a permitted choice. A wrong number of values found on
    // the same element is still reported.
    if ((code & DICOM_CONFORMANCE_OTHER_VR) && IsChoiceVR(element->tag, element->vr))
        code &= static_cast<unsigned short>(~DICOM_CONFORMANCE_OTHER_VR);
    ReportCode(c, Path(c.ds, element), Label(c.ds, element), code, nullptr);
    return 1;
}

// Attributes whose type the current edition of PS3.3 relaxed since the
// edition the IOD dictionary follows: (sequence, attribute).
constexpr struct {
    // The sequence comes first, then the attribute inside its items; Relaxed compares both, so the
    // same attribute elsewhere keeps its type.
    uint32_t sequence, tag;
} kRelaxed[] = {
    // C.7.1.1: Issuer of Patient ID in the Other Patient IDs Sequence comes
    // with the Issuer of Patient ID Macro, type 3 there.
    {0x00101002u, 0x00100021u},
};

bool Relaxed(VDicomDS *ds, _DICOMELEMENT *item, uint32_t tag) {
    // The item's parent is the sequence. An attribute at the top level has no item, so no row can
    // apply to it.
    _DICOMELEMENT *sequence = item ? V_DicomGetParentElement(ds, item) : nullptr;
    if (!sequence) return false;
    for (const auto &r : kRelaxed)
        if (r.sequence == sequence->tag && r.tag == tag) return true;
    return false;
}

unsigned int OnAttribute(_DICOMELEMENT *parent, uint32_t tag, unsigned short code, const _DICOMIOD *entry,
                         void *user) {
    // The attribute may be absent, so there may be no element to describe: the label is built from
    // the tag alone, and the place from the item that should hold it. A null parent means the top
    // level and gives an empty path.
    auto &c = *static_cast<Context *>(user);
    // A match drops the whole finding, whichever bits the code has.
    if (Relaxed(c.ds, parent, tag)) return 1;
    // The module (or macro) that lists the attribute.
    const _DICOMIOD *module = entry ? V_DicomGetParentIOD(const_cast<_DICOMIOD *>(entry)) : nullptr;
    while (module && module->type == DICOM_IOD_ELEMENT) module = V_DicomGetParentIOD(const_cast<_DICOMIOD *>(module));
    // Path() of the item names its sequence and number as the last step.
    ReportCode(c, parent ? Path(c.ds, parent) : "", TagLabel(tag), code,
               module && module->name ? module->name : nullptr);
    return 1;
}

bool IsTextVR(unsigned short vr) {
    // A VR has to be listed here for CheckValues to hand its values to CheckTextValue.
    switch (vr) {
        case DICOM_VR_CODE('A', 'E'): case DICOM_VR_CODE('A', 'S'): case DICOM_VR_CODE('C', 'S'):
        case DICOM_VR_CODE('D', 'A'): case DICOM_VR_CODE('D', 'S'): case DICOM_VR_CODE('D', 'T'):
        case DICOM_VR_CODE('I', 'S'): case DICOM_VR_CODE('L', 'O'): case DICOM_VR_CODE('L', 'T'):
        case DICOM_VR_CODE('P', 'N'): case DICOM_VR_CODE('S', 'H'): case DICOM_VR_CODE('S', 'T'):
        case DICOM_VR_CODE('T', 'M'): case DICOM_VR_CODE('U', 'I'): case DICOM_VR_CODE('U', 'T'):
            return true;
        default:
            return false;
    }
}

// Each value against the rules of its VR; private elements only with
// --private, and there only whether a creator reserves their block.
void CheckValues(Context &c) {
    VDicomDS *ds = c.ds;
    // This walk also meets sequences, items and the elements within them, hence the tests below
    // and the use of Path for each finding.
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1)) {
        if (IsPrivate(e->tag)) {
            // In a private group, elements from 1000 up are data and lower ones include the
            // creators. (0009,1001) lies in block 10, which the creator at (0009,0010) reserves.
            if (c.privateToo && (e->tag & 0xFFFF) >= 0x1000 && BlockCreator(ds, e).empty())
                Report(c, Severity::kWarning, Path(ds, e), Label(ds, e) + ": no private creator reserves its block");
            // Skips private elements with or without the option, so their values never reach
            // CheckTextValue.
            continue;
        }
        // Sequences and items go first, as their length does not measure a plain value. Empty
        // values are passed over because whether an attribute may be empty depends on its type,
        // which the module pass judges.
        if (HoldsChildren(e) || e->tag == kItemTag || !IsTextVR(e->vr) || e->length == 0) continue;
        const std::string value = ValueBytes(ds, e, e->length);
        for (const ValueFinding &f : CheckTextValue(e->vr, value))
            Report(c, f.severity, Path(ds, e), Label(ds, e) + ": " + f.text);
    }
}

std::string TopText(VDicomDS *ds, uint32_t tag, bool *present) {
    // Here present separates a missing element from an empty one: a sequence sets it to true yet
    // returns no text. Trailing spaces and NULs are cut below, so a UID padded to even length
    // equals the same UID without padding.
    _DICOMELEMENT *e = V_DicomFindFirstElement(ds, nullptr, tag, 1);
    *present = e != nullptr;
    if (!e || HoldsChildren(e)) return {};
    std::string v = DicomValueText(ds, e);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
    return v;
}

// PS3.10 7.1: the meta group names the data set it comes with.
void CheckMeta(Context &c) {
    VDicomDS *ds = c.ds;
    bool any = false;
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 1, 1); e; e = V_DicomGetNextElement(ds, e, 1, 1))
        if ((e->tag >> 16) == 0x0002) any = true;
    // Without any group 0002 element there is no meta group to judge, so a bare data set gets no
    // findings from this pass.
    if (!any) return;
    // Only presence is tested here; an element that exists but is empty passes this loop.
    for (const uint32_t tag : {0x00020001u, 0x00020002u, 0x00020003u, 0x00020010u, 0x00020012u}) {
        bool present = false;
        TopText(ds, tag, &present);
        if (!present) Report(c, Severity::kError, "", TagLabel(tag) + ": type 1 attribute missing (File Meta Information)");
    }
    const struct {
        uint32_t meta, body;
    } pairs[] = {{0x00020002u, 0x00080016u}, {0x00020003u, 0x00080018u}};
    // The SOP class and the SOP instance, each in the meta group and in the data set. They are
    // compared only when both exist: a missing meta element was reported above, and a missing one
    // in the data set is left to the IOD pass.
    for (const auto &p : pairs) {
        bool hasMeta = false, hasBody = false;
        const std::string meta = TopText(ds, p.meta, &hasMeta), body = TopText(ds, p.body, &hasBody);
        if (hasMeta && hasBody && meta != body)
            Report(c, Severity::kError, "",
                   TagLabel(p.meta) + " \"" + meta + "\" is not " + TagLabel(p.body) + " \"" + body + "\"");
    }
    bool hasSyntax = false;
    const std::string syntax = TopText(ds, 0x00020010u, &hasSyntax);
    if (!hasSyntax || syntax.empty()) return;
    if (!IsKnownTransferSyntax(syntax)) {
        Report(c, Severity::kError, "", "(0002,0010) Transfer Syntax UID \"" + syntax + "\" is no transfer syntax");
        return;
    }
    // Compares the code of the syntax the UID names with the code of the data set as read. Both
    // lookups must succeed, otherwise nothing is reported.
    unsigned short named = 0, read = 0;
    if (ds->GetTS(&named, nullptr, syntax.c_str()) && ds->GetTS(&read, nullptr) && named != read)
        Report(c, Severity::kError, "", "(0002,0010) Transfer Syntax UID \"" + syntax +
                                            "\" is not the encoding the data set is written in");
}

// A return of 0 can mean absent, empty or a real zero; present tells the first two from the last.
uint32_t TopNumber(VDicomDS *ds, uint32_t tag, bool *present) {
    _DICOMELEMENT *e = V_DicomFindFirstElement(ds, nullptr, tag, 1);
    *present = e && !HoldsChildren(e) && e->length > 0;
    if (!*present) return 0;
    // Binary numbers are copied from their first two bytes, and a short read leaves 0. Other VRs,
    // such as the IS of Number of Frames, are parsed as decimal text, where text without digits
    // also gives 0.
    if (e->vr == DICOM_VR_CODE('U', 'S') || e->vr == DICOM_VR_CODE('S', 'S')) {
        const std::string bytes = ValueBytes(ds, e, 2);
        uint16_t v = 0;
        if (bytes.size() == 2) std::memcpy(&v, bytes.data(), 2);
        return v;
    }
    return static_cast<uint32_t>(std::strtoul(DicomValueText(ds, e).c_str(), nullptr, 10));
}

// PS3.5 8.1.1 and 8.2: native pixel data holds every frame, padded to an
// even length by one byte at most. A truncated file shows here first.
void CheckPixelLength(Context &c) {
    VDicomDS *ds = c.ds;
    _DICOMELEMENT *pixels = V_DicomFindFirstElement(ds, nullptr, kPixelDataTag, 1);
    // Encapsulated pixel data holds fragments as children, and its size does not follow from the
    // image's dimensions.
    if (!pixels || HoldsChildren(pixels)) return;
    bool has[5] = {};
    const uint64_t rows = TopNumber(ds, 0x00280010u, &has[0]), columns = TopNumber(ds, 0x00280011u, &has[1]),
                   bits = TopNumber(ds, 0x00280100u, &has[2]);
    uint64_t samples = TopNumber(ds, 0x00280002u, &has[3]), frames = TopNumber(ds, 0x00280008u, &has[4]);
    // Rows, Columns and Bits Allocated have no usable default, so without one of them there is no
    // length to ask for. Samples and frames fall back to 1 below.
    if (!has[0] || !has[1] || !has[2]) return;
    if (!has[3] || samples == 0) samples = 1;
    if (!has[4] || frames == 0) frames = 1;
    bool present = false;
    const std::string photometric = TopText(ds, 0x00280004u, &present);
    // PS3.3 C.7.6.3.1.2: YBR_FULL_422 keeps two samples per pixel.
    if (photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422") samples = 2;
    // Counts in bits and rounds up to whole bytes, for images of 1 bit allocated. A 10 by 10 image
    // of 1 bit has 100 bits: (100 + 7) / 8 gives 13 bytes, and even becomes 14. Both 13 and 14 are
    // accepted below.
    const uint64_t wanted = (rows * columns * samples * frames * bits + 7) / 8;
    const uint64_t even = wanted + (wanted & 1);
    if (pixels->length == wanted || pixels->length == even) return;
    Report(c, Severity::kError, "",
           Label(ds, pixels) + ": holds " + std::to_string(pixels->length) + " bytes; Rows, Columns, Samples per "
           "Pixel, Bits Allocated and Number of Frames ask for " + std::to_string(even));
}

// Enumerated values and the conditional types the data set answers.
void CheckRules(Context &c) {
    for (const RuleFinding &f : CheckAttributeRules(c.ds)) {
        // A finding about an absent attribute has no element; it is then labelled by its tag and
        // shown without a path.
        const std::string where = f.element ? Path(c.ds, f.element) : "";
        const std::string label = f.element ? Label(c.ds, f.element) : TagLabel(f.tag);
        Report(c, f.severity, where, label + ": " + f.text);
    }
}

// Declared ahead because the two refer to each other: kCheck stores the address of Run, and Run
// passes kCheck to UsageError.
int Run(int argc, char **argv);
const tool::Command kCheck{
    "check", "[--private] FILE",
    "check a file against the dictionaries, the attributes its IOD requires, the rules of each value's VR, "
    "enumerated values, the conditional attributes the data set's own values call for and its meta group; findings are errors or warnings, private elements none (--private: warn of private data without "
    "a creator); exit status 1 on errors, 2 when the file cannot be read",
    Run, "--private"};

int Run(int argc, char **argv) {
    const char *path = nullptr;
    bool privateToo = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--private")) privateToo = true;
        else if (!path) path = argv[i];
        else return UsageError(kCheck, "one file is needed");
    }
    if (!path) return UsageError(kCheck, "one file is needed");
    LoadedFile file;
    if (!file.Load("check", path)) return 2;
    Context context{file.ds()};
    context.privateToo = privateToo;
    CheckMeta(context);
    // The callbacks write to the same Context as the direct passes, so its counters go on from
    // CheckMeta's findings.
    V_DicomConformanceDS(file.ds(), OnElement, &context);
    V_DicomConformanceModulesDS(file.ds(), OnAttribute, &context);
    CheckValues(context);
    CheckRules(context);
    CheckPixelLength(context);
    if (context.errors || context.warnings) {
        std::printf("%lu error%s, %lu warning%s\n", context.errors, context.errors == 1 ? "" : "s", context.warnings,
                    context.warnings == 1 ? "" : "s");
    } else {
        std::printf("no findings\n");
    }
    // Warnings alone still give 0.
    return context.errors ? 1 : 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kCheck);
