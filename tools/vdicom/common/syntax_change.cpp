/*
 * Decides whether an image fits a target transfer syntax and converts the set when it does. For an
 * uncompressed target, ChangeSyntax only unpacks encapsulated pixel data; the byte order and VR
 * form to write with come separately from EncodingFlagsOf. For other targets, SyntaxRefusal first
 * gathers the pixel attributes into an Image and lets Refusal judge them, and only then is the
 * library asked to convert. The same rules produce the list of alternatives in a refusal message.
 */
#include "syntax_change.h"

#include <cstdio>
#include <cstring>

#include "messages.h"
#include "net_tool.h"
#include "ts_names.h"
#include "vdicom/dataset.h"

namespace tool {

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;

// The empty set serves only to ask GetTS about a UID. A UID it does not recognize gives 0.
unsigned short CompressionOf(const std::string &uid) {
    VDicomDS probe;
    unsigned short encoding = 0, compression = 0;
    return probe.GetTS(&encoding, &compression, uid.c_str()) ? compression : 0;
}

// Undefined length is what marks pixel data as encapsulated; native pixel data has a definite
// length.
bool HasEncapsulatedPixels(VDicomDS &ds) {
    for (_DICOMELEMENT *e = ds.FindFirstElement(nullptr, kPixelData, 0); e; e = ds.FindNextElement(e, 0))
        if (e->length == DICOM_UNDEFINED_LENGTH) return true;
    return false;
}

// The compressed targets, with what each can hold.
enum class Kind { Rle, JpegBaseline, JpegExtended, JpegLossless, J2kLossless, J2k, JlsLossless, JlsNear };

struct Compressed {
    const char *uid;
    Kind kind;
};

// Only syntaxes listed here are checked against the image. One without a row is never refused by
// SyntaxRefusal and appears among the alternatives if it has a name, so a new compressed target
// needs a row.
constexpr Compressed kCompressed[] = {
    {"1.2.840.10008.1.2.5", Kind::Rle},
    {"1.2.840.10008.1.2.4.50", Kind::JpegBaseline},
    {"1.2.840.10008.1.2.4.51", Kind::JpegExtended},
    {"1.2.840.10008.1.2.4.57", Kind::JpegLossless},
    {"1.2.840.10008.1.2.4.70", Kind::JpegLossless},
    {"1.2.840.10008.1.2.4.90", Kind::J2kLossless},
    {"1.2.840.10008.1.2.4.91", Kind::J2k},
    {"1.2.840.10008.1.2.4.80", Kind::JlsLossless},
    {"1.2.840.10008.1.2.4.81", Kind::JlsNear},
};

const Compressed *CompressedOfUid(const std::string &uid) {
    for (const Compressed &c : kCompressed)
        if (uid == c.uid) return &c;
    return nullptr;
}

// The image pixel attributes that decide which syntaxes can hold an image.
struct Image {
    // Stays false for a set without pixel data, which Refusal lets through for every target.
    bool present = false;
    int32_t samples = 1, allocated = 0, stored = 0, highBit = 0, pixelRepresentation = 0;
    std::string photometric;
    bool encapsulated = false;
};

int32_t Number(VDicomDS &ds, uint32_t tag, int32_t fallback) {
    int32_t v = fallback;
    return ds.FindGetValue(nullptr, tag, &v, 0, 1, DICOM_VALUE_LONG) ? v : fallback;
}

Image ImageOf(VDicomDS &ds) {
    Image im;
    _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
    if (!pixels) return im;
    im.present = true;
    im.encapsulated = pixels->length == DICOM_UNDEFINED_LENGTH;
    im.samples = Number(ds, 0x00280002, 1);
    im.allocated = Number(ds, 0x00280100, 0);
    // The fallbacks build on each other, so the order counts: with only Bits Allocated 16 present,
    // Bits Stored becomes 16 and High Bit 15.
    im.stored = Number(ds, 0x00280101, im.allocated);
    im.highBit = Number(ds, 0x00280102, im.stored - 1);
    im.pixelRepresentation = Number(ds, 0x00280103, 0);
    char text[64] = {};
    // The length must stay below the buffer size so that a terminating zero remains; a longer
    // value leaves the photometric interpretation empty.
    if (_DICOMELEMENT *e = ds.FindFirstElement(nullptr, 0x00280004, 1); e && e->length && e->length < sizeof text) {
        ds.GetBinaryValue(e, text, e->length);
        im.photometric = text;
        // Values are padded to even length, so "PALETTE COLOR" arrives with a trailing space that
        // would defeat the comparisons in Refusal.
        while (!im.photometric.empty() && (im.photometric.back() == ' ' || im.photometric.back() == '\0'))
            im.photometric.pop_back();
    }
    return im;
}

// Why the target cannot hold the image, or "" when it can.
std::string Refusal(Kind kind, const Image &im) {
    if (!im.present) return "";
    char why[160];
    // Tested before the whole-byte rule, which would also refuse 1 but with a less helpful
    // message.
    if (im.allocated == 1) return "one-bit pixel data has no compressed form";
    if (im.allocated <= 0 || im.allocated % 8) {
        std::snprintf(why, sizeof why, "Bits Allocated %d is not a whole number of bytes", im.allocated);
        return why;
    }
    const bool palette = im.photometric == "PALETTE COLOR";
    // This concerns native samples only; encapsulated pixel data with the same photometric
    // interpretation passes on to the later tests.
    if (!im.encapsulated && (im.photometric == "YBR_FULL_422" || im.photometric.rfind("YBR_PARTIAL", 0) == 0))
        return "its native " + im.photometric + " samples are subsampled";
    // RLE works on whole bytes, so it is settled here and skips the Bits Stored and High Bit rules
    // below.
    if (kind == Kind::Rle) {
        if (im.allocated != 8 && im.allocated != 16 && im.allocated != 32) {
            std::snprintf(why, sizeof why, "RLE takes 8, 16 or 32 bits allocated, not %d", im.allocated);
            return why;
        }
        // RLE stores each byte of a pixel as a segment of its own, and its header has room for 15.
        // Three 32-bit samples need 12 and fit; four need 16 and do not.
        if (im.samples * (im.allocated / 8) > 15) return "RLE holds at most 15 bytes per pixel";
        return "";
    }
    if (im.stored > 16) {
        std::snprintf(why, sizeof why, "Bits Stored %d: JPEG, JPEG-LS and JPEG 2000 hold at most 16", im.stored);
        return why;
    }
    // The stored bits must start at bit 0: 12 stored bits need High Bit 11, and 15 is refused.
    if (im.highBit != im.stored - 1) {
        std::snprintf(why, sizeof why, "High Bit %d is not Bits Stored - 1", im.highBit);
        return why;
    }
    const bool lossy = kind == Kind::JpegBaseline || kind == Kind::JpegExtended || kind == Kind::J2k || kind == Kind::JlsNear;
    // An index is a position in a colour table, so even a small coding error could select an
    // unrelated colour.
    if (lossy && palette) return "palette indices cannot be coded lossy";
    if (kind == Kind::JpegBaseline || kind == Kind::JpegExtended) {
        if (im.pixelRepresentation) return "lossy JPEG takes unsigned samples only";
        if (im.samples != 1 && im.samples != 3) return "lossy JPEG takes grey or three-sample colour images";
        if (kind == Kind::JpegBaseline && im.stored > 8) {
            std::snprintf(why, sizeof why, "Bits Stored %d: baseline JPEG holds at most 8", im.stored);
            return why;
        }
        // An 8-bit image is refused here although baseline JPEG can take it.
        if (kind == Kind::JpegExtended && (im.stored < 9 || im.stored > 12)) {
            std::snprintf(why, sizeof why, "Bits Stored %d: JPEG extended (12-bit) takes 9 to 12", im.stored);
            return why;
        }
    }
    if ((kind == Kind::JpegLossless || kind == Kind::JlsLossless || kind == Kind::JlsNear) && im.stored < 2)
        return "Bits Stored 1: JPEG lossless and JPEG-LS take 2 to 16";
    return "";
}

// The syntaxes that can hold the image, for the message of a refusal.
std::string Alternatives(const Image &im) {
    std::string list;
    for (const TransferSyntaxName *n = TransferSyntaxNames(); n->name; ++n) {
        const Compressed *c = CompressedOfUid(n->uid);
        // Runs each named syntax through the same rules as the refused target, so the message and
        // the check cannot disagree.
        if (!c || Refusal(c->kind, im).empty()) list += (list.empty() ? "" : ", ") + std::string(n->name);
    }
    return list;
}

}  // namespace

