/*
 * Draws into a block of RGB bytes in memory and writes it out as a PNG. The lines and the text all
 * end in Set, which drops pixels outside the picture, so callers may pass coordinates beyond the
 * edges. WritePNG hands the same bytes to libpng row by row without changing them, and the path
 * gets its new content only by a rename after all has been written.
 */
#include "wave/canvas.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool::wave {

// The factors are widened to size_t before they are multiplied: 40000 x 40000 x 3 is 4.8 billion
// bytes, more than a 32-bit int holds. Neither size may be negative.
Canvas::Canvas(int width, int height, Color background)
    : m_width(width), m_height(height), m_pixels(size_t(width) * size_t(height) * 3) {
    for (size_t i = 0; i < m_pixels.size(); i += 3) {
        m_pixels[i] = background.r;
        m_pixels[i + 1] = background.g;
        m_pixels[i + 2] = background.b;
    }
}

void Canvas::Set(int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    // Rows lie one after another with three bytes a pixel: in a picture 100 wide, (5, 2) starts at
    // byte (2 * 100 + 5) * 3 = 615.
    uint8_t *p = &m_pixels[(size_t(y) * size_t(m_width) + size_t(x)) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// Both ends are drawn. Unlike VerticalLine it does not swap them, so nothing appears when x0 is
// greater than x1.
void Canvas::HorizontalLine(int x0, int x1, int y, Color c) {
    for (int x = x0; x <= x1; ++x) Set(x, y, c);
}

void Canvas::VerticalLine(int x, int y0, int y1, Color c) {
    if (y0 > y1) std::swap(y0, y1);
    for (int y = y0; y <= y1; ++y) Set(x, y, c);
}

void Canvas::Line(int x0, int y0, int x1, int y1, Color c, int thickness) {
    // Bresenham; a second pixel below (or beside, for steep lines) makes
    // the trace two pixels thick.
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const bool steep = -dy > dx;
    // dy is kept negative so that one error term serves both directions. From (0,0) to (3,1), dx =
    // 3, dy = -1 and error starts at 2; the pixels set are (0,0), (1,0), (2,1) and (3,1).
    int error = dx + dy;
    for (;;) {
        Set(x0, y0, c);
        if (thickness > 1) {
            if (steep) Set(x0 + 1, y0, c);
            else Set(x0, y0 + 1, c);
        }
        // Tested after drawing, so the end point is included and a line of no length still sets
        // its pixel.
        if (x0 == x1 && y0 == y1) break;
        // Taken once before either step, because the first branch changes error and the second
        // must still judge by the old value.
        const int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

void Canvas::Text(int x, int y, const std::string &text, Color c, int scale) {
    DrawText(x, y, text, scale, [&](int px, int py) { Set(px, py, c); });
}

bool Canvas::WritePNG(const std::string &path, const std::vector<std::pair<std::string, std::string>> &texts,
                      std::string *error) const {
    // The temporary file lies in the same directory, which keeps the rename within one file
    // system, and the process id keeps two running processes from sharing it.
    const std::string temp = path + ".part" + std::to_string(getpid());
    std::FILE *file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    std::vector<png_text> chunks(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        chunks[i] = png_text{};
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        // The chunks only borrow the strings of texts, which live throughout the call. The casts
        // are needed because libpng's fields are not const.
        chunks[i].key = const_cast<char *>(texts[i].first.c_str());
        chunks[i].text = const_cast<char *>(texts[i].second.c_str());
        chunks[i].text_length = texts[i].second.size();
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    // libpng reports write errors by a long jump back here; nothing with a
    // destructor is made between this point and the end of the block.
    if (ok && setjmp(png_jmpbuf(png))) ok = false;
    else if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(m_width), png_uint_32(m_height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Texts are set before png_write_info so that they are written ahead of the picture data.
        if (!chunks.empty()) png_set_text(png, info, chunks.data(), int(chunks.size()));
        png_write_info(png, info);
        for (int y = 0; y < m_height; ++y)
            png_write_row(png, const_cast<png_bytep>(&m_pixels[size_t(y) * size_t(m_width) * 3]));
        png_write_end(png, info);
    }
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    // Closing flushes what is still buffered, so a full disk may show only here. It has to come
    // before the rename, or an incomplete file could replace a good one.
    if (std::fclose(file) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    if (!ok) {
        *error = "the PNG cannot be written";
        std::remove(temp.c_str());
    }
    return ok;
}

}  // namespace tool::wave
