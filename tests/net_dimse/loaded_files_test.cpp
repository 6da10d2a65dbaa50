// C-STORE of a set loaded from a Part 10 file and not changed since: on a
// context of the file's own transfer syntax its data set goes out as the
// file's bytes after the meta group (the sets of these files carry a
// sequence of defined length, which the writer would send with undefined
// length, so byte identity shows the file itself was sent). A deflated
// file, a set changed in memory and a context of another syntax take the
// writer's path and arrive as the set says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net/pdu_codec.h"
#include "net_dimse/dimse_support.h"

namespace {

using namespace dimsetest;

constexpr const char *kInstance = "1.2.3.4.5.6";
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kPatientName = 0x00100010;

// Collects the data set fragments of every P-DATA-TF PDU as they arrive.
class Capture : public Peer {
public:
    std::vector<uint8_t> data;
    std::vector<uint32_t> fragments;
    uint32_t maxLength = 16384;  // announced in the accept: the sender cuts by it
    void OnReceiveAssociateRequest(VDicomAssociate *request) override {
        VDicomAssociate accept(0);
        accept.SetCalled(request->GetCalled());
        accept.SetCalling(request->GetCalling());
        for (uint32_t i = 0; i < request->GetPresentationCount(); ++i) {
            const unsigned char id = request->GetPresentation(i);
            accept.AddPresentation(id, 0, request->GetAbstract(id));
            accept.AddTransfer(id, request->GetTransfer(id, 0));
        }
        accept.SetMaxLength(1, maxLength);
        SendAssociateAccept(&accept);
    }
    void OnReceive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) override {
        Peer::OnReceive(error, type, buffer, length);
        if (error || type != DICOM_PDU_DATA_TF || !buffer) return;
        for (uint32_t at = 6; at + 6 <= length;) {
            const uint32_t item = uint32_t(buffer[at]) << 24 | uint32_t(buffer[at + 1]) << 16 |
                                  uint32_t(buffer[at + 2]) << 8 | buffer[at + 3];
            if (item < 2 || at + 4 + item > length) break;
            if (!(buffer[at + 5] & 1)) {
                data.insert(data.end(), buffer + at + 6, buffer + at + 4 + item);
                fragments.push_back(item - 2);
            }
            at += 4 + item;
        }
    }
};

// The listener's children are Captures.
class CaptureListener : public Peer {
public:
    std::vector<std::unique_ptr<Capture>> captures;
    uint32_t maxLength = 16384;
    void OnAccept(int) override {
        auto child = std::make_unique<Capture>();
        child->maxLength = maxLength;
        if (Accept(child.get()) == 0) captures.push_back(std::move(child));
    }
};

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Where the data set starts: after the preamble, "DICM" and the meta
// elements (explicit VR little endian, PS3.10 7.1).
size_t BodyStart(const std::vector<uint8_t> &file) {
    size_t at = 132;
    while (at + 8 <= file.size() && file[at] == 0x02 && file[at + 1] == 0x00) {
        const std::string vr(reinterpret_cast<const char *>(&file[at + 4]), 2);
        const bool longForm = vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT";
        const uint32_t length = longForm ? uint32_t(file[at + 8]) | uint32_t(file[at + 9]) << 8 |
                                               uint32_t(file[at + 10]) << 16 | uint32_t(file[at + 11]) << 24
                                         : uint32_t(file[at + 6]) | uint32_t(file[at + 7]) << 8;
        at += (longForm ? 12 : 8) + length;
    }
    return at;
}

void Put(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const char *text) {
    _DICOMELEMENT *e = ds.InsertElement(parent, parent ? 1 : 0, tag, 0, 0, DICOM_APPEND);
    ASSERT_TRUE(e && ds.SetStringValue(e, text, 1));
}

