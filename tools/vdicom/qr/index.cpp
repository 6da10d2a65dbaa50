// The folder index: one row per instance in a store (store.h: an SQLite
// file in the folder, or a shared PostgreSQL database). A query is first
// narrowed in SQL (narrowing.h) to the entities that may match; the
// matching itself runs here, over their rows as they are read, because
// the PS3.4 rules (ranges over partial times, PN case folding, lists of
// values) are not SQL.
// Every value that comes from a file or a peer is a bound parameter; the
// SQL text holds only names this file makes.
#include "index.h"

#include <dirent.h>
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
#include <unordered_set>

#include "decoded_text.h"
#include "matching.h"
#include "narrowing.h"
#include "store.h"
#include "vdicom/dataset.h"

namespace qr {
namespace {

// Keeps a folder of DICOM files mirrored as rows in a store and answers queries from those rows.
// Open syncs the index with the folder, and Add brings in one file; both read a header and then
// settle duplicates before a row is written. StartFind turns a parsed Query into a cursor over a
// narrowed, ordered SELECT, and the cursor's State gathers rows into entities and matches each one
// as its last row passes. Find collects the answers, while Select collects the matched instances
// for a retrieval. Both need an open index.
constexpr const char *kIndexName = ".vdicom-index.sqlite";

constexpr uint32_t kCharacterSet = DICOM_TAG(0x0008, 0x0005);
constexpr uint32_t kLevelTag = DICOM_TAG(0x0008, 0x0052);
constexpr uint32_t kSopClassTag = DICOM_TAG(0x0008, 0x0016);
constexpr uint32_t kSopInstanceTag = DICOM_TAG(0x0008, 0x0018);
constexpr uint32_t kAvailableSyntaxTag = DICOM_TAG(0x0008, 0x3002);
constexpr uint32_t kModality = DICOM_TAG(0x0008, 0x0060);
constexpr uint32_t kInstanceNumber = DICOM_TAG(0x0020, 0x0013);

constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }

// Decides whether ElementText and BuildIdentifier handle a value as raw bytes or through the
// library's number conversion. A VR that is not listed counts as not being a string.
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

// Strips padding from the end only: "DOE^J " becomes "DOE^J", while leading and inner spaces stay.
std::string TrimEnd(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// An element with no VR or with UN takes its VR from the tag dictionary; when the tag is unknown
// there, its own VR stands.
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
    // The first call, without a buffer, gives the size needed and the second fills it; the text is
    // then cut at its first NUL, since the size may count the terminator.
    uint32_t size = ds.GetConvertValue(e, nullptr);
    if (size == 0) return {};
    std::string text(size, '\0');
    ds.GetConvertValue(e, &text[0]);
    text.resize(std::strlen(text.c_str()));
    return TrimEnd(text);
}

std::string TopText(VDicomDS &ds, uint32_t tag) { return ElementText(ds, ds.FindFirstElement(nullptr, tag, 1)); }


}  // namespace

std::string ColumnName(uint32_t tag) {
    char buf[16];
    // A fixed width of eight hex digits behind a letter gives a name that needs no quoting in SQL:
    // tag 0x0020000D becomes k0020000D.
    std::snprintf(buf, sizeof buf, "k%08X", static_cast<unsigned>(tag));
    return buf;
}

// The keys stored per instance: every non-computed key, the character
// set, and the unique keys the grouping needs (also when a dictionary edit
// dropped them from the classes).
const std::vector<uint32_t> &StoredTags() {
    // The list is built once, on first use. Going through a set leaves it free of duplicates and
    // in ascending order, and ColumnOf's binary search depends on that order. Row values and the
    // selected columns follow the same sequence.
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

// Names the stored columns in order, so the string changes whenever the set of keys does.
std::string StoredTagList() {
    std::string list;
    for (uint32_t t : StoredTags()) list += ColumnName(t) + " ";
    return list;
}

namespace {

// One instance as the index holds it.
struct Row {
    // These stand apart from values because they have columns of their own. The path is relative
    // to the folder only in the store; ReadRow puts the store's prefix before it.
    std::string path, sopClass, sopInstance, transferSyntax;
    std::vector<std::string> values;  // aligned with StoredTags()
};

// SIZE_MAX means that the tag has no column, as with computed keys; callers must test for it
// before indexing.
size_t ColumnOf(uint32_t tag) {
    const auto &tags = StoredTags();
    auto it = std::lower_bound(tags.begin(), tags.end(), tag);
    return it != tags.end() && *it == tag ? static_cast<size_t>(it - tags.begin()) : SIZE_MAX;
}

// A tag that is not stored reads as one shared empty string. The reference otherwise points into
// the row and is good only as long as the row is.
const std::string &Value(const Row &row, uint32_t tag) {
    static const std::string kEmpty;
    size_t c = ColumnOf(tag);
    return c == SIZE_MAX ? kEmpty : row.values[c];
}

long long InstanceNumber(const Row &row) {
    const std::string &s = Value(row, kInstanceNumber);
    char *end = nullptr;
    long long n = std::strtoll(s.c_str(), &end, 10);
    // Text that does not begin with a number sorts after all numbered instances, so "" and "abc"
    // give LLONG_MAX while "12" gives 12.
    return end != s.c_str() ? n : LLONG_MAX;
}

// Instance numbers compare as numbers, which puts 2 before 10 where text order would not. The UID
// at the end settles equal numbers, so the order does not depend on how the rows arrived.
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

// Builds a multi-valued text in sorted order and leaves empty entries out: {"", "CT", "MR"} gives
// CT\MR.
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
    // Trimming comes first, so a value made of padding alone counts as no value.
    std::string t = TrimEnd(v);
    return !t.empty() && t.find_first_of("\\*?") == std::string::npos;
}

}  // namespace

