/*
 * Answers the DICOM requests of each connected peer and looks after the connections themselves. A
 * Listener turns an accepted connection into a Session, ticks it from the main loop and drops it
 * once it is no longer connected. Requests reach the Session as callbacks: a store goes to the
 * folder and then the index, a C-FIND opens a cursor that is drained in batches, and C-MOVE and
 * C-GET hand the selected instances to a Retrieve. Sessions share one Server, whose index they use
 * and whose live count limits new associations. Finished retrieves and ended sessions are freed in
 * Tick, outside the callbacks that may still be running on them.
 */
#include "serve_session.h"

#include <cstdio>
#include <cstring>

#include "common/net_tool.h"
#include "common/store_file.h"
#include "common/tls_options.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace serve {

namespace {

// C-FIND responses queued at once. The next few go out once the queue
// has drained and the loop has read what came meanwhile, so a C-CANCEL
// is seen between them.
constexpr size_t kFindBatch = 8;

// PS3.4 C.4.1.1.4: statuses of C-FIND; PS3.7 C.4: general ones.
constexpr unsigned short kFindSuccess = 0x0000;
constexpr unsigned short kFindPending = 0xFF00;
constexpr unsigned short kFindCancel = 0xFE00;
// Also the answer to a C-FIND that arrives while another operation runs.
constexpr unsigned short kFindOutOfResources = 0xA700;
constexpr unsigned short kNoSuchClass = 0x0122;

// The parsed model and service are thrown away here; the request handlers parse the class again
// and check that the service fits the command.
bool IsQueryRetrieveClass(const char *uid) {
    qr::Model model;
    qr::Service service;
    return qr::ParseSopClass(uid, &model, &service);
}

// AE titles are padded with spaces on the wire, so they are trimmed before they are compared or
// looked up: " STORE  " becomes "STORE". Null gives an empty string, and spaces inside the title
// stay.
std::string Trimmed(const char *text) {
    std::string s = text ? text : "";
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

// Elements are appended, so callers put them in ascending tag order, as a command set requires.
bool Put(VDicomDS &ds, uint32_t tag, unsigned short vr, const char *text) {
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, vr, 0, DICOM_APPEND);
    return e && ds.SetStringValue(e, text, 1);
}

bool Put(VDicomDS &ds, uint32_t tag, unsigned short value) {
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, DICOM_VR_CODE('U', 'S'), 0, DICOM_APPEND);
    // The setter takes signed shorts; the cast keeps the 16 bits, so status 0xA701 is passed as
    // -22783 and is still A701 as a bit pattern.
    const short v = static_cast<short>(value);
    return e && ds.SetShortValue(e, &v, 1);
}

// What a peer is told of a failure: what was wrong with its identifier,
// but of the index's own failures (which name the database) only that
// there was one; the log has the whole message.
std::string PeerComment(unsigned short status, const std::string &error) {
    // Other statuses concern the peer's own request, so their text goes back unchanged.
    if (status != qr::kStatusUnableToProcess) return error;
    std::fprintf(stderr, "vdicom serve: %s\n", error.c_str());
    return "the index cannot be read";
}

}  // namespace

Session::Session(Server &server) : server_(server) {}

// Undoes the increment made when the accept was sent. A session that was rejected or never asked
// has counted_ false and must leave the count alone, or the unsigned number would drop below the
// real one and could wrap.
Session::~Session() {
    if (counted_) --server_.live;
}

