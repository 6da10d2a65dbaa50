// vdicom store: C-STORE (PS3.4 B) of files and folder trees to a peer, in
// one association. Each SOP class is proposed once per transfer syntax
// family: a context with the file's own syntax first, and, for the
// uncompressed files, one with explicit and implicit VR little endian
// that our writer can re-encode into. Files are sent one after another,
// each after the previous response.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "command.h"
#include "net_tool.h"
#include "vdicom/dataset.h"
#include "vdicom/net.h"

namespace {

using namespace tool;

// Declared ahead because kStore holds its address, while its body needs kStore for usage errors.
int Run(int argc, char **argv);
const Command kStore = {"store", "[--aet A] [--aec B] [--ts UID] HOST PORT FILE|DIR...",
                        "send DICOM files to a peer with C-STORE", Run};
VDICOM_REGISTER_COMMAND(kStore);

// PS3.8 9.3.2.2: context IDs are odd, 1 to 255.
constexpr size_t kMaxContexts = 128;

// One path from the command line or a folder. Unless ok is set, the UIDs may be empty or invalid,
// and error says why the file is not sent.
struct Item {
    std::string path, sopClass, sopInstance, syntax;
    bool ok = false;
    std::string error;
};

// A missing element and one without a value both give an empty string, which the callers test for.
std::string Text(VDicomDS &ds, uint32_t tag) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    const char *v = e ? ds.GetStringValue(e, 0, 1) : nullptr;
    return v ? v : "";
}

// Regular files under path, in name order; links are not followed.
void Collect(const std::string &path, std::vector<std::string> &out) {
    struct stat st;
    // lstat looks at the link itself, so a link back to a parent folder cannot make the recursion
    // endless.
    if (lstat(path.c_str(), &st) != 0) {
        out.push_back(path);  // reported as unreadable later
        return;
    }
    if (S_ISREG(st.st_mode)) {
        out.push_back(path);
        return;
    }
    // Links, devices, sockets and the like are passed over silently, even when named on the
    // command line.
    if (!S_ISDIR(st.st_mode)) return;
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no particular order; sorting makes the order of sending repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) Collect(path + "/" + n, out);
}

// The sending side as a chain of events: OnConnect requests the association, its acceptance calls
// SendNext, and each C-STORE response reports one file and calls SendNext again. After the last
// file the association is released. Finish ends the chain from any point by setting done, which
// the loop in Run waits for.
class Store : public VDicomNet {
public:
    std::string calling = "VDICOM", called = "ANY-SCP", forcedSyntax;
    std::vector<Item> items;
    // (class, syntax proposed first) -> context ID
    std::map<std::pair<std::string, std::string>, unsigned char> contexts;
    // next stays on the file being sent until its response arrives. stored + failed is the number
    // of files reported so far.
    size_t next = 0, stored = 0, failed = 0;
    bool done = false, associated = false;
    std::string message;
    // Holds the data set of the file in flight, from loading until the response or a failed send.
    VDicomDS current;
    unsigned short messageId = 0;

    // The family a file's context belongs to: its own syntax when that is
    // compressed, else "" for the uncompressed group.
    std::string Family(const Item &item) const {
        if (!forcedSyntax.empty()) return forcedSyntax;
        return IsCompressedSyntax(item.syntax) ? item.syntax : "";
    }

    // Called with all items already read, since contexts cannot be added once the association
    // stands. Files with the same class and family share one context: 200 files of one class in
    // explicit and implicit VR little endian need just one, unless --ts is given.
    bool Propose(VDicomAssociate &request) {
        request.SetCalling(calling.c_str());
        request.SetCalled(called.c_str());
        request.SetMaxLength(1, 262144);
        unsigned char id = 1;
        for (const Item &item : items) {
            if (!item.ok) continue;
            auto key = std::make_pair(item.sopClass, Family(item));
            if (contexts.count(key)) continue;
            // The 128th context has ID 255. One more would wrap the one-byte ID round to 1, so the
            // proposal is given up instead.
            if (contexts.size() == kMaxContexts) return false;
            contexts[key] = id;
            request.AddPresentation(id, 0, item.sopClass.c_str());
            if (!key.second.empty()) {
                request.AddTransfer(id, key.second.c_str());
            } else {
                // The first uncompressed file of a class decides the order: if it is implicit VR,
                // implicit is offered first and explicit second. If it is big endian, both little
                // endian syntaxes follow as fallbacks.
                if (!IsUncompressedSyntax(item.syntax) || item.syntax == kDeflatedLittle)
                    request.AddTransfer(id, kExplicitLittle);
                else
                    request.AddTransfer(id, item.syntax.c_str());
                if (item.syntax != kExplicitLittle) request.AddTransfer(id, kExplicitLittle);
                if (item.syntax != kImplicitLittle) request.AddTransfer(id, kImplicitLittle);
            }
            id = static_cast<unsigned char>(id + 2);
        }
        return true;
    }

