// Helpers of the DIMSE tests: a network object that records every message
// callback in one form (name, numbers, texts, data set present), and an
// association of two such objects over loopback.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/net_support.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"
#include "vdicom/net.h"

namespace dimsetest {

using nettest::PumpUntil;

constexpr const char *kVerification = "1.2.840.10008.1.1";
constexpr const char *kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
constexpr const char *kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char *kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char *kExplicitBig = "1.2.840.10008.1.2.2";
constexpr const char *kDeflated = "1.2.840.10008.1.2.1.99";

// One received message as the callbacks saw it. Element values of the data
// set are kept as text for comparison: (tag, first string value).
struct Call {
    // Has to be declared because the constructor below would otherwise suppress it.
    Call() = default;
    // The last two arguments have defaults, so an expected message without a data set or attribute
    // list can be written with four.
    Call(std::string n, unsigned char i, std::vector<unsigned> nums, std::vector<std::string> t, bool d = false,
         std::vector<uint32_t> attrs = {})
        : name(std::move(n)), id(i), numbers(std::move(nums)), texts(std::move(t)), hasData(d),
          attributes(std::move(attrs)) {}
    std::string name;
    // Presentation context the message came in on.
    unsigned char id = 0;
    // The callback's numeric arguments in its own order, message ID first. An "UNKNOWN" record
    // holds the command field instead.
    std::vector<unsigned> numbers;
    std::vector<std::string> texts;
    // Tells only whether a data set came along; no pointer to it is kept, so a test that needs the
    // contents reads them inside onCall.
    bool hasData = false;
    // Filled for N-GET requests only.
    std::vector<uint32_t> attributes;
    bool operator==(const Call &o) const {
        return name == o.name && id == o.id && numbers == o.numbers && texts == o.texts && hasData == o.hasData &&
               attributes == o.attributes;
    }
};

// Lets gtest print a readable message when a comparison fails. The id is cast because an unsigned
// char would be written as a character, and of the attributes only their number is shown.
inline std::ostream &operator<<(std::ostream &os, const Call &c) {
    os << c.name << " id " << int(c.id) << " numbers";
    for (unsigned n : c.numbers) os << ' ' << n;
    os << " texts";
    for (const auto &t : c.texts) os << " '" << t << "'";
    return os << (c.hasData ? " with data" : " without data") << " attributes " << c.attributes.size();
}

// The string value of an element of a received set, "" when missing.
inline std::string StringOf(VDicomDS &ds, uint32_t tag) {
    // A missing element and an element without a string value both end as "", so the caller never
    // handles a null pointer.
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    const char *v = e ? ds.GetStringValue(e, 0, 1) : nullptr;
    return v ? v : "";
}

// Plays every part in these tests: listener, accepted child and requester. It answers association
// and release requests by itself, but DIMSE requests are only recorded; a test that wants a
// response sends it from onCall.
class Peer : public VDicomNet {
public:
    using VDicomNet::SendMessageStreams;

    explicit Peer(const char *temp = nullptr) : VDicomNet(temp) {}

    // In order of arrival, one entry for each DIMSE callback.
    std::vector<Call> calls;
    int dataCalls = 0;
    // Counts receive errors. Tests put it in their wait conditions, so a failure ends the wait at
    // once instead of at the timeout.
    int faults = 0;
    std::vector<int> errors;
    // What OnReceiveData saw: each command element (tag, length) and the
    // data set's stamped group 0002 values and a few of its own.
    std::vector<std::pair<uint32_t, uint32_t>> commandElements;
    // Belong to the latest message only, and are empty when that message had no data set.
    std::string stampedSyntax, stampedClass, patientName;
    uint32_t dataElements = 0;
    // The listener owns its accepted connections. Being held by pointer, a child keeps its address
    // when the vector grows.
    std::vector<std::unique_ptr<Peer>> children;
    bool accepting = true;
    // Runs inside the receiving callback, after the message has been added to calls.
    std::function<void(Peer &, const Call &, VDicomDS *)> onCall;

