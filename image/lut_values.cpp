// Element access, descriptors and LUT Data shared by the LUT, window and
// overlay operations.
#include "image/lut_values.h"

#include <cmath>
#include <cstring>
#include <new>

namespace vdicom::detail {

// With an item, the search starts at its first child. An item without children must return null
// here, because a null start would make FindFirstElement search the top level and return an
// element of the wrong level.
_DICOMELEMENT *FindIn(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag) {
    if (!item) return ds.FindFirstElement(nullptr, tag, 1);
    _DICOMELEMENT *child = ds.GetChildElement(item, 1);
    return child ? ds.FindFirstElement(child, tag, 1) : nullptr;
}

// The insert mode follows the level: 1 places the new element under item, 0 at the top level. An
// element that is found is returned with the VR it already has, so vr counts only for a new one.
_DICOMELEMENT *FindOrInsert(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, unsigned short vr) {
    if (_DICOMELEMENT *found = FindIn(ds, item, tag)) return found;
    return ds.InsertElement(item, item ? 1 : 0, tag, vr, vr == kVrSQ ? 1 : 0, DICOM_APPEND);
}

void DeleteIn(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag) {
    if (_DICOMELEMENT *e = FindIn(ds, item, tag)) ds.DeleteElement(e);
}

// The tag check matters because a sequence element's first child need not be an item. A null
// sequence gives null, so the result of FindIn can be passed in unchecked.
_DICOMELEMENT *FirstItem(VDicomDS &ds, _DICOMELEMENT *sequence) {
    _DICOMELEMENT *child = sequence ? ds.GetChildElement(sequence, 1) : nullptr;
    return child && child->tag == kItem ? child : nullptr;
}

std::vector<_DICOMELEMENT *> Items(VDicomDS &ds, _DICOMELEMENT *sequence) {
    std::vector<_DICOMELEMENT *> items;
    // The walk ends at the first sibling that is no item, so positions in the vector are item
    // numbers counted from 0.
    for (_DICOMELEMENT *e = FirstItem(ds, sequence); e && e->tag == kItem; e = ds.GetNextElement(e, 1, 1))
        items.push_back(e);
    return items;
}

bool ReadText(VDicomDS &ds, _DICOMELEMENT *element, uint32_t index, char *out, uint32_t size) {
    // out is emptied before any check, so a caller may ignore the result and still hold a
    // terminated string. With size 0 nothing is written.
    if (size) out[0] = '\0';
    if (!element || !size || index >= ds.GetCountValue(element)) return false;
    const char *text = ds.GetStringValue(element, index, 1);
    if (!text) return false;
    CopyText(out, text, size);
    return true;
}

// size must be at least 1, as size - 1 would wrap at 0. The source may lack a NUL within its first
// size - 1 characters: with size 65, at most 64 are copied and the NUL is added.
void CopyText(char *to, const char *from, size_t size) {
    const size_t n = strnlen(from, size - 1);
    std::memmove(to, from, n);
    to[n] = '\0';
}

bool WriteText(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, const char *text) {
    _DICOMELEMENT *e = FindOrInsert(ds, item, tag, 0);
    return e && ds.SetStringValue(e, text, 1);
}

// An undefined length is a marker and not a byte count, so it is refused before it can size the
// vector.
bool ReadWords(VDicomDS &ds, _DICOMELEMENT *element, std::vector<uint16_t> &words) {
    if (!element || element->length == DICOM_UNDEFINED_LENGTH) return false;
    try {
        words.assign(element->length / 2, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // A value of 0 or 1 byte gives no words and still returns true. Callers that need a certain
    // number of words must check the size, as ReadDescriptor does.
    return words.empty() || ds.GetBinaryValue(element, words.data(), 0, static_cast<uint32_t>(words.size() * 2));
}

unsigned short ReadRescale(VDicomDS &ds, bool *present, double *intercept, double *slope);

namespace {

// Pixel Representation: 0 unsigned (also when absent), 1 signed, else -1.
int PixelSign(VDicomDS &ds) {
    int32_t v = 0;
    if (ds.FindGetValue(nullptr, kPixelRepresentation, &v, 0, 1, DICOM_VALUE_LONG) != 1) return 0;
    return v == 0 || v == 1 ? v : -1;
}

// 0 stands for a missing or unreadable Bits Stored; callers then skip what depends on the depth.
int32_t BitsStored(VDicomDS &ds) {
    int32_t v = 0;
    return ds.FindGetValue(nullptr, kBitsStored, &v, 0, 1, DICOM_VALUE_LONG) == 1 ? v : 0;
}

// Whether a descriptor's first value is signed: as the stored pixels, or
// for a VOI LUT after a rescale as the modality output (PS3.3 C.11.2.1.1),
// with m the smallest stored value, signed when trunc(m x slope +
// intercept) < 0.
bool SignedFirstValue(VDicomDS &ds, int kind, int sign) {
    if (kind != DICOM_LUT_VOI) return sign == 1;
    bool rescale = false;
    double intercept = 0, slope = 1;
    // A rescale that is missing or malformed leaves the sign to the stored pixels.
    if (ReadRescale(ds, &rescale, &intercept, &slope) != DICOM_RESULT_SUCCESS || !rescale) return sign == 1;
    const int32_t bits = BitsStored(ds);
    // Signed 12-bit pixels start at -2048, so slope 1 and intercept 100 give -1948 and a signed
    // first value. Unsigned pixels start at 0, where only the intercept counts: -1024 gives
    // signed, -0.5 truncates to zero and gives unsigned.
    const double smallest = sign == 1 && bits > 0 && bits <= 32 ? -std::ldexp(1.0, bits - 1) : 0.0;
    return std::trunc(smallest * slope + intercept) < 0;
}

}  // namespace

unsigned short ReadRescale(VDicomDS &ds, bool *present, double *intercept, double *slope) {
    *present = false;
    *intercept = 0;
    *slope = 1;
    // The intercept alone decides whether there is a rescale; a slope without one is ignored. From
    // here on *present stays true even when DICOM_RESULT_BAD_VALUE is returned, so callers must
    // look at both.
    if (ds.FindGetValue(nullptr, kRescaleIntercept, intercept, 0, 1, DICOM_VALUE_DOUBLE) != 1) {
        *intercept = 0;
        return DICOM_RESULT_SUCCESS;
    }
    *present = true;
    if (ds.FindGetValue(nullptr, kRescaleSlope, slope, 0, 1, DICOM_VALUE_DOUBLE) != 1) {
        *slope = 1;
        // A slope that is there but does not read as a number is no slope of 1.
        _DICOMELEMENT *e = ds.FindFirstElement(nullptr, kRescaleSlope, 1);
        if (e && e->length) return DICOM_RESULT_BAD_VALUE;
    }
    // A slope of 0 maps every pixel to one value and cannot be inverted;
    // NaN or infinity would reach every pixel (PS3.3 C.11.1.1.2).
    if (!std::isfinite(*intercept) || !std::isfinite(*slope) || *slope == 0) return DICOM_RESULT_BAD_VALUE;
    return DICOM_RESULT_SUCCESS;
}

unsigned short ReadDescriptor(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, int kind, DICOMLUTDESCRIPTOR *out) {
    std::memset(out, 0, sizeof *out);
    out->uStructSize = DICOM_LUT_DESCRIPTOR_SIZE;
    if (item && !ds.GetChildElement(item, 1)) return DICOM_RESULT_LUT_DESCRIPTOR_MISSING;
    _DICOMELEMENT *e = FindIn(ds, item, tag);
    std::vector<uint16_t> v;
    if (!e || !ReadWords(ds, e, v) || v.size() < 3) return DICOM_RESULT_LUT_DESCRIPTOR_MISSING;
    const int sign = PixelSign(ds);
    if (sign < 0) return DICOM_RESULT_BAD_PIXEL_REPRESENTATION;
    const bool signedFirst = SignedFirstValue(ds, kind, sign);
    // The count is a 16-bit word that cannot hold 65536, so 0 stands for it.
    out->entries = v[0] ? v[0] : 65536u;
    // The sign comes from the data set and not from the element's VR: the word 0xFC00 reads as
    // -1024 when signed and as 64512 when not.
    out->firstValue = signedFirst ? static_cast<int16_t>(v[1]) : static_cast<int32_t>(v[1]);
    out->bits = v[2];
    if (out->bits < 8 || out->bits > 16) return DICOM_RESULT_BAD_VALUE;
    if (kind != DICOM_LUT_VOI) {
        const int32_t bits = BitsStored(ds);
        // For 12 bits stored the first value must lie in -2048 .. 2047 (signed) or 0 .. 4095
        // (unsigned). At 16 bits each word fits, and an unknown depth (0) gives no range to check.
        // A VOI LUT is left out because its input may be rescaled values.
        if (bits > 0 && bits < 16) {
            const int64_t lo = sign == 1 ? -(int64_t(1) << (bits - 1)) : 0;
            const int64_t hi = sign == 1 ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
            if (out->firstValue < lo || out->firstValue > hi) return DICOM_RESULT_BAD_VALUE;
        }
    }
    return DICOM_RESULT_SUCCESS;
}

unsigned short WriteDescriptor(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, int kind,
                               const DICOMLUTDESCRIPTOR &d) {
    const int sign = PixelSign(ds);
    if (sign < 0) return DICOM_RESULT_BAD_PIXEL_REPRESENTATION;
    // The range the descriptor is read back in.
    const bool signedFirst = SignedFirstValue(ds, kind, sign);
    // Only the count and first value are checked here; the callers check d.bits before.
    const int32_t lo = signedFirst ? -32768 : 0, hi = signedFirst ? 32767 : 65535;
    if (d.firstValue < lo || d.firstValue > hi || d.entries < 1 || d.entries > 65536)
        return DICOM_RESULT_BAD_PARAMETER;
    // This mirrors ReadDescriptor: 65536 entries are stored as 0, and -1024 as the word 0xFC00.
    const short values[3] = {static_cast<short>(d.entries == 65536 ? 0 : d.entries),
                             static_cast<short>(static_cast<uint16_t>(d.firstValue)), static_cast<short>(d.bits)};
    _DICOMELEMENT *e = FindOrInsert(ds, item, tag, kVrUS);
    return e && ds.SetShortValue(e, values, 3) ? DICOM_RESULT_SUCCESS : DICOM_RESULT_WRITE_FAILED;
}

unsigned short ReadLUTData(VDicomDS &ds, _DICOMELEMENT *element, const DICOMLUTDESCRIPTOR &d, uint16_t *out,
                           uint32_t count) {
    // The whole buffer is cleared first, so a failure before the copy leaves zeros and entries
    // past the LUT's end read as 0.
    std::memset(out, 0, static_cast<size_t>(count) * 2);
    if (!element || element->length == DICOM_UNDEFINED_LENGTH) return DICOM_RESULT_READ_FAILED;
    const uint64_t length = element->length;
    // 256 entries of 8 bits are packed in a 256-byte value and one per word in a 512-byte one. A
    // single entry padded to 2 bytes counts as one per word, which gives the same low byte.
    const bool packed = d.bits <= 8 && length < uint64_t(d.entries) * 2;
    if (length < (packed ? d.entries : uint64_t(d.entries) * 2)) return DICOM_RESULT_BAD_VALUE;
    std::vector<uint16_t> words;
    if (!ReadWords(ds, element, words)) return DICOM_RESULT_READ_FAILED;
    const uint32_t n = d.entries < count ? d.entries : count;
    if (packed) {
        // Two 8-bit entries per word, the first in the low byte; an odd
        // count leaves its last byte in the pad.
        std::vector<uint8_t> bytes(words.size() * 2 + 2, 0);
        for (size_t i = 0; i < words.size(); ++i) {
            bytes[2 * i] = static_cast<uint8_t>(words[i]);
            bytes[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
        // ReadWords drops an odd last byte, so it is fetched on its own. The two spare bytes in
        // the vector leave room for it.
        if (length & 1) {
            uint8_t last = 0;
            if (!ds.GetBinaryValue(element, &last, static_cast<uint32_t>(length - 1), 1)) return DICOM_RESULT_READ_FAILED;
            bytes[length - 1] = last;
        }
        for (uint32_t i = 0; i < n; ++i) out[i] = bytes[i];
    } else {
        // An 8-bit entry in its own word keeps only the low byte, so 0x0180 becomes 0x80.
        for (uint32_t i = 0; i < n; ++i) out[i] = d.bits <= 8 ? words[i] & 0xFF : words[i];
    }
    return DICOM_RESULT_SUCCESS;
}

unsigned short WriteLUTData(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag, const uint16_t *data, uint32_t count,
                            uint32_t bits, unsigned short smallVr) {
    std::vector<uint8_t> bytes;
    try {
        if (bits <= 8) {
            // An odd count is padded with a zero byte: 3 entries take 4 bytes.
            bytes.resize((count + 1) & ~1u, 0);
            for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(data[i]);
        } else {
            // For wider entries this buffer only supplies the size for the choice of VR below; the
            // value is written straight from data.
            bytes.resize(static_cast<size_t>(count) * 2);
        }
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    // Explicit VR gives US a 16-bit length: longer LUTs must be OW.
    const unsigned short vr = bytes.size() > 65534 ? kVrOW : smallVr;
    _DICOMELEMENT *e = FindIn(ds, item, tag);
    // An element with another VR is replaced, since the choice can change with the size: 32767
    // words make 65534 bytes and keep smallVr, 32768 words need OW.
    if (e && e->vr != vr) {
        ds.DeleteElement(e);
        e = nullptr;
    }
    if (!e) e = ds.InsertElement(item, item ? 1 : 0, tag, vr, 0, DICOM_APPEND);
    if (!e) return DICOM_RESULT_WRITE_FAILED;
    bool ok;
    if (bits <= 8) {
        // Packed bytes go out as words, two entries each, the first in the
        // low byte, so the stored value reads the same in either byte order.
        std::vector<uint16_t> words;
        try {
            words.resize(bytes.size() / 2);
        } catch (const std::bad_alloc &) {
            ds.DeleteElement(e);
            return DICOM_RESULT_NO_MEMORY;
        }
        // Entries 0x01 and 0x02 become the word 0x0201, which ReadLUTData splits again low byte
        // first.
        for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        ok = ds.SetBinaryValue(e, words.data(), static_cast<uint32_t>(words.size() * 2));
    } else {
        ok = ds.SetBinaryValue(e, data, count * 2);
    }
    // The element is removed on failure, so no LUT Data without a complete value stays behind.
    if (!ok) {
        ds.DeleteElement(e);
        return DICOM_RESULT_WRITE_FAILED;
    }
    return DICOM_RESULT_SUCCESS;
}

}  // namespace vdicom::detail
