// The association side of the upper layer: the senders of the association
// PDUs, Receive with the PS3.8 state checks, and the association callbacks.
// Every received PDU is checked against the state before anything else;
// one the state does not allow aborts the association (PS3.8 9.2, action
// AA-8) instead of being acted on.
#include "net/upper_layer.h"

#include <vector>

#include "net/net_core.h"
#include "net/pdu_codec.h"
#include "platform/events/event_loop.h"

using vdicom::detail::UpperLayer;
namespace detail = vdicom::detail;
namespace events = vdicom::events;
namespace pdu = vdicom::pdu;

namespace vdicom::detail {
namespace {

// A decoding failure of an association PDU, as the abort reason.
unsigned char ReasonOf(int error) {
    switch (error) {
        case NET_ERROR_PDU_ITEM:
            return kAbortUnrecognizedParameter;
        case NET_ERROR_PDU_LENGTH:
        case DICOM_RESULT_BAD_PARAMETER:
            return kAbortInvalidParameter;
        default:
            return kAbortNotSpecified;
    }
}

// The request's abstract syntaxes go into the accept, whose contexts carry
// none on the wire (PS3.8 9.3.3.2), so the accept alone describes them.
void CopyAbstractSyntaxes(VDicomAssociate &accept, const VDicomAssociate &request) {
    for (uint32_t i = 0, n = accept.GetPresentationCount(); i < n; ++i) {
        unsigned char id = accept.GetPresentation(i);
        if (const char *uid = request.GetAbstract(id)) accept.SetAbstract(id, uid);
    }
}

void CopyTitles(VDicomAssociate &accept, const VDicomAssociate &request) {
    accept.SetCalled(request.GetCalled());
    accept.SetCalling(request.GetCalling());
}

}  // namespace

void UpperLayer::Sync(VDicomNet &net) {
    if (net.m_upperSink == net.m_sink) return;
    net.m_upperSink = net.m_sink;
    net.m_upperState = net.m_sink ? kOpen : kIdle;
    net.m_bRequestor = 0;
    net.m_bReleaseCollision = 0;
    ResetMessage(net);
}

void UpperLayer::ResetMessage(VDicomNet &net) {
    net.m_rxPhase = kNoMessage;
    net.m_rxContext = 0;
    if (!(net.m_commandIn.GetMode() & DICOM_FILE_MEMORY))
        net.m_commandIn.Open(nullptr, DICOM_FILE_MEMORY | DICOM_FILE_OWNED | DICOM_FILE_CREATE | DICOM_FILE_READ |
                                          DICOM_FILE_WRITE);
    if (net.m_commandIn.GetSize()) {
        net.m_commandIn.Seek(0, 0);
        net.m_commandIn.Write(nullptr, 0);
    }
    // Closing removes the temporary file, so no reassembled data set
    // outlives its message on disk.
    CloseReceiveFile(net);
    net.m_dataIn.Close(1);
}

bool UpperLayer::Alive(const VDicomNet *net, uint64_t sink) {
    events::SinkSlots *slots = events::Slots(sink);
    return slots && slots->owner == net && slots->socket != -1;
}

void UpperLayer::Fail(VDicomNet &net, const Pdu &p, int error, unsigned char reason) {
    ResetMessage(net);
    net.m_associateAccept.Reset(0);
    NetCore::AbortConnection(net, reason);
    Sync(net);
    net.OnReceive(error, p.type, p.buffer, p.length);
}

bool UpperLayer::ContextUsable(const VDicomNet &net, unsigned char id) {
    return net.m_associateAccept.GetAbstract(id) && net.m_associateAccept.GetResult(id) == 0 &&
           net.m_associateRequest.GetAbstract(id);
}

}  // namespace vdicom::detail

