/*
 * Creates a digital signature inside a DICOM data set and generates the UID that names it.
 * Creation first does the work that leaves the tree alone: loading and matching key and
 * certificate, choosing the encoding and starting the MAC. It then inserts one item in the MAC
 * parameters sequence and one in the digital signatures sequence, tied together by a shared MAC
 * ID, and signs the selected elements. A guard object removes the inserted elements again unless
 * the last step is reached. UIDs use a process-wide root if one has been set, and a random UUID
 * otherwise.
 */
#include <openssl/err.h>
#include <openssl/rand.h>

#include <time.h>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/os/clock.h"
#include "signature/crypto.h"
#include "signature/signature_internal.h"

namespace vdicom::detail {
namespace {

// PS3.5 9.1: digits and dots, components without leading zeros.
bool IsValidRoot(const char *root, size_t maximum) {
    size_t length = std::strlen(root);
    // Rejecting a trailing dot here also means that the look at root[i + 1] after a dot below
    // always finds a real character.
    if (length == 0 || length > maximum || root[0] == '.' || root[length - 1] == '.') return false;
    for (size_t i = 0; i < length; ++i) {
        char c = root[i];
        if (c == '.') {
            if (root[i + 1] == '.') return false;
            continue;
        }
        if (c < '0' || c > '9') return false;
        // A zero may stand alone as a component but not begin a longer one: "1.0.2" passes, "1.02"
        // fails. At the last character root[i + 1] is the terminator, so a final "0" passes too.
        if (c == '0' && (i == 0 || root[i - 1] == '.') && root[i + 1] && root[i + 1] != '.') return false;
    }
    return true;
}

// With the 44 characters below, a root of 20 keeps a UID within 64.
constexpr size_t kMaxRoot = 20;
// An empty string means that no root is set, which makes MakeSignatureUID take the UUID form.
char g_root[kMaxRoot + 1];

// The decimal form of a 128-bit number.
void Decimal128(unsigned __int128 value, char *out) {
    // The largest 128-bit value has 39 digits, so out needs room for 40 characters with the
    // terminator. Digits come out lowest first and are reversed below; the do loop makes zero
    // yield "0" rather than nothing.
    char digits[48];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = 0;
}

// Creation time as local time with its offset from UTC, which PS3.3
// C.12.1.1.3 requires of Signature DateTime: "+0000" too, which a typed
// date-time value cannot say, so the text is made here.
std::string NowAsDateTime() {
    const vdicom::os::CalendarTime local = vdicom::os::LocalTime();
    const int32_t east = vdicom::os::TimeZoneOffsetMinutes();
    // The sign is printed separately, so hours and minutes must come from a positive number: -210
    // minutes gives '-', 210 / 60 = 3 and 210 % 60 = 30, hence "-0330".
    const int32_t magnitude = east < 0 ? -east : east;
    char text[40];
    // The fraction keeps six digits but only millisecond precision: 123456 becomes 123000.
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u.%06u%c%02d%02d", local.year, local.month, local.day,
                  local.hour, local.minute, local.second, local.microsecond / 1000 * 1000, east < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return text;
}

// The MAC ID of a new signature: the smallest no MAC parameters item uses.
bool FreeMacId(VDicomDS &ds, _DICOMELEMENT *sequence, uint16_t *id) {
    // One flag for each 16-bit ID. With 0, 1 and 3 taken the result is 2; a null or empty sequence
    // gives 0, and false is returned only when all 65536 are in use.
    std::vector<bool> used(65536, false);
    if (sequence)
        for (_DICOMLINK *link = sequence->link.pFirstChild; link; link = link->pNext) {
            uint16_t taken = 0;
            // The cast relies on the link being at the start of an element. An item whose ID
            // cannot be read reserves no number.
            if (ReadMacId(ds, reinterpret_cast<_DICOMELEMENT *>(link), &taken)) used[taken] = true;
        }
    for (uint32_t candidate = 0; candidate < 65536; ++candidate)
        if (!used[candidate]) {
            *id = static_cast<uint16_t>(candidate);
            return true;
        }
    return false;
}

// Takes back what a failed creation inserted.
struct Insertions {
    VDicomDS &ds;
    // These four pointers are set only for elements this call inserted. A sequence that was
    // already there stays out of them, so a rollback cannot delete earlier signatures.
    _DICOMELEMENT *macSequence = nullptr;  // made by this call
    _DICOMELEMENT *signatureSequence = nullptr;
    _DICOMELEMENT *macItem = nullptr;
    _DICOMELEMENT *signatureItem = nullptr;
    bool done = false;

