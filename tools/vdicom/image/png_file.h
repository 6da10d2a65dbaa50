// Writing 8 or 16-bit grey and 8-bit RGB pictures as PNG files (the file
// appears only once it is complete), and reading PNG files into pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct Picture {
    uint32_t width = 0, height = 0;
    int channels = 1;  // 1 grey, 3 RGB
    int depth = 8;     // 8, or 16 for grey (reading: for RGB too)
    std::vector<uint8_t> samples;  // rows top down; 16-bit samples big-endian, as PNG stores them
};

// false with a message in error.
bool WritePng(const std::string &path, const Picture &picture, std::string &error);

// Reads a PNG file as 8 or 16-bit grey or RGB: palettes become RGB, grey
// of fewer than 8 bits is scaled to 8, an alpha channel (or a tRNS
// transparency) is dropped and *droppedAlpha set. At most maxBytes of
// samples; false with a message in error.
bool ReadPng(const std::string &path, Picture &picture, bool *droppedAlpha, uint64_t maxBytes, std::string &error);

}  // namespace tool
