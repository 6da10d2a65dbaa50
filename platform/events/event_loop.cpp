/*
 * Runs one epoll loop per thread and turns socket readiness, timers and posted events into calls
 * on sink handlers. Select sorts a socket into listening, connected or connecting, and Update
 * hands the matching interest to epoll. Pump then drives each round: Gather collects reports,
 * Readiness turns them into queue entries, FireTimers adds the due timers, and the queue is
 * dispatched. A read, write or accept report disarms that kind of event until the owner calls the
 * matching Reenable function. Other threads reach a loop through Wake and PostQuitTo, which use
 * the mutex-guarded registry, the atomics and the eventfd; sinks, queue and timers belong to the
 * loop's own thread.
 */
#include "platform/events/event_loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "foundation/no_destroy.h"

namespace vdicom::events {
namespace {

// epoll data value of the loop's own eventfd; sink ids start at 1.
constexpr uint64_t kWakeKey = 0;

// Ids are handed out once and not reused, so a queued event or timer entry that outlives its sink
// fails the lookup in Find instead of reaching a newer sink.
std::atomic<uint64_t> g_nextSinkId{1};
std::atomic<uint64_t> g_nextLoopId{1};

// The armed flags say which events the owner may hear next, mask says which it wants at all;
// Update asks epoll for what passes both. Sinks are held by pointer in the loop's map, so a Sink
// reference survives a rehash.
struct Sink {
    SinkId id = 0;
    SinkSlots slots;
    const SinkHandlers *handlers = nullptr;
    std::vector<SinkId> children;  // creation order
    int fd = -1;                   // socket registered with epoll
    uint32_t mask = 0;             // events the owner asked for
    // Still true while a one-shot report has the descriptor disabled; it decides between adding
    // and modifying in Update.
    bool inEpoll = false;
    bool listening = false;
    bool connectPending = false;
    bool readArmed = false;
    bool writeArmed = false;
    bool acceptArmed = false;
    // Keeps read interest off after the end was seen, even if the owner re-enables reading; Select
    // clears it.
    bool closeReported = false;
    // Set while the destroyed handler runs: the sink is still in the map, but Find no longer
    // returns it.
    bool destroying = false;
    // While set, the sink's timer ends the pause instead of queueing kTimer.
    bool acceptPaused = false;
    int64_t deadline = 0;  // of the sink's timer; 0: none
};

struct TimerEntry {
    int64_t deadline;
    SinkId sink;
    // A min-heap through std::push_heap's max-heap order.
    bool operator<(const TimerEntry &other) const { return deadline > other.deadline; }
};

// The socket is copied from the slots when the event is queued, so the handler gets the value of
// that moment even if the slot changes before dispatch.
struct QueuedEvent {
    uint64_t seq;
    SinkId sink;
    int socket;
    uint32_t event;
    int error;
};

class Loop {
public:
    Loop() = default;
    ~Loop();
    bool Open();

    int epfd = -1;
    int wakefd = -1;
    LoopId id = 0;
    std::unordered_map<SinkId, std::unique_ptr<Sink>> sinks;
    std::deque<QueuedEvent> fifo;
    // Timers, earliest first; an entry whose sink has died or moved its
    // deadline is skipped when it comes up.
    std::vector<TimerEntry> timers;
    uint64_t nextSeq = 1;
    // True from this thread's own write to wakefd until Gather drains it, which saves a system
    // call for each further event queued.
    bool wakeSignalled = false;
    bool quitPending = false;
    int quitCode = 0;
    // Set by Knock and taken by Pump, which then returns even if it has dispatched nothing.
    std::atomic<bool> woken{false};
    std::atomic<bool> remoteQuit{false};
    std::atomic<int> remoteQuitCode{0};
    Loop *nextInRegistry = nullptr;