    explicit Insertions(VDicomDS &set) : ds(set) {}
    // Runs on every early return and also when an exception unwinds Create. Items go before the
    // sequences that hold them, since deleting a sequence first would leave the item pointers
    // dangling.
    ~Insertions() {
        if (done) return;
        if (macItem) ds.DeleteElement(macItem);
        if (signatureItem) ds.DeleteElement(signatureItem);
        if (macSequence) ds.DeleteElement(macSequence);
        if (signatureSequence) ds.DeleteElement(signatureSequence);
    }
};

_DICOMELEMENT *InsertChild(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag, unsigned short vr, unsigned int sequence) {
    // Without a level there is no parent to insert under, so the element is appended at the root
    // of the data set.
    return level ? ds.InsertElement(level, 1, tag, vr, sequence, DICOM_APPEND)
                 : ds.InsertElement(nullptr, 0, tag, vr, sequence, DICOM_APPEND);
}

// How the elements of a new signature are encoded and which UID names that.
uint16_t ChooseMacSyntax(VDicomDS &ds, const char *given, SignedEncoding *encoding, const char **recorded) {
    unsigned short flags = 0;
    ds.GetInfoDS(nullptr, &flags);
    const char *own = OwnTransferSyntax(ds);
    // Implicit VR and big endian name no MAC syntax of their own: the
    // elements are then encoded in explicit VR little endian.
    if (given && (!*given || std::strcmp(given, kImplicitLittleUID) == 0 || std::strcmp(given, kExplicitBigUID) == 0))
        given = nullptr;
    if (!given) {
        // With no usable request, a set in explicit VR little endian form keeps its own syntax,
        // for example a compressed one, while an implicit or big endian set, or one without a
        // known syntax, gets explicit VR little endian.
        if ((flags & (DICOM_DS_IMPLICIT_VR | DICOM_DS_BIG_ENDIAN)) || !own) given = kExplicitLittleUID;
        else given = own;
    }
    // PS3.15 C.1: explicit VR little endian, or the set's own syntax, in
    // which nothing is converted; never one the elements would have to be
    // re-encoded (or their pixel data recompressed) for.
    if (std::strcmp(given, kExplicitLittleUID) != 0 && !(own && std::strcmp(given, own) == 0))
        return DICOM_RESULT_MAC_CONVERSION_FAILED;
    if (!EncodingOfMacSyntax(ds, given, encoding)) return DICOM_RESULT_MAC_CONVERSION_FAILED;
    *recorded = given;
    return DICOM_RESULT_SUCCESS;
}

bool SetString(VDicomDS &ds, _DICOMELEMENT *element, const char *text) {
    // Accepting a null element lets callers nest InsertChild in the call and test both failures at
    // once.
    return element && ds.SetStringValue(element, text, 1);
}

// OB values have even length (PS3.5 7.1.1): a DSA or ECDSA signature of odd
// length gets a zero byte, which verification leaves out again.
bool SetPaddedBytes(VDicomDS &ds, _DICOMELEMENT *element, std::vector<unsigned char> bytes) {
    // The vector is taken by value, so the padding byte does not reach the caller's copy: 71 bytes
    // are stored as 72. The limit is the largest even 32-bit length, as 0xFFFFFFFF marks an
    // undefined length in DICOM.
    if (!element) return false;
    if (bytes.size() & 1) bytes.push_back(0);
    if (bytes.size() > 0xFFFFFFFEu) return false;
    return ds.SetBinaryValue(element, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

uint16_t Create(VDicomDS &ds, _DICOMELEMENT *level, const char *keyFile, const char *certificateFile,
                const char *password, _DICOMELEMENT **out, const char *macSyntax, unsigned short algorithm,
                const uint32_t *tags, uint32_t tagCount, unsigned short profile) {
    if (!keyFile || !certificateFile) return DICOM_RESULT_BAD_PARAMETER;
    if (level && (level->tag != kItem || level->length != DICOM_UNDEFINED_LENGTH || !ds.ExistsElement(level)))
        return DICOM_RESULT_BAD_PARAMETER;
    KeyPtr key;
    if (uint16_t rc = LoadPrivateKey(keyFile, password, &key)) return rc;
    CertificatePtr certificate;
    if (uint16_t rc = LoadCertificate(certificateFile, password, &certificate)) return rc;
    // A certificate for another key would yield a signature that nobody could verify with it.
    // OpenSSL queues an error on a mismatch, which is cleared so that it does not surface in a
    // later, unrelated call.
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        return DICOM_RESULT_KEY_MISMATCH;
    }
    // The replacement has to happen before mac.Begin, because the same variable later supplies the
    // algorithm name recorded in the MAC item.
    if (algorithm > DICOM_MAC_SHA512) algorithm = DICOM_MAC_RIPEMD160;
    const KeyKind kind = KindOfKey(key.get());
    // The range test depends on the RSA-only profiles having consecutive values between these two
    // constants.
    if (profile >= DICOM_SIGNATURE_PROFILE_BASE_RSA && profile <= DICOM_SIGNATURE_PROFILE_AUTHORIZATION_RSA &&
        kind != KeyKind::RSA)
        return DICOM_RESULT_KEY_TYPE_NOT_ALLOWED;
    SignedEncoding encoding;
    const char *recordedSyntax = nullptr;
    if (uint16_t rc = ChooseMacSyntax(ds, macSyntax, &encoding, &recordedSyntax)) return rc;
    // The value may live in the tree about to change; keep a copy.
    std::string syntax(recordedSyntax);
    std::vector<unsigned char> der;
    if (!CertificateToDer(certificate.get(), &der)) return DICOM_RESULT_SIGNATURE_OPERATION_FAILED;
    MacStream mac;
    if (!mac.Begin(algorithm, key.get(), true)) return DICOM_RESULT_SIGNATURE_OPERATION_FAILED;

    // From here on the tree changes, so every return before done is set undoes the insertions.
    Insertions made(ds);
    _DICOMELEMENT *macSequence = FindAtLevel(ds, level, kMacParametersSequence);
    _DICOMELEMENT *signatureSequence = FindAtLevel(ds, level, kDigitalSignaturesSequence);
    if (!macSequence) {
        macSequence = made.macSequence = InsertChild(ds, level, kMacParametersSequence, DICOM_VR_CODE('S', 'Q'), 1);
        if (!macSequence) return DICOM_RESULT_NO_MEMORY;
    }
    if (!signatureSequence) {
        signatureSequence = made.signatureSequence =
            InsertChild(ds, level, kDigitalSignaturesSequence, DICOM_VR_CODE('S', 'Q'), 1);
        if (!signatureSequence) return DICOM_RESULT_NO_MEMORY;
    }
    uint16_t id = 0;
    if (!FreeMacId(ds, macSequence, &id)) return DICOM_RESULT_NO_FREE_MAC_ID;
    // Both results are stored in the guard before either is tested, so if only one insertion
    // succeeds that item is still removed.
    made.macItem = ds.InsertElement(macSequence, 1, kItem, 0, 1, DICOM_APPEND);
    made.signatureItem = ds.InsertElement(signatureSequence, 1, kItem, 0, 1, DICOM_APPEND);
    _DICOMELEMENT *item = made.signatureItem;
    if (!made.macItem || !item) return DICOM_RESULT_NO_MEMORY;

    char uid[80];
    if (!MakeSignatureUID(uid, sizeof uid)) return DICOM_RESULT_NO_MEMORY;
    const std::string now = NowAsDateTime();
    // Values above 32767 turn negative but keep their 16 bits: 40000 becomes -25536, which is
    // still 0x9C40.
    const short idValue = static_cast<short>(id);
    // These fields have to be in the item before FeedSignedElements receives it. The signature
    // value is added only after signing, as it cannot be part of its own input.
    _DICOMELEMENT *e = InsertChild(ds, item, kMacIdNumber, DICOM_VR_CODE('U', 'S'), 0);
    if (!e || !ds.SetShortValue(e, &idValue, 1)) return DICOM_RESULT_NO_MEMORY;
    if (!SetString(ds, InsertChild(ds, item, kSignatureUID, DICOM_VR_CODE('U', 'I'), 0), uid))
        return DICOM_RESULT_NO_MEMORY;
    e = InsertChild(ds, item, kSignatureDateTime, DICOM_VR_CODE('D', 'T'), 0);
    if (!e || !ds.SetBinaryValue(e, now.data(), static_cast<uint32_t>(now.size()))) return DICOM_RESULT_NO_MEMORY;
    if (!SetString(ds, InsertChild(ds, item, kCertificateType, DICOM_VR_CODE('C', 'S'), 0), kCertificateTypeX509))
        return DICOM_RESULT_NO_MEMORY;
    if (!SetPaddedBytes(ds, InsertChild(ds, item, kCertificateOfSigner, DICOM_VR_CODE('O', 'B'), 0), der))
        return DICOM_RESULT_NO_MEMORY;

    // The same list selects what is fed to the MAC and is later stored as kDataElementsSigned, so
    // the record matches what was signed.
    std::vector<uint32_t> signedTags = SelectSignedTags(ds, level, tags, tagCount, profile);
    if (uint16_t rc = FeedSignedElements(ds, level, item, signedTags, encoding, mac, nullptr)) return rc;
    std::vector<unsigned char> signature;
    if (uint16_t rc = mac.Sign(&signature)) return rc;
    if (!SetPaddedBytes(ds, InsertChild(ds, item, kSignatureValue, DICOM_VR_CODE('O', 'B'), 0), signature))
        return DICOM_RESULT_NO_MEMORY;

    // The ID repeated here is what leads from the signature item to its MAC parameters.
    e = InsertChild(ds, made.macItem, kMacIdNumber, DICOM_VR_CODE('U', 'S'), 0);
    if (!e || !ds.SetShortValue(e, &idValue, 1)) return DICOM_RESULT_NO_MEMORY;
    if (!SetString(ds, InsertChild(ds, made.macItem, kMacTransferSyntax, DICOM_VR_CODE('U', 'I'), 0), syntax.c_str()))
        return DICOM_RESULT_NO_MEMORY;
    if (!SetString(ds, InsertChild(ds, made.macItem, kMacAlgorithm, DICOM_VR_CODE('C', 'S'), 0),
                   MacAlgorithmName(algorithm)))
        return DICOM_RESULT_NO_MEMORY;
    e = InsertChild(ds, made.macItem, kDataElementsSigned, DICOM_VR_CODE('A', 'T'), 0);
    if (!e) return DICOM_RESULT_NO_MEMORY;
    // With no tags selected the element stays in the item without a value.
    if (!signedTags.empty()) {
        std::vector<int32_t> values(signedTags.begin(), signedTags.end());
        if (!ds.SetLongValue(e, values.data(), static_cast<uint32_t>(values.size()))) return DICOM_RESULT_NO_MEMORY;
    }
    // Set only after the last step that can fail; setting it earlier would leave a half-filled
    // signature in the data set.
    made.done = true;
    if (out) *out = item;
    return DICOM_RESULT_SUCCESS;
}

}  // namespace

bool MakeSignatureUID(char *uid, size_t size) {
    if (!g_root[0]) {
        // PS3.5 B.2: a UUID (version 4, random) as one integer under 2.25.
        unsigned char bytes[16];
        if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
        // The high four bits of byte 6 become the version, 4, and the top two bits of byte 8
        // become the variant, binary 10. The other 122 bits stay random.
        bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
        unsigned __int128 value = 0;
        for (unsigned char b : bytes) value = value << 8 | b;
        char digits[48];
        Decimal128(value, digits);
        // snprintf returns the full length it wanted to write, so a result of size or more means
        // truncation. The longest text is 5 + 39 = 44 characters.
        return static_cast<size_t>(std::snprintf(uid, size, "2.25.%s", digits)) < size;
    }
    // The root, ".0.1" and forty digits: time in 100 ns since 1601, the
    // tick count and two random numbers.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds are moved from the 1970 epoch to 1601 and scaled to 100 ns units; the Unix epoch
    // itself gives 116444736000000000.
    const uint64_t ticks = (static_cast<uint64_t>(now.tv_sec) + 11644473600ull) * 10000000ull +
                           static_cast<uint64_t>(now.tv_nsec) / 100;
    const uint32_t high = static_cast<uint32_t>(ticks >> 32) + 0x146BF4u;
    unsigned char random[4];
    if (RAND_bytes(random, sizeof random) != 1) return false;
    // Masking to 15 bits gives 0 to 32767, which fits the five digits reserved for it.
    const unsigned first = (random[0] << 8 | random[1]) & 0x7FFF;
    const unsigned second = (random[2] << 8 | random[3]) & 0x7FFF;
    const uint32_t milliseconds = vdicom::os::TickCount();
    // Zero padding makes the tail a constant 10 + 6 * 5 = 40 digits, whatever the values. The "1"
    // in front of them keeps the last component from starting with a zero when the low half of the
    // time is small.
    int n = std::snprintf(uid, size, "%s.0.1%010u%05u%05u%05u%05u%05u%05u", g_root, static_cast<uint32_t>(ticks),
                          high & 0xFFFFu, (high >> 16) | 0x1000u, first, milliseconds >> 16,
                          milliseconds & 0xFFFFu, second);
    return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace vdicom::detail

unsigned int VDicomDS::SetUIDRoot(const char *root) {
    using namespace vdicom::detail;
    if (!root || !*root) {
        g_root[0] = 0;
        return 1;
    }
    // The check comes before the copy: it bounds the length to kMaxRoot, so strcpy fits the
    // buffer, and a rejected root leaves the current one untouched.
    if (!IsValidRoot(root, kMaxRoot)) return 0;
    std::strcpy(g_root, root);
    return 1;
}

const char *VDicomDS::GetUIDRoot() { return vdicom::detail::g_root[0] ? vdicom::detail::g_root : nullptr; }

unsigned short VDicomDS::CreateSignature(_DICOMELEMENT *level, const char *keyFile, const char *certificateFile,
                                         const char *password, _DICOMELEMENT **signature,
                                         const char *macTransferSyntax, unsigned short macAlgorithm,
                                         const uint32_t *tags, uint32_t tagCount, unsigned short profile,
                                         unsigned short) {
    // Cleared first so that the caller sees null on every failure; Create fills it only on
    // success.
    if (signature) *signature = nullptr;
    // Keeps memory exhaustion from crossing the C interface as an exception. By the time the
    // handler runs, unwinding has already destroyed the guard in Create and removed its
    // insertions.
    try {
        return vdicom::detail::Create(*this, level, keyFile, certificateFile, password, signature, macTransferSyntax,
                                      macAlgorithm, tags, tagCount, profile);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
}
