// The providers' listen queue under a burst of connections. A provider
// that is busy (here: stopped) takes nothing from its queue; every
// connection of the burst must still complete its handshake and wait
// there. With a short queue the kernel drops the SYNs beyond it and, once
// its half-open queue fills, answers with SYN cookies, so a silent peer
// whose last ACK meets a full accept queue thinks it is connected while the
// provider never learns of it and no time-out can end it. Once running
// again, the provider takes every waiting peer and its association
// time-out closes each.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kBurst = 200;

struct Provider {
    pid_t pid = -1;
    int out = -1;
    unsigned int port = 0;
    std::filesystem::path dir;

    void Start(const char *command) {
        char folder[] = "/tmp/vdicom_backlog_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(pipefd[1], 1);
            close(pipefd[0]);
            close(pipefd[1]);
            const bool store = std::string(command) == "storescp";
            execl(VDICOM_TOOL_PATH, VDICOM_TOOL_PATH, command, "--host", "127.0.0.1", store ? "--out" : "--dir",
                  dir.c_str(), "--acse-timeout", "1", "0", (char *)nullptr);
            _exit(127);
        }
        close(pipefd[1]);
        out = pipefd[0];
        std::string text;
        for (int i = 0; i < 200 && text.find('\n') == std::string::npos; ++i) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, size_t(n));
        }
        ASSERT_EQ(text.rfind("listening on port ", 0), 0u) << text;
        port = static_cast<unsigned int>(std::stoul(text.substr(18)));
    }
    ~Provider() {
        if (pid > 0) {
            kill(pid, SIGCONT);
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (out >= 0) close(out);
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

// Non-blocking connects; the ones whose handshake completed within ms.
std::vector<int> Burst(unsigned int port, int count, int ms) {
    std::vector<int> pending;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        pending.push_back(fd);
    }
    std::vector<int> connected;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pending.empty() && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> p;
        for (int fd : pending) p.push_back(pollfd{fd, POLLOUT, 0});
        if (poll(p.data(), p.size(), 50) <= 0) continue;
        std::vector<int> still;
        for (const pollfd &q : p) {
            int error = 1;
            socklen_t n = sizeof error;
            if (!(q.revents & (POLLOUT | POLLERR | POLLHUP))) {
                still.push_back(q.fd);
            } else if (getsockopt(q.fd, SOL_SOCKET, SO_ERROR, &error, &n) == 0 && error == 0) {
                connected.push_back(q.fd);
            } else {
                close(q.fd);
            }
        }
        pending.swap(still);
    }
    for (int fd : pending) close(fd);
    return connected;
}

// Peers the provider closed (end of stream or reset) within ms.
int ClosedWithin(const std::vector<int> &peers, int ms) {
    std::vector<int> open = peers;
    int closed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!open.empty() && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> p;
        for (int fd : open) p.push_back(pollfd{fd, POLLIN, 0});
        if (poll(p.data(), p.size(), 100) <= 0) continue;
        std::vector<int> still;
        for (const pollfd &q : p) {
            char buffer[64];
            if (q.revents && recv(q.fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
                ++closed;
            else
                still.push_back(q.fd);
        }
        open.swap(still);
    }
    return closed;
}

class ProviderBacklog : public ::testing::TestWithParam<const char *> {};

TEST_P(ProviderBacklog, ABurstWaitsInTheQueueAndEveryPeerIsTimedOut) {
    Provider provider;
    ASSERT_NO_FATAL_FAILURE(provider.Start(GetParam()));
    ASSERT_EQ(kill(provider.pid, SIGSTOP), 0);
    std::vector<int> peers = Burst(provider.port, kBurst, 1500);
    EXPECT_EQ(peers.size(), size_t(kBurst)) << "connections beyond the listen queue were dropped";
    ASSERT_EQ(kill(provider.pid, SIGCONT), 0);
    // An association time-out of 1 s; the rest is margin for a loaded machine.
    EXPECT_EQ(ClosedWithin(peers, 30000), int(peers.size()));
    for (int fd : peers) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderBacklog, ::testing::Values("storescp", "serve"));

}  // namespace
