// vdicom check: a DICOM file against the dictionaries and its IOD class.
// Exit status 1 when there are findings.
#include <cstdio>
#include <string>

#include "command.h"
#include "common/loaded_file.h"
#include "common/tag_argument.h"

namespace {

using namespace tool;

struct Context {
    VDicomDS *ds;
    unsigned long findings = 0;
};

// Where an element sits: the sequences and item numbers above it.
std::string Path(VDicomDS *ds, _DICOMELEMENT *element) {
    std::string path;
    for (_DICOMELEMENT *e = element; e; e = V_DicomGetParentElement(ds, e)) {
        _DICOMELEMENT *parent = V_DicomGetParentElement(ds, e);
        if (!parent || e->tag != 0xFFFEE000u) continue;
        unsigned n = 1;
        for (_DICOMELEMENT *p = V_DicomGetPrevElement(ds, e, 1, 1); p; p = V_DicomGetPrevElement(ds, p, 1, 1)) ++n;
        char text[48];
        std::snprintf(text, sizeof text, "(%04X,%04X)[%u] > ", static_cast<unsigned>(parent->tag >> 16),
                      static_cast<unsigned>(parent->tag & 0xFFFF), n);
        path = text + path;
    }
    return path;
}

const struct {
    unsigned short bit;
    const char *rule;
} kRules[] = {
    {DICOM_CONFORMANCE_UNKNOWN_CLASS, "the SOP class is not an IOD class of the dictionary"},
    {DICOM_CONFORMANCE_UNKNOWN_TAG, "the tag is not in the data dictionary"},
    {DICOM_CONFORMANCE_UNKNOWN_VR, "the VR is not a known VR"},
    {DICOM_CONFORMANCE_OTHER_VR, "the VR is not the dictionary's VR for the tag"},
    {DICOM_CONFORMANCE_FEW_VALUES, "fewer values than the VM allows"},
    {DICOM_CONFORMANCE_MANY_VALUES, "more values than the VM allows"},
    {DICOM_CONFORMANCE_VM_DIVIDER, "the number of values is no multiple of the VM's step"},
    {DICOM_CONFORMANCE_BAD_FRAME, "a frame of the pixel data cannot be described as an image"},
    {DICOM_CONFORMANCE_TYPE1_MISSING, "type 1 attribute missing"},
    {DICOM_CONFORMANCE_TYPE1_EMPTY, "type 1 attribute has no value"},
    {DICOM_CONFORMANCE_TYPE2_MISSING, "type 2 attribute missing"},
};

// One line per element: where, tag and name, then every rule it breaks.
void Print(const std::string &where, uint32_t tag, unsigned short code, const char *module) {
    std::string rules;
    for (const auto &r : kRules) {
        if (!(code & r.bit)) continue;
        if (!rules.empty()) rules += "; ";
        rules += r.rule;
    }
    std::printf("%s%s: %s", where.c_str(), TagLabel(tag).c_str(), rules.c_str());
    if (module) std::printf(" (%s)", module);
    std::printf("\n");
}

unsigned int OnElement(_DICOMELEMENT *element, unsigned short code, void *user) {
    auto *c = static_cast<Context *>(user);
    ++c->findings;
    Print(Path(c->ds, element), element->tag, code, nullptr);
    return 1;
}

unsigned int OnAttribute(_DICOMELEMENT *parent, uint32_t tag, unsigned short code, const _DICOMIOD *entry,
                         void *user) {
    auto *c = static_cast<Context *>(user);
    ++c->findings;
    // The module (or macro) that lists the attribute.
    const _DICOMIOD *module = entry ? V_DicomGetParentIOD(const_cast<_DICOMIOD *>(entry)) : nullptr;
    while (module && module->type == DICOM_IOD_ELEMENT) module = V_DicomGetParentIOD(const_cast<_DICOMIOD *>(module));
    std::string where;
    // Path() of the item names its sequence and number as the last step.
    if (parent) where = Path(c->ds, parent);
    Print(where, tag, code, module && module->name ? module->name : nullptr);
    return 1;
}

int Run(int argc, char **argv);
const tool::Command kCheck{"check", "FILE",
                           "check a file against the dictionaries and the attributes its IOD requires", Run, ""};

int Run(int argc, char **argv) {
    if (argc != 2) return UsageError(kCheck, "one file is needed");
    LoadedFile file;
    if (!file.Load("check", argv[1])) return 2;
    Context context{file.ds()};
    V_DicomConformanceDS(file.ds(), OnElement, &context);
    V_DicomConformanceModulesDS(file.ds(), OnAttribute, &context);
    if (context.findings) {
        std::printf("%lu finding%s\n", context.findings, context.findings == 1 ? "" : "s");
        return 1;
    }
    std::printf("no findings\n");
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kCheck);
