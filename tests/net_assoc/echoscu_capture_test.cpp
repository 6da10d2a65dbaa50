// A real peer's A-ASSOCIATE-RQ: dcmtk's echoscu connects to a socket of this
// test on 127.0.0.1, its request is read and answered with an
// A-ASSOCIATE-RJ, and the captured bytes are decoded into the fields that
// echoscu was asked to send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

#include "net/pdu_codec.h"

// Captures one association request from a live echoscu process and checks its decoded fields.
// SetUp opens a listening socket on a port the kernel picks, Start spawns echoscu with that port
// on its command line, and Capture accepts the connection, reads the PDU and answers it. The order
// is fixed, because the port must be known before the arguments are built. The fixture keeps the
// two sockets and the child's process ID, and TearDown releases whichever of them were obtained.
extern char **environ;

namespace {

namespace pdu = vdicom::pdu;
using Clock = std::chrono::steady_clock;

// The shell's own lookup answers through its exit status, 0 when found. The name goes into the
// command text as it stands, so it must be a plain program name.
bool HaveProgram(const char *name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Waits for the descriptor until the deadline; false on time-out.
bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        // The remaining time is worked out again on each round, so a signal that interrupts poll
        // does not lengthen the wait. A remainder below one millisecond truncates to 0 and counts
        // as a time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// One deadline covers the whole read, however many pieces the stream delivers. On false, the
// buffer may already hold part of the data; n of 0 succeeds without touching the descriptor.
bool ReadExactly(int fd, uint8_t *out, size_t n, Clock::time_point deadline) {
    while (n) {
        if (!WaitReadable(fd, deadline)) return false;
        ssize_t got = recv(fd, out, n, 0);
        // A result of 0 means that the peer closed the connection before all n bytes had come.
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

class EchoscuPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here still leads to TearDown, which then finds every descriptor and the process
        // ID at -1.
        if (!HaveProgram("echoscu")) GTEST_SKIP() << "dcmtk's echoscu is not installed";
        // Close-on-exec keeps the spawned echoscu from inheriting the listening socket.
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        // Once the socket listens, the kernel can complete echoscu's connect before Capture calls
        // accept4.
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t len = sizeof addr;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
    }
    void TearDown() override {
        // Closing the connection first lets echoscu see the end of the stream before the wait for
        // its exit begins.
        if (connection >= 0) close(connection);
        if (listener >= 0) close(listener);
        // The guard matters because -1 has a special meaning: kill would signal every process it
        // may, and waitpid would take any child.
        if (child > 0) {
            // echoscu gives up after the rejection; it is stopped if it has not.
            auto deadline = Clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (waitpid(child, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    kill(child, SIGKILL);
                    // A killed child still has to be reaped, or it would stay behind as a zombie.
                    waitpid(child, &status, 0);
                    break;
                }
                usleep(10000);
            }
        }
    }

    // The arguments are taken by value because posix_spawnp wants writable char pointers; these
    // point into the local strings, which live until the call returns. The first argument is also
    // the program searched for on the PATH.
    void Start(std::vector<std::string> args) {
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Accepts echoscu's connection and reads one whole PDU.
    std::vector<uint8_t> Capture() {
        // The same 15 seconds cover accepting, the header and the body. Each failure returns an
        // empty vector, which the test checks for.
        auto deadline = Clock::now() + std::chrono::seconds(15);
        if (!WaitReadable(listener, deadline)) return {};
        connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return {};
        std::vector<uint8_t> bytes(pdu::kHeaderSize);
        if (!ReadExactly(connection, bytes.data(), bytes.size(), deadline)) return {};
        uint32_t length = 0;
        pdu::ReadHeader(bytes.data(), bytes.size(), nullptr, &length);
        // The limit of 1,048,576 bytes is applied before the resize, so a nonsensical length
        // cannot cause a huge allocation.
        if (length > (1u << 20)) return {};
        bytes.resize(pdu::kHeaderSize + length);
        // data() is fetched anew because the resize may have moved the buffer.
        if (!ReadExactly(connection, bytes.data() + pdu::kHeaderSize, length, deadline)) return {};
        // Rejected permanent, by the service user, called AE title not recognised.
        pdu::FixedPdu reject = pdu::EncodeAssociateReject(1, 1, 7);
        // With MSG_NOSIGNAL a peer that has already gone gives an error return instead of a
        // SIGPIPE that would end the test program.
        send(connection, reject.data(), reject.size(), MSG_NOSIGNAL);
        return bytes;
    }

    int listener = -1;
    int connection = -1;
    pid_t child = -1;
    // Kept in host byte order, ready to be printed into the command line.
    unsigned port = 0;
};

TEST_F(EchoscuPeer, RequestDecodesIntoTheProposedFields) {
    Start({"echoscu", "-aet", "A", "-aec", "B", "-to", "10", "-ta", "10", "127.0.0.1", std::to_string(port)});
    const std::vector<uint8_t> captured = Capture();
    ASSERT_FALSE(captured.empty()) << "no A-ASSOCIATE-RQ from echoscu";
    ASSERT_EQ(captured[0], DICOM_PDU_ASSOCIATE_RQ);

    VDicomAssociate a(0);
    ASSERT_EQ(pdu::DecodeAssociate(captured.data(), captured.size(), a, nullptr), 0);
    EXPECT_TRUE(a.IsRequest());
    EXPECT_EQ(a.GetVersion(), 1);
    EXPECT_STREQ(a.GetCalling(), "A");
    EXPECT_STREQ(a.GetCalled(), "B");
    EXPECT_STREQ(a.GetApplication(), DICOM_APPLICATION_CONTEXT_DICOM);
    ASSERT_EQ(a.GetPresentationCount(), 1u);
    unsigned char id = a.GetPresentation(0);
    EXPECT_EQ(id, 1);
    EXPECT_STREQ(a.GetAbstract(id), "1.2.840.10008.1.1");  // Verification SOP Class
    ASSERT_GE(a.GetTransferCount(id), 1u);
    // echoscu proposes implicit VR little endian, the default transfer syntax.
    bool implicit = false;
    for (uint32_t i = 0; i < a.GetTransferCount(id); ++i)
        implicit = implicit || std::string(a.GetTransfer(id, i)) == "1.2.840.10008.1.2";
    EXPECT_TRUE(implicit);
    EXPECT_FALSE(a.IsRoleSelect(id));
    EXPECT_TRUE(a.IsMaxLength());
    EXPECT_EQ(a.GetMaxLength(), 16384u);  // dcmtk's default receive limit
    EXPECT_TRUE(a.IsImplementClass());
    // rfind with position 0 can match only at the start, so this is a prefix test; what follows
    // the prefix may differ between dcmtk releases.
    EXPECT_EQ(std::string(a.GetImplementClass()).rfind("1.2.276.0.7230010.3.", 0), 0u) << a.GetImplementClass();
    EXPECT_TRUE(a.IsImplementVersion());
    EXPECT_EQ(std::string(a.GetImplementVersion()).rfind("OFFIS_DCMTK_", 0), 0u) << a.GetImplementVersion();

    // Nothing of the peer's request is lost or reordered on the way back.
    std::vector<uint8_t> again;
    ASSERT_EQ(pdu::EncodeAssociate(a, again), 0);
    EXPECT_EQ(again, captured);
}

}  // namespace