// A Part 10 file of the given syntax: a name, a sequence of defined length
// with one item, and pixelBytes of OW pixel data.
std::string WriteFixture(const char *syntax, uint32_t pixelBytes, unsigned short encoding) {
    char path[] = "/tmp/vdicom_loaded_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    VDicomDS ds;
    Put(ds, nullptr, 0x00020002, kSecondaryCapture);
    Put(ds, nullptr, 0x00020003, kInstance);
    Put(ds, nullptr, 0x00020010, syntax);
    Put(ds, nullptr, 0x00080016, kSecondaryCapture);
    Put(ds, nullptr, 0x00080018, kInstance);
    Put(ds, nullptr, kPatientName, "Doe^Jane");
    _DICOMELEMENT *seq = ds.InsertElement(nullptr, 0, 0x00081115, DICOM_VR_CODE('S', 'Q'), 1, DICOM_APPEND);
    _DICOMELEMENT *item = seq ? ds.InsertElement(seq, 1, 0xFFFEE000u, 0, 1, DICOM_APPEND) : nullptr;
    if (!item) return "";
    Put(ds, item, 0x0020000E, "1.2.3.4.5.6.7");
    std::vector<uint8_t> pixels(pixelBytes);
    uint32_t x = 7;
    for (auto &p : pixels) p = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, kPixelData, DICOM_VR_CODE('O', 'W'), 0, DICOM_APPEND);
    if (!e || !ds.SetBinaryValue(e, pixels.data(), pixelBytes)) return "";
    const unsigned short flags = static_cast<unsigned short>(DICOM_DS_META_INFORMATION | encoding |
                                                             DICOM_DS_DEFINED_SEQUENCE_LENGTHS);
    if (ds.SaveDS(path, flags) != 0) return "";
    return path;
}

class LoadedFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VDicomNet::StartUp(), 0); }
    void TearDown() override {
        for (const std::string &p : paths) std::remove(p.c_str());
    }
    std::vector<std::string> paths;

    struct Sent {
        std::vector<uint8_t> wire;       // the data set as it crossed
        std::vector<uint32_t> fragments;
        std::string name;                // (0010,0010) as the receiver read it
        uint32_t pixelLength = 0;
        std::vector<uint8_t> pixels;
    };
    // Sends the set on a context of syntax; what the receiver got.
    Sent Store(VDicomDS &data, const char *syntax, uint32_t maxLength) {
        Sent sent;
        CaptureListener listener;
        listener.maxLength = maxLength;
        Peer requester;
        EXPECT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
        EXPECT_EQ(requester.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
        EXPECT_TRUE(PumpUntil([&] { return requester.IsConnected() && !listener.captures.empty(); }));
        if (listener.captures.empty()) return sent;
        Capture &acceptor = *listener.captures[0];
        VDicomAssociate request(1);
        request.SetCalled("SCP");
        request.SetCalling("SCU");
        request.AddPresentation(1, 0, kSecondaryCapture);
        request.AddTransfer(1, syntax);
        request.SetMaxLength(1, maxLength);
        EXPECT_EQ(requester.SendAssociateRequest(&request), 0);
        EXPECT_TRUE(PumpUntil([&] { return requester.IsAssociated() || requester.faults; }));
        acceptor.onCall = [&](Peer &, const Call &, VDicomDS *d) {
            if (!d) return;
            sent.name = StringOf(*d, kPatientName);
            if (_DICOMELEMENT *p = d->FindFirstElement(nullptr, kPixelData, 1)) {
                sent.pixelLength = p->length;
                sent.pixels.resize(p->length);
                d->GetBinaryValue(p, sent.pixels.data(), p->length);
            }
        };
        EXPECT_EQ(requester.SendCStoreRequest(1, 1, kSecondaryCapture, kInstance, 0, nullptr, 0, &data), 0);
        EXPECT_TRUE(PumpUntil([&] { return !acceptor.calls.empty() || acceptor.faults; }, 20000));
        EXPECT_EQ(acceptor.faults, 0);
        sent.wire = acceptor.data;
        sent.fragments = acceptor.fragments;
        return sent;
    }
};

