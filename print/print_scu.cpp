// The print client: association, the wait on the calling thread's event
// loop, response matching and the film session and film box operations.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/events/event_loop.h"
#include "print/print_request.h"
#include "vdicom/dictionary.h"
#include "vdicom/print.h"

using vdicom::print::ChildOf;
using vdicom::print::FirstString;
using vdicom::print::kReferencedSopInstanceUid;
using vdicom::print::RequestSet;

namespace {

constexpr const char *kFilmSessionClass = "1.2.840.10008.5.1.1.1";
constexpr const char *kFilmBoxClass = "1.2.840.10008.5.1.1.2";
constexpr const char *kPresentationLutClass = "1.2.840.10008.5.1.1.23";
constexpr const char *kImplicitLittle = "1.2.840.10008.1.2";

constexpr uint32_t kReferencedFilmSessionSequence = 0x20100500u;
constexpr uint32_t kReferencedImageBoxSequence = 0x20100510u;
constexpr uint32_t kReferencedAnnotationBoxSequence = 0x20100520u;
constexpr uint32_t kReferencedPresentationLutSequence = 0x20500500u;
constexpr uint32_t kReferencedPrintJobSequence = 0x21000500u;

// Cuts at 64 characters, so the destination must hold 65 bytes; both AE titles and UIDs go through
// here. Null gives an empty string, which the operations below read as not set.
void CopyTitle(char *to, const char *from) {
    std::snprintf(to, 65, "%.64s", from ? from : "");
}

bool InSet(unsigned short status, std::initializer_list<unsigned short> set) {
    for (unsigned short s : set)
        if (s == status) return true;
    return false;
}

// PS3.4 H.4: the statuses each request treats as done (success and its
// warnings).
bool Accepted(unsigned short code, unsigned short status) {
    // These three count for every request. Another status must be listed for its own request code:
    // 0xB600 completes a film session creation but fails a film box creation, which takes 0xB605
    // instead.
    if (InSet(status, {0x0000, 0x0107, 0x0116})) return true;
    switch (code) {
        case PRINTSCU_FILM_SESSION_CREATE:
        case PRINTSCU_FILM_SESSION_SET:
        case PRINTSCU_PULL_PRINT_CREATE:
            return status == 0xB600;
        case PRINTSCU_FILM_SESSION_ACTION: return InSet(status, {0xB601, 0xB602, 0xB604, 0xB609, 0xB60A});
        case PRINTSCU_FILM_BOX_CREATE:
        case PRINTSCU_FILM_BOX_SET:
        case PRINTSCU_PRESENTATION_LUT_CREATE:
            return status == 0xB605;
        case PRINTSCU_FILM_BOX_ACTION: return InSet(status, {0xB603, 0xB604, 0xB609, 0xB60A});
        case PRINTSCU_IMAGE_BOX_SET: return InSet(status, {0xB604, 0xB605, 0xB609, 0xB60A});
        case PRINTSCU_PULL_PRINT_ACTION:
            // The two ranges leave out 0xB607, so that status fails the request although its
            // neighbours 0xB606 and 0xB608 pass.
            return (status >= 0xB600 && status <= 0xB606) || (status >= 0xB608 && status <= 0xB60A);
        // Deletions, gets and the overlay box creation end up here, so for them only the three
        // common statuses count as done.
        default: return false;
    }
}

// Unset members add nothing, so the set may stay empty; CreateFilmSession then sends no data set,
// while UpdateFilmSession refuses the call. Zero is not unset: nNumberOfCopies = 0 is sent, -1 is
// left out. Failures show only in r.failed, which both callers test afterwards.
void AddFilmSessionAttributes(RequestSet &r, const tagFILMSESSIONPARAMETERS &p) {
    r.Integer(nullptr, 0x20000010u, p.nNumberOfCopies);
    r.Text(nullptr, 0x20000020u, p.pszPrintPriority);
    r.Text(nullptr, 0x20000030u, p.pszMediumType);
    r.Text(nullptr, 0x20000040u, p.pszFilmDestination);
    r.Text(nullptr, 0x20000050u, p.pszFilmSessionLabel);
    r.Integer(nullptr, 0x20000060u, p.nMemoryAllocation);
    r.Text(nullptr, 0x21000160u, p.pszOwnerID);
}

// The attributes an N-SET may change (PS3.4 H.4.2.2.2); creation adds the
// layout ones.
void AddFilmBoxAttributes(RequestSet &r, const tagFILMBOXPARAMETERS &p, bool create) {
    // UpdateFilmBox passes false, so layout values in its parameters are dropped without an error.
    if (create) {
        r.Text(nullptr, 0x20100010u, p.pszImageDisplayFormat);
        r.Text(nullptr, 0x20100040u, p.pszFilmOrientation);
        r.Text(nullptr, 0x20100050u, p.pszFilmSizeID);
        r.Text(nullptr, 0x20100030u, p.pszAnnotationDisplayFormatID);
        r.Text(nullptr, 0x20200050u, p.pszRequestedResolutionID);
    }
    r.Text(nullptr, 0x20100060u, p.pszMagnificationType);
    r.Integer(nullptr, 0x20100130u, p.nMaxDensity);
    r.Text(nullptr, 0x20100150u, p.pszConfigurationInformation);
    r.Text(nullptr, 0x20100080u, p.pszSmoothingType);
    r.Text(nullptr, 0x20100100u, p.pszBorderDensity);
    r.Text(nullptr, 0x20100110u, p.pszEmptyImageDensity);
    r.Integer(nullptr, 0x20100120u, p.nMinDensity);
    r.Text(nullptr, 0x20100140u, p.pszTrim);
    r.Integer(nullptr, 0x2010015Eu, p.nIllumination);
    r.Integer(nullptr, 0x20100160u, p.nReflectedAmbientLight);
}

}  // namespace

