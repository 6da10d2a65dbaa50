// The per-thread event loop that drives network objects: every thread that
// registers a socket owns one loop (epoll plus an eventfd), created on first
// use. A connection is represented by a sink, named by a 64-bit id that is
// never reused, so an event queued for a sink that has since died is simply
// dropped. Readiness follows the asynchronous-select rules that the network
// code was written against:
//   READ    re-enabled only after the owner has received (ReenableRead);
//   WRITE   edge-like: after a connect completes, after registration of a
//           connected socket, after a send that would block (ReenableWrite),
//           and whenever posted;
//   ACCEPT  disabled after each report until the owner accepts (ReenableAccept);
//   CLOSE   reported once, only when no unread data is left;
//   CONNECT reported once when a pending connect completes or fails.
// Readiness and posted events share one FIFO, dispatched on the loop's thread.
#pragma once

#include <cstdint>

namespace vdicom::events {

using SinkId = uint64_t;   // 0 names no sink
using LoopId = uint64_t;   // 0 names no loop

constexpr uint32_t kRead = 1;
constexpr uint32_t kWrite = 2;
constexpr uint32_t kAccept = 8;
constexpr uint32_t kConnect = 16;
constexpr uint32_t kClose = 32;
constexpr uint32_t kIsclQueue = 0xDC00;  // private event of the secure link
constexpr uint32_t kTimer = 0x4000;      // a sink's timer ran out (SetTimer)

// The per-connection values a sink keeps for its owner. The loop itself
// reads only socket (the socket value an event carries) and maintains parent.
struct SinkSlots {
    int socket = -1;           // -1: no socket (descriptor 0 is valid)
    SinkId parent = 0;         // the listening sink of an accepted connection
    void *owner = nullptr;     // the owning object; null once it let go
    uint32_t rxReceived = 0;   // bytes of the current incoming unit so far
    uint32_t rxExpected = 0;   // its total size (header size until known)
    uint8_t *rxBuffer = nullptr;
    uint32_t rxCapacity = 0;   // allocated size of rxBuffer
    void *txHead = nullptr;    // first queued outgoing unit
    void *txTail = nullptr;
    uint32_t txQueued = 0;     // bytes of queued units not completely sent
    void *secure = nullptr;    // the connection's secure layer; null for plain TCP
};

struct SinkHandlers {
    // One event of the sink: error is an errno value (0 for none).
    void (*event)(SinkId sink, int socket, uint32_t event, int error);
    // Final notice, called synchronously by DestroySink while the slots are
    // still readable; the sink is unregistered from readiness already.
    void (*destroyed)(SinkId sink, SinkSlots &slots);
};

// Sinks live in the calling thread's loop; every function below that takes
// a sink fails (null, 0, false) for a sink of another thread or a dead one.
SinkId CreateSink(SinkId parent, const SinkHandlers *handlers);
void DestroySink(SinkId sink);
SinkSlots *Slots(SinkId sink);
bool IsLocalSink(SinkId sink);

// Registers socket for the events in mask (kRead | kWrite | ...); mask 0
// stops all notification for the sink. Returns 0 or an errno value.
int Select(SinkId sink, int socket, uint32_t mask);
// Queues an event for the sink behind those already pending.
bool Post(SinkId sink, uint32_t event);
void ReenableRead(SinkId sink);
void ReenableWrite(SinkId sink);
void ReenableAccept(SinkId sink);

// One timer per sink: after ms milliseconds the sink gets a kTimer event
// (0 cancels). Setting it again replaces the earlier time.
void SetTimer(SinkId sink, uint32_t ms);
// Milliseconds until the sink's timer runs out; kInfinite when none is set.
uint32_t TimerLeft(SinkId sink);
// A listening sink that cannot take connections now (no descriptor left):
// ACCEPT stays off until ms milliseconds have passed or one of its
// accepted connections has ended, whichever comes first.
void PauseAccept(SinkId sink, uint32_t ms);
bool IsListening(SinkId sink);

// Children of a sink in the order they were created.
uint32_t ChildCount(SinkId sink);
SinkId Child(SinkId sink, uint32_t index);

// The calling thread's loop. Pump dispatches pending events: timeout 0
// polls, kInfinite waits until an event was dispatched; a wake or a quit
// request ends the wait early. Returns the number of events dispatched.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
uint32_t Pump(uint32_t timeoutMs);
// Pumps until PostQuit (or PostQuitTo) and returns the quit code.
int Run();
void PostQuit(int code);
// True (and the code) while a quit request waits for Run; Run consumes it.
bool QuitPending(int *code);
// Readable whenever the loop has work (an epoll descriptor); -1 on failure.
int EventFd();
LoopId CurrentLoop();

// Safe from any thread: they fail for a loop whose thread has ended.
bool Wake(LoopId loop);
bool PostQuitTo(LoopId loop, int code);

}  // namespace vdicom::events
