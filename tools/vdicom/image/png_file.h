// Writing 8 or 16-bit grey and 8-bit RGB pictures as PNG files. The file
// appears only once it is complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct Picture {
    uint32_t width = 0, height = 0;
    int channels = 1;  // 1 grey, 3 RGB
    int depth = 8;     // 8, or 16 for grey
    std::vector<uint8_t> samples;  // rows top down; 16-bit samples big-endian, as PNG stores them
};

// false with a message in error.
bool WritePng(const std::string &path, const Picture &picture, std::string &error);

}  // namespace tool
