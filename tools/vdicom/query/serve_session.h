// One association at `vdicom serve`: it accepts verification, the storage
// classes and the query/retrieve classes, stores what it receives into
// the folder and its index, answers C-FIND from the index a few matches at
// a time, and runs C-MOVE and C-GET as a Retrieve. One operation at a time
// (asynchronous operations are not negotiated), C-CANCEL honoured.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/net_limits.h"
#include "qr/index.h"
#include "serve_retrieve.h"
#include "vdicom/net.h"

namespace serve {

// What every association shares: the options and the folder's index.
struct Server {
    std::string title = "VDICOM-QR";
    std::string dir;
    std::map<std::string, Destination> peers;  // by AE title
    qr::Index index;
    std::string indexConninfo;  // PostgreSQL's; empty: the folder's SQLite file
    unsigned associations = 0;  // numbers the summary lines
    bool sync = true;           // stored files reach the disk before success is answered
    tool::NetLimits limits = tool::NetLimits::Provider();
    unsigned live = 0;  // accepted associations whose session exists
    // --require-called-aet: associations addressed to another title are
    // rejected (PS3.8 9.3.4: called AE title not recognized).
    bool requireCalled = false;
};

class Session : public VDicomNet {
public:
    explicit Session(Server &server);
    ~Session() override;

    // Outside callbacks, from the main loop: continues a C-FIND whose
    // responses wait for the send queue, bounds a retrieve, and frees a
    // finished one.
    void Tick(uint64_t now);
    // A C-FIND waits for its next responses and the send queue is empty:
    // the main loop should come back without waiting.
    bool Ready() const;
    // The one line said of the association when it ended.
    std::string Summary() const;

    void OnReceiveAssociateRequest(VDicomAssociate *request) override;
    void OnReceiveReleaseRequest() override;
    void OnReceiveAbort(unsigned char source, unsigned char reason) override;
    void OnReceiveCEchoRequest(unsigned char id, unsigned short messageId, const char *sopClass) override;
    void OnReceiveCStoreRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                const char *sopInstance, unsigned short priority, const char *moveOriginator,
                                unsigned short moveOriginatorId, VDicomDS *data) override;
    void OnReceiveCStoreResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                 const char *sopInstance, unsigned short status) override;
    void OnReceiveCFindRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                               unsigned short priority, VDicomDS *data) override;
    void OnReceiveCMoveRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                               unsigned short priority, const char *destination, VDicomDS *data) override;
    void OnReceiveCGetRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                              unsigned short priority, VDicomDS *data) override;
    void OnReceiveCCancelRequest(unsigned char id, unsigned short messageId) override;

private:
    // A C-FIND whose matches are being sent.
    struct Find {
        unsigned char contextId = 0;
        unsigned short messageId = 0;
        std::string sopClass;
        qr::Query query;
        // The matches are read from the index as the responses go out.
        std::unique_ptr<qr::FindCursor> cursor;
    };

    bool Busy() const;
    void Retire();
    void PumpFind();
    void StartRetrieve(unsigned char id, unsigned short messageId, const char *sopClass, bool move,
                       const char *destination, VDicomDS *data);
    // A final response with a failure status and an Error Comment
    // (PS3.7 C.4: (0000,0902)), written as our own command set since the
    // senders have no argument for it.
    void SendFailure(unsigned char id, unsigned short field, unsigned short messageId, const char *sopClass,
                     unsigned short status, const std::string &comment);

    Server &server_;
    bool counted_ = false;  // in server_.live
    std::string calling_, peer_;
    std::set<std::string> scpClasses_;  // storage classes the requestor is SCP for (C-GET)
    std::unique_ptr<Find> find_;
    std::unique_ptr<serve::Retrieve> retrieve_;
    std::vector<std::unique_ptr<serve::Retrieve>> done_;  // finished, waiting for their link to close
    unsigned stored_ = 0, storeFailed_ = 0, echoes_ = 0, finds_ = 0, matches_ = 0, moves_ = 0, gets_ = 0;
    unsigned subCompleted_ = 0, subFailed_ = 0;
};

// The listening port: every accepted connection becomes a Session.
class Listener : public VDicomNet {
public:
    explicit Listener(Server &server) : server_(server) {}
    void OnAccept(int error) override;
    // Some C-FIND waits for an empty send queue: the loop should come
    // back without waiting.
    bool Ready() const;
    // From the main loop, outside every callback: ticks the sessions, and
    // prints the summary line of each whose connection has ended and
    // frees it.
    void Tick();
    // Associations that have ended.
    unsigned ended() const { return ended_; }

private:
    Server &server_;
    std::vector<std::unique_ptr<Session>> sessions_;
    unsigned ended_ = 0;
};

}  // namespace serve