    Sink *Find(SinkId sink) {
        auto it = sinks.find(sink);
        return it == sinks.end() || it->second->destroying ? nullptr : it->second.get();
    }
    void Enqueue(Sink &s, uint32_t event, int error);
    void Signal();
    void Update(Sink &s);
    void Readiness(Sink &s, uint32_t revents);
    bool Gather(int timeoutMs);
    void Destroy(SinkId sink);
    void Arm(Sink &s, int64_t deadline);
    int64_t NextDeadline();
    void FireTimers(int64_t now);
    void ResumeAccept(Sink &s);
};

// Loops that other threads may wake, guarded by one mutex: a loop leaves
// the list before its descriptors are closed.
NoDestroy<std::mutex> g_registryMutex;
Loop *g_registryHead = nullptr;

thread_local std::unique_ptr<Loop> t_loop;
// Stops LocalLoop from building a second loop when code running late in the thread's end asks for
// one.
thread_local bool t_loopEnded = false;

// Returns the calling thread's loop, or null if there is none and it may not or cannot be created.
// The loop enters the registry after Open has succeeded, so Knock finds usable descriptors.
Loop *LocalLoop(bool create) {
    if (t_loop || !create || t_loopEnded) return t_loop.get();
    std::unique_ptr<Loop> loop(new (std::nothrow) Loop);
    if (!loop || !loop->Open()) return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex.get());
        loop->nextInRegistry = g_registryHead;
        g_registryHead = loop.get();
    }
    t_loop = std::move(loop);
    return t_loop.get();
}

// On failure id stays 0, which tells the destructor that the loop was never registered; it still
// closes whichever descriptor was opened.
bool Loop::Open() {
    epfd = epoll_create1(EPOLL_CLOEXEC);
    wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epfd < 0 || wakefd < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (epoll_ctl(epfd, EPOLL_CTL_ADD, wakefd, &ev) != 0) return false;
    id = g_nextLoopId.fetch_add(1);
    return true;
}

Loop::~Loop() {
    if (id) t_loopEnded = true;
    if (id) {
        std::lock_guard<std::mutex> lock(g_registryMutex.get());
        // Walking the links rather than the nodes lets the head be unlinked like any other entry.
        for (Loop **p = &g_registryHead; *p; p = &(*p)->nextInRegistry)
            if (*p == this) {
                *p = nextInRegistry;
                break;
            }
    }
    // Sinks still alive when their thread ends are destroyed with their
    // notice, so owners forget them and sockets are closed.
    while (!sinks.empty()) {
        // The handler called by Destroy may change the map, so each pass starts from begin() again
        // and erases by id, not by iterator.
        SinkId any = sinks.begin()->first;
        Destroy(any);
        sinks.erase(any);
    }
    // Closed last, because Destroy still takes sockets out of epfd.
    if (wakefd >= 0) close(wakefd);
    if (epfd >= 0) close(epfd);
}

// Makes epfd readable while events wait in the queue, so that a caller polling the descriptor from
// EventFd notices work that no socket announces.
void Loop::Signal() {
    if (wakeSignalled) return;
    uint64_t one = 1;
    if (write(wakefd, &one, sizeof one) == sizeof one) wakeSignalled = true;
}

// Without memory the event is not queued and nothing is signalled; Post detects this by comparing
// queue sizes.
void Loop::Enqueue(Sink &s, uint32_t event, int error) {
    try {
        fifo.push_back(QueuedEvent{nextSeq++, s.id, s.slots.socket, event, error});
    } catch (const std::bad_alloc &) {
        return;
    }
    Signal();
}

// Interest is one-shot: each report disables the socket until Update
// decides what the sink may hear next. That keeps a hung-up socket, which
// epoll reports for ever, from spinning while its owner has not read.
void Loop::Update(Sink &s) {
    uint32_t want = 0;
    if (s.fd >= 0 && s.mask) {
        if (s.connectPending) {
            // The end of a connect, good or bad, shows up as writability.
            want = EPOLLOUT;
        } else if (s.listening) {
            if (s.acceptArmed) want = EPOLLIN;
        } else {
            // An owner that asked for kClose alone still needs read interest, since the peer's end
            // is reported through it.
            if (s.readArmed && !s.closeReported && (s.mask & (kRead | kClose))) want |= EPOLLIN | EPOLLRDHUP;
            if (s.writeArmed && (s.mask & kWrite)) want |= EPOLLOUT;
        }
    }
    // The socket is removed rather than given an empty event set, because epoll reports errors and
    // hang-ups even when they were not asked for.
    if (!want) {
        if (s.inEpoll) epoll_ctl(epfd, EPOLL_CTL_DEL, s.fd, nullptr);
        s.inEpoll = false;
        return;
    }
    epoll_event ev{};
    ev.events = want | EPOLLONESHOT;
    ev.data.u64 = s.id;
    // Modifying also revives a descriptor disabled by its one-shot report, and a condition that
    // already holds is reported again, so data that arrived in between is not missed.
    if (epoll_ctl(epfd, s.inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s.fd, &ev) == 0) s.inEpoll = true;
}

