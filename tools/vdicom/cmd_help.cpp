#include <cstdio>
#include <cstring>

#include "command.h"
#include "tls_options.h"
#include "vdicom/frame.h"

namespace {

int Run(int argc, char **argv) {
    if (argc > 1) {
        const tool::Command *command = tool::FindCommand(argv[1]);
        if (!command) {
            std::fprintf(stderr, "vdicom help: unknown command '%s'\n", argv[1]);
            return 2;
        }
        std::printf("usage: vdicom %s %s\n  %s\n", command->name, command->usage, command->summary);
        if (std::strstr(command->usage, "--tls")) std::printf("\n%s", tool::kTlsHelp);
        return 0;
    }
    std::printf("vdicom %s — DICOM toolkit\n\nusage: vdicom COMMAND [ARGS...]\n       vdicom --version\n\ncommands:\n",
                V_DicomGetVersion());
    int count = 0;
    const tool::Command *const *all = tool::AllCommands(&count);
    for (int i = 0; i < count; ++i) std::printf("  %-10s %s\n", all[i]->name, all[i]->summary);
    return 0;
}

const tool::Command kHelp{"help", "[COMMAND]", "list the commands, or show how to use one", Run};

}  // namespace

VDICOM_REGISTER_COMMAND(kHelp);