    // Only the first call counts, so the original cause is not replaced by a later event such as
    // the closing of the connection. An empty text means there is nothing to complain about.
    void Finish(const std::string &text) {
        if (done) return;
        done = true;
        message = text;
    }
    void Report(const Item &item, bool success, const std::string &detail) {
        ++(success ? stored : failed);
        std::printf("[%zu/%zu] %s %s%s%s\n", stored + failed, items.size(), success ? "stored" : "FAILED",
                    item.path.c_str(), detail.empty() ? "" : ": ", detail.c_str());
        // Lets progress be followed line by line even through a pipe.
        std::fflush(stdout);
    }
    // Sends at most one file per call. Files that cannot be sent are reported and passed over in
    // the loop; the first request that goes out ends the call, and OnReceiveCStoreResponse carries
    // on from there.
    void SendNext() {
        for (; next < items.size(); ++next) {
            Item &item = items[next];
            if (!item.ok) {
                Report(item, false, item.error);
                continue;
            }
            // The key is built as in Propose, which made an entry for every item with ok set, so
            // the lookup always finds one.
            const unsigned char id = contexts[std::make_pair(item.sopClass, Family(item))];
            VDicomAssociate *accept = GetAssociate();
            // Result 0 is acceptance. The peer decides on each context separately, so a refused
            // one fails only the files that depend on it.
            if (!accept || accept->GetResult(id) != 0) {
                Report(item, false, "the peer accepted no context for its SOP class and transfer syntax");
                continue;
            }
            if (current.LoadDS(item.path.c_str(), 0) != 0) {
                Report(item, false, "cannot read the file");
                continue;
            }
            const int rc = SendCStoreRequest(id, ++messageId, item.sopClass.c_str(), item.sopInstance.c_str(),
                                             DICOM_PRIORITY_MEDIUM, nullptr, 0, &current);
            if (rc == 0) return;  // the response continues
            current.ResetDS();
            Report(item, false, "cannot send (" + std::to_string(rc) + ")");
            // With the association gone, the remaining files would all fail as well; Run counts
            // them as failed at the end.
            if (!IsAssociated()) return Finish("the association ended");
        }
        // Reached when no file is left. The run normally ends with the release response; if the
        // request cannot be sent, none will come, so it ends here.
        if (SendReleaseRequest() != 0) Finish("");
    }

    void OnConnect(int error) override {
        if (error) return Finish("cannot connect (" + std::to_string(error) + ")");
        VDicomAssociate request(1);
        if (!Propose(request)) return Finish("more than 128 SOP class and syntax pairs");
        if (int rc = SendAssociateRequest(&request)) Finish("cannot request the association (" + std::to_string(rc) + ")");
    }
    void OnReceiveAssociateAccept(VDicomAssociate *) override {
        associated = true;
        SendNext();
    }
    void OnReceiveAssociateReject(unsigned char result, unsigned char source, unsigned char reason) override {
        Finish("association rejected (result " + std::to_string(result) + ", source " + std::to_string(source) +
               ", reason " + std::to_string(reason) + ")");
    }
    void OnReceiveCStoreResponse(unsigned char, unsigned short, const char *, const char *,
                                 unsigned short status) override {
        current.ResetDS();
        char detail[32] = "";
        if (status != 0) std::snprintf(detail, sizeof detail, "status 0x%04X", status);
        // next still points at the file this response belongs to, because only one request is open
        // at a time. It must be reported before next moves on.
        Report(items[next], IsStoredStatus(status), detail);
        ++next;
        SendNext();
    }
    void OnReceiveReleaseResponse() override {
        Close();
        Finish("");
    }
    void OnReceiveAbort(unsigned char source, unsigned char reason) override {
        Finish("association aborted (source " + std::to_string(source) + ", reason " + std::to_string(reason) + ")");
    }
    // Only errors matter here; the messages themselves are handled by the more specific callbacks.
    void OnReceive(int error, unsigned char, const unsigned char *, uint32_t) override {
        if (error) Finish("receive failed (" + std::to_string(error) + ")");
    }
    void OnClose(int, VDicomNet *) override { Finish("the peer closed the connection"); }
};

