/*
 * Holds one verbosity level shared by the whole program and uses it to decide whether a command's
 * notes reach stderr.
 */
#include "verbosity.h"

#include <cstdarg>
#include <cstdio>

namespace tool {
namespace {
Verbosity g_level = Verbosity::kNormal;
}  // namespace

Verbosity CurrentVerbosity() { return g_level; }
void SetVerbosity(Verbosity level) { g_level = level; }

void Note(const char *command, const char *format, ...) {
    // Leaving before va_start keeps quiet and normal runs free of formatting work.
    if (g_level != Verbosity::kVerbose) return;
    std::fprintf(stderr, "vdicom %s: ", command);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

}  // namespace tool