// Ties each class flag to the UID offered for it. OnConnect offers the flagged entries in this
// order, and GetPresentationContextID searches the same table for the context that came out of it,
// so a class has to be listed here to be offered and found. Associate makes sure that at least one
// of the first three is requested.
const VDicomPrintSCU::ClassesInfo VDicomPrintSCU::m_Classes[8] = {
    {PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS, "1.2.840.10008.5.1.1.9"},
    {PRINTSCU_BASIC_COLOR_PM_META_SOP_CLASS, "1.2.840.10008.5.1.1.18"},
    {PRINTSCU_PULL_STORED_PM_META_SOP_CLASS, "1.2.840.10008.5.1.1.32"},
    {PRINTSCU_BASIC_ANNOTATION_BOX_SOP_CLASS, "1.2.840.10008.5.1.1.15"},
    {PRINTSCU_BASIC_PRINT_IMAGE_OVERLAY_BOX_SOP_CLASS, "1.2.840.10008.5.1.1.24.1"},
    {PRINTSCU_PRESENTATION_LUT_SOP_CLASS, "1.2.840.10008.5.1.1.23"},
    {PRINTSCU_PRINT_JOB_SOP_CLASS, "1.2.840.10008.5.1.1.14"},
    {PRINTSCU_PRINTER_CONFIGURATION_RETRIEVAL_SOP_CLASS, "1.2.840.10008.5.1.1.16.376"},
};

// The list heads must be null before ResetPrint runs, because it frees both lists. Members that
// ResetPrint leaves alone get their starting value here, such as the timeout of 30 seconds, the
// reject and abort details and the empty implementation class UID.
VDicomPrintSCU::VDicomPrintSCU(const char *tempPath)
    : VDicomNet(tempPath, SECURE_MODE_NONE), m_printerConfiguration(tempPath), m_completed(false), m_waiting(0),
      m_nResult(0), m_uTimeout(30), m_uClasses(0), m_rejectResult(0), m_rejectSource(0), m_rejectReason(0),
      m_abortSource(0), m_abortReason(0), m_nextMessageId(1), m_bColour(0), m_uPending(0), m_uPendingCommand(0),
      m_uPendingMessageId(0), m_uLastStatus(0), m_imageBoxes(nullptr), m_annotationBoxes(nullptr),
      m_chosenContext(0), m_bAssociating(0), m_bReleasing(0) {
    m_szImplementationClass[0] = '\0';
    ResetPrint();
}

VDicomPrintSCU::~VDicomPrintSCU() {
    FreeList(m_imageBoxes);
    FreeList(m_annotationBoxes);
}

// Takes the head by reference and leaves it null, so a second call on the same list does nothing.
// The next pointer is read before its node is deleted.
void VDicomPrintSCU::FreeList(UidNode *&list) {
    while (list) {
        UidNode *next = list->next;
        delete list;
        list = next;
    }
}

// Puts the object back to the state before an association. It does not touch m_completed,
// m_nResult or m_waiting, so a Wake before or after it still reaches the waiting call. The reject
// and abort details, the timeout and the implementation class UID survive as well. UID strings
// handed out earlier from the arrays cleared here turn empty.
void VDicomPrintSCU::ResetPrint() {
    m_szCalled[0] = m_szCalling[0] = '\0';
    m_szFilmSession[0] = m_szFilmBox[0] = m_szPrintJob[0] = '\0';
    m_szPresentationLUT[0] = m_szOverlayBox[0] = m_szPullPrint[0] = '\0';
    FreeList(m_imageBoxes);
    FreeList(m_annotationBoxes);
    std::memset(&m_printerInfo, 0, sizeof m_printerInfo);
    // The memset has cleared the size member too, so it is set again for both structs.
    m_printerInfo.uStructSize = DICOM_PRINTERINFO_SIZE;
    std::memset(&m_printJobInfo, 0, sizeof m_printJobInfo);
    m_printJobInfo.uStructSize = DICOM_PRINTJOBINFO_SIZE;
    m_uClasses = 0;
    m_nextMessageId = 1;
    m_bColour = 0;
    m_uPending = m_uPendingCommand = m_uPendingMessageId = 0;
    m_uLastStatus = 0;
    m_chosenContext = 0;
    m_bAssociating = m_bReleasing = 0;
    m_printerConfiguration.ResetDS();
}

// The limit holds for each wait separately; 0 means to wait without limit.
void VDicomPrintSCU::SetTimeout(unsigned short seconds) { m_uTimeout = seconds; }
unsigned short VDicomPrintSCU::GetTimeout() const { return m_uTimeout; }

void VDicomPrintSCU::SetImplementationClassUID(const char *uid) { CopyTitle(m_szImplementationClass, uid); }

const char *VDicomPrintSCU::GetImplementationClassUID() const {
    // A UID set by the caller wins; otherwise one is derived from the root. At most 59 characters
    // plus the 4 of .6.1 make 63, within the 64 that a UID may have. The buffer belongs to the
    // thread and is rewritten by the next such call on it.
    if (m_szImplementationClass[0]) return m_szImplementationClass;
    static thread_local char uid[65];
    std::snprintf(uid, sizeof uid, "%.59s.6.1", VDicomDS::GetUIDRoot());
    return uid;
}

// ---- Waiting ---------------------------------------------------------------

