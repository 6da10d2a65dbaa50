// Messages over P-DATA-TF (PS3.8 9.3.5 and Annex E): incoming fragments are
// appended to the command stream (memory) or the data stream (a temporary
// file, so a data set of any size is reassembled on disk) until a message
// is complete, and an outgoing message is cut from its streams into PDUs
// no longer than the peer accepts.
#include <cstring>

#include "net/net_core.h"
#include "net/pdu_codec.h"
#include "net/transfer_syntax.h"
#include "net/upper_layer.h"
#include "platform/kernel/memory.h"

namespace vdicom::detail {
namespace {

namespace pdu = vdicom::pdu;

// A command set is a handful of group 0000 elements; an attribute list of
// N-GET makes it longer, but nothing legitimate comes near this.
constexpr uint32_t kCommandLimit = 1u << 20;
// Largest P-DATA-TF PDU sent when the peer announced no maximum, or a
// larger one (PS3.8 D.1: smaller PDUs are always allowed).
constexpr uint32_t kLargestSendPdu = 1u << 20;
constexpr uint16_t kNoDataSet = 0x0101;
// A data set longer than this many PDUs is sent as the socket drains.
constexpr uint32_t kStreamAfterPdus = 4;
constexpr uint32_t kCommandDataSetType = 0x00000800;

uint32_t Le16(const unsigned char *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t Le32(const unsigned char *p) { return Le16(p) | (Le16(p + 2) << 16); }

// Walks the command set (implicit VR little endian, group 0000 only, PS3.7
// 6.3) for Command Data Set Type. A set whose elements do not fill the
// stream exactly is malformed. No (0000,0800) means no data set follows.
bool ScanCommand(const VDicomFile &command, bool *dataFollows) {
    const unsigned char *p = command.GetMemory();
    uint32_t size = command.GetSize();
    *dataFollows = false;
    if (!p || size == 0) return false;
    uint32_t pos = 0;
    while (size - pos >= 8) {
        uint32_t tag = (Le16(p + pos) << 16) | Le16(p + pos + 2);
        uint32_t length = Le32(p + pos + 4);
        if ((tag >> 16) != 0 || length > size - pos - 8) return false;
        if (tag == kCommandDataSetType) {
            if (length != 2) return false;
            *dataFollows = Le16(p + pos + 8) != kNoDataSet;
        }
        pos += 8 + length;
    }
    return pos == size;
}

bool Append(VDicomFile &stream, const pdu::Pdv &pdv) {
    return pdv.length == 0 || stream.Write(pdv.data, pdv.length);
}

bool IsOpen(const VDicomFile &file) { return file.GetHandle() != DICOM_FILE_HANDLE_INVALID; }

}  // namespace

void UpperLayer::ReceivePData(VDicomNet &net, const Pdu &p) {
    // Every item is checked before the PDU is reported, so a fault is
    // reported once, as the fault.
    pdu::PdvReader check(p.buffer, p.length);
    pdu::Pdv pdv;
    for (;;) {
        pdu::PdvStatus status = check.Next(&pdv);
        if (status == pdu::PdvStatus::End) break;
        // An item too short for its own header hides where the next one
        // starts: the rest of the PDU cannot be read, so nothing of it is.
        if (status != pdu::PdvStatus::Item) {
            Fail(net, p, NET_ERROR_PDU_LENGTH, kAbortInvalidParameter);
            return;
        }
        if (!ContextUsable(net, pdv.contextId)) {
            Fail(net, p, NET_ERROR_UNEXPECTED_PDU, kAbortUnexpectedPdu);
            return;
        }
    }
    const uint64_t sink = net.m_sink;
    net.OnReceive(0, p.type, p.buffer, p.length);
    if (!Alive(&net, sink)) return;
    pdu::PdvReader items(p.buffer, p.length);
    while (items.Next(&pdv) == pdu::PdvStatus::Item)
        if (!Fragment(net, p, &pdv)) return;
}

bool UpperLayer::Fragment(VDicomNet &net, const Pdu &p, const void *item) {
    const pdu::Pdv &pdv = *static_cast<const pdu::Pdv *>(item);
    const bool command = pdv.control & pdu::kControlCommand;
    const bool last = pdv.control & pdu::kControlLast;
    // The callback run by an earlier item may have ended the association.
    if (!ContextUsable(net, pdv.contextId)) {
        Fail(net, p, NET_ERROR_UNEXPECTED_PDU, kAbortUnexpectedPdu);
        return false;
    }
    // PS3.8 E.2 and PS3.7 9.1: a message is its command fragments, then, when
    // the command announces one, its data set fragments, all on one context.
    bool inOrder = command ? net.m_rxPhase != kData : net.m_rxPhase == kData;
    if (net.m_rxPhase != kNoMessage && net.m_rxContext != pdv.contextId) inOrder = false;
    if (!inOrder) {
        Fail(net, p, NET_ERROR_UNEXPECTED_PDU, kAbortUnexpectedPdu);
        return false;
    }
    net.m_rxContext = pdv.contextId;

    if (command) {
        net.m_rxPhase = kCommand;
        if (pdv.length > kCommandLimit - net.m_commandIn.GetSize()) {
            Fail(net, p, NET_ERROR_PDU_LENGTH, kAbortInvalidParameter);
            return false;
        }
        if (!Append(net.m_commandIn, pdv)) {
            Fail(net, p, DICOM_RESULT_NO_MEMORY, kAbortNotSpecified);
            return false;
        }
        if (!last) return true;
        bool dataFollows = false;
        if (!ScanCommand(net.m_commandIn, &dataFollows)) {
            Fail(net, p, DICOM_RESULT_BAD_FORMAT, kAbortNotSpecified);
            return false;
        }
        if (dataFollows) {
            net.m_rxPhase = kData;
            OpenReceiveFile(net, pdv.contextId);
            return true;
        }
        return Deliver(net, p, false);
    }

    if (!net.m_associateAccept.GetTransfer(pdv.contextId, 0)) {
        Fail(net, p, NET_ERROR_NO_TRANSFER_SYNTAX, kAbortUnexpectedPdu);
        return false;
    }
    if (!IsOpen(net.m_dataIn) && !net.m_dataIn.Open(net.m_szTempPath, DICOM_FILE_MODE_TEMPORARY)) {
        Fail(net, p, DICOM_RESULT_OPEN_FAILED, kAbortNotSpecified);
        return false;
    }
    // A write fails on a full disk and past the 4 GB a stream can hold.
    if (!Append(net.m_dataIn, pdv)) {
        Fail(net, p, DICOM_RESULT_WRITE_FAILED, kAbortNotSpecified);
        return false;
    }
    return last ? Deliver(net, p, true) : true;
}

bool UpperLayer::Deliver(VDicomNet &net, const Pdu &p, bool withData) {
    const uint64_t sink = net.m_sink;
    const unsigned char id = net.m_rxContext;
    // Copied: the callback may end the association that holds it.
    char syntax[DICOM_ASSOCIATE_TEXT_MAX + 1] = {};
    const char *uid = net.m_associateAccept.GetTransfer(id, 0);
    if (uid) std::memcpy(syntax, uid, std::strlen(uid));

    VDicomFile inflated;
    VDicomFile *data = nullptr;
    if (withData) {
        data = &net.m_dataIn;
        if (IsDeflated(syntax)) {
            int rc = inflated.Open(net.m_szTempPath, DICOM_FILE_MODE_TEMPORARY) ? InflateStream(net.m_dataIn, inflated)
                                                                                 : DICOM_RESULT_OPEN_FAILED;
            if (rc) {
                Fail(net, p, rc, kAbortNotSpecified);
                return false;
            }
            data = &inflated;
        }
        data->Seek(0, 0);
    }
    net.m_commandIn.Seek(0, 0);
    net.m_rxPhase = kNoMessage;
    net.m_rxContext = 0;
    net.OnReceiveMessage(id, net.m_commandIn, data, uid ? syntax : nullptr);
    if (!Alive(&net, sink)) return false;
    ResetMessage(net);
    return true;
}

int UpperLayer::PrepareMessage(VDicomNet &net, unsigned char id, VDicomFile &command, bool withData,
                               uint32_t *peerMax) {
    Sync(net);
    const VDicomAssociate &accept = net.m_associateAccept;
    if (!accept.GetAbstract(id) || accept.GetResult(id) != 0 || command.GetSize() == 0)
        return DICOM_RESULT_BAD_PARAMETER;
    if (withData && !accept.GetTransfer(id, 0)) return DICOM_RESULT_BAD_PARAMETER;
    // PS3.8 D.1: each side announces what it receives, so the requester
    // cuts by the accept's maximum and the acceptor by the request's.
    uint32_t max = pdu::PeerMaxLength(net.m_bRequestor ? net.m_associateAccept : net.m_associateRequest);
    if (max != 0 && max <= pdu::kHeaderSize) return DICOM_RESULT_BAD_PARAMETER;
    if (max == 0 || max > kLargestSendPdu) max = kLargestSendPdu;
    *peerMax = max;
    return 0;
}

int UpperLayer::SendMessage(VDicomNet &net, unsigned char id, VDicomFile &command, VDicomFile *data, bool stream) {
    uint32_t peerMax = 0;
    if (int rc = PrepareMessage(net, id, command, data != nullptr, &peerMax)) return rc;
    VDicomFile deflated;
    VDicomFile *body = data;
    if (data && IsDeflated(net.m_associateAccept.GetTransfer(id, 0))) {
        if (!deflated.Open(net.m_szTempPath, DICOM_FILE_MODE_TEMPORARY)) return DICOM_RESULT_OPEN_FAILED;
        if (int rc = DeflateStream(*data, deflated)) return rc;
        body = &deflated;
    }
    int rc = SendStream(net, id, command, true, peerMax);
    // A deflated copy is ours as well: it is closed below, and the drained
    // stream reads a duplicate of its descriptor.
    if (!rc && body) rc = SendStream(net, id, *body, false, peerMax, stream || body == &deflated);
    return rc;
}

int UpperLayer::SendMessage(VDicomNet &net, unsigned char id, VDicomFile &command, int fd, uint32_t offset,
                            uint32_t size) {
    uint32_t peerMax = 0;
    if (int rc = PrepareMessage(net, id, command, true, &peerMax)) return rc;
    if (int rc = SendStream(net, id, command, true, peerMax)) return rc;
    const uint32_t fragment = pdu::MaxFragment(peerMax);
    // Beyond a few PDUs the file is read as the socket drains; the secure
    // modes take each PDU through their own send paths.
    if (NetCore::Mode(net) == SECURE_MODE_NONE && size > kStreamAfterPdus * uint64_t(fragment)) {
        int rc = NetCore::QueueStream(net, id, fd, offset, size, peerMax);
        if (rc) net.SendAbort(2, kAbortNotSpecified);
        return rc;
    }
    struct Range {
        int fd;
        uint64_t offset;
    } range{fd, offset};
    const auto read = [](void *context, unsigned char *to, uint64_t at, uint32_t n) {
        const auto *r = static_cast<const Range *>(context);
        return PreadFully(r->fd, to, n, r->offset + at);
    };
    const int rc = SendPieces(net, id, false, size, peerMax, read, &range);
    if (rc) net.SendAbort(2, kAbortNotSpecified);
    return rc;
}

int UpperLayer::SendStream(VDicomNet &net, unsigned char id, VDicomFile &stream, bool command, uint32_t peerMax,
                           bool drain) {
    const uint32_t size = stream.GetSize();
    const uint32_t fragment = pdu::MaxFragment(peerMax);
    // Beyond a few PDUs, a plain file of ours goes out as the socket drains
    // (the secure modes keep their own send paths).
    const unsigned short mode = stream.GetMode();
    if (drain && !command && size > kStreamAfterPdus * uint64_t(fragment) && NetCore::Mode(net) == SECURE_MODE_NONE &&
        !(mode & (DICOM_FILE_MEMORY | DICOM_FILE_REDIRECT)) && stream.GetHandle() != DICOM_FILE_HANDLE_INVALID) {
        int rc = NetCore::QueueStream(net, id, static_cast<int>(stream.GetHandle()), 0, size, peerMax);
        if (rc) net.SendAbort(2, kAbortNotSpecified);
        return rc;
    }
    if (!stream.Seek(0, 0)) return DICOM_RESULT_SEEK_FAILED;
    // Read in order, so the stream's own position serves.
    const auto read = [](void *context, unsigned char *to, uint64_t, uint32_t n) {
        return static_cast<VDicomFile *>(context)->Read(to, n) != 0;
    };
    bool queued = false;
    const int rc = SendPieces(net, id, command, size, peerMax, read, &stream, &queued);
    // The peer holds part of a message it can never complete; nothing sent
    // after it could be read, so the association ends here.
    if (rc && (queued || !command)) net.SendAbort(2, kAbortNotSpecified);
    return rc;
}

int UpperLayer::SendPieces(VDicomNet &net, unsigned char id, bool command, uint32_t size, uint32_t peerMax,
                           bool (*read)(void *, unsigned char *, uint64_t, uint32_t), void *context, bool *queued) {
    const uint32_t fragment = pdu::MaxFragment(peerMax);
    const uint32_t chunk = size < fragment ? size : fragment;
    auto *buffer = static_cast<unsigned char *>(kernel::MemAlloc1(1, pdu::kPDataHeaderSize + chunk));
    if (!buffer) return DICOM_RESULT_NO_MEMORY;
    const uint8_t kind = command ? pdu::kControlCommand : 0;
    int rc = 0;
    if (size == 0) {
        // An empty data set still ends its message, with an empty last
        // fragment, or the peer would wait for it forever.
        pdu::WritePDataHeader(buffer, id, kind | pdu::kControlLast, 0);
        rc = net.Send(buffer, pdu::kPDataHeaderSize);
    } else {
        pdu::PDataFragmenter fragments(size, peerMax);
        uint64_t offset;
        uint32_t n;
        bool last;
        while (fragments.Next(&offset, &n, &last)) {
            if (!read(context, buffer + pdu::kPDataHeaderSize, offset, n)) {
                rc = DICOM_RESULT_READ_FAILED;
                break;
            }
            pdu::WritePDataHeader(buffer, id, static_cast<uint8_t>(kind | (last ? pdu::kControlLast : 0)), n);
            if ((rc = net.Send(buffer, pdu::kPDataHeaderSize + n)) != 0) break;
            if (queued) *queued = true;
        }
    }
    kernel::MemFree1(buffer);
    return rc;
}

}  // namespace vdicom::detail

int VDicomNet::SendMessageStreams(unsigned char presentationId, VDicomFile &command, VDicomFile *data) {
    return vdicom::detail::UpperLayer::SendMessage(*this, presentationId, command, data);
}
