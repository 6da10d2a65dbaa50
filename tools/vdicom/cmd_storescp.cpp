// vdicom storescp: a storage and verification provider (PS3.4 B, A). Every
// association is served in this one thread through the event loop, one
// after another or side by side. Each instance is written to a temporary
// file in the output folder and renamed to SOPInstanceUID.dcm once
// complete, and only then answered: a peer never sees success for a file
// that is not there, and a broken association leaves no partial file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "net_tool.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"
#include "vdicom/net.h"

namespace {

using namespace tool;

int Run(int argc, char **argv);
const Command kStoreScp = {"storescp", "[--aet A] --out DIR [--max-associations N] PORT",
                           "receive C-STORE and C-ECHO and write each instance to DIR", Run};
VDICOM_REGISTER_COMMAND(kStoreScp);

// Our implementation class UID (PS3.7 D.3.3.2), a UUID-derived UID.
constexpr const char *kImplementationClass = "2.25.265218398473254896305287460317829310471";
constexpr const char *kImplementationVersion = "VDICOM_01";
constexpr const char *kStorageRoot = "1.2.840.10008.5.1.4.1.1.";
// The largest P-DATA PDU we announce: large PDUs cost the peer fewer
// system calls per megabyte.
constexpr uint32_t kMaxPdu = 262144;

// PS3.7 C.4.2: statuses of C-STORE.
constexpr unsigned short kSuccess = 0x0000;
constexpr unsigned short kOutOfResources = 0xA700;
constexpr unsigned short kCannotUnderstand = 0xC000;
constexpr unsigned short kNoSuchClass = 0x0122;

bool IsStorageClass(const char *uid) {
    if (!uid) return false;
    if (!std::strncmp(uid, kStorageRoot, std::strlen(kStorageRoot))) return true;
    _DICOMUID *entry = V_DicomFindUID(uid);
    return entry && entry->type == DICOM_UID_SOP_CLASS && entry->name && std::strstr(entry->name, "Storage") &&
           !std::strstr(entry->name, "Commitment") && !std::strstr(entry->name, "Directory");
}

bool AcceptedSyntax(const char *uid) {
    return uid && (IsUncompressedSyntax(uid) || IsCompressedSyntax(uid));
}

bool PutText(VDicomDS &ds, uint32_t tag, const char *value) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    if (!e) e = ds.InsertElement(nullptr, 0, tag, 0, 0, DICOM_APPEND);
    return e && ds.SetStringValue(e, value, 1);
}

struct Totals {
    unsigned stored = 0, failed = 0, ended = 0;
    std::string out;
    std::string title = "VDICOM-SCP";
};

class Session : public VDicomNet {
public:
    explicit Session(Totals &t) : totals(t) {}
    Totals &totals;
    bool started = false;

    void OnReceiveAssociateRequest(VDicomAssociate *request) override {
        VDicomAssociate accept(0);
        accept.SetCalled(request->GetCalled());
        accept.SetCalling(request->GetCalling());
        accept.SetMaxLength(1, kMaxPdu);
        accept.SetImplementClass(1, kImplementationClass);
        accept.SetImplementVersion(1, kImplementationVersion);
        for (uint32_t i = 0, n = request->GetPresentationCount(); i < n; ++i) {
            const unsigned char id = request->GetPresentation(i);
            const char *abstract = request->GetAbstract(id);
            const bool known = abstract && (IsStorageClass(abstract) || !std::strcmp(abstract, kVerificationClass));
            const char *chosen = nullptr;
            for (uint32_t k = 0; known && !chosen && request->GetTransfer(id, k); ++k)
                if (AcceptedSyntax(request->GetTransfer(id, k))) chosen = request->GetTransfer(id, k);
            // PS3.8 9.3.3.2: 3 abstract syntax not supported, 4 transfer
            // syntaxes not supported.
            accept.AddPresentation(id, known ? (chosen ? 0 : 4) : 3, abstract);
            accept.AddTransfer(id, chosen ? chosen : kImplicitLittle);
        }
        if (SendAssociateAccept(&accept) == 0) started = true;
    }
    void OnReceiveReleaseRequest() override { SendReleaseResponse(); }
    void OnReceiveCEchoRequest(unsigned char id, unsigned short messageId, const char *sopClass) override {
        SendCEchoResponse(id, messageId, sopClass, kSuccess);
    }
    void OnReceiveCStoreRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                const char *sopInstance, unsigned short, const char *, unsigned short,
                                VDicomDS *data) override {
        const unsigned short status = Store(sopClass, sopInstance, data);
        if (status == kSuccess) ++totals.stored;
        else ++totals.failed;
        SendCStoreResponse(id, messageId, sopClass, sopInstance, status);
    }