void VDicomPrintSCU::Wake(int result) {
    // Only leaves a note for Wait: the handler that called this runs to its end first, and Wait
    // sees the flag on its next turn of the loop. A second call before that replaces the result.
    m_nResult = result;
    m_completed = true;
}

int VDicomPrintSCU::Wait() {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole wait, on a steady clock, so neither unrelated events nor a
    // change of the system time extends it.
    const auto deadline = Clock::now() + std::chrono::seconds(m_uTimeout);
    ++m_waiting;
    int result = 0;
    for (;;) {
        // Tested before the quit request and the deadline, so an answer that is already in is
        // returned even if the time ran out in the same turn.
        if (m_completed) {
            result = m_nResult;
            break;
        }
        // A quit request is left pending for the loop that asked for it.
        int code = 0;
        if (vdicom::events::QuitPending(&code)) {
            result = DICOM_RESULT_NO_MEMORY;
            break;
        }
        uint32_t ms = DICOM_WAIT_INFINITE;
        if (m_uTimeout) {
            // Counted in whole milliseconds: less than 1 ms left truncates to 0 and is a timeout.
            // The largest timeout, 65535 s, is 65,535,000 ms and fits the 32 bits of ms.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                result = DICOM_RESULT_PRINT_TIMEOUT;
                break;
            }
            ms = static_cast<uint32_t>(left);
        }
        // Handlers run inside this call; they may wake this wait or call back into the object.
        // Meanwhile m_waiting makes Associate, Release and Request return DICOM_RESULT_PRINT_BUSY.
        VDicomNet::PumpEvents(ms);
    }
    --m_waiting;
    m_completed = false;
    // A late answer to an abandoned request must not complete a later one.
    if (result == DICOM_RESULT_PRINT_TIMEOUT || result == DICOM_RESULT_NO_MEMORY) m_uPending = 0;
    return result;
}

// Every end of the association wakes whatever call waits, with the reason.
void VDicomPrintSCU::EndConnection(int result) {
    // Read first, because ResetPrint clears all three. When none is set no call needs waking, so
    // Wake is skipped and the last status carries 0.
    const bool waited = m_uPending || m_bAssociating || m_bReleasing;
    if (IsActivated()) Close();
    OnStatus(PRINTSCU_STATUS_CLOSED, 0);
    ResetPrint();
    if (waited) Wake(result);
    OnStatus(PRINTSCU_STATUS_CONNECTION_LOST, waited ? static_cast<unsigned short>(result) : 0);
}

// ---- Association ------------------------------------------------------------

int VDicomPrintSCU::Associate(const char *host, unsigned int port, const char *calledAETitle,
                              const char *callingAETitle, unsigned short classes) {
    return Associate(nullptr, 0, host, port, calledAETitle, callingAETitle, classes);
}

int VDicomPrintSCU::Associate(const char *localHost, unsigned int localPort, const char *host, unsigned int port,
                              const char *calledAETitle, const char *callingAETitle, unsigned short classes) {
    // Wait pumps events on this thread, so a handler can get here while another call still waits.
    // A second wait would share the one completion flag and result with it.
    if (m_waiting) return DICOM_RESULT_PRINT_BUSY;
    // A connection that is still open is dropped without a release; Release has to be called first
    // for an orderly end.
    if (IsActivated()) Close();
    ResetPrint();
    CopyTitle(m_szCalled, calledAETitle);
    CopyTitle(m_szCalling, callingAETitle);
    // Grayscale is added when no meta class was asked for: the presentation LUT flag alone becomes
    // LUT plus grayscale, while colour alone stays as it is.
    if (!(classes & (PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS | PRINTSCU_BASIC_COLOR_PM_META_SOP_CLASS |
                     PRINTSCU_PULL_STORED_PM_META_SOP_CLASS)))
        classes |= PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS;
    m_uClasses = classes;
    m_completed = false;
    // On an error nothing waits yet and the code goes straight back. Otherwise the rest happens in
    // handlers: OnConnect sends the association request, and the accept, the reject or the end of
    // the connection wakes the wait below.
    if (int rc = Connect(localHost, localPort, host, port)) {
        ResetPrint();
        return rc;
    }
    m_bAssociating = 1;
    OnStatus(PRINTSCU_STATUS_CONNECTING, 0);
    int rc = Wait();
    // After an accept or a timeout no handler has cleared this. Left set, it would make
    // EndConnection believe later that a call is waiting.
    m_bAssociating = 0;
    if (rc != 0) {
        // After a reject or a lost connection the handlers have closed already; a timeout or a
        // quit request can get here with the connection still open.
        if (IsActivated()) Close();
        ResetPrint();
    }
    return rc;
}

void VDicomPrintSCU::OnConnect(int error) {
    VDicomNet::OnConnect(error);
    // A connect that completes after Associate has given up sends nothing.
    if (!m_bAssociating) return;
    if (error) {
        // ResetPrint clears m_bAssociating, yet the error still reaches Associate, because the
        // flag and the result that Wake sets are not part of the reset.
        ResetPrint();
        return Wake(error);
    }
    VDicomAssociate request(1);
    // Each step runs only while rc is 0, so the first error is kept, the later steps are skipped,
    // and one place below closes the connection and reports it.
    int rc = request.SetCalled(m_szCalled);
    if (!rc) rc = request.SetCalling(m_szCalling);
    if (!rc) rc = request.SetImplementClass(1, GetImplementationClassUID());
    if (!rc) rc = request.SetImplementVersion(1, "1");
    // DICOM allows only odd presentation context IDs. The ID moves on only for classes that are
    // offered: grayscale with presentation LUT gives 1 and 3, all eight give 1 to 15.
    unsigned char id = 1;
    for (const ClassesInfo &c : m_Classes) {
        if (rc || !(m_uClasses & c.flag)) continue;
        rc = request.AddPresentation(id, 0, c.uid);
        // Implicit VR Little Endian is the single transfer syntax offered for each class; it is
        // the default one of DICOM.
        if (!rc) rc = request.AddTransfer(id, kImplicitLittle);
        id = static_cast<unsigned char>(id + 2);
    }
    if (!rc) rc = SendAssociateRequest(&request);
    if (rc) {
        Close();
        ResetPrint();
        return Wake(rc);
    }
    OnStatus(PRINTSCU_STATUS_ASSOCIATE_SENT, 0);
}

