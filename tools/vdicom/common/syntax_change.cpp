#include "syntax_change.h"

#include <cstring>

#include "messages.h"
#include "net_tool.h"
#include "vdicom/dataset.h"

namespace tool {

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kLossyCompression = 0x00282110;
constexpr uint32_t kLossyMethod = 0x00282114;

unsigned short CompressionOf(const std::string &uid) {
    VDicomDS probe;
    unsigned short encoding = 0, compression = 0;
    return probe.GetTS(&encoding, &compression, uid.c_str()) ? compression : 0;
}

// PS3.3 C.7.6.1.1.5.1: the defined terms of Lossy Image Compression
// Method; empty for a lossless syntax.
const char *LossyMethodOf(const std::string &uid) {
    if (uid == "1.2.840.10008.1.2.4.50" || uid == "1.2.840.10008.1.2.4.51") return "ISO_10918_1";
    if (uid == "1.2.840.10008.1.2.4.81") return "ISO_14495_1";
    if (uid == "1.2.840.10008.1.2.4.91" || uid == "1.2.840.10008.1.2.4.203") return "ISO_15444_1";
    return "";
}

bool SetText(VDicomDS &ds, uint32_t tag, std::string value) {
    if (value.size() & 1) value += ' ';
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    if (!e) e = ds.InsertElement(nullptr, 0, tag, 0, 0, 0);
    return e && ds.SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size()));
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
    const std::string method = LossyMethodOf(uid);
    if (!method.empty() && ds.FindFirstElement(nullptr, kPixelData, 1)) {
        _DICOMELEMENT *lossy = ds.FindFirstElement(nullptr, kLossyCompression, 1);
        const char *was = lossy ? ds.GetStringValue(lossy, 0, 1) : nullptr;
        if (!was || std::strcmp(was, "01") != 0) {
            if (!SetText(ds, kLossyCompression, "01") || !SetText(ds, kLossyMethod, method)) {
                *why = "cannot mark the set as lossy compressed";
                return false;
            }
        }
    }
    return true;
}

}  // namespace tool
