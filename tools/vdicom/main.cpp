// vdicom: command-line front end of the library.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "common/verbosity.h"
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

void PrintUsage(const Command &command) {
    std::printf("usage: vdicom %s %s\n  %s\n", command.name, command.usage, command.summary);
    if (command.details) std::printf("\n%s", command.details);
}

bool PrintFamily(const char *family) {
    const std::string prefix = std::string(family) + " ";
    int count = 0;
    bool any = false;
    const Command *const *all = AllCommands(&count);
    for (int i = 0; i < count; ++i) {
        if (std::strncmp(all[i]->name, prefix.c_str(), prefix.size()) != 0) continue;
        PrintUsage(*all[i]);
        any = true;
    }
    return any;
}

}  // namespace tool

namespace {

bool IsHelp(const char *arg) { return !std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"); }

// "-" alone names standard input or output, and "-1" or "-.5" is a number.
bool LooksLikeOption(const char *arg) {
    return arg[0] == '-' && arg[1] && !std::isdigit(static_cast<unsigned char>(arg[1])) && arg[1] != '.';
}

// 0, or the usage status after naming the first option the command does not
// take. The value of an option that takes one is skipped, whatever it is.
int CheckOptions(const tool::Command &command, int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--")) break;
        if (!LooksLikeOption(argv[i])) continue;
        const std::string arg = argv[i];
        bool known = false, takesValue = false;
        for (const char *p = command.options; *p;) {
            const char *end = std::strchr(p, ' ');
            if (!end) end = p + std::strlen(p);
            std::string name(p, static_cast<size_t>(end - p));
            const bool value = !name.empty() && name.back() == '=';
            if (value) name.pop_back();
            if (name == arg) {
                known = true;
                takesValue = value;
                break;
            }
            p = *end ? end + 1 : end;
        }
        if (!known) return tool::UsageError(command, ("unknown option " + arg).c_str());
        if (takesValue) ++i;
    }
    return 0;
}

// Whether the command lists the option among its own.
bool Lists(const tool::Command &command, const char *option) {
    if (!command.options) return false;
    const std::string options = std::string(" ") + command.options + " ";
    return options.find(std::string(" ") + option + " ") != std::string::npos;
}

// -v/--verbose and -q/--quiet belong to every command; those that do not
// take them themselves leave them to tool::Verbose() and tool::Quiet().
void TakeVerbosity(const tool::Command &command, int *argc, char **argv) {
    int out = 1;
    bool done = false;
    for (int i = 1; i < *argc; ++i) {
        const char *arg = argv[i];
        done = done || !std::strcmp(arg, "--");
        const bool verbose = !std::strcmp(arg, "-v") || !std::strcmp(arg, "--verbose");
        const bool quiet = !std::strcmp(arg, "-q") || !std::strcmp(arg, "--quiet");
        if (!done && (verbose || quiet) && !Lists(command, arg)) {
            tool::SetVerbosity(verbose ? tool::Verbosity::kVerbose : tool::Verbosity::kQuiet);
            continue;
        }
        argv[out++] = argv[i];
    }
    *argc = out;
    argv[out] = nullptr;
}

}  // namespace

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
        // A family's word alone ("vdicom dict") lists its commands.
        if ((argc == 2 || IsHelp(argv[2])) && tool::PrintFamily(name)) return argc == 2 ? 2 : 0;
        std::fprintf(stderr, "vdicom: unknown command '%s'; try 'vdicom help'\n", name);
        return 2;
    }
    argc -= consumed;
    argv += consumed;
    // A command that checks its own arguments answers --help itself, with
    // as much detail as it has to give.
    for (int i = 1; command->options && i < argc && std::strcmp(argv[i], "--"); ++i) {
        if (IsHelp(argv[i])) {
            tool::PrintUsage(*command);
            return 0;
        }
    }
    TakeVerbosity(*command, &argc, argv);
    if (command->options) {
        if (const int status = CheckOptions(*command, argc, argv)) return status;
    }
    return command->run(argc, argv);
}
