/*
 * Turns a film description into a PNG: the film size and orientation give the pixel size, the
 * layout format gives the cells, and each image is scaled into the cell with its index. Grey
 * pixels pass through GreyOut, which applies the LUT and the polarity; colour pixels are copied.
 * LayoutCells also serves callers that need just the number of cells, so its order and count must
 * agree with the image list of the film.
 */
#include "print/film_render.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "wave/canvas.h"

namespace tool::print {

namespace {

// Reads "2,3" as {2, 3}. One bad part, or a number outside 1 to 32, empties the whole list, which
// LayoutCells then treats as an unusable format.
std::vector<int> Numbers(const std::string &text) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        char *end = nullptr;
        long v = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || *end || v < 1 || v > 32) return {};
        out.push_back(static_cast<int>(v));
    }
    return out;
}

// A grey value of bits bits as 0..255 on the film, P-values through the
// LUT (PS3.4 H.4.9: the LUT's input range is the image's full range).
uint8_t GreyOut(uint32_t value, const BoxImage &image, const Lut *lut) {
    const double full = static_cast<double>((1u << image.bits) - 1);
    double p = value / full;
    if (lut && !lut->table.empty()) {
        // Rounds to the nearest entry: with 256 entries, p = 0.5 gives 0.5 * 255 + 0.5 = 128.
        const size_t index = std::min(lut->table.size() - 1, static_cast<size_t>(p * (lut->table.size() - 1) + 0.5));
        p = lut->table[index] / static_cast<double>((1u << lut->bits) - 1);
    } else if (lut && lut->shape == "INVERSE") {
        p = 1.0 - p;
    }
    // Applied after the LUT. Both inversions together cancel out.
    if (image.monochrome1) p = 1.0 - p;
    if (image.reverse) p = 1.0 - p;
    // The clamp is needed because a table entry may exceed its declared bits: 300 at 8 bits gives
    // 300 / 255, above 1.
    return static_cast<uint8_t>(std::clamp(p, 0.0, 1.0) * 255.0 + 0.5);
}

}  // namespace

std::vector<Cell> LayoutCells(const std::string &format, int width, int height) {
    const size_t slash = format.find('\\');
    if (slash == std::string::npos) return {};
    const std::string kind = format.substr(0, slash);
    const std::vector<int> n = Numbers(format.substr(slash + 1));
    std::vector<Cell> cells;
    // Columns come first: STANDARD\2,3 is two columns by three rows. Sizes are differences of
    // rounded edges, so cells meet without gaps: 400 pixels in 3 columns have edges 0, 133, 266,
    // 400 and widths 133, 133, 134.
    if (kind == "STANDARD" && n.size() == 2) {
        for (int r = 0; r < n[1]; ++r)
            for (int c = 0; c < n[0]; ++c)
                cells.push_back({c * width / n[0], r * height / n[1], (c + 1) * width / n[0] - c * width / n[0],
                                 (r + 1) * height / n[1] - r * height / n[1]});
    } else if (kind == "ROW" && !n.empty()) {
        // Each number is the cell count of one row: ROW\1,2 has one wide cell above two narrow
        // ones.
        const int rows = static_cast<int>(n.size());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < n[r]; ++c)
                cells.push_back({c * width / n[r], r * height / rows, (c + 1) * width / n[r] - c * width / n[r],
                                 (r + 1) * height / rows - r * height / rows});
    } else if (kind == "COL" && !n.empty()) {
        // Cells are numbered down each column before moving to the next.
        const int columns = static_cast<int>(n.size());
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < n[c]; ++r)
                cells.push_back({c * width / columns, r * height / n[c], (c + 1) * width / columns - c * width / columns,
                                 (r + 1) * height / n[c] - r * height / n[c]});
    }
    return cells;
}

