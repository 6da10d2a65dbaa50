/*
 * Converts an association object to and from the bytes of an A-ASSOCIATE PDU, builds and checks
 * the fixed-size PDUs, and splits or walks P-DATA bodies. Encoding runs WriteAssociate twice:
 * MeasureAssociate counts with a Writer that has no buffer, then EncodeAssociate fills a buffer of
 * exactly that size. Decoding goes from DecodeAssociate through Items to DecodeContext and
 * DecodeUserInformation, which store into the caller's object as items arrive, so a failure
 * part-way leaves it partly filled. PdvReader hands out pointers into the received PDU, which must
 * therefore outlive them.
 */
#include "net/pdu_codec.h"

#include <cstring>
#include <new>

#include "net/associate_access.h"

namespace vdicom::pdu {
namespace {

using detail::AssociateAccess;

// kLength reports a size or bound that does not add up, kItem an item type DecodeAssociate does
// not handle, and kBad an unusable argument, a wrong PDU type or an association that cannot be
// encoded.
constexpr int kOk = DICOM_RESULT_SUCCESS;
constexpr int kNoMemory = DICOM_RESULT_NO_MEMORY;
constexpr int kBad = DICOM_RESULT_BAD_PARAMETER;
constexpr int kItem = NET_ERROR_PDU_ITEM;
constexpr int kLength = NET_ERROR_PDU_LENGTH;

// Item and sub-item types (PS3.8 9.3.2, PS3.7 D.3.3).
constexpr uint8_t kApplicationContext = 0x10;
constexpr uint8_t kContextRequest = 0x20;
constexpr uint8_t kContextAccept = 0x21;
constexpr uint8_t kAbstractSyntax = 0x30;
constexpr uint8_t kTransferSyntax = 0x40;
constexpr uint8_t kUserInformation = 0x50;
constexpr uint8_t kMaxLength = 0x51;
constexpr uint8_t kImplementationClass = 0x52;
constexpr uint8_t kAsyncOperations = 0x53;
constexpr uint8_t kRoleSelection = 0x54;
constexpr uint8_t kImplementationVersion = 0x55;
constexpr uint8_t kExtendedNegotiation = 0x56;

// Type, reserved byte and 16-bit length. The length field counts only the body, so these four
// bytes are subtracted when writing and added when walking.
constexpr uint32_t kItemHeader = 4;
constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// Numbers in a PDU are big-endian: 0x01 0x02 reads as 0x0102, 258. Neither reader checks bounds,
// so the caller must have made sure that the bytes exist.
uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t *p) {
    // Each byte is widened to unsigned first; shifting a promoted int by 24 would reach the sign
    // bit for bytes of 0x80 and above.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
// Keeps only the low 16 bits, so a range check has to happen elsewhere; for item lengths
// Writer::Close does it.
void Put16(uint8_t *p, uint64_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t *p, uint64_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// ---- Encoding ---------------------------------------------------------------

// One writer for both passes: without a buffer it only counts, so the
// sizing pass and the encoding pass cannot disagree. Item lengths are
// patched when the item closes, where a length beyond 16 bits is caught.
class Writer {
public:
    explicit Writer(uint8_t *buffer) : m_buffer(buffer) {}

    uint64_t Size() const { return m_pos; }
    bool Failed() const { return m_failed; }

    void U8(uint8_t v) {
        // The position advances with or without a buffer, which is what makes the counting pass
        // work. There is no bounds check here: EncodeAssociate must supply the measured size.
        if (m_buffer) m_buffer[m_pos] = v;
        ++m_pos;
    }
    void U16(uint64_t v) {
        if (m_buffer) Put16(m_buffer + m_pos, v);
        m_pos += 2;
    }
    void U32(uint64_t v) {
        if (m_buffer) Put32(m_buffer + m_pos, v);
        m_pos += 4;
    }
    void Bytes(const void *data, uint64_t n) {
        if (m_buffer && n) std::memcpy(m_buffer + m_pos, data, n);
        m_pos += n;
    }
    void Fill(uint8_t v, uint64_t n) {
        if (m_buffer) std::memset(m_buffer + m_pos, v, n);
        m_pos += n;
    }
    void Text(const char *text) { Bytes(text, std::strlen(text)); }

    // Writes a header with a zero length and returns its offset, which must go to Close once the
    // body, nested items included, is complete. An offset rather than a pointer also works in the
    // counting pass.
    uint64_t Open(uint8_t type) {
        uint64_t start = m_pos;
        U8(type);
        U8(0);
        U16(0);
        return start;
    }
    void Close(uint64_t start) {
        // An item opened at 74 with a 21-byte body leaves m_pos at 99, so the length is 99 - 74 -
        // 4 = 21 and goes to offset 76.
        uint64_t length = m_pos - start - kItemHeader;
        if (length > kMax16) m_failed = true;
        else if (m_buffer) Put16(m_buffer + start + 2, length);
    }
    void TextItem(uint8_t type, const char *text) {
        uint64_t item = Open(type);
        Text(text);
        Close(item);
    }

private:
    uint8_t *m_buffer;
    uint64_t m_pos = 0;
    // Stays set once an item was too long; writing carries on regardless. MeasureAssociate tests
    // it, so the encoding pass starts only after a pass without failure.
    bool m_failed = false;
};

// Must mirror the optional sub-items in WriteAssociate. A kind added there but not here would be
// dropped silently whenever it is the only one present.
bool NeedsUserInformation(const VDicomAssociate &a) {
    if (a.IsMaxLength() || a.IsImplementClass() || a.IsAsyncOperations() || a.IsImplementVersion() ||
        a.GetUserInfoCount())
        return true;
    for (auto *c = AssociateAccess::FirstContext(a); c; c = AssociateAccess::NextContext(c))
        if (c->roleSelect || c->extendedLength) return true;
    return false;
}

// Needs titles that fit their fields, which MeasureAssociate checks first. It must write the same
// bytes in both passes, so the association may not change between them.
void WriteAssociate(const VDicomAssociate &a, Writer &w) {
    const bool request = a.IsRequest() != 0;
    w.U8(request ? DICOM_PDU_ASSOCIATE_RQ : DICOM_PDU_ASSOCIATE_AC);
    w.U8(0);
    w.U32(0);  // patched by the caller from the measured size
    w.U16(a.GetVersion());
    w.U16(0);
    // PS3.8 9.3.2: AE titles are 16 bytes padded with spaces.
    for (const char *title : {a.GetCalled(), a.GetCalling()}) {
        // "ABC" gives 3 characters and 13 spaces. The subtraction below is unsigned, so a title
        // over the limit would wrap to a huge fill.
        size_t n = std::strlen(title);
        w.Bytes(title, n);
        w.Fill(' ', DICOM_ASSOCIATE_AE_TITLE_MAX - n);
    }
    // Reserved bytes that complete the fixed part: 6 + 2 + 2 + 16 + 16 + 32 = 74 bytes. The
    // variable items start right after them.
    w.Fill(0, 32);

    w.TextItem(kApplicationContext, a.GetApplication());

    for (auto *c = AssociateAccess::FirstContext(a); c; c = AssociateAccess::NextContext(c)) {
        uint64_t item = w.Open(request ? kContextRequest : kContextAccept);
        w.U8(c->id);
        w.U8(0);
        w.U8(c->result);
        w.U8(0);
        // An accept carries only the context ID, not the abstract syntax. That is why decoding one
        // needs the request as a reference to turn UIDs back into IDs.
        if (request) w.TextItem(kAbstractSyntax, c->abstractSyntax);
        for (auto *t = AssociateAccess::FirstTransfer(c); t; t = AssociateAccess::NextTransfer(t))
            w.TextItem(kTransferSyntax, t->uid);
        w.Close(item);
    }

    // Without any sub-item the whole user information item is left out rather than written empty.
    if (!NeedsUserInformation(a)) return;
    uint64_t info = w.Open(kUserInformation);
    if (a.IsMaxLength()) {
        uint64_t sub = w.Open(kMaxLength);
        w.U32(a.GetMaxLength());
        w.Close(sub);
    }
    if (a.IsImplementClass()) w.TextItem(kImplementationClass, a.GetImplementClass());
    if (a.IsAsyncOperations()) {
        uint64_t sub = w.Open(kAsyncOperations);
        w.U16(a.GetInvokedOperations());
        w.U16(a.GetPerformedOperations());
        w.Close(sub);
    }
    for (auto *c = AssociateAccess::FirstContext(a); c; c = AssociateAccess::NextContext(c)) {
        if (!c->roleSelect) continue;
        uint64_t sub = w.Open(kRoleSelection);
        // The UID has its own length because the role bytes follow it in the same sub-item. A UID
        // too long for this 16-bit count also makes the sub-item too long, so Close flags it.
        w.U16(std::strlen(c->abstractSyntax));
        w.Text(c->abstractSyntax);
        w.U8(c->scuRole);
        w.U8(c->scpRole);
        w.Close(sub);
    }
    for (auto *c = AssociateAccess::FirstContext(a); c; c = AssociateAccess::NextContext(c)) {
        if (!c->extendedLength) continue;
        uint64_t sub = w.Open(kExtendedNegotiation);
        w.U16(std::strlen(c->abstractSyntax));
        w.Text(c->abstractSyntax);
        // Only the length check of Close matters while the data is too long.
        if (c->extendedLength <= kMax16) w.Bytes(c->extendedData, c->extendedLength);
        else w.Fill(0, c->extendedLength);
        w.Close(sub);
    }
    if (a.IsImplementVersion()) w.TextItem(kImplementationVersion, a.GetImplementVersion());
    for (auto *u = AssociateAccess::FirstUserInfo(a); u; u = AssociateAccess::NextUserInfo(u)) {
        uint64_t sub = w.Open(u->type);
        w.Bytes(u->data, u->length);
        w.Close(sub);
    }
    // The sub-items together must fit 16 bits as well, so this Close can fail even when each of
    // them fitted.
    w.Close(info);
}

// ---- Decoding ---------------------------------------------------------------

// A received text: at most `cut` characters, ended by the first NUL, with
// the spaces of both ends stripped (PS3.8 pads titles and allows padded UIDs).
template <size_t N>
void ReadText(const uint8_t *p, size_t n, size_t cut, char (&out)[N]) {
    static_assert(N > 0);
    // Cut to the caller's limit and to the room in out, keeping one byte for the terminator.
    // Longer text is shortened silently, so callers that must refuse it check n beforehand.
    if (n > cut) n = cut;
    if (n > N - 1) n = N - 1;
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    // For " AB " len is 4, start becomes 1 and len 3, so two characters are copied. A field of
    // spaces only makes start meet len and yields an empty string.
    size_t start = 0;
    while (start < len && p[start] == ' ') ++start;
    while (len > start && p[len - 1] == ' ') --len;
    std::memcpy(out, p + start, len - start);
    out[len - start] = '\0';
}

using Text = char[DICOM_ASSOCIATE_TEXT_MAX + 1];

// Walks the items of one container: each header and body must lie inside
// it, and the last item must end exactly at its end.
class Items {
public:
    // begin must not be beyond end, since Next subtracts them unsigned; callers check the minimum
    // size before constructing.
    Items(const uint8_t *data, size_t begin, size_t end) : m_data(data), m_pos(begin), m_end(end) {}

    // 1: an item is available; 0: the container ended exactly; -1: a bound is broken.
    int Next(uint8_t *type, const uint8_t **body, size_t *length) {
        if (m_pos == m_end) return 0;
        // Bounds are compared against what remains, not by adding to m_pos, so a large length
        // cannot overflow the test. With 10 bytes left and a length of 7, 10 - 4 = 6 is too few
        // and the result is -1.
        if (m_end - m_pos < kItemHeader) return -1;
        uint16_t n = Get16(m_data + m_pos + 2);
        if (m_end - m_pos - kItemHeader < n) return -1;
        *type = m_data[m_pos];
        *body = m_data + m_pos + kItemHeader;
        *length = n;
        // Even an empty body moves the position by four, so a loop over Next terminates.
        m_pos += kItemHeader + n;
        return 1;
    }

private:
    const uint8_t *m_data;
    size_t m_pos;
    size_t m_end;
};

int DecodeContext(const uint8_t *body, size_t length, VDicomAssociate &into) {
    // PS3.8 9.3.2.2: context ID, reserved, result/reason, reserved.
    if (length < 4) return kLength;
    const unsigned char id = body[0];
    // The context is added before its sub-items are read because SetAbstract and AddTransfer
    // address it by ID. Its abstract syntax starts empty and stays so when no such sub-item comes,
    // as in an accept.
    int result = into.AddPresentation(id, body[2], "");
    if (result != kOk) return result;
    Items subs(body, 4, length);
    uint8_t type;
    const uint8_t *sub;
    size_t n;
    int more;
    while ((more = subs.Next(&type, &sub, &n)) > 0) {
        Text text;
        if (type == kAbstractSyntax) {
            ReadText(sub, n, DICOM_ASSOCIATE_TEXT_MAX, text);
            result = into.SetAbstract(id, text);
        } else if (type == kTransferSyntax) {
            ReadText(sub, n, DICOM_ASSOCIATE_TEXT_MAX, text);
            result = into.AddTransfer(id, text);
        }
        // For a sub-item of another type result still holds kOk from before, so that sub-item is
        // skipped.
        if (result != kOk) return result;
    }
    return more < 0 ? kLength : kOk;
}

// The UID that opens role selection and extended negotiation sub-items;
// *rest is the offset after it. PS3.7 D.3.3.4/D.3.3.5.
int ReadSubItemUid(const uint8_t *sub, size_t n, Text &uid, size_t *rest) {
    // Also keeps n - 2 below from wrapping.
    if (n < 2) return kLength;
    size_t uidLength = Get16(sub);
    if (uidLength > DICOM_ASSOCIATE_TEXT_MAX || uidLength > n - 2) return kLength;
    // The offset after the UID comes from its length field, not from the stripped text, so padding
    // does not shift the fields that follow.
    ReadText(sub + 2, uidLength, DICOM_ASSOCIATE_TEXT_MAX, uid);
    *rest = 2 + uidLength;
    return kOk;
}

int DecodeUserInformation(const uint8_t *body, size_t length, VDicomAssociate &into,
                          const VDicomAssociate &reference) {
    Items subs(body, 0, length);
    uint8_t type;
    const uint8_t *sub;
    size_t n;
    int more;
    while ((more = subs.Next(&type, &sub, &n)) > 0) {
        // Reset for each sub-item, because a UID that matches no context leaves it unset by the
        // case.
        int result = kOk;
        Text text;
        size_t rest = 0;
        switch (type) {
            case kMaxLength:
                if (n != 4) return kLength;
                // Four big-endian bytes: 00 00 40 00 is stored as 16384.
                AssociateAccess::SetReceivedMaxLength(into, Get32(sub));
                break;
            case kImplementationClass:
                if (n > DICOM_ASSOCIATE_TEXT_MAX) return kLength;
                ReadText(sub, n, DICOM_ASSOCIATE_TEXT_MAX, text);
                result = into.SetImplementClass(1, text);
                break;
            case kAsyncOperations:
                if (n != 4) return kLength;
                result = into.SetAsyncOperations(1, Get16(sub), Get16(sub + 2));
                break;
            case kRoleSelection: {
                if ((result = ReadSubItemUid(sub, n, text, &rest)) != kOk) return result;
                // Exactly the two role bytes must follow: a 17-byte UID gives rest 19, so n has to
                // be 21.
                if (rest + 2 != n) return kLength;
                // The sub-item names a UID while the setters want a context ID, so the ID is
                // looked up in reference and applied to into. 0 means no match, and the sub-item
                // is ignored without an error.
                unsigned char id = reference.FindAbstract(text);
                if (id) result = into.SetRoleSelect(id, 1, sub[rest], sub[rest + 1]);
                break;
            }
            case kImplementationVersion:
                if (n > DICOM_ASSOCIATE_TEXT_MAX) return kLength;
                // A name up to DICOM_ASSOCIATE_TEXT_MAX is accepted, but only its first
                // DICOM_ASSOCIATE_VERSION_NAME_MAX characters are kept.
                ReadText(sub, n, DICOM_ASSOCIATE_VERSION_NAME_MAX, text);
                result = into.SetImplementVersion(1, text);
                break;
            case kExtendedNegotiation: {
                if ((result = ReadSubItemUid(sub, n, text, &rest)) != kOk) return result;
                unsigned char id = reference.FindAbstract(text);
                // ReadSubItemUid guarantees rest <= n, so the length cannot wrap; it is 0 when
                // nothing follows the UID.
                if (id) result = into.SetExtended(id, sub + rest, static_cast<uint32_t>(n - rest));
                break;
            }
            default:
                // Other types are kept raw, and WriteAssociate writes such entries back under
                // their own type. n came from a 16-bit field, so the cast loses nothing.
                result = into.AddUserInfo(type, sub, static_cast<unsigned short>(n));
                break;
        }
        if (result != kOk) return result;
    }
    return more < 0 ? kLength : kOk;
}

// Checks the header of a received PDU of exactly `size` bytes.
int CheckPdu(const uint8_t *data, size_t size, uint8_t type, uint32_t minimumLength) {
    if (!data) return kBad;
    if (size < kHeaderSize) return kLength;
    if (data[0] != type) return kBad;
    uint32_t length = Get32(data + 2);
    // The sum is made in 64 bits because a length near 0xFFFFFFFF would wrap in 32. A 10-byte PDU
    // must state 4; trailing bytes are refused as well as missing ones.
    if (uint64_t{length} + kHeaderSize != size || length < minimumLength) return kLength;
    return kOk;
}

FixedPdu Fixed(uint8_t type, uint8_t b7, uint8_t b8, uint8_t b9) {
    // The 4 is the low byte of the big-endian length at offsets 2 to 5: four bytes follow the
    // header, and b7 to b9 land at the offsets they are named for.
    return FixedPdu{type, 0, 0, 0, 0, 4, 0, b7, b8, b9};
}

}  // namespace

bool ReadHeader(const uint8_t *data, size_t size, uint8_t *type, uint32_t *length) {
    // Looks at the header alone: neither the type nor the arrival of the body is checked. Either
    // output may be null when the caller does not need it.
    if (!data || size < kHeaderSize) return false;
    if (type) *type = data[0];
    if (length) *length = Get32(data + 2);
    return true;
}

// Refuses what cannot be encoded: overlong titles, an item beyond 16 bits or a total beyond 32.
// *size is written only on success.
int MeasureAssociate(const VDicomAssociate &associate, uint32_t *size) {
    if (!size) return kBad;
    // A longer title would not fit its 16-byte field (PS3.8 9.3.2).
    if (std::strlen(associate.GetCalled()) > DICOM_ASSOCIATE_AE_TITLE_MAX ||
        std::strlen(associate.GetCalling()) > DICOM_ASSOCIATE_AE_TITLE_MAX)
        return kBad;
    Writer counter(nullptr);
    WriteAssociate(associate, counter);
    if (counter.Failed() || counter.Size() > kMax32) return kBad;
    *size = static_cast<uint32_t>(counter.Size());
    return kOk;
}

int EncodeAssociate(const VDicomAssociate &associate, uint8_t *buffer, uint32_t size) {
    uint32_t needed = 0;
    if (!buffer) return kBad;
    int result = MeasureAssociate(associate, &needed);
    if (result != kOk) return result;
    // The size is measured again here, so a buffer sized before the association changed is
    // rejected instead of overrun.
    if (size != needed) return kBad;
    Writer writer(buffer);
    WriteAssociate(associate, writer);
    // The length leaves out the PDU header, and is known only now because WriteAssociate put a
    // zero there.
    Put32(buffer + 2, size - kHeaderSize);
    return kOk;
}

int EncodeAssociate(const VDicomAssociate &associate, std::vector<uint8_t> &out) {
    uint32_t size = 0;
    int result = MeasureAssociate(associate, &size);
    if (result != kOk) return result;
    // Exhausted memory becomes a result code, so the exception does not reach the caller. If
    // measuring fails, out is left as it was.
    try {
        out.resize(size);
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
    return EncodeAssociate(associate, out.data(), size);
}

int DecodeAssociate(const uint8_t *data, size_t size, VDicomAssociate &into, const VDicomAssociate *reference) {
    if (!data) return kBad;
    // Runs before the size and type checks, so the previous contents are gone even if the PDU is
    // then refused; only null data leaves the object untouched.
    into.Reset(1);
    AssociateAccess::ClearPresentFlags(into);
    if (size < kAssociateFixedSize) return kLength;
    if (data[0] != DICOM_PDU_ASSOCIATE_RQ && data[0] != DICOM_PDU_ASSOCIATE_AC) return kBad;
    if (uint64_t{Get32(data + 2)} + kHeaderSize != size) return kLength;
    into.SetRequest(data[0] == DICOM_PDU_ASSOCIATE_RQ);
    into.SetVersion(Get16(data + 6));
    Text title;
    // The titles follow the header, version and two reserved bytes: 6 + 2 + 2 = 10, and 10 + 16 =
    // 26 for the second.
    ReadText(data + 10, DICOM_ASSOCIATE_AE_TITLE_MAX, DICOM_ASSOCIATE_AE_TITLE_MAX, title);
    into.SetCalled(title);
    ReadText(data + 26, DICOM_ASSOCIATE_AE_TITLE_MAX, DICOM_ASSOCIATE_AE_TITLE_MAX, title);
    into.SetCalling(title);

    // Without a reference the object being filled serves as its own, so role and extended
    // sub-items find only contexts decoded before the user information item.
    const VDicomAssociate &lookup = reference ? *reference : into;
    Items items(data, kAssociateFixedSize, size);
    uint8_t type;
    const uint8_t *body;
    size_t n;
    int more;
    while ((more = items.Next(&type, &body, &n)) > 0) {
        int result;
        switch (type) {
            case kApplicationContext: {
                if (n > DICOM_ASSOCIATE_TEXT_MAX) return kLength;
                Text name;
                ReadText(body, n, DICOM_ASSOCIATE_TEXT_MAX, name);
                result = into.SetApplication(name);
                break;
            }
            case kContextRequest:
            case kContextAccept:
                result = DecodeContext(body, n, into);
                break;
            case kUserInformation:
                result = DecodeUserInformation(body, n, into, lookup);
                break;
            default:
                // Stricter than inside the containers: an unknown item at this level ends
                // decoding, while unknown sub-items are skipped or kept raw.
                return kItem;
        }
        if (result != kOk) return result;
    }
    return more < 0 ? kLength : kOk;
}

FixedPdu EncodeAssociateReject(uint8_t result, uint8_t source, uint8_t reason) {
    return Fixed(DICOM_PDU_ASSOCIATE_RJ, result, source, reason);
}
FixedPdu EncodeReleaseRequest() { return Fixed(DICOM_PDU_RELEASE_RQ, 0, 0, 0); }
FixedPdu EncodeReleaseResponse() { return Fixed(DICOM_PDU_RELEASE_RP, 0, 0, 0); }
// The first of the three bytes is the result in a reject but reserved in an abort, so source and
// reason sit at offsets 8 and 9, where DecodeAbort reads them.
FixedPdu EncodeAbort(uint8_t source, uint8_t reason) { return Fixed(DICOM_PDU_ABORT, 0, source, reason); }

int DecodeAssociateReject(const uint8_t *data, size_t size, RejectFields *fields) {
    if (!fields) return kBad;
    // The minimum length of 4 ensures that offsets 6 to 9 exist before they are read. On failure
    // *fields is not written.
    int result = CheckPdu(data, size, DICOM_PDU_ASSOCIATE_RJ, 4);
    if (result != kOk) return result;
    *fields = RejectFields{data[7], data[8], data[9]};
    return kOk;
}

int DecodeAbort(const uint8_t *data, size_t size, AbortFields *fields) {
    if (!fields) return kBad;
    int result = CheckPdu(data, size, DICOM_PDU_ABORT, 4);
    if (result != kOk) return result;
    *fields = AbortFields{data[8], data[9]};
    return kOk;
}

int DecodeRelease(const uint8_t *data, size_t size, uint8_t type) {
    // Checked first so that CheckPdu cannot accept some other PDU type the caller passed in.
    if (type != DICOM_PDU_RELEASE_RQ && type != DICOM_PDU_RELEASE_RP) return kBad;
    return CheckPdu(data, size, type, 4);
}

PdvReader::PdvReader(const uint8_t *pdu, size_t size)
    : m_pdu(pdu), m_end(size), m_pos(kHeaderSize), m_valid(CheckPdu(pdu, size, DICOM_PDU_DATA_TF, 0) == kOk) {}

PdvStatus PdvReader::Next(Pdv *pdv) {
    // The header was checked once in the constructor, and a PDU that failed there gives Malformed
    // on each call. A bad item does not move m_pos either, so calling again repeats the same
    // status.
    if (!m_valid || !pdv) return PdvStatus::Malformed;
    if (m_pos == m_end) return PdvStatus::End;
    if (m_end - m_pos < 4) return PdvStatus::Malformed;
    uint32_t length = Get32(m_pdu + m_pos);
    // PS3.8 9.3.5.1: the item length counts the context ID and the control
    // header, so anything below 2 cannot be an item.
    if (length < 2) return PdvStatus::Short;
    if (m_end - m_pos - 4 < length) return PdvStatus::Malformed;
    // With the item at offset 6 and a length of 10, the context ID is at 10, the control byte at
    // 11 and 8 data bytes start at 12; the next item is at 6 + 4 + 10 = 20.
    pdv->contextId = m_pdu[m_pos + 4];
    pdv->control = m_pdu[m_pos + 5];
    pdv->data = m_pdu + m_pos + 6;
    pdv->length = length - 2;
    m_pos += 4 + size_t{length};
    return PdvStatus::Item;
}

int WritePDataHeader(uint8_t out[kPDataHeaderSize], uint8_t contextId, uint8_t control, uint32_t length) {
    // Writes the header only; the caller places the fragment behind it. For 100 bytes the PDU
    // length is 106 and the item length 102. The 64-bit sum keeps a huge length from wrapping past
    // the check.
    if (!out || uint64_t{length} + 6 > kMax32) return kBad;
    out[0] = DICOM_PDU_DATA_TF;
    out[1] = 0;
    Put32(out + 2, uint64_t{length} + 6);
    Put32(out + 6, uint64_t{length} + 2);
    out[10] = contextId;
    out[11] = control;
    return kOk;
}

uint32_t MaxFragment(uint32_t peerMaxLength) {
    // The 6 bytes are the item length, context ID and control byte, so a limit of 16384 leaves
    // 16378. Limits up to 6, including the 0 that means unlimited in DICOM, give the largest
    // fragment whose PDU length fits 32 bits. The result is never 0, so PDataFragmenter always
    // advances.
    if (peerMaxLength <= 6) return static_cast<uint32_t>(kMax32 - 6);
    return peerMaxLength - 6;
}

PDataFragmenter::PDataFragmenter(uint64_t bodyLength, uint32_t peerMaxLength)
    : m_length(bodyLength), m_offset(0), m_fragment(MaxFragment(peerMaxLength)) {}

bool PDataFragmenter::Next(uint64_t *offset, uint32_t *length, bool *last) {
    // An empty body gives no fragment at all, and so no last one.
    if (m_offset >= m_length) return false;
    uint64_t n = m_length - m_offset;
    // 20000 bytes with a peer limit of 16384 come out as 16378 at offset 0, then 3622 at offset
    // 16378 with *last set.
    if (n > m_fragment) n = m_fragment;
    *offset = m_offset;
    *length = static_cast<uint32_t>(n);
    m_offset += n;
    *last = m_offset == m_length;
    return true;
}

int FragmentMessage(const uint8_t *body, uint64_t length, uint8_t contextId, bool command, uint32_t peerMaxLength,
                    std::vector<std::vector<uint8_t>> &pdus) {
    if (!body && length) return kBad;
    pdus.clear();
    PDataFragmenter fragmenter(length, peerMaxLength);
    uint64_t offset;
    uint32_t n;
    bool last;
    try {
        while (fragmenter.Next(&offset, &n, &last)) {
            // The reference is used only within this pass of the loop, since a later emplace_back
            // may move the vectors.
            std::vector<uint8_t> &pdu = pdus.emplace_back(size_t{kPDataHeaderSize} + n);
            uint8_t control = static_cast<uint8_t>((command ? kControlCommand : 0) | (last ? kControlLast : 0));
            // The result needs no check: MaxFragment keeps n + 6 within 32 bits.
            WritePDataHeader(pdu.data(), contextId, control, n);
            std::memcpy(pdu.data() + kPDataHeaderSize, body + offset, n);
        }
    } catch (const std::bad_alloc &) {
        // Drops the PDUs built so far, so the caller does not get a message without its end.
        pdus.clear();
        return kNoMemory;
    }
    return kOk;
}

}  // namespace vdicom::pdu
