/*
 * Carries out one C-MOVE or C-GET on the serving side by sending the instances as C-STOREs, one at
 * a time. Start opens a link to the destination for a move, or goes straight to Next on the
 * requestor's own association for a get. Next sends one store and returns; OnStoreResponse counts
 * the answer, reports progress and calls Next again. Final sends the last response and sets
 * finished_, which makes later events harmless. The owner has to call Tick regularly for the time
 * limit and keep the object until Idle.
 */
#include "serve_retrieve.h"

#include <cstdio>

#include "common/net_tool.h"
#include "common/store_file.h"
#include "common/syntax_change.h"
#include "common/verbosity.h"
#include "common/tls_options.h"
#include "vdicom/dictionary.h"
#include "vdicom/net.h"

namespace serve {

namespace {

constexpr uint32_t kFailedInstances = 0x00080058;
// The Failed SOP Instance UID List is a UI element: in explicit VR its
// length field has 16 bits, so the list stops short of 64 KiB and the
// counts still tell how many failed.
constexpr size_t kMaxFailedListBytes = 65534;

}  // namespace

// The association to a move destination (PS3.4 C.4.2.3): it reports every
// event to its retrieve, which decides.
class SubAssociation : public VDicomNet {
public:
    // The retrieve owns this link, so the reference stays valid for the link's whole life.
    explicit SubAssociation(Retrieve &op) : op_(op) {}

