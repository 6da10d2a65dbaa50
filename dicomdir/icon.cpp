// The icon of an instance record (PS3.3 F.7): the first frame of the
// data set's top-level Pixel Data scaled into 64 x 64 or 128 x 128 pixels,
// aspect ratio kept by black borders: 8-bit MONOCHROME2 for grey images,
// 8-bit PALETTE COLOR for colour ones (RGB, YBR, palette, ...).
//
// A colour icon gets a palette of its own, made by median cut over its
// pixels: colour images in medicine are mostly grey with some colour
// (ultrasound with Doppler, endoscopy, secondary captures), and a fixed
// palette (3-3-2 or a uniform cube) has only a handful of true greys and
// bands them badly, where 256 entries fitted to the icon keep both the grey
// ramp and the colours. Viewers show it as it is; a grey icon would lose
// what makes such images tellable apart.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dataset/directory_keys.h"
#include "dicomdir/internal.h"
#include "vdicom/image.h"

namespace vdicom::dicomdir {
namespace {

constexpr unsigned short kUS = DICOM_VR_CODE('U', 'S');
constexpr unsigned short kCS = DICOM_VR_CODE('C', 'S');
constexpr unsigned short kOB = DICOM_VR_CODE('O', 'B');
constexpr unsigned short kSQ = DICOM_VR_CODE('S', 'Q');

_DICOMELEMENT *Top(VDicomDS &ds, uint32_t tag) { return ds.FindFirstElement(nullptr, tag, 1); }

uint32_t UsValue(VDicomDS &ds, uint32_t tag, uint32_t otherwise) {
    _DICOMELEMENT *e = Top(ds, tag);
    const short *v = e && e->length >= 2 ? ds.GetShortValue(e, 0, 1) : nullptr;
    return v ? static_cast<uint16_t>(*v) : otherwise;
}

std::string Text(VDicomDS &ds, uint32_t tag) {
    _DICOMELEMENT *e = Top(ds, tag);
    const char *t = e && e->length ? ds.GetStringValue(e, 0, 1) : nullptr;
    return t ? t : "";
}

struct Grey {
    uint32_t rows = 0, columns = 0;
    std::vector<int32_t> samples;  // the first frame, row by row
    bool inverted = false;         // MONOCHROME1
};

// The first frame of grey Pixel Data of 8 or 16 bits, native or decoded
// from its encapsulated form; false for anything else (colour, or a frame
// no decoder reads), when the file's own icon is the fallback.
bool ReadFirstFrame(VDicomDS &ds, Grey &grey) {
    _DICOMELEMENT *pixels = Top(ds, kPixelData);
    if (!pixels || pixels->length == 0) return false;
    unsigned short encoding = 0, compression = 0;
    ds.GetTS(&encoding, &compression);
    std::string photometric;
    uint32_t samples = 0, allocated = 0, stored = 0;
    bool signedPixels = false;
    std::vector<unsigned char> raw;
    if (compression != 0 || pixels->length == DICOM_UNDEFINED_LENGTH) {
        // Encapsulated frames: the first one decoded into its stored values.
        _DICOMNATIVEFRAME format{};
        format.uStructSize = sizeof format;
        uint32_t size = 0;
        if (ds.GetNativeFrame(pixels, 0, nullptr, &size, &format) != DICOM_RESULT_SUCCESS || size == 0) return false;
        raw.resize(size);
        if (ds.GetNativeFrame(pixels, 0, raw.data(), &size, &format) != DICOM_RESULT_SUCCESS) return false;
        photometric = format.photometric;
        samples = format.samplesPerPixel;
        grey.rows = format.rows;
        grey.columns = format.columns;
        allocated = format.bitsAllocated;
        stored = format.bitsStored;
        signedPixels = format.pixelRepresentation == 1;
    } else {
        photometric = Text(ds, 0x00280004);
        samples = UsValue(ds, 0x00280002, 1);
        grey.rows = UsValue(ds, 0x00280010, 0);
        grey.columns = UsValue(ds, 0x00280011, 0);
        allocated = UsValue(ds, 0x00280100, 0);
        stored = UsValue(ds, 0x00280101, allocated);
        signedPixels = UsValue(ds, 0x00280103, 0) == 1;
    }
    if (samples != 1 || (photometric != "MONOCHROME2" && photometric != "MONOCHROME1")) return false;
    if (!grey.rows || !grey.columns || (allocated != 8 && allocated != 16) || stored == 0 || stored > allocated)
        return false;
    const uint64_t count = uint64_t{grey.rows} * grey.columns;
    const uint64_t bytes = count * (allocated / 8);
    if (raw.empty()) {
        if (bytes > pixels->length) return false;
        raw.resize(bytes);
        if (!ds.GetBinaryValue(pixels, raw.data(), 0, static_cast<uint32_t>(bytes))) return false;
    } else if (bytes > raw.size()) {
        return false;
    }
    grey.samples.resize(count);
    const uint32_t mask = stored >= 32 ? 0xFFFFFFFFu : (1u << stored) - 1;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t v;
        if (allocated == 8) {
            v = raw[i];
        } else {
            uint16_t w;
            std::memcpy(&w, &raw[2 * i], 2);  // native order, as the set delivers OW
            v = w;
        }
        v &= mask;
        int32_t s = static_cast<int32_t>(v);
        if (signedPixels && (v >> (stored - 1)) & 1) s -= static_cast<int32_t>(mask) + 1;
        grey.samples[i] = s;
    }
    grey.inverted = photometric == "MONOCHROME1";
    return true;
}

// Where icon pixel (x, y) of an image scaled into size x size takes its
// source box from, the aspect ratio kept and the rest left black.
struct Fit {
    double factor;
    uint32_t width, height, left, top;
    Fit(uint32_t rows, uint32_t columns, uint32_t size) {
        factor = static_cast<double>(size) / std::max(rows, columns);
        width = std::min(size, std::max<uint32_t>(1, static_cast<uint32_t>(columns * factor + 0.5)));
        height = std::min(size, std::max<uint32_t>(1, static_cast<uint32_t>(rows * factor + 0.5)));
        left = (size - width) / 2;
        top = (size - height) / 2;
    }
    // Source range [first, last) of icon coordinate i along an axis of n.
    void Range(uint32_t i, uint32_t n, uint32_t &first, uint32_t &last) const {
        first = std::min(n - 1, static_cast<uint32_t>(i / factor));
        last = std::max(first + 1, std::min(n, static_cast<uint32_t>((i + 1) / factor)));
    }
};

// Box-filtered into size x size, the stored range stretched over 0..255.
std::vector<unsigned char> Scale(const Grey &grey, uint32_t size) {
    const auto [lo, hi] = std::minmax_element(grey.samples.begin(), grey.samples.end());
    const double low = *lo, span = std::max(1.0, static_cast<double>(*hi) - *lo);
    const Fit fit(grey.rows, grey.columns, size);
    std::vector<unsigned char> out(size * size, 0);
    for (uint32_t y = 0; y < fit.height; ++y) {
        uint32_t y0, y1;
        fit.Range(y, grey.rows, y0, y1);
        for (uint32_t x = 0; x < fit.width; ++x) {
            uint32_t x0, x1;
            fit.Range(x, grey.columns, x0, x1);
            double sum = 0;
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx) sum += grey.samples[uint64_t{sy} * grey.columns + sx];
            const double mean = sum / (double(y1 - y0) * (x1 - x0));
            double level = (mean - low) * 255.0 / span;
            if (grey.inverted) level = 255.0 - level;
            out[(fit.top + y) * size + fit.left + x] = static_cast<unsigned char>(std::clamp(level + 0.5, 0.0, 255.0));
        }
    }
    return out;
}