void VDicomPrintSCU::OnReceiveAssociateAccept(VDicomAssociate *accept) {
    VDicomNet::OnReceiveAssociateAccept(accept);
    OnStatus(PRINTSCU_STATUS_ASSOCIATE_ACCEPTED, 0);
    // An accepted association does not mean that each class was accepted: single contexts can
    // still be refused, which GetPresentationContextID checks.
    if (m_bAssociating) Wake(0);
}

void VDicomPrintSCU::OnReceiveAssociateReject(unsigned char result, unsigned char source, unsigned char reason) {
    VDicomNet::OnReceiveAssociateReject(result, source, reason);
    m_rejectResult = result;
    m_rejectSource = source;
    m_rejectReason = reason;
    OnStatus(PRINTSCU_STATUS_ASSOCIATE_REJECTED, 0);
    // Saved before ResetPrint clears it. The reject details stored above are outside the reset, so
    // GetAssociateRejectInfo still gives them after Associate has returned.
    const bool waited = m_bAssociating;
    Close();
    OnStatus(PRINTSCU_STATUS_CLOSED, 0);
    ResetPrint();
    if (waited) Wake(DICOM_RESULT_PRINT_ASSOCIATION_REJECTED);
}

int VDicomPrintSCU::Release() {
    if (m_waiting) return DICOM_RESULT_PRINT_BUSY;
    // Without an association there is no peer to ask, so a connection that is merely open gets
    // closed and the call succeeds.
    if (!IsAssociated()) {
        if (IsActivated()) {
            Close();
            OnStatus(PRINTSCU_STATUS_CLOSED, 0);
        }
        ResetPrint();
        return 0;
    }
    m_completed = false;
    // A failed send returns before m_bReleasing is set; nothing is closed or reset here.
    if (int rc = SendReleaseRequest()) return rc;
    m_bReleasing = 1;
    OnStatus(PRINTSCU_STATUS_RELEASE_SENT, 0);
    // Gives 0 on the release response, and also when a release request from the printer crosses
    // this one. In both cases the handler has already closed and reset.
    int rc = Wait();
    m_bReleasing = 0;
    if (rc != 0) {
        // A printer that does not answer the release loses the connection.
        if (IsActivated()) Close();
        ResetPrint();
    }
    return rc;
}

void VDicomPrintSCU::OnReceiveReleaseResponse() {
    VDicomNet::OnReceiveReleaseResponse();
    OnStatus(PRINTSCU_STATUS_RELEASE_RECEIVED, 0);
    const bool waited = m_bReleasing;
    // The side that asked for the release closes the connection once the answer is in.
    Close();
    OnStatus(PRINTSCU_STATUS_CLOSED, 0);
    ResetPrint();
    if (waited) Wake(0);
}

void VDicomPrintSCU::OnReceiveReleaseRequest() {
    VDicomNet::OnReceiveReleaseRequest();
    OnStatus(PRINTSCU_STATUS_RELEASE_REQUESTED, 0);
    // The answer has to go out before EndConnection closes the connection.
    SendReleaseResponse();
    OnStatus(PRINTSCU_STATUS_RELEASE_ANSWERED, 0);
    // The waiting request was never answered: a release is no success.
    EndConnection(m_bReleasing ? 0 : DICOM_RESULT_PRINT_RELEASED);
}

void VDicomPrintSCU::OnReceiveAbort(unsigned char source, unsigned char reason) {
    VDicomNet::OnReceiveAbort(source, reason);
    // These two are not part of ResetPrint, so GetAbortInfo still works after EndConnection.
    m_abortSource = source;
    m_abortReason = reason;
    OnStatus(PRINTSCU_STATUS_ABORT_RECEIVED, 0);
    EndConnection(DICOM_RESULT_PRINT_ABORTED);
}

void VDicomPrintSCU::OnClose(int error, VDicomNet *connection) {
    VDicomNet::OnClose(error, connection);
    // The waiting call gets this result whatever the value of error, which goes only to the base
    // class.
    EndConnection(DICOM_RESULT_PRINT_CONNECTION_LOST);
}

void VDicomPrintSCU::OnReceive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) {
    VDicomNet::OnReceive(error, type, buffer, length);
    // The upper layer has aborted the association for a PDU it could not
    // take: nothing will answer the waiting call any more.
    if (error) EndConnection(DICOM_RESULT_PRINT_CONNECTION_LOST);
}

unsigned int VDicomPrintSCU::IsClassSupported(unsigned short flag) { return GetPresentationContextID(flag) != 0; }

