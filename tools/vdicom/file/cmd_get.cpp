// vdicom get, in two forms:
//   vdicom get [--display] FILE PATH...: values of a DICOM file, in DICOM
//     form (as dcmdump shows them) or as display text, one line each;
//   vdicom get [options] --out DIR HOST PORT: a C-GET (query/get_retrieve).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "common/element_path.h"
#include "common/loaded_file.h"
#include "common/value_form.h"
#include "query/get_retrieve.h"

namespace {

using namespace tool;

int Run(int argc, char **argv);

const tool::Command kGet{
    "get",
    "[--display] FILE PATH... | [--aet A] [--aec B] [-P | -S] [--timeout S] [--level L] [-k KEY[=VALUE]]... "
    "[--cancel-after N] [--class UID]... --out DIR HOST PORT",
    "values of elements in DICOM form, one line each (--display: the display text, dates MM/DD/YYYY); a PATH is a "
    "tag as (gggg,eeee), gggg,eeee or a name, or a path into sequences as Sequence[0].Tag; or retrieve from a peer "
    "with C-GET into DIR (the storage classes of the UID dictionary proposed, --class adds one), the form taken "
    "when an option of it is given or the two arguments are no existing file and a port",
    Run, "--display --aet= --aec= -P -S --timeout= --level= -k= --cancel-after= --class= --out="};

std::string DisplayText(VDicomDS *ds, _DICOMELEMENT *e) {
    std::string text;
    if (uint32_t size = V_DicomGetConvertValue(ds, e, nullptr)) {
        text.assign(size, '\0');
        V_DicomGetConvertValue(ds, e, &text[0]);
        text.resize(size - 1);
    }
    return text;
}

int RunValues(int argc, char **argv) {
    bool display = false;
    const char *path = nullptr;
    std::vector<std::vector<PathStep>> wanted;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--display")) {
            display = true;
            continue;
        }
        if (!path) {
            path = argv[i];
            continue;
        }
        std::vector<PathStep> steps;
        std::string error;
        if (!ParseElementPath(argv[i], &steps, &error)) {
            std::fprintf(stderr, "vdicom get: %s\n", error.c_str());
            return 2;
        }
        wanted.push_back(steps);
    }
    if (!path || wanted.empty()) return UsageError(kGet, "a file and at least one tag are needed");
    LoadedFile file;
    if (!file.Load("get", path)) return 1;
    VDicomDS *ds = file.ds();
    int status = 0;
    for (const std::vector<PathStep> &steps : wanted) {
        _DICOMELEMENT *parent = nullptr;
        std::string error;
        _DICOMELEMENT *e = nullptr;
        if (ReachParent(ds, steps, false, &parent, &error)) {
            e = FindChild(ds, parent, steps.back().tag);
            if (!e) error = PathLabel(steps) + ": not in the file";
        }
        if (!e) {
            std::fprintf(stderr, "vdicom get: %s\n", error.c_str());
            status = 1;
            continue;
        }
        std::string text;
        if (e->length == DICOM_UNDEFINED_LENGTH) {
            uint32_t items = 0;
            for (_DICOMELEMENT *c = ds->GetChildElement(e, 1); c; c = ds->GetNextElement(c, 1, 1)) ++items;
            text = "(sequence of " + std::to_string(items) + (items == 1 ? " item)" : " items)");
        } else {
            text = display ? DisplayText(ds, e) : DicomValueText(ds, e);
        }
        std::printf("%s = %s\n", PathLabel(steps, ds, e).c_str(), text.c_str());
    }
    return status;
}

int Run(int argc, char **argv) {
    return IsGetRetrieveForm(argc, argv) ? RunGetRetrieve(kGet, argc, argv) : RunValues(argc, argv);
}

}  // namespace

VDICOM_REGISTER_COMMAND(kGet);
