// The SQL that narrows a query before the exact PS3.4 matching runs over
// the rows it leaves: for each key an SQL condition that every row the key
// can match satisfies (a superset, never a subset), so that the index
// reads only the entities that may match. Values are bound parameters;
// the SQL text holds only column names the index makes and fixed words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qr {

// The SQL engines the index runs on. Their SQL differs in how a blob is
// searched and folded, and in the wild-card operators: SQLite's LIKE
// ignores ASCII case (GLOB does not), PostgreSQL's LIKE does not. The
// placeholders are '?' for both; the PostgreSQL store numbers them.
enum class Dialect { SQLite, PostgreSQL };

// A row passes when sql or odd holds. odd takes the values the condition
// cannot judge (OddValues) and needs no parameter; the two are asked apart
// (a UNION), so that each can use its index.
struct Condition {
    std::string sql;                  // over the row's columns
    std::vector<std::string> params;  // bound in order, as blobs
    std::vector<size_t> textParams;   // the indexes of those bound as text instead
    std::string odd;
};

// The values of a column that the conditions of a VR leave to the exact
// matching: several values or a leading space, and for DA any form but
// YYYYMMDD. The same text serves as the WHERE of a partial index, which
// SQLite uses only for a query with that very condition.
std::string OddValues(unsigned short vr, const std::string &column, Dialect dialect = Dialect::SQLite);
// The upper-cased text of a person name column, as the conditions on PN
// keys bound it: an index on this very expression serves them.
std::string FoldedName(const std::string &column, Dialect dialect = Dialect::SQLite);

// The condition for one key (tag dictionary VR, the key's text as given)
// on the column holding the instances' values (end padding removed);
// false when the key cannot narrow (universal matching, text and number
// VRs, times, keys beyond what the condition can say safely).
bool NarrowKey(unsigned short vr, const std::string &key, const std::string &column, Condition *out,
               Dialect dialect = Dialect::SQLite);

// A LIKE pattern (ESCAPE '\') for a wild-card key: '*' and '?' become '%'
// (a '?' is one byte in PS3.4 matching, one character for SQL), '%', '_'
// and '\' are escaped.
std::string LikePattern(const std::string &key);
// A GLOB pattern for a wild-card key: '?' becomes '*', '[' is escaped.
std::string GlobPattern(const std::string &key);

}  // namespace qr
