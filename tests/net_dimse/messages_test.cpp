// Every DIMSE request and response between two of our objects, with and
// without a data set, reaching its callback with the fields it was sent
// with; the command sets as they go out; the sending rules.
#include <gtest/gtest.h>

#include <functional>

#include "net_dimse/dimse_support.h"

namespace {

using namespace dimsetest;

// The 31 characters go out as 32 bytes. The expected texts hold the unpadded string, so each row
// that carries this UID also checks that the receiver strips the padding.
constexpr const char *kInstance = "1.2.826.0.1.3680043.2.1125.1.42";  // odd length: padded on the wire
constexpr const char *kPrinter = "1.2.840.10008.5.1.1.16";

// One row of the table. The sending object is an argument of send, so the same row drives the
// requester and the acceptor.
struct Case {
    const char *name;
    // False where the sender has no data set argument. Its lambda would drop the pointer, so a run
    // with data would expect a set that was never sent.
    bool takesData;
    std::function<int(VDicomNet &, VDicomDS *)> send;
    // The numbers start with the Message ID and follow the sender's argument order, as do the
    // texts.
    Call expected;  // hasData is set by the run
};

// Each sender with distinct values in every argument, and the callback
// arguments they must arrive as.
std::vector<Case> Cases() {
    // Message IDs run from 11 to 33 without a repeat, so a message left over from another row
    // cannot match. ID 24 is N-GET-RQ, which needs a tag list and has its own test. Neighbouring
    // arguments differ too: C-MOVE-RSP sends 1, 2, 3, 4 after its status and must arrive as {18,
    // 0xA701, 1, 2, 3, 4}, so two swapped counts would show. The context IDs must be those
    // proposed in SetUp.
    const std::string c = kSecondaryCapture, i = kInstance, p = kPrinter;
    return {
        {"C-STORE-RQ", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendCStoreRequest(1, 11, kSecondaryCapture, kInstance, 2, "MOVER", 77, d); },
         {"C-STORE-RQ", 1, {11, 2, 77}, {c, i, "MOVER"}}},
        {"C-STORE-RSP", false,
         [](VDicomNet &n, VDicomDS *) { return n.SendCStoreResponse(1, 12, kSecondaryCapture, kInstance, 0xB007); },
         {"C-STORE-RSP", 1, {12, 0xB007}, {c, i}}},
        {"C-FIND-RQ", true, [](VDicomNet &n, VDicomDS *d) { return n.SendCFindRequest(1, 13, kSecondaryCapture, 1, d); },
         {"C-FIND-RQ", 1, {13, 1}, {c}}},
        {"C-FIND-RSP", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendCFindResponse(1, 14, kSecondaryCapture, 0xFF00, d); },
         {"C-FIND-RSP", 1, {14, 0xFF00}, {c}}},
        {"C-GET-RQ", true, [](VDicomNet &n, VDicomDS *d) { return n.SendCGetRequest(1, 15, kSecondaryCapture, 2, d); },
         {"C-GET-RQ", 1, {15, 2}, {c}}},
        {"C-GET-RSP", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendCGetResponse(1, 16, kSecondaryCapture, 0xFF00, 5, 6, 7, 8, d); },
         {"C-GET-RSP", 1, {16, 0xFF00, 5, 6, 7, 8}, {c}}},
        {"C-MOVE-RQ", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendCMoveRequest(1, 17, kSecondaryCapture, 0, "DEST", d); },
         {"C-MOVE-RQ", 1, {17, 0}, {c, "DEST"}}},
        {"C-MOVE-RSP", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendCMoveResponse(1, 18, kSecondaryCapture, 0xA701, 1, 2, 3, 4, d); },
         {"C-MOVE-RSP", 1, {18, 0xA701, 1, 2, 3, 4}, {c}}},
        {"C-CANCEL-RQ", false, [](VDicomNet &n, VDicomDS *) { return n.SendCCancelRequest(1, 19); },
         {"C-CANCEL-RQ", 1, {19}, {}}},
        {"C-ECHO-RQ", false, [](VDicomNet &n, VDicomDS *) { return n.SendCEchoRequest(3, 20, kVerification); },
         {"C-ECHO-RQ", 3, {20}, {kVerification}}},
        {"C-ECHO-RSP", false, [](VDicomNet &n, VDicomDS *) { return n.SendCEchoResponse(3, 21, kVerification, 0); },
         {"C-ECHO-RSP", 3, {21, 0}, {kVerification}}},
        {"N-EVENT-REPORT-RQ", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendNReportRequest(5, 22, kPrinter, kInstance, 3, d); },
         {"N-EVENT-REPORT-RQ", 5, {22, 3}, {p, i}}},
        {"N-EVENT-REPORT-RSP", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendNReportResponse(5, 23, kPrinter, kInstance, 0x0107, 4, d); },
         {"N-EVENT-REPORT-RSP", 5, {23, 0x0107, 4}, {p, i}}},
        {"N-GET-RSP", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendNGetResponse(5, 25, kPrinter, kInstance, 0, d); },
         {"N-GET-RSP", 5, {25, 0}, {p, i}}},
        {"N-SET-RQ", true, [](VDicomNet &n, VDicomDS *d) { return n.SendNSetRequest(5, 26, kPrinter, kInstance, d); },
         {"N-SET-RQ", 5, {26}, {p, i}}},
        {"N-SET-RSP", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendNSetResponse(5, 27, kPrinter, kInstance, 0x0116, d); },
         {"N-SET-RSP", 5, {27, 0x0116}, {p, i}}},
        {"N-ACTION-RQ", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendNActionRequest(5, 28, kPrinter, kInstance, 1, d); },
         {"N-ACTION-RQ", 5, {28, 1}, {p, i}}},
        {"N-ACTION-RSP", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendNActionResponse(5, 29, kPrinter, kInstance, 0, 2, d); },
         {"N-ACTION-RSP", 5, {29, 0, 2}, {p, i}}},
        {"N-CREATE-RQ", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendNCreateRequest(5, 30, kPrinter, kInstance, d); },
         {"N-CREATE-RQ", 5, {30}, {p, i}}},
        {"N-CREATE-RSP", true,
         [](VDicomNet &n, VDicomDS *d) { return n.SendNCreateResponse(5, 31, kPrinter, kInstance, 0x0105, d); },
         {"N-CREATE-RSP", 5, {31, 0x0105}, {p, i}}},
        {"N-DELETE-RQ", false,
         [](VDicomNet &n, VDicomDS *) { return n.SendNDeleteRequest(5, 32, kPrinter, kInstance); },
         {"N-DELETE-RQ", 5, {32}, {p, i}}},
        {"N-DELETE-RSP", false,
         [](VDicomNet &n, VDicomDS *) { return n.SendNDeleteResponse(5, 33, kPrinter, kInstance, 0x0110); },
         {"N-DELETE-RSP", 5, {33, 0x0110}, {p, i}}},
    };
}

