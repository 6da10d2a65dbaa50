// Two of our objects negotiate, release, abort and reject.
#include <gtest/gtest.h>

#include "net_upper/upper_support.h"

namespace {

using namespace uppertest;

// Runs both ends of an association in one process over loopback, so every exchange depends on
// PumpUntil turning the shared event loop until a predicate holds. A listener's configureChild
// prepares each accepted Peer, whose decide callback then settles the request by filling in an
// accept or by sending a reject itself. The tests compare the state of the two ends after
// negotiation, release, abort and reject. The last two tests replace Peer's overrides with a
// callback table. A failed StartUp is fatal in SetUp, so the test body is then skipped.
class UpperAssociation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VDicomNet::StartUp(), 0); }
};

// Verification and CT are known to the acceptor, which prefers explicit VR
// little endian; anything else is refused with result 3.
bool Selective(const VDicomAssociate &request, VDicomAssociate &accept) {
    accept.SetCalled(request.GetCalled());
    accept.SetCalling(request.GetCalling());
    // Differs from the 32768 the requester proposes below, so the test can tell whose limit ended
    // up where.
    accept.SetMaxLength(1, 8192);
    for (uint32_t i = 0; i < request.GetPresentationCount(); ++i) {
        unsigned char id = request.GetPresentation(i);
        std::string abstract = request.GetAbstract(id);
        bool known = abstract == kVerification || abstract == kCtImage;
        // The first syntax offered is the fallback, and the loop replaces it when explicit little
        // endian is on offer. Context 3 offers big, explicit little, implicit and gets explicit
        // little; context 1 offers only implicit and keeps it.
        const char *chosen = request.GetTransfer(id, 0);
        for (uint32_t t = 0; t < request.GetTransferCount(id); ++t)
            if (std::string(request.GetTransfer(id, t)) == kExplicitLittle) chosen = kExplicitLittle;
        // A refused context is added too, with its transfer syntax, so the accept answers each
        // proposed id and the count stays at three.
        accept.AddPresentation(id, known ? 0 : 3, abstract.c_str());
        accept.AddTransfer(id, chosen);
    }
    // True leaves sending the filled-in accept to the Peer; a callback that returns false has sent
    // its own answer.
    return true;
}

TEST_F(UpperAssociation, SeveralContextsSomeAcceptedOthersRefused) {
    Association a;
    // Set before Associate, because the accepted Peer is created and configured while Associate
    // runs.
    a.listener.configureChild = [](Peer &p) { p.decide = Selective; };
    ASSERT_TRUE(a.Associate({{1, kVerification, {kImplicitLittle}},
                             {3, kCtImage, {kExplicitBig, kExplicitLittle, kImplicitLittle}},
                             {5, "1.2.3.4.5", {kImplicitLittle, kExplicitLittle}}},
                            32768));
    Peer &acceptor = a.Acceptor();
    // The two ends reach the associated state at different turns of the loop, so the acceptor is
    // waited for on its own.
    ASSERT_TRUE(PumpUntil([&] { return acceptor.IsAssociated(); }));
    EXPECT_EQ(a.requester.accepts, 1);
    EXPECT_EQ(acceptor.requests, 1);
    EXPECT_EQ(a.requester.Faults() + acceptor.Faults(), 0);

    // Both sides hold the same accept, completed with the abstract syntaxes
    // and the titles of the request.
    for (Peer *side : {&a.requester, &acceptor}) {
        VDicomAssociate *accept = side->GetAssociate();
        ASSERT_NE(accept, nullptr);
        // The request has been replaced by the negotiated accept on the requester's side as well.
        EXPECT_FALSE(accept->IsRequest());
        ASSERT_EQ(accept->GetPresentationCount(), 3u);
        EXPECT_EQ(accept->GetResult(1), 0);
        EXPECT_EQ(accept->GetResult(3), 0);
        EXPECT_EQ(accept->GetResult(5), 3);
        EXPECT_STREQ(accept->GetTransfer(1, 0), kImplicitLittle);
        EXPECT_STREQ(accept->GetTransfer(3, 0), kExplicitLittle);
        EXPECT_STREQ(accept->GetAbstract(3), kCtImage);
        EXPECT_STREQ(accept->GetAbstract(5), "1.2.3.4.5");
        EXPECT_STREQ(accept->GetCalled(), "SCP");
        EXPECT_STREQ(accept->GetCalling(), "SCU");
        // This is the acceptor's limit as carried in the accept, so both sides read 8192 although
        // the requester announced 32768.
        EXPECT_EQ(accept->GetMaxLength(), 8192u);
    }
    // Each side accepts P-DATA up to the maximum it announced itself.
    EXPECT_EQ(a.requester.GetReceiveLimit(), 32768u);
    EXPECT_EQ(acceptor.GetReceiveLimit(), 8192u);
}

