// Transfer syntax UIDs and their encodings (PS3.5 10, Annex A), GetTS and
// SetTS of a data set.
#include "dataset/transfer_syntax.h"

#include <cstring>

#include "dataset/internals.h"
#include "dataset/value_storage.h"
#include "vdicom/dictionary.h"

namespace vdicom::detail {
namespace {

// Pairs a bare UID, without padding, with its mapping. MapTransferSyntax therefore has to strip
// NULs and spaces from its input before comparing.
struct Row {
    const char *uid;
    TransferSyntax syntax;
};

// Each UID appears once, so the order of rows does not affect the result. Several UIDs share one
// compression code, which makes the mapping one-way: .4.50 and .4.51 both read as code 3, but
// UIDOfTransferSyntax turns 3 back into .4.50.
constexpr Row kTable[] = {
    {"1.2.840.10008.1.2", {kImplicitLittle, 0, false}},
    {"1.2.840.10008.1.20", {kImplicitLittle, 0, false}},
    {"1.2.840.10008.1.2.1", {kExplicitLittle, 0, false}},
    {"1.2.840.10008.1.2.2", {kExplicitBig, 0, false}},
    {kDeflatedExplicitLittle, {kExplicitLittle, 0, true}},
    {"1.2.840.10008.1.2.5", {kExplicitLittle, 1, false}},
    {"1.2.840.10008.1.2.4.57", {kExplicitLittle, 2, false}},
    {"1.2.840.10008.1.2.4.58", {kExplicitLittle, 2, false}},
    {"1.2.840.10008.1.2.4.65", {kExplicitLittle, 2, false}},
    {"1.2.840.10008.1.2.4.66", {kExplicitLittle, 2, false}},
    {"1.2.840.10008.1.2.4.70", {kExplicitLittle, 2, false}},
    {"1.2.840.10008.1.2.4.50", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.51", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.52", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.53", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.54", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.55", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.56", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.59", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.60", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.61", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.62", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.63", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.64", {kExplicitLittle, 3, false}},
    {"1.2.840.10008.1.2.4.80", {kExplicitLittle, 4, false}},
    {"1.2.840.10008.1.2.4.81", {kExplicitLittle, 5, false}},
    {"1.2.840.10008.1.2.4.90", {kExplicitLittle, 6, false}},
    {"1.2.840.10008.1.2.4.91", {kExplicitLittle, 7, false}},
    {"1.2.840.10008.1.2.4.100", {kExplicitLittle, 8, false}},
    // Later video syntaxes (MPEG-2 high profile, MPEG-4, HEVC) share the
    // video code: recognised, not decoded.
    {"1.2.840.10008.1.2.4.101", {kExplicitLittle, 8, false}},
    {"1.2.840.10008.1.2.4.102", {kExplicitLittle, 8, false}},
    {"1.2.840.10008.1.2.4.103", {kExplicitLittle, 8, false}},
    {"1.2.840.10008.1.2.4.104", {kExplicitLittle, 8, false}},
    {"1.2.840.10008.1.2.4.105", {kExplicitLittle, 8, false}},
    {"1.2.840.10008.1.2.4.106", {kExplicitLittle, 8, false}},
    {"1.2.840.10008.1.2.4.107", {kExplicitLittle, 8, false}},
    {"1.2.840.10008.1.2.4.108", {kExplicitLittle, 8, false}},
    // High-Throughput JPEG 2000 (PS3.5 A.4.11): lossless, lossless RPCL
    // and lossy.
    {"1.2.840.10008.1.2.4.201", {kExplicitLittle, 9, false}},
    {"1.2.840.10008.1.2.4.202", {kExplicitLittle, 9, false}},
    {"1.2.840.10008.1.2.4.203", {kExplicitLittle, 9, false}},
};

// The comparison is strict, so a text equal to the prefix does not match; at least one character
// must follow it. The text needs no terminating NUL.
bool StartsWith(const char *text, size_t length, const char *prefix) {
    size_t n = std::strlen(prefix);
    return length > n && std::memcmp(text, prefix, n) == 0;
}

}  // namespace

// Normalises the text, then tries the exact table, then the two families, then the default. For
// the 18 stored bytes of "1.2.840.10008.1.2" plus its pad NUL, the length becomes 17 and the first
// row matches.
TransferSyntax MapTransferSyntax(const char *uid, size_t length) {
    // The cut at the NUL comes before the trimming, so that spaces standing in front of a NUL are
    // also removed.
    const char *end = static_cast<const char *>(std::memchr(uid, '\0', length));
    if (end) length = static_cast<size_t>(end - uid);
    while (length && uid[length - 1] == ' ') --length;
    while (length && *uid == ' ') ++uid, --length;
    // The lengths must be equal, because many UIDs here begin with another one:
    // "1.2.840.10008.1.2" is a prefix of nearly the whole table.
    for (const Row &row : kTable)
        if (std::strlen(row.uid) == length && std::memcmp(row.uid, uid, length) == 0) return row.syntax;
    // Reached only by UIDs without a row. They report no compression even in the 1.2.4 family,
    // which is why InspectSyntax in save.cpp tests that prefix itself.
    if (StartsWith(uid, length, "1.2.840.10008.1.2.1.") || StartsWith(uid, length, "1.2.840.10008.1.2.4."))
        return {kExplicitLittle, kCompressionNone, false};
    // An empty or all-blank UID ends here too.
    return {kImplicitLittle, kCompressionNone, false};
}

// The encoding counts only when compression is 0; any other code picks its UID by itself. Big
// endian is tested first, and an encoding with neither bit set gives explicit VR little endian.
const char *UIDOfTransferSyntax(unsigned short encoding, unsigned short compression) {
    // Indexed by compression code. Slot 0 is a placeholder, since code 0 is answered from the
    // encoding below.
    static const char *const kByCode[] = {nullptr,
                                          "1.2.840.10008.1.2.5",
                                          "1.2.840.10008.1.2.4.70",
                                          "1.2.840.10008.1.2.4.50",
                                          "1.2.840.10008.1.2.4.80",
                                          "1.2.840.10008.1.2.4.81",
                                          "1.2.840.10008.1.2.4.90",
                                          "1.2.840.10008.1.2.4.91"};
    if (compression == 0) {
        if (encoding & DICOM_DS_BIG_ENDIAN) return "1.2.840.10008.1.2.2";
        if (encoding & DICOM_DS_IMPLICIT_VR) return "1.2.840.10008.1.2";
        return "1.2.840.10008.1.2.1";
    }
    // The array has eight slots, so codes 8 and 9, which MapTransferSyntax can return, give null
    // here and make SetTS return 0.
    return compression < sizeof kByCode / sizeof kByCode[0] ? kByCode[compression] : nullptr;
}

}  // namespace vdicom::detail

