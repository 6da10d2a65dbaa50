// Writing the sets of an outgoing message with the data set writer: the
// command set in implicit VR little endian with its group length (PS3.7
// 6.3, E.1), the data set bare in the encoding of the context's transfer
// syntax, without group 0002 (PS3.7 6.3.1: file meta information never
// travels).
#include <cstring>

#include "dataset/loaded_body.h"
#include "net/dimse.h"
#include "net/transfer_syntax.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kTransferSyntaxTag = 0x00020010;
constexpr const char *kExplicitLittle = "1.2.840.10008.1.2.1";

// The set's own transfer syntax, "" when it has none.
void SyntaxOfSet(VDicomDS &ds, _DICOMELEMENT *element, char *uid) {
    uid[0] = '\0';
    if (!element) return;
    if (const char *v = ds.GetStringValue(element, 0, 1)) {
        std::strncpy(uid, v, 64);
        uid[64] = '\0';
    }
}

constexpr uint16_t kEncodingBits =
    DICOM_DS_LITTLE_ENDIAN | DICOM_DS_BIG_ENDIAN | DICOM_DS_IMPLICIT_VR | DICOM_DS_EXPLICIT_VR;

}  // namespace

bool SendsAsLoaded(VDicomDS &data, const char *transferSyntax, LoadedBody *body) {
    if (!transferSyntax || IsDeflated(transferSyntax) || !UnchangedLoadedBody(data, body)) return false;
    char own[65];
    SyntaxOfSet(data, data.FindFirstElement(nullptr, kTransferSyntaxTag, 1), own);
    // The file's bytes are the set in its own syntax: only a context of
    // that very syntax carries them unchanged, and only when they were read
    // in the encoding that syntax names.
    return own[0] && std::strcmp(own, transferSyntax) == 0 &&
           (DataSetFlagsOf(transferSyntax) & kEncodingBits) == body->encoding;
}

int WriteCommandSet(VDicomDS &command, VDicomFile &out) {
    return command.SaveDS(&out, DICOM_DS_BARE | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR |
                                    DICOM_DS_GROUP_LENGTHS | DICOM_DS_NO_GROUP_0002);
}

int WriteDataSet(VDicomDS &data, const char *transferSyntax, VDicomFile &out) {
    const unsigned short flags = static_cast<unsigned short>(DataSetFlagsOf(transferSyntax) | DICOM_DS_NO_GROUP_0002);
    _DICOMELEMENT *element = data.FindFirstElement(nullptr, kTransferSyntaxTag, 1);
    char own[65];
    SyntaxOfSet(data, element, own);
    // Compressed pixel data is sent only on a context of its own syntax: on
    // another the peer would take the fragments for native pixels.
    unsigned short encoding = 0, compression = 0;
    if (own[0] && data.GetTS(&encoding, &compression, own) && compression != 0 &&
        std::strcmp(own, transferSyntax) != 0)
        return DICOM_RESULT_BAD_PARAMETER;
    if (!own[0] || !IsDeflated(own)) return data.SaveDS(&out, flags);
    // The writer deflates a set that says it is deflated; on the wire the
    // message layer does that for a deflated context only, so the set is
    // written plain and its own value put back afterwards.
    if (!data.SetStringValue(element, kExplicitLittle, 1)) return DICOM_RESULT_NO_MEMORY;
    const int rc = data.SaveDS(&out, flags);
    // The caller's set must not be left saying it is not deflated.
    if (!data.SetStringValue(element, own, 1)) return rc ? rc : DICOM_RESULT_NO_MEMORY;
    return rc;
}

}  // namespace vdicom::detail
