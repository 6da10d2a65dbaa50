// Tags given on the command line: (gggg,eeee), gggg,eeee, ggggeeee or a
// name of the tag dictionary ("Patient's Name", "PatientName",
// "patient name": case, spaces and punctuation do not matter).
#pragma once

#include <cstdint>
#include <string>

namespace tool {

// False when the text is neither a tag nor a name the dictionary knows.
bool ParseTagArgument(const std::string &text, uint32_t *tag);

// "(gggg,eeee) Name", the name from the tag dictionary or "Unknown".
std::string TagLabel(uint32_t tag);

}  // namespace tool