    std::function<void(Peer &)> configureChild;
    // The child is configured before it takes the connection, so its handlers and its accepting
    // flag are in place when the first PDU arrives. If Accept fails, the child is destroyed on
    // return.
    void OnAccept(int) override {
        auto child = std::make_unique<Peer>();
        if (configureChild) configureChild(*child);
        if (Accept(child.get()) == 0) children.push_back(std::move(child));
    }
    std::vector<uint8_t> lastData;  // the last P-DATA-TF PDU, whole
    // Keeps a copy of the PDU only when it arrived without error; an error adds to faults and
    // leaves lastData as it was.
    void OnReceive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) override {
        if (!error && type == DICOM_PDU_DATA_TF && buffer) lastData.assign(buffer, buffer + length);
        if (error) {
            ++faults;
            errors.push_back(error);
        }
    }
    void OnReceiveAssociateRequest(VDicomAssociate *request) override {
        if (!accepting) {
            // The three values reach the requester's reject callback in this order and appear
            // there as {1, 1, 1} in rejects.
            SendAssociateReject(1, 1, 1);
            return;
        }
        nettest::AcceptEveryContext(*this, request);
    }
    // Replies straight away, so a requester that releases can simply wait for its releaseResponses
    // to reach 1.
    void OnReceiveReleaseRequest() override {
        ++releaseRequests;
        SendReleaseResponse();
    }
    void OnReceiveReleaseResponse() override { ++releaseResponses; }
    void OnReceiveAbort(unsigned char source, unsigned char reason) override {
        aborts.push_back({source, reason});
    }
    void OnReceiveAssociateReject(unsigned char r, unsigned char s, unsigned char reason) override {
        rejects.push_back({r, s, reason});
    }
    int releaseRequests = 0, releaseResponses = 0;
    // One inner vector for each event: {source, reason} for an abort, and the three reject values
    // in callback order.
    std::vector<std::vector<unsigned>> aborts, rejects;

    // Describes the latest message and not a history: everything except the counter is cleared
    // before it is filled.
    void OnReceiveData(unsigned char, VDicomDS *command, VDicomDS *data) override {
        ++dataCalls;
        commandElements.clear();
        for (_DICOMELEMENT *e = command->GetFirstElement(nullptr, 1, 1); e; e = command->GetNextElement(e, 1, 1))
            commandElements.emplace_back(e->tag, e->length);
        // Cleared even when there is no data set, or an echo after a store would still show the
        // store's patient name.
        stampedSyntax = stampedClass = patientName = "";
        dataElements = 0;
        if (data) {
            stampedSyntax = StringOf(*data, 0x00020010);
            stampedClass = StringOf(*data, 0x00020002);
            patientName = StringOf(*data, 0x00100010);
            for (_DICOMELEMENT *e = data->GetFirstElement(nullptr, 0, 1); e; e = data->GetNextElement(e, 0, 1))
                ++dataElements;
        }
    }

    // Every DIMSE callback ends here, which gives all message types one comparable form. The texts
    // become std::string directly, so the callbacks have to pass non-null strings.
    void Record(const char *name, unsigned char id, std::vector<unsigned> numbers, std::vector<std::string> texts,
                VDicomDS *data, const uint32_t *attributes = nullptr, unsigned short count = 0) {
        Call c(name, id, std::move(numbers), std::move(texts), data != nullptr);
        // The list is copied, since the pointer is only an argument of the callback; count matters
        // only when there is a list.
        if (attributes) c.attributes.assign(attributes, attributes + count);
        calls.push_back(c);
        // The handler gets a reference into calls, valid until the next message is recorded on
        // this object; copy the Call to keep it longer.
        if (onCall) onCall(*this, calls.back(), data);
    }

