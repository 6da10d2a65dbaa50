// vdicom: command-line front end of the library.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "vdicom/frame.h"

namespace tool {
namespace {

constexpr int kMaxCommands = 64;
const Command *g_commands[kMaxCommands];
int g_count = 0;

}  // namespace

void RegisterCommand(const Command *command) {
    if (g_count < kMaxCommands) g_commands[g_count++] = command;
}

const Command *FindCommand(const char *name) {
    for (int i = 0; i < g_count; ++i)
        if (std::strcmp(g_commands[i]->name, name) == 0) return g_commands[i];
    return nullptr;
}

const Command *const *AllCommands(int *count) {
    std::sort(g_commands, g_commands + g_count,
              [](const Command *a, const Command *b) { return std::strcmp(a->name, b->name) < 0; });
    *count = g_count;
    return g_commands;
}

int UsageError(const Command &command, const char *message) {
    std::fprintf(stderr, "vdicom %s: %s\nusage: vdicom %s %s\n", command.name, message, command.name, command.usage);
    return 2;
}

}  // namespace tool

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vdicom COMMAND [ARGS...]; try 'vdicom help'\n");
        return 2;
    }
    const char *name = argv[1];
    if (std::strcmp(name, "--version") == 0 || std::strcmp(name, "-V") == 0) {
        std::printf("vdicom %s\n", V_DicomGetVersion());
        return 0;
    }
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) name = "help";
    // Two-word commands ("dict tag") are registered under both words.
    const tool::Command *command = nullptr;
    int consumed = 1;
    if (argc > 2) {
        std::string joined = std::string(name) + " " + argv[2];
        command = tool::FindCommand(joined.c_str());
        if (command) consumed = 2;
    }
    if (!command) command = tool::FindCommand(name);
    if (!command) {
        std::fprintf(stderr, "vdicom: unknown command '%s'; try 'vdicom help'\n", name);
        return 2;
    }
    return command->run(argc - consumed, argv + consumed);
}