// The nonzero test also rules out UIDs that GetTS does not recognize.
bool CanDecompress(const std::string &uid) {
    const unsigned short compression = CompressionOf(uid);
    return IsCompressedSyntax(uid) && compression != 0 && compression != 8;
}

// Whatever is not one of the two special cases, compressed syntaxes included, gets explicit VR
// little endian.
unsigned short EncodingFlagsOf(const std::string &uid) {
    if (uid == kImplicitLittle) return DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR;
    if (uid == kExplicitBig) return DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR;
    return DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR;
}

bool ChangeSyntax(VDicomDS &ds, const std::string &uid, int32_t quality, std::string *why, bool *decompressed) {
    if (decompressed) *decompressed = false;
    if (IsUncompressedSyntax(uid)) {
        // Pixel data that is already native needs no work, so the set is left as it is and
        // *decompressed stays false.
        if (!HasEncapsulatedPixels(ds)) return true;
        if (const unsigned short rc = ds.DecompressImage(nullptr, 0)) {
            *why = "cannot decompress the pixel data: " + ResultWords(rc);
            return false;
        }
        if (decompressed) *decompressed = true;
        return true;
    }
    // Checked before the conversion starts, so a refused set is unchanged and the message can name
    // syntaxes that would work.
    if (const std::string refusal = SyntaxRefusal(ds, uid); !refusal.empty()) {
        *why = refusal;
        return false;
    }
    if (const unsigned short rc = ds.ChangeTransferSyntax(uid.c_str(), quality, 0)) {
        *why = "cannot change the transfer syntax to " + uid + ": " + ResultWords(rc);
        return false;
    }
    return true;
}

// An empty result means either that the image fits or that the UID is not in the table of
// compressed targets.
std::string SyntaxRefusal(VDicomDS &ds, const std::string &uid) {
    const Compressed *c = CompressedOfUid(uid);
    if (!c) return "";
    const Image image = ImageOf(ds);
    const std::string why = Refusal(c->kind, image);
    if (why.empty()) return "";
    // The name list ends with a null name; a UID missing from it is shown with an empty name
    // before the parentheses.
    const TransferSyntaxName *n = TransferSyntaxNames();
    while (n->name && uid != n->uid) ++n;
    return std::string(n->name ? n->name : "") + " (" + uid + ") cannot hold this image: " + why +
           "; syntaxes that can: " + Alternatives(image);
}

}  // namespace tool