struct Colour {
    uint32_t rows = 0, columns = 0;
    std::vector<std::array<uint8_t, 3>> pixels;  // R, G, B of the first frame, row by row
};

// The first frame of a colour image as the library shows it (palette,
// YBR and CMYK converted to RGB, compressed frames decoded); false for a
// grey image or a frame that cannot be read.
bool ReadColourFrame(VDicomDS &ds, Colour &colour) {
    _DICOMELEMENT *pixels = Top(ds, kPixelData);
    if (!pixels || pixels->length == 0) return false;
    const std::string photometric = Text(ds, 0x00280004);
    if (photometric.empty() || photometric.rfind("MONOCHROME", 0) == 0) return false;
    struct_VARO_Bitmap bitmap;
    VARO_InitBitmap(&bitmap, VARO_BITMAP_SIZE, 0, 0, 0);
    struct Freed {
        struct_VARO_Bitmap &b;
        ~Freed() { VARO_FreeBitmap(&b); }
    } freed{bitmap};
    if (ds.GetImage(pixels, &bitmap, VARO_BITMAP_SIZE, 0, 0, 0, 0, nullptr, nullptr) != DICOM_RESULT_SUCCESS) return false;
    if ((bitmap.bitsPerPixel != 24 && bitmap.bitsPerPixel != 8) || bitmap.width < 1 || bitmap.height < 1) return false;
    VARO_RGBQUAD palette[256] = {};
    if (bitmap.bitsPerPixel == 8 && !VARO_GetBitmapPalette(&bitmap, 0, 256, palette)) return false;
    colour.rows = static_cast<uint32_t>(bitmap.height);
    colour.columns = static_cast<uint32_t>(bitmap.width);
    colour.pixels.resize(uint64_t{colour.rows} * colour.columns);
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.bytesPerLine));
    for (int32_t y = 0; y < bitmap.height; ++y) {
        if (VARO_GetBitmapRow(&bitmap, row.data(), y, bitmap.bytesPerLine) <= 0) return false;
        std::array<uint8_t, 3> *out = &colour.pixels[static_cast<size_t>(y) * colour.columns];
        for (int32_t x = 0; x < bitmap.width; ++x) {
            if (bitmap.bitsPerPixel == 8) {
                const VARO_RGBQUAD &q = palette[row[x]];
                out[x] = {q.red, q.green, q.blue};
            } else {
                out[x] = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};  // stored B, G, R
            }
        }
    }
    return true;
}

