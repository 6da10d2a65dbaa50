// Reading the image information record of a frame: image pixel attributes
// (PS3.3 C.7.6.3), palettes (C.7.6.3.1.5, C.7.9), resolution, frame size,
// and where the frame's bytes are.
#include "image/image_info.h"

#include <cmath>
#include <cstring>

#include "foundation/alloc.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kPixelData = 0x7FE00010u;
constexpr uint32_t kNumberOfFrames = 0x00280008u;

const char *const kPhotometric[] = {"MONOCHROME1", "MONOCHROME2", "PALETTE COLOR", "RGB", "ARGB",
                                    "CMYK", "YBR_FULL_422", "YBR_FULL", "YBR_RCT", "YBR_ICT"};

bool ReadU32(VDicomDS &ds, _DICOMELEMENT *element, uint32_t tag, uint32_t *out) {
    int32_t v = 0;
    if (ds.FindGetValue(element, tag, &v, 0, 1, DICOM_VALUE_LONG) != 1) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

uint32_t ReadU32Or(VDicomDS &ds, _DICOMELEMENT *element, uint32_t tag, uint32_t fallback) {
    uint32_t v = fallback;
    return ReadU32(ds, element, tag, &v) ? v : fallback;
}

// The element with the tag at element's level, else at each enclosing
// level up to the top (as typed value reads look attributes up).
_DICOMELEMENT *FindUp(VDicomDS &ds, _DICOMELEMENT *element, uint32_t tag) {
    for (_DICOMELEMENT *level = element;;) {
        if (_DICOMELEMENT *found = ds.FindFirstElement(level, tag, 1)) return found;
        _DICOMELEMENT *item = level ? ds.GetParentElement(level) : nullptr;
        if (!item) return nullptr;
        // The enclosing level is that of the sequence holding the item.
        level = ds.GetParentElement(item);
        if (!level) return nullptr;
    }
}

struct Colour {
    uint32_t descriptor;
    uint32_t data;
    uint32_t segmented;
    uint32_t *entries, *first, *bits;
    uint16_t **values;
};

// Reads the whole value of an element as 16-bit words in native order.
bool ReadWords(VDicomDS &ds, _DICOMELEMENT *element, std::vector<uint16_t> &words) {
    if (!element || element->length == DICOM_UNDEFINED_LENGTH) return false;
    words.assign(element->length / 2, 0);
    return words.empty() || ds.GetBinaryValue(element, words.data(), 0, static_cast<uint32_t>(words.size() * 2));
}

unsigned short ReadPalettes(VDicomDS &ds, _DICOMELEMENT *element, _IMAGEINFO *info) {
    Colour colours[3] = {
        {0x00281101u, 0x00281201u, 0x00281221u, &info->redEntries, &info->redFirst, &info->redBits, &info->redData},
        {0x00281102u, 0x00281202u, 0x00281222u, &info->greenEntries, &info->greenFirst, &info->greenBits,
         &info->greenData},
        {0x00281103u, 0x00281203u, 0x00281223u, &info->blueEntries, &info->blueFirst, &info->blueBits,
         &info->blueData},
    };
    bool redSegmented = false;
    for (int c = 0; c < 3; ++c) {
        Colour &colour = colours[c];
        const uint32_t entries = *colour.entries;
        if (!entries) continue;
        auto *data = static_cast<uint16_t *>(vdicom::Allocate(entries, 2));
        if (!data) {
            FreeInfoImage(info);
            return DICOM_RESULT_NO_MEMORY;
        }
        std::memset(data, 0, static_cast<size_t>(entries) * 2);
        *colour.values = data;
        _DICOMELEMENT *plain = FindUp(ds, element, colour.data);
        if (plain && plain->length != DICOM_UNDEFINED_LENGTH && (c != 0 ? !redSegmented : true)) {
            const uint32_t bytes = plain->length < entries * 2 ? plain->length & ~1u : entries * 2;
            if (bytes && !ds.GetBinaryValue(plain, data, 0, bytes)) {
                FreeInfoImage(info);
                return DICOM_RESULT_READ_FAILED;
            }
            continue;
        }
        _DICOMELEMENT *segmented = FindUp(ds, element, colour.segmented);
        if (!segmented) continue;
        if (c == 0) redSegmented = true;
        // PS3.3 C.7.9.2: segmented palette data has 16-bit entries.
        if (info->redBits != 16 || info->greenBits != 16 || info->blueBits != 16) {
            FreeInfoImage(info);
            return DICOM_RESULT_BAD_VALUE;
        }
        std::vector<uint16_t> words;
        if (!ReadWords(ds, segmented, words)) {
            FreeInfoImage(info);
            return DICOM_RESULT_READ_FAILED;
        }
        const unsigned short result =
            ExpandSegmentedPalette(words.data(), static_cast<uint32_t>(words.size()), data, entries);
        if (result) {
            FreeInfoImage(info);
            return result;
        }
    }
    return DICOM_RESULT_SUCCESS;
}

uint32_t Resolution(double spacing) {
    if (!(spacing > 0)) return 0;
    const double dpi = std::trunc(25.4 / spacing + 0.5);
    return dpi >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(dpi);
}

}  // namespace