using namespace vdicom::detail;

// With a uid this is a lookup of that text; with null it describes the set itself. Either output
// pointer may be null. The result is 0 only when the set is asked and has no (0002,0010), and the
// outputs then hold the implicit little endian default.
unsigned int VDicomDS::GetTS(unsigned short *encoding, unsigned short *compression, const char *uid) {
    char own[kMaxUIDLength + 1] = {};
    size_t length = 0;
    if (uid) {
        length = std::strlen(uid);
    } else {
        _DICOMELEMENT *element = FindFirstElement(nullptr, kTransferSyntaxTag, 1);
        // An undefined length counts as an empty value, and a longer one is cut to the 64
        // characters that fit in own.
        uint32_t n = element && element->length != DICOM_UNDEFINED_LENGTH ? element->length : 0;
        if (n > kMaxUIDLength) n = kMaxUIDLength;
        // After a failed read the element still counts as present: the empty text maps to the
        // default and the method returns 1.
        if (element && n && !ReadValue(*this, element, own, 0, n)) n = 0;
        if (!element) {
            if (encoding) *encoding = kImplicitLittle;
            if (compression) *compression = kCompressionNone;
            return 0;
        }
        uid = own;
        length = n;
    }
    TransferSyntax syntax = MapTransferSyntax(uid, length);
    if (encoding) *encoding = syntax.encoding;
    if (compression) *compression = syntax.compression;
    // The body as it was really read, when it contradicts (0002,0010).
    const DataSetExtension *extension = DataSetAccess::Extension(*this);
    // Comparing uid with own tells whether the text came from the set. A UID passed in by the
    // caller is never overridden by how this body was read, and the compression code stays as
    // mapped.
    if (uid == own && extension && extension->bodyEncoding && encoding) *encoding = extension->bodyEncoding;
    return 1;
}

// Changes the (0002,0010) element, inserting it if absent, and returns 1 on success. A code
// without a UID is refused before the set is touched.
unsigned int VDicomDS::SetTS(unsigned short encoding, unsigned short compression) {
    const char *uid = UIDOfTransferSyntax(encoding, compression);
    if (!uid) return 0;
    _DICOMELEMENT *element = FindFirstElement(nullptr, kTransferSyntaxTag, 1);
    if (!element) element = InsertElement(nullptr, 0, kTransferSyntaxTag, DICOM_VR_CODE('U', 'I'), 0, 0);
    if (!element || element->length == DICOM_UNDEFINED_LENGTH) return 0;
    // PS3.5 9.1: a UID of odd length is padded with one NUL.
    char value[kMaxUIDLength + 2] = {};
    // The pad byte comes from the zeroed array: "1.2.840.10008.1.2.1" has 19 characters, so 20
    // bytes are stored.
    uint32_t length = static_cast<uint32_t>(std::strlen(uid));
    std::memcpy(value, uid, length);
    if (length & 1) ++length;
    if (!ReplaceValue(*this, element, value, length)) return 0;
    // Done only after the new value is stored. A leftover bodyEncoding would make GetTS go on
    // reporting the encoding of the body as read instead of the one just set.
    if (DataSetExtension *extension = DataSetAccess::Extension(*this)) extension->bodyEncoding = 0;
    return 1;
}
