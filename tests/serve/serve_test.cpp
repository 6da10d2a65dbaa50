// `vdicom serve` driven over loopback by the library's own network object
// as the user: it is started as a subprocess on a temporary folder, filled
// with C-STORE, queried at every level of both models, and retrieved from
// with C-GET and with C-MOVE to destinations that this test runs (one that
// accepts, one that rejects, a port with nobody on it).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/net_support.h"
#include "vdicom/dataset.h"
#include "vdicom/net.h"

namespace {

using nettest::PumpUntil;

constexpr const char *kVerification = "1.2.840.10008.1.1";
constexpr const char *kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
constexpr const char *kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char *kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char *kPatientRoot[3] = {"1.2.840.10008.5.1.4.1.2.1.1", "1.2.840.10008.5.1.4.1.2.1.2",
                                         "1.2.840.10008.5.1.4.1.2.1.3"};
constexpr const char *kStudyRoot[3] = {"1.2.840.10008.5.1.4.1.2.2.1", "1.2.840.10008.5.1.4.1.2.2.2",
                                       "1.2.840.10008.5.1.4.1.2.2.3"};
enum Service { kFind = 0, kMove = 1, kGet = 2 };

constexpr uint32_t kLevel = 0x00080052, kPatientName = 0x00100010, kPatientId = 0x00100020,
                   kBirthDate = 0x00100030, kStudyDate = 0x00080020, kStudyUid = 0x0020000D,
                   kSeriesUid = 0x0020000E, kSopUid = 0x00080018, kModality = 0x00080060,
                   kFailedList = 0x00080058;

std::string Text(VDicomDS &ds, uint32_t tag) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    const char *v = e ? ds.GetStringValue(e, 0, 1) : nullptr;
    return v ? v : "";
}

void Put(VDicomDS &ds, uint32_t tag, const std::string &value) {
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, 0, 0, DICOM_APPEND);
    ASSERT_NE(e, nullptr);
    if (value.empty() || ds.SetStringValue(e, value.c_str(), 1)) return;
    // Dates, and ranges of them, are not of the string kind: their bytes
    // as they go on the wire, padded to even length.
    std::string bytes = value;
    if (bytes.size() % 2) bytes.push_back(' ');
    ASSERT_TRUE(ds.SetBinaryValue(e, bytes.data(), static_cast<uint32_t>(bytes.size()))) << std::hex << tag;
}

// The instances stored: two patients, three studies; the last study holds
// the 40 instances that a cancelled C-MOVE leaves unfinished.
struct Instance {
    std::string patientId, name, birth, studyUid, studyDate, seriesUid, modality, sopUid;
};
std::vector<Instance> Corpus() {
    std::vector<Instance> all;
    auto add = [&](const char *pid, const char *name, const char *birth, const std::string &study, const char *date,
                   const std::string &series, const char *modality, int count) {
        for (int i = 1; i <= count; ++i)
            all.push_back({pid, name, birth, study, date, series, modality, series + "." + std::to_string(i)});
    };
    add("P1", "Doe^Jane", "19700101", "1.2.826.0.1.3680043.10.99.1", "20200105", "1.2.826.0.1.3680043.10.99.1.1", "CT", 3);
    add("P1", "Doe^Jane", "19700101", "1.2.826.0.1.3680043.10.99.1", "20200105", "1.2.826.0.1.3680043.10.99.1.2", "MR", 3);
    add("P1", "Doe^Jane", "19700101", "1.2.826.0.1.3680043.10.99.2", "20210610", "1.2.826.0.1.3680043.10.99.2.1", "CT", 1);
    add("P2", "Roe^Richard", "19800202", "1.2.826.0.1.3680043.10.99.3", "20221231", "1.2.826.0.1.3680043.10.99.3.1", "OT", 40);
    return all;
}

