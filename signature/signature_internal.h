// What the signature files share: the tags of the Digital Signatures and
// MAC Parameters macros (PS3.3 C.12.1.1.3), finding a signature's level and
// MAC parameters, and which elements of a level a signature covers.
#pragma once

#include <cstdint>
#include <vector>

#include "dataset/writer.h"
#include "vdicom/signature.h"

namespace vdicom::detail {

constexpr uint32_t kDigitalSignaturesSequence = 0xFFFAFFFAu;
constexpr uint32_t kMacParametersSequence = 0x4FFE0001u;
constexpr uint32_t kMacIdNumber = 0x04000005u;
constexpr uint32_t kMacTransferSyntax = 0x04000010u;
constexpr uint32_t kMacAlgorithm = 0x04000015u;
constexpr uint32_t kDataElementsSigned = 0x04000020u;
constexpr uint32_t kSignatureUID = 0x04000100u;
constexpr uint32_t kSignatureDateTime = 0x04000105u;
constexpr uint32_t kCertificateType = 0x04000110u;
constexpr uint32_t kCertificateOfSigner = 0x04000115u;
constexpr uint32_t kSignatureValue = 0x04000120u;
constexpr uint32_t kItem = 0xFFFEE000u;
constexpr const char kCertificateTypeX509[] = "X509_1993_SIG";
constexpr const char kExplicitLittleUID[] = "1.2.840.10008.1.2.1";
constexpr const char kImplicitLittleUID[] = "1.2.840.10008.1.2";
constexpr const char kExplicitBigUID[] = "1.2.840.10008.1.2.2";

// The first element with the tag among the children of level (null: the
// top level).
_DICOMELEMENT *FindAtLevel(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag);
_DICOMELEMENT *FirstOfLevel(VDicomDS &ds, _DICOMELEMENT *level);
// The string value of the element with the tag among the item's children.
const char *StringOf(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag);
// The MAC ID Number of an item; false when it has none that can be read.
bool ReadMacId(VDicomDS &ds, _DICOMELEMENT *item, uint16_t *id);
// Whether element is a signature item: an item of a (FFFA,FFFA).
bool IsSignatureItem(const _DICOMELEMENT *element);
// The level a signature item's sequence lies at (null: the top level).
_DICOMELEMENT *LevelOfSignature(_DICOMELEMENT *signature);
// The MAC parameters item of a signature item, or null.
_DICOMELEMENT *MacParametersOf(VDicomDS &ds, _DICOMELEMENT *signature);

// PS3.15 C.12.1.1.3.1.1 and the signable-tag rules every implementation
// follows: never group lengths, groups below 0008, Length to End, the
// signature macros themselves, trailing padding, delimiters, or VR UN. At
// the signed level a sequence with a UN element anywhere below is left out
// as a whole.
bool IsExcluded(const _DICOMELEMENT *element, bool atLevel);

// The tags a new signature covers, ascending: those of the list (null: all
// at the level) and those the profile names, present and not excluded.
// Throws std::bad_alloc.
std::vector<uint32_t> SelectSignedTags(VDicomDS &ds, _DICOMELEMENT *level, const uint32_t *tags, uint32_t count,
                                       unsigned short profile);
// The tags that a profile (Creator or Authorization RSA) adds; empty for
// the others. Throws std::bad_alloc.
std::vector<uint32_t> ProfileTags(unsigned short profile);

// Feeds the digest: the level's elements with the tags (ascending), then
// the MAC ID Number, Digital Signature UID, Signature DateTime and
// Certificate Type of the signature item. With missing non-null, a tag
// without a signable element at the level stops the feed with
// DICOM_RESULT_SIGNED_ELEMENT_MISSING and is stored there.
uint16_t FeedSignedElements(VDicomDS &ds, _DICOMELEMENT *level, _DICOMELEMENT *signature,
                            const std::vector<uint32_t> &tags, const SignedEncoding &encoding, ByteSink &sink,
                            uint32_t *missing);

// The encoding a MAC Calculation Transfer Syntax UID stands for, false for
// one the elements cannot be encoded in here: the three uncompressed
// syntaxes, and the set's own syntax (whatever its compression) as the
// set holds it.
bool EncodingOfMacSyntax(VDicomDS &ds, const char *uid, SignedEncoding *encoding);
// The set's own transfer syntax UID (the first (0002,0010)), or null.
const char *OwnTransferSyntax(VDicomDS &ds);

// A new Digital Signature UID; false when it cannot be made.
bool MakeSignatureUID(char *uid, size_t size);

}  // namespace vdicom::detail
