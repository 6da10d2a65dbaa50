// vdicom dump: the elements of DICOM files, one line each in the layout
// dcmdump users know, or with --json the DICOM JSON model (PS3.18 F).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "dump_json.h"
#include "common/dump_text.h"
#include "common/loaded_file.h"

namespace {

using namespace tool;

int Run(int argc, char **argv) {
    bool json = false;
    TextDumpOptions text;
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) json = true;
        else if (std::strcmp(argv[i], "--names") == 0) text.names = true;
        else files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: vdicom dump [--json] [--names] FILE...\n");
        return 2;
    }
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    int status = 0;
    std::string line;
    for (const char *name : files) {
        LoadedFile file;
        if (!file.Load("dump", name, true)) {
            status = 1;
            continue;
        }
        VDicomDS *ds = file.ds();
        if (json) {
            if (!WriteJson(ds, stdout)) status = 1;
            continue;
        }
        if (files.size() > 1) std::printf("# %s\n", name);
        PrintDataSetText(ds, true, line, stdout, text);
    }
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}

const tool::Command kDump{"dump", "[--json] [--names] FILE...",
                          "list the elements of DICOM files, named by keyword (--names: by descriptive name; "
                          "--json: the DICOM JSON model)",
                          Run, "--json --names"};

}  // namespace

VDICOM_REGISTER_COMMAND(kDump);