void Session::OnReceiveAssociateRequest(VDicomAssociate *request) {
    // Only associations count: a connection that never asks is ended by
    // the association time-out, and cannot keep others out.
    if (server_.limits.maxConnections && server_.live >= server_.limits.maxConnections) {
        // A limit of 0 turns the check off. With a limit of 2 and two live sessions the third
        // request is rejected; a place comes free when a session is destroyed, not at the moment
        // its peer disconnects.
        tool::RejectOverLimit(*this);
        return;
    }
    // Set before the title check, so that both the rejection message and the summary line can name
    // the peer.
    calling_ = Trimmed(request->GetCalling());
    char address[64] = "";
    unsigned int port = 0;
    GetPeerInfo(address, &port);
    peer_ = std::string(address) + ":" + std::to_string(port);
    if (server_.requireCalled && Trimmed(request->GetCalled()) != server_.title) {
        std::fprintf(stderr, "vdicom serve: %s (%s) called \"%s\", not \"%s\": rejected\n", calling_.c_str(),
                     peer_.c_str(), Trimmed(request->GetCalled()).c_str(), server_.title.c_str());
        // PS3.8 9.3.4: rejected permanently (1), by the service user (1), called AE title not
        // recognized (7).
        SendAssociateReject(1, 1, 7);
        return;
    }

    VDicomAssociate accept(0);
    accept.SetCalled(request->GetCalled());
    accept.SetCalling(request->GetCalling());
    accept.SetMaxLength(1, tool::kMaxPduLength);
    accept.SetImplementClass(1, tool::kImplementationClass);
    accept.SetImplementVersion(1, tool::kImplementationVersion);
    std::set<std::string> answeredRoles;
    // Each proposed context gets an answer under its own id, refused ones included, since the
    // requestor matches results to its proposals by id.
    for (uint32_t i = 0, n = request->GetPresentationCount(); i < n; ++i) {
        const unsigned char id = request->GetPresentation(i);
        const char *abstract = request->GetAbstract(id);
        const bool storage = tool::IsStorageClass(abstract);
        const bool known = abstract && (storage || IsQueryRetrieveClass(abstract) ||
                                        !std::strcmp(abstract, tool::kVerificationClass));
        // Storage contexts take any syntax our writer can store as it came;
        // the others carry small identifiers in a plain syntax.
        const char *chosen = nullptr;
        // The requestor's order decides: the first syntax we can take wins and ends the loop. A
        // null from GetTransfer marks the end of the list, and an unknown class skips the search
        // altogether.
        for (uint32_t k = 0; known && !chosen && request->GetTransfer(id, k); ++k) {
            const char *syntax = request->GetTransfer(id, k);
            if (storage ? tool::IsAcceptedSyntax(syntax) : tool::IsUncompressedSyntax(syntax)) chosen = syntax;
        }
        // PS3.8 9.3.3.2: 3 abstract syntax not supported, 4 transfer
        // syntaxes not supported.
        const unsigned char result = known ? (chosen ? 0 : 4) : 3;
        accept.AddPresentation(id, result, abstract);
        // A transfer syntax item has to be present even in a refused context, where its value
        // means nothing; Implicit Little Endian fills the place.
        accept.AddTransfer(id, chosen ? chosen : tool::kImplicitLittle);
        // PS3.7 D.3.3.4: a role selection is answered once per SOP class.
        // For a storage class we take the roles as proposed: the requestor
        // as SCP receives the C-STOREs of its C-GET (PS3.4 C.5.3). For the
        // other classes we are SCP only.
        const unsigned char first = request->FindAbstract(abstract);
        // Roles are read from the context FindAbstract returns but answered on the first accepted
        // one. If a class is proposed in contexts 1 and 3 and 1 is refused for its syntaxes, the
        // answer goes out with 3, because a refused context never enters answeredRoles.
        if (result != 0 || !first || !request->IsRoleSelect(first) || answeredRoles.count(abstract)) continue;
        answeredRoles.insert(abstract);
        const unsigned char scu = request->GetUserRole(first) ? 1 : 0;
        const unsigned char scp = storage && request->GetProviderRole(first) ? 1 : 0;
        accept.SetRoleSelect(id, 1, scu, scp);
        if (scp) scpClasses_.insert(abstract);
    }
    // Counted only once the accept was sent, and counted_ records it for the destructor.
    // associations is a running total; live goes down again.
    if (SendAssociateAccept(&accept) == 0) {
        ++server_.associations;
        ++server_.live;
        counted_ = true;
    }
}

void Session::OnReceiveReleaseRequest() { SendReleaseResponse(); }

// PS3.8 9.2 (AA-3): the side that receives an A-ABORT closes the
// connection; the peer waits for that before it lets go.
void Session::OnReceiveAbort(unsigned char, unsigned char) { Close(); }

void Session::OnReceiveCEchoRequest(unsigned char id, unsigned short messageId, const char *sopClass) {
    ++echoes_;
    SendCEchoResponse(id, messageId, sopClass, 0x0000);
}

