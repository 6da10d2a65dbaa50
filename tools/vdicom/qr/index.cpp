// The folder index: an SQLite database (DIR/.vdicom-index.sqlite) with one
// row per instance. SQLite gives atomic updates (a crash mid-sync leaves
// the previous index), a single file, and lookups by path and UID without
// rereading the folder. A query is first narrowed in SQL (narrowing.h) to
// the entities that may match; the matching itself runs here, over their
// rows, because the PS3.4 rules (ranges over partial times, PN case
// folding, lists of values) are not SQL.
// Every value that comes from a file or a peer is a bound parameter; the
// SQL text holds only names this file makes.
#include "index.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "decoded_text.h"
#include "matching.h"
#include "narrowing.h"
#include "vdicom/dataset.h"

namespace qr {
namespace {

// 2: duplicates of an indexed instance are kept in skipped with their UID;
// the keyed columns are indexed.
// 3: the partial indexes of text columns take the values with ISO 2022 escapes.
constexpr int kSchemaVersion = 3;
constexpr const char *kIndexName = ".vdicom-index.sqlite";

constexpr uint32_t kCharacterSet = DICOM_TAG(0x0008, 0x0005);
constexpr uint32_t kLevelTag = DICOM_TAG(0x0008, 0x0052);
constexpr uint32_t kSopClassTag = DICOM_TAG(0x0008, 0x0016);
constexpr uint32_t kSopInstanceTag = DICOM_TAG(0x0008, 0x0018);
constexpr uint32_t kAvailableSyntaxTag = DICOM_TAG(0x0008, 0x3002);
constexpr uint32_t kModality = DICOM_TAG(0x0008, 0x0060);
constexpr uint32_t kInstanceNumber = DICOM_TAG(0x0020, 0x0013);

constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }

bool IsStringVR(unsigned short vr) {
    static const unsigned short kCodes[] = {VR('A', 'E'), VR('A', 'S'), VR('C', 'S'), VR('D', 'A'), VR('D', 'S'),
                                            VR('D', 'T'), VR('I', 'S'), VR('L', 'O'), VR('L', 'T'), VR('P', 'N'),
                                            VR('S', 'H'), VR('S', 'T'), VR('T', 'M'), VR('U', 'I'), VR('U', 'T'),
                                            VR('U', 'C'), VR('U', 'R')};
    for (unsigned short c : kCodes) {
        if (c == vr) return true;
    }
    return false;
}

std::string TrimEnd(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

unsigned short VrOf(_DICOMELEMENT *e) {
    if (e->vr && e->vr != VR('U', 'N')) return e->vr;
    _DICOMTAG *tag = VDicomTag::Find(e->tag);
    return tag ? tag->vr : e->vr;
}

// An element's value as text: the bytes of a string VR (backslashes kept
// between values, padding dropped), the display form of a number.
std::string ElementText(VDicomDS &ds, _DICOMELEMENT *e) {
    if (!e || e->length == DICOM_UNDEFINED_LENGTH || e->length == 0 || VrOf(e) == VR('S', 'Q')) return {};
    if (IsStringVR(VrOf(e))) {
        std::string bytes(e->length, '\0');
        if (!ds.GetBinaryValue(e, &bytes[0], e->length)) return {};
        return TrimEnd(bytes);
    }
    uint32_t size = ds.GetConvertValue(e, nullptr);
    if (size == 0) return {};
    std::string text(size, '\0');
    ds.GetConvertValue(e, &text[0]);
    text.resize(std::strlen(text.c_str()));
    return TrimEnd(text);
}

std::string TopText(VDicomDS &ds, uint32_t tag) { return ElementText(ds, ds.FindFirstElement(nullptr, tag, 1)); }

std::string Hex(uint32_t tag) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%08X", static_cast<unsigned>(tag));
    return buf;
}

// The keys stored per instance: every non-computed key, the character
// set, and the unique keys the grouping needs (also when a dictionary edit
// dropped them from the classes).
const std::vector<uint32_t> &StoredTags() {
    static const std::vector<uint32_t> tags = [] {
        std::set<uint32_t> set{kCharacterSet, kModality, kInstanceNumber, kSopClassTag};
        for (int l = 0; l < 4; ++l) set.insert(UniqueKey(static_cast<Level>(l)));
        for (const KeyInfo &k : AllKeys()) {
            if (!k.computed && k.tag != kAvailableSyntaxTag) set.insert(k.tag);
        }
        return std::vector<uint32_t>(set.begin(), set.end());
    }();
    return tags;
}

// The columns queries narrow on most: Patient ID and Name, Study Date,
// Modality, Accession Number, Study and Series Instance UID (SOP Instance
// UID is unique, so indexed already).
const std::vector<uint32_t> &IndexedTags() {
    static const std::vector<uint32_t> tags = {DICOM_TAG(0x0010, 0x0020), DICOM_TAG(0x0010, 0x0010),
                                               DICOM_TAG(0x0008, 0x0020), kModality,
                                               DICOM_TAG(0x0008, 0x0050), DICOM_TAG(0x0020, 0x000D),
                                               DICOM_TAG(0x0020, 0x000E)};
    return tags;
}

std::string StoredTagList() {
    std::string list;
    for (uint32_t t : StoredTags()) list += Hex(t) + " ";
    return list;
}

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    Statement(sqlite3 *db, const std::string &sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return stmt != nullptr; }
    void Text(int i, const std::string &s) {
        sqlite3_bind_blob(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    void Int(int i, int64_t v) { sqlite3_bind_int64(stmt, i, v); }
    std::string Column(int i) {
        const void *p = sqlite3_column_blob(stmt, i);
        int n = sqlite3_column_bytes(stmt, i);
        return p ? std::string(static_cast<const char *>(p), static_cast<size_t>(n)) : std::string();
    }
};

// One instance as the index holds it.
struct Row {
    std::string path, sopClass, sopInstance, transferSyntax;
    std::vector<std::string> values;  // aligned with StoredTags()
};

size_t ColumnOf(uint32_t tag) {
    const auto &tags = StoredTags();
    auto it = std::lower_bound(tags.begin(), tags.end(), tag);
    return it != tags.end() && *it == tag ? static_cast<size_t>(it - tags.begin()) : SIZE_MAX;
}

const std::string &Value(const Row &row, uint32_t tag) {
    static const std::string kEmpty;
    size_t c = ColumnOf(tag);
    return c == SIZE_MAX ? kEmpty : row.values[c];
}

long long InstanceNumber(const Row &row) {
    const std::string &s = Value(row, kInstanceNumber);
    char *end = nullptr;
    long long n = std::strtoll(s.c_str(), &end, 10);
    return end != s.c_str() ? n : LLONG_MAX;
}

bool RowLess(const Row &a, const Row &b) {
    const uint32_t order[] = {UniqueKey(Level::Patient), UniqueKey(Level::Study), UniqueKey(Level::Series)};
    for (uint32_t t : order) {
        int c = Value(a, t).compare(Value(b, t));
        if (c) return c < 0;
    }
    long long na = InstanceNumber(a), nb = InstanceNumber(b);
    if (na != nb) return na < nb;
    return a.sopInstance < b.sopInstance;
}

std::string Join(const std::set<std::string> &values) {
    std::string out;
    for (const std::string &v : values) {
        if (v.empty()) continue;
        if (!out.empty()) out += '\\';
        out += v;
    }
    return out;
}

// A single value in the sense of PS3.4 C.2.2.2.1: no list, no wild card.
bool IsSingleValue(const std::string &v) {
    std::string t = TrimEnd(v);
    return !t.empty() && t.find_first_of("\\*?") == std::string::npos;
}

}  // namespace

unsigned short ParseIdentifier(VDicomDS &identifier, Model model, Query *query, std::string *error) {
    Query q;
    q.model = model;
    bool haveLevel = false;
    for (_DICOMELEMENT *e = identifier.GetFirstElement(nullptr, 1, 1); e; e = identifier.GetNextElement(e, 1, 1)) {
        uint16_t group = static_cast<uint16_t>(e->tag >> 16);
        if (group == 0x0000 || group == 0x0002 || (e->tag & 0xFFFF) == 0) continue;
        if (e->tag == kLevelTag) {
            std::string text = ElementText(identifier, e);
            if (!ParseLevel(text, &q.level)) {
                if (error) *error = "unknown Query/Retrieve Level \"" + text + "\"";
                return kStatusIdentifierDoesNotMatch;
            }
            haveLevel = true;
            continue;
        }
        if (e->tag == kCharacterSet) {
            q.characterSet = ElementText(identifier, e);
            continue;
        }
        KeyValue kv;
        kv.tag = e->tag;
        kv.vr = VrOf(e);
        kv.value = ElementText(identifier, e);
        q.keys.push_back(kv);
    }
    if (!haveLevel) {
        if (error) *error = "no Query/Retrieve Level (0008,0052)";
        return kStatusIdentifierDoesNotMatch;
    }
    if (!HasLevel(model, q.level)) {
        if (error) *error = std::string("level ") + LevelName(q.level) + " is not part of the study root model";
        return kStatusIdentifierDoesNotMatch;
    }
    for (int l = 0; l < static_cast<int>(q.level); ++l) {
        Level above = static_cast<Level>(l);
        if (!HasLevel(model, above)) continue;
        uint32_t tag = UniqueKey(above);
        const KeyValue *found = nullptr;
        for (const KeyValue &kv : q.keys) {
            if (kv.tag == tag) found = &kv;
        }
        if (!found || !IsSingleValue(found->value)) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "the %s level key (%04X,%04X) must hold a single value", LevelName(above),
                          static_cast<unsigned>(tag >> 16), static_cast<unsigned>(tag & 0xFFFF));
            if (error) *error = buf;
            return kStatusIdentifierDoesNotMatch;
        }
    }
    *query = std::move(q);
    return 0;
}

