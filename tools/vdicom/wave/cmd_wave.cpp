// vdicom wave: the family's sub-commands, for a command line that names
// none of them.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "command.h"

namespace {

int Run(int argc, char **argv);
const tool::Command kWave{"wave", "list|export|plot|audio-export|audio-import ...",
                          "waveforms: list, export as CSV, plot as PNG, audio to and from WAVE files", Run};

// Runs when no sub-command was recognised. Asking for help prints the list on stdout with status
// 0; a missing or unknown name prints it on stderr with status 2.
int Run(int argc, char **argv) {
    const bool help = argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (argc > 1 && !help) {
        std::fprintf(stderr, "vdicom wave: unknown sub-command '%s'\n", argv[1]);
    }
    std::FILE *out = help ? stdout : stderr;
    std::fprintf(out, "usage:\n");
    // Names, usage and summaries come from the registered commands, so the text follows their own
    // entries. A name that FindCommand does not know is left out.
    for (const char *name : {"wave list", "wave export", "wave plot", "wave audio-export", "wave audio-import"})
        if (const tool::Command *c = tool::FindCommand(name))
            std::fprintf(out, "  vdicom %s %s\n      %s\n", c->name, c->usage, c->summary);
    return help ? 0 : 2;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kWave);