// Gives the context to send on for one class, or 0 when it cannot be used. The flag must name a
// single class: two flags combined match no table entry and give 0. Being listed in the accept is
// not enough; the context also needs result 0 and at least one transfer syntax.
unsigned char VDicomPrintSCU::GetPresentationContextID(unsigned short flag) {
    if (!IsAssociated()) return 0;
    for (const ClassesInfo &c : m_Classes) {
        if (c.flag != flag) continue;
        unsigned char id = m_associateAccept.FindAbstract(c.uid);
        if (id && m_associateAccept.GetResult(id) == 0 && m_associateAccept.GetTransferCount(id) > 0) return id;
        return 0;
    }
    return 0;
}

// m_bColour counts only when both meta classes were accepted. If the printer took grayscale alone,
// a session asked for in colour goes out on the grayscale context without an error. 0 means that
// neither was accepted; the pull stored print class is not considered.
unsigned char VDicomPrintSCU::ChooseMetaContext() {
    unsigned char grey = GetPresentationContextID(PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS);
    unsigned char colour = GetPresentationContextID(PRINTSCU_BASIC_COLOR_PM_META_SOP_CLASS);
    if (grey && colour) return m_bColour ? colour : grey;
    return grey ? grey : colour;
}

// Each output may be null. The values are those of the last reject and stay through later
// associations, so they mean something only after DICOM_RESULT_PRINT_ASSOCIATION_REJECTED.
void VDicomPrintSCU::GetAssociateRejectInfo(unsigned char *result, unsigned char *source, unsigned char *reason) {
    if (result) *result = m_rejectResult;
    if (source) *source = m_rejectSource;
    if (reason) *reason = m_rejectReason;
}

void VDicomPrintSCU::GetAbortInfo(unsigned char *source, unsigned char *reason) {
    if (source) *source = m_abortSource;
    if (reason) *reason = m_abortReason;
}

// The printer's own status from the last matched response. This is where a warning shows when the
// operation itself returned 0; ResetPrint sets it back to 0.
unsigned short VDicomPrintSCU::GetLastOperationStatus() const { return m_uLastStatus; }

// ---- Requests and responses ------------------------------------------------

int VDicomPrintSCU::Request(unsigned short code, unsigned short command, unsigned char context,
                            const char *sopClass, const char *sopInstance, VDicomDS *data,
                            const uint32_t *attributes, unsigned short count) {
    if (m_waiting) return DICOM_RESULT_PRINT_BUSY;
    const auto id = static_cast<unsigned short>(m_nextMessageId);
    // Recorded before sending, because Respond matches an answer by command and message ID and
    // then acts on the code. There is one set of these fields, hence one outstanding request at a
    // time.
    m_uPending = code;
    m_uPendingCommand = command;
    m_uPendingMessageId = id;
    m_completed = false;
    int rc = 0;
    switch (command) {
        case DICOM_N_CREATE: rc = SendNCreateRequest(context, id, sopClass, sopInstance, data); break;
        case DICOM_N_SET: rc = SendNSetRequest(context, id, sopClass, sopInstance, data); break;
        // The action goes out as type 1 without a data set; the data argument is not used for it.
        case DICOM_N_ACTION: rc = SendNActionRequest(context, id, sopClass, sopInstance, 1, nullptr); break;
        case DICOM_N_DELETE: rc = SendNDeleteRequest(context, id, sopClass, sopInstance); break;
        // Commands not listed above are sent as N-GET, the only request that uses attributes and
        // count.
        default: rc = SendNGetRequest(context, id, sopClass, sopInstance, attributes, count); break;
    }
    if (rc) {
        // After a failed send no answer may match. The message ID is not used up and serves the
        // next request.
        m_uPending = 0;
        return rc;
    }
    // After 65535 the mask gives 0, which is stepped over, so the IDs run from 1 to 65535.
    m_nextMessageId = (m_nextMessageId + 1) & 0xFFFFu;
    if (m_nextMessageId == 0) m_nextMessageId = 1;
    OnStatus(code, 0);
    // When this gives 0, Respond has already stored the UIDs and lists from the answer. A status
    // that was not accepted comes back as DICOM_RESULT_PRINT_STATUS_FAILED, with the status itself
    // in GetLastOperationStatus.
    return Wait();
}

void VDicomPrintSCU::TakePrintJob(VDicomDS *data) {
    // Cleared first, so an answer without a print job reference leaves an empty UID and not that
    // of an earlier print.
    m_szPrintJob[0] = '\0';
    if (!data) return;
    _DICOMELEMENT *sequence = ChildOf(*data, nullptr, kReferencedPrintJobSequence);
    _DICOMELEMENT *item = sequence ? data->GetChildElement(sequence, 1) : nullptr;
    if (item) CopyTitle(m_szPrintJob, FirstString(*data, item, kReferencedSopInstanceUid));
}

