// The index in a PostgreSQL database (libpq), shared by every `vdicom
// serve` that names it: the tables live in the schema "vdicom", rows carry
// their folder (absolute path) beside the path inside it, and every write
// transaction first takes one advisory lock, so that two providers storing
// the same SOP Instance UID judge "the newer file wins" one after the
// other, as writers of the SQLite file do. Readers take no lock.
// Values travel as bound parameters in binary form (bytea: the bytes of
// the files, whatever their character set); the SQL text holds only names
// the index makes.
#include <arpa/inet.h>
#include <libpq-fe.h>

#include <cstring>
#include <regex>

#include "index.h"
#include "store.h"
#include "vdicom/dictionary.h"

namespace qr {
namespace {

// pg_advisory_xact_lock's key for the index's writers ("vdicomix").
constexpr const char *kWriterLock = "8531289012734142840";
// These OIDs are fixed for the built-in types in PostgreSQL, so they need no lookup in the
// catalog.
constexpr Oid kByteaOid = 17, kInt8Oid = 20, kTextOid = 25;
// Rows per FETCH; PgRows also takes a batch shorter than this as the sign that the cursor is at
// its end.
constexpr int kFetchRows = 512;
constexpr size_t kAnalyzeAfter = 1000;

// '?' placeholders become $1, $2, ... (none stands inside a literal of
// ours, but quoted text is left alone all the same).
std::string Numbered(const std::string &sql) {
    // A '?' is numbered by its place, so the parameters must stand in the order of the marks:
    // "folder = ? AND path = ?" gives $1 and $2. A doubled quote inside a literal flips quoted
    // twice and leaves it as it was.
    std::string out;
    int n = 0;
    bool quoted = false;
    for (char c : sql) {
        if (c == '\'') quoted = !quoted;
        if (c == '?' && !quoted) {
            out += "$" + std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

// Binary results carry integers in network byte order. A zero length, as a NULL has, gives 0, so
// only Null() tells the two apart.
int64_t BigEndian(const char *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
    // Shorter integers need their sign carried up: the two bytes FF FE give 0xFFFE, and filling
    // the bits above 16 makes it -2. Eight bytes already fill the value, and a shift by 64 would
    // be undefined.
    if (n < 8 && n > 0 && (static_cast<unsigned char>(p[0]) & 0x80)) v |= ~uint64_t(0) << (8 * n);
    return static_cast<int64_t>(v);
}

// libpq ends its messages with a newline, which would break up the one-line errors built from
// them.
std::string Trimmed(const char *message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Parameters in libpq's form; the strings stay in params.
struct Bound {
    // These pointers lead into the caller's params and into numbers, so both must stay alive and
    // unchanged until libpq has returned.
    std::vector<const char *> values;
    std::vector<int> lengths, formats;
    std::vector<Oid> types;
    std::vector<std::string> numbers;
    explicit Bound(const std::vector<Param> &params) {
        // Without the reserve a growing vector would move its strings, and the c_str() pointers
        // already taken from short ones would dangle.
        numbers.reserve(params.size());
        for (const Param &p : params) {
            if (p.kind == Param::kInt) {
                // Integers travel as decimal text, which needs no byte swapping; libpq ignores the
                // length of a text-format parameter, hence the 0 below.
                numbers.push_back(std::to_string(p.number));
                values.push_back(numbers.back().c_str());
                lengths.push_back(0);
                formats.push_back(0);
                types.push_back(kInt8Oid);
            } else {
                values.push_back(p.bytes.data());
                lengths.push_back(static_cast<int>(p.bytes.size()));
                // Format 1 sends a blob's bytes as they are, with the length given above, so
                // embedded zero bytes survive. Text goes in format 0, which libpq reads up to the
                // terminating zero.
                formats.push_back(p.kind == Param::kBlob ? 1 : 0);
                types.push_back(p.kind == Param::kBlob ? kByteaOid : kTextOid);
            }
        }
    }
    int count() const { return static_cast<int>(values.size()); }
};

// A result read a row at a time: one whole result, or the batches a
// cursor fetches.
class PgRows : public Rows {
public:
    // Takes over result and clears it in the end. With a cursor, result starts as null and the
    // first Step fetches. The connection is only borrowed, so the rows must be destroyed before
    // the store closes it.
    PgRows(PGconn *conn, PGresult *result, std::string cursor, std::string where)
        : conn_(conn), result_(result), cursor_(std::move(cursor)), where_(std::move(where)) {}
    ~PgRows() override {
        PQclear(result_);
        // A held cursor keeps its rows on the server until it is closed or the session ends; if
        // the connection is lost, it has gone with the session.
        if (!cursor_.empty() && PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, ("CLOSE " + cursor_).c_str()));
    }
    int Step(std::string *error) override {
        // row_ starts at -1, so the first call lands on row 0. In cursor mode the null result
        // skips the increment and control falls through to the first fetch.
        if (result_ && ++row_ < PQntuples(result_)) return 1;
        if (cursor_.empty() || done_) return 0;
        PQclear(result_);
        row_ = 0;
        const std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM " + cursor_;
        // PQexecParams is used without parameters because its last argument asks for binary
        // results, which Column and Int expect; PQexec would return text.
        result_ = PQexecParams(conn_, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
        if (PQresultStatus(result_) != PGRES_TUPLES_OK) {
            if (error) *error = where_ + ": select: " + Trimmed(PQerrorMessage(conn_));
            // The failure is reported once: a further Step returns 0, as at a normal end, so the
            // caller has to act on the -1 when it comes.
            done_ = true;
            return -1;
        }
        // With 1000 rows the second batch holds 488 and ends the reading without another round
        // trip. With 1024 both batches are full, and a third, empty one returns 0.
        done_ = PQntuples(result_) < kFetchRows;
        return PQntuples(result_) > 0 ? 1 : 0;
    }
    // The length comes from libpq since a bytea may hold zero bytes. Valid only after Step has
    // returned 1; a NULL reads as an empty string.
    std::string Column(int i) const override {
        return std::string(PQgetvalue(result_, row_, i), static_cast<size_t>(PQgetlength(result_, row_, i)));
    }
    int64_t Int(int i) const override { return BigEndian(PQgetvalue(result_, row_, i), PQgetlength(result_, row_, i)); }
    bool Null(int i) const override { return PQgetisnull(result_, row_, i) != 0; }

private:
    PGconn *conn_;
    PGresult *result_;
    std::string cursor_, where_;
    int row_ = -1;
    bool done_ = false;
};

// A store over a single connection, with no locking of its own between threads. Reads and Begin
// reconnect when the server has gone; statements inside a transaction do not. Values pass through
// Execute as parameters, while Run takes fixed text. Errors of the connection are worded by Fail,
// which puts the masked connection string in front.
class PgStore : public Store {
public:
    explicit PgStore(std::string conninfo) : conninfo_(std::move(conninfo)), where_("index " + MaskConninfo(conninfo_)) {}
    ~PgStore() override { Close(); }
    Dialect dialect() const override { return Dialect::PostgreSQL; }
    const std::string &folder() const override { return folder_; }
    bool IsOpen() const override { return conn_ != nullptr; }
    // May be called repeatedly, and Open starts with it. Prepared statements belong to the
    // session, so their names are forgotten together with the connection.
    void Close() override {
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        inTransaction_ = false;
        prepared_.clear();
    }

    bool Open(const std::string &folder, std::string *error) override {
        Close();
        folder_ = folder;
        char *parseError = nullptr;
        // Parsing comes before connecting for two reasons: a malformed string gets an error of its
        // own, and the password is known to Fail before libpq can quote it in a message.
        PQconninfoOption *options = PQconninfoParse(conninfo_.c_str(), &parseError);
        if (!options) {
            // libpq may quote the faulty part, which can be the password.
            const bool secret = MaskConninfo(conninfo_) != conninfo_;
            if (error)
                *error = where_ + ": not a connection string" +
                         (secret || !parseError ? std::string() : ": " + Trimmed(parseError));
            PQfreemem(parseError);
            return false;
        }
        for (PQconninfoOption *o = options; o->keyword; ++o)
            if (!std::strcmp(o->keyword, "password") && o->val) password_ = o->val;
        PQconninfoFree(options);
        conn_ = PQconnectdb(conninfo_.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            // Fail must run before Close, because it reads the message from the connection that
            // Close frees.
            Fail(error, "cannot connect");
            Close();
            return false;
        }
        // Two providers starting together must not both make the schema.
        if (!Settings(error) || !Run("SELECT pg_advisory_lock(" + std::string(kWriterLock) + ")", error)) {
            Close();
            return false;
        }
        // The lock taken above belongs to the session, so it outlasts the COMMIT or ROLLBACK
        // inside Schema and is held until the unlock below. It has the same key as the lock in
        // Begin, so opening also waits for a running writer.
        const bool ok = Schema(error);
        // The null error keeps the message that Schema may have left.
        Run("SELECT pg_advisory_unlock(" + std::string(kWriterLock) + ")", nullptr);
        if (!ok) Close();
        return ok;
    }

    bool Begin(std::string *error) override {
        if (!Reconnect(error)) return false;
        // PQstatus shows only what the last exchange found, so a restarted server may first be
        // noticed when BEGIN fails. Trying once more is harmless, as nothing has been written yet.
        if (!Run("BEGIN", error) && !(PQstatus(conn_) == CONNECTION_BAD && Reconnect(error) && Run("BEGIN", error)))
            return false;
        // From here until Commit or Rollback, Query no longer reconnects. The advisory lock taken
        // next is released by the server when the transaction ends, so there is no unlock.
        inTransaction_ = true;
        if (Run("SELECT pg_advisory_xact_lock(" + std::string(kWriterLock) + ")", error)) return true;
        Rollback();
        return false;
    }
    bool Commit(std::string *error) override {
        inTransaction_ = false;
        // Kept aside because the counter is reset before COMMIT, while the choice of ANALYZE comes
        // after it: 1000 puts trigger it, 999 do not. A failing ANALYZE is ignored, since the rows
        // are already committed.
        const size_t puts = puts_;
        puts_ = 0;
        if (!Run("COMMIT", error)) return false;
        // The planner judges the narrowing by the statistics: brought up
        // to date after a large sync instead of when autovacuum comes by.
        if (puts >= kAnalyzeAfter) Run("ANALYZE instances", nullptr);
        return true;
    }
    // The result is ignored: on a lost connection the server drops the transaction by itself, and
    // outside a transaction ROLLBACK only raises a warning.
    void Rollback() override {
        inTransaction_ = false;
        puts_ = 0;
        Run("ROLLBACK", nullptr);
    }

    // Entries are added to files, which is not cleared first. In skipped, a file without a UID
    // keeps its mtime, and so does a duplicate whose UID is still in instances, in whatever
    // folder.
    bool List(Table table, std::map<std::string, FileInfo> *files, std::string *error) override {
        const char *sql = table == Table::kInstances
                              ? "SELECT path, size, mtime FROM instances WHERE folder = ?"
                              : "SELECT path, size, CASE WHEN sop_instance IS NULL OR sop_instance IN (SELECT "
                                "sop_instance FROM instances) THEN mtime ELSE -1 END FROM skipped WHERE folder = ?";
        std::unique_ptr<Rows> rows = Query(sql, {Param::Blob(folder_)}, false, error);
        if (!rows) return false;
        int rc;
        while ((rc = rows->Step(error)) > 0) (*files)[rows->Column(0)] = FileInfo{rows->Int(1), rows->Int(2)};
        return rc == 0;
    }

    // Deleting a path that has no row counts as success. Only rows of this store's own folder can
    // be hit.
    bool Drop(Table table, const std::string &path, std::string *error) override {
        return Exec(table == Table::kInstances ? "DELETE FROM instances WHERE folder = ? AND path = ?"
                                               : "DELETE FROM skipped WHERE folder = ? AND path = ?",
                    {Param::Blob(folder_), Param::Blob(path)}, error);
    }

    // The search is not limited to this folder: the UID is unique over the whole table, so the
    // holder may be a file in another provider's folder. found is set only when the call succeeds.
    bool Lookup(const std::string &sopInstance, bool *found, Holder *holder, std::string *error) override {
        std::unique_ptr<Rows> rows = Query("SELECT folder, path, size, mtime FROM instances WHERE sop_instance = ?",
                                           {Param::Blob(sopInstance)}, false, error);
        if (!rows) return false;
        const int rc = rows->Step(error);
        if (rc < 0) return false;
        *found = rc > 0;
        if (*found) *holder = Holder{rows->Column(0), rows->Column(1), FileInfo{rows->Int(2), rows->Int(3)}};
        return true;
    }

    // Several statements that belong together, without a transaction of their own: the caller
    // brackets them with Begin and Commit. Example: path a held UID 1 and now holds UID 2, which
    // was indexed under path b. The row of UID 1 is deleted, then the row of UID 2 gets a's
    // folder, path and values.
    bool Put(const std::string &path, const FileInfo &info, const StoredInstance &h, std::string *error) override {
        // The path held another instance before: that row goes. The
        // instance indexed under another file: its row moves here.
        if (!Exec("DELETE FROM instances WHERE folder = ? AND path = ? AND sop_instance <> ?",
                  {Param::Blob(folder_), Param::Blob(path), Param::Blob(h.sopInstance)}, error))
            return false;
        // The order of the columns must match that of params below, and h.values must have one
        // entry per stored tag, or the marks and the columns no longer agree in number.
        std::string columns = "folder, path, size, mtime, sop_class, sop_instance, transfer_syntax";
        for (uint32_t t : StoredTags()) columns += ", " + ColumnName(t);
        std::string marks = "?", set;
        std::vector<Param> params = {Param::Blob(folder_), Param::Blob(path),         Param::Int(info.size),
                                     Param::Int(info.mtime), Param::Blob(h.sopClass), Param::Blob(h.sopInstance),
                                     Param::Blob(h.syntax)};
        for (const std::string &v : h.values) params.push_back(Param::Blob(v));
        for (size_t i = 1; i < params.size(); ++i) marks += ", ?";
        // Turns the column list into the update list: "folder, path" becomes "folder =
        // EXCLUDED.folder, path = EXCLUDED.path", where EXCLUDED is the row the insert proposed.
        // sop_instance is left out since it is the conflict key and equal on both sides.
        size_t start = 0;
        while (start < columns.size()) {
            size_t comma = columns.find(", ", start);
            const std::string c = columns.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (c != "sop_instance") set += (set.empty() ? "" : ", ") + c + " = EXCLUDED." + c;
            if (comma == std::string::npos) break;
            start = comma + 2;
        }
        if (!Exec("INSERT INTO instances(" + columns + ") VALUES(" + marks +
                      ") ON CONFLICT (sop_instance) DO UPDATE SET " + set,
                  params, error))
            return false;
        ++puts_;
        return Exec("DELETE FROM skipped WHERE folder = ? AND path = ?", {Param::Blob(folder_), Param::Blob(path)},
                    error);
    }

    // Writes under the folder passed in, not folder_. A repeated call for the same path replaces
    // the row, and a null sopInstance also clears a UID recorded before.
    bool Skip(const std::string &folder, const std::string &path, const FileInfo &info, const std::string *sopInstance,
              std::string *error) override {
        std::vector<Param> params = {Param::Blob(folder), Param::Blob(path), Param::Int(info.size),
                                     Param::Int(info.mtime)};
        if (sopInstance) params.push_back(Param::Blob(*sopInstance));
        // Param has no kind for NULL, so it is written into the text, which makes two statements
        // that are prepared separately.
        return Exec(std::string("INSERT INTO skipped(folder, path, size, mtime, sop_instance) VALUES(?, ?, ?, ?, ") +
                        (sopInstance ? "?" : "NULL") +
                        ") ON CONFLICT (folder, path) DO UPDATE SET size = EXCLUDED.size, mtime = EXCLUDED.mtime, "
                        "sop_instance = EXCLUDED.sop_instance",
                    params, error);
    }

    // A failed query also gives 0, so the result cannot tell an empty table from an error.
    size_t Count(Table table) override {
        std::unique_ptr<Rows> rows =
            Query(table == Table::kInstances ? "SELECT count(*) FROM instances WHERE folder = ?"
                                             : "SELECT count(*) FROM skipped WHERE folder = ?",
                  {Param::Blob(folder_)}, false, nullptr);
        return rows && rows->Step(nullptr) > 0 ? static_cast<size_t>(rows->Int(0)) : 0;
    }

    // Empty on failure too; as path is bytea, the order is by byte value.
    std::vector<std::string> SkippedPaths() override {
        std::vector<std::string> paths;
        std::unique_ptr<Rows> rows =
            Query("SELECT path FROM skipped WHERE folder = ? ORDER BY path", {Param::Blob(folder_)}, false, nullptr);
        while (rows && rows->Step(nullptr) > 0) paths.push_back(rows->Column(0));
        return paths;
    }

    // The slash is made as a bytea so that the whole path stays bytes and needs no valid text
    // encoding: folder "/data/a" and path "x/1.dcm" give "/data/a/x/1.dcm".
    std::string PathColumn() const override { return "folder || decode('2f', 'hex') || path"; }
    // Nothing to prefix, since each row already carries its absolute folder.
    std::string PathPrefix() const override { return std::string(); }

    std::unique_ptr<Rows> Query(const std::string &sql, const std::vector<Param> &params, bool large,
                                std::string *error) override {
        if (!conn_) {
            if (error) *error = "index not open";
            return nullptr;
        }
        // Inside a transaction a new session would lack the earlier writes and the lock, so there
        // the statement is left to fail.
        if (!inTransaction_ && !Reconnect(error)) return nullptr;
        // A first attempt that fails fills error even when the second one succeeds, so success is
        // judged by the returned pointer.
        std::unique_ptr<Rows> rows = QueryOnce(sql, params, large, error);
        // A restarted server is seen when a statement fails.
        if (!rows && !inTransaction_ && PQstatus(conn_) == CONNECTION_BAD && Reconnect(error))
            rows = QueryOnce(sql, params, large, error);
        return rows;
    }

private:
    std::unique_ptr<Rows> QueryOnce(const std::string &sql, const std::vector<Param> &params, bool large,
                                    std::string *error) {
        if (large) {
            // A cursor that outlives the statement's transaction: the
            // server keeps the rows, this process fetches a batch at a
            // time, and other statements run between the fetches.
            const std::string name = "vdicom_rows_" + std::to_string(++cursors_);
            // Sent without the cache of prepared statements: the cursor's name makes each text
            // new, so an entry would never be used again.
            const Bound bound(params);
            PGresult *declared =
                PQexecParams(conn_, ("DECLARE " + name + " NO SCROLL CURSOR WITH HOLD FOR " + Numbered(sql)).c_str(),
                             bound.count(), bound.types.data(), bound.values.data(), bound.lengths.data(),
                             bound.formats.data(), 1);
            const bool ok = PQresultStatus(declared) == PGRES_COMMAND_OK;
            PQclear(declared);
            if (!ok) {
                Fail(error, "select");
                return nullptr;
            }
            // No result yet: the first Step fetches the first batch.
            return std::make_unique<PgRows>(conn_, nullptr, name, where_);
        }
        // Execute returns null when preparing fails; PQresultStatus reports a null result as a
        // fatal error and PQclear accepts it, so this path needs no check of its own.
        PGresult *result = Execute(sql, params);
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            PQclear(result);
            Fail(error, "select");
            return nullptr;
        }
        return std::make_unique<PgRows>(conn_, result, std::string(), where_);
    }

    // The tables are found in our schema only; a lock held by a writer
    // that hangs is waited for a minute, not for ever; queries of a few
    // milliseconds are not compiled (JIT costs tens of them).
    bool Settings(std::string *error) {
        // By default libpq prints notices to stderr; the empty processor drops them.
        PQsetNoticeProcessor(conn_, [](void *, const char *) {}, nullptr);
        // The last argument false makes each setting last for the session instead of the
        // transaction. A reset connection loses them, which is why Reconnect calls this again.
        return Run("SELECT pg_catalog.set_config('search_path', 'vdicom', false), "
                   "pg_catalog.set_config('lock_timeout', '60s', false), pg_catalog.set_config('jit', 'off', false)",
                   error);
    }

    // A server restarted under a long-running provider: connected again
    // between transactions (never inside one, whose writes are lost with
    // the connection and must fail as a whole).
    bool Reconnect(std::string *error) {
        if (PQstatus(conn_) == CONNECTION_OK) return true;
        PQreset(conn_);
        // The new session knows none of the old prepared statements; with the names kept, Execute
        // would run statements that no longer exist.
        prepared_.clear();
        if (PQstatus(conn_) != CONNECTION_OK) return Fail(error, "connection lost");
        return Settings(error);
    }

    // One statement, prepared once per text and parameter types.
    PGresult *Execute(const std::string &sql, const std::vector<Param> &params) {
        const Bound bound(params);
        // The kinds join the key because the types are fixed when a statement is prepared: the
        // same text with a blob and an integer ends in "02", with two blobs in "00".
        std::string key = sql;
        for (const Param &p : params) key += static_cast<char>('0' + p.kind);
        auto it = prepared_.find(key);
        if (it == prepared_.end()) {
            // Entries are only added one by one or cleared together with the session, so size plus
            // one is a name not yet taken. A failed prepare is not stored and is tried again at
            // the next call.
            const std::string name = "vdicom_" + std::to_string(prepared_.size() + 1);
            PGresult *made = PQprepare(conn_, name.c_str(), Numbered(sql).c_str(), bound.count(), bound.types.data());
            const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
            PQclear(made);
            if (!ok) return nullptr;
            it = prepared_.emplace(key, name).first;
        }
        return PQexecPrepared(conn_, it->second.c_str(), bound.count(), bound.values.data(), bound.lengths.data(),
                              bound.formats.data(), 1);
    }

    bool Exec(const std::string &sql, const std::vector<Param> &params, std::string *error) {
        PGresult *result = Execute(sql, params);
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || Fail(error, "write");
    }

    // A statement of our own text alone (several may be joined by ';').
    bool Run(const std::string &sql, std::string *error) {
        // PQexec accepts several statements in one string, stops at the first that fails and
        // returns the last result. It takes no parameters, so values from outside must go through
        // Exec or Query.
        PGresult *result = PQexec(conn_, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || Fail(error, "statement");
    }

    // Returns false in each case so that callers can return its result directly. It reads the
    // connection's latest message, so no other statement may run between the failure and this
    // call.
    bool Fail(std::string *error, const std::string &what) {
        if (!error) return false;
        std::string message = conn_ ? Trimmed(PQerrorMessage(conn_)) : "no connection";
        if (!password_.empty()) {
            for (size_t at; (at = message.find(password_)) != std::string::npos;) message.replace(at, password_.size(), "***");
        }
        *error = where_ + ": " + what + ": " + message;
        return false;
    }

    // A missing row is not an error: the call returns true with found false and leaves value
    // alone.
    bool Value(const char *name, std::string *value, bool *found, std::string *error) {
        std::unique_ptr<Rows> rows =
            Query("SELECT value FROM vdicom.meta WHERE name = ?", {Param::Text(name)}, false, error);
        if (!rows) return false;
        const int rc = rows->Step(error);
        if (rc < 0) return false;
        *found = rc > 0;
        if (*found) *value = rows->Column(0);
        return true;
    }

    // Ours, made now, or an error: a schema of another version may serve
    // other providers still, so it is never dropped from here.
    bool Schema(std::string *error) {
        // to_regclass gives NULL for a missing table instead of failing, so a new database is
        // recognised without an error.
        std::unique_ptr<Rows> exists = Query("SELECT to_regclass('vdicom.meta') IS NOT NULL", {}, false, error);
        if (!exists || exists->Step(error) <= 0) return false;
        // Results are binary, and a true boolean is the single byte 1, not the letter t.
        if (exists->Column(0) == std::string(1, '\1')) {
            std::string version, keys;
            bool haveVersion = false, haveKeys = false;
            if (!Value("version", &version, &haveVersion, error) || !Value("keys", &keys, &haveKeys, error))
                return false;
            // The key list is compared as well, because the columns of instances are made from it
            // and Put names every one of them.
            if (haveVersion && version == std::to_string(kSchemaVersion) && haveKeys && keys == StoredTagList())
                return true;
            if (error)
                *error = where_ + ": the schema \"vdicom\" is of version " + (haveVersion ? version : "?") +
                         (haveVersion && version == std::to_string(kSchemaVersion) ? " with another key list" : "") +
                         ", not " + std::to_string(kSchemaVersion) +
                         " as this vdicom writes it; drop it (DROP SCHEMA vdicom CASCADE) to have it rebuilt";
            return false;
        }
        // The BEGIN stays open after Run: the version and key list inserted further down commit
        // together with the tables, so another provider sees either no schema or a complete one.
        std::string sql =
            "BEGIN;"
            "CREATE SCHEMA IF NOT EXISTS vdicom;"
            "CREATE TABLE vdicom.meta(name text PRIMARY KEY, value bytea);"
            "CREATE TABLE vdicom.skipped(folder bytea NOT NULL, path bytea NOT NULL, size bigint, mtime bigint,"
            " sop_instance bytea, PRIMARY KEY (folder, path));"
            "CREATE TABLE vdicom.instances(folder bytea NOT NULL, path bytea NOT NULL, size bigint, mtime bigint,"
            " sop_class bytea, sop_instance bytea NOT NULL UNIQUE, transfer_syntax bytea";
        for (uint32_t t : StoredTags()) sql += ", " + ColumnName(t) + " bytea";
        // Each file has at most one row. Put's upsert resolves only conflicts on sop_instance, so
        // it relies on its DELETE beforehand to keep this constraint satisfied.
        sql += ", UNIQUE (folder, path));";
        // Each column gets a plain index and a partial one whose WHERE is the OddValues text for
        // the same VR and dialect, matching the two halves of a Condition. Person names get a
        // third on the folded expression. A tag the dictionary lacks is passed as VR 0.
        for (uint32_t t : IndexedTags()) {
            const std::string c = ColumnName(t);
            _DICOMTAG *tag = VDicomTag::Find(t);
            sql += "CREATE INDEX i" + c + " ON vdicom.instances(" + c + ");";
            sql += "CREATE INDEX o" + c + " ON vdicom.instances(" + c + ") WHERE " +
                   OddValues(tag ? tag->vr : 0, c, Dialect::PostgreSQL) + ";";
            if (tag && tag->vr == DICOM_VR_CODE('P', 'N'))
                sql += "CREATE INDEX u" + c + " ON vdicom.instances((" + FoldedName(c, Dialect::PostgreSQL) + "));";
        }
        // Patient ID, Study Instance UID and Series Instance UID in one index, so that reads
        // sorted by these three can follow it instead of sorting.
        sql += "CREATE INDEX order_pss ON vdicom.instances(" + ColumnName(DICOM_TAG(0x0010, 0x0020)) + ", " +
               ColumnName(DICOM_TAG(0x0020, 0x000D)) + ", " + ColumnName(DICOM_TAG(0x0020, 0x000E)) + ");";
        // The failed batch leaves its transaction open, and the server would refuse further
        // statements until the rollback.
        if (!Run(sql, error)) {
            Rollback();
            return false;
        }
        if (!Exec("INSERT INTO vdicom.meta(name, value) VALUES('version', ?), ('keys', ?)",
                  {Param::Blob(std::to_string(kSchemaVersion)), Param::Blob(StoredTagList())}, error) ||
            !Commit(error)) {
            Rollback();
            return false;
        }
        return true;
    }

    // conninfo_ must be declared before where_: members are initialised in this order, and where_
    // is built from conninfo_.
    std::string conninfo_, where_, folder_, password_;
    PGconn *conn_ = nullptr;
    bool inTransaction_ = false;
    size_t puts_ = 0;  // rows written in the transaction
    // From statement text plus parameter kinds to the name it was prepared under in the current
    // session.
    std::map<std::string, std::string> prepared_;
    // Never reset, so that cursors open at the same time have different names.
    unsigned cursors_ = 0;
};

}  // namespace

// Only builds the object; the connection is made in Open.
std::unique_ptr<Store> MakePostgresStore(const std::string &conninfo) { return std::make_unique<PgStore>(conninfo); }

// Replaces the password in either form of connection string by *** for use in messages. Open also
// compares the result with its input to learn whether the string holds a password.
std::string MaskConninfo(const std::string &conninfo) {
    std::string s = conninfo;
    if (s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0) {
        const size_t start = s.find("://") + 3;
        const size_t end = s.find_first_of("/?", start);
        const size_t at = s.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= start) {
            const size_t colon = s.find(':', start);
            if (colon != std::string::npos && colon < at) s.replace(colon + 1, at - colon - 1, "***");
        }
        // A URI can also give the password as a query parameter, whose value runs to the next '&'.
        static const std::regex query("([?&]password=)[^&]*");
        return std::regex_replace(s, query, "$1***");
    }
    // The quoted form is tried first, since its value may hold spaces and escaped quotes:
    // "password='a b' user=u" becomes "password=*** user=u". The closing quote is optional so that
    // an unfinished string is masked too.
    static const std::regex keyword(R"((password\s*=\s*)('([^'\\]|\\.)*'?|\S*))");
    return std::regex_replace(s, keyword, "$1***");
}

}  // namespace qr