TEST_F(UpperAssociation, ReleaseEndsTheAssociationOnBothSides) {
    Association a;
    EXPECT_EQ(V_DicomGetAssociate(&a.requester), nullptr) << "no association yet";
    ASSERT_TRUE(a.Associate({{1, kVerification, {kImplicitLittle}}}));
    Peer &acceptor = a.Acceptor();
    ASSERT_TRUE(PumpUntil([&] { return acceptor.IsAssociated(); }));
    ASSERT_NE(V_DicomGetAssociate(&a.requester), nullptr);
    {  // a copy takes the configuration, never the association
        // Copied while the acceptor is associated. The copy is destroyed at the end of this block,
        // and the check after it shows that the original still holds its association.
        VDicomNet copy(acceptor);
        EXPECT_FALSE(copy.IsAssociated());
        EXPECT_EQ(copy.GetAssociate(), nullptr);
    }
    EXPECT_NE(acceptor.GetAssociate(), nullptr);
    ASSERT_EQ(a.requester.SendReleaseRequest(), 0);
    // The requester stops being associated as soon as the request is sent, before any response has
    // been pumped in.
    EXPECT_FALSE(a.requester.IsAssociated());
    ASSERT_TRUE(PumpUntil([&] { return a.requester.releaseResponses == 1; }));
    EXPECT_EQ(acceptor.releaseRequests, 1);
    EXPECT_FALSE(acceptor.IsAssociated());
    EXPECT_EQ(acceptor.GetAssociate(), nullptr);
    EXPECT_EQ(a.requester.GetAssociate(), nullptr);
    EXPECT_EQ(a.requester.Faults() + acceptor.Faults(), 0);
    a.requester.Close();
    // The acceptor learns of the close through the event loop, hence the wait.
    EXPECT_TRUE(PumpUntil([&] { return !acceptor.IsConnected(); }));
}

TEST_F(UpperAssociation, ReleaseCollisionIsAnsweredOnBothSides) {
    Association a;
    ASSERT_TRUE(a.Associate({{1, kVerification, {kImplicitLittle}}}));
    Peer &acceptor = a.Acceptor();
    ASSERT_TRUE(PumpUntil([&] { return acceptor.IsAssociated(); }));
    ASSERT_EQ(a.requester.SendReleaseRequest(), 0);
    // Sent with no pumping since the requester's own release request, so neither side has handled
    // the other's when both are under way.
    ASSERT_EQ(acceptor.SendReleaseRequest(), 0);
    // Each side has to answer the other's request while its own is still open; if one held back,
    // the other would wait here until the timeout.
    ASSERT_TRUE(PumpUntil([&] { return a.requester.releaseResponses == 1 && acceptor.releaseResponses == 1; }));
    EXPECT_EQ(a.requester.releaseRequests, 1);
    EXPECT_EQ(acceptor.releaseRequests, 1);
    EXPECT_EQ(a.requester.Faults() + acceptor.Faults(), 0);
}

TEST_F(UpperAssociation, AbortReachesThePeerWithItsSourceAndReason) {
    const std::pair<unsigned char, unsigned char> cases[] = {{0, 0}, {2, 6}, {2, 1}};
    for (bool fromRequester : {true, false}) {
        for (auto [source, reason] : cases) {
            SCOPED_TRACE(std::to_string(fromRequester) + " " + std::to_string(source) + "," + std::to_string(reason));
            // An abort ends the association, so each of the six passes (three pairs, two
            // directions) needs a fresh one.
            Association a;
            ASSERT_TRUE(a.Associate({{1, kVerification, {kImplicitLittle}}}));
            Peer &acceptor = a.Acceptor();
            ASSERT_TRUE(PumpUntil([&] { return acceptor.IsAssociated(); }));
            Peer &from = fromRequester ? a.requester : acceptor;
            Peer &to = fromRequester ? acceptor : a.requester;
            ASSERT_EQ(from.SendAbort(source, reason), 0);
            // The sender drops its association at once; the receiver does so when the abort
            // arrives.
            EXPECT_FALSE(from.IsAssociated());
            ASSERT_TRUE(PumpUntil([&] { return !to.aborts.empty(); }));
            EXPECT_EQ(to.aborts[0], std::make_pair(source, reason));
            EXPECT_FALSE(to.IsAssociated());
            EXPECT_EQ(to.GetAssociate(), nullptr);
            EXPECT_EQ(to.Faults(), 0);
        }
    }
}