// A destination of C-MOVE: records what it receives; or rejects every
// association.
class Destination : public VDicomNet {
public:
    class Link : public VDicomNet {
    public:
        explicit Link(Destination &d) : owner(d) {}
        Destination &owner;
        void OnReceiveAssociateRequest(VDicomAssociate *request) override {
            if (owner.reject) {
                SendAssociateReject(1, 1, 3);  // calling AE title not recognised
                return;
            }
            owner.called = request->GetCalled();
            owner.calling = request->GetCalling();
            nettest::AcceptEveryContext(*this, request);
        }
        void OnReceiveCStoreRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                    const char *sopInstance, unsigned short, const char *originator,
                                    unsigned short originatorId, VDicomDS *) override {
            owner.received.push_back(sopInstance);
            owner.originator = originator;
            owner.originatorId = originatorId;
            SendCStoreResponse(id, messageId, sopClass, sopInstance, 0);
        }
        void OnReceiveReleaseRequest() override {
            ++owner.releases;
            SendReleaseResponse();
        }
    };
    bool reject = false;
    std::vector<std::string> received;
    std::string called, calling, originator;
    unsigned short originatorId = 0;
    int releases = 0;
    std::vector<std::unique_ptr<Link>> links;
    void OnAccept(int) override {
        auto link = std::make_unique<Link>(*this);
        if (Accept(link.get()) == 0) links.push_back(std::move(link));
    }
    unsigned int Port() {
        unsigned int port = 0;
        GetHostInfo(nullptr, &port);
        return port;
    }
};

struct Retrieved {
    bool done = false;
    unsigned short status = 0, remaining = 0, completed = 0, failed = 0, warning = 0;
    int pending = 0;
    std::vector<std::string> failedList;
};

// The user: one association proposing verification, Secondary Capture
// storage (with the SCP role for C-GET) and the six query/retrieve classes.
class User : public VDicomNet {
public:
    bool accepted = false, rejected = false, released = false;
    unsigned short lastStatus = 0xFFFF;
    bool answered = false;
    std::vector<std::map<uint32_t, std::string>> matches;
    Retrieved retrieved;
    std::vector<std::string> gotInstances;
    bool cancelAfterFirstPending = false;
    unsigned short messageId = 0;

    void OnConnect(int error) override {
        ASSERT_EQ(error, 0);
        VDicomAssociate request(1);
        request.SetCalling("TESTSCU");
        request.SetCalled("QR");
        unsigned char id = 1;
        auto add = [&](const char *uid) {
            request.AddPresentation(id, 0, uid);
            request.AddTransfer(id, kExplicitLittle);
            request.AddTransfer(id, kImplicitLittle);
            id = static_cast<unsigned char>(id + 2);
        };
        add(kVerification);
        add(kSecondaryCapture);
        request.SetRoleSelect(3, 1, 1, 1);
        for (int s = 0; s < 3; ++s) {
            add(kPatientRoot[s]);
            add(kStudyRoot[s]);
        }
        ASSERT_EQ(SendAssociateRequest(&request), 0);
    }
    void OnReceiveAssociateAccept(VDicomAssociate *) override { accepted = true; }
    void OnReceiveAssociateReject(unsigned char, unsigned char, unsigned char) override { rejected = true; }
    void OnReceiveReleaseResponse() override { released = true; }
    void OnReceiveCStoreResponse(unsigned char, unsigned short, const char *, const char *,
                                 unsigned short status) override {
        lastStatus = status;
        answered = true;
    }
    void OnReceiveCFindResponse(unsigned char id, unsigned short, const char *, unsigned short status,
                                VDicomDS *data) override {
        if (status == 0xFF00 && data) {
            if (matches.empty() && cancelAfterFirstPending) {
                EXPECT_EQ(SendCCancelRequest(id, messageId), 0);
            }
            std::map<uint32_t, std::string> match;
            for (_DICOMELEMENT *e = data->GetFirstElement(nullptr, 1, 1); e; e = data->GetNextElement(e, 1, 1))
                match[e->tag] = Text(*data, e->tag);
            matches.push_back(match);
            return;
        }
        lastStatus = status;
        answered = true;
    }
    void Retrieve(unsigned char id, unsigned short status, unsigned short remaining, unsigned short completed,
                  unsigned short failed, unsigned short warning, VDicomDS *data) {
        Retrieved &r = retrieved;
        r.remaining = remaining;
        r.completed = completed;
        r.failed = failed;
        r.warning = warning;
        if (status == 0xFF00) {
            if (++r.pending == 1 && cancelAfterFirstPending) {
                EXPECT_EQ(SendCCancelRequest(id, messageId), 0);
            }
            return;
        }
        r.status = status;
        r.done = true;
        if (data) {
            _DICOMELEMENT *e = data->FindFirstElement(nullptr, kFailedList, 1);
            for (uint32_t i = 0, n = e ? data->GetCountValue(e) : 0; i < n; ++i)
                r.failedList.push_back(data->GetStringValue(e, i, 1));
        }
    }
    void OnReceiveCMoveResponse(unsigned char id, unsigned short, const char *, unsigned short status,
                                unsigned short remaining, unsigned short completed, unsigned short failed,
                                unsigned short warning, VDicomDS *data) override {
        Retrieve(id, status, remaining, completed, failed, warning, data);
    }
    void OnReceiveCGetResponse(unsigned char id, unsigned short, const char *, unsigned short status,
                               unsigned short remaining, unsigned short completed, unsigned short failed,
                               unsigned short warning, VDicomDS *data) override {
        Retrieve(id, status, remaining, completed, failed, warning, data);
    }
    void OnReceiveCStoreRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                const char *sopInstance, unsigned short, const char *, unsigned short,
                                VDicomDS *data) override {
        gotInstances.push_back(sopInstance);
        EXPECT_NE(data, nullptr);
        SendCStoreResponse(id, messageId, sopClass, sopInstance, 0);
    }
};

class ServeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VDicomNet::StartUp(); }

    void SetUp() override {
        char folder[] = "/tmp/vdicom_serve_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        ASSERT_EQ(accepting_.Listen("127.0.0.1", 0, 8), 0);
        rejecting_.reject = true;
        ASSERT_EQ(rejecting_.Listen("127.0.0.1", 0, 8), 0);
        StartServer();
    }
    void TearDown() override {
        StopServer();
        std::filesystem::remove_all(dir_);
    }

    // A port that nobody listens on: bound, read, closed.
    static unsigned int FreePort() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
        close(s);
        return ntohs(a.sin_port);
    }

    void StartServer() {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const std::string dest = "DEST=127.0.0.1:" + std::to_string(accepting_.Port());
        const std::string refuse = "REFUSE=127.0.0.1:" + std::to_string(rejecting_.Port());
        const std::string nobody = "NOBODY=127.0.0.1:" + std::to_string(FreePort());
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl(VDICOM_TOOL_PATH, VDICOM_TOOL_PATH, "serve", "--host", "127.0.0.1", "--aet", "QR", "--dir", dir_.c_str(), "--peer",
                  dest.c_str(), "--peer", refuse.c_str(), "--peer", nobody.c_str(), "0", (char *)nullptr);
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        // "listening on port N", within 20 s.
        std::string text;
        for (int i = 0; i < 200 && text.find('\n') == std::string::npos; ++i) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, size_t(n));
        }
        ASSERT_EQ(text.rfind("listening on port ", 0), 0u) << text;
        port_ = static_cast<unsigned int>(std::stoul(text.substr(18)));
        ASSERT_GT(port_, 0u);
    }
    void StopServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
    }

    // An associated user; null (with a failure) when the server does not answer.
    std::unique_ptr<User> Connect() {
        auto user = std::make_unique<User>();
        EXPECT_EQ(user->Connect(nullptr, 0, "127.0.0.1", port_), 0);
        EXPECT_TRUE(PumpUntil([&] { return user->accepted || user->rejected; }));
        if (!user->accepted) return nullptr;
        return user;
    }
    void Release(User &user) {
        ASSERT_EQ(user.SendReleaseRequest(), 0);
        EXPECT_TRUE(PumpUntil([&] { return user.released; }));
        user.Close();
    }

    void StoreCorpus(User &user) {
        unsigned short id = 0;
        for (const Instance &in : Corpus()) {
            VDicomDS ds;
            Put(ds, 0x00080016, kSecondaryCapture);
            Put(ds, kSopUid, in.sopUid);
            Put(ds, kStudyDate, in.studyDate);
            Put(ds, kModality, in.modality);
            Put(ds, kPatientName, in.name);
            Put(ds, kPatientId, in.patientId);
            Put(ds, kBirthDate, in.birth);
            Put(ds, kStudyUid, in.studyUid);
            Put(ds, kSeriesUid, in.seriesUid);
            Put(ds, 0x00200013, in.sopUid.substr(in.sopUid.rfind('.') + 1));
            user.answered = false;
            ASSERT_EQ(user.SendCStoreRequest(3, ++id, kSecondaryCapture, in.sopUid.c_str(), DICOM_PRIORITY_MEDIUM,
                                             nullptr, 0, &ds),
                      0);
            ASSERT_TRUE(PumpUntil([&] { return user.answered; }));
            ASSERT_EQ(user.lastStatus, 0x0000) << in.sopUid;
        }
    }

    // The identifier: the level, then the keys (empty values ask for the key).
    using Keys = std::vector<std::pair<uint32_t, std::string>>;
    static void Identifier(VDicomDS &ds, const char *level, const Keys &keys) {
        Put(ds, kLevel, level);
        for (const auto &k : keys) Put(ds, k.first, k.second);
    }
    static unsigned char Context(bool patientRoot, Service s) { return static_cast<unsigned char>(5 + 4 * s + (patientRoot ? 0 : 2)); }
    static const char *Class(bool patientRoot, Service s) { return patientRoot ? kPatientRoot[s] : kStudyRoot[s]; }

    void Find(User &user, bool patientRoot, const char *level, const Keys &keys) {
        VDicomDS ds;
        Identifier(ds, level, keys);
        user.matches.clear();
        user.answered = false;
        ASSERT_EQ(user.SendCFindRequest(Context(patientRoot, kFind), ++user.messageId, Class(patientRoot, kFind),
                                        DICOM_PRIORITY_MEDIUM, &ds),
                  0);
        ASSERT_TRUE(PumpUntil([&] { return user.answered; }));
    }
    void Move(User &user, bool patientRoot, const char *destination, const char *level, const Keys &keys) {
        VDicomDS ds;
        Identifier(ds, level, keys);
        user.retrieved = Retrieved();
        ASSERT_EQ(user.SendCMoveRequest(Context(patientRoot, kMove), ++user.messageId, Class(patientRoot, kMove),
                                        DICOM_PRIORITY_MEDIUM, destination, &ds),
                  0);
        ASSERT_TRUE(PumpUntil([&] { return user.retrieved.done; }));
    }
    void Get(User &user, bool patientRoot, const char *level, const Keys &keys) {
        VDicomDS ds;
        Identifier(ds, level, keys);
        user.retrieved = Retrieved();
        ASSERT_EQ(user.SendCGetRequest(Context(patientRoot, kGet), ++user.messageId, Class(patientRoot, kGet),
                                       DICOM_PRIORITY_MEDIUM, &ds),
                  0);
        ASSERT_TRUE(PumpUntil([&] { return user.retrieved.done; }));
    }

    std::string dir_;
    pid_t pid_ = -1;
    int out_ = -1;
    unsigned int port_ = 0;
    Destination accepting_, rejecting_;
};

