// The pictures `vdicom printscp` prints: a film box's image boxes laid out
// by its Image Display Format (PS3.3 C.13.3), each image scaled to fit its
// cell, grey images through the presentation LUT, annotations in bands at
// the top and bottom.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool::print {

// A presentation LUT (PS3.3 C.11.4): a shape or a table.
struct Lut {
    std::string shape;              // IDENTITY, LIN OD, INVERSE; empty with a table
    uint32_t first = 0;             // first mapped value
    uint32_t bits = 8;              // of the output
    std::vector<uint16_t> table;
};

struct BoxImage {
    uint32_t rows = 0, columns = 0;
    bool colour = false;
    bool monochrome1 = false;
    bool reverse = false;           // Polarity REVERSE
    uint32_t bits = 8;              // grey: bits stored
    std::vector<uint16_t> grey;     // one value per pixel
    std::vector<uint8_t> rgb;       // interleaved
    const Lut *lut = nullptr;
};

struct Film {
    std::string format;             // Image Display Format
    std::string filmSize, orientation;
    std::vector<const BoxImage *> images;   // by Image Position, null: empty
    std::vector<std::string> annotations;   // by Annotation Position
    const Lut *lut = nullptr;               // the film box's
};

// The cells of a display format in image position order (x, y, w, h over
// a film of width by height); empty for a format this provider lacks.
struct Cell {
    int x, y, w, h;
};
std::vector<Cell> LayoutCells(const std::string &format, int width, int height);
// Film width and height in pixels at 50 per inch (8INX10IN when unknown).
void FilmPixels(const std::string &filmSize, const std::string &orientation, int *width, int *height);
// Writes the film as a PNG whose text chunks tell where each image went
// ("image N" = "x,y,w,h"). False with the reason in *error.
bool RenderFilm(const Film &film, const std::string &path, std::string *error);

}  // namespace tool::print