std::vector<std::array<uint8_t, 3>> ScaleColour(const Colour &colour, uint32_t size) {
    const Fit fit(colour.rows, colour.columns, size);
    std::vector<std::array<uint8_t, 3>> out(size * size, std::array<uint8_t, 3>{0, 0, 0});
    for (uint32_t y = 0; y < fit.height; ++y) {
        uint32_t y0, y1;
        fit.Range(y, colour.rows, y0, y1);
        for (uint32_t x = 0; x < fit.width; ++x) {
            uint32_t x0, x1;
            fit.Range(x, colour.columns, x0, x1);
            double sum[3] = {};
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c) sum[c] += colour.pixels[uint64_t{sy} * colour.columns + sx][c];
            const double n = double(y1 - y0) * (x1 - x0);
            std::array<uint8_t, 3> &o = out[(fit.top + y) * size + fit.left + x];
            for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::clamp(sum[c] / n + 0.5, 0.0, 255.0));
        }
    }
    return out;
}

// Median cut (Heckbert): the box of pixels with the widest channel range
// is split at the median of that channel until there are 256 boxes or no
// box holds two colours; each box's entry is the mean of its pixels.
void MedianCut(const std::vector<std::array<uint8_t, 3>> &pixels, std::array<std::array<uint8_t, 3>, 256> &palette,
               std::vector<unsigned char> &indexes) {
    struct Box {
        uint32_t begin, end;
        int channel;
        int range;
    };
    std::vector<uint32_t> order(pixels.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto measure = [&](Box &box) {
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (uint32_t i = box.begin; i < box.end; ++i)
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min<int>(lo[c], pixels[order[i]][c]);
                hi[c] = std::max<int>(hi[c], pixels[order[i]][c]);
            }
        box.channel = 0;
        box.range = -1;
        for (int c = 0; c < 3; ++c)
            if (hi[c] - lo[c] > box.range) box.range = hi[c] - lo[c], box.channel = c;
    };
    std::vector<Box> boxes{{0, static_cast<uint32_t>(order.size()), 0, 0}};
    measure(boxes[0]);
    while (boxes.size() < 256) {
        size_t widest = 0;
        for (size_t b = 1; b < boxes.size(); ++b)
            if (boxes[b].range > boxes[widest].range) widest = b;
        Box &box = boxes[widest];
        if (box.range <= 0) break;
        const int c = box.channel;
        auto less = [&](uint32_t a, uint32_t b) { return pixels[a][c] < pixels[b][c]; };
        std::sort(order.begin() + box.begin, order.begin() + box.end, less);
        // Split between the median's value and the next one, so equal
        // colours stay in one box and both halves are non-empty.
        uint32_t cut = box.begin + (box.end - box.begin) / 2;
        const uint8_t median = pixels[order[cut]][c];
        while (cut > box.begin && pixels[order[cut - 1]][c] == median) --cut;
        if (cut == box.begin)
            while (cut < box.end && pixels[order[cut]][c] == median) ++cut;
        Box upper{cut, box.end, 0, 0};
        box.end = cut;
        measure(box);
        measure(upper);
        boxes.push_back(upper);
    }
    palette = {};
    indexes.assign(pixels.size(), 0);
    for (size_t b = 0; b < boxes.size(); ++b) {
        double sum[3] = {};
        for (uint32_t i = boxes[b].begin; i < boxes[b].end; ++i) {
            for (int c = 0; c < 3; ++c) sum[c] += pixels[order[i]][c];
            indexes[order[i]] = static_cast<unsigned char>(b);
        }
        const double n = std::max<uint32_t>(1, boxes[b].end - boxes[b].begin);
        for (int c = 0; c < 3; ++c) palette[b][c] = static_cast<uint8_t>(std::clamp(sum[c] / n + 0.5, 0.0, 255.0));
    }
}

bool PutUS(VDicomDS &dir, _DICOMELEMENT *item, uint32_t tag, uint32_t value) {
    _DICOMELEMENT *e = dir.InsertElement(item, 1, tag, kUS, 0, 0);
    const short v = static_cast<short>(value);
    return e && dir.SetShortValue(e, &v, 1);
}