bool SetValueText(VDicomDS &ds, _DICOMELEMENT *element, const std::string &text) {
    if (!element) return false;
    if (text.empty()) return true;
    std::string bytes = text;
    if (bytes.size() % 2) bytes += element->vr == VR('U', 'I') ? '\0' : ' ';
    return ds.SetBinaryValue(element, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
}

bool BuildIdentifier(const Query &query, const std::vector<KeyValue> &values, VDicomDS *out) {
    if (!out) return false;
    auto put = [out](uint32_t tag, unsigned short vr, const std::string &text) -> bool {
        if (out->FindFirstElement(nullptr, tag, 1)) return true;  // asked twice: answered once
        const bool sequence = vr == VR('S', 'Q');
        _DICOMELEMENT *e = out->InsertElement(nullptr, 0, tag, vr, sequence ? 1 : 0, 0);
        if (!e) return false;
        if (text.empty() || sequence) return true;
        if (IsStringVR(e->vr)) return SetValueText(*out, e, text);
        uint32_t count = 1;
        for (char c : text) count += c == '\\';
        return out->SetConvertValue(e, text.c_str(), count) != 0;
    };
    std::string charset = query.characterSet;
    for (const KeyValue &kv : values) {
        if (kv.tag == kCharacterSet) charset = kv.value;
    }
    bool ok = true;
    if (!charset.empty()) ok = put(kCharacterSet, VR('C', 'S'), charset) && ok;
    ok = put(kLevelTag, VR('C', 'S'), LevelName(query.level)) && ok;
    std::vector<KeyValue> sorted;
    for (const KeyValue &kv : values) {
        if (kv.tag != kCharacterSet && kv.tag != kLevelTag) sorted.push_back(kv);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const KeyValue &a, const KeyValue &b) { return a.tag < b.tag; });
    for (const KeyValue &kv : sorted) ok = put(kv.tag, kv.vr, kv.value) && ok;
    return ok;
}