int Run(int argc, char **argv) {
    Store store;
    std::vector<const char *> positional;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--aet") && i + 1 < argc) store.calling = argv[++i];
        else if (!std::strcmp(argv[i], "--aec") && i + 1 < argc) store.called = argv[++i];
        else if (!std::strcmp(argv[i], "--ts") && i + 1 < argc) store.forcedSyntax = argv[++i];
        else positional.push_back(argv[i]);
    }
    unsigned int port = 0;
    // The first two positional arguments are the host and the port, so three is the minimum.
    if (positional.size() < 3 || !ParsePort(positional[1], &port))
        return UsageError(kStore, "HOST PORT and at least one FILE or DIR expected");
    if (!store.forcedSyntax.empty() && !IsUid(store.forcedSyntax.c_str())) return UsageError(kStore, "--ts takes a UID");
    std::vector<std::string> paths;
    for (size_t i = 2; i < positional.size(); ++i) Collect(positional[i], paths);
    if (paths.empty()) return UsageError(kStore, "no files found");

    // Each file's class, instance and syntax, read once before the
    // association so that the proposal covers them all.
    for (const std::string &path : paths) {
        Item item;
        item.path = path;
        VDicomDS ds;
        // An unreadable file still becomes an item, so that it shows up as FAILED in the list and
        // in the totals.
        if (ds.LoadDS(path.c_str(), 0) != 0) {
            item.error = "not a DICOM file";
        } else {
            item.sopClass = Text(ds, 0x00080016);
            item.sopInstance = Text(ds, 0x00080018);
            item.syntax = Text(ds, 0x00020010);
            // A file without a stated transfer syntax gets one from the way it was parsed.
            // Implicit VR is tested first; of the explicit ones, the byte order decides.
            if (item.syntax.empty()) {
                unsigned short flags = 0;
                ds.GetInfoDS(nullptr, &flags);
                item.syntax = flags & DICOM_DS_IMPLICIT_VR ? kImplicitLittle
                              : flags & DICOM_DS_BIG_ENDIAN ? kExplicitBig
                                                            : kExplicitLittle;
            }
            if (!IsUid(item.sopClass.c_str()) || !IsUid(item.sopInstance.c_str()))
                item.error = "no SOP Class or SOP Instance UID";
            else
                item.ok = true;
        }
        store.items.push_back(item);
    }

    if (VDicomNet::StartUp() != 0) return 1;
    const char *host = positional[0];
    if (int rc = store.Connect(nullptr, 0, host, port)) {
        std::fprintf(stderr, "vdicom store: cannot connect to %s:%u (%d)\n", host, port, rc);
        return 1;
    }
    // Bounded by progress: 60 s without any event ends the run.
    uint64_t last = NowMs();
    size_t seen = 0;
    while (!store.done) {
        if (VDicomNet::PumpEvents(500)) last = NowMs();
        if (store.stored + store.failed != seen) {
            seen = store.stored + store.failed;
            last = NowMs();
        }
        if (NowMs() - last > 60000) store.Finish("no progress for 60 s");
    }
    store.Close();
    // Files never reported, including one still waiting for its response, count as failed. The
    // start value is taken once, so raising failed does not disturb the loop: of 5 files with 2
    // stored and 1 failed, it runs twice and leaves 3 failed.
    for (size_t i = store.stored + store.failed; i < store.items.size(); ++i) ++store.failed;
    std::printf("%zu stored, %zu failed\n", store.stored, store.failed);
    if (!store.message.empty()) std::fprintf(stderr, "vdicom store: %s:%u: %s\n", host, port, store.message.c_str());
    // A single file that was not stored is enough for the result 1.
    return store.failed == 0 && store.associated ? 0 : 1;
}

}  // namespace