const char *PhotometricText(uint32_t code) { return code < 10 ? kPhotometric[code] : nullptr; }

unsigned short ExpandSegmentedPalette(const uint16_t *input, uint32_t words, uint16_t *output, uint32_t entries) {
    uint32_t written = 0;
    auto put = [&](uint32_t value) {
        if (written < entries) output[written] = static_cast<uint16_t>(value);
        ++written;
    };
    auto last = [&]() -> int64_t { return written ? output[(written <= entries ? written : entries) - 1] : 0; };
    // Expands the segments from word `at` on; `limit` segments (0: up to the
    // end of the input), indirect segments allowed when `top`.
    auto expand = [&](auto &self, uint32_t at, uint32_t limit, bool top) -> unsigned short {
        uint32_t done = 0;
        while ((limit ? done < limit : at < words) && written < entries) {
            if (at >= words) return top ? DICOM_RESULT_SUCCESS : DICOM_RESULT_BAD_PARAMETER;
            const uint32_t opcode = input[at];
            if (opcode == 0) {  // discrete
                if (at + 1 >= words) return top ? DICOM_RESULT_SUCCESS : DICOM_RESULT_BAD_PARAMETER;
                const uint32_t n = input[at + 1];
                for (uint32_t i = 0; i < n && at + 2 + i < words; ++i) put(input[at + 2 + i]);
                at += 2 + n;
            } else if (opcode == 1) {  // linear, from the last value written
                if (at + 2 >= words) return top ? DICOM_RESULT_SUCCESS : DICOM_RESULT_BAD_PARAMETER;
                const uint32_t n = input[at + 1];
                const int64_t y0 = last(), y1 = input[at + 2];
                // Each step rounded to the nearest value (halves to even), as
                // pydicom interpolates; truncation pulled a falling ramp up.
                for (uint32_t i = 1; i <= n && written < entries; ++i)
                    put(static_cast<uint32_t>(std::llrint(double(y0) + double(y1 - y0) * i / n)));
                at += 3;
            } else if (opcode == 2 && top) {  // indirect: k segments found at a byte offset
                if (at + 3 >= words) return DICOM_RESULT_BAD_PARAMETER;
                const uint32_t k = input[at + 1];
                // PS3.3 C.7.9.2: the offset is 32 bits, least significant word first.
                const uint32_t offset = input[at + 2] | (static_cast<uint32_t>(input[at + 3]) << 16);
                if (k) {
                    const unsigned short result = self(self, offset / 2, k, false);
                    if (result) return result;
                }
                at += 4;
            } else {
                return DICOM_RESULT_BAD_ITEM;
            }
            ++done;
        }
        return DICOM_RESULT_SUCCESS;
    };
    return expand(expand, 0, 0, true);
}

