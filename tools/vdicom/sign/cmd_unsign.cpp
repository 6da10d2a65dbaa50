// vdicom unsign: remove one digital signature, or all, and save the file
// atomically.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "common/loaded_file.h"
#include "sign_tool.h"

namespace {

using namespace tool;

// Comes first because kUnsign stores it and the body in turn passes kUnsign to UsageError.
int Run(int argc, char **argv);
const Command kUnsign{"unsign", "FILE [--uid UID] [-o OUT]",
                      "remove a digital signature (all without --uid) and save the file", Run};

const char kHelp[] =
    "usage: vdicom unsign FILE [--uid UID] [-o OUT]\n"
    "  Removes the signature with the Digital Signature UID (every signature,\n"
    "  at every level, without --uid) with MAC parameters no other signature\n"
    "  uses, and saves the file (over FILE unless -o is given) atomically.\n";

// Changes the data set in memory and writes it once at the end. An unknown --uid returns before
// the save, so the file on disk stays as it was.
int Run(int argc, char **argv) {
    const char *file = nullptr, *uid = nullptr, *out = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--uid") == 0 || std::strcmp(argv[i], "-o") == 0) {
            if (i + 1 == argc) return UsageError(kUnsign, (std::string(argv[i]) + " needs a value").c_str());
            (argv[i][1] == 'o' ? out : uid) = argv[i + 1];
            ++i;
        } else if (argv[i][0] == '-') {
            return UsageError(kUnsign, (std::string("unknown option ") + argv[i]).c_str());
        } else if (!file) {
            file = argv[i];
        } else {
            return UsageError(kUnsign, "one file only");
        }
    }
    if (!file) return UsageError(kUnsign, "a file is needed");
    LoadedFile loaded;
    if (!loaded.Load("unsign", file)) return 1;
    VDicomDS *ds = loaded.ds();
    if (uid) {
        _DICOMELEMENT *signature = V_DicomFindSignature(ds, uid);
        if (!signature) {
            std::fprintf(stderr, "vdicom unsign: %s: no signature %s\n", file, uid);
            return 1;
        }
        V_DicomDeleteSignature(ds, signature);
    } else {
        // Having nothing to remove is only a notice. The run goes on, so the file is still saved,
        // to OUT when -o is given, and the status is 0 if that succeeds.
        if (AllSignatures(ds).empty()) std::fprintf(stderr, "vdicom unsign: %s: no digital signature\n", file);
        // A null signature selects all of them, as the help text promises for a run without --uid.
        V_DicomDeleteSignature(ds, nullptr);
    }
    // Without -o the input path is also the target, so the signed file is replaced.
    const char *target = out ? out : file;
    unsigned short rc = V_DicomSaveDS(ds, target, 0);
    if (rc != DICOM_RESULT_SUCCESS) {
        std::fprintf(stderr, "vdicom unsign: %s: cannot write: %s\n", target, ResultText(rc).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kUnsign);
