/*
 * Prints either the table of all registered commands or the usage of one. The lookup tries a full
 * command name first and then a family of commands; a name that is neither returns 2.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "common/tls_options.h"
#include "vdicom/frame.h"

namespace {

int Run(int argc, char **argv) {
    if (argc > 1) {
        std::string name = argv[1];
        // A command name may consist of several words, so "help a b" looks up "a b".
        for (int i = 2; i < argc; ++i) name += std::string(" ") + argv[i];
        const tool::Command *command = tool::FindCommand(name.c_str());
        if (command) {
            tool::PrintUsage(*command);
            // The TLS options are explained only for commands whose usage line offers them.
            if (std::strstr(command->usage, "--tls")) std::printf("\n%s", tool::kTlsHelp);
            return 0;
        }
        if (argc == 2 && tool::PrintFamily(argv[1])) return 0;
        std::fprintf(stderr, "vdicom help: unknown command '%s'\n", name.c_str());
        return 2;
    }
    std::printf("vdicom %s — DICOM toolkit\n\nusage: vdicom COMMAND [ARGS...]\n       vdicom --version\n\ncommands:\n",
                V_DicomGetVersion());
    int count = 0;
    const tool::Command *const *all = tool::AllCommands(&count);
    for (int i = 0; i < count; ++i) std::printf("  %-10s %s\n", all[i]->name, all[i]->summary);
    return 0;
}

const tool::Command kHelp{"help", "[COMMAND]", "list the commands, or show how to use one", Run, ""};

}  // namespace

VDICOM_REGISTER_COMMAND(kHelp);
