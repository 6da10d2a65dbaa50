// The send queue: SendRaw copies a complete unit to the tail, WRITE events
// send from the head for as long as the socket takes bytes, and every unit
// is reported once when its last byte is out.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/net_core.h"
#include "net/result_map.h"
#include "platform/kernel/memory.h"

using vdicom::detail::NetCore;
using vdicom::detail::SendNode;
namespace events = vdicom::events;

int VDicomNet::SendRaw(const unsigned char *buffer, uint32_t length) {
    if (!NetCore::Started()) return NET_ERROR_NOTINITIALISED;
    if (!buffer || !length) return DICOM_RESULT_BAD_PARAMETER;
    if (m_sink && !events::IsLocalSink(m_sink)) return DICOM_RESULT_BAD_PARAMETER;
    events::SinkSlots *slots = events::Slots(m_sink);
    if (!slots || slots->socket == -1) return NET_ERROR_NOTCONN;
    if (slots->txQueued > 0xFFFFFFFFu - length) return NET_ERROR_NOBUFS;
    if (m_uSendLimit && slots->txQueued + length > m_uSendLimit) return NET_ERROR_NOBUFS;

    auto *data = static_cast<unsigned char *>(vdicom::kernel::MemAlloc1(1, length));
    auto *node = static_cast<SendNode *>(vdicom::kernel::MemAlloc1(1, sizeof(SendNode)));
    if (!data || !node) {
        vdicom::kernel::MemFree1(data);
        vdicom::kernel::MemFree1(node);
        return DICOM_RESULT_NO_MEMORY;
    }
    std::memcpy(data, buffer, length);
    *node = SendNode{nullptr, 0, length, data};
    if (auto *tail = static_cast<SendNode *>(slots->txTail))
        tail->next = node;
    else
        slots->txHead = node;
    slots->txTail = node;
    slots->txQueued += length;
    events::Post(m_sink, events::kWrite);
    return 0;
}

namespace vdicom::detail {

void NetCore::ReportSend(VDicomNet &net, int error, unsigned char type, uint32_t bytes, const unsigned char *data) {
    if (net.m_pPduLayer) {
        net.m_pPduLayer->Written(net, error, data, bytes);
        return;
    }
    if (!net.m_uExtendedSend) {
        net.OnSend(error, type, bytes);
        return;
    }
    net.m_sendInfo.uStructSize = DICOM_NETDEBUGINFOONSEND_SIZE;
    net.m_sendInfo.nError = error;
    net.m_sendInfo.nType = type;
    net.m_sendInfo.nBytes = bytes;
    net.m_sendInfo.pBuffer = data;
    net.OnSendExt(&net.m_sendInfo);
}

// What a completion report shows of a unit: its bytes; for a PDU whose
// fragment went from the file, read again only when the extended report
// (turned on since) hands them to the application.
unsigned char *NetCore::ReportedUnit(VDicomNet &net, const SendNode &node, unsigned char *data, uint32_t length) {
    if (!UnitInFile(node) || !net.m_uExtendedSend) return data;
    // Null when it cannot be read: never a header standing for the PDU.
    return WholeUnit(node, data, length);
}

void NetCore::DrainQueue(VDicomNet &net, events::SinkId sink, int error, SecureLayer *layer) {
    if (error) {
        ReportSend(net, error, 0, 0, nullptr);
        return;
    }
    for (;;) {
        events::SinkSlots *slots = events::Slots(sink);
        if (!slots || slots->socket == -1) return;
        auto *node = static_cast<SendNode *>(slots->txHead);
        if (!node) return;
        if (node->source && node->sent == node->length) {
            if (int rc = NextStreamUnit(net, *node)) {
                // The peer holds part of a message that cannot be finished.
                AbortConnection(net, 0);
                ReportSend(net, rc, 0, 0, nullptr);
                return;
            }
        }
        while (node->sent < node->length) {
            if (layer) {
                SecureIo io = layer->Write(node->data + node->sent, node->length - node->sent);
                if (io.stop == SecureIo::kMoved) {
                    node->sent += static_cast<uint32_t>(io.bytes);
                    continue;
                }
                // The layer re-arms WRITE itself when the socket is full.
                if (io.stop == SecureIo::kWouldBlock) return;
                SecureWriteFailed(net, sink, io.stop);
                return;
            }
            const bool inFile = UnitInFile(*node);
            ssize_t n = inFile ? SendUnitPart(*node, slots->socket)
                               : send(slots->socket, node->data + node->sent, node->length - node->sent, MSG_NOSIGNAL);
            if (n > 0 || (n == 0 && !inFile)) {
                node->sent += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (inFile && (n == 0 || errno == EIO || errno == EINVAL || errno == ENOSYS || errno == EOVERFLOW)) {
                // The file ended or failed under a message the peer holds
                // part of.
                AbortConnection(net, 0);
                ReportSend(net, DICOM_RESULT_READ_FAILED, 0, 0, nullptr);
                return;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                events::ReenableWrite(sink);
                return;
            }
            // The unit stays queued; the socket's CLOSE follows.
            ReportSend(net, MapSocketError(errno), 0, 0, nullptr);
            return;
        }
        if (node->source && !StreamDone(*node)) {
            // The node stays for the next PDU; its buffer leaves it for the
            // report, so a callback that ends the connection cannot free it.
            unsigned char *unit = node->data;
            const uint32_t length = node->length;
            unsigned char *whole = ReportedUnit(net, *node, unit, length);
            node->data = nullptr;
            node->length = node->sent = 0;
            slots->txQueued -= length;
            Touch(net);
            CheckTimeouts(sink, false);
            ReportSend(net, 0, unit[0], length, whole);
            if (whole != unit) kernel::MemFree1(whole);
            events::SinkSlots *after = events::Slots(sink);
            if (after && after->txHead == node) {
                node->data = unit;
                node->length = node->sent = length;  // capacity for the next PDU
            } else {
                kernel::MemFree1(unit);
            }
            continue;
        }
        // Unlinked before the report, so the callback can queue, close or
        // destroy freely; the node is ours until it is freed below.
        slots->txHead = node->next;
        if (!slots->txHead) slots->txTail = nullptr;
        slots->txQueued -= node->length;
        Touch(net);
        CheckTimeouts(sink, false);
        unsigned char *whole = ReportedUnit(net, *node, node->data, node->length);
        ReportSend(net, 0, node->data[0], node->length, whole);
        if (whole != node->data) kernel::MemFree1(whole);
        FreeStream(*node);
        kernel::MemFree1(node->data);
        kernel::MemFree1(node);
    }
}

// The link cannot carry the rest of the queue: the peer learns nothing
// more, the application gets the failure as a send result (after an abort
// indication when the link broke rather than ended).
void NetCore::SecureWriteFailed(VDicomNet &net, events::SinkId sink, SecureIo::Stop stop) {
    if (stop == SecureIo::kFailed) {
        net.OnReceiveAbort(0, NET_ERROR_SECURE_ABORT);
        if (!events::Slots(sink) || net.m_sink != sink) return;
    }
    ReportSend(net, NET_ERROR_CONNABORTED, 0, 0, nullptr);
    if (events::Slots(sink) && net.m_sink == sink) Teardown(net);
}

void NetCore::FreeQueue(events::SinkSlots &slots) {
    auto *node = static_cast<SendNode *>(slots.txHead);
    while (node) {
        SendNode *next = node->next;
        FreeStream(*node);
        kernel::MemFree1(node->data);
        kernel::MemFree1(node);
        node = next;
    }
    slots.txHead = slots.txTail = nullptr;
    slots.txQueued = 0;
}

}  // namespace vdicom::detail
