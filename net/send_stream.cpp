// A data set sent as it drains: instead of cutting the whole stream into
// queued PDUs (a 2 GB data set would be 2 GB of queue), the queue holds one
// source node that reads the next fragment from the stream's file when the
// socket has taken the previous one. Units queued after it wait behind it,
// so messages never interleave (PS3.8 9.3.5: a message's fragments are
// sent in order, one message after another).
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "net/net_core.h"
#include "net/pdu_codec.h"
#include "net/upper_layer.h"
#include "platform/kernel/memory.h"

namespace vdicom::detail {

struct StreamSource {
    int fd;
    uint64_t base;  // where the stream starts in the file
    pdu::PDataFragmenter fragments;
    unsigned char contextId;
    uint32_t left;  // bytes of the PDUs not yet produced, headers included
    uint32_t capacity = 0;   // of the node's buffer
    bool inFile = false;     // the current PDU's fragment is sent from the file
    uint64_t fragmentAt = 0; // where that fragment lies in the file
};

namespace {

// Bytes on the wire of a stream cut into PDUs for a peer's maximum.
uint64_t WireBytes(uint64_t size, uint32_t peerMax) {
    pdu::PDataFragmenter count(size, peerMax);
    uint64_t total = 0, offset;
    uint32_t n;
    bool last;
    while (count.Next(&offset, &n, &last)) total += pdu::kPDataHeaderSize + n;
    return total;
}

}  // namespace

bool PreadFully(int fd, unsigned char *to, uint32_t n, uint64_t offset) {
    uint32_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, to + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<uint32_t>(r);
    }
    return true;
}

int NetCore::QueueStream(VDicomNet &net, unsigned char contextId, int fd, uint64_t offset, uint32_t size,
                         uint32_t peerMax) {
    events::SinkSlots *slots = events::Slots(net.m_sink);
    if (!slots || slots->socket == -1) return NET_ERROR_NOTCONN;
    const uint64_t wire = WireBytes(size, peerMax);
    if (wire > 0xFFFFFFFFu - slots->txQueued) return NET_ERROR_NOBUFS;
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return DICOM_RESULT_OPEN_FAILED;
    auto *source = new (std::nothrow) StreamSource{copy, offset, pdu::PDataFragmenter(size, peerMax), contextId,
                                                   static_cast<uint32_t>(wire)};
    auto *node = static_cast<SendNode *>(kernel::MemAlloc1(1, sizeof(SendNode)));
    if (!source || !node) {
        close(copy);
        delete source;
        kernel::MemFree1(node);
        return DICOM_RESULT_NO_MEMORY;
    }
    *node = SendNode{nullptr, 0, 0, nullptr, source};
    if (auto *tail = static_cast<SendNode *>(slots->txTail))
        tail->next = node;
    else
        slots->txHead = node;
    slots->txTail = node;
    slots->txQueued += source->left;
    events::Post(net.m_sink, events::kWrite);
    return 0;
}

int NetCore::NextStreamUnit(VDicomNet &net, SendNode &node) {
    StreamSource &s = *node.source;
    uint64_t offset;
    uint32_t n;
    bool last;
    if (!s.fragments.Next(&offset, &n, &last)) return DICOM_RESULT_READ_FAILED;
    const uint32_t unit = pdu::kPDataHeaderSize + n;
    // Plain TCP takes the fragment from the file in the kernel (sendfile)
    // behind its header; only the extended send report, which hands the
    // whole PDU to the application, needs it read here.
    s.inFile = !net.m_uExtendedSend && !net.m_pPduLayer;
    const uint32_t held = s.inFile ? pdu::kPDataHeaderSize : unit;
    if (s.capacity < held || !node.data) {
        kernel::MemFree1(node.data);
        node.data = static_cast<unsigned char *>(kernel::MemAlloc1(1, held));
        s.capacity = node.data ? held : 0;
        if (!node.data) return DICOM_RESULT_NO_MEMORY;
    }
    s.fragmentAt = s.base + offset;
    if (!s.inFile && !PreadFully(s.fd, node.data + pdu::kPDataHeaderSize, n, s.fragmentAt))
        return DICOM_RESULT_READ_FAILED;
    pdu::WritePDataHeader(node.data, s.contextId, last ? pdu::kControlLast : 0, n);
    node.length = unit;
    node.sent = 0;
    s.left -= unit;
    return 0;
}

bool NetCore::StreamDone(const SendNode &node) { return node.source->left == 0; }

bool NetCore::UnitInFile(const SendNode &node) { return node.source && node.source->inFile; }

ssize_t NetCore::SendUnitPart(SendNode &node, int socket) {
    StreamSource &s = *node.source;
    if (node.sent < pdu::kPDataHeaderSize)
        return send(socket, node.data + node.sent, pdu::kPDataHeaderSize - node.sent, MSG_NOSIGNAL | MSG_MORE);
    off_t at = static_cast<off_t>(s.fragmentAt + (node.sent - pdu::kPDataHeaderSize));
    return sendfile(socket, s.fd, &at, node.length - node.sent);
}

unsigned char *NetCore::WholeUnit(const SendNode &node, const unsigned char *header, uint32_t length) {
    auto *unit = static_cast<unsigned char *>(kernel::MemAlloc1(1, length));
    if (!unit) return nullptr;
    std::memcpy(unit, header, pdu::kPDataHeaderSize);
    if (!PreadFully(node.source->fd, unit + pdu::kPDataHeaderSize, length - pdu::kPDataHeaderSize,
                    node.source->fragmentAt)) {
        kernel::MemFree1(unit);
        return nullptr;
    }
    return unit;
}

void NetCore::FreeStream(SendNode &node) {
    if (!node.source) return;
    close(node.source->fd);
    delete node.source;
    node.source = nullptr;
}

}  // namespace vdicom::detail
