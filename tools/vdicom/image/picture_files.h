// The picture files `vdicom import` reads besides PNG: PNM (P5 grey and P6
// colour, 8 or 16 bits) and the header of a JPEG file, which is imported
// as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/png_file.h"

namespace tool {

// A binary PGM (P5) or PPM (P6) file; samples of a maximum value above 255
// are 16-bit, big-endian as in the file. *maxValue is the header's.
bool ReadPnm(const std::string &path, Picture &picture, uint32_t *maxValue, uint64_t maxBytes, std::string &error);

// What a JPEG stream's header says (ISO 10918-1 B.2).
struct JpegHeader {
    uint32_t rows = 0, columns = 0;
    int components = 0, precision = 0;
    int process = 0;  // the SOF marker's low nibble: 0 baseline, 1 extended, ...
    // RGB, YBR_FULL, YBR_FULL_422 or MONOCHROME2, from the components,
    // their sampling factors and the JFIF or Adobe marker (PS3.5 8.2.1).
    std::string photometric;
};

// True for a stream that starts with SOI and has a frame header before
// its first scan; false with the reason in error.
bool ReadJpegHeader(const std::vector<uint8_t> &bytes, JpegHeader *header, std::string &error);

// The whole file; false with the reason (also for a file above maxBytes).
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes, uint64_t maxBytes, std::string &error);

}  // namespace tool
