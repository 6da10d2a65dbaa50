// How a waiting print call ends when the printer does not answer it: a
// release, an abort, a closed connection, answers to other requests, or no
// answer at all. Each wakes the call with its own failure and leaves the
// client able to associate again.
#include <gtest/gtest.h>

#include <chrono>

#include "print/fake_printer.h"

namespace printtest {
namespace {

// The printer for a connection takes its mode from next when the connection is accepted. Set next
// before Associate; a later change reaches only the following association.
class PrintFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VDicomNet::StartUp(), 0);
        port = server.Start();
        ASSERT_NE(port, 0u);
        server.configure = [this](Printer &p) { p.mode = next; };
        client.SetTimeout(5);
    }
    void TearDown() override {
        // The client is released first, then the loop runs a little so that outstanding network
        // events are handled while client and server still exist.
        client.Release();
        nettest::PumpFor(20);
    }
    int Associate() {
        return client.Associate("127.0.0.1", port, "PRINTER", "CLIENT",
                                PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS | PRINTSCU_PRESENTATION_LUT_SOP_CLASS);
    }
    // After a failure the same object prints on a new association.
    void ExpectUsableAgain() {
        // A new association gets a new Printer, so setting next here is enough to have it answer
        // normally.
        next = Mode::kNormal;
        ASSERT_EQ(Associate(), 0);
        EXPECT_EQ(client.CreateFilmSession(nullptr, 0), 0);
        EXPECT_STRNE(client.GetFilmSessionInstanceUID(), "");
        EXPECT_EQ(client.Release(), 0);
    }
    PrinterServer server;
    Client client;
    unsigned int port = 0;
    Mode next = Mode::kNormal;
};

struct EndCase {
    Mode mode;
    int result;
};