void Session::OnReceiveCStoreRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                     const char *sopInstance, unsigned short, const char *, unsigned short,
                                     VDicomDS *data) {
    std::string path, error;
    // The status comes from storing the file alone; an indexing failure further down is logged but
    // does not change it. A request without a data set is never written.
    const unsigned short status =
        data ? tool::StoreReceived(*data, server_.dir, sopClass, sopInstance, calling_.c_str(), &path, &error,
                                    server_.sync)
             : tool::kStoreCannotUnderstand;
    if (status == tool::kStoreSuccess) {
        ++stored_;
        // The file is in the folder either way; an index that missed it
        // finds it at the next start.
        if (!server_.index.Add(path, &error))
            std::fprintf(stderr, "vdicom serve: %s: not indexed: %s\n", path.c_str(), error.c_str());
        for (const std::string &note : server_.index.TakeNotes()) std::fprintf(stderr, "vdicom serve: %s\n", note.c_str());
    } else {
        ++storeFailed_;
        std::fprintf(stderr, "vdicom serve: %s\n", data ? error.c_str() : "a C-STORE without a data set");
    }
    // Sent on both paths, after the file and the index have been dealt with, so a success answer
    // never precedes the write.
    SendCStoreResponse(id, messageId, sopClass, sopInstance, status);
}

void Session::OnReceiveCStoreResponse(unsigned char, unsigned short, const char *, const char *,
                                      unsigned short status) {
    // The stores of a C-MOVE travel over its sub-association, so a response arriving here can only
    // belong to a C-GET. One that comes after the retrieve was retired finds retrieve_ null and is
    // dropped.
    if (retrieve_ && !retrieve_->move()) retrieve_->OnStoreResponse(status);
}

void Session::SendFailure(unsigned char id, unsigned short field, unsigned short messageId, const char *sopClass,
                          unsigned short status, const std::string &comment) {
    // The log line shows the comment before it is cut to 64 for the peer.
    std::fprintf(stderr, "vdicom serve: %s: status 0x%04X: %s\n", calling_.c_str(), status, comment.c_str());
    VDicomDS command;
    // PS3.7 C.4: an Error Comment holds at most 64 characters (LO).
    const std::string text = comment.substr(0, 64);
    // The chain stops at the first element that cannot be added, and sending is its last step, so
    // the plain response below goes out only if this one did not. The response bit turns the
    // request's command field into that of its answer: C-FIND 0x0020 becomes 0x8020.
    if (!Put(command, 0x00000002, DICOM_VR_CODE('U', 'I'), sopClass) ||
        !Put(command, 0x00000100, static_cast<unsigned short>(field | DICOM_RESPONSE)) ||
        !Put(command, 0x00000120, messageId) || !Put(command, 0x00000900, status) ||
        !Put(command, 0x00000902, DICOM_VR_CODE('L', 'O'), text.c_str()) || SendData(id, &command, nullptr) != 0) {
        // Without the comment, then.
        if (field == DICOM_C_FIND) SendCFindResponse(id, messageId, sopClass, status, nullptr);
        else if (field == DICOM_C_MOVE) SendCMoveResponse(id, messageId, sopClass, status, 0, 0, 0, 0, nullptr);
        else SendCGetResponse(id, messageId, sopClass, status, 0, 0, 0, 0, nullptr);
    }
}

// A finished retrieve does not count, even if its sub-association is still closing; StartRetrieve
// moves it aside before it begins another.
bool Session::Busy() const { return find_ || (retrieve_ && !retrieve_->Finished()); }

bool Session::Ready() const { return find_ && GetQueueSend() == 0; }

