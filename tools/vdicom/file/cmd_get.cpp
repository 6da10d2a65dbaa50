// vdicom get, in two forms:
//   vdicom get [--display] FILE PATH...: values of a DICOM file, in DICOM
//     form (as dcmdump shows them) or as display text, one line each;
//   vdicom get [options] --out DIR HOST PORT: a C-GET (query/get_retrieve).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "common/element_path.h"
#include "common/element_view.h"
#include "common/loaded_file.h"
#include "common/value_form.h"
#include "common/tls_options.h"
#include "query/get_retrieve.h"

namespace {

using namespace tool;

// Declared ahead for kGet; the body comes last, after the two forms it chooses between.
int Run(int argc, char **argv);

const tool::Command kGet{
    "get",
    "[--display] [--full] FILE... PATH... | [--aet A] [--aec B] [-P | -S] [--timeout S] [--level L] [-k KEY[=VALUE]]... "
    "[--cancel-after N] [--class UID]... " VDICOM_TOOL_TLS_USAGE " --out DIR HOST PORT",
    "values of elements in DICOM form, one line each (--display: the display text, dates MM/DD/YYYY); a PATH is a "
    "tag as (gggg,eeee), gggg,eeee or a name, or a path into sequences as Sequence[0].Tag; or retrieve from a peer "
    "with C-GET into DIR (the storage classes of the UID dictionary proposed, --class adds one), the form taken "
    "when an option of it is given or the two arguments are no existing file and a port; binary values over 256 "
    "bytes are summarised unless --full; with several files each line starts with its file",
    Run, "--display --full --aet= --aec= -P -S --timeout= --level= -k= --cancel-after= --class= --out= " VDICOM_TOOL_TLS_OPTIONS};

// The converter is called twice: with a null buffer for the size, then to fill. The size counts
// the closing NUL, so 11 for a date such as 01/31/2000 leaves 10 characters. A size of 0 gives an
// empty string.
std::string DisplayText(VDicomDS *ds, _DICOMELEMENT *e) {
    std::string text;
    if (uint32_t size = V_DicomGetConvertValue(ds, e, nullptr)) {
        text.assign(size, '\0');
        V_DicomGetConvertValue(ds, e, &text[0]);
        text.resize(size - 1);
    }
    return text;
}

// Binary values longer than this are summarised unless --full.
constexpr uint32_t kShownBytes = 256;

int GetValues(const char *path, const std::vector<std::vector<PathStep>> &wanted, bool display, bool full,
              bool named);

// Sorts the arguments by trial. In "a.dcm b.dcm PatientName" the first is taken as a file unseen,
// b.dcm does not parse as a path but exists and so is a second file, and PatientName becomes the
// first tag.
int RunValues(int argc, char **argv) {
    bool display = false, full = false;
    std::vector<const char *> paths;
    std::vector<std::vector<PathStep>> wanted;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--display")) {
            display = true;
            continue;
        }
        if (!std::strcmp(argv[i], "--full")) {
            full = true;
            continue;
        }
        // The first argument is not tried as a path, so a file whose name reads like a tag can
        // still be given here. Whether it exists is left to Load.
        if (paths.empty()) {
            paths.push_back(argv[i]);
            continue;
        }
        std::vector<PathStep> steps;
        std::string error;
        if (!ParseElementPath(argv[i], &steps, &error)) {
            // Not a tag: another file, when there is one of the name.
            struct stat st;
            // Files are accepted only until the first tag. After that an argument that does not
            // parse is an error, even when a file of that name exists.
            if (wanted.empty() && ::stat(argv[i], &st) == 0 && !S_ISDIR(st.st_mode)) {
                paths.push_back(argv[i]);
                continue;
            }
            std::fprintf(stderr, "vdicom get: %s\n", error.c_str());
            return 2;
        }
        wanted.push_back(steps);
    }
    if (paths.empty() || wanted.empty()) return UsageError(kGet, "a file and at least one tag are needed");
    int status = 0;
    // A file that fails does not stop the ones after it; the status keeps the last failure.
    for (const char *path : paths)
        if (int rc = GetValues(path, wanted, display, full, paths.size() > 1)) status = rc;
    return status;
}

// Prints what it can: a path that is not found is reported on stderr and makes the result 1, and
// the remaining paths are still read.
int GetValues(const char *path, const std::vector<std::vector<PathStep>> &wanted, bool display, bool full,
              bool named) {
    LoadedFile file;
    if (!file.Load("get", path)) return 1;
    VDicomDS *ds = file.ds();
    int status = 0;
    for (const std::vector<PathStep> &steps : wanted) {
        _DICOMELEMENT *parent = nullptr;
        std::string error;
        _DICOMELEMENT *e = nullptr;
        // ReachParent words its own error, but FindChild just returns null, so the message for a
        // missing last element is made here.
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
        // Tested first because the undefined length is a marker, not a byte count, and must not
        // reach the size comparison below.
        if (e->length == DICOM_UNDEFINED_LENGTH) {
            uint32_t items = 0;
            // The walk stays on the level of the first child, so elements nested in the items are
            // not counted.
            for (_DICOMELEMENT *c = ds->GetChildElement(e, 1); c; c = ds->GetNextElement(c, 1, 1)) ++items;
            text = "(sequence of " + std::to_string(items) + (items == 1 ? " item)" : " items)");
        } else if (!full && IsBinaryVR(e->vr) && e->length > kShownBytes) {
            // A value of exactly 256 bytes is still shown in full; 257 bytes give this summary.
            text = "(" + std::to_string(e->length) + " bytes of " + VRName(e->vr) + "; --full shows them)";
        } else {
            text = display ? DisplayText(ds, e) : DicomValueText(ds, e);
        }
        std::printf("%s%s%s = %s\n", named ? path : "", named ? ": " : "", PathLabel(steps, ds, e).c_str(),
                    text.c_str());
    }
    return status;
}

int Run(int argc, char **argv) {
    // kGet is local to this file, so the retrieve form is handed it as an argument, while
    // RunValues refers to it directly.
    return IsGetRetrieveForm(argc, argv) ? RunGetRetrieve(kGet, argc, argv) : RunValues(argc, argv);
}

}  // namespace

VDICOM_REGISTER_COMMAND(kGet);
