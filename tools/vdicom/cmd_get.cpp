// vdicom get, in two forms:
//   vdicom get FILE TAG...: top-level values of a DICOM file as display text;
//   vdicom get [options] --out DIR HOST PORT: one C-GET (PS3.4 C.4.3), the
//     instances arriving as C-STORE sub-operations on the same association
//     and written to DIR/<SOPInstanceUID>.dcm.
// The network form is meant when an option of it is given, or when the two
// arguments are a name that is no existing file and a port number.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "loaded_file.h"
#include "net_tool.h"
#include "qr_user_keys.h"
#include "qr_user_retrieve.h"
#include "store_file.h"
#include "tag_argument.h"
#include "vdicom/dictionary.h"
#include "tls_options.h"

namespace {

using namespace tool;

// Declared ahead because kGet holds its address, while the functions behind it need kGet for their
// usage errors.
int Run(int argc, char **argv);

const tool::Command kGet{
    "get",
    "FILE TAG... | [--aet A] [--aec B] [-P | -S] [--timeout S] [--level L] [-k KEY[=VALUE]]... "
    "[--cancel-after N] [--class UID]... " VDICOM_TOOL_TLS_USAGE " --out DIR HOST PORT",
    "values of top-level elements as text (tags as (gggg,eeee), gggg,eeee or names); or retrieve from a peer with "
    "C-GET into DIR (the storage classes of the UID dictionary proposed, --class adds one), the form taken when "
    "an option of it is given or the two arguments are no existing file and a port",
    Run};

// PS3.8 9.3.2.2: context IDs are odd, 1 to 255, so 128 at most; one goes
// to the C-GET class.
constexpr size_t kMaxContexts = 127;

// The storage classes of the UID dictionary (its records under the
// storage root count whatever their kind), current ones before retired
// ones, then the extra ones asked for, as many as fit beside the C-GET
// context.
std::vector<std::string> StorageClasses(const std::vector<std::string> &extra) {
    // Two lists, so that the retired classes end up last and are the first to go when the list is
    // cut.
    std::vector<std::string> current, retired;
    for (_DICOMUID *u = V_DicomGetFirstUID(); u; u = V_DicomGetNextUID(u)) {
        if (u->type == DICOM_UID_SOP_INSTANCE || u->type == DICOM_UID_TRANSFER_SYNTAX ||
            u->type == DICOM_UID_COMPRESSED_TRANSFER_SYNTAX || !IsStorageClass(u->uid))
            continue;
        (u->name && std::strstr(u->name, "Retired") ? retired : current).push_back(u->uid);
    }
    current.insert(current.end(), retired.begin(), retired.end());
    // Extra classes go to the front, where the cut below cannot reach them before the others: A
    // and then B give B, A, current, retired. One that is already listed keeps its place and is
    // not proposed twice.
    for (const std::string &uid : extra)
        if (std::find(current.begin(), current.end(), uid) == current.end()) current.insert(current.begin(), uid);
    // At most 126 classes remain; of 140, the last 14 would be dropped.
    if (current.size() > kMaxContexts - 1) current.resize(kMaxContexts - 1);
    return current;
}

// The C-GET side of a retrieve session: it proposes the contexts, sends the one request, and
// answers the C-STORE requests that come back on the same association. RunRetrieve reads the
// counters once Execute has returned.
class Get : public QrRetrieveSession {
public:
    Get(const QrOptions &options, VDicomDS &identifier, const std::string &out)
        : QrRetrieveSession(options, identifier, 'G'), m_out(out) {}
    unsigned stored = 0, refused = 0;
    // Must be filled before Execute, since Propose reads it to build the association request.
    std::vector<std::string> extraClasses;

private:
    bool Propose(VDicomAssociate &request, std::string *) override {
        request.AddPresentation(kRetrieveContext, 0, QrSopClass(m_options.model, 'G'));
        request.AddTransfer(kRetrieveContext, kExplicitLittle);
        request.AddTransfer(kRetrieveContext, kImplicitLittle);
        // Storage contexts follow the retrieve context in steps of two, which keeps the IDs odd.
        // The limit in StorageClasses keeps their number within the one-byte range.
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
    // Every request gets exactly one response, whether or not the instance could be stored.
    // Without a data set nothing is written and the status is kStoreCannotUnderstand.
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
        // Any status other than kStoreSuccess counts as refused, and a single refusal makes the
        // command return 1.
        if (status == kStoreSuccess) {
            ++stored;
            std::printf("stored %s\n", path.c_str());
        } else {
            ++refused;
            // The UID was sent by the peer, so it is printed only when IsUid accepts it; otherwise
            // the word "instance" stands in its place.
            std::printf("FAILED %s: %s\n", IsUid(sopInstance) ? sopInstance : "instance", error.c_str());
        }
        // Shows each line at once even when the output goes to a pipe, where stdio would hold it
        // back.
        std::fflush(stdout);
        // Sent after the attempt to store, so that the status tells the provider what really
        // happened to the instance.
        SendCStoreResponse(id, messageId, sopClass, sopInstance, status);
    }