    void OnReceiveCStoreRequest(unsigned char id, unsigned short m, const char *c, const char *i, unsigned short p,
                                const char *o, unsigned short oid, VDicomDS *d) override {
        Record("C-STORE-RQ", id, {m, p, oid}, {c, i, o}, d);
    }
    void OnReceiveCStoreResponse(unsigned char id, unsigned short m, const char *c, const char *i,
                                 unsigned short s) override {
        Record("C-STORE-RSP", id, {m, s}, {c, i}, nullptr);
    }
    void OnReceiveCFindRequest(unsigned char id, unsigned short m, const char *c, unsigned short p,
                               VDicomDS *d) override {
        Record("C-FIND-RQ", id, {m, p}, {c}, d);
    }
    void OnReceiveCFindResponse(unsigned char id, unsigned short m, const char *c, unsigned short s,
                                VDicomDS *d) override {
        Record("C-FIND-RSP", id, {m, s}, {c}, d);
    }
    void OnReceiveCGetRequest(unsigned char id, unsigned short m, const char *c, unsigned short p,
                              VDicomDS *d) override {
        Record("C-GET-RQ", id, {m, p}, {c}, d);
    }
    void OnReceiveCGetResponse(unsigned char id, unsigned short m, const char *c, unsigned short s,
                               unsigned short r, unsigned short co, unsigned short f, unsigned short w,
                               VDicomDS *d) override {
        // Six numbers, in the same order as for the C-MOVE response below, so expected values for
        // the two are written alike.
        Record("C-GET-RSP", id, {m, s, r, co, f, w}, {c}, d);
    }
    void OnReceiveCMoveRequest(unsigned char id, unsigned short m, const char *c, unsigned short p, const char *dst,
                               VDicomDS *d) override {
        // The destination comes second in texts, where most other messages have the SOP instance.
        Record("C-MOVE-RQ", id, {m, p}, {c, dst}, d);
    }
    void OnReceiveCMoveResponse(unsigned char id, unsigned short m, const char *c, unsigned short s,
                                unsigned short r, unsigned short co, unsigned short f, unsigned short w,
                                VDicomDS *d) override {
        Record("C-MOVE-RSP", id, {m, s, r, co, f, w}, {c}, d);
    }
    void OnReceiveCCancelRequest(unsigned char id, unsigned short m) override {
        Record("C-CANCEL-RQ", id, {m}, {}, nullptr);
    }
    void OnReceiveCEchoRequest(unsigned char id, unsigned short m, const char *c) override {
        Record("C-ECHO-RQ", id, {m}, {c}, nullptr);
    }
    void OnReceiveCEchoResponse(unsigned char id, unsigned short m, const char *c, unsigned short s) override {
        Record("C-ECHO-RSP", id, {m, s}, {c}, nullptr);
    }
    void OnReceiveNReportRequest(unsigned char id, unsigned short m, const char *c, const char *i, unsigned short e,
                                 VDicomDS *d) override {
        Record("N-EVENT-REPORT-RQ", id, {m, e}, {c, i}, d);
    }
    void OnReceiveNReportResponse(unsigned char id, unsigned short m, const char *c, const char *i,
                                  unsigned short s, unsigned short e, VDicomDS *d) override {
        Record("N-EVENT-REPORT-RSP", id, {m, s, e}, {c, i}, d);
    }
    void OnReceiveNGetRequest(unsigned char id, unsigned short m, const char *c, const char *i, uint32_t *a,
                              unsigned short n) override {
        // The attribute count appears twice: as the second number and as the size of the copied
        // list. A request for three attributes gives numbers {m, 3} and three entries in
        // attributes.
        Record("N-GET-RQ", id, {m, n}, {c, i}, nullptr, a, n);
    }
    void OnReceiveNGetResponse(unsigned char id, unsigned short m, const char *c, const char *i, unsigned short s,
                               VDicomDS *d) override {
        Record("N-GET-RSP", id, {m, s}, {c, i}, d);
    }
    void OnReceiveNSetRequest(unsigned char id, unsigned short m, const char *c, const char *i,
                              VDicomDS *d) override {
        Record("N-SET-RQ", id, {m}, {c, i}, d);
    }
    void OnReceiveNSetResponse(unsigned char id, unsigned short m, const char *c, const char *i, unsigned short s,
                               VDicomDS *d) override {
        Record("N-SET-RSP", id, {m, s}, {c, i}, d);
    }
    void OnReceiveNActionRequest(unsigned char id, unsigned short m, const char *c, const char *i, unsigned short a,
                                 VDicomDS *d) override {
        Record("N-ACTION-RQ", id, {m, a}, {c, i}, d);
    }
    void OnReceiveNActionResponse(unsigned char id, unsigned short m, const char *c, const char *i,
                                  unsigned short s, unsigned short a, VDicomDS *d) override {
        Record("N-ACTION-RSP", id, {m, s, a}, {c, i}, d);
    }
    void OnReceiveNCreateRequest(unsigned char id, unsigned short m, const char *c, const char *i,
                                 VDicomDS *d) override {
        Record("N-CREATE-RQ", id, {m}, {c, i}, d);
    }
    void OnReceiveNCreateResponse(unsigned char id, unsigned short m, const char *c, const char *i,
                                  unsigned short s, VDicomDS *d) override {
        Record("N-CREATE-RSP", id, {m, s}, {c, i}, d);
    }
    void OnReceiveNDeleteRequest(unsigned char id, unsigned short m, const char *c, const char *i) override {
        Record("N-DELETE-RQ", id, {m}, {c, i}, nullptr);
    }
    void OnReceiveNDeleteResponse(unsigned char id, unsigned short m, const char *c, const char *i,
                                  unsigned short s) override {
        Record("N-DELETE-RSP", id, {m, s}, {c, i}, nullptr);
    }
    void OnReceiveUnknown(unsigned char id, VDicomDS *command, VDicomDS *d) override {
        // Starts at 0, so a command set without the element (0000,0100) is recorded with field 0
        // instead of an indeterminate value.
        int32_t field = 0;
        command->FindGetValue(nullptr, 0x00000100, &field, 0, 1, DICOM_VALUE_LONG);
        Record("UNKNOWN", id, {static_cast<unsigned>(field)}, {}, d);
    }

