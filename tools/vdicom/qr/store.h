// Where the index keeps its rows: an SQLite file in the folder, or a
// PostgreSQL database that several providers share. Both hold the same
// tables (instances, skipped, the schema's version and key list) with the
// same columns; the index's logic (what to read, which duplicate wins, how
// a query matches) sits above this interface and is the same for both.
// Every value is a bound parameter; the SQL text a caller passes holds
// only names the index makes, with '?' for each parameter.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "narrowing.h"

namespace qr {

// 2: duplicates of an indexed instance are kept in skipped with their UID;
// the keyed columns are indexed.
// 3: the partial indexes of text columns take the values with ISO 2022 escapes.
constexpr int kSchemaVersion = 3;

// The keys stored per instance, in tag order: every non-computed key, the
// character set, and the unique keys the grouping needs.
const std::vector<uint32_t> &StoredTags();
// The columns queries narrow on most.
const std::vector<uint32_t> &IndexedTags();
// The column of a stored key ("k00100020").
std::string ColumnName(uint32_t tag);
// The stored tags as the schema records them.
std::string StoredTagList();

struct FileInfo {
    int64_t size = 0, mtime = 0;  // bytes; nanoseconds since the epoch
};

// What the index keeps of one instance besides its file.
struct StoredInstance {
    std::string sopClass, sopInstance, syntax;
    std::vector<std::string> values;  // aligned with StoredTags()
};

// Where an indexed instance's file is.
struct Holder {
    std::string folder, path;  // the folder as its provider opened it; the path inside it
    FileInfo info;
};

struct Param {
    enum Kind { kBlob, kText, kInt } kind = kBlob;
    std::string bytes;
    int64_t number = 0;
    static Param Blob(std::string b) { return Param{kBlob, std::move(b), 0}; }
    static Param Text(std::string t) { return Param{kText, std::move(t), 0}; }
    static Param Int(int64_t n) { return Param{kInt, std::string(), n}; }
};

// The rows of a query, read one at a time. Several may be open at once
// and the store may write between their steps; what a step then sees of
// those writes is the engine's affair.
class Rows {
public:
    virtual ~Rows() = default;
    // 1: a row is there; 0: no more; -1: a failure (*error tells).
    virtual int Step(std::string *error) = 0;
    virtual std::string Column(int i) const = 0;
    virtual int64_t Int(int i) const = 0;
    virtual bool Null(int i) const = 0;
};

enum class Table { kInstances, kSkipped };

class Store {
public:
    virtual ~Store() = default;
    virtual Dialect dialect() const = 0;
    // Opens the store for the folder (which exists), making the schema
    // when there is none.
    virtual bool Open(const std::string &folder, std::string *error) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The folder as rows name it.
    virtual const std::string &folder() const = 0;
    // Writes go in one transaction that excludes every other writer of
    // the store, so that a duplicate is judged against settled rows.
    virtual bool Begin(std::string *error) = 0;
    virtual bool Commit(std::string *error) = 0;
    virtual void Rollback() = 0;

    // The files of this folder a table holds. For skipped, a duplicate
    // whose kept instance has gone is listed with mtime -1, so that it is
    // read again.
    virtual bool List(Table table, std::map<std::string, FileInfo> *files, std::string *error) = 0;
    virtual bool Drop(Table table, const std::string &path, std::string *error) = 0;
    // The file indexed for a SOP Instance UID, if any.
    virtual bool Lookup(const std::string &sopInstance, bool *found, Holder *holder, std::string *error) = 0;
    // Adds or replaces the row of the instance (also replacing what the
    // path held before) and forgets the path in skipped.
    virtual bool Put(const std::string &path, const FileInfo &info, const StoredInstance &instance,
                     std::string *error) = 0;
    // Records a file left out: not an instance (sopInstance null) or a
    // duplicate. folder: the holder's, for a duplicate in another folder.
    virtual bool Skip(const std::string &folder, const std::string &path, const FileInfo &info,
                      const std::string *sopInstance, std::string *error) = 0;
    // Rows of this folder.
    virtual size_t Count(Table table) = 0;
    virtual std::vector<std::string> SkippedPaths() = 0;

    // The SQL of a row's file path as Instance::path gives it, and what
    // prefixes the selected value.
    virtual std::string PathColumn() const = 0;
    virtual std::string PathPrefix() const = 0;
    // Any read over instances. large: a result that may hold the whole
    // index, read as the caller asks.
    virtual std::unique_ptr<Rows> Query(const std::string &sql, const std::vector<Param> &params, bool large,
                                        std::string *error) = 0;
};

std::unique_ptr<Store> MakeSqliteStore();
// conninfo: a libpq connection URI (postgresql://...) or key=value string.
std::unique_ptr<Store> MakePostgresStore(const std::string &conninfo);

}  // namespace qr
