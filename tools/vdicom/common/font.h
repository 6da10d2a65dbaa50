// A 5x7 pixel bitmap font of printable ASCII, for the pictures the tool
// draws (`wave plot` labels, `render --pstate` text objects).
#pragma once

#include <cstdint>
#include <string>

namespace tool {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;  // a column of space between characters

// The 7 rows of a glyph, 5 bits each (bit 4 is the left column); '?' for a
// character the font lacks.
const uint8_t *Glyph(char c);

inline int TextWidth(const std::string &text, int scale = 1) {
    return static_cast<int>(text.size()) * kGlyphAdvance * scale;
}

// Calls plot(x, y) for each set pixel of the text whose top left corner is
// at (x, y), each font pixel becoming scale x scale pixels.
template <class Plot>
void DrawText(int x, int y, const std::string &text, int scale, Plot &&plot) {
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t *rows = Glyph(text[i]);
        if (!rows) continue;
        const int left = x + static_cast<int>(i) * kGlyphAdvance * scale;
        for (int row = 0; row < kGlyphHeight; ++row)
            for (int col = 0; col < kGlyphWidth; ++col)
                if (rows[row] & (0x10 >> col))
                    for (int a = 0; a < scale; ++a)
                        for (int b = 0; b < scale; ++b) plot(left + col * scale + b, y + row * scale + a);
    }
}

}  // namespace tool