    // The first accepted connection, or null before there is one. Later connections are reached
    // through children.
    Peer *Child() { return children.empty() ? nullptr : children[0].get(); }
    // Listening on port 0 lets the system choose a free port; this reads back the one it chose.
    unsigned int Port() const {
        unsigned int port = 0;
        GetHostInfo(nullptr, &port);
        return port;
    }
};

// One presentation context to propose, with a single transfer syntax. The strings are not owned
// and must outlive the call to Associate.
struct Context {
    unsigned char id;
    const char *abstractSyntax;
    const char *syntax;
};

// A listener and a requester of ours over loopback.
struct Association {
    Peer listener;
    // Declared after the listener and therefore destroyed before it and its accepted children.
    Peer requester;

    bool Connect() {
        if (listener.Listen("127.0.0.1", 0, 5) != 0) return false;
        if (requester.Connect(nullptr, 0, "127.0.0.1", listener.Port()) != 0) return false;
        // Waits for both ends: the requester can be connected before the listener has run
        // OnAccept, and Acceptor needs the child to exist.
        return PumpUntil([&] { return requester.IsConnected() && listener.Child(); });
    }
    // Proposes the contexts; the acceptor takes each with its syntax.
    bool Associate(const std::vector<Context> &contexts, uint32_t maxLength = 16384) {
        if (!Connect()) return false;
        VDicomAssociate request(1);
        request.SetCalled("SCP");
        request.SetCalling("SCU");
        for (const Context &c : contexts) {
            request.AddPresentation(c.id, 0, c.abstractSyntax);
            request.AddTransfer(c.id, c.syntax);
        }
        // The 1 puts the maximum length item into the request; it is the limit the requester
        // announces for PDUs sent to it.
        request.SetMaxLength(1, maxLength);
        if (requester.SendAssociateRequest(&request) != 0) return false;
        // A rejection or a fault also ends the wait, so a refused association returns without
        // running into the timeout. IsAssociated is asked again because the wait succeeds in those
        // cases too.
        return PumpUntil([&] { return requester.IsAssociated() || !requester.rejects.empty() || requester.faults; }) &&
               requester.IsAssociated();
    }
    // Valid only once Connect has succeeded, since it dereferences the child without a check;
    // tests assert the result of Associate first. After a rejection the child is still there.
    Peer &Acceptor() { return *listener.Child(); }
};

}  // namespace dimsetest