struct Index::Impl {
    sqlite3 *db = nullptr;
    std::string dir;
    std::string dbPath;
    size_t skippedCount = 0;
    std::vector<std::string> notes;  // duplicates met, for the caller to report
    // The rows as the last query read them, sorted; dropped whenever the
    // index changes, so that the C-MOVE after a C-FIND reads nothing.
    std::vector<Row> rows;
    bool rowsValid = false;

    ~Impl() { Close(); }
    void Close() {
        lookupStmt.reset();
        insertStmt.reset();
        unskipStmt.reset();
        skipStmt.reset();
        rows.clear();
        rowsValid = false;
        if (db) sqlite3_close_v2(db);  // closes once no statement is left open
        db = nullptr;
    }

    bool Exec(const char *sql, std::string *error) {
        char *message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        if (error) *error = std::string("index: ") + (message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        return false;
    }

    bool Fail(std::string *error, const std::string &what) {
        if (error) *error = "index " + dbPath + ": " + what + ": " + (db ? sqlite3_errmsg(db) : "no database");
        return false;
    }

    // Our schema and key list, or not.
    bool SchemaIsOurs() {
        Statement version(db, "PRAGMA user_version");
        if (!version || sqlite3_step(version.stmt) != SQLITE_ROW) return false;
        if (sqlite3_column_int(version.stmt, 0) != kSchemaVersion) return false;
        Statement keys(db, "SELECT value FROM meta WHERE name = 'keys'");
        if (!keys || sqlite3_step(keys.stmt) != SQLITE_ROW) return false;
        return keys.Column(0) == StoredTagList();
    }

    bool CreateSchema(std::string *error) {
        std::string sql =
            "BEGIN;"
            "CREATE TABLE meta(name TEXT PRIMARY KEY, value BLOB);"
            "CREATE TABLE skipped(path BLOB PRIMARY KEY, size INTEGER, mtime INTEGER, sop_instance BLOB);"
            "CREATE TABLE instances(path BLOB NOT NULL UNIQUE, size INTEGER, mtime INTEGER, sop_class BLOB,"
            " sop_instance BLOB NOT NULL UNIQUE, transfer_syntax BLOB";
        for (uint32_t t : StoredTags()) sql += ", " + Hex(t) + " BLOB";
        sql += ");";
        for (uint32_t t : IndexedTags()) {
            _DICOMTAG *tag = VDicomTag::Find(t);
            sql += "CREATE INDEX i" + Hex(t) + " ON instances(" + Hex(t) + ");";
            sql += "CREATE INDEX o" + Hex(t) + " ON instances(" + Hex(t) + ") WHERE " +
                   OddValues(tag ? tag->vr : 0, Hex(t)) + ";";
            if (tag && tag->vr == VR('P', 'N'))
                sql += "CREATE INDEX u" + Hex(t) + " ON instances(" + FoldedName(Hex(t)) + ");";
        }
        if (!Exec(sql.c_str(), error)) return false;
        Statement put(db, "INSERT INTO meta(name, value) VALUES('keys', ?)");
        if (!put) return Fail(error, "schema");
        put.Text(1, StoredTagList());
        if (sqlite3_step(put.stmt) != SQLITE_DONE) return Fail(error, "schema");
        std::string version = "PRAGMA user_version = " + std::to_string(kSchemaVersion) + "; COMMIT;";
        return Exec(version.c_str(), error);
    }

    bool OpenDatabase(std::string *error) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            Close();
            if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
                return Fail(error, "cannot open");
            sqlite3_busy_timeout(db, 2000);
            bool readable = false;
            int count = -1;
            {
                Statement tables(db, "SELECT count(*) FROM sqlite_master");
                readable = tables && sqlite3_step(tables.stmt) == SQLITE_ROW;
                if (readable) count = sqlite3_column_int(tables.stmt, 0);
            }
            if (readable && count > 0 && SchemaIsOurs()) return true;
            if (readable && count == 0) return CreateSchema(error);
            // Not a database, another schema or another key list: start
            // from scratch; the files are all still in the folder.
            Close();
            for (const char *suffix : {"", "-journal", "-wal", "-shm"}) std::remove((dbPath + suffix).c_str());
        }
        return Fail(error, "cannot rebuild");
    }

    bool IsIndexFile(const std::string &rel) const {
        for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
            if (rel == std::string(kIndexName) + suffix) return true;
        }
        return false;
    }

    struct FileInfo {
        int64_t size, mtime;
    };

    // Regular files under dir, relative paths; symbolic links are not
    // followed, so a link cannot lead the walk out of the folder or round
    // in a cycle.
    void Walk(const std::string &rel, std::map<std::string, FileInfo> *files) const {
        std::string abs = rel.empty() ? dir : dir + "/" + rel;
        DIR *d = opendir(abs.c_str());
        if (!d) return;
        while (struct dirent *entry = readdir(d)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            std::string childRel = rel.empty() ? name : rel + "/" + name;
            struct stat st;
            if (lstat((dir + "/" + childRel).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                Walk(childRel, files);
            } else if (S_ISREG(st.st_mode) && !IsIndexFile(childRel)) {
                (*files)[childRel] =
                    FileInfo{static_cast<int64_t>(st.st_size),
                             static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
            }
        }
        closedir(d);
    }

    // Reads one file into the index: kIndexed, kSkipped (a skipped row, for
    // a file that is not a DICOM instance) or kFailed (the database).
    enum Outcome { kIndexed, kSkipped, kFailed };
    // Two files of one SOP Instance UID: the index keeps one row, the file
    // modified last (on a tie the one indexed first, or the one just
    // stored when preferNew), and keeps the other in skipped with the UID,
    // so it is not read again unless it changes or the kept one goes.
    Outcome IndexFile(const std::string &rel, const FileInfo &info, std::string *error, bool preferNew = false) {
        return StoreHeader(rel, info, ReadHeader(rel), error, preferNew);
    }

    // What the index keeps of a file, read without the database, so that
    // several threads can read files while one writes rows.
    struct Header {
        bool instance = false;  // a DICOM instance with class, instance, study and series
        std::string sopInstance, sopClass, syntax;
        std::vector<std::string> values;  // aligned with StoredTags()
    };
    Header ReadHeader(const std::string &rel) const {
        Header h;
        VDicomDS ds;
        std::string abs = dir + "/" + rel;
        if (ds.LoadDS(abs.c_str(), 0) != DICOM_RESULT_SUCCESS) return h;
        h.sopInstance = TopText(ds, kSopInstanceTag);
        if (h.sopInstance.empty()) h.sopInstance = TopText(ds, DICOM_TAG(0x0002, 0x0003));
        h.sopClass = TopText(ds, kSopClassTag);
        if (h.sopClass.empty()) h.sopClass = TopText(ds, DICOM_TAG(0x0002, 0x0002));
        // An instance is placed by its study and series; a file without
        // them (a DICOMDIR, a bare fragment) cannot be queried or moved.
        h.instance = !h.sopInstance.empty() && !h.sopClass.empty() && !TopText(ds, UniqueKey(Level::Study)).empty() &&
                     !TopText(ds, UniqueKey(Level::Series)).empty();
        if (!h.instance) return h;
        h.syntax = TopText(ds, DICOM_TAG(0x0002, 0x0010));
        if (h.syntax.empty()) {
            unsigned short flags = 0;
            ds.GetInfoDS(nullptr, &flags);
            h.syntax = (flags & DICOM_DS_BIG_ENDIAN)    ? "1.2.840.10008.1.2.2"
                       : (flags & DICOM_DS_IMPLICIT_VR) ? "1.2.840.10008.1.2"
                                                        : "1.2.840.10008.1.2.1";
        }
        h.values.reserve(StoredTags().size());
        for (uint32_t t : StoredTags())
            h.values.push_back(t == kSopInstanceTag ? h.sopInstance : t == kSopClassTag ? h.sopClass : TopText(ds, t));
        return h;
    }

    Statement &Cached(std::unique_ptr<Statement> &slot, const std::string &sql) {
        if (!slot) slot.reset(new Statement(db, sql));
        sqlite3_reset(slot->stmt);
        sqlite3_clear_bindings(slot->stmt);
        return *slot;
    }
    std::unique_ptr<Statement> lookupStmt, insertStmt, unskipStmt, skipStmt;

    Outcome StoreHeader(const std::string &rel, const FileInfo &info, const Header &h, std::string *error,
                        bool preferNew) {
        if (!h.instance) {
            if (!Skip(rel, info, nullptr, error)) return kFailed;
            if (error) *error = dir + "/" + rel + ": not a DICOM instance";
            return kSkipped;
        }
        {
            Statement &existing = Cached(lookupStmt, "SELECT path, size, mtime FROM instances WHERE sop_instance = ?");
            if (!existing) return Fail(error, "lookup"), kFailed;
            existing.Text(1, h.sopInstance);
            if (sqlite3_step(existing.stmt) == SQLITE_ROW && existing.Column(0) != rel) {
                const std::string other = existing.Column(0);
                const FileInfo otherInfo{sqlite3_column_int64(existing.stmt, 1), sqlite3_column_int64(existing.stmt, 2)};
                sqlite3_reset(existing.stmt);
                const bool keepOther = otherInfo.mtime > info.mtime || (otherInfo.mtime == info.mtime && !preferNew);
                const std::string &loser = keepOther ? rel : other;
                notes.push_back(dir + "/" + loser + ": SOP Instance UID " + h.sopInstance + " is also in " + dir +
                                "/" + (keepOther ? other : rel) + ", which the index keeps (the newer file)");
                if (!Skip(loser, keepOther ? info : otherInfo, &h.sopInstance, error)) return kFailed;
                if (keepOther) return kSkipped;
            }
            sqlite3_reset(existing.stmt);
        }
        std::string sql =
            "INSERT OR REPLACE INTO instances(path, size, mtime, sop_class, sop_instance, transfer_syntax";
        std::string marks = "?, ?, ?, ?, ?, ?";
        for (uint32_t t : StoredTags()) {
            sql += ", " + Hex(t);
            marks += ", ?";
        }
        sql += ") VALUES(" + marks + ")";
        Statement &put = Cached(insertStmt, sql);
        if (!put) return Fail(error, "insert"), kFailed;
        put.Text(1, rel);
        put.Int(2, info.size);
        put.Int(3, info.mtime);
        put.Text(4, h.sopClass);
        put.Text(5, h.sopInstance);
        put.Text(6, h.syntax);
        int i = 7;
        for (const std::string &v : h.values) put.Text(i++, v);
        if (sqlite3_step(put.stmt) != SQLITE_DONE) return Fail(error, "insert"), kFailed;
        Statement &unskip = Cached(unskipStmt, "DELETE FROM skipped WHERE path = ?");
        if (unskip) {
            unskip.Text(1, rel);
            sqlite3_step(unskip.stmt);
        }
        return kIndexed;
    }

    bool Skip(const std::string &rel, const FileInfo &info, const std::string *sopInstance, std::string *error) {
        Statement &skip = Cached(skipStmt, "INSERT OR REPLACE INTO skipped(path, size, mtime, sop_instance) VALUES(?, ?, ?, ?)");
        if (!skip) return Fail(error, "skip");
        skip.Text(1, rel);
        skip.Int(2, info.size);
        skip.Int(3, info.mtime);
        if (sopInstance)
            skip.Text(4, *sopInstance);
        else
            sqlite3_bind_null(skip.stmt, 4);
        if (sqlite3_step(skip.stmt) != SQLITE_DONE) return Fail(error, "skip");
        return true;
    }

    bool Sync(std::string *error) {
        std::map<std::string, FileInfo> files;
        Walk("", &files);
        rowsValid = false;
        if (!Exec("BEGIN IMMEDIATE", error)) return false;
        bool ok = true;
        for (const char *table : {"instances", "skipped"}) {
            std::map<std::string, FileInfo> known;
            {
                // A duplicate whose kept instance has gone is read again.
                std::string sql = std::string("SELECT path, size, mtime FROM ") + table;
                if (std::strcmp(table, "skipped") == 0)
                    sql = "SELECT path, size, CASE WHEN sop_instance IS NULL OR sop_instance IN (SELECT sop_instance "
                          "FROM instances) THEN mtime ELSE -1 END FROM skipped";
                Statement list(db, sql);
                if (!list) ok = Fail(error, "list");
                while (ok && sqlite3_step(list.stmt) == SQLITE_ROW) {
                    known[list.Column(0)] =
                        FileInfo{sqlite3_column_int64(list.stmt, 1), sqlite3_column_int64(list.stmt, 2)};
                }
            }
            Statement drop(db, std::string("DELETE FROM ") + table + " WHERE path = ?");
            if (!drop) ok = Fail(error, "drop");
            for (const auto &k : known) {
                if (!ok) break;
                auto f = files.find(k.first);
                if (f != files.end() && f->second.size == k.second.size && f->second.mtime == k.second.mtime) {
                    files.erase(f);  // unchanged: nothing to read
                    continue;
                }
                sqlite3_reset(drop.stmt);
                drop.Text(1, k.first);
                if (sqlite3_step(drop.stmt) != SQLITE_DONE) ok = Fail(error, "drop");
            }
        }
        // Headers are read by several threads a batch at a time, rows
        // written by this one in path order (which settles duplicates).
        std::vector<const std::pair<const std::string, FileInfo> *> pending;
        for (const auto &f : files) pending.push_back(&f);
        const size_t threads = std::max<size_t>(1, std::min<size_t>(4, std::thread::hardware_concurrency()));
        constexpr size_t kBatch = 512;
        std::vector<Header> headers;
        for (size_t first = 0; ok && first < pending.size(); first += kBatch) {
            const size_t n = std::min(kBatch, pending.size() - first);
            headers.assign(n, Header());
            std::atomic<size_t> next{0};
            auto work = [&] {
                for (size_t k; (k = next.fetch_add(1)) < n;) headers[k] = ReadHeader(pending[first + k]->first);
            };
            std::vector<std::thread> pool;
            try {
                for (size_t t = 1; t < threads && n > 16; ++t) pool.emplace_back(work);
            } catch (const std::system_error &) {
                // Fewer threads: this one reads what is left.
            }
            work();
            for (std::thread &t : pool) t.join();
            for (size_t k = 0; ok && k < n; ++k) {
                std::string why;
                if (StoreHeader(pending[first + k]->first, pending[first + k]->second, headers[k], &why, false) ==
                    kFailed) {
                    if (error) *error = why;
                    ok = false;
                }
            }
        }
        if (!ok) {
            Exec("ROLLBACK", nullptr);
            return false;
        }
        if (!Exec("COMMIT", error)) return false;
        skippedCount = CountOf("skipped");
        return true;
    }

    size_t CountOf(const char *table) const {
        if (!db) return 0;
        Statement count(db, std::string("SELECT count(*) FROM ") + table);
        if (!count || sqlite3_step(count.stmt) != SQLITE_ROW) return 0;
        return static_cast<size_t>(sqlite3_column_int64(count.stmt, 0));
    }

    const std::vector<Row> *Rows(std::string *error) {
        if (!rowsValid) {
            rows.clear();
            if (!db || !LoadRows(&rows, error)) {
                rows.clear();
                return db ? nullptr : &rows;
            }
            rowsValid = true;
        }
        return &rows;
    }

    // params: bound in order, as blobs unless marked as text.
    bool LoadRows(std::vector<Row> *rows, std::string *error, const std::string &where = std::string(),
                  const std::vector<std::pair<std::string, bool>> &params = {}) {
        std::string sql = "SELECT path, sop_class, sop_instance, transfer_syntax";
        for (uint32_t t : StoredTags()) sql += ", " + Hex(t);
        sql += " FROM instances" + where;
        Statement select(db, sql);
        if (!select) return Fail(error, "select");
        for (size_t i = 0; i < params.size(); ++i) {
            const std::string &v = params[i].first;
            if (params[i].second)
                sqlite3_bind_text(select.stmt, static_cast<int>(i + 1), v.data(), static_cast<int>(v.size()),
                                  SQLITE_TRANSIENT);
            else
                select.Text(static_cast<int>(i + 1), v);
        }
        const size_t n = StoredTags().size();
        int rc;
        while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
            Row row;
            row.path = dir + "/" + select.Column(0);
            row.sopClass = select.Column(1);
            row.sopInstance = select.Column(2);
            row.transferSyntax = select.Column(3);
            row.values.reserve(n);
            for (size_t i = 0; i < n; ++i) row.values.push_back(select.Column(static_cast<int>(4 + i)));
            rows->push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) return Fail(error, "select");
        std::sort(rows->begin(), rows->end(), RowLess);
        return true;
    }

    // The entities of the query level that match, each as the indexes of
    // its instances in rows (sorted), with the response values.
    struct Entity {
        std::vector<size_t> members;
        std::vector<KeyValue> values;
    };
    // Match over the current rows, read first when the cache is stale.
    // A query that some key narrows reads only the rows of the entities
    // that may match (all of their rows, so that an entity is matched and
    // answered as over the whole index), or, when it asks for a computed
    // key, every row of their patients; one that nothing narrows reads the
    // whole index, kept for the next.
    unsigned short MatchAll(const Query &query, const std::vector<Row> **rows, std::vector<Entity> *entities,
                            std::string *error) {
        std::string where;
        std::vector<std::pair<std::string, bool>> params;
        if (db && Narrow(query, &where, &params)) {
            narrowed.clear();
            if (!LoadRows(&narrowed, error, where, params)) return kStatusUnableToProcess;
            *rows = &narrowed;
            return Match(query, narrowed, entities, error);
        }
        *rows = Rows(error);
        if (!*rows) return kStatusUnableToProcess;
        return Match(query, **rows, entities, error);
    }
    std::vector<Row> narrowed;

    static std::string ColumnName(uint32_t tag) {
        if (tag == kSopInstanceTag) return "sop_instance";
        if (tag == kSopClassTag) return "sop_class";
        if (tag == kAvailableSyntaxTag) return "transfer_syntax";
        return ColumnOf(tag) == SIZE_MAX ? std::string() : Hex(tag);
    }

    bool Narrow(const Query &query, std::string *where, std::vector<std::pair<std::string, bool>> *params) {
        if (!HasLevel(query.model, query.level)) return false;
        const std::vector<KeyInfo> &keys = KeysOf(query.model, query.level);
        const std::string entity = ColumnName(UniqueKey(query.level));
        if (entity.empty()) return false;
        std::string candidates;
        bool computed = false;
        for (const KeyValue &kv : query.keys) {
            const KeyInfo *info = nullptr;
            for (const KeyInfo &k : keys)
                if (k.tag == kv.tag) info = &k;
            if (!info) continue;
            if (info->computed) {
                computed = true;
                continue;
            }
            const std::string column = ColumnName(info->tag);
            Condition c;
            if (column.empty() || !NarrowKey(info->vr, kv.value, column, &c)) continue;
            if (!candidates.empty()) candidates += " INTERSECT ";
            candidates += "SELECT " + entity + " FROM instances WHERE " + c.sql + " UNION SELECT " + entity +
                          " FROM instances WHERE " + c.odd;
            for (size_t i = 0; i < c.params.size(); ++i) {
                const bool text = std::find(c.textParams.begin(), c.textParams.end(), i) != c.textParams.end();
                params->emplace_back(c.params[i], text);
            }
        }
        if (candidates.empty()) return false;
        if (computed) {
            const std::string patient = Hex(UniqueKey(Level::Patient));
            *where = " WHERE " + patient + " IN (SELECT " + patient + " FROM instances WHERE " + entity + " IN (" +
                     candidates + "))";
        } else {
            *where = " WHERE " + entity + " IN (" + candidates + ")";
        }
        return true;
    }
    unsigned short Match(const Query &query, const std::vector<Row> &rows, std::vector<Entity> *out,
                         std::string *error);
};

