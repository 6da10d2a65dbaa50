// Reading a data set from a stream: framing, the candidate encodings tried
// in turn, element headers, nested levels of defined and undefined length,
// the default VR of implicit encodings, and the repair of odd lengths.
//
// Nothing here reads a value except (0002,0000), (0002,0010), the directory
// offsets and the few elements the default VR of retired data depends on:
// every other value is skipped and the element records where it lies.
#include <cstring>

#include "dataset/deflate_input.h"
#include "dataset/directory_keys.h"
#include "dataset/internals.h"
#include "dataset/loaded_body.h"
#include "dataset/reader_input.h"
#include "dataset/transfer_syntax.h"
#include "dataset/value_codec.h"
#include "dataset/value_storage.h"
#include "vdicom/dictionary.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kUndefined = DICOM_UNDEFINED_LENGTH;
constexpr unsigned short kNoVR = 0xFFFF;
constexpr uint32_t kMetaGroupLengthTag = 0x00020000u;
// PS3.5 6.2: a private creator is an LO, 64 characters at most.
constexpr uint32_t kMaxCreatorLength = 64;
// Levels of the tree (a sequence and its item are two). Deeper data is not
// DICOM anyone writes, and each level costs a stack frame.
constexpr uint32_t kMaxDepth = 256;
// Bad-element kind: a value of odd length (PS3.5 7.1.1: lengths are even).
constexpr uint32_t kOddLength = 1;
// The pixel-data acceptance rule: a set cut short that holds Pixel Data and
// at least this many elements is taken as what the file could give.
constexpr uint32_t kAcceptedElementCount = 11;

constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }
constexpr unsigned short kSQ = VR('S', 'Q');
constexpr unsigned short kOB = VR('O', 'B');
constexpr unsigned short kOW = VR('O', 'W');
constexpr unsigned short kUN = VR('U', 'N');
constexpr unsigned short kUL = VR('U', 'L');

uint16_t LE16(const unsigned char *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
uint16_t BE16(const unsigned char *b) { return static_cast<uint16_t>(b[0] << 8 | b[1]); }
uint32_t LE32(const unsigned char *b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}
uint32_t BE32(const unsigned char *b) {
    return static_cast<uint32_t>(b[3]) | static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[0]) << 24;
}

// PS3.5 7.1.2: these VRs have a 16-bit length; every other one (OB, OD, OF,
// OL, OV, OW, SQ, SV, UC, UN, UR, UT, UV, and any a later edition adds) has
// two reserved bytes and a 32-bit length.
bool HasShortLength(unsigned short vr) {
    switch (vr) {
        case VR('A', 'E'): case VR('A', 'S'): case VR('A', 'T'): case VR('C', 'S'): case VR('D', 'A'):
        case VR('D', 'S'): case VR('D', 'T'): case VR('F', 'L'): case VR('F', 'D'): case VR('I', 'S'):
        case VR('L', 'O'): case VR('L', 'T'): case VR('P', 'N'): case VR('S', 'H'): case VR('S', 'L'):
        case VR('S', 'S'): case VR('S', 'T'): case VR('T', 'M'): case VR('U', 'I'): case VR('U', 'L'):
        case VR('U', 'S'):
            return true;
        default:
            return false;
    }
}

// The VR codes an explicit meta group element can carry; anything else in
// their place means the group was written in implicit VR.
bool IsVRCode(unsigned short vr) {
    if (HasShortLength(vr)) return true;
    switch (vr) {
        case VR('O', 'B'): case VR('O', 'D'): case VR('O', 'F'): case VR('O', 'L'): case VR('O', 'V'):
        case VR('O', 'W'): case VR('S', 'Q'): case VR('S', 'V'): case VR('U', 'C'): case VR('U', 'N'):
        case VR('U', 'R'): case VR('U', 'T'): case VR('U', 'V'):
            return true;
        default:
            return false;
    }
}

bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// PS3.5 A.1 c: in implicit VR these pixel values are US or SS as the Pixel
// Representation (0028,0103) says. (The LUT descriptors, also listed as
// "US or SS", stay US: their first and third values are unsigned.)
bool IsSignedByPixelRepresentation(uint32_t tag) {
    switch (tag) {
        case 0x00189810u: case 0x00221452u: case 0x00280071u: case 0x00280104u: case 0x00280105u:
        case 0x00280106u: case 0x00280107u: case 0x00280108u: case 0x00280109u: case 0x00280110u:
        case 0x00280111u: case 0x00280120u: case 0x00280121u: case 0x00409211u: case 0x00409216u:
        case 0x00603004u: case 0x00603006u:
            return true;
        default:
            return false;
    }
}
constexpr uint32_t kPixelRepresentationTag = 0x00280103u;