TEST_F(UpperAssociation, RejectCarriesEveryResultSourceAndReason) {
    // PS3.8 9.3.4: the reasons defined for each source.
    const std::array<unsigned char, 3> cases[] = {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 1, 7}, {2, 1, 1},
                                                  {1, 2, 1}, {1, 2, 2}, {2, 2, 2}, {1, 3, 1}, {2, 3, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]));
        Association a;
        a.listener.configureChild = [&](Peer &p) {
            // The inner lambda is stored in p and runs later, when the request arrives, so it
            // copies the three bytes of c. It can hold p by reference because p owns it.
            p.decide = [&p, c](const VDicomAssociate &, VDicomAssociate &) {
                p.SendAssociateReject(c[0], c[1], c[2]);
                // False because the reject has already been sent, so no accept may follow.
                return false;
            };
        };
        EXPECT_FALSE(a.Associate({{1, kVerification, {kImplicitLittle}}}));
        // Exactly one reject, which also shows that Associate failed for this reason and not
        // through a lost connection.
        ASSERT_EQ(a.requester.rejects.size(), 1u);
        EXPECT_EQ(a.requester.rejects[0], c);
        EXPECT_FALSE(a.requester.IsAssociated());
        EXPECT_EQ(a.requester.GetAssociate(), nullptr);
        EXPECT_FALSE(a.Acceptor().IsAssociated());
        EXPECT_EQ(a.requester.Faults(), 0);
    }
}