void VDicomNet::Receive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) {
    if (error) {
        OnReceive(error, type, buffer, length);
        return;
    }
    UpperLayer::Sync(*this);
    const UpperLayer::Pdu p{type, buffer, length};
    const UpperLayer::State state = UpperLayer::StateOf(*this);
    const uint64_t sink = m_sink;

    // PS3.8 Table 9-10, Sta13: what still arrives after the association
    // ended is dropped (AA-6); only a new request is a fault (AA-7).
    if (state == UpperLayer::kAwaitClose && type != DICOM_PDU_ABORT && type != DICOM_PDU_ASSOCIATE_RQ) {
        OnReceive(0, type, buffer, length);
        return;
    }

    switch (type) {
        case DICOM_PDU_ASSOCIATE_RQ: {
            if (state != UpperLayer::kOpen) break;
            m_bAssociated = 0;
            int rc = pdu::DecodeAssociate(buffer, length, m_associateRequest, nullptr);
            if (rc) {
                m_associateRequest.Reset(1);
                UpperLayer::Fail(*this, p, rc, detail::ReasonOf(rc));
                return;
            }
            m_bRequestor = 0;
            UpperLayer::SetState(*this, UpperLayer::kAwaitLocalAnswer);
            OnReceive(0, type, buffer, length);
            if (UpperLayer::Alive(this, sink)) OnReceiveAssociateRequest(&m_associateRequest);
            return;
        }
        case DICOM_PDU_ASSOCIATE_AC: {
            if (state != UpperLayer::kAwaitAccept) break;
            // The flag follows a successful decoding only: a malformed accept
            // leaves no half-decoded association behind.
            int rc = pdu::DecodeAssociate(buffer, length, m_associateAccept, &m_associateRequest);
            if (rc) {
                UpperLayer::Fail(*this, p, rc, detail::ReasonOf(rc));
                return;
            }
            detail::CopyAbstractSyntaxes(m_associateAccept, m_associateRequest);
            m_bAssociated = 1;
            UpperLayer::SetState(*this, UpperLayer::kEstablished);
            OnReceive(0, type, buffer, length);
            if (!UpperLayer::Alive(this, sink)) return;
            OnReceiveAssociateAccept(&m_associateAccept);
            if (UpperLayer::Alive(this, sink) && m_bAssociated)
                detail::CopyTitles(m_associateAccept, m_associateRequest);
            return;
        }
        case DICOM_PDU_ASSOCIATE_RJ: {
            if (state != UpperLayer::kAwaitAccept) break;
            pdu::RejectFields f{};
            if (int rc = pdu::DecodeAssociateReject(buffer, length, &f)) {
                UpperLayer::Fail(*this, p, rc, detail::kAbortInvalidParameter);
                return;
            }
            m_bAssociated = 0;
            m_associateAccept.Reset(0);
            UpperLayer::SetState(*this, UpperLayer::kAwaitClose);
            OnReceive(0, type, buffer, length);
            if (UpperLayer::Alive(this, sink)) OnReceiveAssociateReject(f.result, f.source, f.reason);
            return;
        }
        case DICOM_PDU_DATA_TF:
            // PS3.8: P-DATA flows while established and, towards the side
            // that asked for release, until the release response (Sta7).
            if (state != UpperLayer::kEstablished && state != UpperLayer::kAwaitReleaseRp) break;
            UpperLayer::ReceivePData(*this, p);
            return;
        case DICOM_PDU_RELEASE_RQ: {
            if (state == UpperLayer::kEstablished)
                UpperLayer::SetState(*this, UpperLayer::kAwaitLocalRelease);
            else if (state == UpperLayer::kAwaitReleaseRp)
                m_bReleaseCollision = 1;  // both sides asked: each answers and waits for the answer
            else
                break;
            if (int rc = pdu::DecodeRelease(buffer, length, type)) {
                UpperLayer::Fail(*this, p, rc, detail::kAbortInvalidParameter);
                return;
            }
            // The accept association stays until the response is sent:
            // responses still owed may go out before it (PS3.8 Sta8).
            m_bAssociated = 0;
            OnReceive(0, type, buffer, length);
            if (UpperLayer::Alive(this, sink)) OnReceiveReleaseRequest();
            return;
        }
        case DICOM_PDU_RELEASE_RP: {
            if (state != UpperLayer::kAwaitReleaseRp) break;
            if (int rc = pdu::DecodeRelease(buffer, length, type)) {
                UpperLayer::Fail(*this, p, rc, detail::kAbortInvalidParameter);
                return;
            }
            m_bAssociated = 0;
            m_associateAccept.Reset(0);
            UpperLayer::ResetMessage(*this);
            UpperLayer::SetState(*this, UpperLayer::kAwaitClose);
            OnReceive(0, type, buffer, length);
            if (UpperLayer::Alive(this, sink)) OnReceiveReleaseResponse();
            return;
        }
        case DICOM_PDU_ABORT: {
            pdu::AbortFields f{};
            if (int rc = pdu::DecodeAbort(buffer, length, &f)) {
                UpperLayer::Fail(*this, p, rc, detail::kAbortInvalidParameter);
                return;
            }
            m_bAssociated = 0;
            m_associateAccept.Reset(0);
            UpperLayer::ResetMessage(*this);
            UpperLayer::SetState(*this, UpperLayer::kAwaitClose);
            OnReceive(0, type, buffer, length);
            if (UpperLayer::Alive(this, sink)) OnReceiveAbort(f.source, f.reason);
            return;
        }
        default:
            UpperLayer::Fail(*this, p, NET_ERROR_PDU_ITEM, detail::kAbortUnrecognizedPdu);
            return;
    }
    UpperLayer::Fail(*this, p, NET_ERROR_UNEXPECTED_PDU, detail::kAbortUnexpectedPdu);
}