    std::string m_out;
};

// All tags are parsed before the file is opened, so a mistyped one returns 2 with no values
// printed. An element missing from the file only sets the result to 1, and the remaining tags are
// still shown.
int RunValues(int argc, char **argv) {
    if (argc < 3) return UsageError(kGet, "a file and at least one tag are needed");
    std::vector<uint32_t> tags;
    for (int i = 2; i < argc; ++i) {
        uint32_t tag = 0;
        if (!ParseTagArgument(argv[i], &tag)) {
            std::fprintf(stderr, "vdicom get: %s: not a tag or a known name\n", argv[i]);
            return 2;
        }
        tags.push_back(tag);
    }
    LoadedFile file;
    if (!file.Load("get", argv[1])) return 1;
    VDicomDS *ds = file.ds();
    int status = 0;
    for (uint32_t tag : tags) {
        _DICOMELEMENT *e = V_DicomFindFirstElement(ds, nullptr, tag, 1);
        if (!e) {
            std::fprintf(stderr, "vdicom get: %s: not in the file\n", TagLabel(tag).c_str());
            status = 1;
            continue;
        }
        std::string text;
        // An element of undefined length has no single value to convert, so it gets a fixed label.
        if (e->length == DICOM_UNDEFINED_LENGTH) {
            // The first call, without a buffer, gives the size including the terminating null; the
            // second fills the buffer, and the resize drops that null. A text of 2 characters
            // gives size 3 and is cut back to 2. Size 0 leaves the text empty, and the line is
            // printed without a value.
            text = "(sequence)";
        } else if (uint32_t size = V_DicomGetConvertValue(ds, e, nullptr)) {
            text.assign(size, '\0');
            V_DicomGetConvertValue(ds, e, &text[0]);
            text.resize(size - 1);
        }
        std::printf("%s = %s\n", TagLabel(tag).c_str(), text.c_str());
    }
    return status;
}

// stat follows links, so a link to a folder is accepted; a path that does not exist is not.
bool IsFolder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RunRetrieve(int argc, char **argv) {
    QrOptions options;
    std::string out;
    std::vector<std::string> extraClasses;
    for (int i = 1; i < argc; ++i) {
        // As the last argument, --out has no value to take and falls through to the option parser
        // below.
        if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
            out = argv[++i];
            continue;
        }
        if (!std::strcmp(argv[i], "--class") && i + 1 < argc) {
            if (!IsUid(argv[++i])) return UsageError(kGet, "--class takes a UID");
            extraClasses.push_back(argv[i]);
            continue;
        }
        std::string error;
        // Negative means a bad option, with the reason in error; zero means the argument is not
        // one of these options and is kept as positional. Otherwise it was consumed, and the
        // parser may have moved i past its value.
        const int taken = TakeQrOption(argc, argv, &i, &options, &error);
        if (taken < 0) return UsageError(kGet, error.c_str());
        if (taken == 0) options.positional.push_back(argv[i]);
    }
    if (!CheckTlsOptions("get", false)) return 2;
    // The folder is not created here. Checking it before connecting avoids a retrieve whose every
    // instance would fail to be written.
    if (out.empty() || !IsFolder(out)) return UsageError(kGet, "--out DIR must name a folder");
    unsigned int port = 0;
    if (options.positional.size() != 2 || !ParsePort(options.positional[1].c_str(), &port))
        return UsageError(kGet, "HOST and PORT expected");
    VDicomDS identifier;
    std::string error;
    if (!BuildIdentifier(options, "STUDY", identifier, &error)) return UsageError(kGet, error.c_str());
    Get get(options, identifier, out);
    get.extraClasses = extraClasses;
    const char *host = options.positional[0].c_str();
    const bool ran = get.Execute(host, port);
    // Printed after a failed run too, because the instances written before the failure stay in the
    // folder.
    std::printf("%u instances written to %s, %u refused\n", get.stored, out.c_str(), get.refused);
    std::fflush(stdout);
    get.PrintErrorComment("get");
    if (!ran) std::fprintf(stderr, "vdicom get: %s:%u: %s\n", host, port, get.Error().c_str());
    else if (get.status != 0x0000) std::fprintf(stderr, "vdicom get: %s\n", QrStatusText(get.status).c_str());
    // Success needs a completed session, a final status of zero and no refusal: 12 stored and 1
    // refused returns 1 even when the provider reports success.
    return ran && get.status == 0x0000 && get.refused == 0 ? 0 : 1;
}

// The rule of the header comment.
bool IsRetrieveForm(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (IsQrOptionName(argv[i])) return true;
    // Three counts the command name, so exactly two arguments are left. "get myhost 104" with no
    // file myhost is a retrieve, which then asks for --out. "get missing.dcm PatientName" is not,
    // as the second argument is no port, so RunValues gets to report the file.
    if (argc != 3) return false;
    struct stat st;
    unsigned int port = 0;
    return stat(argv[1], &st) != 0 && ParsePort(argv[2], &port);
}

int Run(int argc, char **argv) { return IsRetrieveForm(argc, argv) ? RunRetrieve(argc, argv) : RunValues(argc, argv); }

}  // namespace

VDICOM_REGISTER_COMMAND(kGet);