unsigned short ParseIdentifier(VDicomDS &identifier, Model model, Query *query, std::string *error) {
    // Everything is gathered in a local query that is moved out only at the end, so the caller's
    // *query is untouched when the identifier is refused.
    Query q;
    q.model = model;
    bool haveLevel = false;
    for (_DICOMELEMENT *e = identifier.GetFirstElement(nullptr, 1, 1); e; e = identifier.GetNextElement(e, 1, 1)) {
        uint16_t group = static_cast<uint16_t>(e->tag >> 16);
        // Command elements, file meta elements and group lengths describe the encoding and not
        // what is searched for, so they never become keys.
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
    // A query below the top level must name exactly one entity at each level above it. A series
    // query in the study root model needs a single Study Instance UID, while the patient level is
    // passed over because that model lacks it.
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

// A null element gives false, so the result of an insertion can be passed straight in. Empty text
// leaves the element as it is.
bool SetValueText(VDicomDS &ds, _DICOMELEMENT *element, const std::string &text) {
    if (!element) return false;
    if (text.empty()) return true;
    std::string bytes = text;
    // DICOM values have even length, and the padding depends on the VR: the UID "1.2.3" has 5
    // bytes and gets a NUL, other strings get a space.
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
        // SetConvertValue is told how many values the text holds, one more than its backslashes:
        // "1\2\3" has two and gives 3.
        uint32_t count = 1;
        for (char c : text) count += c == '\\';
        return out->SetConvertValue(e, text.c_str(), count) != 0;
    };
    // A character set among the values replaces the request's, because the text in the answer is
    // the bytes of the matched instance and must be read under the set they were written in.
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
    // Elements are added in ascending tag order. The stable sort keeps the first of two equal tags
    // in front, and that is the one put writes.
    std::stable_sort(sorted.begin(), sorted.end(), [](const KeyValue &a, const KeyValue &b) { return a.tag < b.tag; });
    // put stands before ok, so the remaining keys are still written after one has failed; only the
    // result tells of the failure.
    for (const KeyValue &kv : sorted) ok = put(kv.tag, kv.vr, kv.value) && ok;
    return ok;
}

// Holds the store and does all the work on the folder: walking it, reading headers, settling
// duplicates and building the SELECT of a query. A cursor keeps a plain pointer to this object, so
// it must not be used after the Index is gone.
struct Index::Impl {
    std::unique_ptr<Store> store;
    std::string dir;
    // Refreshed after a commit in Sync and Add, so reading it costs no query.
    size_t skippedCount = 0;
    std::vector<std::string> notes;  // duplicates met, for the caller to report

    ~Impl() { Close(); }
    void Close() {
        if (store) store->Close();
    }
    bool IsOpen() const { return store && store->IsOpen(); }

    // The database and its side files lie in the indexed folder and must not be taken for images.
    // The whole relative path is compared, so only files directly in the folder are recognised.
    bool IsIndexFile(const std::string &rel) const {
        for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
            if (rel == std::string(kIndexName) + suffix) return true;
        }
        return false;
    }

    // Regular files under dir, relative paths; symbolic links are not
    // followed, so a link cannot lead the walk out of the folder or round
    // in a cycle.
    void Walk(const std::string &rel, std::map<std::string, FileInfo> *files) const {
        std::string abs = rel.empty() ? dir : dir + "/" + rel;
        DIR *d = opendir(abs.c_str());
        // A folder that cannot be opened adds no files, so Sync will treat anything indexed below
        // it as gone.
        if (!d) return;
        while (struct dirent *entry = readdir(d)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            std::string childRel = rel.empty() ? name : rel + "/" + name;
            struct stat st;
            // lstat describes a link itself, so a link is neither a folder nor a regular file here
            // and is passed over.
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
    struct Header : StoredInstance {
        bool instance = false;  // a DICOM instance with class, instance, study and series
    };
    // Uses only the folder path, the fixed tag list and a data set of its own, which lets several
    // threads run it at once. A file that does not load comes back with instance false.
    Header ReadHeader(const std::string &rel) const {
        Header h;
        VDicomDS ds;
        std::string abs = dir + "/" + rel;
        if (ds.LoadDS(abs.c_str(), 0) != DICOM_RESULT_SUCCESS) return h;
        h.sopInstance = TopText(ds, kSopInstanceTag);
        // The class and instance UIDs are also written in the file meta information, which serves
        // when the data set lacks them.
        if (h.sopInstance.empty()) h.sopInstance = TopText(ds, DICOM_TAG(0x0002, 0x0003));
        h.sopClass = TopText(ds, kSopClassTag);
        if (h.sopClass.empty()) h.sopClass = TopText(ds, DICOM_TAG(0x0002, 0x0002));
        // An instance is placed by its study and series; a file without
        // them (a DICOMDIR, a bare fragment) cannot be queried or moved.
        h.instance = !h.sopInstance.empty() && !h.sopClass.empty() && !TopText(ds, UniqueKey(Level::Study)).empty() &&
                     !TopText(ds, UniqueKey(Level::Series)).empty();
        if (!h.instance) return h;
        h.syntax = TopText(ds, DICOM_TAG(0x0002, 0x0010));
        // With no stated transfer syntax, the one the library found while reading is used. Big
        // endian is tested first, then implicit VR; with neither flag set it is explicit VR little
        // endian.
        if (h.syntax.empty()) {
            unsigned short flags = 0;
            ds.GetInfoDS(nullptr, &flags);
            h.syntax = (flags & DICOM_DS_BIG_ENDIAN)    ? "1.2.840.10008.1.2.2"
                       : (flags & DICOM_DS_IMPLICIT_VR) ? "1.2.840.10008.1.2"
                                                        : "1.2.840.10008.1.2.1";
        }
        h.values.reserve(StoredTags().size());
        // Values go in StoredTags order, one for each tag, even when empty. The two UIDs come from
        // the header, so a value found only in the meta information reaches these columns too.
        for (uint32_t t : StoredTags())
            h.values.push_back(t == kSopInstanceTag ? h.sopInstance : t == kSopClassTag ? h.sopClass : TopText(ds, t));
        return h;
    }

    Outcome StoreHeader(const std::string &rel, const FileInfo &info, const Header &h, std::string *error,
                        bool preferNew) {
        // A file that is no instance is recorded as skipped with no UID, so the next Sync need not
        // read it again while it stays unchanged.
        if (!h.instance) {
            if (!store->Skip(store->folder(), rel, info, nullptr, error)) return kFailed;
            if (error) *error = dir + "/" + rel + ": not a DICOM instance";
            return kSkipped;
        }
        bool found = false;
        Holder other;
        if (!store->Lookup(h.sopInstance, &found, &other, error)) return kFailed;
        // A row found under the same folder and path is this file's own earlier entry and not a
        // duplicate.
        if (found && (other.path != rel || other.folder != store->folder())) {
            // With the held file at time 200 and this one at 100 the held one stays. At equal
            // times Sync keeps the held one, while Add, with preferNew set, lets the file just
            // stored take over.
            const bool keepOther = other.info.mtime > info.mtime || (other.info.mtime == info.mtime && !preferNew);
            const std::string mine = dir + "/" + rel;
            const std::string theirs = (other.folder == store->folder() ? dir : other.folder) + "/" + other.path;
            notes.push_back((keepOther ? mine : theirs) + ": SOP Instance UID " + h.sopInstance + " is also in " +
                            (keepOther ? theirs : mine) + ", which the index keeps (the newer file)");
            if (!store->Skip(keepOther ? store->folder() : other.folder, keepOther ? rel : other.path,
                             keepOther ? info : other.info, &h.sopInstance, error))
                return kFailed;
            // When this file wins, the other has just been recorded as skipped under its own
            // folder, and control goes on to write the new row.
            if (keepOther) return kSkipped;
        }
        return store->Put(rel, info, h, error) ? kIndexed : kFailed;
    }

    bool Sync(std::string *error) {
        // Compares the folder with both tables inside one transaction. Entries that match are
        // taken out of files, so what is left after the loop is just the new and changed files to
        // read. A failure at any step rolls everything back.
        std::map<std::string, FileInfo> files;
        Walk("", &files);
        if (!store->Begin(error)) return false;
        bool ok = true;
        for (Table table : {Table::kInstances, Table::kSkipped}) {
            std::map<std::string, FileInfo> known;
            ok = ok && store->List(table, &known, error);
            for (const auto &k : known) {
                if (!ok) break;
                auto f = files.find(k.first);
                if (f != files.end() && f->second.size == k.second.size && f->second.mtime == k.second.mtime) {
                    files.erase(f);  // unchanged: nothing to read
                    continue;
                }
                // Reached for files that are gone and for files that changed. A changed one is
                // still in files, so it loses its old row here and gets a new one below.
                ok = store->Drop(table, k.first, error);
            }
        }
        // Headers are read by several threads a batch at a time, rows
        // written by this one in path order (which settles duplicates).
        std::vector<const std::pair<const std::string, FileInfo> *> pending;
        for (const auto &f : files) pending.push_back(&f);
        // hardware_concurrency may return 0 when the number is not known, so the result is held
        // between 1 and 4.
        const size_t threads = std::max<size_t>(1, std::min<size_t>(4, std::thread::hardware_concurrency()));
        // Bounds the memory used: at most 512 headers wait to be written, however many files the
        // folder holds.
        constexpr size_t kBatch = 512;
        std::vector<Header> headers;
        for (size_t first = 0; ok && first < pending.size(); first += kBatch) {
            const size_t n = std::min(kBatch, pending.size() - first);
            headers.assign(n, Header());
            std::atomic<size_t> next{0};
            auto work = [&] {
                // Each index is handed out once by the atomic counter, so two threads never write
                // the same slot and the vector needs no lock. The vector must not be resized while
                // they run.
                for (size_t k; (k = next.fetch_add(1)) < n;) headers[k] = ReadHeader(pending[first + k]->first);
            };
            std::vector<std::thread> pool;
            try {
                // The calling thread is the first worker, so the count starts at 1. Batches of 16
                // files or fewer are not worth starting threads for.
                for (size_t t = 1; t < threads && n > 16; ++t) pool.emplace_back(work);
            } catch (const std::system_error &) {
                // Fewer threads: this one reads what is left.
            }
            // This thread works too, so the batch is finished even when no other thread could be
            // started. The joins that follow must come before the headers are used.
            work();
            for (std::thread &t : pool) t.join();
            for (size_t k = 0; ok && k < n; ++k) {
                std::string why;
                // A skipped file is a normal outcome here and its reason is dropped; only a
                // database failure ends the sync.
                if (StoreHeader(pending[first + k]->first, pending[first + k]->second, headers[k], &why, false) ==
                    kFailed) {
                    if (error) *error = why;
                    ok = false;
                }
            }
        }
        if (!ok) {
            store->Rollback();
            return false;
        }
        if (!store->Commit(error)) return false;
        skippedCount = store->Count(Table::kSkipped);
        return true;
    }

    // The UIDs of class and instance and the transfer syntax have named columns; other stored tags
    // go by ColumnName. An empty result means that no column exists.
    static std::string KeyColumn(uint32_t tag) {
        if (tag == kSopInstanceTag) return "sop_instance";
        if (tag == kSopClassTag) return "sop_class";
        if (tag == kAvailableSyntaxTag) return "transfer_syntax";
        return ColumnOf(tag) == SIZE_MAX ? std::string() : ColumnName(tag);
    }

    // The entities of the query level that may match: a condition on the
    // level's unique key, or false when no key narrows.
    bool Narrow(const Query &query, std::string *where, std::vector<Param> *params) const {
        // Each usable key gives a subquery of entity identifiers, and the subqueries are
        // intersected. Intersecting entities and not rows matters: a study may match one key
        // through its first instance and another through its second, and all its rows must still
        // be read. The result may hold too many entities, as the cursor does the real matching
        // afterwards.
        if (!HasLevel(query.model, query.level)) return false;
        const Dialect dialect = store->dialect();
        const std::vector<KeyInfo> &keys = KeysOf(query.model, query.level);
        const std::string entity = KeyColumn(UniqueKey(query.level));
        if (entity.empty()) return false;
        std::string candidates;
        for (const KeyValue &kv : query.keys) {
            const KeyInfo *info = nullptr;
            for (const KeyInfo &k : keys)
                if (k.tag == kv.tag) info = &k;
            // Computed keys have no column to narrow on, and keys foreign to the level are not
            // matched at all.
            if (!info || info->computed) continue;
            const std::string column = KeyColumn(info->tag);
            Condition c;
            if (column.empty() || !NarrowKey(info->vr, kv.value, column, &c, dialect)) continue;
            const std::string one = "SELECT " + entity + " FROM instances WHERE " + c.sql + " UNION SELECT " +
                                    entity + " FROM instances WHERE " + c.odd;
            if (!candidates.empty()) candidates += " INTERSECT ";
            // PostgreSQL binds INTERSECT before UNION (SQLite reads them in
            // order, which keeps a superset): each key's union in brackets.
            candidates += dialect == Dialect::PostgreSQL ? "(" + one + ")" : one;
            // Parameters bind by position, so they are appended in the same key order as the
            // conditions. They go in as blobs unless the condition lists their position among its
            // text parameters.
            for (size_t i = 0; i < c.params.size(); ++i) {
                const bool text = std::find(c.textParams.begin(), c.textParams.end(), i) != c.textParams.end();
                params->push_back(text ? Param::Text(c.params[i]) : Param::Blob(c.params[i]));
            }
        }
        if (candidates.empty()) return false;
        *where = " WHERE " + entity + " IN (" + candidates + ")";
        return true;
    }

    // The rows of the entities the query may match, in patient, study,
    // series order.
    std::unique_ptr<Rows> Select(const Query &query, std::string *error) const {
        // ReadRow relies on this column order: path, class, instance and syntax are columns 0 to
        // 3, and the stored tags follow from column 4.
        std::string sql = "SELECT " + store->PathColumn() + ", sop_class, sop_instance, transfer_syntax";
        for (uint32_t t : StoredTags()) sql += ", " + ColumnName(t);
        sql += " FROM instances";
        std::string where;
        std::vector<Param> params;
        if (Narrow(query, &where, &params)) sql += where;
        // The cursor needs the rows of a series to stand together. The order stops at the series
        // because instance numbers are stored as text; RowLess sorts them as numbers in memory.
        sql += " ORDER BY " + ColumnName(UniqueKey(Level::Patient)) + ", " + ColumnName(UniqueKey(Level::Study)) +
               ", " + ColumnName(UniqueKey(Level::Series));
        return store->Query(sql, params, true, error);
    }
};

namespace {

// An instance of a matched entity, with what a retrieval orders it by.
struct Member {
    // The instance goes to the caller; study, series and number serve only Index::Select, which
    // sorts by them and then lets them go.
    Instance instance;
    std::string study, series;
    long long number = 0;
};

}  // namespace

// Reads the rows in patient, study, series order (each series sorted by
// instance number, then UID: the order of RowLess) and matches each
// entity of the query level as its last row goes by: memory holds one
// series of rows and one entity's values, never the whole answer.
// An entity matches a key when one of its instances does (the answer then
// carries that instance's value); computed keys are matched on the
// entity's computed value, counted over the whole index.
struct FindCursor::State {
    const Index::Impl *impl = nullptr;
    Query query;
    bool collect = false;  // keep the members (C-MOVE, C-GET)
    std::unique_ptr<Rows> rows;
    // Counts every row fetched from the store, including rows of entities that do not match.
    size_t read = 0;
    unsigned short status = 0;
    std::string error;

    // The rows of the series being handed out, already sorted; seriesAt is the next one to give.
    std::vector<Row> series;
    size_t seriesAt = 0;
    // The end of a series shows only when a row of the next one has been read. That row waits here
    // until the current series is used up.
    Row pending;
    bool havePending = false, exhausted = false;

    // asked, infos, keys, decoded, found and values run in parallel: index i means the same key in
    // each. An info is null when the key does not belong to the query level.
    std::vector<KeyValue> asked;
    std::vector<const KeyInfo *> infos;
    // Text under a character set matches on what it says: the key read
    // under the request's (0008,0005), each value under its file's
    // (PS3.4 C.2.2.2, PS3.5 6.1).
    std::vector<std::string> keys;
    std::vector<bool> decoded;
    TextDecoder decoder;
    bool inEntity = false, skip = false;
    std::string entityId;
    // A copy of the entity's first row, because the series it came from may be gone by the time
    // Finish needs its identifiers and character set.
    Row first;
    std::vector<bool> found;
    std::vector<std::string> values;
    std::vector<Member> members;
    // Entities answered: one whose instances stand under two parents (a
    // study UID with two Patient IDs) comes in two runs and is answered
    // for the first.
    std::unordered_set<std::string> done;

    // The counts of the last entity looked up. Rows come ordered by patient, so several studies of
    // one patient cost a single count query.
    struct Totals {
        std::string key;
        bool valid = false;
        std::string counts[3];
    };
    Totals patient, study, series_;
    std::string modalities, classes;

    // Always returns false so that callers can return it directly. The status it sets ends Next
    // for good.
    bool Fail(const std::string &why) {
        status = kStatusUnableToProcess;
        error = why;
        return false;
    }

    // 1 a row, 0 the end, -1 a failure.
    int ReadRow(Row *row) {
        const int rc = rows->Step(&error);
        if (rc <= 0) return rc;
        ++read;
        const size_t n = StoredTags().size();
        row->path = impl->store->PathPrefix() + rows->Column(0);
        row->sopClass = rows->Column(1);
        row->sopInstance = rows->Column(2);
        row->transferSyntax = rows->Column(3);
        row->values.clear();
        row->values.reserve(n);
        for (size_t i = 0; i < n; ++i) row->values.push_back(rows->Column(static_cast<int>(4 + i)));
        return 1;
    }

    // Compares all three levels, so a series UID that occurs under two studies or patients is
    // treated as two series.
    static bool SameSeries(const Row &a, const Row &b) {
        for (uint32_t t : {UniqueKey(Level::Series), UniqueKey(Level::Study), UniqueKey(Level::Patient)})
            if (Value(a, t) != Value(b, t)) return false;
        return true;
    }

    // The next row in RowLess order; nullptr at the end or on a failure.
    const Row *NextRow() {
        // Loads a whole series, sorts it and then hands it out row by row. The returned pointer is
        // valid only until the next call, which may clear the vector; Start copies the row for
        // that reason.
        if (seriesAt < series.size()) return &series[seriesAt++];
        series.clear();
        seriesAt = 0;
        if (!havePending) {
            if (exhausted) return nullptr;
            const int rc = ReadRow(&pending);
            if (rc < 0) return Fail(error), nullptr;
            if (rc == 0) {
                exhausted = true;
                return nullptr;
            }
        }
        // The waiting row becomes the first of the new series, and rows are added until one
        // belongs elsewhere or the rows end.
        havePending = false;
        series.push_back(std::move(pending));
        for (;;) {
            Row next;
            const int rc = ReadRow(&next);
            if (rc < 0) return Fail(error), nullptr;
            if (rc == 0) {
                exhausted = true;
                break;
            }
            if (!SameSeries(next, series.front())) {
                pending = std::move(next);
                havePending = true;
                break;
            }
            series.push_back(std::move(next));
        }
        std::sort(series.begin(), series.end(), RowLess);
        return &series[seriesAt++];
    }

    // The identifier that decides where one entity ends and the next begins. The instance UID
    // comes from its own field, the others from the stored values.
    const std::string &EntityId(const Row &r) const {
        const uint32_t tag = UniqueKey(query.level);
        return tag == kSopInstanceTag ? r.sopInstance : Value(r, tag);
    }

    static std::string ValueOf(const KeyInfo &info, const Row &r) {
        if (info.tag == kAvailableSyntaxTag) return r.transferSyntax;
        if (info.tag == kSopInstanceTag) return r.sopInstance;
        if (info.tag == kSopClassTag) return r.sopClass;
        return Value(r, info.tag);
    }

    void Start(const Row &r) {
        inEntity = true;
        entityId = EntityId(r);
        // insert reports false for an identifier met before, and then the whole run is passed
        // over.
        skip = !done.insert(entityId).second;
        found.assign(asked.size(), false);
        values.assign(asked.size(), std::string());
        first = r;
        members.clear();
        Feed(r);
    }

    void Feed(const Row &r) {
        if (skip) return;
        for (size_t i = 0; i < asked.size(); ++i) {
            const KeyInfo *info = infos[i];
            // The first instance that matches, in the sorted order, supplies the answer for a key;
            // later instances are no longer compared for it. Different keys may be satisfied by
            // different instances.
            if (!info || info->computed || found[i]) continue;
            std::string v = ValueOf(*info, r);
            // Decoding is needed only when the stored value has bytes that depend on its character
            // set; plain text is compared directly. The decoded form serves the comparison alone,
            // and values keeps the bytes as stored.
            const bool matched = decoded[i] && NeedsDecoding(v)
                                     ? MatchValue(info->vr, keys[i], decoder.Decode(Value(r, kCharacterSet), v))
                                     : MatchValue(info->vr, keys[i], v);
            if (matched) {
                found[i] = true;
                values[i] = std::move(v);
            }
        }
        // Every instance is gathered while the match is still open. Finish hands the list over
        // when the entity matches, and the next Start clears it when not.
        if (collect)
            members.push_back(Member{Instance{r.path, r.sopClass, r.sopInstance, r.transferSyntax},
                                     Value(r, UniqueKey(Level::Study)), Value(r, UniqueKey(Level::Series)),
                                     InstanceNumber(r)});
    }

    // Counts of one entity over every instance below it (PS3.4 C.3.4).
    bool Count(Totals *t, uint32_t keyTag, const std::string &key, const char *counts) {
        if (t->valid && t->key == key) return true;
        std::unique_ptr<Rows> r = impl->store->Query(
            std::string("SELECT ") + counts + " FROM instances WHERE " + ColumnName(keyTag) + " = ?",
            {Param::Blob(key)}, false, &error);
        if (!r) return Fail(error);
        const int rc = r->Step(&error);
        if (rc < 0) return Fail(error);
        // All callers select three columns, padding with 0 where they need fewer. A missing row or
        // a null counts as "0".
        for (int i = 0; i < 3; ++i) t->counts[i] = rc > 0 && !r->Null(i) ? std::to_string(r->Int(i)) : "0";
        t->key = key;
        t->valid = true;
        return true;
    }

    // The column name is made in this code and goes into the SQL text, while the study UID is
    // bound as a parameter.
    bool Distinct(const char *column, const std::string &studyUid, std::string *out) {
        std::unique_ptr<Rows> r = impl->store->Query(std::string("SELECT DISTINCT ") + column +
                                                         " FROM instances WHERE " +
                                                         ColumnName(UniqueKey(Level::Study)) + " = ? ORDER BY 1",
                                                     {Param::Blob(studyUid)}, false, &error);
        if (!r) return Fail(error);
        std::set<std::string> set;
        int rc;
        while ((rc = r->Step(&error)) > 0) set.insert(r->Column(0));
        if (rc < 0) return Fail(error);
        *out = Join(set);
        return true;
    }

    // Works out a key that no row stores. The three patient totals share one query and differ only
    // in the count taken, so (0020,1202) reads the second, the number of series. An unknown tag
    // gives an empty value and still succeeds.
    bool Computed(uint32_t tag, const Row &r, std::string *out) {
        const std::string &p = Value(r, UniqueKey(Level::Patient)), &st = Value(r, UniqueKey(Level::Study)),
                          &se = Value(r, UniqueKey(Level::Series));
        const std::string stCol = ColumnName(UniqueKey(Level::Study)), seCol = ColumnName(UniqueKey(Level::Series));
        const std::string patientCounts = "count(DISTINCT " + stCol + "), count(DISTINCT " + seCol + "), count(*)";
        const std::string studyCounts = "count(DISTINCT " + seCol + "), count(*), 0";
        switch (tag) {
        case DICOM_TAG(0x0020, 0x1200):
        case DICOM_TAG(0x0020, 0x1202):
        case DICOM_TAG(0x0020, 0x1204):
            if (!Count(&patient, UniqueKey(Level::Patient), p, patientCounts.c_str())) return false;
            *out = patient.counts[tag == DICOM_TAG(0x0020, 0x1200) ? 0 : tag == DICOM_TAG(0x0020, 0x1202) ? 1 : 2];
            return true;
        case DICOM_TAG(0x0020, 0x1206):
        case DICOM_TAG(0x0020, 0x1208):
            if (!Count(&study, UniqueKey(Level::Study), st, studyCounts.c_str())) return false;
            *out = study.counts[tag == DICOM_TAG(0x0020, 0x1206) ? 0 : 1];
            return true;
        case DICOM_TAG(0x0020, 0x1209):
            if (!Count(&series_, UniqueKey(Level::Series), se, "count(*), 0, 0")) return false;
            *out = series_.counts[0];
            return true;
        case DICOM_TAG(0x0008, 0x0061):
            return Distinct(ColumnName(kModality).c_str(), st, out);
        case DICOM_TAG(0x0008, 0x0062):
            return Distinct("sop_class", st, out);
        default:
            out->clear();
            return true;
        }
    }

    // The entity's answer, when it matches every key.
    bool Finish(std::vector<KeyValue> *out, std::vector<Member> *outMembers) {
        // False can mean an entity already answered, a key that did not match or a failed query;
        // only status tells the last apart, so Next checks it after each call.
        inEntity = false;
        if (skip) return false;
        std::vector<KeyValue> answer;
        for (size_t i = 0; i < asked.size(); ++i) {
            const KeyInfo *info = infos[i];
            if (!info) {
                // Not a key of this level: returned empty, not matched.
                answer.push_back(KeyValue{asked[i].tag, asked[i].vr, std::string()});
                continue;
            }
            if (info->computed) {
                std::string v;
                if (!Computed(info->tag, first, &v)) return false;
                if (!MatchValue(info->vr, asked[i].value, v)) return false;
                answer.push_back(KeyValue{asked[i].tag, info->vr, v});
                continue;
            }
            if (!found[i]) return false;
            answer.push_back(KeyValue{asked[i].tag, info->vr, values[i]});
        }
        // The answer carries the character set of the entity's first row, which BuildIdentifier
        // then uses in place of the request's.
        const std::string &charset = Value(first, kCharacterSet);
        if (!charset.empty()) answer.push_back(KeyValue{kCharacterSet, VR('C', 'S'), charset});
        *out = std::move(answer);
        if (outMembers) *outMembers = std::move(members);
        return true;
    }

    bool Next(std::vector<KeyValue> *out, std::vector<Member> *outMembers) {
        while (status == 0) {
            const Row *r = NextRow();
            if (status != 0) return false;
            // The last entity has no following row to close it, so the end of the rows does.
            // Finish clears inEntity, and a further call simply returns false.
            if (!r) return inEntity && Finish(out, outMembers);
            if (!inEntity) {
                Start(*r);
                continue;
            }
            if (EntityId(*r) == entityId) {
                Feed(*r);
                continue;
            }
            // A row of another entity closes the current one. Finish has to run before Start,
            // which overwrites the gathered values, and Start has to run even after a match, or
            // the row in hand would be lost.
            const bool matched = Finish(out, outMembers);
            if (status != 0) return false;
            Start(*r);
            if (matched) return true;
        }
        return false;
    }
};

FindCursor::FindCursor() : state_(new State) {}
FindCursor::~FindCursor() = default;

bool FindCursor::Next(std::vector<KeyValue> *values) {
    try {
        // An exception is turned into a failed status here, so callers see a false return and can
        // read the reason from error().
        return state_->Next(values, nullptr);
    } catch (const std::exception &e) {
        return state_->Fail(e.what());
    }
}
unsigned short FindCursor::status() const { return state_->status; }
const std::string &FindCursor::error() const { return state_->error; }
size_t FindCursor::rowsRead() const { return state_->read; }

Index::Index() : impl_(new Impl) {}
Index::~Index() = default;

bool Index::Open(const std::string &dir, std::string *error) { return Open(dir, std::string(), error); }

bool Index::Open(const std::string &dir, const std::string &conninfo, std::string *error) {
    try {
        // An index opened before is closed first, so the object can be opened again on another
        // folder.
        impl_->Close();
        std::string d = dir.empty() ? "." : dir;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        struct stat st;
        if (stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (error) *error = d + ": not a folder";
            return false;
        }
        impl_->dir = d;
        std::string rowsFolder = d;
        if (conninfo.empty()) {
            impl_->store = MakeSqliteStore();
        } else {
            // Rows of a shared index name their folder as every provider
            // of it reaches the files: the absolute path.
            char *real = realpath(d.c_str(), nullptr);
            if (!real) {
                if (error) *error = d + ": " + std::strerror(errno);
                return false;
            }
            rowsFolder = real;
            std::free(real);
            impl_->store = MakePostgresStore(conninfo);
        }
        if (!impl_->store->Open(rowsFolder, error)) return false;
        // The index counts as open only once it agrees with the folder; a failed sync closes the
        // store again.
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
        if (!impl_->IsOpen()) {
            if (error) *error = "index not open";
            return false;
        }
        // Both paths are resolved first, so relative parts and links cannot make a file seem
        // inside or outside the folder. realpath allocates its result, hence the two free calls,
        // which accept null.
        char *folder = realpath(impl_->dir.c_str(), nullptr);
        char *file = realpath(path.c_str(), nullptr);
        std::string f = folder ? folder : "", p = file ? file : "";
        std::free(folder);
        std::free(file);
        // The character after the folder's name must be a slash. With the folder /data/in, the
        // file /data/in2/a.dcm shares the prefix but fails on the 2.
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
        FileInfo info{static_cast<int64_t>(st.st_size),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        if (!impl_->store->Begin(error)) return false;
        bool ok = impl_->IndexFile(rel, info, error, true) == Impl::kIndexed;
        // A skipped file is committed too, which keeps its entry in the skipped table. Commit then
        // gets no error pointer, so the reason already in *error stays, and Add still returns
        // false.
        if (!impl_->store->Commit(ok ? error : nullptr)) {
            impl_->store->Rollback();
            return false;
        }
        impl_->skippedCount = impl_->store->Count(Table::kSkipped);
        return ok;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return false;
    }
}

unsigned short Index::StartFind(const Query &query, std::unique_ptr<FindCursor> *cursor, std::string *error) {
    try {
        if (!impl_->IsOpen()) {
            if (error) *error = "index not open";
            return kStatusUnableToProcess;
        }
        if (!HasLevel(query.model, query.level)) {
            if (error) *error = "level not in the model";
            return kStatusIdentifierDoesNotMatch;
        }
        std::unique_ptr<FindCursor> c(new FindCursor);
        FindCursor::State &s = *c->state_;
        s.impl = impl_.get();
        // The cursor keeps its own copy of the query, as it goes on reading after this call has
        // returned.
        s.query = query;
        // The response carries the keys asked and the unique keys of the
        // level and those above it.
        const std::vector<KeyInfo> &keys = KeysOf(query.model, query.level);
        auto infoOf = [&keys](uint32_t tag) -> const KeyInfo * {
            for (const KeyInfo &k : keys) {
                if (k.tag == tag) return &k;
            }
            return nullptr;
        };
        s.asked = query.keys;
        for (int l = 0; l <= static_cast<int>(query.level); ++l) {
            Level at = static_cast<Level>(l);
            if (!HasLevel(query.model, at)) continue;
            uint32_t tag = UniqueKey(at);
            bool present = false;
            for (const KeyValue &kv : s.asked) present = present || kv.tag == tag;
            if (!present) {
                const KeyInfo *info = infoOf(tag);
                // A unique key that was not asked for is added with an empty value, so the answer
                // carries it without narrowing the search. A series query in the study root model
                // thus returns both the study and the series UID.
                s.asked.push_back(KeyValue{tag, info ? info->vr : VR('U', 'I'), std::string()});
            }
        }
        for (const KeyValue &kv : s.asked) {
            const KeyInfo *info = infoOf(kv.tag);
            s.infos.push_back(info);
            const bool decoded = info && IsCharsetVR(info->vr) && !info->computed;
            s.decoded.push_back(decoded);
            // The request's value is decoded once here, under the request's character set, and not
            // again for each row.
            s.keys.push_back(decoded && NeedsDecoding(kv.value) ? s.decoder.Decode(query.characterSet, kv.value)
                                                                : kv.value);
        }
        s.rows = impl_->Select(query, error);
        if (!s.rows) return kStatusUnableToProcess;
        *cursor = std::move(c);
        return 0;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return kStatusUnableToProcess;
    }
}

unsigned short Index::Find(const Query &query, std::vector<std::vector<KeyValue>> *matches, std::string *error) {
    std::unique_ptr<FindCursor> cursor;
    // A non-zero status is returned before the cursor is touched, since it is only set on success.
    if (unsigned short status = StartFind(query, &cursor, error)) return status;
    matches->clear();
    std::vector<KeyValue> values;
    while (cursor->Next(&values)) matches->push_back(std::move(values));
    if (cursor->status() && error) *error = cursor->error();
    // When reading fails midway, the matches found until then stay in the list, so the caller has
    // to check the status before using them.
    return cursor->status();
}

unsigned short Index::Select(const Query &query, std::vector<Instance> *instances, std::string *error) {
    std::unique_ptr<FindCursor> cursor;
    if (unsigned short status = StartFind(query, &cursor, error)) return status;
    try {
        FindCursor::State &s = *cursor->state_;
        // Has to be set before the first Next, because members are gathered while rows are fed.
        s.collect = true;
        std::vector<Member> chosen, members;
        std::vector<KeyValue> values;
        while (s.Next(&values, &members)) {
            for (Member &m : members) chosen.push_back(std::move(m));
        }
        if (s.status) {
            if (error) *error = s.error;
            return s.status;
        }
        // Rows come by patient first; a retrieval goes by study.
        std::sort(chosen.begin(), chosen.end(), [](const Member &x, const Member &y) {
            // Orders by study, series, instance number and UID, so the instances of a study come
            // out together even when it stood under two patients.
            if (int c = x.study.compare(y.study)) return c < 0;
            if (int c = x.series.compare(y.series)) return c < 0;
            if (x.number != y.number) return x.number < y.number;
            return x.instance.sopInstance < y.instance.sopInstance;
        });
        // The caller's list is replaced only after all rows were read, so a failure while reading
        // leaves it as it was.
        instances->clear();
        for (Member &m : chosen) instances->push_back(std::move(m.instance));
        return 0;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return kStatusUnableToProcess;
    }
}

std::vector<std::string> Index::TakeNotes() {
    std::vector<std::string> out;
    // Swapping with an empty list hands the notes over and clears them in one step, so each note
    // is reported once.
    out.swap(impl_->notes);
    return out;
}

size_t Index::instanceCount() const { return impl_->IsOpen() ? impl_->store->Count(Table::kInstances) : 0; }
size_t Index::skipped() const { return impl_->skippedCount; }
std::vector<std::string> Index::skippedPaths() const {
    return impl_->IsOpen() ? impl_->store->SkippedPaths() : std::vector<std::string>();
}
const std::string &Index::folder() const { return impl_->dir; }

}  // namespace qr