int VDicomNet::SendAssociateRequest(VDicomAssociate *associate) {
    if (!associate) return DICOM_RESULT_BAD_PARAMETER;
    UpperLayer::Sync(*this);
    associate->SetRequest(1);
    std::vector<uint8_t> bytes;
    if (int rc = pdu::EncodeAssociate(*associate, bytes)) return rc;
    // The copy is decoded from the bytes that go out, so it is exactly what
    // the peer sees.
    if (int rc = pdu::DecodeAssociate(bytes.data(), bytes.size(), m_associateRequest, nullptr)) return rc;
    m_associateAccept.Reset(0);
    if (int rc = Send(bytes.data(), static_cast<uint32_t>(bytes.size()))) return rc;
    m_bAssociated = 0;
    m_bRequestor = 1;
    m_bReleaseCollision = 0;
    UpperLayer::ResetMessage(*this);
    UpperLayer::SetState(*this, UpperLayer::kAwaitAccept);
    // PS3.8 D.1: the maximum this side announced bounds what the peer sends.
    SetReceiveLimit(pdu::PeerMaxLength(m_associateRequest));
    return 0;
}

int VDicomNet::SendAssociateAccept(VDicomAssociate *associate) {
    if (!associate) return DICOM_RESULT_BAD_PARAMETER;
    UpperLayer::Sync(*this);
    associate->SetRequest(0);
    std::vector<uint8_t> bytes;
    if (int rc = pdu::EncodeAssociate(*associate, bytes)) return rc;
    // Role selection sub-items name abstract syntaxes, which the request
    // holds for every context ID the accept answers.
    const VDicomAssociate *reference = m_associateRequest.GetPresentationCount() ? &m_associateRequest : associate;
    if (int rc = pdu::DecodeAssociate(bytes.data(), bytes.size(), m_associateAccept, reference)) {
        m_associateAccept.Reset(0);
        return rc;
    }
    detail::CopyAbstractSyntaxes(m_associateAccept, m_associateRequest);
    detail::CopyTitles(m_associateAccept, m_associateRequest);
    if (int rc = Send(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        m_associateAccept.Reset(0);
        return rc;
    }
    m_bAssociated = 1;
    m_bRequestor = 0;
    m_bReleaseCollision = 0;
    UpperLayer::ResetMessage(*this);
    UpperLayer::SetState(*this, UpperLayer::kEstablished);
    SetReceiveLimit(pdu::PeerMaxLength(m_associateAccept));
    return 0;
}

int VDicomNet::SendAssociateReject(unsigned char result, unsigned char source, unsigned char reason) {
    UpperLayer::Sync(*this);
    m_bAssociated = 0;
    pdu::FixedPdu bytes = pdu::EncodeAssociateReject(result, source, reason);
    if (int rc = Send(bytes.data(), pdu::kFixedPduSize)) return rc;
    UpperLayer::SetState(*this, UpperLayer::kAwaitClose);
    return 0;
}

int VDicomNet::SendReleaseRequest() {
    UpperLayer::Sync(*this);
    m_bAssociated = 0;
    pdu::FixedPdu bytes = pdu::EncodeReleaseRequest();
    if (int rc = Send(bytes.data(), pdu::kFixedPduSize)) return rc;
    // The accept association stays until the response: messages the peer
    // still sends before it are received on its contexts (PS3.8 Sta7).
    m_bReleaseCollision = 0;
    UpperLayer::SetState(*this, UpperLayer::kAwaitReleaseRp);
    return 0;
}

int VDicomNet::SendReleaseResponse() {
    UpperLayer::Sync(*this);
    m_bAssociated = 0;
    m_associateAccept.Reset(0);
    pdu::FixedPdu bytes = pdu::EncodeReleaseResponse();
    if (int rc = Send(bytes.data(), pdu::kFixedPduSize)) return rc;
    // In a release collision this side still waits for the peer's response.
    if (!(m_bReleaseCollision && UpperLayer::StateOf(*this) == UpperLayer::kAwaitReleaseRp)) {
        UpperLayer::ResetMessage(*this);
        UpperLayer::SetState(*this, UpperLayer::kAwaitClose);
    }
    return 0;
}

int VDicomNet::SendAbort(unsigned char source, unsigned char reason) {
    UpperLayer::Sync(*this);
    m_bAssociated = 0;
    m_associateAccept.Reset(0);
    UpperLayer::ResetMessage(*this);
    pdu::FixedPdu bytes = pdu::EncodeAbort(source, reason);
    if (int rc = Send(bytes.data(), pdu::kFixedPduSize)) return rc;
    UpperLayer::SetState(*this, UpperLayer::kAwaitClose);
    return 0;
}

void VDicomNet::OnReceiveAssociateRequest(VDicomAssociate *request) {
    if (m_callback.pOnReceiveAssociateRequest)
        m_callback.pOnReceiveAssociateRequest(this, request, m_callback.pUserData);
}

void VDicomNet::OnReceiveAssociateAccept(VDicomAssociate *accept) {
    if (m_callback.pOnReceiveAssociateAccept) m_callback.pOnReceiveAssociateAccept(this, accept, m_callback.pUserData);
}

void VDicomNet::OnReceiveAssociateReject(unsigned char result, unsigned char source, unsigned char reason) {
    if (m_callback.pOnReceiveAssociateReject)
        m_callback.pOnReceiveAssociateReject(this, result, source, reason, m_callback.pUserData);
}

void VDicomNet::OnReceiveReleaseRequest() {
    if (m_callback.pOnReceiveReleaseRequest) m_callback.pOnReceiveReleaseRequest(this, m_callback.pUserData);
}

void VDicomNet::OnReceiveReleaseResponse() {
    if (m_callback.pOnReceiveReleaseResponse) m_callback.pOnReceiveReleaseResponse(this, m_callback.pUserData);
}

void VDicomNet::OnReceiveAbort(unsigned char source, unsigned char reason) {
    if (m_callback.pOnReceiveAbort) m_callback.pOnReceiveAbort(this, source, reason, m_callback.pUserData);
}