// The icon item's image: 8-bit pixels, with a palette for PALETTE COLOR
// (256 entries of 8 bits, first mapped value 0: PS3.3 C.7.6.3.1.5).
unsigned short PutIcon(VDicomDS &dir, _DICOMELEMENT *record, uint32_t size, const std::vector<unsigned char> &pixels,
                       const std::array<std::array<uint8_t, 3>, 256> *palette) {
    _DICOMELEMENT *sequence = dir.InsertElement(record, 1, kIconImageSequence, kSQ, 1, 0);
    _DICOMELEMENT *item = sequence ? dir.InsertElement(sequence, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND) : nullptr;
    if (!item) return DICOM_RESULT_NO_MEMORY;
    _DICOMELEMENT *photometric = dir.InsertElement(item, 1, 0x00280004, kCS, 0, 0);
    _DICOMELEMENT *data = dir.InsertElement(item, 1, kPixelData, kOB, 0, 0);
    if (!PutUS(dir, item, 0x00280002, 1) || !photometric ||
        !dir.SetStringValue(photometric, palette ? "PALETTE COLOR" : "MONOCHROME2", 1) ||
        !PutUS(dir, item, 0x00280010, size) || !PutUS(dir, item, 0x00280011, size) ||
        !PutUS(dir, item, 0x00280100, 8) || !PutUS(dir, item, 0x00280101, 8) || !PutUS(dir, item, 0x00280102, 7) ||
        !PutUS(dir, item, 0x00280103, 0) || !data ||
        !dir.SetBinaryValue(data, pixels.data(), static_cast<uint32_t>(pixels.size())))
        return DICOM_RESULT_NO_MEMORY;
    if (!palette) return DICOM_RESULT_SUCCESS;
    for (int c = 0; c < 3; ++c) {
        _DICOMELEMENT *descriptor = dir.InsertElement(item, 1, 0x00281101u + c, kUS, 0, 0);
        const short entries[3] = {256, 0, 8};
        if (!descriptor || !dir.SetShortValue(descriptor, entries, 3)) return DICOM_RESULT_NO_MEMORY;
        unsigned char lut[256];
        for (int i = 0; i < 256; ++i) lut[i] = (*palette)[i][c];
        _DICOMELEMENT *table = dir.InsertElement(item, 1, 0x00281201u + c, DICOM_VR_CODE('O', 'W'), 0, 0);
        if (!table || !dir.SetBinaryValue(table, lut, sizeof lut)) return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}

// PS3.3 F.7: 64 x 64 for a small image, else 128 x 128.
uint32_t IconSize(uint32_t rows, uint32_t columns) { return rows <= 64 && columns <= 64 ? 64 : 128; }

unsigned short MakeIcon(VDicomDS &dir, _DICOMELEMENT *record, const Grey &grey) {
    const uint32_t size = IconSize(grey.rows, grey.columns);
    return PutIcon(dir, record, size, Scale(grey, size), nullptr);
}

unsigned short MakeColourIcon(VDicomDS &dir, _DICOMELEMENT *record, const Colour &colour) {
    const uint32_t size = IconSize(colour.rows, colour.columns);
    std::array<std::array<uint8_t, 3>, 256> palette;
    std::vector<unsigned char> indexes;
    MedianCut(ScaleColour(colour, size), palette, indexes);
    return PutIcon(dir, record, size, indexes, &palette);
}

}  // namespace

unsigned short InsertIcon(VDicomDS &dir, _DICOMELEMENT *record, VDicomDS &ds) {
    // Inserting a file again replaces its icon.
    for (_DICOMELEMENT *e = dir.GetChildElement(record, 1); e; e = dir.GetNextElement(e, 1, 1))
        if (e->tag == kIconImageSequence) {
            dir.DeleteElement(e);
            break;
        }
    vdicom::detail::QuietItems quiet(dir);
    try {
        Grey grey;
        if (ReadFirstFrame(ds, grey)) return MakeIcon(dir, record, grey);
        Colour colour;
        if (ReadColourFrame(ds, colour)) return MakeColourIcon(dir, record, colour);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    // No pixel data this code can read: the data set's own icon, if any.
    _DICOMELEMENT *own = Top(ds, kIconImageSequence);
    if (!own || own->length != DICOM_UNDEFINED_LENGTH || !ds.GetChildElement(own, 1)) return DICOM_RESULT_SUCCESS;
    _DICOMELEMENT *sequence = dir.InsertElement(record, 1, kIconImageSequence, kSQ, 1, 0);
    if (!sequence) return DICOM_RESULT_NO_MEMORY;
    return dir.CopyDS(sequence, &ds, own);
}

}  // namespace vdicom::dicomdir