// Each test gets a new association, with both ends in this process. Nothing moves between them
// unless the test pumps, so a send has to be followed by a wait before the other side is looked
// at.
class DimseMessages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VDicomNet::StartUp(), 0);
        // The three contexts have different transfer syntaxes, so a data set written or read with
        // the syntax of the wrong context shows up. The tests rely on these pairs: context 1 is
        // explicit little endian and context 5 explicit big endian.
        ASSERT_TRUE(a.Associate({{1, kSecondaryCapture, kExplicitLittle},
                                 {3, kVerification, kImplicitLittle},
                                 {5, kPrinter, kExplicitBig}}));
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to use an
        // acceptor that is not there.
        ASSERT_NE(a.listener.Child(), nullptr);
        // A small data set to go with every message that takes one.
        _DICOMELEMENT *e = data.InsertElement(nullptr, 0, 0x00100010, 0, 0, DICOM_APPEND);
        ASSERT_TRUE(e && data.SetStringValue(e, "Doe^Jane", 1));
    }

    // Sends from one side and waits for the other to see one message.
    Call Exchange(Peer &from, Peer &to, const std::function<int(VDicomNet &, VDicomDS *)> &send, VDicomDS *d) {
        // This has to come before the send: a call kept from the previous exchange would end the
        // wait at once and be returned as the new message.
        to.calls.clear();
        // EXPECT rather than ASSERT, because the fatal macros only compile in functions that
        // return void.
        EXPECT_EQ(send(from, d), 0);
        // A fault also ends the wait, so a broken exchange is reported straight away instead of
        // after the timeout.
        EXPECT_TRUE(PumpUntil([&] { return !to.calls.empty() || to.faults; }));
        EXPECT_EQ(to.faults, 0);
        // If nothing arrived, an empty Call goes back. The caller's comparison then fails instead
        // of reading past an empty vector.
        return to.calls.empty() ? Call{} : to.calls[0];
    }

    Association a;
    VDicomDS data;
};

