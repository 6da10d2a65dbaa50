// Helpers of the upper-layer tests: a network object that records the
// association events and the messages it receives, associations built
// from short descriptions, hand-made command sets and raw socket peers.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/net_support.h"
#include "net/pdu_codec.h"
#include "vdicom/net.h"

namespace uppertest {

using nettest::PumpUntil;

constexpr const char *kVerification = "1.2.840.10008.1.1";
constexpr const char *kCtImage = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char *kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
constexpr const char *kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char *kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char *kExplicitBig = "1.2.840.10008.1.2.2";
constexpr const char *kDeflated = "1.2.840.10008.1.2.1.99";

// A folder of its own per test, removed with everything in it.
struct TempFolder {
    // Stays empty when mkdtemp fails, so a test that needs the folder has to check it.
    std::string path;
    TempFolder() {
        // mkdtemp replaces the six X characters in place, which is why this is a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/vdicom_upper_XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    // The files go first because rmdir only removes an empty directory.
    ~TempFolder() {
        for (const std::string &f : Files()) unlink((path + "/" + f).c_str());
        rmdir(path.c_str());
    }
    // Gives bare names without the folder, in the order readdir happens to deliver them, so a test
    // that expects several files must not rely on their order.
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
};

// True for a directory as well, since only the success of stat counts.
inline bool FileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Reads as many bytes as the whole file holds, but from the current position, so the caller has to
// rewind first. A failed read gives an empty vector, which looks the same as an empty file.
inline std::vector<uint8_t> ReadAll(VDicomFile &file) {
    std::vector<uint8_t> out(file.GetSize());
    if (!out.empty() && !file.Read(out.data(), static_cast<uint32_t>(out.size()))) out.clear();
    return out;
}

// One proposed presentation context. It keeps bare pointers, so the UID strings must outlive it;
// the constants above do.
struct Context {
    unsigned char id;
    const char *abstractSyntax;
    std::vector<const char *> syntaxes;
};

// Starts from a reset associate, so an object can be used for one proposal after another. Each
// context is added before its transfer syntaxes, because AddTransfer refers to it by id.
inline void Propose(VDicomAssociate &a, const std::vector<Context> &contexts, uint32_t maxLength = 16384) {
    a.Reset(1);
    a.SetCalled("SCP");
    a.SetCalling("SCU");
    for (const Context &c : contexts) {
        a.AddPresentation(c.id, 0, c.abstractSyntax);
        for (const char *ts : c.syntaxes) a.AddTransfer(c.id, ts);
    }
    // A maxLength of 0 passes a zero first argument too, instead of announcing a length of 0 the
    // way other values are announced.
    if (maxLength)
        a.SetMaxLength(1, maxLength);
    else
        a.SetMaxLength(0, 0);
}

// An element of a command set, implicit VR little endian.
inline void Put(std::vector<uint8_t> &out, uint16_t element, const void *value, uint32_t length) {
    // The group is fixed at 0000, then come the element and a 32-bit length, low byte first. PutUs
    // with element 0x0100 and value 1 gives 00 00 00 01 02 00 00 00 01 00. Nothing is padded here,
    // so callers must pass values of even length.
    const uint8_t header[8] = {0, 0, uint8_t(element), uint8_t(element >> 8), uint8_t(length), uint8_t(length >> 8),
                               uint8_t(length >> 16), uint8_t(length >> 24)};
    out.insert(out.end(), header, header + 8);
    auto *v = static_cast<const uint8_t *>(value);
    out.insert(out.end(), v, v + length);
}
inline void PutUs(std::vector<uint8_t> &out, uint16_t element, uint16_t value) {
    const uint8_t v[2] = {uint8_t(value), uint8_t(value >> 8)};
    Put(out, element, v, 2);
}
// A UID padded with NUL to even length (PS3.5 9.1).
inline void PutUid(std::vector<uint8_t> &out, uint16_t element, const std::string &uid) {
    // The 17 characters of kVerification become 18 bytes, and the length field counts the padding.
    std::string padded = uid;
    if (padded.size() % 2) padded.push_back('\0');
    Put(out, element, padded.data(), static_cast<uint32_t>(padded.size()));
}

// A command set with its group length: Affected SOP Class, Command Field,
// a Message ID (or the ID responded to), Command Data Set Type, and Status
// for responses.
inline std::vector<uint8_t> Command(const std::string &sopClass, uint16_t field, uint16_t messageId,
                                    uint16_t dataSetType, int status = -1) {
    // The body is built first because the group length stands in front of it and counts only what
    // follows. For kVerification without a status the body is 26 + 3 * 10 = 56 bytes, and the
    // whole set 12 + 56 = 68. Elements are added in ascending order, as a data set needs them.
    std::vector<uint8_t> body;
    PutUid(body, 0x0002, sopClass);
    PutUs(body, 0x0100, field);
    // The high bit of the command field marks a response: 0x8030 puts the ID in 0x0120, 0x0030 in
    // 0x0110.
    PutUs(body, (field & 0x8000) ? 0x0120 : 0x0110, messageId);
    PutUs(body, 0x0800, dataSetType);
    // Zero is a real status and is written; only a negative value leaves the element out.
    if (status >= 0) PutUs(body, 0x0900, static_cast<uint16_t>(status));
    std::vector<uint8_t> out;
    uint32_t length = static_cast<uint32_t>(body.size());
    Put(out, 0x0000, &length, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The value of a US element of an implicit VR little endian command set;
// -1 when it is absent.
inline int FindUs(const std::vector<uint8_t> &command, uint16_t element) {
    // Walks from header to header by the stored lengths. The group bytes are not looked at, so the
    // input should hold command elements only. A result lies in 0 to 65535, which keeps -1 free
    // for absence.
    size_t pos = 0;
    while (pos + 8 <= command.size()) {
        uint16_t e = uint16_t(command[pos + 2] | (command[pos + 3] << 8));
        // The top byte is widened before the shift, since 24 bits up it could reach the sign bit
        // of an int.
        uint32_t n = command[pos + 4] | (command[pos + 5] << 8) | (command[pos + 6] << 16) |
                     (uint32_t(command[pos + 7]) << 24);
        // An element of the right number but another length than 2 is passed over, as is a value
        // that is cut off.
        if (e == element && n == 2 && pos + 10 <= command.size()) return command[pos + 8] | (command[pos + 9] << 8);
        pos += 8 + n;
    }
    return -1;
}

// A xorshift generator: the same size and seed give the same bytes on every run, so a test can
// rebuild what it sent instead of keeping it.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // Adding 1 lets seed 0 start from 1. A state of 0 would stay 0 through the shifts and fill the
    // buffer with zeros.
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

// The position is left behind the written bytes, so rewind before using ReadAll. With no bytes the
// write is left out and only opening decides the result.
inline bool MemoryStream(VDicomFile &file, const std::vector<uint8_t> &bytes) {
    return file.Open(nullptr, 0x0057) && (bytes.empty() || file.Write(bytes.data(), uint32_t(bytes.size())));
}

// A copy of what OnReceiveMessage was given, so a test can examine it after the callback has
// returned.
struct Message {
    unsigned char id;
    std::vector<uint8_t> command;
    // Tells a message without a data set from one whose data set is empty; the data vector is
    // empty in both cases.
    bool hasData;
    std::vector<uint8_t> data;
    std::string syntax;
    std::string dataPath;
    // Taken during the callback, so a test can compare it with whether the file is still there
    // later.
    bool dataFileExisted;
};

// Records association events and messages. As an acceptor it answers a
// request through `decide` (the default accepts every context with its
// first transfer syntax), and answers a release request at once.
class Peer : public VDicomNet {
public:
    using VDicomNet::GetReceiveLimit;
    using VDicomNet::SendMessageStreams;
    using VDicomNet::SetReceiveLimit;

    // Hands the folder to the base class only. The member of the same name stays empty and has to
    // be set separately for children to get the folder too.
    explicit Peer(const char *temp = nullptr) : VDicomNet(temp) {}

    std::string temp;
    std::vector<nettest::Received> received;
    int requests = 0, accepts = 0, releaseRequests = 0, releaseResponses = 0;
    std::vector<std::array<unsigned char, 3>> rejects;
    std::vector<std::pair<unsigned char, unsigned char>> aborts;
    std::vector<Message> messages;
    // Owns the accepted connections in the order they came in; they live as long as this listener.
    std::vector<std::unique_ptr<Peer>> children;
    bool answerRelease = true;
    // Fills the accept for a request; returns false to leave it unanswered.
    std::function<bool(const VDicomAssociate &request, VDicomAssociate &accept)> decide;
    // Runs on a new child before Accept. Children start with default settings apart from the
    // folder, so decide, onMessage or answerRelease for the accepting side must be set here or on
    // the child later.
    std::function<void(Peer &)> configureChild;
    std::function<void(Peer &, const Message &)> onMessage;

    // The child is fully set up before Accept attaches the connection, so its first event already
    // finds the handlers in place. If Accept fails, the child is destroyed on return and Child()
    // does not see it.
    void OnAccept(int) override {
        auto child = std::make_unique<Peer>(temp.empty() ? nullptr : temp.c_str());
        child->temp = temp;
        if (configureChild) configureChild(*child);
        if (Accept(child.get()) == 0) children.push_back(std::move(child));
    }
    // The bytes are copied, and a null buffer is recorded as an empty vector. Errors are stored
    // here too, and Faults counts them.
    void OnReceive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) override {
        received.push_back({error, type, buffer ? std::vector<unsigned char>(buffer, buffer + length)
                                                : std::vector<unsigned char>()});
    }
    // When decide returns false nothing is sent, which lets a test leave the requester waiting or
    // answer by hand.
    void OnReceiveAssociateRequest(VDicomAssociate *request) override {
        ++requests;
        VDicomAssociate accept(0);
        if (decide ? decide(*request, accept) : AcceptAll(*request, accept)) SendAssociateAccept(&accept);
    }
    void OnReceiveAssociateAccept(VDicomAssociate *) override { ++accepts; }
    void OnReceiveAssociateReject(unsigned char r, unsigned char s, unsigned char reason) override {
        rejects.push_back({r, s, reason});
    }
    void OnReceiveReleaseRequest() override {
        ++releaseRequests;
        if (answerRelease) SendReleaseResponse();
    }
    void OnReceiveReleaseResponse() override { ++releaseResponses; }
    void OnReceiveAbort(unsigned char source, unsigned char reason) override { aborts.emplace_back(source, reason); }
    void OnReceiveMessage(unsigned char id, VDicomFile &command, VDicomFile *data, const char *syntax) override {
        // The streams are read from where they stand on delivery, without a rewind. A null syntax
        // is recorded as an empty string.
        Message m{id, ReadAll(command), data != nullptr, {}, syntax ? syntax : "", {}, false};
        if (data) {
            m.data = ReadAll(*data);
            m.dataPath = data->GetPath();
            m.dataFileExisted = FileExists(m.dataPath);
        }
        messages.push_back(m);
        // The handler gets the stored element, not the local copy. That reference holds only until
        // messages grows, so a handler that causes further messages must not keep using it.
        if (onMessage) onMessage(*this, messages.back());
    }

    // Walks the contexts by index but answers by id, since the ids need not be consecutive. It
    // returns true so that it can stand in for decide.
    static bool AcceptAll(const VDicomAssociate &request, VDicomAssociate &accept) {
        accept.SetCalled(request.GetCalled());
        accept.SetCalling(request.GetCalling());
        for (uint32_t i = 0; i < request.GetPresentationCount(); ++i) {
            unsigned char id = request.GetPresentation(i);
            accept.AddPresentation(id, 0, request.GetAbstract(id));
            accept.AddTransfer(id, request.GetTransfer(id, 0));
        }
        return true;
    }

    Peer *Child() { return children.empty() ? nullptr : children[0].get(); }
    // Needed after listening on port 0, where the system picks the port.
    unsigned int Port() const {
        unsigned int port = 0;
        GetHostInfo(nullptr, &port);
        return port;
    }
    int Faults() const {
        int n = 0;
        for (const auto &r : received) n += r.error != 0;
        return n;
    }
};

// A listener and a requester of ours, connected and, after Associate,
// associated with the given proposal.
struct Association {
    // Declared before the requester, and therefore destroyed after it.
    Peer listener;
    Peer requester;
    explicit Association(const char *temp = nullptr) : listener(temp), requester(temp) {
        if (temp) listener.temp = temp;
    }

    // Waits for both ends: the requester can be connected before the listener has accepted, and
    // Acceptor() needs the child.
    bool Connect() {
        if (listener.Listen("127.0.0.1", 0, 5) != 0) return false;
        if (requester.Connect(nullptr, 0, "127.0.0.1", listener.Port()) != 0) return false;
        return PumpUntil([&] { return requester.IsConnected() && listener.Child(); });
    }
    bool Associate(const std::vector<Context> &contexts, uint32_t maxLength = 16384) {
        if (!Connect()) return false;
        VDicomAssociate request(1);
        Propose(request, contexts, maxLength);
        if (requester.SendAssociateRequest(&request) != 0) return false;
        // A rejection or a fault also ends the wait, so a refused proposal returns false without
        // running into the timeout.
        return PumpUntil([&] { return requester.IsAssociated() || !requester.rejects.empty() || requester.Faults(); }) &&
               requester.IsAssociated();
    }
    // Valid only after Connect has succeeded; before that there is no child to refer to.
    Peer &Acceptor() { return *listener.Child(); }
};

// The bytes of an association PDU built from a description.
inline std::vector<uint8_t> AssociatePdu(const VDicomAssociate &a) {
    std::vector<uint8_t> out;
    vdicom::pdu::EncodeAssociate(a, out);
    return out;
}

// One P-DATA-TF PDU with the given items (context, control, data).
struct Item {
    unsigned char id;
    unsigned char control;
    std::vector<uint8_t> data;
};
// Lengths are big endian here, unlike in command sets. An item's length counts its id and control
// bytes but not itself, and the PDU length leaves out the six header bytes. One item with 10 data
// bytes has item length 12, PDU length 16 and 22 bytes in all.
inline std::vector<uint8_t> PData(const std::vector<Item> &items) {
    std::vector<uint8_t> body;
    for (const Item &i : items) {
        uint32_t n = static_cast<uint32_t>(i.data.size()) + 2;
        const uint8_t h[6] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), i.id, i.control};
        body.insert(body.end(), h, h + 6);
        body.insert(body.end(), i.data.begin(), i.data.end());
    }
    uint32_t n = static_cast<uint32_t>(body.size());
    std::vector<uint8_t> pdu = {DICOM_PDU_DATA_TF, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
}

// A complete ten-byte PDU: the length of 4 covers two zero bytes, the source and the reason.
inline std::vector<uint8_t> AbortBytes(unsigned char source, unsigned char reason) {
    return {DICOM_PDU_ABORT, 0, 0, 0, 0, 4, 0, 0, source, reason};
}

// Reads one whole PDU from a raw socket, pumping our loop meanwhile.
inline std::vector<uint8_t> RawPdu(int fd) {
    // The six header bytes carry the body length, big endian, in the last four. If the peer closes
    // early, what did arrive is returned, so a test should check the size.
    std::vector<uint8_t> header = nettest::RawRead(fd, 6);
    if (header.size() != 6) return header;
    uint32_t n = (uint32_t(header[2]) << 24) | (header[3] << 16) | (header[4] << 8) | header[5];
    std::vector<uint8_t> body = nettest::RawRead(fd, n);
    header.insert(header.end(), body.begin(), body.end());
    return header;
}

}  // namespace uppertest