void Session::OnReceiveCFindRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                    unsigned short, VDicomDS *data) {
    qr::Model model;
    qr::Service service;
    if (Busy())
        return SendFailure(id, DICOM_C_FIND, messageId, sopClass, kFindOutOfResources,
                           "another operation is in progress");
    if (!qr::ParseSopClass(sopClass, &model, &service) || service != qr::Service::Find)
        return SendFailure(id, DICOM_C_FIND, messageId, sopClass, kNoSuchClass, "not a C-FIND SOP class");
    if (!data)
        return SendFailure(id, DICOM_C_FIND, messageId, sopClass, qr::kStatusIdentifierDoesNotMatch,
                           "no identifier");
    // Built aside and moved into find_ only when parsing and the index query have both succeeded,
    // so a refused request leaves the session free for the next one.
    auto find = std::make_unique<Find>();
    std::string error;
    unsigned short status = qr::ParseIdentifier(*data, model, &find->query, &error);
    if (status == 0) status = server_.index.StartFind(find->query, &find->cursor, &error);
    if (status != 0) return SendFailure(id, DICOM_C_FIND, messageId, sopClass, status, PeerComment(status, error));
    find->contextId = id;
    find->messageId = messageId;
    find->sopClass = sopClass;
    find_ = std::move(find);
    ++finds_;
    // The first batch goes out from this callback; Tick sends the later ones.
    PumpFind();
}

// Sends up to kFindBatch pending responses, or ends the find. With 20 matches three calls send 8,
// 8 and 4, the third adding the final success; with exactly 8, the success waits for a second
// call. f refers into find_, so each reset is followed at once by a return.
void Session::PumpFind() {
    if (!find_) return;
    Find &f = *find_;
    for (size_t sent = 0; sent < kFindBatch; ++sent) {
        std::vector<qr::KeyValue> values;
        if (!f.cursor->Next(&values)) {
            // Next returns false both at the end of the matches and on an error; a nonzero cursor
            // status tells the two apart. Without this test a failed read would be reported as a
            // complete result.
            if (f.cursor->status())
                SendFailure(f.contextId, DICOM_C_FIND, f.messageId, f.sopClass.c_str(), f.cursor->status(),
                            PeerComment(f.cursor->status(), f.cursor->error()));
            else
                SendCFindResponse(f.contextId, f.messageId, f.sopClass.c_str(), kFindSuccess, nullptr);
            find_.reset();
            return;
        }
        VDicomDS identifier;
        if (!qr::BuildIdentifier(f.query, values, &identifier)) {
            SendFailure(f.contextId, DICOM_C_FIND, f.messageId, f.sopClass.c_str(), qr::kStatusUnableToProcess,
                        "cannot build a response identifier");
            find_.reset();
            return;
        }
        if (SendCFindResponse(f.contextId, f.messageId, f.sopClass.c_str(), kFindPending, &identifier) != 0) {
            // The association is gone or broken; nothing more can be said.
            find_.reset();
            return;
        }
        ++matches_;
    }
}

void Session::OnReceiveCMoveRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                    unsigned short, const char *destination, VDicomDS *data) {
    StartRetrieve(id, messageId, sopClass, true, destination, data);
}

void Session::OnReceiveCGetRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                   unsigned short, VDicomDS *data) {
    StartRetrieve(id, messageId, sopClass, false, nullptr, data);
}

void Session::StartRetrieve(unsigned char id, unsigned short messageId, const char *sopClass, bool move,
                            const char *destination, VDicomDS *data) {
    const unsigned short field = move ? DICOM_C_MOVE : DICOM_C_GET;
    qr::Model model;
    qr::Service service;
    if (Busy())
        return SendFailure(id, field, messageId, sopClass, kRetrieveOutOfResources,
                           "another operation is in progress");
    // Must come before retrieve_ is assigned below: overwriting a finished retrieve would destroy
    // it while its sub-association may still be closing, and lose its counts for the summary.
    Retire();
    if (!qr::ParseSopClass(sopClass, &model, &service) || service != (move ? qr::Service::Move : qr::Service::Get))
        return SendFailure(id, field, messageId, sopClass, kNoSuchClass,
                           move ? "not a C-MOVE SOP class" : "not a C-GET SOP class");
    const Destination *target = nullptr;
    if (move) {
        // Only peers named on the command line are ever contacted.
        auto it = server_.peers.find(Trimmed(destination));
        if (it == server_.peers.end())
            return SendFailure(id, field, messageId, sopClass, kRetrieveUnknownDestination,
                               "unknown move destination " + Trimmed(destination));
        // Points into the server's peer map; stays null for a C-GET, which sends back over this
        // association.
        target = &it->second;
    }
    if (!data)
        return SendFailure(id, field, messageId, sopClass, qr::kStatusIdentifierDoesNotMatch, "no identifier");
    qr::Query query;
    std::vector<qr::Instance> instances;
    std::string error;
    unsigned short status = qr::ParseIdentifier(*data, model, &query, &error);
    if (status == 0) status = server_.index.Select(query, &instances, &error);
    if (status != 0) return SendFailure(id, field, messageId, sopClass, status, PeerComment(status, error));
    // Requests refused above are not counted as moves or gets.
    ++(move ? moves_ : gets_);
    retrieve_ = std::make_unique<serve::Retrieve>(*this, id, messageId, sopClass, move, std::move(instances),
                                                  server_.title, calling_, scpClasses_);
    // Started only after retrieve_ holds it, since the callbacks find it there. With nothing to
    // send it may finish at once, and Busy is then false again.
    retrieve_->Start(target, tool::NowMs());
}

