// vdicom store: C-STORE (PS3.4 B) of files and folder trees to a peer, in
// one association, with the contexts of store_proposal.h. Files are sent
// one after another, each after the previous response.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "common/iscl_keys.h"
#include "common/messages.h"
#include "common/verbosity.h"
#include "common/net_tool.h"
#include "common/store_proposal.h"
#include "common/syntax_change.h"
#include "common/ts_names.h"
#include "common/tls_options.h"
#include "net/net_limits.h"
#include "vdicom/dataset.h"
#include "vdicom/net.h"

namespace {

using namespace tool;

int Run(int argc, char **argv);
const Command kStore = {"store",
                        "[--aet A] [--aec B] [--ts NAME|UID] [--timeout S] [--acse-timeout S] [--dimse-timeout S] "
                        "[--skip-non-dicom] [--iscl KEYFILE] " VDICOM_TOOL_TLS_USAGE " [-v | -q] HOST PORT FILE|DIR...",
                        "send DICOM files to a peer with C-STORE; in a folder, files that hold no data set are "
                        "skipped with a note (--skip-non-dicom: named files too); a compressed file is proposed in "
                        "its own syntax and the uncompressed ones, and decompressed when the peer takes only "
                        "those (said on its line); --ts converts every file to that syntax (implicit, explicit, "
                        "big-endian, deflate, rle, jpeg-baseline, jpeg-extended, jpeg-lossless, jpeg-lossless-sv1, "
                        "j2k-lossless, j2k, jpegls-lossless, jpegls-near, or a UID) and proposes only it; "
                        "--timeout: seconds without "
                        "progress before giving up (60); --acse-timeout bounds the association's set-up and release "
                        "(default 30 s), --dimse-timeout the wait for each response (default none), 0 for none",
                        Run, "--aet= --aec= --ts= --timeout= --acse-timeout= --dimse-timeout= --skip-non-dicom --iscl= "
                        VDICOM_TOOL_TLS_OPTIONS};
VDICOM_REGISTER_COMMAND(kStore);

// A file that could not be read stays in the list with ok false and its reason in error, so that
// it is numbered and counted as failed in its turn.
struct Item : StoreItem {
    bool ok = false;
    std::string error;
    std::string conversion;  // what was done to the file for the peer
};

// Regular files under path, in name order; links are not followed.
void Collect(const std::string &path, std::vector<std::string> &out) {
    // lstat describes a link itself rather than its target, so a link is neither a regular file
    // nor a folder below and is dropped. This also keeps a link to a parent folder from causing
    // endless recursion.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        out.push_back(path);  // reported as unreadable later
        return;
    }
    if (S_ISREG(st.st_mode)) {
        out.push_back(path);
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    std::vector<std::string> names;
    // A folder that cannot be opened adds no names and so no files.
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no particular order; sorting makes the order of sending the same from run to
    // run.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) Collect(path + "/" + n, out);
}

// One C-STORE is outstanding at a time. SendNext sends items[next] and returns;
// OnReceiveCStoreResponse reports that item, advances next and calls SendNext again. When the
// items run out SendNext asks for the release, whose response sets done. Run fills items before
// connecting, since OnConnect builds the proposal from them.
class Store : public VDicomNet {
public:
    explicit Store(const std::string &forcedSyntax) : forced(forcedSyntax), proposal(forcedSyntax) {}
    std::string forced;
    std::string calling = "VDICOM", called = "ANY-SCP";
    std::vector<Item> items;
    StoreProposal proposal;
    // next is the item in flight or about to be tried. stored + failed is the number of items
    // reported; Run watches it for progress and counts the rest from it at the end.
    size_t next = 0, stored = 0, failed = 0;
    bool done = false, associated = false;
    std::string message;
    // Holds the data set of the item in flight. It is reset after the response or a failure,
    // before the next file is loaded.
    VDicomDS current;
    unsigned short messageId = 0;

    // Unreadable items have no class or syntax to offer and are passed over. The proposal is
    // written to the request only after the last item has been added; false means that an item did
    // not fit.
    bool Propose(VDicomAssociate &request) {
        request.SetCalling(calling.c_str());
        request.SetCalled(called.c_str());
        request.SetMaxLength(1, kMaxPduLength);
        for (const Item &item : items)
            if (item.ok && !proposal.Add(item)) return false;
        proposal.Write(request);
        return true;
    }