const std::string kStudy1 = "1.2.826.0.1.3680043.10.99.1", kStudy2 = "1.2.826.0.1.3680043.10.99.2",
                  kStudy3 = "1.2.826.0.1.3680043.10.99.3", kSeries11 = "1.2.826.0.1.3680043.10.99.1.1";

std::set<std::string> Values(const std::vector<std::map<uint32_t, std::string>> &matches, uint32_t tag) {
    std::set<std::string> out;
    for (const auto &m : matches) out.insert(m.count(tag) ? m.at(tag) : "<missing>");
    return out;
}

TEST_F(ServeTest, StoredInstancesAreFoundAtEveryLevelOfBothModels) {
    auto user = Connect();
    ASSERT_TRUE(user);
    StoreCorpus(*user);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + kSeries11 + ".1.dcm"));

    struct Case {
        bool patientRoot;
        const char *level;
        Keys keys;
        uint32_t reported;            // the key whose values are compared
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {true, "PATIENT", {{kPatientId, ""}, {kPatientName, ""}}, kPatientName, {"Doe^Jane", "Roe^Richard"}},
        {true, "PATIENT", {{kPatientId, ""}, {kPatientName, "doe*"}}, kPatientId, {"P1"}},  // PN: any case
        {true, "STUDY", {{kPatientId, "P1"}, {kStudyUid, ""}}, kStudyUid, {kStudy1, kStudy2}},
        {true, "SERIES", {{kPatientId, "P1"}, {kStudyUid, kStudy1}, {kSeriesUid, ""}, {kModality, ""}}, kModality,
         {"CT", "MR"}},
        {true, "IMAGE", {{kPatientId, "P1"}, {kStudyUid, kStudy1}, {kSeriesUid, kSeries11}, {kSopUid, ""}}, kSopUid,
         {kSeries11 + ".1", kSeries11 + ".2", kSeries11 + ".3"}},
        {false, "STUDY", {{kStudyUid, ""}, {kStudyDate, "20200101-20211231"}}, kStudyUid, {kStudy1, kStudy2}},
        {false, "STUDY", {{kStudyUid, ""}, {kPatientName, "R?e*"}}, kStudyUid, {kStudy3}},
        {false, "STUDY", {{kStudyUid, kStudy1 + "\\" + kStudy3}}, kStudyUid, {kStudy1, kStudy3}},
        {false, "SERIES", {{kStudyUid, kStudy1}, {kSeriesUid, ""}}, kSeriesUid, {kSeries11, kStudy1 + ".2"}},
        {false, "IMAGE", {{kStudyUid, kStudy2}, {kSeriesUid, kStudy2 + ".1"}, {kSopUid, ""}}, kSopUid,
         {kStudy2 + ".1.1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.patientRoot ? "patient root " : "study root ") + c.level);
        Find(*user, c.patientRoot, c.level, c.keys);
        EXPECT_EQ(user->lastStatus, 0x0000);
        EXPECT_EQ(Values(user->matches, c.reported), c.expected);
        // Only the keys asked, plus the level: nothing else of the instances.
        for (const auto &m : user->matches) {
            EXPECT_EQ(m.count(kBirthDate), 0u);
            EXPECT_EQ(m.count(kLevel), 1u);
            for (const auto &k : c.keys) EXPECT_EQ(m.count(k.first), 1u) << std::hex << k.first;
        }
    }
    // The study root model has no patient level.
    Find(*user, false, "PATIENT", {{kPatientId, ""}});
    EXPECT_NE(user->lastStatus, 0x0000);
    EXPECT_GE(user->lastStatus, 0xA000);
    Release(*user);
}

TEST_F(ServeTest, AQueryThatMatchesNothingEndsWithSuccessAlone) {
    auto user = Connect();
    ASSERT_TRUE(user);
    StoreCorpus(*user);
    Find(*user, false, "STUDY", {{kStudyUid, ""}, {kPatientName, "Nobody*"}});
    EXPECT_EQ(user->lastStatus, 0x0000);
    EXPECT_TRUE(user->matches.empty());
    Find(*user, true, "IMAGE", {{kPatientId, "P9"}, {kStudyUid, kStudy1}, {kSeriesUid, kSeries11}, {kSopUid, ""}});
    EXPECT_EQ(user->lastStatus, 0x0000);
    EXPECT_TRUE(user->matches.empty());
    Release(*user);
}

TEST_F(ServeTest, GetOfAStudySendsItsInstancesOverTheSameAssociation) {
    auto user = Connect();
    ASSERT_TRUE(user);
    StoreCorpus(*user);
    Get(*user, false, "STUDY", {{kStudyUid, kStudy1}});
    EXPECT_EQ(user->retrieved.status, 0x0000);
    EXPECT_EQ(user->retrieved.completed, 6);
    EXPECT_EQ(user->retrieved.failed, 0);
    EXPECT_EQ(user->gotInstances.size(), 6u);
    EXPECT_GE(user->retrieved.pending, 1);
    Release(*user);
}

TEST_F(ServeTest, MoveSendsTheSeriesToTheNamedPeer) {
    auto user = Connect();
    ASSERT_TRUE(user);
    StoreCorpus(*user);
    Move(*user, true, "DEST", "SERIES", {{kPatientId, "P1"}, {kStudyUid, kStudy1}, {kSeriesUid, kSeries11}});
    EXPECT_EQ(user->retrieved.status, 0x0000);
    EXPECT_EQ(user->retrieved.completed, 3);
    EXPECT_EQ(user->retrieved.failed, 0);
    EXPECT_EQ(std::set<std::string>(accepting_.received.begin(), accepting_.received.end()),
              (std::set<std::string>{kSeries11 + ".1", kSeries11 + ".2", kSeries11 + ".3"}));
    EXPECT_EQ(accepting_.called, "DEST");
    EXPECT_EQ(accepting_.calling, "QR");
    EXPECT_EQ(accepting_.originator, "TESTSCU");
    EXPECT_EQ(accepting_.originatorId, user->messageId);
    // The sub-association is released once the move is done.
    EXPECT_TRUE(PumpUntil([&] { return accepting_.releases == 1; }));
    Release(*user);
}

TEST_F(ServeTest, CancelStopsAMoveBeforeItsEnd) {
    auto user = Connect();
    ASSERT_TRUE(user);
    StoreCorpus(*user);
    user->cancelAfterFirstPending = true;
    Move(*user, false, "DEST", "STUDY", {{kStudyUid, kStudy3}});
    const Retrieved &r = user->retrieved;
    EXPECT_EQ(r.status, 0xFE00);
    EXPECT_LT(r.completed, 40);
    EXPECT_GT(r.remaining, 0);
    EXPECT_EQ(r.completed + r.failed + r.warning + r.remaining, 40);
    EXPECT_EQ(accepting_.received.size(), r.completed);
    // The association goes on serving.
    Find(*user, false, "STUDY", {{kStudyUid, kStudy3}});
    EXPECT_EQ(user->matches.size(), 1u);
    Release(*user);
}

// Whether the cancel overtakes the last responses depends on scheduling:
// either the query ends early with 0xFE00, or it had already ended with
// 0x0000. Either way there is one final response and the association
// serves on.
TEST_F(ServeTest, CancelEndsAQueryWithOneFinalResponse) {
    auto user = Connect();
    ASSERT_TRUE(user);
    StoreCorpus(*user);
    const Keys images = {{kStudyUid, kStudy3}, {kSeriesUid, kStudy3 + ".1"}, {kSopUid, ""}};
    user->cancelAfterFirstPending = true;
    Find(*user, false, "IMAGE", images);
    user->cancelAfterFirstPending = false;
    if (user->lastStatus == 0xFE00) {
        EXPECT_LT(user->matches.size(), 40u);
    } else {
        EXPECT_EQ(user->lastStatus, 0x0000);
    }
    EXPECT_GE(user->matches.size(), 1u);
    // No late response of the cancelled query is taken for this one's.
    Find(*user, false, "IMAGE", images);
    EXPECT_EQ(user->lastStatus, 0x0000);
    EXPECT_EQ(user->matches.size(), 40u);
    Release(*user);
}

TEST_F(ServeTest, MoveToAPeerThatCannotBeReachedFailsEverySubOperation) {
    auto user = Connect();
    ASSERT_TRUE(user);
    StoreCorpus(*user);
    for (const char *peer : {"REFUSE", "NOBODY"}) {
        SCOPED_TRACE(peer);
        Move(*user, false, peer, "SERIES", {{kStudyUid, kStudy1}, {kSeriesUid, kSeries11}});
        EXPECT_EQ(user->retrieved.status, 0xA702);
        EXPECT_EQ(user->retrieved.completed, 0);
        EXPECT_EQ(user->retrieved.failed, 3);
        EXPECT_EQ(user->retrieved.failedList.size(), 3u);
    }
    Move(*user, false, "ELSEWHERE", "SERIES", {{kStudyUid, kStudy1}, {kSeriesUid, kSeries11}});
    EXPECT_EQ(user->retrieved.status, 0xA801);
    EXPECT_TRUE(accepting_.received.empty());
    Release(*user);
}

// PS3.8 9.2: after an A-ABORT the requestor waits for the provider to
// close the connection.
TEST_F(ServeTest, TheProviderClosesAnAbortedAssociation) {
    auto user = Connect();
    ASSERT_TRUE(user);
    ASSERT_EQ(user->SendAbort(0, 0), 0);
    EXPECT_TRUE(PumpUntil([&] { return !user->IsConnected(); }));
    user->Close();
    // And serves the next one.
    auto next = Connect();
    ASSERT_TRUE(next);
    Release(*next);
}

TEST_F(ServeTest, TwoAssociationsAreServedAtOnce) {
    auto first = Connect();
    auto second = Connect();
    ASSERT_TRUE(first && second);
    StoreCorpus(*first);
    // A move of 40 on the first; the second is answered meanwhile.
    VDicomDS ds;
    Identifier(ds, "STUDY", {{kStudyUid, kStudy3}});
    ASSERT_EQ(first->SendCMoveRequest(Context(false, kMove), ++first->messageId, Class(false, kMove),
                                      DICOM_PRIORITY_MEDIUM, "DEST", &ds),
              0);
    Find(*second, false, "SERIES", {{kStudyUid, kStudy3}, {kSeriesUid, ""}});
    EXPECT_EQ(second->matches.size(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return first->retrieved.done; }));
    EXPECT_EQ(first->retrieved.status, 0x0000);
    EXPECT_EQ(first->retrieved.completed, 40);
    Release(*second);
    Release(*first);
}

}  // namespace