class PrintEnds : public PrintFaults, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PrintEnds, WakeTheWaitingCallWithTheirFailure) {
    next = GetParam().mode;
    // Without a time-out: only the end of the association can end the wait.
    client.SetTimeout(0);
    ASSERT_EQ(Associate(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.CreateFilmSession(nullptr, 0), GetParam().result);
    // Woken by the event, not by the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // A failed creation leaves no film session behind, so no UID may show up.
    EXPECT_STREQ(client.GetFilmSessionInstanceUID(), "");
    EXPECT_FALSE(client.IsAssociated());
    EXPECT_TRUE(client.Saw(PRINTSCU_STATUS_CLOSED));
    ExpectUsableAgain();
}

// With kGarbage the client receives neither a release nor an abort, so the result is the same as
// for a closed connection.
INSTANTIATE_TEST_SUITE_P(Printer, PrintEnds,
                         ::testing::Values(EndCase{Mode::kRelease, DICOM_RESULT_PRINT_RELEASED},
                                           EndCase{Mode::kAbort, DICOM_RESULT_PRINT_ABORTED},
                                           EndCase{Mode::kClose, DICOM_RESULT_PRINT_CONNECTION_LOST},
                                           EndCase{Mode::kGarbage, DICOM_RESULT_PRINT_CONNECTION_LOST}));

TEST_F(PrintFaults, AbortDetailsAreKept) {
    next = Mode::kAbort;
    ASSERT_EQ(Associate(), 0);
    ASSERT_EQ(client.CreateFilmSession(nullptr, 0), DICOM_RESULT_PRINT_ABORTED);
    // 9 differs from both expected numbers, so a call that wrote nothing would be noticed, also
    // for the reason of 0.
    unsigned char source = 9, reason = 9;
    client.GetAbortInfo(&source, &reason);
    EXPECT_EQ(source, 2);
    EXPECT_EQ(reason, 0);
    EXPECT_TRUE(client.Saw(PRINTSCU_STATUS_ABORT_RECEIVED));
    // Both pointers are optional; the call only has to return.
    client.GetAbortInfo(nullptr, nullptr);
}

TEST_F(PrintFaults, ReleaseRequestIsAnsweredBeforeTheCallFails) {
    next = Mode::kRelease;
    ASSERT_EQ(Associate(), 0);
    ASSERT_EQ(client.CreateFilmSession(nullptr, 0), DICOM_RESULT_PRINT_RELEASED);
    EXPECT_TRUE(client.Saw(PRINTSCU_STATUS_RELEASE_REQUESTED));
    EXPECT_TRUE(client.Saw(PRINTSCU_STATUS_RELEASE_ANSWERED));
}

TEST_F(PrintFaults, AnswersToOtherRequestsAreIgnored) {
    next = Mode::kWrongResponse;
    // The call is expected to wait out its full time, so a short limit keeps the test quick.
    client.SetTimeout(1);
    ASSERT_EQ(Associate(), 0);
    EXPECT_EQ(client.CreateFilmSession(nullptr, 0), DICOM_RESULT_PRINT_TIMEOUT);
    EXPECT_STREQ(client.GetFilmSessionInstanceUID(), "");
    EXPECT_EQ(client.GetLastOperationStatus(), 0);
    int ignored = 0;
    for (const auto &s : client.statuses)
        if (s.first == PRINTSCU_STATUS_RESPONSE_IGNORED) ++ignored;
    EXPECT_EQ(ignored, 2);  // the wrong message ID, then the wrong command
    // Unlike a release, abort or close, a time-out leaves the association open, and the client
    // must still release it itself.
    EXPECT_TRUE(client.IsAssociated());
    EXPECT_EQ(client.Release(), 0);
    ExpectUsableAgain();
}

TEST_F(PrintFaults, TheMatchingAnswerStillCompletesAfterWrongOnes) {
    next = Mode::kWrongThenRight;
    ASSERT_EQ(Associate(), 0);
    ASSERT_EQ(client.CreateFilmSession(nullptr, 0), 0);
    EXPECT_STRNE(client.GetFilmSessionInstanceUID(), "");
    tagFILMBOXPARAMETERS box;
    VDicomPrintSCU::GetDefaultFilmBoxParameters(&box, DICOM_FILMBOXPARAMETERS_SIZE);
    ASSERT_EQ(client.CreateFilmBox(&box, nullptr), 0);
    // 4 is the Printer's default count of image boxes; the film box answer gets through after two
    // wrong ones here too.
    EXPECT_EQ(client.GetImageBoxesCount(), 4u);
    EXPECT_EQ(client.DeleteFilmBox(), 0);  // a delete's wrong command is an N-SET answer
    EXPECT_STREQ(client.GetFilmBoxInstanceUID(), "");
}

TEST_F(PrintFaults, PrinterThatNeverAnswersTimesOut) {
    next = Mode::kSilent;
    client.SetTimeout(1);
    ASSERT_EQ(Associate(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.CreateFilmSession(nullptr, 0), DICOM_RESULT_PRINT_TIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The limit is one second; 950 ms leaves room for timer granularity, and the upper bound shows
    // that the wait is not much longer.
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::seconds(3));
    // Still associated: the release is answered.
    EXPECT_TRUE(client.IsAssociated());
    EXPECT_EQ(client.Release(), 0);
    ExpectUsableAgain();
}

TEST_F(PrintFaults, RejectedAssociationKeepsItsDetails) {
    class Refuser : public VDicomNet {
    public:
        // In PS3.8 these are a permanent rejection, by the service user, because the calling AE
        // title is not recognised. The numbers come back in this order below.
        void OnReceiveAssociateRequest(VDicomAssociate *) override { SendAssociateReject(1, 1, 3); }
    };
    class RefuserServer : public VDicomNet {
    public:
        std::vector<std::unique_ptr<Refuser>> children;
        void OnAccept(int) override {
            // The list owns the child before Accept gets its plain pointer, and the object keeps
            // its address when the vector grows.
            children.push_back(std::make_unique<Refuser>());
            Accept(children.back().get());
        }
    } rs;
    ASSERT_EQ(rs.Listen("127.0.0.1", 0, 4), 0);
    unsigned int p = 0;
    rs.GetHostInfo(nullptr, &p);
    EXPECT_EQ(client.Associate("127.0.0.1", p, "X", "Y", 0), DICOM_RESULT_PRINT_ASSOCIATION_REJECTED);
    unsigned char r = 0, s = 0, why = 0;
    client.GetAssociateRejectInfo(&r, &s, &why);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(why, 3);
    EXPECT_TRUE(client.Saw(PRINTSCU_STATUS_ASSOCIATE_REJECTED));
    ExpectUsableAgain();
}

TEST_F(PrintFaults, NoPrinterListening) {
    EXPECT_NE(client.Associate("127.0.0.1", nettest::ClosedPort(), "X", "Y", 0), 0);
    EXPECT_FALSE(client.IsConnected());
    ExpectUsableAgain();
}

TEST_F(PrintFaults, QuitRequestEndsTheWaitAndStaysPending) {
    next = Mode::kSilent;
    ASSERT_EQ(Associate(), 0);
    // Posted before the call, so the request to quit is already pending when the wait begins.
    VDicomNet::PostQuit(7);
    EXPECT_EQ(client.CreateFilmSession(nullptr, 0), DICOM_RESULT_NO_MEMORY);
    // The loop that asked to quit still sees its request.
    EXPECT_EQ(VDicomNet::RunEventLoop(), 7);
}

TEST_F(PrintFaults, NestedCallFromACallbackIsRefused) {
    class Nesting : public Client {
    public:
        // -1 means not tried yet, which keeps the nested call to a single attempt.
        int nested = -1;
        void OnStatus(unsigned short code, unsigned short status) override {
            Client::OnStatus(code, status);
            // The callback runs while CreateFilmSession is still under way. The nested print must
            // come back as busy at once, and the outer call must finish as if nothing had
            // happened.
            if (code == PRINTSCU_FILM_SESSION_CREATE + 1 && nested == -1) nested = PrintFilmSession();
        }
    } nesting;
    ASSERT_EQ(nesting.Associate("127.0.0.1", port, "P", "C", 0), 0);
    EXPECT_EQ(nesting.CreateFilmSession(nullptr, 0), 0);
    EXPECT_EQ(nesting.nested, DICOM_RESULT_PRINT_BUSY);
    EXPECT_EQ(nesting.Release(), 0);
}

}  // namespace
}  // namespace printtest
