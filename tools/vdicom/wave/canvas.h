// An RGB picture for `wave plot`: lines, rectangles and text in a fixed
// 5x7 pixel font, written as a PNG file with text chunks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/font.h"

namespace tool::wave {

struct Color {
    uint8_t r, g, b;
};

class Canvas {
public:
    Canvas(int width, int height, Color background);
    int width() const { return m_width; }
    int height() const { return m_height; }
    void Set(int x, int y, Color c);
    void HorizontalLine(int x0, int x1, int y, Color c);
    void VerticalLine(int x, int y0, int y1, Color c);
    // A line of the given thickness (1 or 2 pixels), clipped to the picture.
    void Line(int x0, int y0, int x1, int y1, Color c, int thickness = 1);
    // Text with its top left corner at (x, y); each font pixel becomes
    // scale x scale pixels. Characters the font lacks show as '?'.
    void Text(int x, int y, const std::string &text, Color c, int scale = 1);
    static int TextWidth(const std::string &text, int scale = 1) { return tool::TextWidth(text, scale); }
    static int TextHeight(int scale = 1) { return kGlyphHeight * scale; }
    // Writes the picture beside path and renames it over path when
    // complete; texts become tEXt chunks (PNG 11.3.4.3). False on failure,
    // with the reason in *error.
    bool WritePNG(const std::string &path, const std::vector<std::pair<std::string, std::string>> &texts,
                  std::string *error) const;

private:
    int m_width, m_height;
    std::vector<uint8_t> m_pixels;
};

}  // namespace tool::wave