// PS3.3 F.3: the directory elements whose values are byte offsets.
bool IsDirectoryOffsetTag(uint32_t tag) {
    return tag == 0x00041200u || tag == 0x00041202u || tag == 0x00041400u || tag == 0x00041420u ||
           tag == 0x00041504u;
}

// Values of encapsulated pixel data (PS3.5 A.4) and of other OB or OW
// elements of undefined length are items holding fragments, not elements.
bool IsEncapsulatedParent(uint32_t tag, unsigned short vr) {
    return tag == kPixelDataTag || vr == kOB || vr == kOW;
}

struct Encoding {
    bool big;
    bool explicitVR;
};

Encoding EncodingOf(unsigned short flags) {
    return {(flags & DICOM_DS_BIG_ENDIAN) != 0, (flags & DICOM_DS_EXPLICIT_VR) != 0};
}

struct Header {
    uint32_t tag;
    unsigned short vr;  // kNoVR when the header has none
    uint32_t length;
    uint32_t size;      // bytes of the header itself
    bool little;        // byte order of the numbers of this element
};

// One attempt to read the body with one candidate encoding.
class Attempt {
public:
    // contradicted: the body is read in this attempt's encoding whatever
    // (0002,0010) names.
    Attempt(VDicomDS &ds, InputCursor &input, unsigned short flags, bool meta, bool contradicted = false)
        : m_ds(ds),
          m_in(input),
          m_source(input.Stream()),
          m_flags(flags),
          m_meta(meta),
          m_encoding(flags & (DICOM_DS_LITTLE_ENDIAN | DICOM_DS_BIG_ENDIAN | DICOM_DS_IMPLICIT_VR |
                              DICOM_DS_EXPLICIT_VR)),
          m_contradicted(contradicted) {}

    uint16_t ReadTop() {
        uint32_t used = 0;
        const uint16_t result = ReadLevel(nullptr, 0, 0, kUndefined, EncodingOf(m_encoding), 0, false, &used);
        if (m_in.Remaining() != 0 || m_contradicted) m_faithful = false;
        return result;
    }
    // Whether the tree holds the body exactly as its bytes in the stream
    // say, nothing repaired, skipped or inflated; and where the body starts.
    bool Faithful() const { return m_faithful && m_haveBody; }
    uint32_t BodyStart() const { return m_bodyStart; }

private:
    uint16_t ReadLevel(_DICOMELEMENT *parent, uint32_t parentTag, unsigned short parentVR, uint32_t limit,
                       Encoding encoding, uint32_t depth, bool skip, uint32_t *consumed);
    uint16_t ReadHeader(Encoding encoding, Header *header);
    uint16_t TakeValue(_DICOMELEMENT *element, const Header &header, uint32_t depth);
    uint16_t CopyValue(_DICOMELEMENT *element, uint32_t length);
    uint16_t StartDeflatedBody();
    unsigned short DefaultVR(uint32_t tag, unsigned short parentVR, _DICOMELEMENT *context, Encoding encoding);
    bool SiblingValue(_DICOMELEMENT *context, uint32_t tag, uint16_t *value);

    VDicomDS &m_ds;
    InputCursor &m_in;
    VDicomFile *m_source;  // the file the values being read lie in
    unsigned short m_flags;
    bool m_meta;
    unsigned short m_encoding;
    unsigned short m_compression = kCompressionNone;
    bool m_deflatePending = false;
    bool m_haveMetaEnd = false;
    uint32_t m_metaEnd = 0;
    bool m_ended = false;  // the stream ended at an element boundary
    bool m_contradicted;
    bool m_faithful = true;
    bool m_haveBody = false;
    uint32_t m_bodyStart = 0;
};