// The 16 rows that take data run four times and the other 6 twice, which makes 76 exchanges over
// one association. Responses are sent without a request before them, and the acceptor sends
// requests as well, so the test expects delivery to depend on neither role nor a pending
// operation.
TEST_F(DimseMessages, EverySenderReachesItsCallbackWithItsFieldsBothWays) {
    for (const Case &c : Cases()) {
        for (bool withData : {false, true}) {
            if (withData && !c.takesData) continue;
            for (bool fromRequester : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (withData ? " with data" : "") +
                             (fromRequester ? " from the requester" : " from the acceptor"));
                Peer &from = fromRequester ? a.requester : a.Acceptor();
                Peer &to = fromRequester ? a.Acceptor() : a.requester;
                Call expected = c.expected;
                // The table leaves hasData unset because one row serves both runs.
                expected.hasData = withData;
                EXPECT_EQ(Exchange(from, to, c.send, withData ? &data : nullptr), expected);
                if (withData) {
                    EXPECT_EQ(to.patientName, "Doe^Jane");
                    // Rows that take data use only contexts 1 and 5 (the echo rows on 3 take
                    // none), so anything other than 1 means the printer context. A new row with
                    // data on another context needs this choice extended.
                    EXPECT_EQ(to.stampedClass, expected.id == 1 ? kSecondaryCapture : kPrinter);
                    EXPECT_EQ(to.stampedSyntax, expected.id == 1 ? kExplicitLittle : kExplicitBig);
                }
            }
        }
    }
}

// N-GET carries its attribute list, which the callback receives as tags;
// a count of 0 writes no list even with a pointer.
TEST_F(DimseMessages, NGetRequestCarriesItsAttributeListOnlyWhenCounted) {
    // In the little endian command set a tag is two 16-bit halves, group first: 0x20000010 travels
    // as 00 20 10 00, not as a reversed 32-bit number. The last tag also has its top bit set.
    const uint32_t tags[] = {0x20000010, 0x20000030, 0x7FE00010, 0xFFFEE000};
    Call got = Exchange(a.requester, a.Acceptor(),
                        [&](VDicomNet &n, VDicomDS *) { return n.SendNGetRequest(5, 24, kPrinter, kInstance, tags, 4); },
                        nullptr);
    // The last braces build the expected list from the range tags to tags + 4. The parentheses
    // around Call keep the macro from splitting its commas into arguments.
    EXPECT_EQ(got, (Call{"N-GET-RQ", 5, {24, 4}, {kPrinter, kInstance}, false, {tags, tags + 4}}));

    got = Exchange(a.requester, a.Acceptor(),
                   [&](VDicomNet &n, VDicomDS *) { return n.SendNGetRequest(5, 25, kPrinter, kInstance, tags, 0); },
                   nullptr);
    EXPECT_EQ(got, (Call{"N-GET-RQ", 5, {25, 0}, {kPrinter, kInstance}, false, {}}));
    // The callback's empty list could also come from an element of length zero, so the element
    // itself must be absent. The first exchange did carry it, so this relies on commandElements
    // describing the latest command only.
    for (const auto &e : a.Acceptor().commandElements) EXPECT_NE(e.first, 0x00001005u);
}