unsigned short Index::Impl::Match(const Query &query, const std::vector<Row> &rows, std::vector<Entity> *out,
                                  std::string *error) {
    if (!db) {
        if (error) *error = "index not open";
        return kStatusUnableToProcess;
    }
    if (!HasLevel(query.model, query.level)) {
        if (error) *error = "level not in the model";
        return kStatusIdentifierDoesNotMatch;
    }
    const uint32_t pTag = UniqueKey(Level::Patient), stTag = UniqueKey(Level::Study), seTag = UniqueKey(Level::Series);
    // Counts and lists over the instances below each entity (PS3.4 C.3.4).
    struct Totals {
        std::set<std::string> studies, series, modalities, classes;
        size_t instances = 0;
    };
    std::unordered_map<std::string, Totals> patients, studies, series;
    for (const Row &r : rows) {
        Totals &p = patients[Value(r, pTag)];
        p.studies.insert(Value(r, stTag));
        p.series.insert(Value(r, seTag));
        ++p.instances;
        Totals &st = studies[Value(r, stTag)];
        st.series.insert(Value(r, seTag));
        st.modalities.insert(Value(r, kModality));
        st.classes.insert(r.sopClass);
        ++st.instances;
        ++series[Value(r, seTag)].instances;
    }
    auto computed = [&](uint32_t tag, const Row &r) -> std::string {
        switch (tag) {
        case DICOM_TAG(0x0020, 0x1200):
            return std::to_string(patients[Value(r, pTag)].studies.size());
        case DICOM_TAG(0x0020, 0x1202):
            return std::to_string(patients[Value(r, pTag)].series.size());
        case DICOM_TAG(0x0020, 0x1204):
            return std::to_string(patients[Value(r, pTag)].instances);
        case DICOM_TAG(0x0020, 0x1206):
            return std::to_string(studies[Value(r, stTag)].series.size());
        case DICOM_TAG(0x0020, 0x1208):
            return std::to_string(studies[Value(r, stTag)].instances);
        case DICOM_TAG(0x0020, 0x1209):
            return std::to_string(series[Value(r, seTag)].instances);
        case DICOM_TAG(0x0008, 0x0061):
            return Join(studies[Value(r, stTag)].modalities);
        case DICOM_TAG(0x0008, 0x0062):
            return Join(studies[Value(r, stTag)].classes);
        default:
            return {};
        }
    };
    const std::vector<KeyInfo> &keys = KeysOf(query.model, query.level);
    auto infoOf = [&keys](uint32_t tag) -> const KeyInfo * {
        for (const KeyInfo &k : keys) {
            if (k.tag == tag) return &k;
        }
        return nullptr;
    };
    auto valueOf = [&](const KeyInfo &info, const Row &r) -> std::string {
        if (info.computed) return computed(info.tag, r);
        if (info.tag == kAvailableSyntaxTag) return r.transferSyntax;
        if (info.tag == kSopInstanceTag) return r.sopInstance;
        if (info.tag == kSopClassTag) return r.sopClass;
        return Value(r, info.tag);
    };

    // Group the instances by the level's unique key, in row order.
    const uint32_t entityTag = UniqueKey(query.level);
    std::vector<std::vector<size_t>> groups;
    std::unordered_map<std::string, size_t> where;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string &id = entityTag == kSopInstanceTag ? rows[i].sopInstance : Value(rows[i], entityTag);
        auto it = where.find(id);
        if (it == where.end()) {
            where.emplace(id, groups.size());
            groups.push_back({i});
        } else {
            groups[it->second].push_back(i);
        }
    }

    // The response carries the keys asked and the unique keys of the level
    // and those above it.
    std::vector<KeyValue> asked = query.keys;
    for (int l = 0; l <= static_cast<int>(query.level); ++l) {
        Level at = static_cast<Level>(l);
        if (!HasLevel(query.model, at)) continue;
        uint32_t tag = UniqueKey(at);
        bool present = false;
        for (const KeyValue &kv : asked) present = present || kv.tag == tag;
        if (!present) {
            const KeyInfo *info = infoOf(tag);
            asked.push_back(KeyValue{tag, info ? info->vr : VR('U', 'I'), std::string()});
        }
    }

    TextDecoder decoder;
    for (auto &group : groups) {
        const Row &first = rows[group.front()];
        Entity entity;
        bool matches = true;
        for (const KeyValue &kv : asked) {
            const KeyInfo *info = infoOf(kv.tag);
            if (!info) {
                // Not a key of this level: returned empty, not matched.
                entity.values.push_back(KeyValue{kv.tag, kv.vr, std::string()});
                continue;
            }
            // The entity matches a key when one of its instances does; the
            // answer carries that instance's value (the first instance's
            // for universal matching). Computed values are the entity's own.
            // Text under a character set matches on what it says: the key
            // read under the request's (0008,0005), each value under its
            // file's (PS3.4 C.2.2.2, PS3.5 6.1).
            const bool decoded = IsCharsetVR(info->vr) && !info->computed;
            std::string key = kv.value;
            if (decoded && NeedsDecoding(key)) key = decoder.Decode(query.characterSet, kv.value);
            auto matchRow = [&](const Row &r, std::string *value) {
                *value = valueOf(*info, r);
                if (!decoded || !NeedsDecoding(*value)) return MatchValue(info->vr, key, *value);
                return MatchValue(info->vr, key, decoder.Decode(Value(r, kCharacterSet), *value));
            };
            std::string value;
            bool found = matchRow(first, &value);
            if (!info->computed) {
                for (size_t m = 1; !found && m < group.size(); ++m) found = matchRow(rows[group[m]], &value);
            }
            if (!found) {
                matches = false;
                break;
            }
            entity.values.push_back(KeyValue{kv.tag, info->vr, value});
        }
        if (!matches) continue;
        const std::string &charset = Value(first, kCharacterSet);
        if (!charset.empty()) entity.values.push_back(KeyValue{kCharacterSet, VR('C', 'S'), charset});
        entity.members = std::move(group);
        out->push_back(std::move(entity));
    }
    return 0;
}

