// The palette colour LUT of the top level: descriptors (0028,1101..1103),
// data (0028,1201..1203), segmented data (0028,1221..1223) and the Palette
// Color Lookup Table UID (0028,1199), PS3.3 C.7.6.3.1.5 and C.7.9.
#include <cstring>
#include <new>
#include <vector>

#include "image/image_info.h"
#include "image/lut_values.h"

using namespace vdicom::detail;

namespace {

// The three tables share one order, red, green, blue, and the type argument of the data functions
// indexes them directly.
constexpr uint32_t kDescriptor[3] = {0x00281101u, 0x00281102u, 0x00281103u};
constexpr uint32_t kData[3] = {0x00281201u, 0x00281202u, 0x00281203u};
constexpr uint32_t kSegmented[3] = {0x00281221u, 0x00281222u, 0x00281223u};
constexpr uint32_t kPaletteUID = 0x00281199u;

// Segmented data of 8 bits per entry (the palettes of PS3.6 Annex B do
// this) holds one opcode, length or value per byte; widened to words it
// follows the rules of C.7.9.2 unchanged.
bool SegmentWords(VDicomDS &ds, _DICOMELEMENT *e, uint32_t bits, std::vector<uint16_t> &words) {
    // Entries of more than 8 bits are already stored as words. Only the byte form needs the
    // widening below, which yields one word per byte of the value.
    if (bits > 8) return ReadWords(ds, e, words);
    // The buffers are sized from the length, and an undefined length gives no size.
    if (e->length == DICOM_UNDEFINED_LENGTH) return false;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(e->length);
        words.resize(e->length);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // An empty value skips the read and succeeds with no words.
    if (!bytes.empty() && !ds.GetBinaryValue(e, bytes.data(), 0, e->length)) return false;
    // OW values come in native word order: undo it so bytes follow the
    // stored order of a little endian value.
    if (e->vr == kVrOW) {
        // Puts the low byte of each word first. The word 0501 becomes the bytes 01, 05 on any
        // host; on a little endian one this changes nothing. A last odd byte has no partner and
        // stays as it is.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            uint16_t w;
            std::memcpy(&w, &bytes[i], 2);
            bytes[i] = static_cast<uint8_t>(w);
            bytes[i + 1] = static_cast<uint8_t>(w >> 8);
        }
    }
    for (size_t i = 0; i < bytes.size(); ++i) words[i] = bytes[i];
    return true;
}

}  // namespace