// Small sets go out PDU by PDU read from the file, large ones as the
// socket drains; both in each encoding, with a short last fragment.
TEST_F(LoadedFiles, UnchangedSetsArriveAsTheFileHoldsThem) {
    struct Case {
        const char *syntax;
        unsigned short encoding;
        uint32_t pixels;
    } cases[] = {
        {kExplicitLittle, DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR, 3 * 1024 * 1024},
        {kExplicitLittle, DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR, 2000},
        {kImplicitLittle, DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR, 1024 * 1024},
        {kExplicitBig, DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR, 1024 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.syntax) + " " + std::to_string(c.pixels));
        const std::string path = WriteFixture(c.syntax, c.pixels, c.encoding);
        ASSERT_FALSE(path.empty());
        paths.push_back(path);
        const std::vector<uint8_t> file = ReadFile(path);
        const std::vector<uint8_t> body(file.begin() + long(BodyStart(file)), file.end());
        // A PDU size whose last fragment is a short one, not a multiple of
        // 4 (maximum lengths are even: odd fragments come from other peers,
        // see dimse_loaded_files.sh).
        uint32_t maxLength = 16384;
        while ((body.size() % vdicom::pdu::MaxFragment(maxLength)) % 4 == 0) maxLength -= 2;
        VDicomDS data;
        ASSERT_EQ(data.LoadDS(path.c_str(), 0), 0);
        const Sent sent = Store(data, c.syntax, maxLength);
        EXPECT_TRUE(sent.wire == body) << sent.wire.size() << " bytes sent, the file's body has " << body.size();
        ASSERT_FALSE(sent.fragments.empty());
        EXPECT_EQ(sent.fragments.back(), body.size() % vdicom::pdu::MaxFragment(maxLength));
        EXPECT_EQ(sent.name, "Doe^Jane");
        EXPECT_EQ(sent.pixelLength, c.pixels);
    }
}

// The extended send report shows each PDU whole, also the fragments that
// go from the file in the kernel: turned on while the set is on its way,
// the PDUs reported from then on are the tail of the file's body.
TEST_F(LoadedFiles, ExtendedReportsShowTheFragmentsSentFromTheFile) {
    const std::string path = WriteFixture(kExplicitLittle, 8 * 1024 * 1024, DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR);
    ASSERT_FALSE(path.empty());
    paths.push_back(path);
    const std::vector<uint8_t> file = ReadFile(path);
    const std::vector<uint8_t> body(file.begin() + long(BodyStart(file)), file.end());

    class Reporter : public Peer {
    public:
        std::vector<uint8_t> reported;
        bool missing = false;
        void OnSendExt(_DICOMNETDEBUGINFOONSEND *info) override {
            if (info->nError || info->nType != DICOM_PDU_DATA_TF) return;
            if (!info->pBuffer) {
                missing = true;
                return;
            }
            const unsigned char *b = info->pBuffer;
            // One PDV per PDU; data fragments only (control bit 0 clear).
            if (info->nBytes > 12 && !(b[11] & 1)) reported.insert(reported.end(), b + 12, b + info->nBytes);
        }
    };
    CaptureListener listener;
    Reporter requester;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    ASSERT_EQ(requester.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return requester.IsConnected() && !listener.captures.empty(); }));
    Capture &acceptor = *listener.captures[0];
    VDicomAssociate request(1);
    request.SetCalled("SCP");
    request.SetCalling("SCU");
    request.AddPresentation(1, 0, kSecondaryCapture);
    request.AddTransfer(1, kExplicitLittle);
    request.SetMaxLength(1, 16384);
    ASSERT_EQ(requester.SendAssociateRequest(&request), 0);
    ASSERT_TRUE(PumpUntil([&] { return requester.IsAssociated() || requester.faults; }));
    VDicomDS data;
    ASSERT_EQ(data.LoadDS(path.c_str(), 0), 0);
    ASSERT_EQ(requester.SendCStoreRequest(1, 1, kSecondaryCapture, kInstance, 0, nullptr, 0, &data), 0);
    bool turnedOn = false;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (!turnedOn && acceptor.data.size() > body.size() / 8) {
                requester.SetDebugMode(1);
                turnedOn = true;
            }
            return !acceptor.calls.empty() || acceptor.faults;
        },
        20000));
    EXPECT_TRUE(acceptor.data == body);
    EXPECT_FALSE(requester.missing);
    ASSERT_FALSE(requester.reported.empty());
    ASSERT_LE(requester.reported.size(), body.size());
    EXPECT_TRUE(std::equal(requester.reported.begin(), requester.reported.end(),
                           body.end() - long(requester.reported.size())));
}

