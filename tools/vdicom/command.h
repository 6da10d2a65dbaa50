// Sub-commands of the vdicom tool. Each cmd_*.cpp defines one Command and
// registers it with VDICOM_REGISTER_COMMAND; main.cpp dispatches by name.
#pragma once

#include <cstdio>

namespace tool {

struct Command {
    const char *name;
    const char *usage;    // arguments after the name, e.g. "FILE..."
    const char *summary;  // one line for `vdicom help`
    // argv[0] is the sub-command's name. Returns the exit status.
    int (*run)(int argc, char **argv);
    // The options the command takes, separated by spaces, those that take a
    // value ending in '=' ("--aet= -P"). Any other argument that looks like
    // an option is refused as unknown, and --help or -h answered with the
    // usage, before run is called. Null: the command checks its arguments
    // and answers --help itself.
    const char *options = nullptr;
    // Text printed after the usage by --help and `vdicom help NAME`, or null.
    const char *details = nullptr;
};

void RegisterCommand(const Command *command);
const Command *FindCommand(const char *name);
// All commands, sorted by name; the count goes to *count.
const Command *const *AllCommands(int *count);

struct Registrar {
    explicit Registrar(const Command *command) { RegisterCommand(command); }
};

// Prints "vdicom: message" to stderr and returns 2 (usage) for convenience.
int UsageError(const Command &command, const char *message);

// "usage: vdicom NAME USAGE" and the summary, on stdout.
void PrintUsage(const Command &command);
// The usage of every command of a family ("dict": "dict tag", "dict uid",
// ...); false when no command's name starts with the family's word.
bool PrintFamily(const char *family);

}  // namespace tool

// Sections of `vdicom demo`: each subsystem adds one in its own demo_*.cpp;
// they run in ascending order.
namespace tool {
struct DemoSection {
    int order;
    const char *title;
    int (*run)();  // prints its part; returns 0 on success
};
void RegisterDemoSection(const DemoSection *section);
const DemoSection *const *AllDemoSections(int *count);
struct DemoRegistrar {
    explicit DemoRegistrar(const DemoSection *section) { RegisterDemoSection(section); }
};
}  // namespace tool

#define VDICOM_REGISTER_DEMO(var) static const ::tool::DemoRegistrar var##_demo_registrar(&var)
#define VDICOM_REGISTER_COMMAND(var) static const ::tool::Registrar var##_registrar(&var)