Index::Index() : impl_(new Impl) {}
Index::~Index() = default;

bool Index::Open(const std::string &dir, std::string *error) {
    try {
        impl_->Close();
        std::string d = dir.empty() ? "." : dir;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        struct stat st;
        if (stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (error) *error = d + ": not a folder";
            return false;
        }
        impl_->dir = d;
        impl_->dbPath = d + "/" + kIndexName;
        if (!impl_->OpenDatabase(error)) return false;
        if (impl_->Sync(error)) return true;
        impl_->Close();
        return false;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        impl_->Close();
        return false;
    }
}

bool Index::Add(const std::string &path, std::string *error) {
    try {
        if (!impl_->db) {
            if (error) *error = "index not open";
            return false;
        }
        char *folder = realpath(impl_->dir.c_str(), nullptr);
        char *file = realpath(path.c_str(), nullptr);
        std::string f = folder ? folder : "", p = file ? file : "";
        std::free(folder);
        std::free(file);
        if (f.empty() || p.size() <= f.size() + 1 || p.compare(0, f.size(), f) != 0 || p[f.size()] != '/') {
            if (error) *error = path + ": not a file inside " + impl_->dir;
            return false;
        }
        std::string rel = p.substr(f.size() + 1);
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || impl_->IsIndexFile(rel)) {
            if (error) *error = path + ": not a regular file";
            return false;
        }
        Impl::FileInfo info{static_cast<int64_t>(st.st_size),
                            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        impl_->rowsValid = false;
        if (!impl_->Exec("BEGIN IMMEDIATE", error)) return false;
        bool ok = impl_->IndexFile(rel, info, error, true) == Impl::kIndexed;
        if (!impl_->Exec("COMMIT", ok ? error : nullptr)) {
            impl_->Exec("ROLLBACK", nullptr);
            return false;
        }
        impl_->skippedCount = impl_->CountOf("skipped");
        return ok;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return false;
    }
}