void VDicomPrintSCU::Respond(unsigned short command, unsigned short messageId, unsigned short status,
                             const char *sopInstance, VDicomDS *data) {
    // Only the answer to the waiting request ends it (PS3.7 9.3: Message ID
    // Being Responded To and the command of the request).
    if (!m_uPending || command != m_uPendingCommand || messageId != m_uPendingMessageId) {
        OnStatus(PRINTSCU_STATUS_RESPONSE_IGNORED, static_cast<unsigned short>(command | DICOM_RESPONSE));
        return;
    }
    const unsigned short code = m_uPending;
    // Cleared before the answer is handled, so a repeated answer with the same message ID is
    // ignored.
    m_uPending = 0;
    m_uLastStatus = status;
    if (!Accepted(code, status)) {
        // The code after that of the request reports its end. A refused request carries the
        // printer's status, an accepted one 0, even if the printer sent a warning.
        OnStatus(static_cast<unsigned short>(code + 1), status);
        return Wake(DICOM_RESULT_PRINT_STATUS_FAILED);
    }
    int result = 0;
    switch (code) {
        // The create request names no instance, so the UID in the answer is the one to keep.
        // Updating, printing and deleting the session and creating a film box depend on it.
        case PRINTSCU_FILM_SESSION_CREATE: CopyTitle(m_szFilmSession, sopInstance); break;
        case PRINTSCU_FILM_SESSION_DELETE: m_szFilmSession[0] = '\0'; break;
        case PRINTSCU_FILM_SESSION_ACTION:
        case PRINTSCU_FILM_BOX_ACTION:
        case PRINTSCU_PULL_PRINT_ACTION: TakePrintJob(data); break;
        case PRINTSCU_FILM_BOX_CREATE: {
            CopyTitle(m_szFilmBox, sopInstance);
            // The lists of an earlier film box go first, so an answer without a data set leaves no
            // old UIDs behind.
            FreeList(m_imageBoxes);
            FreeList(m_annotationBoxes);
            if (!data) break;
            const uint32_t tags[2] = {kReferencedImageBoxSequence, kReferencedAnnotationBoxSequence};
            UidNode **lists[2] = {&m_imageBoxes, &m_annotationBoxes};
            for (int k = 0; k < 2 && result == 0; ++k) {
                _DICOMELEMENT *sequence = ChildOf(*data, nullptr, tags[k]);
                // Points at the link to fill next: first the list head, then the next member of
                // the last node. The nodes keep the order of the items, so index 0 is the first
                // one in the answer.
                UidNode **tail = lists[k];
                for (_DICOMELEMENT *item = sequence ? data->GetChildElement(sequence, 1) : nullptr; item;
                     item = data->GetNextElement(item, 1, 1)) {
                    // An item without the UID element is skipped and takes no index.
                    if (!ChildOf(*data, item, kReferencedSopInstanceUid)) continue;
                    auto *node = new (std::nothrow) UidNode;
                    if (!node) {
                        result = DICOM_RESULT_NO_MEMORY;
                        break;
                    }
                    CopyTitle(node->uid, FirstString(*data, item, kReferencedSopInstanceUid));
                    node->next = nullptr;
                    *tail = node;
                    tail = &node->next;
                }
            }
            // A partial list is not kept: if memory runs out while the annotation boxes are read,
            // the complete image box list goes too, and the error is passed on through Wake.
            if (result) {
                FreeList(m_imageBoxes);
                FreeList(m_annotationBoxes);
            }
            break;
        }
        case PRINTSCU_FILM_BOX_DELETE: m_szFilmBox[0] = '\0'; break;
        case PRINTSCU_PRINTER_GET: FillInfo(data, true); break;
        case PRINTSCU_PRINT_JOB_GET: FillInfo(data, false); break;
        case PRINTSCU_PRINTER_CONFIGURATION_GET:
            // The old configuration goes even when the answer has no data set, which then leaves
            // an empty one.
            m_printerConfiguration.ResetDS();
            if (data && m_printerConfiguration.CopyDS(nullptr, data, nullptr)) result = DICOM_RESULT_NO_MEMORY;
            break;
        case PRINTSCU_PRESENTATION_LUT_CREATE: CopyTitle(m_szPresentationLUT, sopInstance); break;
        case PRINTSCU_OVERLAY_BOX_CREATE: CopyTitle(m_szOverlayBox, sopInstance); break;
        case PRINTSCU_PULL_PRINT_CREATE: CopyTitle(m_szPullPrint, sopInstance); break;
        case PRINTSCU_PULL_PRINT_DELETE: m_szPullPrint[0] = '\0'; break;
        // Changes to a session, a film box or an image box bring nothing to keep; they only end
        // the wait.
        default: break;
    }
    // This handler runs with the new UIDs already stored but while the caller is still in Wait, so
    // a request started from it returns DICOM_RESULT_PRINT_BUSY.
    OnStatus(static_cast<unsigned short>(code + 1), 0);
    Wake(result);
}

// The five response handlers work alike: the base class first, then Respond with the command of
// the request, since that is what Request has recorded.
void VDicomPrintSCU::OnReceiveNGetResponse(unsigned char presentationId, unsigned short messageId,
                                           const char *sopClass, const char *sopInstance, unsigned short status,
                                           VDicomDS *data) {
    VDicomNet::OnReceiveNGetResponse(presentationId, messageId, sopClass, sopInstance, status, data);
    Respond(DICOM_N_GET, messageId, status, sopInstance, data);
}

void VDicomPrintSCU::OnReceiveNSetResponse(unsigned char presentationId, unsigned short messageId,
                                           const char *sopClass, const char *sopInstance, unsigned short status,
                                           VDicomDS *data) {
    VDicomNet::OnReceiveNSetResponse(presentationId, messageId, sopClass, sopInstance, status, data);
    Respond(DICOM_N_SET, messageId, status, sopInstance, data);
}

void VDicomPrintSCU::OnReceiveNActionResponse(unsigned char presentationId, unsigned short messageId,
                                              const char *sopClass, const char *sopInstance,
                                              unsigned short status, unsigned short actionTypeId, VDicomDS *data) {
    VDicomNet::OnReceiveNActionResponse(presentationId, messageId, sopClass, sopInstance, status, actionTypeId,
                                        data);
    Respond(DICOM_N_ACTION, messageId, status, sopInstance, data);
}

void VDicomPrintSCU::OnReceiveNCreateResponse(unsigned char presentationId, unsigned short messageId,
                                              const char *sopClass, const char *sopInstance,
                                              unsigned short status, VDicomDS *data) {
    VDicomNet::OnReceiveNCreateResponse(presentationId, messageId, sopClass, sopInstance, status, data);
    Respond(DICOM_N_CREATE, messageId, status, sopInstance, data);
}

