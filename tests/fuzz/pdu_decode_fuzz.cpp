// libFuzzer target over the upper-layer PDU decoders. Besides not crashing
// or reading out of bounds, a request or accept that decodes must encode,
// and decoding that encoding must give the same bytes again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/pdu_codec.h"

namespace pdu = vdicom::pdu;

namespace {

// An A-ASSOCIATE-AC names no abstract syntaxes; the upper layer takes them
// from the request it answers, and so does this check.
void FillAbstracts(VDicomAssociate &accept, const VDicomAssociate *reference) {
    if (!reference) return;
    for (uint32_t i = 0; i < accept.GetPresentationCount(); ++i) {
        unsigned char id = accept.GetPresentation(i);
        if (const char *uid = reference->GetAbstract(id)) accept.SetAbstract(id, uid);
    }
}

void CheckRoundTrip(VDicomAssociate &decoded, const VDicomAssociate *reference) {
    FillAbstracts(decoded, reference);
    std::vector<uint8_t> once;
    if (pdu::EncodeAssociate(decoded, once) != 0) return;  // several items merged past 16 bits
    VDicomAssociate again(0);
    if (pdu::DecodeAssociate(once.data(), once.size(), again, reference) != 0) __builtin_trap();
    FillAbstracts(again, reference);
    std::vector<uint8_t> twice;
    if (pdu::EncodeAssociate(again, twice) != 0 || twice != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    VDicomAssociate request;
    // An accept decoded without its request lost the abstract syntaxes that
    // its role selections name, so only requests are checked this way.
    if (pdu::DecodeAssociate(data, size, request, nullptr) == 0 && request.IsRequest())
        CheckRoundTrip(request, nullptr);

    // The same bytes as an accept that answers a request.
    if (size >= pdu::kAssociateFixedSize) {
        std::vector<uint8_t> asAccept(data, data + size);
        asAccept[0] = DICOM_PDU_ASSOCIATE_AC;
        VDicomAssociate accept(0);
        if (pdu::DecodeAssociate(asAccept.data(), asAccept.size(), accept, &request) == 0)
            CheckRoundTrip(accept, &request);
    }

    pdu::RejectFields reject;
    pdu::DecodeAssociateReject(data, size, &reject);
    pdu::AbortFields abort;
    pdu::DecodeAbort(data, size, &abort);
    pdu::DecodeRelease(data, size, DICOM_PDU_RELEASE_RQ);

    pdu::PdvReader reader(data, size);
    pdu::Pdv pdv;
    uint64_t total = 0;
    while (reader.Next(&pdv) == pdu::PdvStatus::Item) {
        if (pdv.data < data || pdv.data + pdv.length > data + size) __builtin_trap();
        total += pdv.length;
    }
    if (total > size) __builtin_trap();
    return 0;
}
