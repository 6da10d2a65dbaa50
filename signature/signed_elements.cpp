/*
 * Finds the elements a signature covers and hands them to the encoder, which writes into the
 * digest. IsExcluded is the one judge of what may be signed: SelectSignedTags asks it when tags
 * are chosen, FeedSignedElements when tags are turned back into elements, and KeepInItem inside
 * sequences, so that the choice and the digest agree. A null level stands for the top level, so a
 * null item has to be stopped before a search with it. MAC parameters are reached by going up from
 * the signature item to its level and matching the MAC ID Number.
 */
#include <algorithm>
#include <cstring>

#include "dataset/transfer_syntax.h"
#include "signature/signature_internal.h"

namespace vdicom::detail {
namespace {

// The cast relies on the link standing at the start of the element. A null link stays null, which
// ends the sibling loops.
_DICOMELEMENT *E(_DICOMLINK *link) { return reinterpret_cast<_DICOMELEMENT *>(link); }

// Judges the descendants only, not the element itself. Items are passed over by tag, and the
// search goes down through children of undefined length.
bool HoldsUnknownVR(const _DICOMELEMENT *element) {
    for (const _DICOMLINK *link = element->link.pFirstChild; link; link = link->pNext) {
        const _DICOMELEMENT *child = reinterpret_cast<const _DICOMELEMENT *>(link);
        if (child->vr == DICOM_VR_CODE('U', 'N') && child->tag != kItem) return true;
        if (child->length == DICOM_UNDEFINED_LENGTH && HoldsUnknownVR(child)) return true;
    }
    return false;
}

// A VR code holds its first letter in the high byte: 'U','N' is 0x554E, split into 0x55 and 0x4E.
// A code of 0 fails.
bool IsLetterPair(unsigned short vr) {
    unsigned a = vr >> 8, b = vr & 0xFF;
    return a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z';
}

// The search for UN below a sequence has already run at the signed level, so inside items each
// element is judged alone.
bool KeepInItem(const _DICOMELEMENT *element, void *) { return !IsExcluded(element, false); }

}  // namespace

_DICOMELEMENT *FirstOfLevel(VDicomDS &ds, _DICOMELEMENT *level) {
    return level ? E(level->link.pFirstChild) : ds.GetFirstElement(nullptr, 1, 1);
}

// Looks at siblings only, not below them; of duplicates the first wins.
_DICOMELEMENT *FindAtLevel(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag) {
    for (_DICOMELEMENT *e = FirstOfLevel(ds, level); e; e = E(e->link.pNext))
        if (e->tag == tag) return e;
    return nullptr;
}

const char *StringOf(VDicomDS &ds, _DICOMELEMENT *item, uint32_t tag) {
    // FindAtLevel would take a null item as the top level and return a string from there.
    if (!item) return nullptr;
    _DICOMELEMENT *element = FindAtLevel(ds, item, tag);
    if (!element || element->length == DICOM_UNDEFINED_LENGTH || ds.GetCountValue(element) == 0) return nullptr;
    return ds.GetStringValue(element, 0, 1);
}

bool ReadMacId(VDicomDS &ds, _DICOMELEMENT *item, uint16_t *id) {
    if (!item || !item->link.pFirstChild) return false;
    _DICOMELEMENT *element = FindAtLevel(ds, item, kMacIdNumber);
    if (!element || element->length == DICOM_UNDEFINED_LENGTH || ds.GetCountValue(element) == 0) return false;
    // The value is read as signed, but the cast keeps its bits: -1 becomes 65535.
    const short *value = ds.GetShortValue(element, 0, 1);
    if (!value) return false;
    *id = static_cast<uint16_t>(*value);
    return true;
}

bool IsSignatureItem(const _DICOMELEMENT *element) {
    if (!element || element->tag != kItem || !element->link.pParent) return false;
    return reinterpret_cast<const _DICOMELEMENT *>(element->link.pParent)->tag == kDigitalSignaturesSequence;
}

// Two steps up: item to sequence, sequence to the item that holds it. An item without a parent
// gives null too, so callers check IsSignatureItem first.
_DICOMELEMENT *LevelOfSignature(_DICOMELEMENT *signature) {
    _DICOMLINK *sequence = signature->link.pParent;
    return sequence ? E(sequence->pParent) : nullptr;
}

_DICOMELEMENT *MacParametersOf(VDicomDS &ds, _DICOMELEMENT *signature) {
    uint16_t id = 0;
    if (!IsSignatureItem(signature) || !ReadMacId(ds, signature, &id)) return nullptr;
    _DICOMELEMENT *sequence = FindAtLevel(ds, LevelOfSignature(signature), kMacParametersSequence);
    if (!sequence) return nullptr;
    for (_DICOMLINK *link = sequence->link.pFirstChild; link; link = link->pNext) {
        uint16_t other = 0;
        // Items without a readable ID are passed over, and the first match wins.
        if (E(link)->tag == kItem && ReadMacId(ds, E(link), &other) && other == id) return E(link);
    }
    return nullptr;
}

bool IsExcluded(const _DICOMELEMENT *element, bool atLevel) {
    const uint32_t tag = element->tag;
    const uint16_t group = static_cast<uint16_t>(tag >> 16);
    if (tag == kMacParametersSequence || tag == 0x00080001u || tag == 0xFFFCFFFCu || tag == 0xFFFEE00Du ||
        tag == 0xFFFEE0DDu)
        return true;
    // The low half is 0 for a group length, as in 0x00100000. Group FFFA takes the signatures
    // themselves with it.
    if ((tag & 0xFFFFu) == 0 || group < 0x0008 || group == 0xFFFA) return true;
    // Items leave before the VR test, which would judge them by a VR that says nothing about them.
    if (tag == kItem) return false;
    if (element->length != DICOM_UNDEFINED_LENGTH &&
        (!IsLetterPair(element->vr) || element->vr == DICOM_VR_CODE('U', 'N')))
        return true;
    return atLevel && element->length == DICOM_UNDEFINED_LENGTH && HoldsUnknownVR(element);
}

std::vector<uint32_t> SelectSignedTags(VDicomDS &ds, _DICOMELEMENT *level, const uint32_t *tags, uint32_t count,
                                       unsigned short profile) {
    std::vector<uint32_t> selected;
    auto take = [&](uint32_t tag) {
        _DICOMELEMENT *element = FindAtLevel(ds, level, tag);
        if (element && !IsExcluded(element, true) &&
            std::find(selected.begin(), selected.end(), tag) == selected.end())
            selected.push_back(tag);
    };
    for (uint32_t tag : ProfileTags(profile)) take(tag);
    // A null list and a count of 0 both mean the whole level.
    if (tags && count) {
        for (uint32_t i = 0; i < count; ++i) take(tags[i]);
    } else {
        for (_DICOMELEMENT *e = FirstOfLevel(ds, level); e; e = E(e->link.pNext))
            if (!IsExcluded(e, true)) selected.push_back(e->tag);
    }
    // The loop over the level may repeat a profile's tag. std::unique drops neighbours only, so
    // the sort has to come first; it also gives the ascending order the feed expects.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    return selected;
}

// All elements are gathered before anything is encoded, so a missing tag is reported before a byte
// reaches the sink. The order of the tags is kept as given.
uint16_t FeedSignedElements(VDicomDS &ds, _DICOMELEMENT *level, _DICOMELEMENT *signature,
                            const std::vector<uint32_t> &tags, const SignedEncoding &given, ByteSink &sink,
                            uint32_t *missing) {
    SignedEncoding encoding = given;
    encoding.keep = KeepInItem;
    std::vector<_DICOMELEMENT *> elements;
    elements.reserve(tags.size() + 4);
    for (uint32_t tag : tags) {
        _DICOMELEMENT *element = FindAtLevel(ds, level, tag);
        // An excluded element counts as absent, even when the list names it.
        if (element && IsExcluded(element, true)) element = nullptr;
        if (!element) {
            if (!missing) continue;
            *missing = tag;
            return DICOM_RESULT_SIGNED_ELEMENT_MISSING;
        }
        elements.push_back(element);
    }
    // These come last whatever their tags, and one that the signature item lacks is skipped
    // without a report.
    for (uint32_t tag : {kMacIdNumber, kSignatureUID, kSignatureDateTime, kCertificateType}) {
        _DICOMELEMENT *element = signature ? FindAtLevel(ds, signature, tag) : nullptr;
        if (element) elements.push_back(element);
    }
    uint16_t rc = EncodeSignedElements(ds, elements.data(), static_cast<uint32_t>(elements.size()), encoding, sink);
    // The sink is a digest, so a failed write is a failed signature operation to the caller.
    return rc == DICOM_RESULT_WRITE_FAILED ? DICOM_RESULT_SIGNATURE_OPERATION_FAILED : rc;
}

const char *OwnTransferSyntax(VDicomDS &ds) {
    _DICOMELEMENT *element = ds.FindFirstElement(nullptr, kTransferSyntaxTag, 0);
    if (!element || element->length == DICOM_UNDEFINED_LENGTH || ds.GetCountValue(element) == 0) return nullptr;
    const char *uid = ds.GetStringValue(element, 0, 1);
    return uid && *uid ? uid : nullptr;
}

bool EncodingOfMacSyntax(VDicomDS &ds, const char *uid, SignedEncoding *encoding) {
    unsigned short flags = 0;
    ds.GetInfoDS(nullptr, &flags);
    encoding->storedBigEndian = (flags & DICOM_DS_BIG_ENDIAN) != 0;
    const char *own = OwnTransferSyntax(ds);
    // Tested before the fixed UIDs, so a compressed set passes under its own syntax without
    // reaching the Pixel Data test below.
    if (own && std::strcmp(uid, own) == 0) {
        // As the set holds its elements: no conversion of anything.
        encoding->bigEndian = (flags & DICOM_DS_BIG_ENDIAN) != 0;
        encoding->implicitVR = (flags & DICOM_DS_IMPLICIT_VR) != 0;
        // No transfer syntax combines big endian with implicit VR.
        return !(encoding->bigEndian && encoding->implicitVR);
    }
    if (std::strcmp(uid, kExplicitLittleUID) == 0) {
        encoding->bigEndian = encoding->implicitVR = false;
    } else if (std::strcmp(uid, kImplicitLittleUID) == 0) {
        encoding->bigEndian = false;
        encoding->implicitVR = true;
    } else if (std::strcmp(uid, kExplicitBigUID) == 0) {
        encoding->bigEndian = true;
        encoding->implicitVR = false;
    } else {
        return false;
    }
    // Encapsulated pixel data has no form in the uncompressed syntaxes but
    // the one it is held in (PS3.5 A.4).
    _DICOMELEMENT *pixels = FindAtLevel(ds, nullptr, 0x7FE00010u);
    return !(pixels && pixels->length == DICOM_UNDEFINED_LENGTH);
}

}  // namespace vdicom::detail