    // The first reason stands, so the close that follows an abort or a timeout does not replace
    // it. An empty text ends the run without a message of its own.
    void Finish(const std::string &text) {
        if (done) return;
        done = true;
        message = text;
    }
    // The counters move before the quiet check, because the totals and the exit status depend on
    // them. Call it once for an item: a second call would shift the numbering and the count of
    // items left over.
    void Report(const Item &item, bool success, const std::string &detail) {
        ++(success ? stored : failed);
        if (Quiet()) return;
        const std::string conversion = item.conversion.empty() ? "" : " (" + item.conversion + ")";
        std::printf("[%zu/%zu] %s %s%s%s%s\n", stored + failed, items.size(), success ? "stored" : "FAILED",
                    item.path.c_str(), conversion.c_str(), detail.empty() ? "" : ": ", detail.c_str());
        std::fflush(stdout);
    }
    // Brings the loaded file into the syntax it goes in: --ts's, or an
    // uncompressed one when the peer took no compressed context.
    bool Prepare(Item &item, bool decompress) {
        // --ts comes first, then explicit little endian when decompression is needed. An empty
        // target means that the file goes out in its own syntax.
        const std::string target = !forced.empty() ? forced : decompress ? kExplicitLittle : "";
        if (target.empty() || target == item.syntax) return true;
        // The writer re-encodes between uncompressed syntaxes itself.
        if (IsUncompressedSyntax(target) && IsUncompressedSyntax(item.syntax)) return true;
        std::string why;
        bool decompressed = false;
        // The failure is reported here, so the caller has just to reset the data set and go on to
        // the next item.
        if (!ChangeSyntax(current, target, 0, &why, &decompressed)) {
            Report(item, false, why);
            return false;
        }
        // Decompression for the peer is told apart from a syntax asked for with --ts, so that the
        // item's line shows why the data differ from the file.
        if (decompress) item.conversion = "decompressed for the peer";
        else if (decompressed) item.conversion = "decompressed";
        else item.conversion = "converted to " + target;
        Note("store", "%s: %s from %s", item.path.c_str(), item.conversion.c_str(), item.syntax.c_str());
        return true;
    }

    // Loops over the items that fail before they are sent and returns as soon as one has gone out.
    // Falling out of the loop means that nothing is left, and the association is released.
    void SendNext() {
        for (; next < items.size(); ++next) {
            Item &item = items[next];
            if (!item.ok) {
                Report(item, false, item.error);
                continue;
            }
            VDicomAssociate *accept = GetAssociate();
            bool decompress = false;
            unsigned char id = 0;
            // With --ts a single syntax is proposed, so there is no other context to fall back on:
            // a refused one becomes 0. Context numbers are odd, which leaves 0 free to mean none.
            if (accept && !forced.empty()) {
                id = proposal.ContextOf(item);
                if (id && accept->GetResult(id) != 0) id = 0;
            } else if (accept) {
                // Without --ts another context may be chosen than the file's own; decompress then
                // tells Prepare to convert the data set first.
                id = AcceptedContextFor(*accept, item, &decompress);
            }
            if (!id) {
                Report(item, false, "the peer accepted no context for its SOP class and transfer syntax");
                continue;
            }
            // The file is loaded once a context is known, so no large file is read just to be
            // refused.
            if (current.LoadDS(item.path.c_str(), 0) != 0) {
                Report(item, false, "cannot read the file");
                continue;
            }
            if (!Prepare(item, decompress)) {
                current.ResetDS();
                continue;
            }
            // The message number is raised for each request. It has 16 bits and starts over after
            // 65535, but one request at a time is outstanding.
            const int rc = SendCStoreRequest(id, ++messageId, item.sopClass.c_str(), item.sopInstance.c_str(),
                                             DICOM_PRIORITY_MEDIUM, nullptr, 0, &current);
            if (rc == 0) return;  // the response continues
            current.ResetDS();
            Report(item, false, "cannot send (" + std::to_string(rc) + ")");
            // While the association lasts, the loop goes on with the next item. Once it has ended,
            // the items not yet reported are left for Run to count as failed.
            if (!IsAssociated()) return Finish("the association ended");
        }
        // If the release cannot be sent, no response will end the run, so it finishes here. The
        // message is empty because the items have had their own lines.
        if (SendReleaseRequest() != 0) Finish("");
    }

