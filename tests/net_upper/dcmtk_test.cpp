// Against dcmtk as a black-box peer on 127.0.0.1: echoscu associates with
// our listener and its C-ECHO command is reassembled (and answered by a
// hand-made response, since the message services come later); our
// requester associates with storescp, exchanges a C-ECHO and releases.
// storescp listens on every interface: where the process may make one, the
// test runs in a private network namespace whose only interface is
// loopback, as the scripted dcmtk tests do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cstdio>

#include "net_upper/upper_support.h"

extern char **environ;

namespace {

using namespace uppertest;

bool HaveProgram(const char *name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A dcmtk program, quiet, stopped and reaped when the test ends.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    // True once the program has ended (reaped here).
    bool Ended() {
        if (!m_exited && m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_exited = true;
        return m_exited;
    }
    // Pumps our loop until the program ends; its exit status, or -1.
    int Wait(int ms) {
        int status = -1;
        PumpUntil(
            [&] {
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_exited = true;
                return m_exited;
            },
            ms);
        return m_exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
};

// The elements of an implicit VR little endian command set, in order.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Elements(const std::vector<uint8_t> &c) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    size_t pos = 0;
    while (pos + 8 <= c.size()) {
        uint32_t tag = (uint32_t(c[pos] | (c[pos + 1] << 8)) << 16) | uint32_t(c[pos + 2] | (c[pos + 3] << 8));
        uint32_t n = c[pos + 4] | (c[pos + 5] << 8) | (c[pos + 6] << 16) | (uint32_t(c[pos + 7]) << 24);
        if (n > c.size() - pos - 8) break;
        out.emplace_back(tag, std::vector<uint8_t>(c.begin() + pos + 8, c.begin() + pos + 8 + n));
        pos += 8 + n;
    }
    if (pos != c.size()) out.clear();
    return out;
}

bool WriteProcFile(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// Moves this process (single-threaded: ctest runs each test in its own)
// into a new user and network namespace and brings its loopback up; the
// programs it starts from then on live there too. False where that is
// refused: the test then runs on the machine's own network.
bool EnterLoopbackNamespace() {
    static int entered = -1;
    if (entered != -1) return entered == 1;
    entered = 0;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    WriteProcFile("/proc/self/setgroups", "deny");
    if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    entered = up ? 1 : 0;
    return up;
}

class UpperDcmtk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EnterLoopbackNamespace())
            std::printf("no private network namespace: dcmtk listens on a run-time port of every interface\n");
        ASSERT_EQ(VDicomNet::StartUp(), 0);
    }
};

TEST_F(UpperDcmtk, EchoscuAssociatesAndItsEchoCommandIsReassembled) {
    if (!HaveProgram("echoscu")) GTEST_SKIP() << "dcmtk's echoscu is not installed";
    Peer listener;
    listener.configureChild = [](Peer &p) {
        // Verification with implicit VR little endian only.
        p.decide = [](const VDicomAssociate &request, VDicomAssociate &accept) {
            accept.SetCalled(request.GetCalled());
            accept.SetCalling(request.GetCalling());
            for (uint32_t i = 0; i < request.GetPresentationCount(); ++i) {
                unsigned char id = request.GetPresentation(i);
                bool implicit = false;
                for (uint32_t t = 0; t < request.GetTransferCount(id); ++t)
                    implicit |= std::string(request.GetTransfer(id, t)) == kImplicitLittle;
                bool ok = implicit && std::string(request.GetAbstract(id)) == kVerification;
                accept.AddPresentation(id, ok ? 0 : 4, request.GetAbstract(id));
                accept.AddTransfer(id, kImplicitLittle);
            }
            return true;
        };
        p.onMessage = [](Peer &self, const Message &m) {
            int id = FindUs(m.command, 0x0110);
            VDicomFile response;
            MemoryStream(response, Command(kVerification, 0x8030, uint16_t(id), 0x0101, 0));
            self.SendMessageStreams(m.id, response, nullptr);
        };
    };
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    Program echoscu({"echoscu", "-aet", "ECHOSCU", "-aec", "OURSCP", "-to", "10", "127.0.0.1",
                     std::to_string(listener.Port())});
    ASSERT_TRUE(echoscu.Started());
    EXPECT_EQ(echoscu.Wait(20000), 0);

    Peer *ours = listener.Child();
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(ours->requests, 1);
    ASSERT_EQ(ours->messages.size(), 1u);
    const Message &m = ours->messages[0];
    EXPECT_FALSE(m.hasData);
    EXPECT_EQ(m.syntax, kImplicitLittle);
    auto elements = Elements(m.command);
    ASSERT_GE(elements.size(), 5u);
    // Group 0000 only, ascending, led by a group length that counts the rest.
    EXPECT_EQ(elements[0].first, 0x00000000u);
    ASSERT_EQ(elements[0].second.size(), 4u);
    uint32_t groupLength = elements[0].second[0] | (elements[0].second[1] << 8) | (elements[0].second[2] << 16) |
                           (uint32_t(elements[0].second[3]) << 24);
    EXPECT_EQ(groupLength, m.command.size() - 12);
    for (size_t i = 1; i < elements.size(); ++i) {
        EXPECT_EQ(elements[i].first >> 16, 0u);
        EXPECT_LT(elements[i - 1].first, elements[i].first);
    }
    EXPECT_EQ(FindUs(m.command, 0x0100), 0x0030);
    EXPECT_EQ(FindUs(m.command, 0x0800), 0x0101);
    EXPECT_GE(FindUs(m.command, 0x0110), 0);
    const std::vector<uint8_t> sopClass(kVerification, kVerification + 18);  // NUL-padded to even length
    EXPECT_EQ(elements[1].first, 0x00000002u);
    EXPECT_EQ(elements[1].second, sopClass);
    // echoscu ends with a release.
    EXPECT_EQ(ours->releaseRequests, 1);
    EXPECT_EQ(ours->Faults(), 0);
}

