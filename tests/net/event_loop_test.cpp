// The per-thread event loop: ids, the FIFO, destruction, nesting, the
// descriptor for outer loops, quitting and waking across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <netdb.h>

#include <cerrno>
#include <thread>

#include "net/net_core.h"
#include "net/result_map.h"
#include "net_support.h"
#include "platform/events/event_loop.h"

using namespace nettest;
namespace events = vdicom::events;

namespace {

// Exercises the per-thread event loop at two levels: bare sinks made with events::CreateSink, and
// Recorder objects connected over loopback. The bare sinks share one handler table that appends
// deliveries and destructions to globals and then calls g_onEvent, which lets a test destroy
// sinks, pump again or quit from inside a callback. Tests post events or set timers first, pump
// next and compare the recorded order last. The globals outlive a test, so the fixture clears them
// before each one.
struct Delivery {
    events::SinkId sink;
    uint32_t event;
};
std::vector<Delivery> g_deliveries;
std::vector<events::SinkId> g_destroyed;
// Called after the delivery is recorded, so a hook already finds the current event in
// g_deliveries. Hooks may capture test locals by reference, which is why TearDown drops them.
std::function<void(events::SinkId, uint32_t)> g_onEvent;

void RecordEvent(events::SinkId sink, int, uint32_t event, int) {
    g_deliveries.push_back({sink, event});
    if (g_onEvent) g_onEvent(sink, event);
}
// Runs inside DestroySink itself: the first test finds the id in g_destroyed without pumping.
void RecordDestroyed(events::SinkId sink, events::SinkSlots &) { g_destroyed.push_back(sink); }
constexpr events::SinkHandlers kRecording{RecordEvent, RecordDestroyed};

class EventLoop : public ::testing::Test {
protected:
    void SetUp() override {
        g_deliveries.clear();
        g_destroyed.clear();
        g_onEvent = nullptr;
        ASSERT_EQ(VDicomNet::StartUp(), 0);
    }
    void TearDown() override { g_onEvent = nullptr; }
};

TEST_F(EventLoop, SinkIdsAreNeverReused) {
    events::SinkId a = events::CreateSink(0, &kRecording);
    ASSERT_NE(a, 0u);
    ASSERT_TRUE(events::Post(a, events::kRead));
    // The read event is still queued when its sink dies. It must not reach a sink created later,
    // hence the check that b's id is greater than a's.
    events::DestroySink(a);
    EXPECT_EQ(g_destroyed, std::vector<events::SinkId>{a});
    events::SinkId b = events::CreateSink(0, &kRecording);
    EXPECT_GT(b, a);
    EXPECT_FALSE(events::Post(a, events::kRead));
    VDicomNet::PumpEvents(0);
    EXPECT_TRUE(g_deliveries.empty());  // the event of the dead sink is dropped
    events::DestroySink(b);
}

// The queue holds a-read, b-read, b-write, a-write. The first callback destroys b, so both of b's
// events are skipped and a-write comes second. The pump's result counts the two deliveries, not
// the four posts.
TEST_F(EventLoop, EventsOfASinkDestroyedByAnEarlierCallbackAreDropped) {
    events::SinkId a = events::CreateSink(0, &kRecording);
    events::SinkId b = events::CreateSink(0, &kRecording);
    events::Post(a, events::kRead);
    events::Post(b, events::kRead);
    events::Post(b, events::kWrite);
    events::Post(a, events::kWrite);
    g_onEvent = [&](events::SinkId sink, uint32_t) {
        // Runs for both of a's events, so the second call passes an id that is already dead.
        if (sink == a) events::DestroySink(b);
    };
    EXPECT_EQ(VDicomNet::PumpEvents(0), 2u);
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[0].sink, a);
    EXPECT_EQ(g_deliveries[1].sink, a);
    EXPECT_EQ(g_deliveries[1].event, events::kWrite);
    events::DestroySink(a);
}