private:
    unsigned short Store(const char *sopClass, const char *sopInstance, VDicomDS *data) {
        // The name comes from the peer: only a UID may become one.
        if (!IsUid(sopInstance) || !data) {
            std::fprintf(stderr, "vdicom storescp: refused an instance without a valid SOP Instance UID\n");
            return kCannotUnderstand;
        }
        if (!IsStorageClass(sopClass)) return kNoSuchClass;
        // PS3.10 7.1: the meta information that makes the set a file.
        _DICOMELEMENT *version = data->FindFirstElement(nullptr, 0x00020001, 1);
        if (!version) version = data->InsertElement(nullptr, 0, 0x00020001, DICOM_VR_CODE('O', 'B'), 0, DICOM_APPEND);
        const unsigned char versionBytes[2] = {0x00, 0x01};
        if (!version || !data->SetBinaryValue(version, versionBytes, 2) || !PutText(*data, 0x00020002, sopClass) ||
            !PutText(*data, 0x00020003, sopInstance) || !PutText(*data, 0x00020012, kImplementationClass) ||
            !PutText(*data, 0x00020013, kImplementationVersion) ||
            !PutText(*data, 0x00020016, GetAssociate() ? GetAssociate()->GetCalling() : ""))
            return kOutOfResources;
        const std::string path = totals.out + "/" + sopInstance + ".dcm";
        // SaveDS writes beside the target and renames over it when done.
        // In the encoding the set arrived in, which its stamped (0002,0010)
        // names.
        unsigned short encoding = 0, compression = 0;
        data->GetTS(&encoding, &compression, nullptr);
        const unsigned short rc = data->SaveDS(path.c_str(), static_cast<unsigned short>(DICOM_DS_META_INFORMATION | encoding));
        if (rc != 0) {
            std::fprintf(stderr, "vdicom storescp: %s: cannot write (%u)\n", path.c_str(), rc);
            return kOutOfResources;
        }
        return kSuccess;
    }
};

class Listener : public VDicomNet {
public:
    explicit Listener(Totals &t) : totals(t) {}
    Totals &totals;
    std::vector<std::unique_ptr<Session>> sessions;

    void OnAccept(int error) override {
        if (error) return;
        auto session = std::make_unique<Session>(totals);
        if (Accept(session.get()) == 0) sessions.push_back(std::move(session));
    }
    // Sessions whose connection has ended are counted and freed here,
    // outside their own callbacks.
    void Reap() {
        for (size_t i = 0; i < sessions.size();) {
            if (sessions[i]->IsConnected()) {
                ++i;
                continue;
            }
            ++totals.ended;
            sessions.erase(sessions.begin() + long(i));
        }
    }
};

int Run(int argc, char **argv) {
    Totals totals;
    const char *port = nullptr;
    unsigned long maxAssociations = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--aet") && i + 1 < argc) totals.title = argv[++i];
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) totals.out = argv[++i];
        else if (!std::strcmp(argv[i], "--max-associations") && i + 1 < argc) maxAssociations = std::strtoul(argv[++i], nullptr, 10);
        else if (!port) port = argv[i];
        else return UsageError(kStoreScp, "too many arguments");
    }
    unsigned int portNumber = 0;
    if (!port || !ParsePort(port, &portNumber, true)) return UsageError(kStoreScp, "PORT expected");
    struct stat st;
    if (totals.out.empty() || stat(totals.out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return UsageError(kStoreScp, "--out DIR must name a folder");
    if (VDicomNet::StartUp() != 0) return 1;
    Listener listener(totals);
    if (int rc = listener.Listen(nullptr, portNumber, 64)) {
        std::fprintf(stderr, "vdicom storescp: cannot listen on port %u (%d)\n", portNumber, rc);
        return 1;
    }
    unsigned int bound = 0;
    listener.GetHostInfo(nullptr, &bound);
    std::printf("listening on port %u\n", bound);
    std::fflush(stdout);
    while (maxAssociations == 0 || totals.ended < maxAssociations) {
        VDicomNet::PumpEvents(500);
        listener.Reap();
    }
    std::printf("%u stored, %u failed, %u associations\n", totals.stored, totals.failed, totals.ended);
    return 0;
}

}  // namespace
