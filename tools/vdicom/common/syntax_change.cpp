#include "syntax_change.h"

#include "messages.h"
#include "net_tool.h"
#include "vdicom/dataset.h"

namespace tool {

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;

unsigned short CompressionOf(const std::string &uid) {
    VDicomDS probe;
    unsigned short encoding = 0, compression = 0;
    return probe.GetTS(&encoding, &compression, uid.c_str()) ? compression : 0;
}

bool HasEncapsulatedPixels(VDicomDS &ds) {
    for (_DICOMELEMENT *e = ds.FindFirstElement(nullptr, kPixelData, 0); e; e = ds.FindNextElement(e, 0))
        if (e->length == DICOM_UNDEFINED_LENGTH) return true;
    return false;
}

}  // namespace

bool CanDecompress(const std::string &uid) {
    const unsigned short compression = CompressionOf(uid);
    return IsCompressedSyntax(uid) && compression != 0 && compression != 8;
}

unsigned short EncodingFlagsOf(const std::string &uid) {
    if (uid == kImplicitLittle) return DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR;
    if (uid == kExplicitBig) return DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR;
    return DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR;
}

bool ChangeSyntax(VDicomDS &ds, const std::string &uid, int32_t quality, std::string *why, bool *decompressed) {
    if (decompressed) *decompressed = false;
    if (IsUncompressedSyntax(uid)) {
        if (!HasEncapsulatedPixels(ds)) return true;
        if (const unsigned short rc = ds.DecompressImage(nullptr, 0)) {
            *why = "cannot decompress the pixel data: " + ResultWords(rc);
            return false;
        }
        if (decompressed) *decompressed = true;
        return true;
    }
    if (const unsigned short rc = ds.ChangeTransferSyntax(uid.c_str(), quality, 0)) {
        *why = "cannot change the transfer syntax to " + uid + ": " + ResultWords(rc);
        return false;
    }
    return true;
}

}  // namespace tool