unsigned short Index::Find(const Query &query, std::vector<std::vector<KeyValue>> *matches, std::string *error) {
    try {
        const std::vector<Row> *all = nullptr;
        std::vector<Impl::Entity> entities;
        if (unsigned short status = impl_->MatchAll(query, &all, &entities, error)) return status;
        matches->clear();
        for (Impl::Entity &e : entities) matches->push_back(std::move(e.values));
        return 0;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return kStatusUnableToProcess;
    }
}

unsigned short Index::Select(const Query &query, std::vector<Instance> *instances, std::string *error) {
    try {
        const std::vector<Row> *all = nullptr;
        std::vector<Impl::Entity> entities;
        if (unsigned short status = impl_->MatchAll(query, &all, &entities, error)) return status;
        const std::vector<Row> &rows = *all;
        std::vector<size_t> chosen;
        for (const Impl::Entity &e : entities) chosen.insert(chosen.end(), e.members.begin(), e.members.end());
        // Rows are sorted by patient first; a retrieval goes by study.
        std::sort(chosen.begin(), chosen.end(), [&rows](size_t a, size_t b) {
            const Row &x = rows[a], &y = rows[b];
            for (uint32_t t : {UniqueKey(Level::Study), UniqueKey(Level::Series)}) {
                int c = Value(x, t).compare(Value(y, t));
                if (c) return c < 0;
            }
            long long na = InstanceNumber(x), nb = InstanceNumber(y);
            if (na != nb) return na < nb;
            return x.sopInstance < y.sopInstance;
        });
        instances->clear();
        for (size_t i : chosen) {
            const Row &r = rows[i];
            instances->push_back(Instance{r.path, r.sopClass, r.sopInstance, r.transferSyntax});
        }
        return 0;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return kStatusUnableToProcess;
    }
}

std::vector<std::string> Index::TakeNotes() {
    std::vector<std::string> out;
    out.swap(impl_->notes);
    return out;
}

size_t Index::instanceCount() const { return impl_->CountOf("instances"); }
size_t Index::skipped() const { return impl_->skippedCount; }
std::vector<std::string> Index::skippedPaths() const {
    std::vector<std::string> paths;
    if (!impl_->db) return paths;
    Statement list(impl_->db, "SELECT path FROM skipped ORDER BY path");
    while (list && sqlite3_step(list.stmt) == SQLITE_ROW) paths.push_back(list.Column(0));
    return paths;
}
const std::string &Index::folder() const { return impl_->dir; }

}  // namespace qr
