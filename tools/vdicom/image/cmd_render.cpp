// vdicom render IN OUT.png: one frame as a viewer shows it (modality
// rescale, window, MONOCHROME1 inverted, colour converted to RGB, overlays
// on request, or everything a presentation state says with --pstate), or
// every frame into a folder with --all.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "command.h"
#include "common/loaded_file.h"
#include "common/verbosity.h"
#include "image/png_file.h"
#include "image/pstate_render.h"
#include "vdicom/dataset.h"
#include "vdicom/image.h"

namespace {

// Turns the command line into an Options record, loads the DICOM file and sends the requested
// frames down one of two paths. The plain path loads bitmaps in batches and has Picture turn each
// into samples, with GreyValues unpacking grey pixels and Window mapping them to 8 bits. The
// --pstate path gives one frame's stored values to RenderPresentation instead. Both end in
// WritePng, and a failed load, conversion or write ends the command with status 1. Options counts
// frames from 1, while the library calls and BurnOverlays count from 0.
extern const tool::Command kRender;

constexpr uint32_t kPixelData = 0x7FE00010u;

// Filled by Run from the arguments. The strings point into argv and are not owned. A viewWidth of
// 0 means --size was not given, and centre and width count only when haveWindow is set. Run lets
// depth be 8 or 16 and nothing else.
struct Options {
    const char *in = nullptr;
    const char *out = nullptr;
    const char *all = nullptr;
    const char *pstate = nullptr;
    uint32_t viewWidth = 0, viewHeight = 0;
    uint32_t frame = 1;
    bool haveWindow = false;
    double centre = 0, width = 0;
    bool overlays = false;
    int depth = 8;
};

// Reads one numeric element as a double. The fallback is returned unless the call reports exactly
// one value, so callers can treat a missing element as its default.
double Number(VDicomDS &ds, uint32_t tag, double fallback) {
    double v = 0;
    return ds.FindGetValue(nullptr, tag, &v, 0, 1, DICOM_VALUE_DOUBLE) == 1 ? v : fallback;
}

// PS3.3 C.11.2.1.2.1, LINEAR.
uint8_t Window(double v, double c, double w) {
    // A width of 1 turns the ramp into a step: both limits below become c - 0.5, so a value gives
    // either 0 or 255 and the ramp formula is not reached.
    if (w < 1) w = 1;
    if (v <= c - 0.5 - (w - 1) / 2) return 0;
    if (v > c - 0.5 + (w - 1) / 2) return 255;
    // With c = 50 and w = 100, values up to 0 give 0 and values above 99 give 255. In between, 50
    // gives (0.5 / 99 + 0.5) * 255 = 128.8, which rounds to 129.
    const double level = ((v - (c - 0.5)) / (w - 1 > 0 ? w - 1 : 1) + 0.5) * 255;
    return static_cast<uint8_t>(std::lround(level < 0 ? 0 : level > 255 ? 255 : level));
}

// The grey values of a bitmap's significant bits (after the rescale the
// load applied).
std::vector<double> GreyValues(const struct_VARO_Bitmap &bitmap) {
    // One value per pixel, row after row with no padding, so pixel (x, y) is at y * width + x
    // whatever bytesPerLine is.
    std::vector<double> values(static_cast<size_t>(bitmap.width) * bitmap.height);
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.bytesPerLine));
    const int bits = bitmap.highBit - bitmap.lowBit + 1;
    for (int32_t y = 0; y < bitmap.height; ++y) {
        VARO_GetBitmapRow(&bitmap, row.data(), y, bitmap.bytesPerLine);
        for (int32_t x = 0; x < bitmap.width; ++x) {
            double v;
            if (bitmap.bitsPerPixel == 32) {
                int32_t word;
                // The row is a plain byte buffer, so wider pixels are copied out with memcpy
                // rather than read through a cast pointer. A 32-bit pixel is taken whole as a
                // signed number, without regard to lowBit and highBit.
                std::memcpy(&word, &row[4 * x], 4);
                v = word;
            } else if (bitmap.bitsPerPixel == 8) {
                v = row[x];
            } else {
                uint16_t word;
                std::memcpy(&word, &row[2 * x], 2);
                // Moves the significant bits down and masks off the rest. With lowBit 4 and
                // highBit 15, bits is 12 and the word 0xABCD becomes 0xABC.
                uint32_t u = (static_cast<uint32_t>(word) >> bitmap.lowBit) & ((1u << bits) - 1);
                // Sign extension from the highest significant bit: as a signed 12-bit value, 0xABC
                // is 2748 - 4096 = -1348.
                if ((bitmap.flags & VARO_BITMAP_SIGNED) && bits < 32 && (u >> (bits - 1)) & 1) v = static_cast<double>(u) - (1u << bits);
                else v = u;
            }
            values[static_cast<size_t>(y) * bitmap.width + x] = v;
        }
    }
    return values;
}

