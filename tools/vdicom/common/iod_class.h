// IOD classes named on the command line: by list number, by SOP class UID,
// or by name in any case and spacing: the class's own name ("Computed
// Tomography Image Storage"), the SOP class keyword (CTImageStorage) or
// either without its closing "Storage" ("CT Image", CTImage).
#pragma once

#include <cstdint>

namespace tool {

// False when no class answers to the text.
bool FindIodClass(const char *text, uint32_t *code);

}  // namespace tool
