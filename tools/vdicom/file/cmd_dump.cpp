// vdicom dump: the elements of DICOM files, one line each in the layout
// dcmdump users know, or with --json the DICOM JSON model (PS3.18 F).
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "dump_json.h"
#include "common/dump_text.h"
#include "common/loaded_file.h"

namespace {

using namespace tool;

int Run(int argc, char **argv) {
    bool json = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--json") == 0) {
        json = true;
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: vdicom dump [--json] FILE...\n");
        return 2;
    }
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    int status = 0;
    std::string line;
    for (int i = first; i < argc; ++i) {
        LoadedFile file;
        if (!file.Load("dump", argv[i], true)) {
            status = 1;
            continue;
        }
        VDicomDS *ds = file.ds();
        if (json) {
            if (!WriteJson(ds, stdout)) status = 1;
            continue;
        }
        if (argc - first > 1) std::printf("# %s\n", argv[i]);
        PrintDataSetText(ds, true, line);
    }
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}

const tool::Command kDump{"dump", "[--json] FILE...",
                          "list the elements of DICOM files (--json: the DICOM JSON model)", Run, "--json"};

}  // namespace

VDICOM_REGISTER_COMMAND(kDump);
