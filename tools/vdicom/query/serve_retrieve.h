// One C-MOVE or C-GET in progress at `vdicom serve` (PS3.4 C.4.2, C.4.3):
// the instances the identifier selected, sent one C-STORE at a time —
// over a sub-association to the move destination, or back over the
// requesting association for C-GET — with a pending response carrying the
// sub-operation counts after each, and one final response. Everything
// runs in callbacks of the event loop; the owner frees a finished
// retrieve from outside them (Tick, then Finished and Idle).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qr/index.h"
#include "common/store_proposal.h"
#include "vdicom/dataset.h"

class VDicomNet;

namespace serve {

// A move destination named with --peer.
struct Destination {
    std::string title, host;
    unsigned int port = 0;
    bool tls = false;  // the sub-association speaks TLS with the provider's options
};

// PS3.4 C.4.2.1.5 and C.4.3.1.4: statuses of C-MOVE and C-GET.
constexpr unsigned short kRetrieveSuccess = 0x0000;
constexpr unsigned short kRetrievePending = 0xFF00;
constexpr unsigned short kRetrieveCancel = 0xFE00;
constexpr unsigned short kRetrieveWarning = 0xB000;        // sub-operations complete, some failed
constexpr unsigned short kRetrieveOutOfResources = 0xA701;  // cannot count the matches
constexpr unsigned short kRetrieveNoSubOperations = 0xA702; // cannot perform the sub-operations
constexpr unsigned short kRetrieveUnknownDestination = 0xA801;

class SubAssociation;

class Retrieve {
public:
    struct Counts {
        unsigned completed = 0, failed = 0, warning = 0;
    };

    // requestor: the association the C-MOVE or C-GET came on. For C-GET,
    // scpClasses are the storage classes the requestor took the SCP role
    // for (PS3.4 C.5.3); their accepted contexts carry the C-STOREs.
    Retrieve(VDicomNet &requestor, unsigned char contextId, unsigned short messageId, std::string sopClass,
             bool move, std::vector<qr::Instance> instances, std::string ourTitle, std::string originatorTitle,
             std::set<std::string> scpClasses);
    ~Retrieve();
    Retrieve(const Retrieve &) = delete;
    Retrieve &operator=(const Retrieve &) = delete;

    // C-MOVE: opens the sub-association to the destination; C-GET: starts
    // sending. Both may finish at once (nothing to send).
    void Start(const Destination *destination, uint64_t now);
    // C-CANCEL: no sub-operation starts after this one; the final
    // response says Cancel and counts the remaining ones.
    void Cancel();
    // C-GET: a C-STORE response on the requesting association.
    void OnStoreResponse(unsigned short status);
    // Aborts a sub-association (or, for C-GET, the requestor's) that made
    // no progress for the time-out, counting what is left as failed.
    void Tick(uint64_t now);

    unsigned short messageId() const { return messageId_; }
    bool move() const { return move_; }
    // The final response went out (or the requestor is gone).
    bool Finished() const { return finished_; }
    // Finished and the sub-association closed: the object may be freed.
    bool Idle() const;
    const Counts &counts() const { return counts_; }

    // Called by the sub-association.
    void OnLinkConnected(int error);
    void OnLinkAccepted();
    void OnLinkRefused(const std::string &why);
    void OnLinkLost(const std::string &why);

    static constexpr uint64_t kTimeoutMs = 60000;

private:
    friend class SubAssociation;
    void Next();
    void Progress();
    void Final(unsigned short status);
    void FailRemaining();
    void CountFailure(const std::string &uid);
    void CloseLink();
    VDicomNet &Sender();

    VDicomNet &requestor_;
    unsigned char contextId_;
    unsigned short messageId_;
    std::string sopClass_;
    bool move_;
    std::vector<qr::Instance> instances_;
    std::string ourTitle_, originatorTitle_, destinationTitle_;
    std::set<std::string> scpClasses_;
    std::unique_ptr<SubAssociation> link_;
    tool::StoreProposal proposal_;
    size_t next_ = 0;  // instances before next_ were sent or counted
    bool inFlight_ = false, cancelled_ = false, finished_ = false, started_ = false;
    unsigned short subMessageId_ = 0;
    Counts counts_;
    std::vector<std::string> failedUids_;
    size_t failedUidBytes_ = 0;
    uint64_t lastProgress_ = 0;
    VDicomDS current_;
};

}  // namespace serve