// The message id is that of the request to be cancelled. A find is ended here, its unread matches
// dropped with the cursor: cancelled after 8 of 20, the other 12 are never sent. A retrieve sends
// its own final response.
void Session::OnReceiveCCancelRequest(unsigned char, unsigned short messageId) {
    if (find_ && find_->messageId == messageId) {
        SendCFindResponse(find_->contextId, messageId, find_->sopClass.c_str(), kFindCancel, nullptr);
        find_.reset();
    } else if (retrieve_ && retrieve_->messageId() == messageId) {
        retrieve_->Cancel();
    }
    // PS3.7 9.3.2.3: a cancel of an operation that has ended is ignored.
}

// Adds the counts to the session's totals and empties retrieve_, so Summary cannot count them
// twice. Warnings count as sent: 5 completed, 1 warning and 2 failed add 6 and 2.
void Session::Retire() {
    if (!retrieve_ || !retrieve_->Finished()) return;
    subCompleted_ += retrieve_->counts().completed + retrieve_->counts().warning;
    subFailed_ += retrieve_->counts().failed;
    done_.push_back(std::move(retrieve_));
}

void Session::Tick(uint64_t now) {
    if (Ready()) PumpFind();
    if (retrieve_) retrieve_->Tick(now);
    // Retired retrieves are still ticked, so that the time-out also bounds a sub-association that
    // is slow to close.
    for (auto &r : done_) r->Tick(now);
    Retire();
    // After an erase the next element has moved to index i, so i advances only when nothing was
    // removed.
    for (size_t i = 0; i < done_.size();) {
        if (done_[i]->Idle()) done_.erase(done_.begin() + long(i));
        else ++i;
    }
}

std::string Session::Summary() const {
    unsigned completed = subCompleted_, failed = subFailed_;
    // A retrieve not yet retired, perhaps cut off by the end of the association, has its counts
    // only in the object itself.
    if (retrieve_) {
        completed += retrieve_->counts().completed + retrieve_->counts().warning;
        failed += retrieve_->counts().failed;
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "association from %s (%s): %u stored, %u refused, %u echoes, %u queries (%u matches), "
                  "%u moves, %u gets (%u sent, %u failed)",
                  calling_.empty() ? "?" : calling_.c_str(), peer_.c_str(), stored_, storeFailed_, echoes_, finds_,
                  matches_, moves_, gets_, completed, failed);
    return line;
}

void Listener::OnAccept(int error) {
    if (error) return;
    auto session = std::make_unique<Session>(server_);
    server_.limits.Apply(*session);
    // Limits and TLS are set up before the connection is accepted. If either step fails the
    // session is not kept, and the unique_ptr frees it on return.
    if (tool::SecureIfAsked(*session) && Accept(session.get()) == 0) sessions_.push_back(std::move(session));
}

bool Listener::Ready() const {
    for (const auto &s : sessions_)
        if (s->Ready()) return true;
    return false;
}

void Listener::Tick() {
    const uint64_t now = tool::NowMs();
    for (size_t i = 0; i < sessions_.size();) {
        // Ticked before the connection is tested, so finished work is retired before the summary
        // is printed. Erasing the session then runs its destructor, which gives its place back to
        // the live count.
        sessions_[i]->Tick(now);
        if (sessions_[i]->IsConnected()) {
            ++i;
            continue;
        }
        ++ended_;
        std::printf("%s\n", sessions_[i]->Summary().c_str());
        std::fflush(stdout);
        sessions_.erase(sessions_.begin() + long(i));
    }
}

}  // namespace serve