TEST_F(UpperDcmtk, OurRequesterAssociatesWithStorescpAndReleases) {
    if (!HaveProgram("storescp")) GTEST_SKIP() << "dcmtk's storescp is not installed";
    TempFolder out;
    // The port was free a moment ago; another program may take it before
    // storescp binds, and storescp then exits: a new port is tried.
    Peer requester;
    std::unique_ptr<Program> storescp;
    bool connected = false;
    for (int attempt = 0; attempt < 5 && !connected; ++attempt) {
        const unsigned int port = nettest::ClosedPort();
        storescp = std::make_unique<Program>(
            std::vector<std::string>{"storescp", "-aet", "STORESCP", "-od", out.path, std::to_string(port)});
        ASSERT_TRUE(storescp->Started());
        // storescp takes a moment to listen: connect until it answers.
        connected = PumpUntil(
            [&] {
                if (requester.IsConnected()) return true;
                if (storescp->Ended()) return true;
                if (!requester.IsActivated()) requester.Connect(nullptr, 0, "127.0.0.1", port);
                VDicomNet::PumpEvents(20);
                return requester.IsConnected() != 0;
            },
            10000) &&
            requester.IsConnected();
        if (!connected) requester.Close();
    }
    ASSERT_TRUE(connected);

    VDicomAssociate request(1);
    Propose(request, {{1, kVerification, {kImplicitLittle, kExplicitLittle}},
                      {3, kCtImage, {kExplicitLittle, kImplicitLittle}},
                      {5, "1.2.3.4.5.6.7", {kImplicitLittle}}},
            32768);
    request.SetCalled("STORESCP");
    ASSERT_EQ(requester.SendAssociateRequest(&request), 0);
    ASSERT_TRUE(PumpUntil([&] { return requester.IsAssociated() || !requester.rejects.empty() || requester.Faults(); },
                          10000));
    ASSERT_TRUE(requester.IsAssociated());
    VDicomAssociate *accept = requester.GetAssociate();
    EXPECT_EQ(accept->GetResult(1), 0);
    EXPECT_EQ(accept->GetResult(3), 0);
    EXPECT_NE(accept->GetResult(5), 0);
    EXPECT_STREQ(accept->GetAbstract(3), kCtImage);

    // A C-ECHO made by hand; storescp's response is reassembled here.
    VDicomFile echo;
    ASSERT_TRUE(MemoryStream(echo, Command(kVerification, 0x0030, 42, 0x0101)));
    ASSERT_EQ(requester.SendMessageStreams(1, echo, nullptr), 0);
    ASSERT_TRUE(PumpUntil([&] { return !requester.messages.empty() || requester.Faults(); }, 10000));
    ASSERT_EQ(requester.messages.size(), 1u);
    const Message &m = requester.messages[0];
    EXPECT_EQ(FindUs(m.command, 0x0100), 0x8030);
    EXPECT_EQ(FindUs(m.command, 0x0120), 42);
    EXPECT_EQ(FindUs(m.command, 0x0900), 0);
    EXPECT_FALSE(m.hasData);

    ASSERT_EQ(requester.SendReleaseRequest(), 0);
    ASSERT_TRUE(PumpUntil([&] { return requester.releaseResponses == 1 || requester.Faults(); }, 10000));
    EXPECT_EQ(requester.releaseResponses, 1);
    EXPECT_EQ(requester.Faults(), 0);
    EXPECT_FALSE(requester.IsAssociated());
    requester.Close();
}

}  // namespace