// What cannot go as the file's bytes goes through the writer: a deflated
// file (the set was inflated when loaded), a set changed after loading,
// and a context whose syntax is not the file's.
TEST_F(LoadedFiles, OtherSetsAreWrittenForTheContext) {
    const std::string plain = WriteFixture(kExplicitLittle, 512 * 1024, DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR);
    const std::string deflated = WriteFixture(kDeflated, 512 * 1024, DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(deflated.empty());
    paths = {plain, deflated};
    const std::vector<uint8_t> file = ReadFile(plain);
    const std::vector<uint8_t> body(file.begin() + long(BodyStart(file)), file.end());
    VDicomDS original;
    ASSERT_EQ(original.LoadDS(plain.c_str(), 0), 0);
    _DICOMELEMENT *p = original.FindFirstElement(nullptr, kPixelData, 1);
    ASSERT_TRUE(p);
    std::vector<uint8_t> pixels(p->length);
    ASSERT_TRUE(original.GetBinaryValue(p, pixels.data(), p->length));

    {
        SCOPED_TRACE("deflated file on a deflated context");
        VDicomDS data;
        ASSERT_EQ(data.LoadDS(deflated.c_str(), 0), 0);
        const Sent sent = Store(data, kDeflated, 16384);
        EXPECT_EQ(sent.name, "Doe^Jane");
        EXPECT_TRUE(sent.pixels == pixels);
    }
    {
        SCOPED_TRACE("changed in memory");
        VDicomDS data;
        ASSERT_EQ(data.LoadDS(plain.c_str(), 0), 0);
        ASSERT_TRUE(data.SetStringValue(data.FindFirstElement(nullptr, kPatientName, 1), "Roe^Richard", 1));
        const Sent sent = Store(data, kExplicitLittle, 16384);
        EXPECT_EQ(sent.name, "Roe^Richard");
        EXPECT_TRUE(sent.pixels == pixels);
        EXPECT_FALSE(sent.wire == body);
    }
    {
        SCOPED_TRACE("an element deleted");
        VDicomDS data;
        ASSERT_EQ(data.LoadDS(plain.c_str(), 0), 0);
        ASSERT_TRUE(data.DeleteElement(data.FindFirstElement(nullptr, kPatientName, 1)));
        const Sent sent = Store(data, kExplicitLittle, 16384);
        EXPECT_EQ(sent.name, "");
        EXPECT_TRUE(sent.pixels == pixels);
    }
    {
        SCOPED_TRACE("another syntax");
        VDicomDS data;
        ASSERT_EQ(data.LoadDS(plain.c_str(), 0), 0);
        const Sent sent = Store(data, kImplicitLittle, 16384);
        EXPECT_EQ(sent.name, "Doe^Jane");
        EXPECT_TRUE(sent.pixels == pixels);
        EXPECT_FALSE(sent.wire == body);
    }
    {
        SCOPED_TRACE("the file changed behind the set");
        VDicomDS data;
        ASSERT_EQ(data.LoadDS(plain.c_str(), 0), 0);
        // The set still reads its pixels from the file; a file that grew
        // is not what was loaded, so the set is written as it reads.
        {
            std::ofstream grow(plain, std::ios::binary | std::ios::app);
            grow.write("\xFC\xFF\xFC\xFF" "OB\0\0\0\0\0\0", 12);
        }
        const Sent sent = Store(data, kExplicitLittle, 16384);
        EXPECT_EQ(sent.name, "Doe^Jane");
        EXPECT_TRUE(sent.pixels == pixels);
        EXPECT_FALSE(sent.wire.size() == body.size() + 12);
    }
}

}  // namespace