    void OnConnect(int error) override { op_.OnLinkConnected(error); }
    void OnReceiveAssociateAccept(VDicomAssociate *) override { op_.OnLinkAccepted(); }
    void OnReceiveAssociateReject(unsigned char result, unsigned char source, unsigned char reason) override {
        op_.OnLinkRefused("association rejected (result " + std::to_string(result) + ", source " +
                          std::to_string(source) + ", reason " + std::to_string(reason) + ")");
    }
    void OnReceiveCStoreResponse(unsigned char, unsigned short, const char *, const char *,
                                 unsigned short status) override {
        // The IDs can be ignored because only one store is outstanding at a time.
        op_.OnStoreResponse(status);
    }
    void OnReceiveReleaseRequest() override { SendReleaseResponse(); }
    // Answers the release that CloseLink requested; this completes the orderly end.
    void OnReceiveReleaseResponse() override { Close(); }
    void OnReceiveAbort(unsigned char source, unsigned char reason) override {
        op_.OnLinkLost("aborted (source " + std::to_string(source) + ", reason " + std::to_string(reason) + ")");
    }
    void OnReceive(int error, unsigned char, const unsigned char *, uint32_t) override {
        if (error) op_.OnLinkLost("receive failed (" + std::to_string(error) + ")");
    }
    // Also harmless after our own close, since OnLinkLost ignores events once the retrieve is
    // finished.
    void OnClose(int, VDicomNet *) override { op_.OnLinkLost("the destination closed the connection"); }

private:
    Retrieve &op_;
};

// The requestor is held by reference and must outlive this object. scpClasses limits a get only,
// and the originator title is used for a move only.
Retrieve::Retrieve(VDicomNet &requestor, unsigned char contextId, unsigned short messageId, std::string sopClass,
                   bool move, std::vector<qr::Instance> instances, std::string ourTitle, std::string originatorTitle,
                   std::set<std::string> scpClasses)
    : requestor_(requestor), contextId_(contextId), messageId_(messageId), sopClass_(std::move(sopClass)),
      move_(move), instances_(std::move(instances)), ourTitle_(std::move(ourTitle)),
      originatorTitle_(std::move(originatorTitle)), scpClasses_(std::move(scpClasses)) {}

// Closing in the body means that a callback it causes still finds the members alive.
Retrieve::~Retrieve() {
    if (link_) link_->Close();
}

// For a move this is valid only after Start has created the link.
VDicomNet &Retrieve::Sender() { return move_ ? static_cast<VDicomNet &>(*link_) : requestor_; }

// Finished is not enough: the link may still be waiting for its release response, and destroying
// the object would cut that short.
bool Retrieve::Idle() const { return finished_ && (!link_ || !link_->IsActivated()); }

// destination is read only for a move that has instances; then it must not be null. With no
// instances the answer is success with zero counts, and no link is opened.
void Retrieve::Start(const Destination *destination, uint64_t now) {
    started_ = true;
    lastProgress_ = now;
    if (instances_.empty()) return Final(kRetrieveSuccess);
    if (!move_) return Next();
    destinationTitle_ = destination->title;
    link_ = std::make_unique<SubAssociation>(*this);
    if (destination->tls ? !tool::SecureIfAsked(*link_, true) : false) return OnLinkRefused("TLS cannot be set up");
    // Success here only starts the connection; the work goes on in OnLinkConnected.
    if (int rc = link_->Connect(nullptr, 0, destination->host.c_str(), destination->port))
        OnLinkRefused("cannot connect (" + std::to_string(rc) + ")");
}

void Retrieve::OnLinkConnected(int error) {
    if (finished_) return;
    if (error) return OnLinkRefused("cannot connect (" + std::to_string(error) + ")");
    lastProgress_ = tool::NowMs();
    VDicomAssociate request(1);
    request.SetCalling(ourTitle_.c_str());
    request.SetMaxLength(1, tool::kMaxPduLength);
    request.SetImplementClass(1, tool::kImplementationClass);
    request.SetImplementVersion(1, tool::kImplementationVersion);
    // Instances beyond the 128 contexts get none and count as failed.
    for (const qr::Instance &in : instances_)
        proposal_.Add(tool::StoreItem{in.path, in.sopClass, in.sopInstance, in.transferSyntax});
    // Written after all instances were added, so the request proposes contexts for the whole set.
    proposal_.Write(request);
    request.SetCalled(destinationTitle_.c_str());
    if (int rc = link_->SendAssociateRequest(&request))
        OnLinkRefused("cannot request the association (" + std::to_string(rc) + ")");
}

void Retrieve::OnLinkAccepted() {
    if (finished_) return;
    lastProgress_ = tool::NowMs();
    Next();
}

// Nothing has been sent yet, so each instance counts as failed: with 5 instances the response
// reports 5 failed. FailRemaining has to run before Final, which builds the UID list from what was
// counted.
void Retrieve::OnLinkRefused(const std::string &why) {
    if (finished_) return;
    std::fprintf(stderr, "vdicom serve: move destination %s: %s\n", destinationTitle_.c_str(), why.c_str());
    FailRemaining();
    Final(kRetrieveNoSubOperations);
}

void Retrieve::OnLinkLost(const std::string &why) {
    if (finished_) return;
    std::fprintf(stderr, "vdicom serve: move destination %s: %s\n", destinationTitle_.c_str(), why.c_str());
    // next_ already points past the store in flight, hence the minus 1. With 10 instances, 4
    // completed and the fifth out, next_ is 5: index 4 fails here, 5 to 9 below, making 6 failed
    // and a warning status.
    if (inFlight_) {
        inFlight_ = false;
        CountFailure(instances_[next_ - 1].sopInstance);
    }
    FailRemaining();
    Final(counts_.completed + counts_.warning ? kRetrieveWarning : kRetrieveNoSubOperations);
}

// When a store is out this only sets the flag; Next sees it after the response and ends with the
// cancel status.
void Retrieve::Cancel() {
    if (finished_) return;
    cancelled_ = true;
    // With a C-STORE out, its response ends the operation; before the
    // first (a sub-association still being set up) it ends now.
    if (!inFlight_) Final(kRetrieveCancel);
}

void Retrieve::OnStoreResponse(unsigned short status) {
    // A response without a store in flight must not count, as next_ - 1 would name the wrong
    // instance or none.
    if (!inFlight_ || finished_) return;
    inFlight_ = false;
    lastProgress_ = tool::NowMs();
    // PS3.4 C.4.2.3.1: a warning status of the sub-operation counts as a
    // warning, any other failure as failed.
    if (status == 0x0000) ++counts_.completed;
    else if (tool::IsStoredStatus(status)) ++counts_.warning;
    else CountFailure(instances_[next_ - 1].sopInstance);
    // Comes before Next so that the pending response goes out ahead of the next store.
    Progress();
    Next();
}

// The failed count goes up even when the list is full. The extra byte per UID is its separator: a
// 64-character UID takes 65 bytes, so 1008 of them fit.
void Retrieve::CountFailure(const std::string &uid) {
    ++counts_.failed;
    if (failedUidBytes_ + uid.size() + 1 > kMaxFailedListBytes) return;
    failedUidBytes_ += uid.size() + 1;
    failedUids_.push_back(uid);
}

// Leaves next_ at the end, so nothing more can be sent and a cancelled retrieve reports none
// remaining.
void Retrieve::FailRemaining() {
    for (; next_ < instances_.size(); ++next_) CountFailure(instances_[next_].sopInstance);
}

void Retrieve::Progress() {
    const size_t remaining = instances_.size() - next_;
    // The final response follows at once when nothing remains; after a
    // cancel the final response carries the counts.
    if (remaining == 0 || cancelled_) return;
    // The count is a 16-bit field: 70000 left are reported as 65535 instead of wrapping to 4464.
    const unsigned short left = static_cast<unsigned short>(remaining > 0xFFFF ? 0xFFFF : remaining);
    if (move_)
        requestor_.SendCMoveResponse(contextId_, messageId_, sopClass_.c_str(), kRetrievePending, left,
                                     static_cast<unsigned short>(counts_.completed),
                                     static_cast<unsigned short>(counts_.failed),
                                     static_cast<unsigned short>(counts_.warning), nullptr);
    else
        requestor_.SendCGetResponse(contextId_, messageId_, sopClass_.c_str(), kRetrievePending, left,
                                    static_cast<unsigned short>(counts_.completed),
                                    static_cast<unsigned short>(counts_.failed),
                                    static_cast<unsigned short>(counts_.warning), nullptr);
}

// Loops only over instances that cannot be sent. It returns with one store in flight or with the
// retrieve finished, so it must not be called while a store is out.
void Retrieve::Next() {
    while (!finished_) {
        // The requestor is gone: nobody wants the rest.
        if (!requestor_.IsAssociated()) {
            finished_ = true;
            CloseLink();
            return;
        }
        if (cancelled_) return Final(kRetrieveCancel);
        if (next_ >= instances_.size()) {
            // All failed gives kRetrieveNoSubOperations, 2 completed and 1 failed gives a warning,
            // and no failures or warnings gives success.
            unsigned short status = kRetrieveSuccess;
            if (counts_.failed && !counts_.completed && !counts_.warning) status = kRetrieveNoSubOperations;
            else if (counts_.failed || counts_.warning) status = kRetrieveWarning;
            return Final(status);
        }
        // Advanced before the outcome is known; this is why the others use next_ - 1 for the
        // current instance.
        const qr::Instance &in = instances_[next_++];
        const tool::StoreItem item{in.path, in.sopClass, in.sopInstance, in.transferSyntax};
        VDicomAssociate *accepted = Sender().GetAssociate();
        // A destination that took none of the file's compressed syntax
        // gets it decompressed on an uncompressed context.
        bool decompress = false;
        unsigned char id = accepted ? tool::AcceptedContextFor(*accepted, item, &decompress) : 0;
        // C-GET: only a class the requestor took the SCP role for.
        if (!move_ && !scpClasses_.count(in.sopClass)) id = 0;
        // From here each step runs only while rc is 0, so one that fails leads straight to the
        // failure count below.
        int rc = id ? 0 : -1;
        if (rc == 0 && current_.LoadDS(in.path.c_str(), 0) != 0) rc = -1;
        if (rc == 0 && decompress) {
            std::string why;
            if (tool::ChangeSyntax(current_, tool::kExplicitLittle, 0, &why)) {
                tool::Note("serve", "%s: decompressed for %s", in.path.c_str(),
                           move_ ? destinationTitle_.c_str() : "the C-GET requestor");
            } else {
                std::fprintf(stderr, "vdicom serve: %s: %s\n", in.path.c_str(), why.c_str());
                current_.ResetDS();
                rc = -1;
            }
        }
        if (rc == 0) {
            // A move names the original requestor and its message ID, so the destination can tell
            // which C-MOVE caused the store. A get passes neither, as the stores go to the
            // requestor itself.
            rc = Sender().SendCStoreRequest(id, ++subMessageId_, in.sopClass.c_str(), in.sopInstance.c_str(),
                                            DICOM_PRIORITY_MEDIUM, move_ ? originatorTitle_.c_str() : nullptr,
                                            move_ ? messageId_ : 0, &current_);
            // The message is queued whole: the set is no longer needed.
            current_.ResetDS();
        }
        // OnStoreResponse picks up from here.
        if (rc == 0) {
            inFlight_ = true;
            return;
        }
        CountFailure(in.sopInstance);
        // Tells a single bad instance from a lost association. The instance is already counted and
        // inFlight_ is false, so OnLinkLost does not count it twice. For a get there is nobody
        // left to answer.
        if (!Sender().IsAssociated()) {
            if (move_) return OnLinkLost("the sub-association ended");
            finished_ = true;
            return;
        }
        Progress();
    }
}

// Only the first call sends anything. finished_ is set before the response and the close, so
// events they cause cannot start a second one.
void Retrieve::Final(unsigned short status) {
    if (finished_) return;
    finished_ = true;
    lastProgress_ = tool::NowMs();
    VDicomDS identifier;
    bool withList = false;
    // PS3.4 C.4.2.1.5: the failed instances are listed in the identifier
    // of a final response that reports failures.
    if (!failedUids_.empty() && status != kRetrieveSuccess) {
        std::string values;
        // Each UID keeps its own terminator, so the buffer is a row of C strings: 1.2 and 1.3 take
        // 8 bytes and are passed with a count of 2.
        for (const std::string &uid : failedUids_) values.append(uid).push_back('\0');
        _DICOMELEMENT *e =
            identifier.InsertElement(nullptr, 0, kFailedInstances, DICOM_VR_CODE('U', 'I'), 0, DICOM_APPEND);
        withList = e && identifier.SetStringValue(e, values.data(), static_cast<uint32_t>(failedUids_.size()));
    }
    // Only a cancel leaves instances unsent: with 10 instances and a cancel after the fourth
    // answer, next_ is 4 and 6 remain.
    const size_t remaining = cancelled_ ? instances_.size() - next_ : 0;
    const unsigned short left = static_cast<unsigned short>(remaining > 0xFFFF ? 0xFFFF : remaining);
    const auto completed = static_cast<unsigned short>(counts_.completed);
    const auto failed = static_cast<unsigned short>(counts_.failed);
    const auto warning = static_cast<unsigned short>(counts_.warning);
    if (move_)
        requestor_.SendCMoveResponse(contextId_, messageId_, sopClass_.c_str(), status, left, completed, failed,
                                     warning, withList ? &identifier : nullptr);
    else
        requestor_.SendCGetResponse(contextId_, messageId_, sopClass_.c_str(), status, left, completed, failed,
                                    warning, withList ? &identifier : nullptr);
    CloseLink();
}

// While the release is pending Idle stays false; if the request cannot be sent the link is closed
// at once.
void Retrieve::CloseLink() {
    if (!link_) return;
    if (link_->IsAssociated() && link_->SendReleaseRequest() == 0) return;  // the response closes it
    link_->Close();
}

// now must come from the same clock as tool::NowMs and not lie before lastProgress_: the
// difference is unsigned and would wrap to a huge value.
void Retrieve::Tick(uint64_t now) {
    if (!started_ || now - lastProgress_ <= kTimeoutMs) return;
    if (finished_) {
        // A destination that never answers our release.
        if (link_ && link_->IsActivated()) link_->Close();
        return;
    }
    if (move_) {
        // Only the link is aborted. The requestor's association stays up, so OnLinkLost can still
        // send it the final response with the unsent instances counted as failed.
        if (link_ && link_->IsAssociated()) link_->SendAbort(0, 0);
        if (link_) link_->Close();
        OnLinkLost("no progress for 60 s");
        return;
    }
    // C-GET: the requestor stopped answering its own sub-operations; the
    // association ends, so no final response could reach it.
    finished_ = true;
    requestor_.SendAbort(2, 0);
    requestor_.Close();
}

}  // namespace serve