TEST_F(UpperAssociation, SendersRefuseNullAndReportAMissingConnection) {
    Peer idle;
    VDicomAssociate request(1);
    Propose(request, {{1, kVerification, {kImplicitLittle}}});
    // This object was never connected, so getting BAD_PARAMETER rather than NOTCONN shows that the
    // null check comes first.
    EXPECT_EQ(idle.SendAssociateRequest(nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(idle.SendAssociateAccept(nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(idle.SendAssociateRequest(&request), NET_ERROR_NOTCONN);
    EXPECT_EQ(idle.SendReleaseRequest(), NET_ERROR_NOTCONN);
    EXPECT_EQ(idle.SendAbort(0, 0), NET_ERROR_NOTCONN);
    // A title too long for its PDU field cannot be encoded.
    request.SetCalled("A-TITLE-OF-MORE-THAN-16");
    // The title has 23 characters where the field holds 16. The same request gave NOTCONN before
    // the title changed, so encoding is tried before the connection is checked.
    EXPECT_EQ(idle.SendAssociateRequest(&request), DICOM_RESULT_BAD_PARAMETER);
}

// The callback table receives the association events with the object
// first and the user data last.
struct TableLog {
    // Filled in by captureless callbacks that reach it through the user pointer, so it has to
    // outlive the use of the table.
    int requests = 0, accepts = 0;
    // Result, source and reason of a reject, in that order, not a list of several rejects.
    std::vector<int> rejects;
    int releaseRequests = 0, releaseResponses = 0;
};

TEST_F(UpperAssociation, DefaultCallbacksForwardToTheTable) {
    TableLog log;
    // Value-initialised, so callbacks not set below stay null.
    _DICOMNETCALLBACK table{};
    table.pUserData = &log;
    table.pOnReceiveAssociateRequest = [](VDicomNet *net, VDicomAssociate *request, void *user) {
        ++static_cast<TableLog *>(user)->requests;
        VDicomAssociate accept(0);
        Peer::AcceptAll(*request, accept);
        // With a table the callback has to send the answer itself; there is no decide step to do
        // it.
        net->SendAssociateAccept(&accept);
    };
    table.pOnReceiveAssociateAccept = [](VDicomNet *, VDicomAssociate *a, void *user) {
        // Adds one only for a non-null associate that is not a request, so a wrong argument shows
        // up as a wait that never ends in success.
        static_cast<TableLog *>(user)->accepts += a && !a->IsRequest();
    };
    table.pOnReceiveReleaseRequest = [](VDicomNet *net, void *user) {
        ++static_cast<TableLog *>(user)->releaseRequests;
        // The requester's release completes only through this answer.
        net->SendReleaseResponse();
    };
    table.pOnReceiveReleaseResponse = [](VDicomNet *, void *user) { ++static_cast<TableLog *>(user)->releaseResponses; };

    // Plain objects through the C interface, as a C application uses them.
    VDicomNet *listener = V_DicomCreateNet(nullptr, SECURE_MODE_NONE);
    VDicomNet *requester = V_DicomCreateNet(nullptr, SECURE_MODE_NONE);
    VDicomNet *acceptor = V_DicomCreateNet(nullptr, SECURE_MODE_NONE);
    V_DicomSetCallback(requester, &table);
    V_DicomSetCallback(acceptor, &table);
    ASSERT_EQ(V_DicomListen(listener, "127.0.0.1", 0, 5), 0);
    // Listening on port 0 lets the system choose a free port, which is read back here for the
    // connect.
    unsigned int port = 0;
    V_DicomGetHostInfo(listener, nullptr, &port);
    ASSERT_EQ(V_DicomConnect(requester, nullptr, 0, "127.0.0.1", port), 0);
    // No OnAccept in the table of the listener: accept by polling.
    ASSERT_TRUE(PumpUntil([&] { return V_DicomAccept(listener, acceptor) == 0; }));
    // The connect finishes asynchronously, and the request can be sent only on an established
    // connection.
    ASSERT_TRUE(PumpUntil([&] { return V_DicomIsConnected(requester); }));
    VDicomAssociate *request = V_DicomCreateAssociate(1);
    Propose(*request, {{1, kVerification, {kImplicitLittle}}});
    ASSERT_EQ(V_DicomSendAssociateRequest(requester, request), 0);
    ASSERT_TRUE(PumpUntil([&] { return log.accepts == 1; }));
    EXPECT_EQ(log.requests, 1);
    ASSERT_EQ(V_DicomSendReleaseRequest(requester), 0);
    ASSERT_TRUE(PumpUntil([&] { return log.releaseResponses == 1; }));
    EXPECT_EQ(log.releaseRequests, 1);
    // The caller still owns the request after sending it and frees it along with the three net
    // objects.
    V_DicomFreeAssociate(request);
    V_DicomFreeNet(requester);
    V_DicomFreeNet(acceptor);
    V_DicomFreeNet(listener);
}

TEST_F(UpperAssociation, RejectThroughTheTable) {
    TableLog log;
    _DICOMNETCALLBACK table{};
    table.pUserData = &log;
    table.pOnReceiveAssociateReject = [](VDicomNet *, unsigned char r, unsigned char s, unsigned char reason,
                                         void *user) { static_cast<TableLog *>(user)->rejects = {r, s, reason}; };
    Association a;
    // Takes the place of the Association's requester, so the reject reaches the default handler
    // and through it the table. It is declared after log and table and is therefore destroyed
    // before them.
    VDicomNet plain;
    plain.SetCallback(&table);
    a.listener.configureChild = [](Peer &p) {
        p.decide = [&p](const VDicomAssociate &, VDicomAssociate &) {
            p.SendAssociateReject(2, 3, 1);
            return false;
        };
    };
    ASSERT_EQ(a.listener.Listen("127.0.0.1", 0, 5), 0);
    ASSERT_EQ(plain.Connect(nullptr, 0, "127.0.0.1", a.listener.Port()), 0);
    // Waits for both ends: the connection has to be up before sending, and the child must exist
    // with its decide callback in place.
    ASSERT_TRUE(PumpUntil([&] { return plain.IsConnected() && a.listener.Child(); }));
    VDicomAssociate request(1);
    Propose(request, {{1, kVerification, {kImplicitLittle}}});
    ASSERT_EQ(plain.SendAssociateRequest(&request), 0);
    ASSERT_TRUE(PumpUntil([&] { return !log.rejects.empty(); }));
    // Three different positions matter here: 2, 3, 1 would come out differently if the forwarding
    // swapped any two arguments.
    EXPECT_EQ(log.rejects, (std::vector<int>{2, 3, 1}));
}

}  // namespace