// PS3.3 C.9.2: overlay planes in groups 6000 to 601E burned in as white.
void BurnOverlays(VDicomDS &ds, uint32_t frame, tool::Picture &picture) {
    // Each overlay plane has its own even group, so the loop steps by 2 and forms the tags by
    // putting the group in the upper 16 bits. A group without usable data or with no area is
    // skipped, and the later ones are still tried.
    for (uint32_t group = 0x6000; group <= 0x601E; group += 2) {
        const uint32_t g = group << 16;
        _DICOMELEMENT *data = ds.FindFirstElement(nullptr, g | 0x3000, 1);
        if (!data || data->length == DICOM_UNDEFINED_LENGTH || !data->length) continue;
        const double rows = Number(ds, g | 0x0010, 0), columns = Number(ds, g | 0x0011, 0);
        if (rows < 1 || columns < 1) continue;
        // The origin is row first, then column, counted from 1. The preset 1, 1 puts the overlay's
        // corner on the image's corner.
        double origin[2] = {1, 1};
        ds.FindGetValue(nullptr, g | 0x0050, origin, 0, 2, DICOM_VALUE_DOUBLE);
        const uint32_t frames = static_cast<uint32_t>(Number(ds, g | 0x0015, 1));
        const uint32_t first = static_cast<uint32_t>(Number(ds, g | 0x0051, 1));
        // The overlay covers a run of image frames counted from 1, while the frame argument counts
        // from 0. With first = 3 and frames = 2, only frame arguments 2 and 3 pass.
        if (frame + 1 < first || frame + 1 >= first + (frames ? frames : 1)) continue;
        std::vector<uint8_t> bits(data->length);
        if (!ds.GetBinaryValue(data, bits.data(), 0, data->length)) continue;
        const uint64_t r = static_cast<uint64_t>(rows), c = static_cast<uint64_t>(columns);
        // Overlay frames follow each other bit by bit, with no padding to a byte. For a 10 x 10
        // overlay the second frame starts at bit 100, which is bit 4 of byte 12.
        const uint64_t base = (frame + 1 - first) * r * c;
        for (uint64_t y = 0; y < r; ++y)
            for (uint64_t x = 0; x < c; ++x) {
                const uint64_t bit = base + y * c + x;
                // Overlay bits are counted from the lowest bit of each byte, the reverse of the
                // 1-bit bitmaps below. Data shorter than rows and columns promise counts as unset
                // bits.
                if (bit / 8 >= bits.size() || !((bits[bit / 8] >> (bit % 8)) & 1)) continue;
                const int64_t py = static_cast<int64_t>(y) + static_cast<int64_t>(origin[0]) - 1;
                const int64_t px = static_cast<int64_t>(x) + static_cast<int64_t>(origin[1]) - 1;
                // The origin may place part of the overlay outside the picture, so the position is
                // signed and tested before it becomes an index. With a row origin of 0, the
                // overlay's first row lands on -1 and is dropped.
                if (py < 0 || px < 0 || py >= picture.height || px >= picture.width) continue;
                const size_t at = (static_cast<size_t>(py) * picture.width + static_cast<size_t>(px)) * picture.channels * (picture.depth / 8);
                // Filling every byte of the pixel with 0xFF gives white for grey, RGB and 16-bit
                // samples alike.
                for (int k = 0; k < picture.channels * (picture.depth / 8); ++k) picture.samples[at + k] = 0xFF;
            }
    }
}