// Reading SO_ERROR also clears it, so a second call would not see the same error.
int SocketError(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    return error;
}

void Loop::Readiness(Sink &s, uint32_t revents) {
    if (s.connectPending) {
        s.connectPending = false;
        int error = SocketError(s.fd);
        if (!error) {
            sockaddr_storage peer;
            socklen_t len = sizeof peer;
            // No pending error does not prove a connection; a socket without a peer is reported as
            // ENOTCONN.
            if (getpeername(s.fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0) error = ENOTCONN;
        }
        if (s.mask & kConnect) Enqueue(s, kConnect, error);
        // Both directions start armed. Gather calls Update afterwards, so kRead and kWrite can
        // only be queued behind the kConnect above.
        if (!error) {
            s.readArmed = true;
            s.writeArmed = true;
        }
        return;
    }
    if (s.listening) {
        if ((revents & EPOLLIN) && s.acceptArmed) {
            s.acceptArmed = false;
            if (s.mask & kAccept) Enqueue(s, kAccept, 0);
        }
        return;
    }
    if (s.readArmed && (revents & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        bool ended = revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
        int available = 0;
        // Counts the bytes still unread, which decides between kRead and kClose below.
        if (ended && !(revents & EPOLLERR) && ioctl(s.fd, FIONREAD, &available) != 0) available = 0;
        s.readArmed = false;
        // If the peer sends 10 bytes and closes, available is 10 and kRead is queued. Once the
        // owner has read them and re-enabled reading, the next report finds 0 and queues kClose.
        // An owner that did not ask for kRead gets the close at once.
        if (!ended || (available > 0 && (s.mask & kRead))) {
            if (s.mask & kRead) Enqueue(s, kRead, 0);
        } else {
            // A reset discards what was unread; an orderly end waits until
            // the owner has read everything (the branch above).
            int error = (revents & EPOLLERR) ? SocketError(s.fd) : 0;
            // A hang-up without the peer's orderly shutdown, and with no socket error to tell, is
            // passed on as a reset.
            if (!error && (revents & EPOLLHUP) && !(revents & EPOLLRDHUP)) error = ECONNRESET;
            s.closeReported = true;
            if (s.mask & kClose) Enqueue(s, kClose, error);
        }
    }
    // Errors and hang-ups wake a waiting writer too, whose next write then shows the outcome.
    if (s.writeArmed && (revents & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        s.writeArmed = false;
        if (s.mask & kWrite) Enqueue(s, kWrite, 0);
    }
}

bool Loop::Gather(int timeoutMs) {
    epoll_event events[64];
    int n = epoll_wait(epfd, events, 64, timeoutMs);
    if (n <= 0) return false;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kWakeKey) {
            uint64_t count;
            // The eventfd is non-blocking, so the loop ends as soon as the counter is back at
            // zero.
            while (read(wakefd, &count, sizeof count) == sizeof count) {
            }
            wakeSignalled = false;
            continue;
        }
        Sink *s = Find(events[i].data.u64);
        if (!s) continue;
        s->inEpoll = true;  // disabled by the one-shot report, still a member
        Readiness(*s, events[i].events);
        // The one-shot report disabled the whole descriptor, so interest that is still armed must
        // be set again; otherwise a kWrite report would silence reading as well.
        Update(*s);
    }
    return true;
}

// Cuts the sink's links and gives the notice but leaves it in the map; the caller erases it
// afterwards.
void Loop::Destroy(SinkId id) {
    Sink *s = Find(id);
    if (!s) return;
    s->destroying = true;
    // Done before the handler runs, as the handler may close the socket.
    if (s->inEpoll) epoll_ctl(epfd, EPOLL_CTL_DEL, s->fd, nullptr);
    s->inEpoll = false;
    // Accepted connections outlive their listener; they just lose it.
    for (SinkId child : s->children) {
        auto it = sinks.find(child);
        if (it != sinks.end()) it->second->slots.parent = 0;
    }
    s->children.clear();
    if (s->slots.parent) {
        auto it = sinks.find(s->slots.parent);
        if (it != sinks.end()) {
            auto &siblings = it->second->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
            // The descriptor this connection frees may take the next one.
            if (it->second->acceptPaused && !it->second->destroying) ResumeAccept(*it->second);
        }
    }
    // Called last, with all links cut. Slots(id) already returns null here, which is why the slots
    // are passed along.
    if (s->handlers && s->handlers->destroyed) s->handlers->destroyed(id, s->slots);
}

// The monotonic clock keeps deadlines steady when the system time is changed.
int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Moving a deadline leaves the old heap entry in place. A timer set for 1000 and moved to 3000 has
// two entries; when the first comes up, 1000 no longer matches the sink's deadline and
// NextDeadline drops it.
void Loop::Arm(Sink &s, int64_t deadline) {
    s.deadline = deadline;
    if (!deadline) return;
    try {
        timers.push_back(TimerEntry{deadline, s.id});
        std::push_heap(timers.begin(), timers.end());
    } catch (const std::bad_alloc &) {
        s.deadline = 0;
    }
}

// Returns 0 if no timer is live. Otherwise the live entry is at timers.front(), which FireTimers
// relies on.
int64_t Loop::NextDeadline() {
    while (!timers.empty()) {
        const TimerEntry &top = timers.front();
        Sink *s = Find(top.sink);
        if (s && s->deadline == top.deadline) return top.deadline;
        std::pop_heap(timers.begin(), timers.end());
        timers.pop_back();
    }
    return 0;
}

void Loop::ResumeAccept(Sink &s) {
    s.acceptPaused = false;
    s.acceptArmed = s.listening;
    Update(s);
}

void Loop::FireTimers(int64_t now) {
    for (int64_t next = NextDeadline(); next && next <= now; next = NextDeadline()) {
        SinkId id = timers.front().sink;
        std::pop_heap(timers.begin(), timers.end());
        timers.pop_back();
        Sink *s = Find(id);
        if (!s) continue;
        // Also makes a second entry with the same deadline stale, so setting a timer twice within
        // one millisecond fires it once.
        s->deadline = 0;
        if (s->acceptPaused) {
            ResumeAccept(*s);
            continue;
        }
        Enqueue(*s, kTimer, 0);
    }
}

}  // namespace

