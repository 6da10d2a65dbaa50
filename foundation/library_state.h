// Load and unload of the library-wide state (allocation mode, dictionaries).
#pragma once

namespace vdicom::detail {

void LoadLibrary();
void UnloadLibrary();

}  // namespace vdicom::detail
