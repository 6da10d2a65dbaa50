// vdicom serve: a storage, verification and query/retrieve provider over a
// folder of Part 10 files (PS3.4 A, B, C). What is stored lands in the
// folder as storescp writes it and in the folder's index; C-FIND, C-MOVE
// and C-GET are answered from the index for the patient root and study
// root models. Every association, and every sub-association of a C-MOVE,
// is served in this one thread through the event loop.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "common/net_tool.h"
#include "common/tls_options.h"
#include "common/verbosity.h"
#include "serve_session.h"
#include "vdicom/net.h"

namespace {

using namespace tool;

// Runs the provider from start-up to exit. Run fills one serve::Server from the arguments, checks
// the settings that depend on each other, binds the port, opens the index and then alternates
// between PumpEvents and Tick. The listener is built on that same Server, so the title, peers,
// limits and index are shared through it. No event is pumped before the index is open, so indexing
// is finished by the time requests are handled.
int Run(int argc, char **argv);
const Command kServe = {"serve",
                        "[--aet A] [--require-called-aet] --dir DIR [--index postgresql://URI | --index-pg CONNINFO] [--peer AET=[tls:]HOST:PORT]... [--host ADDR] "
                        "[--max-associations N] [--acse-timeout S] [--dimse-timeout S] [--idle-timeout S] "
                        "[--max-connections N] [--max-send-queue MB] [--no-fsync] " VDICOM_TOOL_TLS_USAGE " PORT",
                        "store, query and retrieve over a folder (C-STORE, C-FIND, C-MOVE, C-GET, C-ECHO); "
                        "--require-called-aet rejects associations not addressed to --aet; a stored instance is on "
                        "the disk before success is answered (--no-fsync skips that, for benchmarks); beyond "
                        "--max-connections a new association is rejected (transient, local limit exceeded); "
                        "time-outs in seconds, 0 for none (defaults 30, 60 and 300); the index is DIR/.vdicom-index.sqlite unless "
                        "--index names a PostgreSQL database by a libpq URI (postgresql://[user@]host[:port]/db) or "
                        "--index-pg by a libpq \"key=value ...\" string, which several serve processes may share "
                        "(keep a password in PGPASSFILE or ~/.pgpass rather than on the command line)",
                        Run, "--aet= --require-called-aet --host= --dir= --index= --index-pg= --peer= --max-associations= --acse-timeout= "
                        "--dimse-timeout= --idle-timeout= --max-connections= --max-send-queue= --no-fsync "
                        VDICOM_TOOL_TLS_OPTIONS};
VDICOM_REGISTER_COMMAND(kServe);

// AET=HOST:PORT, or AET=tls:HOST:PORT for a destination that speaks TLS.
bool ParsePeer(const std::string &text, serve::Destination *peer) {
    // Splits at the first '=' and the last ':', so colons inside the host stay with it.
    // STORE=tls:node:11112 gives the title STORE, the host tls:node and the port 11112.
    const size_t eq = text.find('='), colon = text.rfind(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq) return false;
    peer->title = text.substr(0, eq);
    peer->host = text.substr(eq + 1, colon - eq - 1);
    // The prefix needs its colon: tls:node becomes node with TLS on, while STORE=tls:104 is a
    // plain host named tls on port 104.
    if (peer->host.rfind("tls:", 0) == 0) {
        peer->tls = true;
        peer->host.erase(0, 4);
    }
    // The fields are filled in before this check, so *peer is to be used only when the result is
    // true.
    return !peer->title.empty() && peer->title.size() <= 16 && !peer->host.empty() &&
           ParsePort(text.c_str() + colon + 1, &peer->port);
}

int Run(int argc, char **argv) {
    serve::Server server;
    const char *port = nullptr;
    const char *host = nullptr;
    // 0 means no limit.
    unsigned long maxAssociations = 0;
    std::string limitError;
    for (int i = 1; i < argc; ++i) {
        if (int taken = TakeTlsOption(argc, argv, i, "serve")) {
            if (taken < 0) return 2;
            // The loop adds one itself, so an option that took 2 arguments moves i by 1 here.
            i += taken - 1;
        } else if (server.limits.Parse(argc, argv, &i, true, &limitError)) {
            // Parse returning true only means that the option was one of the limits; a bad value
            // shows in limitError.
            if (!limitError.empty()) return UsageError(kServe, limitError.c_str());
        } else if (!std::strcmp(argv[i], "--aet") && i + 1 < argc) {
            server.title = argv[++i];
        } else if (!std::strcmp(argv[i], "--require-called-aet")) {
            server.requireCalled = true;
        } else if (!std::strcmp(argv[i], "--host") && i + 1 < argc) {
            host = argv[++i];
        } else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) {
            server.dir = argv[++i];
        } else if (!std::strcmp(argv[i], "--index") && i + 1 < argc) {
            const std::string uri = argv[++i];
            if (uri.rfind("postgresql://", 0) != 0 && uri.rfind("postgres://", 0) != 0)
                return UsageError(kServe, "--index takes a postgresql:// URI");
            // Shares its field with --index-pg, so if both are given the later one wins.
            server.indexConninfo = uri;
        } else if (!std::strcmp(argv[i], "--index-pg") && i + 1 < argc) {
            server.indexConninfo = argv[++i];
            // An empty string in this field selects the SQLite index, so it is refused rather than
            // silently changing the kind of index.
            if (server.indexConninfo.empty()) return UsageError(kServe, "--index-pg takes a connection string");
        } else if (!std::strcmp(argv[i], "--peer") && i + 1 < argc) {
            serve::Destination peer;
            if (!ParsePeer(argv[++i], &peer)) return UsageError(kServe, "--peer takes AET=HOST:PORT");
            // Keyed by title: a second --peer with the same AET replaces the first.
            server.peers[peer.title] = peer;
        } else if (!std::strcmp(argv[i], "--max-associations") && i + 1 < argc) {
            maxAssociations = std::strtoul(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--no-fsync")) {
            server.sync = false;
        } else if (!port) {
            // The first argument that nothing above accepts is taken as the port. An option left
            // without its value can end up here too and is then rejected by ParsePort or as one
            // argument too many.
            port = argv[i];
        } else {
            return UsageError(kServe, "too many arguments");
        }
    }
    if (!CheckTlsOptions("serve", true)) return 2;
    // Checked after the loop because --tls may come later on the command line than the peer that
    // needs it.
    for (const auto &peer : server.peers)
        if (peer.second.tls && !TlsRequested()) return UsageError(kServe, "a tls: peer needs --tls and its options");
    unsigned int portNumber = 0;
    if (!port || !ParsePort(port, &portNumber, true)) return UsageError(kServe, "PORT expected");
    if (server.title.empty() || server.title.size() > 16) return UsageError(kServe, "--aet takes 1 to 16 characters");
    struct stat st;
    if (server.dir.empty() || stat(server.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return UsageError(kServe, "--dir DIR must name a folder");
    while (server.dir.size() > 1 && server.dir.back() == '/') server.dir.pop_back();
    // The port first: one in use is found before a long indexing run.
    if (VDicomNet::StartUp() != 0) return 1;
    // Declared after server, so it is destroyed first and does not outlive the object it was built
    // on.
    serve::Listener listener(server);
    // TLS has to be set up before the socket listens, so that no connection is accepted without
    // it.
    if (!SecureIfAsked(listener)) return 1;
    if (!ListenAndAnnounce(listener, "serve", host, portNumber)) return 1;
    std::string error;
    if (!server.index.Open(server.dir, server.indexConninfo, &error)) {
        std::fprintf(stderr, "vdicom serve: %s: cannot open the index: %s\n", server.dir.c_str(), error.c_str());
        return 1;
    }
    // The connection string may hold a password, so only its masked form is printed.
    if (!server.indexConninfo.empty())
        std::fprintf(stderr, "vdicom serve: index in PostgreSQL: %s\n", qr::MaskConninfo(server.indexConninfo).c_str());
    for (const std::string &note : server.index.TakeNotes()) std::fprintf(stderr, "vdicom serve: %s\n", note.c_str());
    std::fprintf(stderr, "vdicom serve: %s: %zu instances indexed, %zu files skipped\n", server.dir.c_str(),
                 server.index.instanceCount(), server.index.skipped());
    if (Verbose())
        for (const std::string &path : server.index.skippedPaths())
            std::fprintf(stderr, "vdicom serve: skipped %s/%s: no DICOM instance with its UIDs\n", server.dir.c_str(),
                         path.c_str());
    // Counts associations that have ended and not those accepted, so with a limit of 1 the first
    // one is served to its end before the loop stops.
    while (maxAssociations == 0 || listener.ended() < maxAssociations) {
        // Back at once while a C-FIND has responses waiting for an empty
        // send queue; otherwise the ticks bound the idle wait.
        VDicomNet::PumpEvents(listener.Ready() ? 0 : 100);
        // Runs after each pump, and so about every 100 ms even when no event arrives.
        listener.Tick();
    }
    // Reached only with --max-associations; without it the loop has no end of its own.
    return 0;
}

}  // namespace