TEST_F(EventLoop, ConnectionsDestroyedInsideAnEarlierCallbackHearNothing) {
    Recorder listener;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    auto *a = new Recorder;
    auto *b = new Recorder;
    ASSERT_EQ(a->Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    ASSERT_EQ(b->Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return a->connects.size() == 1 && b->connects.size() == 1; }));
    // Both queue a unit: two WRITE events wait in one round; the first
    // callback destroys the other object.
    static int bReports;
    // Being static, the counter can be used by a hook without captures, but it keeps its value if
    // the test is repeated in one process, so it is reset here.
    bReports = 0;
    b->onSend = [](Recorder &) { ++bReports; };
    a->onSend = [&](Recorder &) {
        delete b;
        // The null pointer later proves that a's hook ran and deleted b; without that check, zero
        // reports from b could mean that nothing was tested.
        b = nullptr;
    };
    ASSERT_EQ(a->Send(Pdu(DICOM_PDU_RELEASE_RQ, 4)), 0);
    ASSERT_EQ(b->Send(Pdu(DICOM_PDU_RELEASE_RQ, 4)), 0);
    ASSERT_TRUE(PumpUntil([&] { return !a->sent.empty(); }));
    // Goes on pumping after a's report, so that a leftover event for the deleted object would have
    // time to surface.
    PumpFor(30);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(bReports, 0);
    delete a;
}

TEST_F(EventLoop, ChildrenInCreationOrderAndDetachedFromADeadParent) {
    events::SinkId parent = events::CreateSink(0, &kRecording);
    events::SinkId c1 = events::CreateSink(parent, &kRecording);
    events::SinkId c2 = events::CreateSink(parent, &kRecording);
    events::SinkId c3 = events::CreateSink(parent, &kRecording);
    ASSERT_EQ(events::ChildCount(parent), 3u);
    // Removing the middle child closes the gap: c3 moves from index 2 to index 1, and index 2 then
    // yields 0, the value for no child.
    events::DestroySink(c2);
    ASSERT_EQ(events::ChildCount(parent), 2u);
    EXPECT_EQ(events::Child(parent, 0), c1);
    EXPECT_EQ(events::Child(parent, 1), c3);
    EXPECT_EQ(events::Child(parent, 2), 0u);
    // Destroying a parent leaves its children alive. Their parent slot becomes 0, and they need
    // their own DestroySink calls below.
    events::DestroySink(parent);
    ASSERT_NE(events::Slots(c1), nullptr);
    EXPECT_EQ(events::Slots(c1)->parent, 0u);
    EXPECT_EQ(events::CreateSink(parent, &kRecording), 0u);  // a dead parent
    events::DestroySink(c1);
    events::DestroySink(c3);
}

TEST_F(EventLoop, NestedPumpingDeliversEachEventOnceInOrder) {
    events::SinkId s = events::CreateSink(0, &kRecording);
    for (uint32_t e : {1u, 2u, 8u, 16u}) events::Post(s, e);
    bool nested = false;
    g_onEvent = [&](events::SinkId, uint32_t event) {
        // The flag lets only one nested pump start, so an event 1 delivered twice would show up as
        // a wrong count instead of as endless recursion.
        if (event == 1 && !nested) {
            nested = true;
            VDicomNet::PumpEvents(0);
        }
    };
    VDicomNet::PumpEvents(0);
    ASSERT_EQ(g_deliveries.size(), 4u);
    EXPECT_EQ(g_deliveries[0].event, 1u);
    EXPECT_EQ(g_deliveries[1].event, 2u);
    EXPECT_EQ(g_deliveries[3].event, 16u);
    events::DestroySink(s);
}

TEST_F(EventLoop, PumpWaitsOnlyAsLongAsAsked) {
    auto start = Clock::now();
    EXPECT_EQ(VDicomNet::PumpEvents(0), 0u);
    EXPECT_EQ(VDicomNet::PumpEvents(30), 0u);
    // The bound is 5 ms below the requested 30 ms, which leaves room for timer rounding.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
}

TEST_F(EventLoop, EventFdDrivesTheLoopFromAnOuterPoll) {
    int fd = VDicomNet::GetEventFd();
    ASSERT_GE(fd, 0);
    pollfd idle{fd, POLLIN, 0};
    // The loop belongs to the thread and is shared by the tests running on it, so leftovers of
    // earlier tests are drained before the descriptor is expected to be quiet.
    VDicomNet::PumpEvents(0);
    EXPECT_EQ(poll(&idle, 1, 0), 0);  // nothing to do: not readable

    Recorder listener, client;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 1), 0);
    ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    bool sent = false;
    auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (Clock::now() < end) {
        if (!sent && !client.connects.empty()) {
            ASSERT_EQ(client.Send(Pdu(DICOM_PDU_DATA_TF, 300)), 0);
            sent = true;
        }
        if (!listener.accepted.empty() && !listener.accepted[0]->received.empty()) break;
        pollfd p{fd, POLLIN, 0};
        // Pumps only when the descriptor reports readable. Work that failed to signal it would
        // stay undone until the deadline and fail the checks below; the 100 ms timeout merely lets
        // the loop look at the clock again.
        if (poll(&p, 1, 100) == 1) VDicomNet::PumpEvents(0);
    }
    ASSERT_FALSE(listener.accepted.empty());
    ASSERT_EQ(listener.accepted[0]->received.size(), 1u);
    EXPECT_EQ(listener.accepted[0]->received[0].bytes, Pdu(DICOM_PDU_DATA_TF, 300));
}

