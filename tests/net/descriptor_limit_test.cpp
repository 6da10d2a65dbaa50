// A listener whose process runs out of descriptors: the peers it cannot
// take are answered (A-ASSOCIATE-RJ, transient, local limit exceeded) and
// closed with the reserved descriptor, and the loop rests instead of
// spinning on a listener that stays readable. The provider runs in a child
// process of its own, with a small descriptor limit, on a fresh thread (so
// on a fresh event loop); the peers are raw sockets of this process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <thread>

#include "net_support.h"

namespace {

using namespace nettest;

int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 3;  // ".", ".." and the listing's own descriptor
}

struct ChildReport {
    unsigned accepted;
    unsigned failures;
    long cpuMs;
};

// In the child: listen, keep every connection, run for runMs; report.
ChildReport Provide(int portPipe, int runMs) {
    ChildReport report{0, 0, 0};
    std::thread worker([&] {
        Recorder listener;
        if (listener.Listen("127.0.0.1", 0, 64) != 0) return;
        unsigned int port = listener.Port();
        if (write(portPipe, &port, sizeof port) != sizeof port) return;
        // Room for a few connections beyond what is open now.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 6);
        setrlimit(RLIMIT_NOFILE, &limit);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        PumpFor(runMs);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        auto ms = [](const timeval &t) { return long(t.tv_sec) * 1000 + t.tv_usec / 1000; };
        report.cpuMs = ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
        report.accepted = static_cast<unsigned>(listener.accepted.size());
        for (int rc : listener.acceptResults) report.failures += rc == NET_ERROR_MFILE;
    });
    worker.join();
    return report;
}

TEST(DescriptorLimit, PeersBeyondTheLimitAreToldAndTheLoopDoesNotSpin) {
    ASSERT_EQ(VDicomNet::StartUp(), 0);
    int portPipe[2], reportPipe[2];
    ASSERT_EQ(pipe(portPipe), 0);
    ASSERT_EQ(pipe(reportPipe), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(portPipe[0]);
        close(reportPipe[0]);
        ChildReport report = Provide(portPipe[1], 1500);
        ssize_t ignored = write(reportPipe[1], &report, sizeof report);
        (void)ignored;
        _exit(0);
    }
    close(portPipe[1]);
    close(reportPipe[1]);
    unsigned int port = 0;
    ASSERT_EQ(read(portPipe[0], &port, sizeof port), ssize_t(sizeof port));

    std::vector<int> peers;
    for (int i = 0; i < 30; ++i) {
        int fd = RawConnect(port);
        if (fd >= 0) peers.push_back(fd);
    }
    ChildReport report{};
    ASSERT_EQ(read(reportPipe[0], &report, sizeof report), ssize_t(sizeof report));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));

    const std::vector<unsigned char> reject = {DICOM_PDU_ASSOCIATE_RJ, 0, 0, 0, 0, 4, 0, 2, 3, 2};
    unsigned rejected = 0;
    for (int fd : peers) {
        bool ended = false;
        std::vector<unsigned char> got = RawRead(fd, 10, &ended);
        if (got == reject) ++rejected;
        close(fd);
    }
    EXPECT_GT(report.accepted, 0u);
    EXPECT_LT(report.accepted, 30u);
    EXPECT_GT(report.failures, 0u);
    // Each failure sheds one waiting peer, with the answer.
    EXPECT_GT(rejected, 0u);
    EXPECT_LE(rejected, report.failures);
    // 1.5 s with a listener that stays readable: a spinning loop would burn
    // most of it.
    EXPECT_LT(report.cpuMs, 400);
    close(portPipe[0]);
    close(reportPipe[0]);
}

}  // namespace