uint16_t Attempt::ReadHeader(Encoding encoding, Header *header) {
    unsigned char b[8];
    if (!m_in.Read(b, 4)) return DICOM_RESULT_READ_FAILED;
    bool little = !encoding.big;
    uint16_t group = little ? LE16(b) : BE16(b);
    // PS3.10 7.1: the meta group is little endian also in a big-endian file.
    if (encoding.big && LE16(b) == 0x0002) {
        group = 0x0002;
        little = true;
    }
    const uint16_t number = little ? LE16(b + 2) : BE16(b + 2);
    header->tag = static_cast<uint32_t>(group) << 16 | number;
    header->little = little;
    if (header->tag == kItemTag || header->tag == kItemDelimitationTag || header->tag == kSequenceDelimitationTag) {
        if (!m_in.Read(b, 4)) return DICOM_RESULT_READ_FAILED;
        header->length = header->tag == kItemTag ? (little ? LE32(b) : BE32(b)) : 0;
        header->vr = kNoVR;
        header->size = 8;
        return DICOM_RESULT_SUCCESS;
    }
    bool explicitVR = encoding.explicitVR;
    if (group == 0x0002) {
        // Some writers put the meta group in implicit VR: no VR code where
        // one should be.
        if (!m_in.Peek(b, 2)) return DICOM_RESULT_READ_FAILED;
        explicitVR = IsVRCode(BE16(b));
    }
    if (!explicitVR) {
        if (!m_in.Read(b, 4)) return DICOM_RESULT_READ_FAILED;
        header->vr = kNoVR;
        header->length = little ? LE32(b) : BE32(b);
        header->size = 8;
        return DICOM_RESULT_SUCCESS;
    }
    if (!m_in.Read(b, 4)) return DICOM_RESULT_READ_FAILED;
    // A VR is two upper-case letters (PS3.5 6.2); anything else means this
    // candidate encoding is the wrong one.
    if (!IsUpper(b[0]) || !IsUpper(b[1])) return DICOM_RESULT_BAD_FORMAT;
    header->vr = BE16(b);
    if (HasShortLength(header->vr)) {
        header->length = little ? LE16(b + 2) : BE16(b + 2);
        header->size = 8;
        return DICOM_RESULT_SUCCESS;
    }
    if (!m_in.Read(b + 4, 4)) return DICOM_RESULT_READ_FAILED;
    header->length = little ? LE32(b + 4) : BE32(b + 4);
    header->size = 12;
    return DICOM_RESULT_SUCCESS;
}

bool Attempt::SiblingValue(_DICOMELEMENT *context, uint32_t tag, uint16_t *value) {
    if (!context) return false;
    _DICOMELEMENT *sibling = m_ds.FindFirstElement(context, tag, 1);
    return sibling && sibling->length >= 2 && sibling->length != kUndefined &&
           ReadValue(m_ds, sibling, value, 0, 2);
}

// The VR of an element whose header has none: implicit encodings, items.
// context is the last element read at the level (null when none yet).
unsigned short Attempt::DefaultVR(uint32_t tag, unsigned short parentVR, _DICOMELEMENT *context, Encoding encoding) {
    if ((tag & 0xFFFFu) == 0) return kUL;
    if (tag == kItemTag) return parentVR == 0 || parentVR == kSQ ? kOB : parentVR;
    if (tag == kPixelDataTag) return m_compression != kCompressionNone ? kOB : kOW;
    const uint32_t group = tag >> 16;
    const uint32_t number = tag & 0xFFFFu;
    uint16_t value = 0;
    // Retired audio and curve data (PS3.3 2004 C.10, C.11) take their VR
    // from a sibling that states the sample format.
    if ((group & 0xFF01u) == 0x5000u && number == 0x200C) {
        if (!SiblingValue(context, (tag & 0xFFFF0000u) | 0x2002u, &value)) return kOW;
        return value > 8 ? kOW : kOB;
    }
    if ((group & 0xFF01u) == 0x5000u && number == 0x3000) {
        if (!SiblingValue(context, (tag & 0xFFFF0000u) | 0x0103u, &value)) return VR('U', 'S');
        static const unsigned short kByRepresentation[] = {VR('U', 'S'), VR('S', 'S'), VR('F', 'L'), VR('F', 'D'),
                                                           VR('S', 'L')};
        return value < 5 ? kByRepresentation[value] : VR('U', 'S');
    }
    if (tag == 0x54001010u || tag == 0x5400100Au || tag == 0x54000110u || tag == 0x54000112u) {
        if (!SiblingValue(context, 0x54001004u, &value)) return kOW;
        if (value > 8) return kOW;
        return encoding.explicitVR ? kOB : kOW;
    }
    // PS3.5 7.8.1: the private creator elements are LO.
    if ((group & 1) && number >= 0x0010 && number <= 0x00FF) return VR('L', 'O');
    if (IsSignedByPixelRepresentation(tag)) {
        // The level's own Pixel Representation, else the set's.
        _DICOMELEMENT *representation = context ? m_ds.FindFirstElement(context, kPixelRepresentationTag, 1) : nullptr;
        if (!representation) representation = m_ds.FindFirstElement(nullptr, kPixelRepresentationTag, 1);
        if (representation && representation->length >= 2 && representation->length != kUndefined &&
            ReadValue(m_ds, representation, &value, 0, 2))
            return value == 1 ? VR('S', 'S') : VR('U', 'S');
    }
    if ((group & 1) && group > 0x0007 && group != 0xFFFF) {
        // PS3.5 7.8.1: a private element means what its block's creator
        // says; another maker's row for the same tag says nothing of it.
        char creator[kMaxCreatorLength + 1] = {};
        _DICOMELEMENT *block = context ? m_ds.FindFirstElement(context, (tag & 0xFFFF0000u) | (number >> 8), 1) : nullptr;
        if (number >= 0x1000 && block && block->length != kUndefined && block->length > 0) {
            const uint32_t n = block->length < kMaxCreatorLength ? block->length : kMaxCreatorLength;
            if (ReadValue(m_ds, block, creator, 0, n)) {
                const _DICOMTAG *entry = VDicomTag::FindPrivate(tag, creator);
                if (entry && entry->vr) return entry->vr;
            }
        }
        return kUN;
    }
    const _DICOMTAG *entry = VDicomTag::Find(tag);
    return entry && entry->vr ? entry->vr : kUN;
}