    void OnConnect(int error) override {
        if (error) return Finish("cannot connect: " + NetWords(error));
        VDicomAssociate request(1);
        // Context numbers are the odd ones from 1 to 255, which makes 128 the limit for one
        // association.
        if (!Propose(request)) return Finish("more than 128 SOP class and syntax pairs");
        if (int rc = SendAssociateRequest(&request)) Finish("cannot request the association: " + NetWords(rc));
    }
    void OnReceiveAssociateAccept(VDicomAssociate *) override {
        associated = true;
        SendNext();
    }
    void OnReceiveAssociateReject(unsigned char result, unsigned char source, unsigned char reason) override {
        Finish("association " + RejectWords(result, source, reason));
    }
    void OnReceiveCStoreResponse(unsigned char, unsigned short, const char *, const char *,
                                 unsigned short status) override {
        // The sent data set is no longer needed once the peer has answered, and is freed before
        // the next is loaded.
        current.ResetDS();
        char detail[32] = "";
        if (status != 0) std::snprintf(detail, sizeof detail, "status 0x%04X", status);
        // next still points at the item just answered, because SendNext returned without advancing
        // it. A nonzero status is shown whether it counts as stored or as failed.
        Report(items[next], IsStoredStatus(status), detail);
        // Must come before SendNext, which would otherwise send the same item again.
        ++next;
        SendNext();
    }
    void OnReceiveReleaseResponse() override {
        Close();
        Finish("");
    }
    void OnReceiveAbort(unsigned char source, unsigned char reason) override {
        Finish("association " + AbortWords(source, reason));
    }
    void OnReceive(int error, unsigned char, const unsigned char *, uint32_t) override {
        // A timeout is tested first, so that the message comes from the limits set on this
        // connection rather than being a bare error number.
        if (error == NET_ERROR_TIMEDOUT) Finish(NetLimits::TimeoutText(*this));
        else if (error) Finish("receive failed (" + std::to_string(error) + ")");
    }
    void OnClose(int, VDicomNet *) override { Finish("the peer closed the connection"); }
};

// The arguments are checked and the files read before connecting, so a usage error or an empty
// selection ends the run without troubling the peer.
int Run(int argc, char **argv) {
    std::string forcedSyntax, calling = "VDICOM", called = "ANY-SCP";
    std::vector<const char *> positional;
    const char *isclFile = nullptr;
    NetLimits limits;
    std::string limitError;
    const char *timeout = nullptr;
    bool skipNonDicom = false;
    for (int i = 1; i < argc; ++i) {
        if (int taken = TakeTlsOption(argc, argv, i, "store")) {
            if (taken < 0) return 2;
            i += taken - 1;
        } else if (limits.Parse(argc, argv, &i, false, &limitError)) {
            // The option was one of the limits, but its value was not accepted.
            if (!limitError.empty()) return UsageError(kStore, limitError.c_str());
        } else if (!std::strcmp(argv[i], "--aet") && i + 1 < argc) calling = argv[++i];
        else if (!std::strcmp(argv[i], "--iscl") && i + 1 < argc) isclFile = argv[++i];
        else if (!std::strcmp(argv[i], "--aec") && i + 1 < argc) called = argv[++i];
        else if (!std::strcmp(argv[i], "--ts") && i + 1 < argc) forcedSyntax = argv[++i];
        else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) timeout = argv[++i];
        else if (!std::strcmp(argv[i], "--skip-non-dicom")) skipNonDicom = true;
        else positional.push_back(argv[i]);
    }
    if (isclFile && TlsRequested()) return UsageError(kStore, "--iscl and --tls exclude each other");
    if (!CheckTlsOptions("store", false)) return 2;
    unsigned int port = 0;
    // The first two are HOST and PORT, and the paths start at index 2; hence the minimum of 3.
    if (positional.size() < 3 || !ParsePort(positional[1], &port))
        return UsageError(kStore, "HOST PORT and at least one FILE or DIR expected");
    unsigned long seconds = 60;
    if (timeout && !ParseSeconds(timeout, &seconds)) return UsageError(kStore, "--timeout takes 1 to 86400 seconds");
    if (!forcedSyntax.empty()) {
        const std::string uid = TransferSyntaxOfName(forcedSyntax.c_str());
        if (uid.empty())
            return UsageError(kStore, ("--ts " + forcedSyntax + ": not a transfer syntax name (" +
                                       TransferSyntaxNameList() + ") nor a transfer syntax UID of the UID dictionary")
                                          .c_str());
        // From here on the variable holds a UID. Store and its proposal take it in their
        // constructors, so the name must be resolved before store is created.
        forcedSyntax = uid;
    }
    for (const std::string &problem : {AeTitleProblem("calling", calling), AeTitleProblem("called", called)})
        if (!problem.empty()) return UsageError(kStore, problem.c_str());
    Store store(forcedSyntax);
    limits.ApplyClient(store);
    store.calling = calling;
    store.called = called;
    std::vector<std::string> paths;
    for (size_t i = 2; i < positional.size(); ++i) Collect(positional[i], paths);
    if (paths.empty()) return UsageError(kStore, "no files found");