SinkId CreateSink(SinkId parent, const SinkHandlers *handlers) {
    Loop *loop = LocalLoop(true);
    if (!loop) return 0;
    Sink *parentSink = nullptr;
    if (parent && !(parentSink = loop->Find(parent))) return 0;
    try {
        auto s = std::make_unique<Sink>();
        s->id = g_nextSinkId.fetch_add(1);
        // The pointer is kept, not a copy of the table, so the table must outlive the sink.
        s->handlers = handlers;
        s->slots.parent = parent;
        SinkId id = s->id;
        // Listed before the sink is in the map; if the insertion throws, the entry is taken back
        // so the parent keeps no dead child.
        if (parentSink) parentSink->children.push_back(id);
        try {
            loop->sinks.emplace(id, std::move(s));
        } catch (...) {
            if (parentSink) parentSink->children.pop_back();
            throw;
        }
        return id;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

void DestroySink(SinkId sink) {
    Loop *loop = LocalLoop(false);
    // A call from within the sink's own destroyed handler stops here, because Find hides the sink;
    // the outer call does the erasing.
    if (!loop || !loop->Find(sink)) return;
    loop->Destroy(sink);
    loop->sinks.erase(sink);
}

// The pointer is valid until the sink is destroyed. A sink of another thread gives null, which
// IsLocalSink builds on.
SinkSlots *Slots(SinkId sink) {
    Loop *loop = LocalLoop(false);
    Sink *s = loop ? loop->Find(sink) : nullptr;
    return s ? &s->slots : nullptr;
}

bool IsLocalSink(SinkId sink) { return Slots(sink) != nullptr; }

// Replaces the earlier selection completely, armed flags included; a mask of 0 ends it. Returns 0
// or an errno value.
int Select(SinkId sink, int socket, uint32_t mask) {
    Loop *loop = LocalLoop(false);
    Sink *s = loop ? loop->Find(sink) : nullptr;
    if (!s) return EINVAL;
    // The same socket with a new mask stays registered, and Update merely modifies it.
    if (s->inEpoll && (s->fd != socket || !mask)) epoll_ctl(loop->epfd, EPOLL_CTL_DEL, s->fd, nullptr);
    if (s->fd != socket || !mask) s->inEpoll = false;
    s->mask = mask;
    s->fd = mask ? socket : -1;
    s->connectPending = s->listening = s->readArmed = s->writeArmed = s->acceptArmed = false;
    s->closeReported = false;
    s->acceptPaused = false;
    if (!mask) return 0;
    if (socket < 0) return EBADF;
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    int accepting = 0;
    socklen_t len = sizeof accepting;
    sockaddr_storage peer;
    socklen_t peerLen = sizeof peer;
    if (getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) == 0 && accepting) {
        s->listening = true;
        s->acceptArmed = true;
    } else if (getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peerLen) == 0) {
        s->readArmed = true;
        s->writeArmed = true;
    } else {
        // Neither listening nor connected: without kConnect in the mask nothing is armed, and
        // Update registers nothing.
        s->connectPending = (mask & kConnect) != 0;
    }
    loop->Update(*s);
    return 0;
}