uint16_t Attempt::StartDeflatedBody() {
    m_deflatePending = false;
    m_faithful = false;
    uint32_t start = 0;
    uint16_t result = InflateToTemporary(m_ds, m_in, &start);
    if (result != DICOM_RESULT_SUCCESS) return result;
    VDicomFile &temp = DataSetAccess::TemporaryFile(m_ds);
    if (!m_in.Attach(&temp) || !m_in.Seek(start)) return DICOM_RESULT_READ_FAILED;
    m_source = &temp;
    return DICOM_RESULT_SUCCESS;
}

uint16_t Attempt::CopyValue(_DICOMELEMENT *element, uint32_t length) {
    unsigned char piece[4096];
    uint32_t position = DICOM_NO_POSITION;
    for (uint32_t done = 0; done < length;) {
        uint32_t n = length - done < sizeof piece ? length - done : static_cast<uint32_t>(sizeof piece);
        if (!m_in.Read(piece, n)) return DICOM_RESULT_READ_FAILED;
        uint32_t at;
        // Stored bytes as they are: the byte order stays the set's.
        if (!AppendToTemporary(m_ds, piece, n, 1, 0, &at)) return DICOM_RESULT_WRITE_FAILED;
        if (done == 0) position = at;
        done += n;
    }
    AttachSegment(element, &DataSetAccess::TemporaryFile(m_ds), position, length);
    return DICOM_RESULT_SUCCESS;
}

uint16_t Attempt::TakeValue(_DICOMELEMENT *element, const Header &header, uint32_t depth) {
    const uint32_t start = m_in.Tell();
    const uint32_t length = header.length;
    if (length > m_in.Remaining()) {
        // Cut short by the end of the stream: the attempt fails, but if the
        // pixel-data rule accepts what was read, the element keeps the
        // bytes that are there, every one of them readable.
        if (element) {
            if ((m_flags & DICOM_DS_VALUES_COPIED) && m_source != &DataSetAccess::TemporaryFile(m_ds))
                CopyValue(element, m_in.Remaining());
            else
                AttachSegment(element, m_source, start, m_in.Remaining());
        }
        return DICOM_RESULT_END_OF_DATA;
    }
    if (length & 1) {
        // A bare data set has no meta information to vouch for it: an odd
        // length there means the wrong encoding is being tried.
        if (!m_meta) return DICOM_RESULT_BAD_FORMAT;
        m_faithful = false;
        DataSetExtension *extension = DataSetAccess::Extension(m_ds);
        if (element && extension) {
            if (extension->badElementCount >= kBadElementCapacity) return DICOM_RESULT_BAD_FORMAT;
            extension->badElements[extension->badElementCount++] = {kOddLength, element, 1};
        }
    }
    unsigned char b[kMaxUIDLength];
    if (depth == 0 && header.tag == kTransferSyntaxTag && length) {
        // Bounded by the UID maximum: a longer value is no known syntax.
        uint32_t n = length < kMaxUIDLength ? length : kMaxUIDLength;
        if (!m_in.Peek(b, n)) return DICOM_RESULT_READ_FAILED;
        TransferSyntax syntax = MapTransferSyntax(reinterpret_cast<const char *>(b), n);
        if (syntax.encoding != m_encoding && (!m_contradicted || syntax.deflated)) return DICOM_RESULT_BAD_FORMAT;
        m_compression = syntax.compression;
        m_deflatePending = syntax.deflated;
    }
    if (depth == 0 && header.tag == kMetaGroupLengthTag && length == 4) {
        if (!m_in.Peek(b, 4)) return DICOM_RESULT_READ_FAILED;
        uint64_t end = static_cast<uint64_t>(start) + 4 + LE32(b);
        m_haveMetaEnd = end <= 0xFFFFFFFFu;
        m_metaEnd = static_cast<uint32_t>(end);
    }
    if (element) {
        // Only a 4-byte value is an offset; any other length is kept as it
        // is, an ordinary value.
        if (IsDirectoryOffsetTag(header.tag) && length == 4) {
            if (!m_in.Peek(b, 4)) return DICOM_RESULT_READ_FAILED;
            element->offset = header.little ? LE32(b) : BE32(b);
        }
        if ((m_flags & DICOM_DS_VALUES_COPIED) && m_source != &DataSetAccess::TemporaryFile(m_ds)) {
            return CopyValue(element, length);
        }
        AttachSegment(element, m_source, start, length);
    }
    return m_in.Skip(length) ? DICOM_RESULT_SUCCESS : DICOM_RESULT_READ_FAILED;
}

