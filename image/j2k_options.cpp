// The JPEG 2000 options of a data set and their C functions.
#include "image/j2k_options.h"

#include <cstring>

#include "dataset/internals.h"

namespace vdicom::detail {
namespace {

static_assert(sizeof(_tagFILEJ2KOPTIONS) == kJ2KOptionWords * 4, "the record is the extension's words");

bool PowerOfTwoExponent(uint32_t value, uint32_t *exponent) {
    if (value == 0 || (value & (value - 1))) return false;
    uint32_t e = 0;
    while ((1u << e) != value) ++e;
    *exponent = e;
    return true;
}

// On one axis: the tile grid's origin lies at or before the image's, and
// the first tile reaches into the image (ISO 15444-1 B.3).
bool TileOriginFits(uint32_t tileOffset, uint32_t imageOffset, uint32_t tile) {
    return tileOffset <= imageOffset && static_cast<uint64_t>(imageOffset) < static_cast<uint64_t>(tileOffset) + tile;
}

}  // namespace

void DefaultJ2KOptions(_tagFILEJ2KOPTIONS *o) {
    std::memset(o, 0, sizeof *o);
    o->uStructSize = DICOM_J2K_OPTIONS_SIZE;
    o->colourTransform = 1;
    o->option8 = 1;
    o->compressionControl = 3;
    o->option16 = 15.0f;
    o->option20 = 10240;
    o->tileWidth = 640;
    o->tileHeight = 480;
    for (uint32_t &w : o->options48) w = 1;
    o->decompositionLevels = 5;
    o->codeBlockWidth = 64;
    o->codeBlockHeight = 64;
    o->guardBits = 2;
    o->option100 = 8;
    o->option120 = 0.5f;
}

bool ValidJ2KOptions(const _tagFILEJ2KOPTIONS &o) {
    if (o.uStructSize != DICOM_J2K_OPTIONS_SIZE) return false;
    if (o.compressionControl >= 4) return false;
    // ISO 15444-1 A.6.1: at most 32 decomposition levels; the tile bound
    // below would not fit 32 bits past that.
    if (o.decompositionLevels > 32) return false;
    const uint64_t minimumTile = 1ull << (o.decompositionLevels + 1);
    if (o.tileWidth < minimumTile || o.tileHeight < minimumTile) return false;
    if (!TileOriginFits(o.tileOffsetX, o.imageOffsetX, o.tileWidth) ||
        !TileOriginFits(o.tileOffsetY, o.imageOffsetY, o.tileHeight))
        return false;
    if (o.progressionOrder > 4) return false;
    // ISO 15444-1 A.6.1: code-block sides 2^2 .. with the exponents adding
    // up to at most 12.
    uint32_t xcb = 0, ycb = 0;
    if (!PowerOfTwoExponent(o.codeBlockWidth, &xcb) || !PowerOfTwoExponent(o.codeBlockHeight, &ycb)) return false;
    if (xcb < 2 || ycb < 2 || xcb + ycb > 12) return false;
    if (o.guardBits > 7) return false;
    if (o.option96 > 2047 || o.option100 > 16) return false;
    return true;
}

_tagFILEJ2KOPTIONS CurrentJ2KOptions(VDicomDS &ds) {
    _tagFILEJ2KOPTIONS options;
    const DataSetExtension *extension = DataSetAccess::Extension(ds);
    // The extension starts with the size word only; a record that was set
    // has tiles of at least 2 samples.
    if (extension && extension->j2kOptions[0] == DICOM_J2K_OPTIONS_SIZE && extension->j2kOptions[8] != 0)
        std::memcpy(&options, extension->j2kOptions, sizeof options);
    else
        DefaultJ2KOptions(&options);
    return options;
}

}  // namespace vdicom::detail

using namespace vdicom::detail;

namespace {

// Copies the first size bytes of a record out; the first word then says
// how many were asked for, when the caller's block has room for it.
void CopyOut(const _tagFILEJ2KOPTIONS &from, _tagFILEJ2KOPTIONS *to, int size) {
    const size_t n = static_cast<size_t>(size) < sizeof from ? static_cast<size_t>(size) : sizeof from;
    std::memcpy(to, &from, n);
    if (n >= sizeof to->uStructSize) to->uStructSize = static_cast<uint32_t>(size);
}

}  // namespace

unsigned short VDicomDS::GetJ2KOptions(_tagFILEJ2KOPTIONS *options, int size) {
    if (!options || size < 1) return DICOM_RESULT_BAD_PARAMETER;
    CopyOut(CurrentJ2KOptions(*this), options, size);
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::SetJ2KOptions(const _tagFILEJ2KOPTIONS *options) {
    if (!m_pExtension) return DICOM_RESULT_NO_MEMORY;
    _tagFILEJ2KOPTIONS record;
    if (!options) {
        DefaultJ2KOptions(&record);
    } else {
        if (!ValidJ2KOptions(*options)) return DICOM_RESULT_BAD_PARAMETER;
        record = *options;
    }
    std::memcpy(m_pExtension->j2kOptions, &record, sizeof record);
    return DICOM_RESULT_SUCCESS;
}

int VDicomDS::GetDefaultJ2KOptions(_tagFILEJ2KOPTIONS *options, int size) {
    if (!options || size < 1) return -13;
    _tagFILEJ2KOPTIONS defaults;
    DefaultJ2KOptions(&defaults);
    CopyOut(defaults, options, size);
    return DICOM_RESULT_SUCCESS;
}

void VDicomDS::SetKeepPixelDataIntactFlag(unsigned int keep) {
    if (keep) m_nFlags |= DICOM_DS_KEEP_PIXEL_DATA;
    else m_nFlags &= static_cast<unsigned short>(~DICOM_DS_KEEP_PIXEL_DATA);
}

unsigned int VDicomDS::GetKeepPixelDataIntactFlag() { return (m_nFlags & DICOM_DS_KEEP_PIXEL_DATA) ? 1u : 0u; }

VDICOM_API unsigned short V_DicomGetJ2KOptions(VDicomDS *ds, _tagFILEJ2KOPTIONS *options, int size) {
    return ds->GetJ2KOptions(options, size);
}
VDICOM_API unsigned short V_DicomSetJ2KOptions(VDicomDS *ds, const _tagFILEJ2KOPTIONS *options) {
    return ds->SetJ2KOptions(options);
}
VDICOM_API int V_DicomGetDefaultJ2KOptions(_tagFILEJ2KOPTIONS *options, int size) {
    return VDicomDS::GetDefaultJ2KOptions(options, size);
}
VDICOM_API void V_DicomSetKeepPixelDataIntactFlag(VDicomDS *ds, unsigned int keep) { ds->SetKeepPixelDataIntactFlag(keep); }
VDICOM_API unsigned int V_DicomGetKeepPixelDataIntactFlag(VDicomDS *ds) { return ds->GetKeepPixelDataIntactFlag(); }