// Posted events bypass the sink's mask and go through the same queue as socket events, in order.
bool Post(SinkId sink, uint32_t event) {
    Loop *loop = LocalLoop(false);
    Sink *s = loop ? loop->Find(sink) : nullptr;
    if (!s) return false;
    size_t before = loop->fifo.size();
    loop->Enqueue(*s, event, 0);
    return loop->fifo.size() != before;
}

namespace {
template <class Change>
void Rearm(SinkId sink, Change change) {
    Loop *loop = LocalLoop(false);
    Sink *s = loop ? loop->Find(sink) : nullptr;
    if (!s) return;
    change(*s);
    loop->Update(*s);
}
}  // namespace

void ReenableRead(SinkId sink) {
    Rearm(sink, [](Sink &s) { s.readArmed = !s.connectPending && !s.listening; });
}
void ReenableWrite(SinkId sink) {
    Rearm(sink, [](Sink &s) { s.writeArmed = !s.connectPending && !s.listening; });
}
// A pause wins over re-enabling; ResumeAccept arms the listener when it ends.
void ReenableAccept(SinkId sink) {
    Rearm(sink, [](Sink &s) { s.acceptArmed = s.listening && !s.acceptPaused; });
}

// Each sink has one timer, which fires once; a new value replaces the old and 0 cancels it.
void SetTimer(SinkId sink, uint32_t ms) {
    Loop *loop = LocalLoop(false);
    Sink *s = loop ? loop->Find(sink) : nullptr;
    if (!s) return;
    loop->Arm(*s, ms ? NowMs() + ms : 0);
}

uint32_t TimerLeft(SinkId sink) {
    Loop *loop = LocalLoop(false);
    Sink *s = loop ? loop->Find(sink) : nullptr;
    if (!s || !s->deadline) return kInfinite;
    int64_t left = s->deadline - NowMs();
    // Capped below kInfinite so that a long wait is not mistaken for no timer; 0 means due but not
    // yet fired.
    return left > 0 ? static_cast<uint32_t>(std::min<int64_t>(left, kInfinite - 1)) : 0;
}

void PauseAccept(SinkId sink, uint32_t ms) {
    Loop *loop = LocalLoop(false);
    Sink *s = loop ? loop->Find(sink) : nullptr;
    if (!s || !s->listening) return;
    s->acceptArmed = false;
    s->acceptPaused = true;
    loop->Update(*s);
    loop->Arm(*s, NowMs() + (ms ? ms : 1));
}

bool IsListening(SinkId sink) {
    Loop *loop = LocalLoop(false);
    Sink *s = loop ? loop->Find(sink) : nullptr;
    return s && s->listening;
}

uint32_t ChildCount(SinkId sink) {
    Loop *loop = LocalLoop(false);
    Sink *s = loop ? loop->Find(sink) : nullptr;
    return s ? static_cast<uint32_t>(s->children.size()) : 0;
}

// Destroying a child moves later ones down: with children 5 and 7, index 0 names 7 once 5 is gone.
SinkId Child(SinkId sink, uint32_t index) {
    Loop *loop = LocalLoop(false);
    Sink *s = loop ? loop->Find(sink) : nullptr;
    return s && index < s->children.size() ? s->children[index] : 0;
}