// The picture of one loaded frame.
bool Picture(VDicomDS &ds, const _DICOMIMAGE &image, const struct_VARO_Bitmap &bitmap, const Options &options,
             uint32_t frame, tool::Picture &picture, std::string &error) {
    picture.width = static_cast<uint32_t>(bitmap.width);
    picture.height = static_cast<uint32_t>(bitmap.height);
    const size_t pixels = static_cast<size_t>(bitmap.width) * bitmap.height;
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.bytesPerLine));
    // An 8-bit bitmap can be grey or palette indices, and only the photometric code tells them
    // apart.
    const bool grey = bitmap.bitsPerPixel != 24 && image.photometricCode != DICOM_PHOTOMETRIC_PALETTE_COLOR &&
                      bitmap.bitsPerPixel != 1;
    if (options.depth == 16 && !grey) {
        error = "--depth 16 needs a grey image";
        return false;
    }
    if (bitmap.bitsPerPixel == 24 || (bitmap.bitsPerPixel == 8 && !grey) || bitmap.bitsPerPixel == 1) {
        picture.channels = bitmap.bitsPerPixel == 1 ? 1 : 3;
        picture.samples.assign(pixels * picture.channels, 0);
        VARO_RGBQUAD palette[256] = {};
        if (bitmap.bitsPerPixel == 8) VARO_GetBitmapPalette(&bitmap, 0, 256, palette);
        for (int32_t y = 0; y < bitmap.height; ++y) {
            VARO_GetBitmapRow(&bitmap, row.data(), y, bitmap.bytesPerLine);
            uint8_t *out = &picture.samples[static_cast<size_t>(y) * bitmap.width * picture.channels];
            for (int32_t x = 0; x < bitmap.width; ++x) {
                if (bitmap.bitsPerPixel == 1) {
                    // The leftmost pixel is in the highest bit: x = 10 reads bit 5 of byte 1.
                    out[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                } else if (bitmap.bitsPerPixel == 8) {
                    const VARO_RGBQUAD &q = palette[row[x]];
                    out[3 * x] = q.red, out[3 * x + 1] = q.green, out[3 * x + 2] = q.blue;
                } else {
                    // 24-bit rows hold blue, green, red, while the picture takes red first.
                    out[3 * x] = row[3 * x + 2], out[3 * x + 1] = row[3 * x + 1], out[3 * x + 2] = row[3 * x];
                }
            }
        }
    } else {
        std::vector<double> values = GreyValues(bitmap);
        picture.channels = 1;
        // Used by the 8-bit branch alone; 16-bit output keeps the values' own direction.
        const bool mono1 = image.photometricCode == DICOM_PHOTOMETRIC_MONOCHROME1;
        if (options.depth == 16) {
            // The stored values, unsigned ones as they are, signed ones moved
            // up by half their range; no window.
            picture.depth = 16;
            picture.samples.assign(pixels * 2, 0);
            // For 12 stored bits the offset is 2048, so -2048 becomes 0 and 2047 becomes 4095.
            // When bitsStored is 0 the offset is that of a 16-bit value, 32768.
            const double offset = image.pixelRepresentation ? std::ldexp(1.0, static_cast<int>(image.bitsStored ? image.bitsStored - 1 : 15)) : 0;
            for (size_t i = 0; i < pixels; ++i) {
                const double v = std::clamp(values[i] + offset, 0.0, 65535.0);
                const uint16_t w = static_cast<uint16_t>(v);
                // PNG stores 16-bit samples with the high byte first.
                picture.samples[2 * i] = static_cast<uint8_t>(w >> 8);
                picture.samples[2 * i + 1] = static_cast<uint8_t>(w);
            }
        } else {
            // 8-bit grey bitmaps hold the stored values; the load rescales
            // only deeper ones.
            if (bitmap.bitsPerPixel == 8) {
                // This must come before the window is chosen, because the window applies to
                // rescaled values. With slope 2 and intercept -10, a byte of 100 becomes 190. A
                // slope of 0 would flatten the image, so it is taken as 1.
                const double slope = Number(ds, 0x00281053, 1), intercept = Number(ds, 0x00281052, 0);
                for (double &v : values) v = v * (slope ? slope : 1) + intercept;
            }
            // The window comes from --window if given, else from the file's first centre and
            // width, else from the range of the values. A file width below 1 counts as no window.
            double c = options.centre, w = options.width;
            if (!options.haveWindow) {
                double fc = 0, fw = 0;
                if (ds.FindGetValue(nullptr, 0x00281050, &fc, 0, 1, DICOM_VALUE_DOUBLE) == 1 &&
                    ds.FindGetValue(nullptr, 0x00281051, &fw, 0, 1, DICOM_VALUE_DOUBLE) == 1 && fw >= 1) {
                    c = fc, w = fw;
                } else {
                    double lo = values.empty() ? 0 : values[0], hi = lo;
                    for (double v : values) lo = std::min(lo, v), hi = std::max(hi, v);
                    // The range window sends the lowest value to 0 and the highest to 255. Values
                    // from 0 to 255 give w = 256 and c = 128, whose limits in Window are exactly 0
                    // and 255.
                    w = hi - lo + 1;
                    c = lo + (hi - lo + 1) / 2;
                }
            }
            picture.samples.assign(pixels, 0);
            for (size_t i = 0; i < pixels; ++i) {
                const uint8_t level = Window(values[i], c, w);
                picture.samples[i] = mono1 ? static_cast<uint8_t>(255 - level) : level;
            }
        }
    }
    // Overlays go in after the window and the MONOCHROME1 inversion, so neither can change their
    // white.
    if (options.overlays) BurnOverlays(ds, frame, picture);
    return true;
}

