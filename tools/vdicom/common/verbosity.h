// -v/--verbose and -q/--quiet, taken by every command: main takes them off
// the arguments of a command that does not list them itself.
#pragma once

namespace tool {

enum class Verbosity { kQuiet, kNormal, kVerbose };

Verbosity CurrentVerbosity();
void SetVerbosity(Verbosity level);
inline bool Verbose() { return CurrentVerbosity() == Verbosity::kVerbose; }
inline bool Quiet() { return CurrentVerbosity() == Verbosity::kQuiet; }

// With -v: "vdicom COMMAND: text" on stderr.
void Note(const char *command, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tool
