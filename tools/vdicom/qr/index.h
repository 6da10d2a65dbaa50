// The index of a folder of Part 10 files that `vdicom serve` answers
// queries from: one row per instance with its path, class, syntax and the
// values of every query key (model.h AllKeys), kept in an SQLite database
// file inside the folder, or in a PostgreSQL database that several
// providers share, so that a restart does not reread every file and an
// interrupted update never leaves it half-written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model.h"

class VDicomDS;
struct _DICOMELEMENT;

namespace qr {

// A key and its value as text (the data set's own string, or for numbers
// the text form; empty for universal matching / no value).
struct KeyValue {
    uint32_t tag = 0;
    unsigned short vr = 0;
    std::string value;
};

// A C-FIND, C-MOVE or C-GET identifier as the index needs it.
struct Query {
    Model model = Model::StudyRoot;
    Level level = Level::Study;
    // The keys of the identifier other than (0008,0052) and (0008,0005),
    // in the order they came, the values as given.
    std::vector<KeyValue> keys;
    std::string characterSet;  // (0008,0005) of the request, if any
};

// An instance to send for C-MOVE and C-GET; path is the folder given to
// Open() joined with the file's path inside it.
struct Instance {
    std::string path, sopClass, sopInstance, transferSyntax;
};

// PS3.4 C.4.1.1.4 / C.4.2.1.5 statuses the identifier checks can give.
constexpr unsigned short kStatusIdentifierDoesNotMatch = 0xA900;
constexpr unsigned short kStatusUnableToProcess = 0xC000;

// Reads a request identifier into a Query for the given model: the level
// must be given and belong to the model, and the unique keys of the
// levels above must be single values in the patient root model and at
// levels above the query level (PS3.4 C.4.1.2.2 baseline hierarchical
// search). Returns 0 or a failure status; *error tells why.
unsigned short ParseIdentifier(VDicomDS &identifier, Model model, Query *query, std::string *error);

// Sets the element's value to the text as its bytes, padded to even
// length (PS3.5 6.2: NUL for UI, a space otherwise): what no typed setter
// takes, such as a date range or a wild card. An empty text leaves the
// value empty.
bool SetValueText(VDicomDS &ds, _DICOMELEMENT *element, const std::string &text);

// Writes one C-FIND response identifier: (0008,0005) when known (a
// (0008,0005) among the values, which Find gives from the entity's files,
// wins over the request's), (0008,0052), then the keys in tag order, each
// tag once. String values are written as they are (padded to even
// length), numbers of binary VRs from their text form.
bool BuildIdentifier(const Query &query, const std::vector<KeyValue> &values, VDicomDS *out);

class Index;

// A PostgreSQL connection string with any password replaced by "***",
// for messages.
std::string MaskConninfo(const std::string &conninfo);

// The matches of one C-FIND, read from the index as they are asked for:
// memory holds one series of rows, not the answer. It must not outlive
// its Index; the index may be written to between two calls.
class FindCursor {
public:
    ~FindCursor();
    FindCursor(const FindCursor &) = delete;
    FindCursor &operator=(const FindCursor &) = delete;
    // The next match's values (as Index::Find gives them); false at the
    // end or on a failure, which status() and error() tell.
    bool Next(std::vector<KeyValue> *values);
    unsigned short status() const;
    const std::string &error() const;
    // Rows read from the index so far.
    size_t rowsRead() const;

    struct State;

private:
    friend class Index;

// A PostgreSQL connection string with any password replaced by "***",
// for messages.
std::string MaskConninfo(const std::string &conninfo);
    FindCursor();
    std::unique_ptr<State> state_;
};

class Index {
public:
    Index();
    ~Index();
    Index(const Index &) = delete;
    Index &operator=(const Index &) = delete;

    // Opens the folder's index (DIR/.vdicom-index.sqlite), creating it when
    // missing and rebuilding it when its schema is not ours; then drops the
    // rows of files that are gone or changed (size or modification time)
    // and adds the files not yet indexed, walking DIR and its subfolders.
    // Files that are not DICOM, or hold no SOP Class, SOP Instance, Study
    // or Series Instance UID, are skipped (counted in skipped(), and not
    // read again until they change). Symbolic links are not followed.
    // One transaction: an interrupted sync leaves the previous index.
    bool Open(const std::string &dir, std::string *error);
    // The same with the rows in a PostgreSQL database (conninfo: a libpq
    // connection URI postgresql://... or "key=value ..." string; empty for
    // the SQLite file). Several providers may share the database, each
    // with its own folder or the same one: rows name their folder by its
    // absolute path, writes of all of them are serialised, and a query
    // answers from every folder's rows. The schema is made when missing;
    // one of another version or key list is an error (other providers may
    // still use it). Messages never hold the password.
    bool Open(const std::string &dir, const std::string &conninfo, std::string *error);
    // Adds or replaces the instance in the file at path (after a C-STORE
    // wrote it). The file must lie inside the folder. An instance already
    // indexed under another file (same SOP Instance UID) is replaced unless
    // that file is newer: one row per SOP Instance UID, the newer file's
    // (modification time), the other left out and noted (also by Open).
    bool Add(const std::string &path, std::string *error);
    // What Open and Add met that the caller should report (files left out
    // as duplicates); cleared by the call.
    std::vector<std::string> TakeNotes();

    // C-FIND: one identifier per entity of the query level whose values
    // match every key (model.h KeysOf; keys of other levels are returned
    // empty and not matched), holding the keys asked, each with the
    // entity's value (computed keys computed over the entity's instances),
    // plus the unique keys of the query level and the levels above it,
    // and (0008,0005) of the entity's first file when it has one. An
    // entity matches a key when one of its instances does (the answer then
    // carries that instance's value); computed keys are matched on the
    // entity's computed value. Entities come in patient, study, series,
    // instance number order. Returns 0 or a failure status.
    unsigned short Find(const Query &query, std::vector<std::vector<KeyValue>> *matches, std::string *error);
    // The same matches, one at a time (Find reads them through it).
    unsigned short StartFind(const Query &query, std::unique_ptr<FindCursor> *cursor, std::string *error);
    // C-MOVE and C-GET: every instance under the entities the query
    // selects, in a stable order (study, series, instance number, UID).
    unsigned short Select(const Query &query, std::vector<Instance> *instances, std::string *error);

    // Of this folder (a shared index holds other folders' too).
    size_t instanceCount() const;
    size_t skipped() const;
    // The skipped files, relative to the folder, in name order.
    std::vector<std::string> skippedPaths() const;
    const std::string &folder() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qr