void FreeInfoImage(_IMAGEINFO *info) {
    if (!info) return;
    vdicom::Release(info->redData);
    vdicom::Release(info->greenData);
    vdicom::Release(info->blueData);
    info->redData = info->greenData = info->blueData = nullptr;
}

unsigned short LocateEncapsulatedFrames(VDicomDS &ds, _DICOMELEMENT *element, uint32_t compression,
                                        std::vector<FrameSpan> &frames, FrameSource *source) {
    frames.clear();
    *source = FrameSource::kNone;
    std::vector<_DICOMELEMENT *> items;
    for (_DICOMELEMENT *child = ds.GetChildElement(element, 1); child; child = ds.GetNextElement(child, 1, 1)) {
        if (child->tag != 0xFFFEE000u || child->length == DICOM_UNDEFINED_LENGTH) return DICOM_RESULT_BAD_IMAGE;
        items.push_back(child);
    }
    if (items.empty()) return DICOM_RESULT_SUCCESS;
    if (items.size() == 1) {
        // A lone item: a writer that left out the offset table.
        if (items[0]->length >= 4) {
            frames.push_back({items[0], 1});
            *source = FrameSource::kSingleFrame;
        }
        return DICOM_RESULT_SUCCESS;
    }
    const size_t fragments = items.size() - 1;
    // Byte position of each fragment's item header from the first one's.
    std::vector<uint64_t> positions(fragments);
    uint64_t position = 0;
    for (size_t i = 0; i < fragments; ++i) {
        positions[i] = position;
        position += 8 + static_cast<uint64_t>(items[i + 1]->length);
    }
    // Frames from offsets of the first fragment of each frame; false when an
    // offset does not fall on a fragment or they do not rise.
    auto fromOffsets = [&](const std::vector<uint64_t> &offsets) {
        if (offsets.empty() || offsets[0] != 0) return false;
        std::vector<size_t> starts;
        size_t at = 0;
        for (uint64_t offset : offsets) {
            while (at < fragments && positions[at] < offset) ++at;
            if (at >= fragments || positions[at] != offset || (!starts.empty() && starts.back() == at)) return false;
            starts.push_back(at);
        }
        for (size_t f = 0; f < starts.size(); ++f) {
            const size_t end = f + 1 < starts.size() ? starts[f + 1] : fragments;
            frames.push_back({items[starts[f] + 1], static_cast<uint32_t>(end - starts[f])});
        }
        return true;
    };

    // PS3.5 A.4: the Basic Offset Table, when filled, holds the offset of
    // each frame's first fragment.
    _DICOMELEMENT *table = items[0];
    if (table->length >= 4 && table->length % 4 == 0) {
        std::vector<unsigned char> bytes(table->length);
        if (ds.GetBinaryValue(table, bytes.data(), 0, table->length)) {
            std::vector<uint64_t> offsets(table->length / 4);
            for (size_t i = 0; i < offsets.size(); ++i)
                offsets[i] = bytes[4 * i] | (bytes[4 * i + 1] << 8) | (bytes[4 * i + 2] << 16) |
                             (static_cast<uint64_t>(bytes[4 * i + 3]) << 24);
            if (fromOffsets(offsets)) {
                *source = FrameSource::kBasicOffsetTable;
                return DICOM_RESULT_SUCCESS;
            }
            frames.clear();
        }
    }
    // PS3.5 A.4: the Extended Offset Table (7FE0,0001) beside Pixel Data, of
    // 64-bit offsets, stands in for an empty Basic Offset Table.
    if (_DICOMELEMENT *extended = ds.FindFirstElement(element, 0x7FE00001u, 1);
        extended && extended->length != DICOM_UNDEFINED_LENGTH && extended->length >= 8 && extended->length % 8 == 0) {
        std::vector<uint64_t> offsets(extended->length / 8);
        if (ds.GetBinaryValue(extended, offsets.data(), 0, extended->length) && fromOffsets(offsets)) {
            *source = FrameSource::kExtendedOffsetTable;
            return DICOM_RESULT_SUCCESS;
        }
        frames.clear();
    }
    uint32_t declared = 1;
    if (!ReadU32(ds, element, kNumberOfFrames, &declared) || declared < 1) declared = 1;
    // PS3.5 A.4.2: every RLE frame is one fragment.
    if (compression == 1 || declared == fragments) {
        for (size_t i = 0; i < fragments; ++i) frames.push_back({items[i + 1], 1});
        *source = FrameSource::kOnePerFragment;
        return DICOM_RESULT_SUCCESS;
    }
    if (declared == 1) {
        frames.push_back({items[1], static_cast<uint32_t>(fragments)});
        *source = FrameSource::kSingleFrame;
        return DICOM_RESULT_SUCCESS;
    }
    // Otherwise each frame starts with its codestream's first marker: JPEG
    // and JPEG-LS SOI (FF D8 FF), JPEG 2000 SOC and SIZ (FF 4F FF 51).
    const bool jpeg = compression >= 2 && compression <= 5, j2k = compression == 6 || compression == 7;
    auto starts = [&](_DICOMELEMENT *item) {
        unsigned char head[4] = {};
        if (item->length < 4 || !ds.GetBinaryValue(item, head, 0, 4)) return false;
        const bool soi = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
        const bool soc = head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51;
        return jpeg ? soi : j2k ? soc : (soi || soc);
    };
    for (size_t i = 0; i < fragments; ++i) {
        if (i == 0 || starts(items[i + 1])) frames.push_back({items[i + 1], 1});
        else ++frames.back().items;
    }
    *source = FrameSource::kMarkers;
    return DICOM_RESULT_SUCCESS;
}

