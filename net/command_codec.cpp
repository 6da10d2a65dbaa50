// Writing the sets of an outgoing message: the command set in implicit VR
// little endian with its group length (PS3.7 6.3, E.1), the data set bare in
// the encoding of the context's transfer syntax without group 0002 (PS3.7
// 6.3.1: file meta information never travels).
#include <cstring>
#include <vector>

#include "net/dimse.h"
#include "net/transfer_syntax.h"
#include "vdicom/dictionary.h"

namespace vdicom::detail {
namespace {

void PutLe(std::vector<uint8_t> &out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The width of a binary unit of the VRs a command carries; values come in
// host order and go out little endian.
uint32_t UnitOf(unsigned short vr) {
    switch (vr) {
        case DICOM_VR_CODE('U', 'S'): case DICOM_VR_CODE('S', 'S'):
            return 2;
        case DICOM_VR_CODE('U', 'L'): case DICOM_VR_CODE('S', 'L'): case DICOM_VR_CODE('A', 'T'):
        case DICOM_VR_CODE('F', 'L'):
            return 4;
        case DICOM_VR_CODE('F', 'D'):
            return 8;
        default:
            return 1;
    }
}

void ToLittleEndian(uint8_t *p, uint32_t length, uint32_t unit) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (uint32_t i = 0; unit > 1 && i + unit <= length; i += unit)
        for (uint32_t a = i, b = i + unit - 1; a < b; ++a, --b) std::swap(p[a], p[b]);
#else
    (void)p, (void)length, (void)unit;
#endif
}

}  // namespace

int WriteCommandSet(VDicomDS &command, VDicomFile &out) {
    std::vector<uint8_t> body;
    try {
        for (_DICOMELEMENT *e = command.GetFirstElement(nullptr, 1, 1); e; e = command.GetNextElement(e, 1, 1)) {
            // PS3.7 6.3: a command set holds group 0000 elements only, each
            // of defined length; its group length is computed here.
            if ((e->tag >> 16) != 0 || e->length == DICOM_UNDEFINED_LENGTH) return DICOM_RESULT_BAD_PARAMETER;
            if (e->tag == command_tag::kGroupLength) continue;
            if (e->length & 1) return DICOM_RESULT_BAD_VALUE;
            PutLe(body, e->tag >> 16, 2);
            PutLe(body, e->tag & 0xFFFF, 2);
            PutLe(body, e->length, 4);
            const size_t at = body.size();
            body.resize(at + e->length);
            if (e->length && !command.GetBinaryValue(e, body.data() + at, e->length)) return DICOM_RESULT_READ_FAILED;
            ToLittleEndian(body.data() + at, e->length, UnitOf(e->vr));
        }
        std::vector<uint8_t> head;
        PutLe(head, 0, 4);  // (0000,0000)
        PutLe(head, 4, 4);
        PutLe(head, static_cast<uint32_t>(body.size()), 4);
        if (!out.Write(head.data(), static_cast<uint32_t>(head.size()))) return DICOM_RESULT_WRITE_FAILED;
        if (!body.empty() && !out.Write(body.data(), static_cast<uint32_t>(body.size())))
            return DICOM_RESULT_WRITE_FAILED;
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    return 0;
}

int WriteDataSet(VDicomDS &data, const char *transferSyntax, VDicomFile &out) {
    (void)data, (void)transferSyntax, (void)out;
    return DICOM_RESULT_NOT_SUPPORTED;
}

}  // namespace vdicom::detail
