// The network form of `vdicom get`: a C-GET into a folder.
#pragma once

#include "command.h"

namespace tool {

// The network form is meant when an option of it is given, or when the two
// arguments are a name that is no existing file and a port number.
bool IsGetRetrieveForm(int argc, char **argv);
int RunGetRetrieve(const Command &command, int argc, char **argv);

}  // namespace tool