// Reads the elements of one level: the top level, a sequence or an item.
// limit is the level's defined length or kUndefined (until a delimiter or
// the end of the stream). skip reads the content of an element that could
// not be inserted without keeping it.
uint16_t Attempt::ReadLevel(_DICOMELEMENT *parent, uint32_t parentTag, unsigned short parentVR, uint32_t limit,
                            Encoding encoding, uint32_t depth, bool skip, uint32_t *consumed) {
    *consumed = 0;
    if (depth > kMaxDepth) return DICOM_RESULT_BAD_FORMAT;
    const bool defined = limit != kUndefined;
    const bool encapsulated = depth > 0 && parentTag != kItemTag && IsEncapsulatedParent(parentTag, parentVR);
    _DICOMELEMENT *last = nullptr;
    const uint32_t levelStart = m_in.Tell();
    uint64_t count = 0;
    while (!defined || count < limit) {
        if (depth == 0 && m_deflatePending) {
            unsigned char g[2];
            const bool metaOver = (m_haveMetaEnd && m_in.Tell() >= m_metaEnd) ||
                                  (m_in.Peek(g, 2) && LE16(g) != 0x0002) || m_in.Remaining() < 2;
            if (metaOver) {
                uint16_t result = StartDeflatedBody();
                if (result != DICOM_RESULT_SUCCESS) return result;
            }
        }
        // The exact end of the stream ends every level open there: writers
        // that drop elements from a file do not always fix the lengths of
        // the sequences and items around them. A partial header, or a value
        // cut short, is a broken stream.
        if (m_in.Remaining() == 0) {
            m_ended = true;
            if (depth > 0) m_faithful = false;
            break;
        }
        const uint32_t headerPosition = m_in.Tell();
        Header header;
        uint16_t result = ReadHeader(encoding, &header);
        if (result != DICOM_RESULT_SUCCESS) return result;
        if (defined && count + header.size > limit) return DICOM_RESULT_BAD_FORMAT;
        count += header.size;
        if (depth == 0) {
            // Group 0002 belongs before the body; one inside it is not sent.
            const bool metaElement = (header.tag >> 16) == 0x0002;
            if (!metaElement && !m_haveBody) {
                m_haveBody = true;
                m_bodyStart = headerPosition;
            } else if (metaElement && m_haveBody) {
                m_faithful = false;
            }
        }
        if (header.tag == kItemDelimitationTag || header.tag == kSequenceDelimitationTag) break;
        // PS3.5 A.4: encapsulated pixel data holds items and nothing else.
        if (encapsulated && header.tag != kItemTag) return DICOM_RESULT_BAD_FORMAT;

        unsigned short vr = header.vr;
        if (vr == kNoVR) vr = DefaultVR(header.tag, parentVR, last, encoding);
        Encoding childEncoding = encoding;
        bool children;
        if (header.tag == kItemTag) {
            children = header.length == kUndefined || !encapsulated;
        } else {
            children = vr == kSQ || header.length == kUndefined;
            if (children && vr != kSQ) {
                if (header.tag == kPixelDataTag) {
                    vr = kOB;  // PS3.5 A.4: encapsulated pixel data is OB
                } else if (vr == kUN || !(vr == kOB || vr == kOW)) {
                    // PS3.5 6.2.2: a UN of undefined length is a sequence in
                    // implicit VR little endian.
                    if (header.vr == kUN) childEncoding = {false, false};
                    vr = kSQ;
                }
            }
        }

        if (header.length != kUndefined && defined && count + header.length > limit) {
            // A sequence or item may claim more than is left where its
            // enclosing level ends with the stream: the stream's end ends
            // them all (see above). Anywhere else the lengths contradict.
            const bool pastStream = static_cast<uint64_t>(m_in.Tell()) + header.length > m_in.Size() &&
                                    static_cast<uint64_t>(levelStart) + limit >= m_in.Size();
            if (!children || !pastStream) return DICOM_RESULT_BAD_FORMAT;
            m_faithful = false;
        }

        _DICOMELEMENT *element = nullptr;
        if (!skip) {
            element = m_ds.InsertElement(parent, parent ? 1 : 0, header.tag, vr, children ? 1 : 0, DICOM_APPEND);
            if (element) {
                element->vr = vr;
                NodeOf(element)->headerLength = header.length;
                if (header.tag == kItemTag) element->offset = headerPosition;
                if ((m_flags & DICOM_DS_RECORD_OFFSETS) && !RecordElementOffset(m_ds, element, headerPosition))
                    return DICOM_RESULT_NO_MEMORY;
                last = element;
            } else if ((header.tag & 0xFFFFu) != 0 && header.tag != kTrailingPaddingTag) {
                // Group lengths and padding are never kept, and are sound as
                // the file has them; any other element left out (a second
                // one of a tag) is not in the set the tree holds.
                m_faithful = false;
            }
        }
        if (children) {
            uint32_t used = 0;
            result = ReadLevel(element, header.tag, vr, header.length, childEncoding, depth + 1, skip || !element,
                               &used);
            if (result != DICOM_RESULT_SUCCESS) return result;
            if (m_ended) break;
            // A delimiter that ends an item of defined length early leaves
            // the rest of the item unread; the length says where it ends.
            if (header.length != kUndefined && used < header.length) {
                m_faithful = false;
                if (!m_in.Skip(header.length - used)) return DICOM_RESULT_END_OF_DATA;
                used = header.length;
            }
            count += used;
        } else {
            result = TakeValue(element, header, depth);
            if (result != DICOM_RESULT_SUCCESS) return result;
            count += header.length;
        }
        if (defined && count > limit) return DICOM_RESULT_BAD_FORMAT;
    }
    *consumed = static_cast<uint32_t>(count);
    return DICOM_RESULT_SUCCESS;
}