// PS3.7 E.1 and PS3.5 9.1: the C-ECHO command is exactly these elements,
// the 17-character UID NUL-padded to 18, and both sides of our library
// answer each other.
TEST_F(DimseMessages, EchoCommandSetHasEvenLengthsAndTwoOfOursEchoEachOther) {
    Peer &scp = a.Acceptor();
    // The answer is built from what the request delivered: its context, its Message ID and its
    // class UID. The name check keeps the handler from answering anything but an echo request.
    scp.onCall = [](Peer &p, const Call &c, VDicomDS *) {
        if (c.name == "C-ECHO-RQ") p.SendCEchoResponse(c.id, static_cast<unsigned short>(c.numbers[0]), c.texts[0].c_str(), 0);
    };
    ASSERT_EQ(a.requester.SendCEchoRequest(3, 1, kVerification), 0);
    // Once the response is back, the request must have reached the acceptor in full, so its bytes
    // can be compared below without another wait.
    ASSERT_TRUE(PumpUntil([&] { return !a.requester.calls.empty(); }));
    EXPECT_EQ(a.requester.calls[0], (Call{"C-ECHO-RSP", 3, {1, 0}, {kVerification}, false, {}}));

    // The lengths nest: the UID element takes 8 + 18 bytes and the three short ones 10 each,
    // giving the group length 56. With the 12-byte group length element that is 68, plus context
    // ID and control byte 70 (0x46), plus the PDV length field 74 (0x4A). PDU and PDV lengths are
    // big endian, the command elements little endian.
    const std::vector<uint8_t> expected = {
        0x04, 0x00, 0x00, 0x00, 0x00, 0x4A,                    // P-DATA-TF, 74 bytes
        0x00, 0x00, 0x00, 0x46, 0x03, 0x03,                    // one PDV on context 3: last command fragment
        0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x00,  // group length 56
        0x00, 0x00, 0x02, 0x00, 0x12, 0x00, 0x00, 0x00, '1', '.', '2', '.', '8', '4', '0', '.', '1', '0', '0', '0',
        '8', '.', '1', '.', '1', 0x00,                         // UID padded with NUL to 18
        0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x30, 0x00,  // C-ECHO-RQ
        0x00, 0x00, 0x10, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,  // Message ID 1
        0x00, 0x00, 0x00, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01,  // no data set
    };
    EXPECT_EQ(scp.lastData, expected);
    // The request was compared byte by byte; this covers the response, which carries the same
    // 17-character UID.
    for (const auto &e : a.requester.commandElements) EXPECT_EQ(e.second % 2, 0u) << std::hex << e.first;
}

TEST_F(DimseMessages, ContextNotAcceptedOrWithoutSyntaxSendsNothing) {
    // Contexts 7 and 9 were never proposed in SetUp. The other arguments are valid, so the context
    // alone must cause the refusal.
    EXPECT_EQ(a.requester.SendCEchoRequest(7, 1, kVerification), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(a.requester.SendCStoreRequest(9, 1, kSecondaryCapture, kInstance, 0, nullptr, 0, &data),
              DICOM_RESULT_BAD_PARAMETER);
    // Context 1 is accepted here; it is the null command set that must be refused.
    EXPECT_EQ(a.requester.SendData(1, nullptr, nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(a.requester.GetQueueSend(), 0u);
    // There is no event to wait for when nothing should arrive, so the test pumps for a while to
    // give a stray message time to show up.
    nettest::PumpFor(50);
    EXPECT_TRUE(a.Acceptor().calls.empty());
    EXPECT_EQ(a.Acceptor().dataCalls, 0);
}

// A command set the application built goes out as it is, with its Command
// Data Set Type set by the data set; a Command Field of no service reaches
// OnReceiveUnknown with both sets.
TEST_F(DimseMessages, SendDataSetsDataSetTypeAndUnknownFieldsReachOnReceiveUnknown) {
    // Only three elements are set, with no group length and no class UID, so the callback has just
    // the Command Field to report.
    VDicomDS command;
    const short field = 0x0FFE, id = 9;
    command.SetShortValue(command.InsertElement(nullptr, 0, 0x00000100, 0, 0, DICOM_APPEND), &field, 1);
    command.SetShortValue(command.InsertElement(nullptr, 0, 0x00000110, 0, 0, DICOM_APPEND), &id, 1);
    const short wrong = 0x0101;  // says "none"; SendData corrects it
    command.SetShortValue(command.InsertElement(nullptr, 0, 0x00000800, 0, 0, DICOM_APPEND), &wrong, 1);

    // Left at 0x0101, the command would announce no data set although one follows; hasData and the
    // patient name show that the value was replaced.
    Call got = Exchange(a.requester, a.Acceptor(), [&](VDicomNet &n, VDicomDS *d) { return n.SendData(1, &command, d); },
                        &data);
    EXPECT_EQ(got, (Call{"UNKNOWN", 1, {0x0FFE}, {}, true, {}}));
    EXPECT_EQ(a.Acceptor().patientName, "Doe^Jane");

    // The same command object is sent again, now without data. Whatever the first send left in it,
    // the type must say "none" this time, or the receiver would go on waiting for a data set.
    got = Exchange(a.requester, a.Acceptor(), [&](VDicomNet &n, VDicomDS *) { return n.SendData(1, &command, nullptr); },
                   nullptr);
    EXPECT_EQ(got, (Call{"UNKNOWN", 1, {0x0FFE}, {}, false, {}}));
}

}  // namespace
