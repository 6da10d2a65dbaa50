/*
 * Turns frame 0 of an uncompressed source image into the elements of a print item. ReadFrame
 * decodes the stored bytes into a Pixels, either one grey value per pixel or three colour planes,
 * and GreyFromStored brings grey to 8 or 12 bits. AddBoxImage then converts between grey and
 * colour as the caller asks, packs the bytes and writes the describing elements before the pixel
 * data. Element failures gather in r.failed, which is examined once at the end.
 */
#include "print/box_image.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "vdicom/dictionary.h"
#include "vdicom/image.h"

namespace vdicom::print {

namespace {

constexpr uint32_t kSamplesPerPixel = 0x00280002u;
constexpr uint32_t kPhotometric = 0x00280004u;
constexpr uint32_t kPlanarConfiguration = 0x00280006u;
constexpr uint32_t kRows = 0x00280010u;
constexpr uint32_t kColumns = 0x00280011u;
constexpr uint32_t kPixelAspectRatio = 0x00280034u;
constexpr uint32_t kBitsAllocated = 0x00280100u;
constexpr uint32_t kBitsStored = 0x00280101u;
constexpr uint32_t kHighBit = 0x00280102u;
constexpr uint32_t kPixelRepresentation = 0x00280103u;

// ReadFrame fills either grey or rgb, and colour tells which. monochrome1 only records the
// polarity: the grey values are kept as stored.
struct Pixels {
    uint32_t rows = 0, columns = 0;
    bool colour = false;
    bool monochrome1 = false;
    unsigned bits = 8;           // 8 or 12 for grey, 8 for colour
    std::vector<uint16_t> grey;  // one value per pixel
    std::vector<uint8_t> rgb;    // R plane, G plane, B plane
};

// Grey values of the stored pixels: kept when they fit 8 or 12 bits
// unsigned, else the frame's range stretched onto 12 bits, which is what a
// printer takes (PS3.4 H.4.3.1: Bits Stored 8 or 12).
void GreyFromStored(const std::vector<int32_t> &values, const _DICOMIMAGE &info, Pixels &out) {
    const bool fits8 = info.bitsAllocated == 8 && !info.pixelRepresentation;
    // Signed pixels pass neither test, so a negative value never reaches the plain cast to
    // uint16_t below.
    const bool fits12 = info.bitsStored <= 12 && !info.pixelRepresentation;
    out.grey.resize(values.size());
    if (fits8 || fits12) {
        out.bits = fits8 ? 8 : 12;
        for (size_t i = 0; i < values.size(); ++i) out.grey[i] = static_cast<uint16_t>(values[i]);
        return;
    }
    out.bits = 12;
    auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    // For an empty frame minmax_element returns end iterators, which must not be read, hence the
    // empty tests.
    const int64_t low = values.empty() ? 0 : *lo, span = values.empty() ? 0 : *hi - *lo;
    // With values from -1000 to 2000 the span is 3000, and 500 becomes 1500 * 4095 / 3000 = 2047.
    // A flat frame becomes 0 and avoids a division by zero.
    for (size_t i = 0; i < values.size(); ++i)
        out.grey[i] = span ? static_cast<uint16_t>((static_cast<int64_t>(values[i]) - low) * 4095 / span) : 0;
}

int ReadFrame(VDicomDS &source, Pixels &out) {
    _DICOMELEMENT *pixel = ChildOf(source, nullptr, kPixelData);
    if (!pixel) return DICOM_RESULT_BAD_IMAGE;
    _DICOMIMAGE info{};
    if (unsigned short rc = source.GetInfoImage(pixel, &info, 0)) return rc;
    // An undefined length marks encapsulated pixel data, which cannot be read as plain samples.
    if (info.compression || pixel->length == 0xFFFFFFFFu) return DICOM_RESULT_UNSUPPORTED_COMPRESSION;
    uint32_t size = 0;
    // The call without a buffer asks for the size; the second one below fetches the bytes.
    if (unsigned short rc = source.GetFrameBinaryData(pixel, 0, nullptr, &size)) return rc;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    if (unsigned short rc = source.GetFrameBinaryData(pixel, 0, bytes.data(), &size)) return rc;
    unsigned short encoding = 0, compression = 0;
    source.GetTS(&encoding, &compression);
    const bool bigEndian = (encoding & DICOM_DS_BIG_ENDIAN) != 0;
    const uint64_t count = static_cast<uint64_t>(info.rows) * info.columns;
    out.rows = info.rows;
    out.columns = info.columns;
    try {
        if (info.samplesPerPixel == 1 && (info.photometricCode == DICOM_PHOTOMETRIC_MONOCHROME1 ||
                                          info.photometricCode == DICOM_PHOTOMETRIC_MONOCHROME2)) {
            if (info.bitsAllocated != 8 && info.bitsAllocated != 16) return DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC;
            const uint32_t unit = info.bitsAllocated / 8;
            // Done before any allocation or indexing by count: 512 x 512 pixels of 16 bits need
            // 524288 bytes.
            if (bytes.size() < count * unit) return DICOM_RESULT_BAD_IMAGE;
            std::vector<int32_t> values(count);
            // With 12 bits stored and high bit 15 the shift is 4 and the mask 4095, so 0x1230
            // yields 0x123.
            const uint32_t shift = info.highBit + 1 - info.bitsStored;
            const uint32_t mask = (1u << info.bitsStored) - 1;
            for (uint64_t i = 0; i < count; ++i) {
                uint32_t raw = bytes[i * unit];
                // Bytes 0x12 0x34 read as 0x1234 in a big-endian set and as 0x3412 otherwise.
                if (unit == 2)
                    raw = bigEndian ? (raw << 8 | bytes[i * 2 + 1]) : (raw | static_cast<uint32_t>(bytes[i * 2 + 1]) << 8);
                raw = (raw >> shift) & mask;
                int32_t v = static_cast<int32_t>(raw);
                // Sign extension from the top stored bit: with 12 bits, 0xFFF becomes 4095 - 4096
                // = -1.
                if (info.pixelRepresentation && (raw >> (info.bitsStored - 1)) & 1) v -= static_cast<int32_t>(mask) + 1;
                values[i] = v;
            }
            out.monochrome1 = info.photometricCode == DICOM_PHOTOMETRIC_MONOCHROME1;
            GreyFromStored(values, info, out);
            return 0;
        }
        if (info.samplesPerPixel == 3 && info.photometricCode == DICOM_PHOTOMETRIC_RGB && info.bitsAllocated == 8) {
            if (bytes.size() < count * 3) return DICOM_RESULT_BAD_IMAGE;
            out.colour = true;
            out.rgb.resize(count * 3);
            // Gathers either layout into planes. For 4 pixels, sample 2 of pixel 1 comes from byte
            // 5 when interleaved and goes to index 9.
            for (uint64_t i = 0; i < count; ++i)
                for (int s = 0; s < 3; ++s)
                    out.rgb[s * count + i] = info.planarConfiguration ? bytes[s * count + i] : bytes[i * 3 + s];
            return 0;
        }
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC;
}

}  // namespace

int AddBoxImage(RequestSet &r, _DICOMELEMENT *item, VDicomDS &source, bool grayscale) {
    Pixels p;
    if (int rc = ReadFrame(source, p)) return rc;
    const uint64_t count = static_cast<uint64_t>(p.rows) * p.columns;
    std::vector<uint8_t> data;
    try {
        if (grayscale) {
            if (p.colour) {
                // ITU-R BT.601 luma: a colour image on a grey printer.
                p.grey.resize(count);
                // The weights add up to 1000 and 500 rounds: pure red 255 gives 76745 / 1000 = 76,
                // and white stays 255.
                for (uint64_t i = 0; i < count; ++i)
                    p.grey[i] = static_cast<uint16_t>(
                        (299 * p.rgb[i] + 587 * p.rgb[count + i] + 114 * p.rgb[2 * count + i] + 500) / 1000);
                p.bits = 8;
            }
            const uint32_t unit = p.bits == 8 ? 1 : 2;
            // Pixel data must have an even length, so an odd 8-bit frame gets one zero byte.
            data.resize(count * unit + (count * unit) % 2);
            for (uint64_t i = 0; i < count; ++i) {
                if (unit == 1) {
                    data[i] = static_cast<uint8_t>(p.grey[i]);
                } else {
                    // 12-bit values take two bytes, the low one first.
                    data[2 * i] = static_cast<uint8_t>(p.grey[i]);
                    data[2 * i + 1] = static_cast<uint8_t>(p.grey[i] >> 8);
                }
            }
        } else {
            if (!p.colour) {
                p.rgb.resize(count * 3);
                for (uint64_t i = 0; i < count; ++i) {
                    // Dropping four bits brings 12-bit grey to 8: 4095 becomes 255.
                    uint16_t v = p.bits == 8 ? p.grey[i] : static_cast<uint16_t>(p.grey[i] >> 4);
                    // RGB has no inverted form, so the polarity is applied to the values here.
                    if (p.monochrome1) v = static_cast<uint16_t>(255 - v);
                    p.rgb[i] = p.rgb[count + i] = p.rgb[2 * count + i] = static_cast<uint8_t>(v);
                }
            }
            data = p.rgb;
            if (data.size() % 2) data.push_back(0);
        }
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    const bool grey = grayscale;
    const int32_t bits = grey ? static_cast<int32_t>(p.bits) : 8;
    r.Integer(item, kSamplesPerPixel, grey ? 1 : 3);
    // Grey output keeps its values and declares the polarity instead.
    r.Text(item, kPhotometric, grey ? (p.monochrome1 && !p.colour ? "MONOCHROME1" : "MONOCHROME2") : "RGB");
    // The Basic Color Image Sequence takes frame interleave (PS3.4 H.4.3.2).
    if (!grey) r.Integer(item, kPlanarConfiguration, 1);
    r.Integer(item, kRows, static_cast<int32_t>(p.rows));
    r.Integer(item, kColumns, static_cast<int32_t>(p.columns));
    if (_DICOMELEMENT *ratio = ChildOf(source, nullptr, kPixelAspectRatio)) {
        char text[65];
        ValueText(source, ratio, text);
        if (text[0]) r.Text(item, kPixelAspectRatio, text);
    }
    r.Integer(item, kBitsAllocated, bits == 8 ? 8 : 16);
    r.Integer(item, kBitsStored, bits);
    // Samples are right-aligned, so the high bit is 11 for 12 bits and 7 for 8.
    r.Integer(item, kHighBit, bits - 1);
    r.Integer(item, kPixelRepresentation, 0);
    _DICOMELEMENT *pixel = r.Insert(item, kPixelData, DICOM_VR_CODE('O', 'W'));
    if (pixel && !r.ds.SetBinaryValue(pixel, data.data(), static_cast<uint32_t>(data.size()))) r.failed = true;
    return r.failed ? DICOM_RESULT_NO_MEMORY : 0;
}

}  // namespace vdicom::print