// The candidate encodings of the load flags' encoding bits, in the order
// they are tried.
uint32_t Candidates(unsigned short flags, unsigned short out[3]) {
    const bool little = flags & DICOM_DS_LITTLE_ENDIAN, big = flags & DICOM_DS_BIG_ENDIAN;
    const bool implicitVR = flags & DICOM_DS_IMPLICIT_VR, explicitVR = flags & DICOM_DS_EXPLICIT_VR;
    if (big) {
        out[0] = kExplicitBig;
        return 1;
    }
    if (little) {
        if (implicitVR) {
            out[0] = kImplicitLittle;
            return 1;
        }
        if (explicitVR) {
            out[0] = kExplicitLittle;
            return 1;
        }
        out[0] = kImplicitLittle;
        out[1] = kExplicitLittle;
        return 2;
    }
    if (implicitVR && !explicitVR) {
        out[0] = kImplicitLittle;
        return 1;
    }
    if (explicitVR && !implicitVR) {
        out[0] = kExplicitLittle;
        out[1] = kExplicitBig;
        return 2;
    }
    out[0] = kImplicitLittle;
    out[1] = kExplicitLittle;
    out[2] = kExplicitBig;
    return 3;
}

bool HoldsAcceptablePixelData(VDicomDS &ds) {
    if (!ds.FindFirstElement(nullptr, kPixelDataTag, 0)) return false;
    uint32_t count = 0;
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e && count < kAcceptedElementCount;
         e = ds.GetNextElement(e, 0, 1))
        ++count;
    return count >= kAcceptedElementCount;
}

