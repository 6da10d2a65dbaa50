// vdicom get [options] --out DIR HOST PORT: one C-GET (PS3.4 C.4.3), the
// instances arriving as C-STORE sub-operations on the same association and
// written to DIR/<SOPInstanceUID>.dcm. The command itself, with its file
// form, is file/cmd_get.cpp.
#include "query/get_retrieve.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/net_tool.h"
#include "common/store_file.h"
#include "query/qr_user_keys.h"
#include "query/qr_user_retrieve.h"
#include "common/tls_options.h"
#include "vdicom/dictionary.h"

namespace tool {
namespace {

// PS3.8 9.3.2.2: context IDs are odd, 1 to 255, so 128 at most; one goes
// to the C-GET class.
constexpr size_t kMaxContexts = 127;

// The storage classes of the UID dictionary (its records under the
// storage root count whatever their kind), current ones before retired
// ones, then the extra ones asked for, as many as fit beside the C-GET
// context.
std::vector<std::string> StorageClasses(const std::vector<std::string> &extra) {
    std::vector<std::string> current, retired;
    for (_DICOMUID *u = V_DicomGetFirstUID(); u; u = V_DicomGetNextUID(u)) {
        if (u->type == DICOM_UID_SOP_INSTANCE || u->type == DICOM_UID_TRANSFER_SYNTAX ||
            u->type == DICOM_UID_COMPRESSED_TRANSFER_SYNTAX || !IsStorageClass(u->uid))
            continue;
        (u->name && std::strstr(u->name, "Retired") ? retired : current).push_back(u->uid);
    }
    current.insert(current.end(), retired.begin(), retired.end());
    for (const std::string &uid : extra)
        if (std::find(current.begin(), current.end(), uid) == current.end()) current.insert(current.begin(), uid);
    if (current.size() > kMaxContexts - 1) current.resize(kMaxContexts - 1);
    return current;
}

class Get : public QrRetrieveSession {
public:
    Get(const QrOptions &options, VDicomDS &identifier, const std::string &out)
        : QrRetrieveSession(options, identifier, 'G'), m_out(out) {}
    unsigned stored = 0, refused = 0;
    std::vector<std::string> extraClasses;

private:
    bool Propose(VDicomAssociate &request, std::string *) override {
        request.AddPresentation(kRetrieveContext, 0, QrSopClass(m_options.model, 'G'));
        request.AddTransfer(kRetrieveContext, kExplicitLittle);
        request.AddTransfer(kRetrieveContext, kImplicitLittle);
        unsigned char id = kRetrieveContext + 2;
        for (const std::string &uid : StorageClasses(extraClasses)) {
            request.AddPresentation(id, 0, uid.c_str());
            request.AddTransfer(id, kExplicitLittle);
            request.AddTransfer(id, kImplicitLittle);
            // PS3.7 D.3.3.4: we take the SCP role of storage, so that the
            // provider may send its C-STORE sub-operations to us.
            request.SetRoleSelect(id, 1, 0, 1);
            id = static_cast<unsigned char>(id + 2);
        }
        return true;
    }
    int SendRequest(unsigned char id, const char *sopClass, VDicomDS *identifier) override {
        return SendCGetRequest(id, 1, sopClass, DICOM_PRIORITY_MEDIUM, identifier);
    }
    void OnReceiveCGetResponse(unsigned char, unsigned short, const char *, unsigned short s, unsigned short r,
                               unsigned short c, unsigned short f, unsigned short w, VDicomDS *data) override {
        Response(s, r, c, f, w, data);
    }
    void OnReceiveCStoreRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                const char *sopInstance, unsigned short, const char *, unsigned short,
                                VDicomDS *data) override {
        Progress();
        // The instances come from the provider we called.
        VDicomAssociate *association = GetAssociate();
        std::string error, path;
        const unsigned short status =
            data ? StoreReceived(*data, m_out, sopClass, sopInstance, association ? association->GetCalled() : "",
                                 &path, &error)
                 : kStoreCannotUnderstand;
        if (!data) error = "no data set";
        if (status == kStoreSuccess) {
            ++stored;
            std::printf("stored %s\n", path.c_str());
        } else {
            ++refused;
            std::printf("FAILED %s: %s\n", IsUid(sopInstance) ? sopInstance : "instance", error.c_str());
        }
        std::fflush(stdout);
        SendCStoreResponse(id, messageId, sopClass, sopInstance, status);
    }

    std::string m_out;
};

bool IsFolder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int RunGetRetrieve(const Command &command, int argc, char **argv) {
    QrOptions options;
    std::string out;
    std::vector<std::string> extraClasses;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
            out = argv[++i];
            continue;
        }
        if (!std::strcmp(argv[i], "--class") && i + 1 < argc) {
            if (!IsUid(argv[++i])) return UsageError(command, "--class takes a UID");
            extraClasses.push_back(argv[i]);
            continue;
        }
        std::string error;
        const int taken = TakeQrOption(argc, argv, &i, &options, &error);
        if (taken < 0) return UsageError(command, error.c_str());
        if (taken == 0) options.positional.push_back(argv[i]);
    }
    if (!CheckTlsOptions("get", false)) return 2;
    if (out.empty() || !IsFolder(out)) return UsageError(command, "--out DIR must name a folder");
    unsigned int port = 0;
    if (options.positional.size() != 2 || !ParsePort(options.positional[1].c_str(), &port))
        return UsageError(command, "HOST and PORT expected");
    VDicomDS identifier;
    std::string error;
    if (!BuildIdentifier(options, "STUDY", identifier, &error)) return UsageError(command, error.c_str());
    Get get(options, identifier, out);
    get.extraClasses = extraClasses;
    const char *host = options.positional[0].c_str();
    const bool ran = get.Execute(host, port);
    std::printf("%u instances written to %s, %u refused\n", get.stored, out.c_str(), get.refused);
    std::fflush(stdout);
    get.PrintErrorComment("get");
    if (!ran) std::fprintf(stderr, "vdicom get: %s:%u: %s\n", host, port, get.Error().c_str());
    else if (get.status != 0x0000) std::fprintf(stderr, "vdicom get: %s\n", QrStatusText(get.status).c_str());
    return ran && get.status == 0x0000 && get.refused == 0 ? 0 : 1;
}

// The rule of the header comment.
bool IsGetRetrieveForm(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (IsQrOptionName(argv[i])) return true;
    if (argc != 3) return false;
    struct stat st;
    unsigned int port = 0;
    return stat(argv[1], &st) != 0 && ParsePort(argv[2], &port);
}


}  // namespace tool