void VDicomPrintSCU::OnReceiveNDeleteResponse(unsigned char presentationId, unsigned short messageId,
                                              const char *sopClass, const char *sopInstance,
                                              unsigned short status) {
    VDicomNet::OnReceiveNDeleteResponse(presentationId, messageId, sopClass, sopInstance, status);
    // This handler gets no data set, so Respond is given null; the deletion cases do not read it.
    Respond(DICOM_N_DELETE, messageId, status, sopInstance, nullptr);
}

void VDicomPrintSCU::OnStatus(unsigned short, unsigned short) {}
void VDicomPrintSCU::OnPrinterReport(unsigned short, tagPRINTERREPORTINFO *) {}
void VDicomPrintSCU::OnPrintJobReport(const char *, unsigned short, tagPRINTJOBREPORTINFO *) {}

// ---- Film session -----------------------------------------------------------

int VDicomPrintSCU::CreateFilmSession(const tagFILMSESSIONPARAMETERS *parameters, unsigned int colour) {
    // Null parameters are allowed and create a session without attributes. A struct of another
    // size is refused before its other members are read.
    if (parameters && parameters->uStructSize != DICOM_FILMSESSIONPARAMETERS_SIZE)
        return DICOM_RESULT_BAD_STRUCT_SIZE;
    // Set before ChooseMetaContext, which reads it, and kept afterwards, so the later session and
    // film box calls choose the same context.
    m_bColour = colour;
    unsigned char context = ChooseMetaContext();
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    RequestSet r(m_szTempPath);
    if (parameters) AddFilmSessionAttributes(r, *parameters);
    if (r.failed) return DICOM_RESULT_NO_MEMORY;
    m_chosenContext = context;
    return Request(PRINTSCU_FILM_SESSION_CREATE, DICOM_N_CREATE, context, kFilmSessionClass, nullptr,
                   r.Empty() ? nullptr : &r.ds, nullptr, 0);
}

