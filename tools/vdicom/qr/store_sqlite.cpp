// The index as an SQLite database file in the folder
// (DIR/.vdicom-index.sqlite). SQLite gives atomic updates (a crash
// mid-sync leaves the previous index), a single file, and lookups by path
// and UID without rereading the folder. A file that is not our schema or
// key list is rebuilt: every instance is still in the folder.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "store.h"
#include "vdicom/dictionary.h"

namespace qr {
namespace {

// Keeps one folder's index in an SQLite file: instances holds the indexed files, skipped the ones
// passed over, and meta the key list the columns were made from. Open accepts, creates or rebuilds
// the file and must succeed before the rest is used. Begin, Commit and Rollback let a caller group
// changes. Put, Skip, Drop and Lookup reuse prepared statements tied to the current connection,
// while Query gives each caller a cursor with a statement of its own. Error texts are taken from
// the connection's last error.
constexpr const char *kIndexName = ".vdicom-index.sqlite";

// Owns one prepared statement and finalizes it, so copies are forbidden: two owners would finalize
// the same handle. A failed prepare leaves stmt null, which operator bool reports, and the reason
// stays in the connection for Fail to read.
struct Statement {
    sqlite3_stmt *stmt = nullptr;
    // Compiles only the first statement of the SQL, since the tail is not asked for; scripts of
    // several statements have to go through Exec.
    Statement(sqlite3 *db, const std::string &sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return stmt != nullptr; }
    // Binds a BLOB despite the name, so bytes are kept as they are in whatever character set.
    // SQLite never finds a BLOB equal to a TEXT value, so columns written this way must be
    // compared with blobs. SQLITE_TRANSIENT makes SQLite copy the bytes, so s need not outlive the
    // call.
    void Text(int i, const std::string &s) {
        sqlite3_bind_blob(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    void Int(int i, int64_t v) { sqlite3_bind_int64(stmt, i, v); }
    std::string Column(int i) const {
        // SQLite returns a null pointer for NULL and for a zero-length blob alike; both become an
        // empty string.
        const void *p = sqlite3_column_blob(stmt, i);
        int n = sqlite3_column_bytes(stmt, i);
        return p ? std::string(static_cast<const char *>(p), static_cast<size_t>(n)) : std::string();
    }
    // params: blobs unless marked as text (compared with a text
    // expression, whose index serves only parameters of its type).
    void Bind(const std::vector<Param> &params) {
        for (size_t i = 0; i < params.size(); ++i) {
            const Param &p = params[i];
            // SQLite numbers parameters from 1 but result columns from 0: params[0] is bound at 1.
            const int at = static_cast<int>(i + 1);
            if (p.kind == Param::kInt)
                Int(at, p.number);
            else if (p.kind == Param::kText)
                sqlite3_bind_text(stmt, at, p.bytes.data(), static_cast<int>(p.bytes.size()), SQLITE_TRANSIENT);
            else
                Text(at, p.bytes);
        }
    }
};

// A forward-only cursor that owns its statement but borrows the connection, which it needs for
// error texts.
class SqliteRows : public Rows {
public:
    SqliteRows(sqlite3 *db, const std::string &sql, const std::string &where) : db_(db), st_(db, sql), where_(where) {}
    bool ok() const { return static_cast<bool>(st_); }
    Statement &statement() { return st_; }
    // Gives 1 for a row, 0 at the end and -1 on an error; the column getters have a row to read
    // only after a 1.
    int Step(std::string *error) override {
        const int rc = sqlite3_step(st_.stmt);
        if (rc == SQLITE_ROW) return 1;
        if (rc == SQLITE_DONE) return 0;
        if (error) *error = where_ + ": select: " + sqlite3_errmsg(db_);
        return -1;
    }
    std::string Column(int i) const override { return st_.Column(i); }
    int64_t Int(int i) const override { return sqlite3_column_int64(st_.stmt, i); }
    // Tells a NULL from an empty value, which Column returns as the same empty string.
    bool Null(int i) const override { return sqlite3_column_type(st_.stmt, i) == SQLITE_NULL; }

private:
    sqlite3 *db_;
    Statement st_;
    std::string where_;
};

class SqliteStore : public Store {
public:
    ~SqliteStore() override { Close(); }
    Dialect dialect() const override { return Dialect::SQLite; }
    const std::string &folder() const override { return dir_; }
    bool IsOpen() const override { return db_ != nullptr; }

    void Close() override {
        // The cached statements go before the connection they were prepared on. Emptying the slots
        // also makes Cached prepare them anew after the next Open.
        lookupStmt_.reset();
        insertStmt_.reset();
        unskipStmt_.reset();
        skipStmt_.reset();
        dropInstanceStmt_.reset();
        dropSkippedStmt_.reset();
        if (db_) sqlite3_close_v2(db_);  // closes once no statement is left open
        db_ = nullptr;
    }

    // Makes at most two passes. The first takes a usable index or deletes the file; the second
    // then finds nothing, creates an empty database and fills it. If the file could not be
    // removed, the second pass rejects it again and the loop ends in "cannot rebuild".
    bool Open(const std::string &folder, std::string *error) override {
        dir_ = folder;
        dbPath_ = folder + "/" + kIndexName;
        for (int attempt = 0; attempt < 2; ++attempt) {
            Close();
            // SQLite normally hands back a handle even when opening fails. Fail reads the message
            // from it, and the next Close frees it.
            if (sqlite3_open_v2(dbPath_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
                SQLITE_OK)
                return Fail(error, "cannot open");
            // A statement that meets another connection's lock retries for up to 2000 ms before it
            // gives up.
            sqlite3_busy_timeout(db_, 2000);
            bool readable = false;
            int count = -1;
            {
                // Opening does not read the file yet, this select does, so a file that is no
                // database is noticed here. A count of 0 means a new, empty database. The inner
                // block finalizes the statement before the file may be closed and deleted.
                Statement tables(db_, "SELECT count(*) FROM sqlite_master");
                readable = tables && sqlite3_step(tables.stmt) == SQLITE_ROW;
                if (readable) count = sqlite3_column_int(tables.stmt, 0);
            }
            if (readable && count > 0 && SchemaIsOurs()) return true;
            if (readable && count == 0) return CreateSchema(error);
            // Not a database, another schema or another key list: start
            // from scratch; the files are all still in the folder.
            Close();
            // The side files go too: a journal left behind could be replayed into the new
            // database. Results are ignored, since usually not all four exist.
            for (const char *suffix : {"", "-journal", "-wal", "-shm"}) std::remove((dbPath_ + suffix).c_str());
        }
        return Fail(error, "cannot rebuild");
    }

    // IMMEDIATE takes the write lock at once, so a competing writer is met here and not halfway
    // through the changes.
    bool Begin(std::string *error) override { return Exec("BEGIN IMMEDIATE", error); }
    bool Commit(std::string *error) override { return Exec("COMMIT", error); }
    // SQLite reports an error when no transaction is open; it is dropped here.
    void Rollback() override { Exec("ROLLBACK", nullptr); }

    bool List(Table table, std::map<std::string, FileInfo> *files, std::string *error) override {
        // A skipped row that names a UID keeps its mtime only while some instance with that UID is
        // indexed. If b.dcm was skipped with UID 1.2.3 and the row holding 1.2.3 is later dropped,
        // b.dcm is listed with mtime -1, which does not match the file's real time. Rows without a
        // UID keep their mtime.
        const std::string sql =
            table == Table::kInstances
                ? "SELECT path, size, mtime FROM instances"
                : "SELECT path, size, CASE WHEN sop_instance IS NULL OR sop_instance IN (SELECT sop_instance "
                  "FROM instances) THEN mtime ELSE -1 END FROM skipped";
        Statement list(db_, sql);
        if (!list) return Fail(error, "list");
        // Entries are added to what *files already holds, and an error midway leaves those read so
        // far in it.
        int rc;
        while ((rc = sqlite3_step(list.stmt)) == SQLITE_ROW)
            (*files)[list.Column(0)] = FileInfo{sqlite3_column_int64(list.stmt, 1), sqlite3_column_int64(list.stmt, 2)};
        return rc == SQLITE_DONE || Fail(error, "list");
    }

    bool Drop(Table table, const std::string &path, std::string *error) override {
        // Slot and SQL must be chosen by the same test, because Cached ignores the SQL once the
        // slot is filled.
        std::unique_ptr<Statement> &slot = table == Table::kInstances ? dropInstanceStmt_ : dropSkippedStmt_;
        Statement &drop = Cached(slot, table == Table::kInstances ? "DELETE FROM instances WHERE path = ?"
                                                                  : "DELETE FROM skipped WHERE path = ?");
        if (!drop) return Fail(error, "drop");
        drop.Text(1, path);
        // A DELETE that matches no row also ends in SQLITE_DONE, so dropping an unknown path
        // succeeds.
        return sqlite3_step(drop.stmt) == SQLITE_DONE || Fail(error, "drop");
    }

    bool Lookup(const std::string &sopInstance, bool *found, Holder *holder, std::string *error) override {
        Statement &existing = Cached(lookupStmt_, "SELECT path, size, mtime FROM instances WHERE sop_instance = ?");
        if (!existing) return Fail(error, "lookup");
        existing.Text(1, sopInstance);
        *found = sqlite3_step(existing.stmt) == SQLITE_ROW;
        if (*found) {
            holder->folder = dir_;
            holder->path = existing.Column(0);
            holder->info = FileInfo{sqlite3_column_int64(existing.stmt, 1), sqlite3_column_int64(existing.stmt, 2)};
        }
        // The select may have stopped on its row; the reset ends the read so that it holds no lock
        // until the next lookup. The columns have to be copied out first.
        sqlite3_reset(existing.stmt);
        return true;
    }

    // Both path and sop_instance are unique, so OR REPLACE removes a row that clashes on either.
    // Putting UID 1.2.3 at b.dcm deletes the row that had it at a.dcm.
    bool Put(const std::string &path, const FileInfo &info, const StoredInstance &h, std::string *error) override {
        std::string sql =
            "INSERT OR REPLACE INTO instances(path, size, mtime, sop_class, sop_instance, transfer_syntax";
        std::string marks = "?, ?, ?, ?, ?, ?";
        for (uint32_t t : StoredTags()) {
            sql += ", " + ColumnName(t);
            marks += ", ?";
        }
        sql += ") VALUES(" + marks + ")";
        Statement &put = Cached(insertStmt_, sql);
        if (!put) return Fail(error, "insert");
        put.Text(1, path);
        put.Int(2, info.size);
        put.Int(3, info.mtime);
        put.Text(4, h.sopClass);
        put.Text(5, h.sopInstance);
        put.Text(6, h.syntax);
        // The six fixed columns take parameters 1 to 6, so h.values must hold one value per
        // StoredTags() entry in the same order: the first goes to 7, the second to 8.
        int i = 7;
        for (const std::string &v : h.values) put.Text(i++, v);
        if (sqlite3_step(put.stmt) != SQLITE_DONE) return Fail(error, "insert");
        // The path is indexed now, so an older skipped row for it must not be listed or counted
        // any longer.
        Statement &unskip = Cached(unskipStmt_, "DELETE FROM skipped WHERE path = ?");
        if (unskip) {
            unskip.Text(1, path);
            sqlite3_step(unskip.stmt);
        }
        return true;
    }

    bool Skip(const std::string &, const std::string &path, const FileInfo &info, const std::string *sopInstance,
              std::string *error) override {
        Statement &skip =
            Cached(skipStmt_, "INSERT OR REPLACE INTO skipped(path, size, mtime, sop_instance) VALUES(?, ?, ?, ?)");
        if (!skip) return Fail(error, "skip");
        skip.Text(1, path);
        skip.Int(2, info.size);
        skip.Int(3, info.mtime);
        // No UID is stored as NULL and not as an empty blob, because List tests for IS NULL.
        if (sopInstance)
            skip.Text(4, *sopInstance);
        else
            sqlite3_bind_null(skip.stmt, 4);
        return sqlite3_step(skip.stmt) == SQLITE_DONE || Fail(error, "skip");
    }

    // A closed index or a failed select also counts as 0.
    size_t Count(Table table) override {
        if (!db_) return 0;
        Statement count(db_, table == Table::kInstances ? "SELECT count(*) FROM instances"
                                                        : "SELECT count(*) FROM skipped");
        if (!count || sqlite3_step(count.stmt) != SQLITE_ROW) return 0;
        return static_cast<size_t>(sqlite3_column_int64(count.stmt, 0));
    }

    std::vector<std::string> SkippedPaths() override {
        std::vector<std::string> paths;
        if (!db_) return paths;
        // Paths are blobs, so the order is by byte value and does not depend on a locale.
        Statement list(db_, "SELECT path FROM skipped ORDER BY path");
        while (list && sqlite3_step(list.stmt) == SQLITE_ROW) paths.push_back(list.Column(0));
        return paths;
    }

    std::string PathColumn() const override { return "path"; }
    std::string PathPrefix() const override { return dir_ + "/"; }

    // The cursor comes back bound but not yet stepped, so errors while running the select show up
    // in its Step. A null result means the index is closed or the SQL did not compile.
    std::unique_ptr<Rows> Query(const std::string &sql, const std::vector<Param> &params, bool,
                                std::string *error) override {
        if (!db_) {
            if (error) *error = "index not open";
            return nullptr;
        }
        auto rows = std::make_unique<SqliteRows>(db_, sql, "index " + dbPath_);
        if (!rows->ok()) {
            Fail(error, "select");
            return nullptr;
        }
        rows->statement().Bind(params);
        return rows;
    }

private:
    // Runs one or more statements and stops at the first that fails. The message is allocated by
    // SQLite, so it is copied into *error and then freed with sqlite3_free, which accepts null.
    bool Exec(const char *sql, std::string *error) {
        char *message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        if (error) *error = std::string("index: ") + (message ? message : sqlite3_errmsg(db_));
        sqlite3_free(message);
        return false;
    }

    // Returns false in every case, so callers can write "rc == SQLITE_DONE || Fail(...)". Call it
    // right after the failure, since another SQLite call on the connection may replace the
    // message.
    bool Fail(std::string *error, const std::string &what) {
        if (error) *error = "index " + dbPath_ + ": " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "no database");
        return false;
    }

    // Our schema and key list, or not.
    bool SchemaIsOurs() {
        // Every SQLite file has a user_version, 0 unless set, so this test also works on a foreign
        // schema. One without a meta table fails at the prepare below.
        Statement version(db_, "PRAGMA user_version");
        if (!version || sqlite3_step(version.stmt) != SQLITE_ROW) return false;
        if (sqlite3_column_int(version.stmt, 0) != kSchemaVersion) return false;
        Statement keys(db_, "SELECT value FROM meta WHERE name = 'keys'");
        if (!keys || sqlite3_step(keys.stmt) != SQLITE_ROW) return false;
        // The columns are made from the stored tags, so a key list that differs in any way means
        // the table no longer fits.
        return keys.Column(0) == StoredTagList();
    }

    // A single transaction runs from the BEGIN in the first script to the COMMIT in the last. A
    // crash in between leaves an empty database, which the next Open fills again.
    bool CreateSchema(std::string *error) {
        std::string sql =
            "BEGIN;"
            "CREATE TABLE meta(name TEXT PRIMARY KEY, value BLOB);"
            "CREATE TABLE skipped(path BLOB PRIMARY KEY, size INTEGER, mtime INTEGER, sop_instance BLOB);"
            "CREATE TABLE instances(path BLOB NOT NULL UNIQUE, size INTEGER, mtime INTEGER, sop_class BLOB,"
            " sop_instance BLOB NOT NULL UNIQUE, transfer_syntax BLOB";
        for (uint32_t t : StoredTags()) sql += ", " + ColumnName(t) + " BLOB";
        sql += ");";
        for (uint32_t t : IndexedTags()) {
            const std::string c = ColumnName(t);
            _DICOMTAG *tag = VDicomTag::Find(t);
            // Each indexed tag gets a plain index and a partial one, and person names (PN) one
            // more on the folded expression. SQLite uses a partial or expression index only if the
            // query's condition matches it, so changes to OddValues or FoldedName must keep index
            // and queries in step.
            sql += "CREATE INDEX i" + c + " ON instances(" + c + ");";
            sql += "CREATE INDEX o" + c + " ON instances(" + c + ") WHERE " + OddValues(tag ? tag->vr : 0, c) + ";";
            if (tag && tag->vr == DICOM_VR_CODE('P', 'N'))
                sql += "CREATE INDEX u" + c + " ON instances(" + FoldedName(c) + ");";
        }
        if (!Exec(sql.c_str(), error)) return false;
        Statement put(db_, "INSERT INTO meta(name, value) VALUES('keys', ?)");
        if (!put) return Fail(error, "schema");
        put.Text(1, StoredTagList());
        if (sqlite3_step(put.stmt) != SQLITE_DONE) return Fail(error, "schema");
        // user_version belongs to the transaction, so the version appears together with the tables
        // and keys or not at all.
        std::string version = "PRAGMA user_version = " + std::to_string(kSchemaVersion) + "; COMMIT;";
        return Exec(version.c_str(), error);
    }

    // Prepares on first use; later calls ignore sql, so a slot must stay with one text. The reset
    // has to come before new values are bound, as SQLite refuses to bind to a statement still
    // running. Clearing makes a parameter that is not bound again NULL instead of its last value.
    Statement &Cached(std::unique_ptr<Statement> &slot, const std::string &sql) {
        if (!slot) slot.reset(new Statement(db_, sql));
        sqlite3_reset(slot->stmt);
        sqlite3_clear_bindings(slot->stmt);
        return *slot;
    }

    sqlite3 *db_ = nullptr;
    std::string dir_, dbPath_;
    std::unique_ptr<Statement> lookupStmt_, insertStmt_, unskipStmt_, skipStmt_, dropInstanceStmt_, dropSkippedStmt_;
};

}  // namespace

std::unique_ptr<Store> MakeSqliteStore() { return std::make_unique<SqliteStore>(); }

}  // namespace qr