unsigned short ReadInfoImage(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frame, bool readPalette,
                             _IMAGEINFO *info) {
    std::memset(info, 0, sizeof *info);
    unsigned short encoding = 0, compression = 0;
    ds.GetTS(&encoding, &compression, nullptr);
    info->compression = compression;

    if (!ReadU32(ds, element, 0x00280010u, &info->rows) || !ReadU32(ds, element, 0x00280011u, &info->columns))
        return DICOM_RESULT_BAD_VALUE;
    // Every frame size and pixel position below divides by these.
    if (!info->rows || !info->columns) return DICOM_RESULT_BAD_VALUE;

    uint32_t *descriptors[3][3] = {{&info->redEntries, &info->redFirst, &info->redBits},
                                   {&info->greenEntries, &info->greenFirst, &info->greenBits},
                                   {&info->blueEntries, &info->blueFirst, &info->blueBits}};
    bool anyPalette = false;
    for (int c = 0; c < 3; ++c) {
        int32_t d[3] = {0, 0, 0};
        const uint32_t n = ds.FindGetValue(element, 0x00281101u + c, d, 0, 3, DICOM_VALUE_LONG);
        if (!n) continue;
        // PS3.3 C.7.6.3.1.5: 0 entries means 65536; the first value is a
        // 16-bit number whatever its VR.
        *descriptors[c][0] = (d[0] & 0xFFFF) ? (d[0] & 0xFFFF) : 65536;
        *descriptors[c][1] = n > 1 ? static_cast<uint32_t>(d[1]) & 0xFFFF : 0;
        *descriptors[c][2] = n > 2 ? static_cast<uint32_t>(d[2]) : 0;
        if (*descriptors[c][0] > info->paletteEntries) info->paletteEntries = *descriptors[c][0];
        if (!anyPalette || *descriptors[c][1] < info->paletteFirst) info->paletteFirst = *descriptors[c][1];
        anyPalette = true;
    }
    if (readPalette) {
        const unsigned short result = ReadPalettes(ds, element, info);
        if (result) return result;
    }

    info->bitsStored = ReadU32Or(ds, element, 0x00280101u, 0);
    info->bitsAllocated = ReadU32Or(ds, element, 0x00280100u, 0);
    info->highBit = ReadU32Or(ds, element, 0x00280102u, 0);
    info->pixelRepresentation = ReadU32Or(ds, element, 0x00280103u, 0);

    auto extreme = [&](uint32_t tag, uint32_t fallback, int32_t *value, uint32_t *present) {
        uint32_t raw = 0;
        if (!ReadU32(ds, element, tag, &raw) && !ReadU32(ds, element, fallback, &raw)) return;
        *present = 1;
        *value = info->pixelRepresentation == 1 ? static_cast<int16_t>(raw & 0xFFFF)
                                                 : static_cast<int32_t>(raw & 0xFFFF);
    };
    extreme(0x00280106u, 0x00280104u, &info->smallestValue, &info->smallestPresent);
    extreme(0x00280107u, 0x00280105u, &info->largestValue, &info->largestPresent);

    info->samplesPerPixel = ReadU32Or(ds, element, 0x00280002u, 1);
    if (!info->samplesPerPixel) info->samplesPerPixel = 1;
    if (info->samplesPerPixel > 1) info->planarConfiguration = ReadU32Or(ds, element, 0x00280006u, 0);
    // PS3.3 C.7.6.3.1.3: colour-by-pixel images are unsigned.
    if (info->samplesPerPixel == 3) info->pixelRepresentation = 0;

    unsigned short pending = DICOM_RESULT_SUCCESS;
    char text[31] = {};
    const uint32_t length = ds.FindGetValue(element, 0x00280004u, text, 0, 30, DICOM_VALUE_CHAR);
    text[length < 30 ? length : 30] = 0;
    std::memcpy(info->photometric, text, sizeof text);
    uint32_t code = 0;
    if (length) {
        code = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < 10; ++i)
            if (std::strcmp(text, kPhotometric[i]) == 0) code = i;
        if (code == 0xFFFFFFFFu) {
            // Filled on as if grey or colour by the samples, so that frame
            // counts and locations are still known.
            pending = DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC;
            code = info->samplesPerPixel == 3 ? DICOM_PHOTOMETRIC_YBR_FULL : DICOM_PHOTOMETRIC_MONOCHROME2;
        }
    }
    info->photometricCode = pending ? 0xFFFFFFFFu : code;
    const bool oneBit = code == DICOM_PHOTOMETRIC_MONOCHROME2 && info->bitsStored == 1 && info->bitsAllocated == 1 &&
                        info->highBit == 0;
    switch (code) {
        case DICOM_PHOTOMETRIC_MONOCHROME1:
        case DICOM_PHOTOMETRIC_MONOCHROME2:
            info->bitsPerPixel = oneBit ? 1 : 8;
            info->grey = oneBit ? 0 : 1;
            break;
        case DICOM_PHOTOMETRIC_PALETTE_COLOR:
            info->bitsPerPixel = info->paletteEntries <= 256 ? 8 : 24;
            break;
        case DICOM_PHOTOMETRIC_RGB:
        case DICOM_PHOTOMETRIC_ARGB:
        case DICOM_PHOTOMETRIC_CMYK: info->bitsPerPixel = 24; break;
        default:
            info->bitsPerPixel = info->samplesPerPixel == 3 ? 24 : 8;
            info->grey = info->samplesPerPixel == 3 ? 0 : 1;
            break;
    }
    if (info->grey && info->bitsPerPixel == 8 &&
        (info->bitsAllocated == 12 || info->bitsAllocated == 16 || info->bitsAllocated == 32))
        info->bitsPerPixel = 16;
    if (info->grey && info->bitsAllocated == 24) return DICOM_RESULT_BAD_IMAGE;

    static const uint32_t kSpacing[] = {0x00280030u, 0x00181164u, 0x00182010u};
    for (uint32_t tag : kSpacing) {
        double spacing[2] = {0, 0};
        if (ds.FindGetValue(element, tag, spacing, 0, 2, DICOM_VALUE_DOUBLE) != 2) continue;
        // PS3.3 10.7.1.3: row spacing first, then column spacing.
        info->yResolution = Resolution(spacing[0]);
        info->xResolution = Resolution(spacing[1]);
        break;
    }
    info->order = info->bitsPerPixel == 16 ? 2 : info->bitsPerPixel == 24 ? 1 : 0;
    info->viewPerspective = 1;

    // Without Bits Allocated there is no frame size at all.
    if (!info->bitsAllocated) return DICOM_RESULT_BAD_VALUE;
    const uint64_t pixels = static_cast<uint64_t>(info->rows) * info->columns;
    const bool packedBits = info->samplesPerPixel == 1 && info->bitsAllocated == 1;
    // PS3.5 8.1.1: one-bit pixels run on across rows and frames.
    const uint64_t frameBits = packedBits ? pixels : 0;
    uint64_t frameSize = packedBits ? (pixels + 7) / 8
                                          : static_cast<uint64_t>((info->bitsAllocated - 1) / 8 + 1) *
                                                info->samplesPerPixel * pixels;
    // PS3.5 8.1.1: cells of 12 bits are packed, two in three bytes.
    if (info->bitsAllocated == 12) frameSize = (pixels * info->samplesPerPixel * 12 + 7) / 8;
    // PS3.3 C.7.6.3.1.2: native YBR_FULL_422 holds two Y, one Cb and one Cr
    // for every two pixels.
    if (compression == 0 && code == DICOM_PHOTOMETRIC_YBR_FULL_422 && info->samplesPerPixel == 3 && !packedBits)
        frameSize = frameSize / 3 * 2;
    if (frameSize > 0xFFFFFFFFull) return DICOM_RESULT_BAD_VALUE;
    info->frameSize = static_cast<uint32_t>(frameSize);

    if (!element || element->tag != kPixelData) return DICOM_RESULT_BAD_IMAGE;
    if (element->length == DICOM_UNDEFINED_LENGTH) {
        std::vector<FrameSpan> spans;
        FrameSource source;
        unsigned short result;
        try {
            result = LocateEncapsulatedFrames(ds, element, compression, spans, &source);
        } catch (const std::bad_alloc &) {
            result = DICOM_RESULT_NO_MEMORY;
        }
        if (result) return result;
        info->frames = static_cast<uint32_t>(spans.size());
        info->frameSource = static_cast<uint32_t>(source);
        if (frame < spans.size()) {
            info->frameElement = spans[frame].first;
            info->frameItems = spans[frame].items;
        }
    } else if (compression != 0) {
        info->frames = element->length ? 1 : 0;
        if (frame == 0) info->frameElement = element;
    } else {
        uint64_t frames = packedBits ? static_cast<uint64_t>(element->length) * 8 / frameBits
                                           : element->length / frameSize;
        // The bits that pad a one-bit value to whole bytes and even length
        // can hold a "frame" of small images: Number of Frames bounds them.
        uint32_t declared = 0;
        if (packedBits && ReadU32(ds, element, kNumberOfFrames, &declared) && declared >= 1 && declared < frames)
            frames = declared;
        info->frames = static_cast<uint32_t>(frames);
        if (frame < frames) {
            info->frameElement = element;
            if (packedBits) {
                const uint64_t bit = frameBits * frame;
                info->frameOffset = static_cast<uint32_t>(bit / 8);
                info->frameBitOffset = static_cast<uint32_t>(bit % 8);
            } else {
                info->frameOffset = static_cast<uint32_t>(frameSize * frame);
            }
        }
    }
    if (frame >= info->frames) return DICOM_RESULT_BAD_IMAGE;
    return pending;
}

}  // namespace vdicom::detail