int VDicomPrintSCU::UpdateFilmSession(const tagFILMSESSIONPARAMETERS *parameters) {
    // The UID is empty until a creation was accepted, and again after a deletion or the end of the
    // connection, so this test also catches calls made in the wrong order.
    if (!m_szFilmSession[0] || !parameters) return DICOM_RESULT_BAD_PARAMETER;
    if (parameters->uStructSize != DICOM_FILMSESSIONPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    unsigned char context = ChooseMetaContext();
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    RequestSet r(m_szTempPath);
    AddFilmSessionAttributes(r, *parameters);
    if (r.failed) return DICOM_RESULT_NO_MEMORY;
    if (r.Empty()) return DICOM_RESULT_BAD_PARAMETER;
    return Request(PRINTSCU_FILM_SESSION_SET, DICOM_N_SET, context, kFilmSessionClass, m_szFilmSession, &r.ds,
                   nullptr, 0);
}

int VDicomPrintSCU::PrintFilmSession() {
    if (!m_szFilmSession[0]) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = ChooseMetaContext();
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    // An accepted answer goes through TakePrintJob, so GetPrintJobInstanceUID then gives the job
    // if the printer named one.
    return Request(PRINTSCU_FILM_SESSION_ACTION, DICOM_N_ACTION, context, kFilmSessionClass, m_szFilmSession,
                   nullptr, nullptr, 0);
}

int VDicomPrintSCU::DeleteFilmSession() {
    if (!m_szFilmSession[0]) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = ChooseMetaContext();
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    // Only an accepted answer clears m_szFilmSession; after a refusal or a timeout the UID is
    // still there for another try.
    return Request(PRINTSCU_FILM_SESSION_DELETE, DICOM_N_DELETE, context, kFilmSessionClass, m_szFilmSession,
                   nullptr, nullptr, 0);
}

// Points into the object and is never null; the text changes when another session is created and
// turns empty on deletion or reset.
const char *VDicomPrintSCU::GetFilmSessionInstanceUID() const { return m_szFilmSession; }

// ---- Film box ---------------------------------------------------------------

int VDicomPrintSCU::CreateFilmBox(const tagFILMBOXPARAMETERS *parameters, const char *presentationLUT) {
    if (!m_szFilmSession[0] || !parameters) return DICOM_RESULT_BAD_PARAMETER;
    if (parameters->uStructSize != DICOM_FILMBOXPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    // The one parameter this call insists on, as the display format determines the image boxes
    // that the printer creates for the film.
    if (!parameters->pszImageDisplayFormat || !*parameters->pszImageDisplayFormat) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = ChooseMetaContext();
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    RequestSet r(m_szTempPath);
    // The film box names its parent session inside the data set, so the session must have been
    // created on this association.
    r.Reference(nullptr, kReferencedFilmSessionSequence, kFilmSessionClass, m_szFilmSession);
    if (presentationLUT && *presentationLUT)
        r.Reference(nullptr, kReferencedPresentationLutSequence, kPresentationLutClass, presentationLUT);
    AddFilmBoxAttributes(r, *parameters, true);
    if (r.failed) return DICOM_RESULT_NO_MEMORY;
    // The accepted answer sets m_szFilmBox and fills both box lists, replacing those of an earlier
    // film box.
    return Request(PRINTSCU_FILM_BOX_CREATE, DICOM_N_CREATE, context, kFilmBoxClass, nullptr, &r.ds, nullptr, 0);
}

int VDicomPrintSCU::UpdateFilmBox(const tagFILMBOXPARAMETERS *parameters, const char *presentationLUT) {
    const bool lut = presentationLUT && *presentationLUT;
    // Either argument is enough: a LUT UID without parameters sends just the reference sequence.
    if (!m_szFilmBox[0] || (!parameters && !lut)) return DICOM_RESULT_BAD_PARAMETER;
    if (parameters && parameters->uStructSize != DICOM_FILMBOXPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    unsigned char context = ChooseMetaContext();
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    RequestSet r(m_szTempPath);
    if (lut) r.Reference(nullptr, kReferencedPresentationLutSequence, kPresentationLutClass, presentationLUT);
    if (parameters) AddFilmBoxAttributes(r, *parameters, false);
    if (r.failed) return DICOM_RESULT_NO_MEMORY;
    // Reached when there is no LUT and the parameters hold only layout or unset values. Unchanged
    // values from GetDefaultFilmBoxParameters end here, because the display format is all they set
    // and it is not added for an update.
    if (r.Empty()) return DICOM_RESULT_BAD_PARAMETER;
    return Request(PRINTSCU_FILM_BOX_SET, DICOM_N_SET, context, kFilmBoxClass, m_szFilmBox, &r.ds, nullptr, 0);
}

int VDicomPrintSCU::PrintFilmBox() {
    // Prints the film box created last, since only one UID is kept; creating another box replaces
    // it.
    if (!m_szFilmBox[0]) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = ChooseMetaContext();
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    return Request(PRINTSCU_FILM_BOX_ACTION, DICOM_N_ACTION, context, kFilmBoxClass, m_szFilmBox, nullptr, nullptr,
                   0);
}

int VDicomPrintSCU::DeleteFilmBox() {
    if (!m_szFilmBox[0]) return DICOM_RESULT_BAD_PARAMETER;
    unsigned char context = ChooseMetaContext();
    if (!context) return DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED;
    // As with the session, the stored UID goes only when the deletion is accepted.
    return Request(PRINTSCU_FILM_BOX_DELETE, DICOM_N_DELETE, context, kFilmBoxClass, m_szFilmBox, nullptr, nullptr,
                   0);
}

const char *VDicomPrintSCU::GetFilmBoxInstanceUID() const { return m_szFilmBox; }
// Belongs to the latest accepted print action, whether for a session, a film box or a pull print;
// it is empty when that answer named no job.
const char *VDicomPrintSCU::GetPrintJobInstanceUID() const { return m_szPrintJob; }

uint32_t VDicomPrintSCU::GetImageBoxesCount() const {
    uint32_t n = 0;
    for (const UidNode *p = m_imageBoxes; p; p = p->next) ++n;
    return n;
}

uint32_t VDicomPrintSCU::GetAnnotationBoxesCount() const {
    uint32_t n = 0;
    for (const UidNode *p = m_annotationBoxes; p; p = p->next) ++n;
    return n;
}

// The index counts down along the list: with index 2 the third node is reached as it becomes 0.
// Null means past the end. The string lives in its node, so it must be copied if it is needed
// after the next film box creation, a reset or FreeImageBoxesInstanceUIDs.
const char *VDicomPrintSCU::GetImageBoxInstanceUID(uint32_t index) const {
    for (const UidNode *n = m_imageBoxes; n; n = n->next, --index)
        if (index == 0) return n->uid;
    return nullptr;
}

// Annotation boxes have their own list and count from 0 independently of the image boxes; the
// returned string has the same limited life.
const char *VDicomPrintSCU::GetAnnotationBoxInstanceUID(uint32_t index) const {
    for (const UidNode *n = m_annotationBoxes; n; n = n->next, --index)
        if (index == 0) return n->uid;
    return nullptr;
}

// The list heads become null, so the counts are 0 and the lookups give null until another film box
// is created.
void VDicomPrintSCU::FreeImageBoxesInstanceUIDs() { FreeList(m_imageBoxes); }
void VDicomPrintSCU::FreeAnnotationBoxesInstanceUIDs() { FreeList(m_annotationBoxes); }

// ---- Defaults ---------------------------------------------------------------

int VDicomPrintSCU::GetDefaultFilmSessionParameters(tagFILMSESSIONPARAMETERS *p, uint32_t size) {
    if (!p) return DICOM_RESULT_NULL_STRUCT;
    // Checked before the memset, which writes the whole struct and would run past a smaller one.
    if (size != DICOM_FILMSESSIONPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    std::memset(p, 0, sizeof *p);
    p->uStructSize = DICOM_FILMSESSIONPARAMETERS_SIZE;
    // After the memset a number would be 0 and be sent as a value; -1 makes Integer leave it out.
    // The text pointers need nothing more, as null already leaves them out.
    p->nNumberOfCopies = -1;
    p->nMemoryAllocation = -1;
    return 0;
}

int VDicomPrintSCU::GetDefaultFilmBoxParameters(tagFILMBOXPARAMETERS *p, uint32_t size) {
    if (!p) return DICOM_RESULT_NULL_STRUCT;
    if (size != DICOM_FILMBOXPARAMETERS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    std::memset(p, 0, sizeof *p);
    p->uStructSize = DICOM_FILMBOXPARAMETERS_SIZE;
    // The escaped text is STANDARD\1,1, one column by one row and so a single image box.
    // CreateFilmBox refuses an empty format, so with this default the struct can be used as it is.
    p->pszImageDisplayFormat = "STANDARD\\1,1";
    // As for the session, -1 keeps the numbers out of the request.
    p->nMaxDensity = p->nMinDensity = p->nIllumination = p->nReflectedAmbientLight = -1;
    return 0;
}