// --pstate: the frame's stored values through the state.
int RenderWithState(VDicomDS &ds, _DICOMELEMENT *pixels, uint32_t frames, const Options &options) {
    // Run accepts only numbers from 1, so the subtraction cannot wrap.
    const uint32_t frame = options.frame - 1;
    if (frame >= frames) {
        std::fprintf(stderr, "vdicom render: %s: frame %" PRIu32 " does not exist (%" PRIu32 " frames)\n", options.in,
                     options.frame, frames);
        return 1;
    }
    tool::LoadedFile state;
    if (!state.Load("render", options.pstate)) return 1;
    _DICOMIMAGE image{};
    const unsigned short info = ds.GetInfoImage(pixels, &image, frame);
    if (info) {
        std::fprintf(stderr, "vdicom render: %s: %s\n", options.in, V_DicomGetResultName(info));
        return 1;
    }
    // An empty string means the state can be applied to this frame. The check needs only the image
    // record, so a refused state stops the command before the pixels are loaded.
    const std::string refusal = tool::render::CheckPresentationState(ds, *state.ds(), image, frame);
    if (!refusal.empty()) {
        std::fprintf(stderr, "vdicom render: %s: %s\n", options.pstate, refusal.c_str());
        return 1;
    }
    struct_VARO_Bitmap bitmap{};
    // DICOM_LOAD_MODALITY is not passed here, unlike in Run's 8-bit path, because
    // RenderPresentation is given stored values.
    const unsigned short result = ds.GetImage(pixels, &bitmap, VARO_BITMAP_SIZE, frame, 0, 0, 0, nullptr, nullptr);
    if (result) {
        std::fprintf(stderr, "vdicom render: %s: frame %" PRIu32 ": %s\n", options.in, options.frame,
                     V_DicomGetResultName(result));
        return 1;
    }
    std::vector<double> stored;
    // GreyValues has no 1-bit case and would read such rows as 16-bit words, so they are unpacked
    // here.
    if (bitmap.bitsPerPixel == 1) {
        // One bit a pixel, the first pixel in the highest bit of a byte.
        std::vector<uint8_t> row(static_cast<size_t>(bitmap.bytesPerLine));
        for (int32_t y = 0; y < bitmap.height; ++y) {
            VARO_GetBitmapRow(&bitmap, row.data(), y, bitmap.bytesPerLine);
            for (int32_t x = 0; x < bitmap.width; ++x) stored.push_back((row[x / 8] >> (7 - x % 8)) & 1);
        }
    } else {
        stored = GreyValues(bitmap);
        // 8-bit bitmaps hold the stored byte as it is.
        if (bitmap.bitsPerPixel == 8 && image.pixelRepresentation == 1)
            for (double &v : stored) v = static_cast<int8_t>(static_cast<uint8_t>(v));
    }
    // The values have been copied into stored, so the bitmap is no longer needed.
    VARO_FreeBitmap(&bitmap);
    // The input holds pointers to this function's locals and to both data sets, so they must all
    // outlive the RenderPresentation call.
    tool::render::PresentationInput input;
    input.image = &ds;
    input.state = state.ds();
    input.info = &image;
    input.stored = &stored;
    input.frame = frame;
    input.viewWidth = options.viewWidth, input.viewHeight = options.viewHeight;
    std::vector<std::string> notes;
    // Notes are collected only in verbose mode; otherwise the vector stays empty and the loop
    // below prints nothing.
    if (tool::Verbose()) input.notes = &notes;
    tool::Picture picture;
    std::vector<std::string> warnings;
    std::string error;
    const bool rendered = tool::render::RenderPresentation(input, picture, warnings, error);
    // Notes and warnings are printed before the result is tested, so they also appear when
    // rendering fails.
    for (const std::string &n : notes) tool::Note("render", "%s", n.c_str());
    if (!tool::Quiet())
        for (const std::string &w : warnings) std::fprintf(stderr, "vdicom render: %s: %s\n", options.pstate, w.c_str());
    if (!rendered) {
        std::fprintf(stderr, "vdicom render: %s: %s\n", options.pstate, error.c_str());
        return 1;
    }
    if (!tool::WritePng(options.out, picture, error)) {
        std::fprintf(stderr, "vdicom render: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Takes two numbers with a comma between them and nothing after, such as 40,400. The width test is
// written as a negation so that NaN is refused too. haveWindow is set only once both numbers have
// passed.
bool ParseWindow(const char *text, Options &options) {
    char *end = nullptr;
    options.centre = std::strtod(text, &end);
    if (end == text || *end != ',') return false;
    const char *w = end + 1;
    options.width = std::strtod(w, &end);
    if (end == w || *end || !(options.width >= 1)) return false;
    options.haveWindow = true;
    return true;
}

int Run(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // Steps to the next argument and returns it, or null when the option is the last one. It
        // moves i, so it must be called once per option.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (!std::strcmp(a, "--frame")) {
            const char *v = value();
            char *end = nullptr;
            const long n = v ? std::strtol(v, &end, 10) : 0;
            if (!v || *end || n < 1) return tool::UsageError(kRender, "--frame takes a frame number from 1");
            options.frame = static_cast<uint32_t>(n);
        } else if (!std::strcmp(a, "--window")) {
            const char *v = value();
            if (!v || !ParseWindow(v, options)) return tool::UsageError(kRender, "--window takes CENTRE,WIDTH (width at least 1)");
        } else if (!std::strcmp(a, "--depth")) {
            const char *v = value();
            if (!v || (std::strcmp(v, "8") && std::strcmp(v, "16"))) return tool::UsageError(kRender, "--depth takes 8 or 16");
            options.depth = std::atoi(v);
        } else if (!std::strcmp(a, "--all")) {
            options.all = value();
            if (!options.all) return tool::UsageError(kRender, "--all needs a folder");
        } else if (!std::strcmp(a, "--pstate")) {
            options.pstate = value();
            if (!options.pstate) return tool::UsageError(kRender, "--pstate needs a presentation state file");
        } else if (!std::strcmp(a, "--size")) {
            const char *v = value();
            char *end = nullptr;
            const long w = v ? std::strtol(v, &end, 10) : 0;
            // The second strtol starts after the x and moves end on, so the test below sees what
            // follows the height. For 512x400 it ends on the terminator; without an x, h stays 0
            // and is refused.
            const long h = v && *end == 'x' ? std::strtol(end + 1, &end, 10) : 0;
            if (!v || *end || w < 1 || h < 1 || w > 16384 || h > 16384)
                return tool::UsageError(kRender, "--size takes WIDTHxHEIGHT, each 1 to 16384");
            options.viewWidth = static_cast<uint32_t>(w), options.viewHeight = static_cast<uint32_t>(h);
        } else if (!std::strcmp(a, "--overlays")) {
            options.overlays = true;
        } else if (!options.in) {
            options.in = a;
        } else if (!options.out) {
            options.out = a;
        } else {
            return tool::UsageError(kRender, "too many files");
        }
    }
    // Exactly one of OUT.png and --all must be given.
    if (!options.in || (!options.out && !options.all) || (options.out && options.all))
        return tool::UsageError(kRender, "needs IN and OUT.png, or IN --all OUTDIR");
    // The state decides the window, the overlays shown and the picture.
    if (options.pstate && (options.all || options.haveWindow || options.overlays || options.depth != 8))
        return tool::UsageError(kRender, "--pstate takes none of --all, --window, --overlays, --depth");
    if (options.viewWidth && !options.pstate) return tool::UsageError(kRender, "--size goes with --pstate");

    tool::LoadedFile loaded;
    if (!loaded.Load("render", options.in)) return 1;
    VDicomDS &ds = *loaded.ds();
    _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
    if (!pixels) {
        std::fprintf(stderr, "vdicom render: %s: no Pixel Data\n", options.in);
        return 1;
    }
    const uint32_t frames = ds.GetCountImage(pixels);
    if (options.pstate) return RenderWithState(ds, pixels, frames, options);
    // 16-bit output shows stored values, so the modality rescale is requested only for 8-bit
    // output.
    const unsigned int flags = options.depth == 16 ? 0 : DICOM_LOAD_MODALITY;
    uint32_t first = options.frame - 1, count = 1;
    if (options.all) {
        first = 0, count = frames;
        // A folder that already exists is accepted. Only the last part of the path is created.
        if (mkdir(options.all, 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "vdicom render: cannot create %s: %s\n", options.all, std::strerror(errno));
            return 1;
        }
    } else if (first >= frames) {
        std::fprintf(stderr, "vdicom render: %s: frame %" PRIu32 " does not exist (%" PRIu32 " frames)\n", options.in,
                     options.frame, frames);
        return 1;
    }
    // The counter rewrites its own line with a carriage return, so it is shown only when stderr is
    // a terminal.
    const bool progress = options.all && count > 1 && isatty(2);
    const uint32_t batch = 16;
    // Working in batches keeps at most 16 bitmaps in memory at a time. For 40 frames the batches
    // are 0 to 15, 16 to 31 and 32 to 39.
    for (uint32_t start = first; start < first + count; start += batch) {
        const uint32_t n = std::min(batch, first + count - start);
        VARO_BITMAPLIST *list = VARO_CreateBitmapList();
        const unsigned short result = ds.GetImageList(pixels, list, start, n, 0, 0, flags);
        if (result) {
            std::fprintf(stderr, "vdicom render: %s: frame %" PRIu32 ": %s\n", options.in,
                         start + VARO_GetBitmapListCount(list) + 1, V_DicomGetResultName(result));
            VARO_DestroyBitmapList(list);
            return 1;
        }
        for (uint32_t i = 0; i < n; ++i) {
            _DICOMIMAGE image{};
            ds.GetInfoImage(pixels, &image, start + i);
            tool::Picture picture;
            std::string error;
            if (!Picture(ds, image, *VARO_GetBitmapList(list, i), options, start + i, picture, error)) {
                std::fprintf(stderr, "vdicom render: %s: %s\n", options.in, error.c_str());
                // The list belongs to this pass of the loop, so every way out of it has to destroy
                // the list first.
                VARO_DestroyBitmapList(list);
                return 1;
            }
            std::string path = options.out ? options.out : "";
            if (options.all) {
                char name[32];
                // The number is padded to four digits, so names sort in frame order up to 9999;
                // larger numbers just get longer and still fit the buffer.
                std::snprintf(name, sizeof name, "/frame%04" PRIu32 ".png", start + i + 1);
                path = std::string(options.all) + name;
            }
            if (!tool::WritePng(path, picture, error)) {
                std::fprintf(stderr, "vdicom render: %s\n", error.c_str());
                VARO_DestroyBitmapList(list);
                return 1;
            }
        }
        VARO_DestroyBitmapList(list);
        if (progress) std::fprintf(stderr, "\rvdicom render: %" PRIu32 " of %" PRIu32 " frames", start + n, count);
    }
    if (progress) std::fprintf(stderr, "\n");
    return 0;
}

// Defined after Run because it takes Run's address, and declared at the top because Run passes it
// to UsageError. The last string repeats the options Run parses, with = after those that take a
// value, so a new option has to be added in both places.
const tool::Command kRender{
    "render",
    "IN OUT.png [--frame N] [--window C,W] [--overlays] [--depth 8|16] | IN OUT.png [--frame N] --pstate GSPS [--size WxH] | "
    "IN --all OUTDIR",
    "write a frame (first frame 1) as a viewer shows it, or through a presentation state with --pstate, as an "
    "8-bit grey or RGB PNG (16-bit grey with --depth 16, no window)",
    Run, "--frame= --window= --overlays --depth= --all= --pstate= --size="};

}  // namespace

VDICOM_REGISTER_COMMAND(kRender);