// All three descriptors are required, and the first one that cannot be read ends the call with its
// error. The UID is optional, so its result is ignored. The segmented flag is set as soon as one
// of the colours has segmented data.
unsigned short VDicomDS::GetPaletteColorLUTAttributes(DICOMPALCOLORLUTATTRIBS *attributes, uint32_t size, uint32_t) {
    if (!attributes) return DICOM_RESULT_NULL_STRUCT;
    if (size != DICOM_PALCOLORLUT_ATTRIBS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    std::memset(attributes, 0, sizeof *attributes);
    attributes->uStructSize = DICOM_PALCOLORLUT_ATTRIBS_SIZE;
    // Same order as kDescriptor, so c selects matching members and tags.
    DICOMLUTDESCRIPTOR *d[3] = {&attributes->red, &attributes->green, &attributes->blue};
    for (int c = 0; c < 3; ++c)
        if (unsigned short r = ReadDescriptor(*this, nullptr, kDescriptor[c], DICOM_LUT_PALETTE, d[c])) return r;
    ReadText(*this, FindIn(*this, nullptr, kPaletteUID), 0, attributes->uid, sizeof attributes->uid);
    for (uint32_t tag : kSegmented)
        if (FindIn(*this, nullptr, tag)) attributes->segmented = 1;
    return DICOM_RESULT_SUCCESS;
}

// Delivers the entries of one colour. Segmented data wins if both forms are present, and the
// caller gets expanded entries either way. The count is the capacity of the buffer in entries, not
// bytes.
unsigned short VDicomDS::GetPaletteColorLUTData(uint16_t *data, uint32_t count, uint32_t type, uint32_t) {
    if (!data || type > DICOM_PALETTE_BLUE) return DICOM_RESULT_BAD_PARAMETER;
    _DICOMELEMENT *segmented = FindIn(*this, nullptr, kSegmented[type]);
    _DICOMELEMENT *plain = segmented ? nullptr : FindIn(*this, nullptr, kData[type]);
    if (!segmented && !plain) return DICOM_RESULT_PALETTE_DATA_MISSING;
    DICOMLUTDESCRIPTOR d;
    if (unsigned short r = ReadDescriptor(*this, nullptr, kDescriptor[type], DICOM_LUT_PALETTE, &d)) return r;
    // The buffer must hold the complete table; a partial read is refused. A table of 256 entries
    // needs a count of at least 256.
    if (count < d.entries) return DICOM_RESULT_BAD_PARAMETER;
    if (plain) return ReadLUTData(*this, plain, d, data, count);
    // Clears the full capacity, two bytes per entry, so places the expansion does not fill read as
    // zero.
    std::memset(data, 0, static_cast<size_t>(count) * 2);
    std::vector<uint16_t> words;
    if (!SegmentWords(*this, segmented, d.bits, words)) return DICOM_RESULT_READ_FAILED;
    // The limit passed on is the entry count of the descriptor, not the capacity, so a larger
    // buffer does not lengthen the table.
    return ExpandSegmentedPalette(words.data(), static_cast<uint32_t>(words.size()), data, d.entries);
}

// Writes the three descriptors and, if given, the UID; the table data is set separately with
// SetPaletteColorLUTData.
unsigned short VDicomDS::SetPaletteColorLUTAttributes(const DICOMPALCOLORLUTATTRIBS *attributes, uint32_t) {
    if (!attributes) return DICOM_RESULT_NULL_STRUCT;
    if (attributes->uStructSize != DICOM_PALCOLORLUT_ATTRIBS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    const DICOMLUTDESCRIPTOR *d[3] = {&attributes->red, &attributes->green, &attributes->blue};
    // All three colours are checked before the first write, so a wrong bit depth leaves the data
    // set unchanged.
    for (const DICOMLUTDESCRIPTOR *one : d)
        if (one->bits != 8 && one->bits != 16) return DICOM_RESULT_BAD_PARAMETER;
    for (int c = 0; c < 3; ++c)
        if (unsigned short r = WriteDescriptor(*this, nullptr, kDescriptor[c], DICOM_LUT_PALETTE, *d[c])) return r;
    // Room for the 64 characters a UID may have, plus the terminator. An empty UID leaves a stored
    // one in place.
    char uid[65];
    CopyText(uid, attributes->uid, sizeof uid);
    if (uid[0] && !WriteText(*this, nullptr, kPaletteUID, uid)) return DICOM_RESULT_WRITE_FAILED;
    return DICOM_RESULT_SUCCESS;
}

// Needs the descriptors of all three colours, even to set one, because it reads them through
// GetPaletteColorLUTAttributes. SetPaletteColorLUTAttributes therefore comes first.
unsigned short VDicomDS::SetPaletteColorLUTData(const uint16_t *data, uint32_t count, uint32_t type, uint32_t flags) {
    if (!data || !count || type > DICOM_PALETTE_BLUE) return DICOM_RESULT_BAD_PARAMETER;
    DICOMPALCOLORLUTATTRIBS a;
    if (unsigned short r = GetPaletteColorLUTAttributes(&a, sizeof a, flags)) return r;
    const DICOMLUTDESCRIPTOR &d = type == 0 ? a.red : type == 1 ? a.green : a.blue;
    // Never writes more than the descriptor announces: 300 values for a table of 256 entries store
    // 256, while 100 values store just those 100.
    const uint32_t n = count < d.entries ? count : d.entries;
    // Plain data replaces segmented data of the colour, which readers take first.
    DeleteIn(*this, nullptr, kSegmented[type]);
    return WriteLUTData(*this, nullptr, kData[type], data, n, d.bits, kVrOW);
}

// Removes plain and segmented forms alike and reports success whether or not a palette was there.
unsigned short VDicomDS::DeletePaletteColorLUT(uint32_t) {
    for (int c = 0; c < 3; ++c)
        for (uint32_t tag : {kDescriptor[c], kData[c], kSegmented[c]}) DeleteIn(*this, nullptr, tag);
    DeleteIn(*this, nullptr, kPaletteUID);
    return DICOM_RESULT_SUCCESS;
}

// Plain forwarding as far as the end; ds must not be null.
VDICOM_API unsigned short V_DicomGetPaletteColorLUTAttributes(VDicomDS *ds, DICOMPALCOLORLUTATTRIBS *attributes,
                                                              uint32_t size, uint32_t flags) {
    return ds->GetPaletteColorLUTAttributes(attributes, size, flags);
}
VDICOM_API unsigned short V_DicomGetPaletteColorLUTData(VDicomDS *ds, uint16_t *data, uint32_t count, uint32_t type,
                                                        uint32_t flags) {
    return ds->GetPaletteColorLUTData(data, count, type, flags);
}
VDICOM_API unsigned short V_DicomSetPaletteColorLUTAttributes(VDicomDS *ds, const DICOMPALCOLORLUTATTRIBS *attributes,
                                                              uint32_t flags) {
    return ds->SetPaletteColorLUTAttributes(attributes, flags);
}
VDICOM_API unsigned short V_DicomSetPaletteColorLUTData(VDicomDS *ds, const uint16_t *data, uint32_t count,
                                                        uint32_t type, uint32_t flags) {
    return ds->SetPaletteColorLUTData(data, count, type, flags);
}
VDICOM_API unsigned short V_DicomDeletePaletteColorLUT(VDicomDS *ds, uint32_t flags) {
    return ds->DeletePaletteColorLUT(flags);
}
