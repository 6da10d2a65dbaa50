// The icon of an instance record (PS3.3 F.7): the first frame of the
// data set's top-level Pixel Data scaled into 64 x 64 or 128 x 128 pixels,
// 8-bit MONOCHROME2, aspect ratio kept by black borders.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dataset/directory_keys.h"
#include "dicomdir/internal.h"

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

// Box-filtered into size x size, the stored range stretched over 0..255.
std::vector<unsigned char> Scale(const Grey &grey, uint32_t size) {
    const auto [lo, hi] = std::minmax_element(grey.samples.begin(), grey.samples.end());
    const double low = *lo, span = std::max(1.0, static_cast<double>(*hi) - *lo);
    const double factor = static_cast<double>(size) / std::max(grey.rows, grey.columns);
    const uint32_t width = std::max<uint32_t>(1, static_cast<uint32_t>(grey.columns * factor + 0.5));
    const uint32_t height = std::max<uint32_t>(1, static_cast<uint32_t>(grey.rows * factor + 0.5));
    const uint32_t left = (size - std::min(width, size)) / 2, top = (size - std::min(height, size)) / 2;
    std::vector<unsigned char> out(size * size, 0);
    for (uint32_t y = 0; y < height && y < size; ++y) {
        const uint32_t y0 = std::min(grey.rows - 1, static_cast<uint32_t>(y / factor));
        const uint32_t y1 = std::max(y0 + 1, std::min(grey.rows, static_cast<uint32_t>((y + 1) / factor)));
        for (uint32_t x = 0; x < width && x < size; ++x) {
            const uint32_t x0 = std::min(grey.columns - 1, static_cast<uint32_t>(x / factor));
            const uint32_t x1 = std::max(x0 + 1, std::min(grey.columns, static_cast<uint32_t>((x + 1) / factor)));
            double sum = 0;
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx) sum += grey.samples[uint64_t{sy} * grey.columns + sx];
            const double mean = sum / (double(y1 - y0) * (x1 - x0));
            double level = (mean - low) * 255.0 / span;
            if (grey.inverted) level = 255.0 - level;
            out[(top + y) * size + left + x] = static_cast<unsigned char>(std::clamp(level + 0.5, 0.0, 255.0));
        }
    }
    return out;
}

bool PutUS(VDicomDS &dir, _DICOMELEMENT *item, uint32_t tag, uint32_t value) {
    _DICOMELEMENT *e = dir.InsertElement(item, 1, tag, kUS, 0, 0);
    const short v = static_cast<short>(value);
    return e && dir.SetShortValue(e, &v, 1);
}

unsigned short MakeIcon(VDicomDS &dir, _DICOMELEMENT *record, const Grey &grey) {
    // PS3.3 F.7: 64 x 64 for a small image, else 128 x 128.
    const uint32_t size = grey.rows <= 64 && grey.columns <= 64 ? 64 : 128;
    const std::vector<unsigned char> pixels = Scale(grey, size);
    _DICOMELEMENT *sequence = dir.InsertElement(record, 1, kIconImageSequence, kSQ, 1, 0);
    _DICOMELEMENT *item = sequence ? dir.InsertElement(sequence, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND) : nullptr;
    if (!item) return DICOM_RESULT_NO_MEMORY;
    _DICOMELEMENT *photometric = dir.InsertElement(item, 1, 0x00280004, kCS, 0, 0);
    _DICOMELEMENT *data = dir.InsertElement(item, 1, kPixelData, kOB, 0, 0);
    if (!PutUS(dir, item, 0x00280002, 1) || !photometric || !dir.SetStringValue(photometric, "MONOCHROME2", 1) ||
        !PutUS(dir, item, 0x00280010, size) || !PutUS(dir, item, 0x00280011, size) ||
        !PutUS(dir, item, 0x00280100, 8) || !PutUS(dir, item, 0x00280101, 8) || !PutUS(dir, item, 0x00280102, 7) ||
        !PutUS(dir, item, 0x00280103, 0) || !data ||
        !dir.SetBinaryValue(data, pixels.data(), static_cast<uint32_t>(pixels.size())))
        return DICOM_RESULT_NO_MEMORY;
    return DICOM_RESULT_SUCCESS;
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