// Repeats rounds until one has dispatched something, the time is up, a wake arrives or a quit is
// pending, and returns the number of handler calls. A timeout of 0 makes a single round without
// waiting.
uint32_t Pump(uint32_t timeoutMs) {
    Loop *loop = LocalLoop(true);
    if (!loop) return 0;
    int64_t deadline = timeoutMs == kInfinite ? 0 : NowMs() + timeoutMs;
    uint32_t dispatched = 0;
    for (;;) {
        if (loop->remoteQuit.exchange(false)) {
            loop->quitPending = true;
            loop->quitCode = loop->remoteQuitCode.load();
        }
        // Taken before the wait. A wake arriving later has also written to wakefd, so epoll_wait
        // returns at once.
        bool woken = loop->woken.exchange(false);
        int wait = 0;
        if (loop->fifo.empty() && !woken && !loop->quitPending) {
            int64_t now = NowMs();
            int64_t until = timeoutMs == kInfinite ? 0 : deadline;
            // Waits for whichever comes first: at 1000 with a timeout of 500 and a timer due at
            // 1200, the wait is 200 ms.
            if (int64_t timer = loop->NextDeadline()) until = until ? std::min(until, timer) : timer;
            if (!until) {
                wait = -1;
            } else {
                int64_t left = until - now;
                wait = left > 0 ? static_cast<int>(std::min<int64_t>(left, 0x7FFFFFFF)) : 0;
            }
        }
        loop->Gather(wait);
        loop->FireTimers(NowMs());
        // Events queued while this round runs (by callbacks, or by a nested
        // pump's readiness) wait for the next round, so a busy connection
        // cannot starve the others.
        uint64_t end = loop->nextSeq;
        while (!loop->fifo.empty() && loop->fifo.front().seq < end) {
            // Copied and popped before the call, since the handler may run a nested Pump that
            // changes the queue.
            QueuedEvent ev = loop->fifo.front();
            loop->fifo.pop_front();
            Sink *s = loop->Find(ev.sink);
            if (!s || !s->handlers || !s->handlers->event) continue;
            s->handlers->event(ev.sink, ev.socket, ev.event, ev.error);
            ++dispatched;
        }
        if (dispatched || timeoutMs == 0 || woken || loop->quitPending || loop->woken.exchange(false)) break;
        if (timeoutMs != kInfinite && NowMs() >= deadline) break;
    }
    // Gather may have drained wakefd, so events left over need a fresh signal to keep epfd
    // readable.
    if (!loop->fifo.empty()) loop->Signal();
    return dispatched;
}

int Run() {
    for (;;) {
        Loop *loop = LocalLoop(true);
        if (!loop) return -1;
        if (loop->remoteQuit.exchange(false)) {
            loop->quitPending = true;
            loop->quitCode = loop->remoteQuitCode.load();
        }
        // Checked before pumping, so a quit posted before Run ends it without dispatching. Taking
        // the quit here lets a later Run start afresh.
        if (loop->quitPending) {
            loop->quitPending = false;
            return loop->quitCode;
        }
        Pump(kInfinite);
    }
}

void PostQuit(int code) {
    Loop *loop = LocalLoop(true);
    if (!loop) return;
    loop->quitPending = true;
    loop->quitCode = code;
}

// Leaves the quit pending for Run to take, and writes the code only if there is one.
bool QuitPending(int *code) {
    Loop *loop = LocalLoop(false);
    if (!loop) return false;
    if (loop->remoteQuit.exchange(false)) {
        loop->quitPending = true;
        loop->quitCode = loop->remoteQuitCode.load();
    }
    if (loop->quitPending && code) *code = loop->quitCode;
    return loop->quitPending;
}

// The epoll descriptor can itself be polled. Timers do not make it readable, as they live only in
// the heap.
int EventFd() {
    Loop *loop = LocalLoop(true);
    return loop ? loop->epfd : -1;
}

LoopId CurrentLoop() {
    Loop *loop = LocalLoop(true);
    return loop ? loop->id : 0;
}

namespace {
bool Knock(LoopId id, bool quit, int code) {
    // Held through the write: the destructor unlinks the loop under the same mutex before closing
    // wakefd, so the descriptor stays open here.
    std::lock_guard<std::mutex> lock(g_registryMutex.get());
    for (Loop *loop = g_registryHead; loop; loop = loop->nextInRegistry) {
        if (loop->id != id) continue;
        if (quit) {
            // The code is stored before the flag, so a loop that sees the flag reads the matching
            // code.
            loop->remoteQuitCode.store(code);
            loop->remoteQuit.store(true);
        }
        loop->woken.store(true);
        uint64_t one = 1;
        // EAGAIN means the counter is full, so a wake-up is already waiting and the call counts as
        // a success.
        return write(loop->wakefd, &one, sizeof one) == sizeof one || errno == EAGAIN;
    }
    return false;
}
}  // namespace

bool Wake(LoopId loop) { return loop && Knock(loop, false, 0); }
bool PostQuitTo(LoopId loop, int code) { return loop && Knock(loop, true, code); }

}  // namespace vdicom::events