void FilmPixels(const std::string &filmSize, const std::string &orientation, int *width, int *height) {
    // Inches, at 50 pixels each. An unreadable size keeps 8 by 10, which is 400 by 500 pixels.
    double w = 8, h = 10;
    double a = 0, b = 0;
    char unit[3] = {};
    if (std::sscanf(filmSize.c_str(), "%lfINX%lf%2s", &a, &b, unit) == 3 && std::string(unit) == "IN") {
        w = a;
        h = b;
    } else if (std::sscanf(filmSize.c_str(), "%lfCMX%lf%2s", &a, &b, unit) == 3 && std::string(unit) == "CM") {
        // 24CMX30CM becomes 472 by 590 pixels.
        w = a / 2.54;
        h = b / 2.54;
    }
    if (orientation == "LANDSCAPE") std::swap(w, h);
    *width = static_cast<int>(w * 50);
    *height = static_cast<int>(h * 50);
}

bool RenderFilm(const Film &film, const std::string &path, std::string *error) {
    int width = 0, height = 0;
    FilmPixels(film.filmSize, film.orientation, &width, &height);
    // Annotation boxes add a strip above and below the film, even if their texts are empty. Image
    // positions shift down by one strip.
    const int band = film.annotations.empty() ? 0 : 20;
    wave::Canvas canvas(width, height + 2 * band, {0, 0, 0});
    std::vector<std::pair<std::string, std::string>> texts = {{"format", film.format}};
    const std::vector<Cell> cells = LayoutCells(film.format, width, height);
    for (size_t i = 0; i < cells.size() && i < film.images.size(); ++i) {
        const BoxImage *image = film.images[i];
        if (!image || !image->rows || !image->columns) continue;
        const Cell &cell = cells[i];
        // Leaves 4 pixels free on each side and keeps the aspect ratio. A 512 by 512 image in a
        // 200 by 250 cell gets min(192 / 512, 242 / 512) = 0.375, so 192 by 192.
        const double scale = std::min((cell.w - 8) / static_cast<double>(image->columns),
                                      (cell.h - 8) / static_cast<double>(image->rows));
        if (scale <= 0) continue;
        const int w = std::max(1, static_cast<int>(image->columns * scale));
        const int h = std::max(1, static_cast<int>(image->rows * scale));
        const int x0 = cell.x + (cell.w - w) / 2, y0 = band + cell.y + (cell.h - h) / 2;
        // An image's own LUT takes precedence over the film's.
        const Lut *lut = image->lut ? image->lut : film.lut;
        for (int y = 0; y < h; ++y) {
            // Nearest source row; as y stays below h, the result stays below rows.
            const uint32_t sy = static_cast<uint32_t>(static_cast<uint64_t>(y) * image->rows / h);
            for (int x = 0; x < w; ++x) {
                const uint32_t sx = static_cast<uint32_t>(static_cast<uint64_t>(x) * image->columns / w);
                const size_t at = static_cast<size_t>(sy) * image->columns + sx;
                if (image->colour) {
                    canvas.Set(x0 + x, y0 + y, {image->rgb[3 * at], image->rgb[3 * at + 1], image->rgb[3 * at + 2]});
                } else {
                    const uint8_t v = GreyOut(image->grey[at], *image, lut);
                    canvas.Set(x0 + x, y0 + y, {v, v, v});
                }
            }
        }
        char where[64];
        std::snprintf(where, sizeof where, "%d,%d,%d,%d", x0, y0, w, h);
        texts.emplace_back("image " + std::to_string(i + 1), where);
    }
    // Positions 1 and 2 at the top, left and right; 3 and 4 at the bottom.
    for (size_t a = 0; a < film.annotations.size(); ++a) {
        const std::string &text = film.annotations[a];
        if (text.empty()) continue;
        const int textWidth = wave::Canvas::TextWidth(text, 2);
        // Odd indices are right-aligned, but a long text starts no further left than 4.
        const int x = a % 2 == 0 ? 4 : std::max(4, width - 4 - textWidth);
        const int y = a < 2 ? 3 : height + band + 3;
        canvas.Text(x, y, text, {255, 255, 255}, 2);
        texts.emplace_back("annotation " + std::to_string(a + 1), text);
    }
    return canvas.WritePNG(path, texts, error);
}

}  // namespace tool::print
