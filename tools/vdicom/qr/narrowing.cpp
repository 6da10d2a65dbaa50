#include "narrowing.h"

#include <cctype>

#include "decoded_text.h"
#include "vdicom/dictionary.h"

namespace qr {
namespace {

constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }

std::string Trim(const std::string &s) {
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\0')) --end;
    size_t begin = 0;
    while (begin < end && s[begin] == ' ') ++begin;
    return s.substr(begin, end - begin);
}

std::vector<std::string> Alternatives(const std::string &key) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t bs = key.find('\\', start);
        std::string one = Trim(key.substr(start, bs == std::string::npos ? std::string::npos : bs - start));
        if (!one.empty()) out.push_back(one);
        if (bs == std::string::npos) break;
        start = bs + 1;
    }
    return out;
}

bool IsCanonicalDate(const std::string &d) {
    if (d.size() != 8) return false;
    for (char c : d)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool IsAscii(const std::string &s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The characters before the first wild card.
std::string Prefix(const std::string &key) { return key.substr(0, key.find_first_of("*?")); }

// The least text greater than every text that starts with prefix (its last
// byte below 0xFF).
std::string Successor(std::string prefix) {
    prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// A LIKE pattern over bytes (PostgreSQL's bytea LIKE, whose '_' is one
// byte as PS3.4's '?' is): exact, where LikePattern is a superset.
std::string BytePattern(const std::string &key) {
    std::string out;
    for (char c : key) {
        if (c == '*') {
            out += '%';
        } else if (c == '?') {
            out += '_';
        } else {
            if (c == '%' || c == '_' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string FoldedName(const std::string &column, Dialect dialect) {
    // PostgreSQL: the bytes as ASCII text (others as \ooo escapes, which a
    // key of ASCII letters cannot mistake for a letter), folded in the C
    // collation so that no locale's case rules apply.
    if (dialect == Dialect::PostgreSQL) return "upper(encode(" + column + ", 'escape') COLLATE \"C\")";
    return "upper(CAST(" + column + " AS TEXT))";
}

std::string LikePattern(const std::string &key) {
    std::string out;
    bool wild = false;
    for (char c : key) {
        if (c == '*' || c == '?') {
            if (!wild) out += '%';
            wild = true;
            continue;
        }
        wild = false;
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string GlobPattern(const std::string &key) {
    std::string out;
    for (char c : key) {
        if (c == '?' || c == '*')
            out += '*';
        else if (c == '[')
            out += "[[]";
        else
            out += c;
    }
    return out;
}

std::string OddValues(unsigned short vr, const std::string &column, Dialect dialect) {
    if (dialect == Dialect::PostgreSQL) {
        // As LIKE patterns (a backslash anywhere, a leading space, an ISO
        // 2022 escape in text, not 8 bytes), whose selectivity PostgreSQL
        // estimates from the column's statistics: a function of the column would count as a third of
        // the rows, and the planner would read the whole table.
        std::string odd = column + " LIKE decode('255c5c25', 'hex') OR " + column + " LIKE decode('2025', 'hex')";
        if (IsCharsetVR(vr)) odd += " OR " + column + " LIKE decode('251b25', 'hex')";
        if (vr == VR('D', 'A')) odd += " OR " + column + " NOT LIKE decode('5f5f5f5f5f5f5f5f', 'hex')";
        return odd;
    }
    // The columns are blobs, hence the blob literals: a backslash, a space.
    std::string odd = "instr(" + column + ", x'5C') > 0 OR substr(" + column + ", 1, 1) = x'20'";
    // An ISO 2022 escape may switch to ASCII and back around any text
    // (PS3.5 6.1.2.5): the bytes need not equal what they say.
    if (IsCharsetVR(vr)) odd += " OR instr(" + column + ", x'1B') > 0";
    if (vr == VR('D', 'A')) odd += " OR length(" + column + ") <> 8";
    return odd;
}

bool NarrowKey(unsigned short vr, const std::string &key, const std::string &column, Condition *out,
               Dialect dialect) {
    const bool pg = dialect == Dialect::PostgreSQL;
    if (vr == VR('L', 'T') || vr == VR('S', 'T') || vr == VR('U', 'T') || vr == VR('T', 'M') ||
        vr == VR('D', 'T') || vr == VR('S', 'Q') || vr == VR('I', 'S') || vr == VR('D', 'S') ||
        vr == VR('U', 'S') || vr == VR('U', 'L') || vr == VR('S', 'S') || vr == VR('S', 'L') ||
        vr == VR('F', 'L') || vr == VR('F', 'D') || vr == VR('S', 'V') || vr == VR('U', 'V') || vr == VR('U', 'N'))
        return false;
    const std::string trimmed = Trim(key);
    if (trimmed.empty() || trimmed == "*") return false;
    // Such a key is matched on its decoded text against decoded values,
    // whose bytes in the files' own character sets no SQL on the bytes
    // can bound.
    if (IsCharsetVR(vr) && NeedsDecoding(trimmed)) return false;
    const std::vector<std::string> alternatives = Alternatives(trimmed);
    if (alternatives.empty()) return false;

    Condition c;
    c.odd = OddValues(vr, column, dialect);
    for (const std::string &one : alternatives) {
        c.sql += c.sql.empty() ? "(" : " OR ";
        const bool wild = one.find_first_of("*?") != std::string::npos;
        if (vr == VR('U', 'I') || (!wild && vr != VR('P', 'N') && vr != VR('D', 'A'))) {
            c.sql += column + " = ?";
            c.params.push_back(one);
        } else if (vr == VR('D', 'A')) {
            // PS3.4 C.2.2.2.5; dates other than YYYYMMDD (the old
            // YYYY.MM.DD form) are left to the exact matching.
            const size_t dash = one.find('-');
            const std::string from = dash == std::string::npos ? one : one.substr(0, dash);
            const std::string to = dash == std::string::npos ? one : one.substr(dash + 1);
            if ((!from.empty() && !IsCanonicalDate(from)) || (!to.empty() && !IsCanonicalDate(to))) return false;
            c.sql += pg ? "(TRUE" : "(1";
            if (!from.empty()) {
                c.sql += " AND " + column + " >= ?";
                c.params.push_back(from);
            }
            if (!to.empty()) {
                c.sql += " AND " + column + " <= ?";
                c.params.push_back(to);
            }
            c.sql += ")";
        } else if (vr == VR('P', 'N')) {
            // Person names match without regard to ASCII case; beyond ASCII
            // the case rules are the exact matching's alone.
            if (!IsAscii(one)) return false;
            // PostgreSQL takes these parameters as text: no NUL, and no
            // byte beyond ASCII from a successor.
            if (pg && (one.find('\0') != std::string::npos || one.find('\x7F') != std::string::npos)) return false;
            // The index keeps values as blobs, which LIKE and GLOB match
            // only once cast to text.
            // A literal start bounds the upper-cased value (upper() folds
            // ASCII alone, as the matching does), which an index can serve.
            std::string prefix = Prefix(one);
            for (char &ch : prefix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (!prefix.empty()) {
                const std::string folded = FoldedName(column, dialect);
                // Text parameters: compared with a text expression, and the
                // index on it is used only for parameters of its type.
                c.sql += folded + " >= ? AND " + folded + " < ? AND ";
                c.textParams.push_back(c.params.size());
                c.params.push_back(prefix);
                c.textParams.push_back(c.params.size());
                c.params.push_back(Successor(prefix));
            }
            if (pg) {
                // LIKE is case-sensitive here: the folded value against
                // the folded pattern (backslash, its default escape).
                std::string pattern = LikePattern(one);
                for (char &ch : pattern) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                c.sql += FoldedName(column, dialect) + " LIKE ?";
                c.textParams.push_back(c.params.size());
                c.params.push_back(pattern);
            } else {
                c.sql += "CAST(" + column + " AS TEXT) LIKE CAST(? AS TEXT) ESCAPE '\\'";
                c.params.push_back(LikePattern(one));
            }
        } else {
            const std::string prefix = Prefix(one);
            if (!prefix.empty() && static_cast<unsigned char>(prefix.back()) < 0xFF) {
                c.sql += column + " >= ? AND " + column + " < ? AND ";
                c.params.push_back(prefix);
                c.params.push_back(Successor(prefix));
            }
            if (pg) {
                // PostgreSQL's LIKE on bytea compares bytes, case and all:
                // what GLOB does here.
                c.sql += column + " LIKE ?";
                c.params.push_back(BytePattern(one));
            } else {
                c.sql += "CAST(" + column + " AS TEXT) GLOB CAST(? AS TEXT)";
                c.params.push_back(GlobPattern(one));
            }
        }
    }
    c.sql += ")";
    *out = std::move(c);
    return true;
}

}  // namespace qr