TEST_F(EventLoop, RunEventLoopEndsWithPostQuit) {
    events::SinkId s = events::CreateSink(0, &kRecording);
    events::Post(s, events::kRead);
    // Quitting from inside a callback must end the running loop, and the code 5 comes back as
    // RunEventLoop's result.
    g_onEvent = [](events::SinkId, uint32_t) { VDicomNet::PostQuit(5); };
    EXPECT_EQ(VDicomNet::RunEventLoop(), 5);
    EXPECT_EQ(g_deliveries.size(), 1u);
    events::DestroySink(s);
}

TEST_F(EventLoop, AnotherThreadWakesAndQuitsALoop) {
    // Zero means that the worker has not published its loop yet; the main thread yields until it
    // has.
    std::atomic<uint64_t> loop{0};
    std::atomic<int> pumped{-1};
    std::atomic<int> quitCode{0};
    std::atomic<bool> woke{false};
    std::thread worker([&] {
        loop = VDicomNet::GetEventLoop();
        pumped = static_cast<int>(VDicomNet::PumpEvents(DICOM_WAIT_INFINITE));  // ends by a wake
        woke = true;
        quitCode = VDicomNet::RunEventLoop();
    });
    auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (!loop && Clock::now() < end) std::this_thread::yield();
    // One wake might come before the worker starts to wait, so wakes are repeated until it
    // reports. Each must return 1, because the worker's loop outlives this phase: it goes on into
    // RunEventLoop, which ends only with the quit below.
    while (!woke && Clock::now() < end) {
        EXPECT_EQ(VDicomNet::WakeEventLoop(loop), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    while (worker.joinable() && Clock::now() < end) {
        // The result is left unchecked, since a repeated post may come after the worker has ended
        // but before its code is seen here.
        VDicomNet::PostQuitTo(loop, 42);
        if (quitCode == 42) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.join();
    // A wake ends an infinite wait without counting as an event, unlike a timer, which counts as
    // one.
    EXPECT_EQ(pumped, 0);
    EXPECT_EQ(quitCode, 42);
    // After the join the worker's loop is gone, so its old id finds no target and the call returns
    // 0.
    EXPECT_EQ(VDicomNet::PostQuitTo(loop, 1), 0u);
    EXPECT_EQ(VDicomNet::WakeEventLoop(0), 0u);
}

TEST(NetResults, SocketErrorsMapToTheirCodes) {
    struct Case {
        int error;
        int code;
    };
    // Errors without a code of their own fall back to NET_ERROR_OTHER. EHOSTUNREACH is one of
    // them, although ENETUNREACH has its own code.
    const Case cases[] = {{0, 0},
                          {EACCES, NET_ERROR_ACCES},
                          {EADDRINUSE, NET_ERROR_ADDRINUSE},
                          {EADDRNOTAVAIL, NET_ERROR_ADDRNOTAVAIL},
                          {ECONNREFUSED, NET_ERROR_CONNREFUSED},
                          {ECONNRESET, NET_ERROR_CONNRESET},
                          {EPIPE, NET_ERROR_SHUTDOWN},
                          {ENOTCONN, NET_ERROR_NOTCONN},
                          {ETIMEDOUT, NET_ERROR_TIMEDOUT},
                          {EAGAIN, NET_ERROR_WOULDBLOCK},
                          {ENETUNREACH, NET_ERROR_NETUNREACH},
                          {EMFILE, NET_ERROR_MFILE},
                          {ENOBUFS, NET_ERROR_NOBUFS},
                          {EHOSTUNREACH, NET_ERROR_OTHER},
                          {ENOENT, NET_ERROR_OTHER}};
    for (const Case &c : cases) EXPECT_EQ(vdicom::detail::MapSocketError(c.error), c.code) << c.error;
    // Resolver failures are EAI_ values, a numbering separate from errno, so they go through a
    // mapping function of their own.
    EXPECT_EQ(vdicom::detail::MapResolveError(EAI_NONAME), NET_ERROR_HOST_NOT_FOUND);
    EXPECT_EQ(vdicom::detail::MapResolveError(EAI_AGAIN), NET_ERROR_TRY_AGAIN);
    EXPECT_EQ(vdicom::detail::MapResolveError(EAI_FAIL), NET_ERROR_NO_RECOVERY);
}

}  // namespace

namespace {

TEST_F(EventLoop, TimersFireInDeadlineOrderOnceAndCanBeMovedOrCancelled) {
    events::SinkId late = events::CreateSink(0, &kRecording);
    events::SinkId early = events::CreateSink(0, &kRecording);
    events::SinkId cancelled = events::CreateSink(0, &kRecording);
    events::SinkId dead = events::CreateSink(0, &kRecording);
    EXPECT_EQ(events::TimerLeft(late), events::kInfinite);
    events::SetTimer(late, 10);
    events::SetTimer(late, 60);  // replaces the earlier time
    events::SetTimer(early, 30);
    events::SetTimer(cancelled, 20);
    // A delay of zero cancels the pending timer.
    events::SetTimer(cancelled, 0);
    events::SetTimer(dead, 20);
    events::DestroySink(dead);
    EXPECT_LE(events::TimerLeft(late), 60u);
    // More than 30 ms left shows that the second call replaced the 10 ms deadline; had the first
    // one stood, at most 10 would be left.
    EXPECT_GT(events::TimerLeft(late), 30u);

    auto start = Clock::now();
    // An infinite wait ends with the first timer: it counts as an event.
    EXPECT_EQ(VDicomNet::PumpEvents(DICOM_WAIT_INFINITE), 1u);
    // The timers were set before the clock was read, so slightly less than early's 30 ms may
    // remain.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
    ASSERT_TRUE(PumpUntil([] { return g_deliveries.size() >= 2; }, 1000));
    // Runs well past the deadlines, so that a cancelled timer, a dead sink's timer or a second
    // firing would add to the count.
    PumpFor(100);
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[0].sink, early);
    EXPECT_EQ(g_deliveries[1].sink, late);
    for (const Delivery &d : g_deliveries) EXPECT_EQ(d.event, events::kTimer);
    EXPECT_EQ(events::TimerLeft(late), events::kInfinite);
    for (events::SinkId s : {late, early, cancelled}) events::DestroySink(s);
}

// A listener that met a full descriptor table rests: no ACCEPT until the
// pause ends or one of its connections ends, however many peers wait.
TEST_F(EventLoop, PausedAcceptResumesAfterTheDelayOrWhenAConnectionEnds) {
    Recorder listener;
    listener.autoAccept = false;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 8), 0);
    int a = RawConnect(listener.Port());
    ASSERT_TRUE(PumpUntil([&] { return listener.accepts.size() == 1; }));
    Recorder first;
    ASSERT_EQ(listener.Accept(&first), 0);
    int b = RawConnect(listener.Port());
    ASSERT_TRUE(PumpUntil([&] { return listener.accepts.size() == 2; }));

    // The transport pauses the listener's sink when accept finds no
    // descriptor; here the pause is asked for directly.
    const events::SinkId listenerSink = vdicom::detail::NetCore::SinkOf(listener);
    ASSERT_TRUE(events::IsListening(listenerSink));

    // The delay is far longer than the waits that follow, so accepting can resume in this part
    // only because a connection ended.
    events::PauseAccept(listenerSink, 10000);
    events::ReenableAccept(listenerSink);  // ignored while paused
    PumpFor(150);
    EXPECT_EQ(listener.accepts.size(), 2u);  // b waits, unreported
    // A connection that ends frees a descriptor: accepting resumes.
    first.Close();
    // The third report is for b again, which has been waiting in the backlog since the second.
    ASSERT_TRUE(PumpUntil([&] { return listener.accepts.size() == 3; }, 1000));

    Recorder second;
    ASSERT_EQ(listener.Accept(&second), 0);
    int c = RawConnect(listener.Port());
    ASSERT_TRUE(PumpUntil([&] { return listener.accepts.size() == 4; }));
    // Here second stays open and c waits, so only the end of the delay can bring the fifth report.
    // The check allows 90 ms because the clock is read after the pause has begun.
    events::PauseAccept(listenerSink, 100);
    auto start = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return listener.accepts.size() == 5; }, 2000));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
    for (int fd : {a, b, c}) close(fd);
}

}  // namespace