    // Each file's class, instance and syntax, read once before the
    // association so that the proposal covers them all.
    std::set<std::string> named(positional.begin() + 2, positional.end());
    // Files left out are counted apart from the failed ones, and so do not affect the exit status.
    size_t skipped = 0;
    for (const std::string &path : paths) {
        Item item;
        // The named set holds the paths as typed. With the argument "scans", the file "scans/a" is
        // not in it and is skipped when it holds no data set; a file typed as "a" stays and fails
        // unless --skip-non-dicom is given.
        item.ok = ReadStoreItem(path, &item, &item.error);
        // A folder holds READMEs and indexes beside the instances.
        if (!item.ok && (skipNonDicom || !named.count(path))) {
            if (!Quiet()) std::fprintf(stderr, "vdicom store: skipped %s: %s\n", path.c_str(), item.error.c_str());
            ++skipped;
            continue;
        }
        Note("store", "%s: %s in %s", path.c_str(), item.sopClass.c_str(), item.syntax.c_str());
        store.items.push_back(item);
    }
    if (store.items.empty()) {
        std::fprintf(stderr, "vdicom store: no DICOM file to send (%zu skipped)\n", skipped);
        return 1;
    }

    IsclKeys iscl;
    std::string error;
    if (isclFile && (!LoadIsclKeys(isclFile, iscl, &error) || !ApplyIscl(store, iscl, &error))) {
        std::fprintf(stderr, "vdicom store: %s\n", error.c_str());
        return 1;
    }
    // A failure of the link sets done, which ends the loop below.
    iscl.onFailure = [&](uint32_t code) { store.Finish("the ISCL link failed (" + std::to_string(code) + ")"); };
    if (VDicomNet::StartUp() != 0 || !SecureIfAsked(store)) return 1;
    const char *host = positional[0];
    if (int rc = store.Connect(nullptr, 0, host, port)) {
        std::fprintf(stderr, "vdicom store: cannot connect to %s:%u: %s\n", host, port, NetWords(rc).c_str());
        return 1;
    }
    // Bounded by progress: 60 s without any event ends the run.
    uint64_t last = NowMs();
    size_t seen = 0;
    while (!store.done) {
        if (VDicomNet::PumpEvents(500)) last = NowMs();
        // Items that fail before sending raise the sum without a network event; they count as
        // progress too.
        if (store.stored + store.failed != seen) {
            seen = store.stored + store.failed;
            last = NowMs();
        }
        // The time runs from the last progress, not from the start: with the default of 60, a run
        // of an hour goes on as long as no gap exceeds 60000 ms.
        if (NowMs() - last > seconds * 1000) store.Finish("no progress for " + std::to_string(seconds) + " s");
    }
    CloseAndDrain(store);
    // Items without a report, the one in flight included, count as failed. With 10 items, 3 stored
    // and 1 failed, i runs from 4 to 9 and adds 6, which gives 7 failed.
    for (size_t i = store.stored + store.failed; i < store.items.size(); ++i) ++store.failed;
    if (!Quiet()) std::printf("%zu stored, %zu failed%s\n", store.stored, store.failed,
                              skipped ? (", " + std::to_string(skipped) + " skipped").c_str() : "");
    if (!store.message.empty()) std::fprintf(stderr, "vdicom store: %s:%u: %s\n", host, port, store.message.c_str());
    // One failed item is enough for status 1.
    return store.failed == 0 && store.associated ? 0 : 1;
}

}  // namespace