// Implicit VR reads almost any bytes as some elements. A body read against
// its meta group must have data elements, and none in the groups PS3.5 7.1
// rules out (0000 belongs to commands, FFFF to nothing).
bool BodyLooksLikeData(VDicomDS &ds) {
    bool data = false;
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1)) {
        const uint32_t group = e->tag >> 16;
        if (group == 0x0000 || group == 0xFFFF) return false;
        if (group != 0x0002) data = true;
    }
    return data;
}

// The directory record keys follow the offsets just read: the link
// elements' offset fields take their values.
void RefreshKeysAfterLoad(VDicomDS &ds) { RefreshDirectoryKeys(ds); }

// PS3.5 7.1.1: a value has even length. A value read with an odd length is
// padded with its VR's pad byte, the bytes as they are: parsing and writing
// it again would lose the last byte of a binary value or change a text.
uint16_t RepairBadElements(VDicomDS &ds) {
    DataSetExtension *extension = DataSetAccess::Extension(ds);
    if (!extension) return DICOM_RESULT_SUCCESS;
    uint16_t result = DICOM_RESULT_SUCCESS;
    for (uint32_t i = 0; i < extension->badElementCount; ++i) {
        BadElement &entry = extension->badElements[i];
        if (!entry.pending || !entry.element) continue;
        entry.pending = 0;
        _DICOMELEMENT *element = entry.element;
        if (element->length == kUndefined || !(element->length & 1)) continue;
        const unsigned char pad = PadByteOfVR(element->vr);
        if (!InsertValue(ds, element, &pad, element->length, 1)) result = DICOM_RESULT_NO_MEMORY;
    }
    extension->badElementCount = 0;
    return result;
}

uint16_t LoadStream(VDicomDS &ds, VDicomFile *stream, unsigned short flags, unsigned int demandPixelData) {
    if (!stream) return DICOM_RESULT_BAD_PARAMETER;
    DataSetAccess::CurrentInput(ds) = stream;
    InputCursor input;
    DataSetExtension *extension = DataSetAccess::Extension(ds);
    if (extension) extension->keepGroupLengths = (flags & DICOM_DS_KEEP_GROUP_LENGTHS) != 0;
    const auto finish = [&](uint16_t result) {
        if (extension) extension->keepGroupLengths = false;
        if (result != DICOM_RESULT_SUCCESS) ds.ResetDS();
        if (flags & DICOM_DS_KEEP_PIXEL_DATA) DataSetAccess::Flags(ds) |= DICOM_DS_KEEP_PIXEL_DATA;
        return result;
    };
    if (!input.Attach(stream)) return finish(DICOM_RESULT_NO_MEMORY);

    // Framing (PS3.10 7.1): a 128-byte preamble and "DICM", or a bare set.
    unsigned char head[132];
    bool meta = false;
    uint32_t bodyStart = 0;
    if (flags & DICOM_DS_META_INFORMATION) {
        if (!input.Read(head, sizeof head)) return finish(DICOM_RESULT_READ_FAILED);
        if (std::memcmp(head + 128, "DICM", 4) != 0) return finish(DICOM_RESULT_BAD_FORMAT);
        meta = true;
        bodyStart = 132;
    } else if (!(flags & DICOM_DS_BARE)) {
        if (input.Peek(head, sizeof head) && std::memcmp(head + 128, "DICM", 4) == 0) {
            meta = true;
            bodyStart = 132;
        } else if (input.Peek(head, 4) && std::memcmp(head, "DICM", 4) == 0) {
            bodyStart = 4;  // the magic without its preamble
        }
    }

    unsigned short candidates[3];
    const uint32_t count = Candidates(flags, candidates);
    bool accepted = false;
    bool faithful = false;
    uint32_t faithfulStart = 0;
    for (uint32_t i = 0; i < count && !accepted; ++i) {
        DataSetAccess::ResetKeepingInput(ds);
        const unsigned short attemptFlags = static_cast<unsigned short>(
            candidates[i] | (meta ? DICOM_DS_META_INFORMATION : DICOM_DS_BARE) |
            (flags & (DICOM_DS_VALUES_COPIED | DICOM_DS_RECORD_OFFSETS)));
        DataSetAccess::Flags(ds) = attemptFlags;
        if (!input.Attach(stream) || !input.Seek(bodyStart)) continue;
        Attempt attempt(ds, input, attemptFlags, meta);
        const uint16_t result = attempt.ReadTop();
        accepted = (result == DICOM_RESULT_SUCCESS && !demandPixelData) || HoldsAcceptablePixelData(ds);
        faithful = accepted && result == DICOM_RESULT_SUCCESS && attempt.Faithful();
        faithfulStart = attempt.BodyStart();
    }
    // Writers that rewrote the meta group and not the body leave files whose
    // (0002,0010) names an explicit VR syntax over an implicit VR little
    // endian body. When no encoding agreeing with the meta group reads the
    // body, implicit VR is tried once more, the contradiction recorded.
    const bool implicitAllowed = !(flags & DICOM_DS_BIG_ENDIAN) &&
                                 ((flags & DICOM_DS_IMPLICIT_VR) || !(flags & DICOM_DS_EXPLICIT_VR));
    if (!accepted && meta && implicitAllowed) {
        faithful = false;
        DataSetAccess::ResetKeepingInput(ds);
        const unsigned short attemptFlags = static_cast<unsigned short>(
            kImplicitLittle | DICOM_DS_META_INFORMATION | (flags & (DICOM_DS_VALUES_COPIED | DICOM_DS_RECORD_OFFSETS)));
        DataSetAccess::Flags(ds) = attemptFlags;
        if (input.Attach(stream) && input.Seek(bodyStart)) {
            Attempt attempt(ds, input, attemptFlags, meta, true);
            const uint16_t result = attempt.ReadTop();
            accepted = ((result == DICOM_RESULT_SUCCESS && !demandPixelData) || HoldsAcceptablePixelData(ds)) &&
                       BodyLooksLikeData(ds);
        }
        if (accepted) {
            unsigned short named = 0;
            ds.GetTS(&named, nullptr);
            if (DataSetExtension *extension = DataSetAccess::Extension(ds); extension && named != kImplicitLittle)
                extension->bodyEncoding = kImplicitLittle;
        }
    }
    if (!accepted) return finish(DICOM_RESULT_BAD_FORMAT);
    // An empty stream, or one of framing only, holds no data set.
    if (!ds.GetFirstElement(nullptr, 0, 1)) return finish(DICOM_RESULT_BAD_FORMAT);

    if (meta) std::memcpy(DataSetAccess::Preamble(ds), head, 128);
    RefreshKeysAfterLoad(ds);
    if (flags & DICOM_DS_VALUES_COPIED) {
        stream->Close(0);
        DataSetAccess::CurrentInput(ds) = &DataSetAccess::InputFile(ds);
    } else if (meta && faithful) {
        NoteLoadedBody(ds, stream, faithfulStart);
    }
    return finish(DICOM_RESULT_SUCCESS);
}

}  // namespace
}  // namespace vdicom::detail

using namespace vdicom::detail;

unsigned short VDicomDS::LoadDS(VDicomFile *stream, unsigned short flags, unsigned int demandPixelData) {
    return LoadStream(*this, stream, flags, demandPixelData);
}

unsigned short VDicomDS::LoadDS(const char *fileName, unsigned short flags) {
    ResetDS();
    if (!fileName || !m_inputFile.Open(fileName, DICOM_FILE_MODE_LOAD)) return DICOM_RESULT_OPEN_FAILED;
    uint16_t result = LoadStream(*this, &m_inputFile, flags, 0);
    return result == DICOM_RESULT_SUCCESS ? RepairBadElements(*this) : result;
}

unsigned short VDicomDS::LoadDSMemory(unsigned char *buffer, uint32_t size, unsigned short flags) {
    ResetDS();
    if (!buffer || size == 0) return DICOM_RESULT_BAD_PARAMETER;
    // The buffer stays the caller's: never freed, resized or truncated.
    if (!m_inputFile.SetMemoryBuffer(buffer, size, 1)) return DICOM_RESULT_BAD_PARAMETER;
    uint16_t result = LoadStream(*this, &m_inputFile, flags, 0);
    return result == DICOM_RESULT_SUCCESS ? RepairBadElements(*this) : result;
}

void VDicomDS::GetPreamble(char *buffer, unsigned short length) {
    if (buffer) std::memcpy(buffer, m_preamble, length < sizeof m_preamble ? length : sizeof m_preamble);
}

void VDicomDS::SetPreamble(const char *buffer, unsigned short length) {
    if (buffer) std::memcpy(m_preamble, buffer, length < sizeof m_preamble ? length : sizeof m_preamble);
}

uint32_t VDicomDS::GetHeaderLength(_DICOMELEMENT *element) {
    if (!element || RejectElement(element)) return 0;
    const uint32_t stated = NodeOf(element)->headerLength;
    return stated == kNotRead ? element->length : stated;
}

