// vdicom dicomdir build|add|list|stage: media directories (DICOMDIR) of
// file-sets.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "command.h"
#include "vdicom/dicomdir.h"

namespace {

// A code without a name still gives printable text, because the callers pass the result straight
// to a %s.
const char *ResultText(unsigned short code) {
    const char *name = V_DicomGetResultName(code);
    return name ? name : "(unknown result)";
}


// Takes the first child of the owner that carries the tag and joins its values with backslashes. A
// missing tag, an empty value and an undefined length all give "", so a caller cannot tell them
// apart.
std::string Value(VDicomDS &ds, _DICOMELEMENT *owner, uint32_t tag) {
    for (_DICOMELEMENT *e = ds.GetChildElement(owner, 1); e; e = ds.GetNextElement(e, 1, 1)) {
        if (e->tag != tag) continue;
        if (e->length == 0 || e->length == DICOM_UNDEFINED_LENGTH) return "";
        const uint32_t n = ds.GetCountValue(e);
        std::string text;
        for (uint32_t i = 0; i < n; ++i) {
            const char *v = ds.GetStringValue(e, i, 1);
            // The separator depends on the index, not on the text, so an empty value keeps its
            // place: A, nothing, B becomes A, two backslashes, B.
            if (i) text += '\\';
            text += v ? v : "";
        }
        return text;
    }
    return "";
}

// Unlike Value, this searches from the root and returns the first value alone, which suits the
// single-valued UIDs and IDs asked for here. Absent and empty both give "".
std::string TopValue(VDicomDS &ds, uint32_t tag) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    const char *v = e && e->length && e->length != DICOM_UNDEFINED_LENGTH ? ds.GetStringValue(e, 0, 1) : nullptr;
    return v ? v : "";
}

// Counts what a build meets and says why a file stayed out.
class Builder : public VDicomDir {
public:
    using VDicomDir::VDicomDir;
    // Serves two kinds of call. With DICOMDIR_STATUS_PRE_INSERT it counts the file and answers 0
    // to let it in or DICOMDIR_SKIP_FILE to keep it out; with any other status it records how the
    // file ended up.
    unsigned short OnInsertDicomFile(const char *file, VDicomDS *ds, unsigned short status) override {
        if (status == DICOMDIR_STATUS_PRE_INSERT) {
            if (++seen % 1000 == 0) std::printf("%d files...\n", seen), std::fflush(stdout);
            uint32_t klass = 0;
            unsigned short flags = 0;
            ds->GetInfoDS(&klass, &flags);
            if (!(flags & DICOM_DS_META_INFORMATION)) return Skip(file, "no Part 10 file meta information");
            if (klass == DICOM_CLASS_BASIC_DIRECTORY) return Skip(file, "a DICOMDIR");
            if (TopValue(*ds, 0x00080018).empty()) return Skip(file, "no SOP Instance UID");
            return 0;
        }
        // A call without a data set concerns a file that could not be loaded. It is counted here
        // because the counting above happens in the pre-insert branch; otherwise seen - inserted
        // in RunBuild would come out too low.
        if (!ds) {
            ++seen;
            return Skip(file, status == DICOM_RESULT_BAD_FORMAT ? "not a DICOM file" : ResultText(status));
        }
        if (status == DICOM_RESULT_SUCCESS) {
            ++inserted;
            return 0;
        }
        // These three codes get a reason that fits a directory build; the remaining ones fall back
        // to the general result name.
        if (status == DICOM_RESULT_BAD_FILE_ID) return Skip(file, "its file ID breaks PS3.10 8.2");
        if (status == DICOM_RESULT_BAD_ITEM) return Skip(file, "its path cannot be a file ID");
        if (status == DICOM_RESULT_BAD_PARAMETER) return Skip(file, "Patient ID present but empty");
        return Skip(file, ResultText(status));
    }
    // Reports the file at once on stderr and adds to the total for its reason, which RunBuild
    // prints at the end. It returns the skip code so that the callback can report and refuse in
    // one statement.
    unsigned short Skip(const char *file, const char *why) {
        std::fprintf(stderr, "skipped %s: %s\n", file, why);
        ++skipped[why];
        return DICOMDIR_SKIP_FILE;
    }
    int seen = 0;
    int inserted = 0;
    // Keyed by the text and not by the pointer, so equal reasons share one total and come out in
    // alphabetical order.
    std::map<std::string, int> skipped;
};

// Walks the record keys in the directory object and tallies them by type. The map sorts the types
// by name, so the output does not follow the record hierarchy.
void PrintRecordCounts(VDicomDir &dir) {
    std::map<std::string, int> counts;
    for (_DICOMELEMENT *k = dir.GetFirstKey(nullptr, 0); k; k = dir.GetNextKey(k, 0)) {
        const char *type = dir.GetValueKey(k);
        ++counts[type ? type : "?"];
    }
    for (const auto &[type, n] : counts) std::printf("  %-18s %d\n", type.c_str(), n);
}

// Declared ahead because the command entry needs the function's address while the function needs
// the entry for its usage errors.
int RunBuild(int argc, char **argv);
const tool::Command kBuild{"dicomdir build", "DIR [--icons] [--fileset-id ID] [--reject-invalid-ids]",
                           "write DIR/DICOMDIR for every Part 10 file under DIR (symbolic links not followed)",
                           RunBuild, "--icons --fileset-id= --reject-invalid-ids"};

// The order matters: set the folder, then the options and the file-set ID, then insert, then save.
// Skipped files do not make the run fail, so the exit code is 0 once the DICOMDIR is written.
int RunBuild(int argc, char **argv) {
    const char *folder = nullptr, *filesetId = nullptr;
    bool icons = false, reject = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--icons")) icons = true;
        else if (!std::strcmp(argv[i], "--reject-invalid-ids")) reject = true;
        else if (!std::strcmp(argv[i], "--fileset-id")) {
            // The value is the next argument, so the index moves past it. For "DIR --fileset-id"
            // argc is 3 and the option sits at 2; the increment reaches 3 and the missing value is
            // reported before argv is read there.
            if (++i == argc) return tool::UsageError(kBuild, "--fileset-id needs a value");
            filesetId = argv[i];
        } else if (folder) return tool::UsageError(kBuild, "one folder only");
        else folder = argv[i];
    }
    if (!folder) return tool::UsageError(kBuild, "a folder is needed");
    Builder dir(nullptr);
    if (const unsigned short r = dir.ResetDicomDir(folder)) {
        std::fprintf(stderr, "vdicom dicomdir build: %s: not a folder (%u %s)\n", folder, r, ResultText(r));
        return 1;
    }
    tagDICOMDIROPTIONS options{DICOMDIR_OPTIONS_SIZE, 1, 0};
    if (icons) options.uFlags |= DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE;
    if (reject) options.uFlags |= DICOMDIR_REJECT_INVALID_FILE_ID;
    dir.SetOptions(&options);
    // A nonzero result means the ID was refused. This is checked before the folder is searched, so
    // a mistyped ID costs no scan, and it returns 2 where the later failures return 1.
    if (filesetId && dir.SetFileSetID(filesetId)) {
        std::fprintf(stderr, "vdicom dicomdir build: file-set ID '%s' is no CS value of up to 16 characters\n", filesetId);
        return 2;
    }
    // A null file name asks for the whole folder given to ResetDicomDir. DICOMDIR_SKIP_FILE is
    // accepted as a result because Builder itself returns it for files it keeps out, and the
    // others must still be saved.
    const unsigned short searched = dir.InsertDicomFile(nullptr);
    if (searched != DICOM_RESULT_SUCCESS && searched != DICOMDIR_SKIP_FILE) {
        std::fprintf(stderr, "vdicom dicomdir build: %s: %u %s\n", folder, searched, ResultText(searched));
        return 1;
    }
    if (const unsigned short r = dir.SaveDicomDir()) {
        std::fprintf(stderr, "vdicom dicomdir build: %sDICOMDIR: cannot write: %u %s\n", dir.GetFolder(), r, ResultText(r));
        return 1;
    }
    // The skipped figure is derived: 10 files seen and 8 inserted gives 2. The folder text is
    // printed directly before the name, so it has to end in its own separator.
    std::printf("%sDICOMDIR: %d files in, %d skipped\n", dir.GetFolder(), dir.inserted, dir.seen - dir.inserted);
    PrintRecordCounts(dir);
    for (const auto &[why, n] : dir.skipped) std::printf("  skipped: %d (%s)\n", n, why.c_str());
    return 0;
}

int RunAdd(int argc, char **argv);
const tool::Command kAdd{"dicomdir add", "DIR/DICOMDIR FILE... [--icons] [--reject-invalid-ids]",
                         "add files of the file-set to its DICOMDIR (a file again: its records are updated)", RunAdd,
                         "--icons --reject-invalid-ids"};

// Options may stand anywhere; the remaining arguments keep their order, the first being the
// DICOMDIR and the rest the files to add.
int RunAdd(int argc, char **argv) {
    std::vector<const char *> args;
    tagDICOMDIROPTIONS options{DICOMDIR_OPTIONS_SIZE, 1, 0};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--icons")) options.uFlags |= DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE;
        else if (!std::strcmp(argv[i], "--reject-invalid-ids")) options.uFlags |= DICOMDIR_REJECT_INVALID_FILE_ID;
        else args.push_back(argv[i]);
    }
    if (args.size() < 2) return tool::UsageError(kAdd, "a DICOMDIR and at least one file are needed");
    VDicomDir dir(nullptr);
    // Loading the existing directory first is what makes this an addition: the new records join
    // those already there, and the save writes both.
    if (const unsigned short r = dir.LoadDS(args[0], 0)) {
        std::fprintf(stderr, "vdicom dicomdir add: %s: %u %s\n", args[0], r, ResultText(r));
        return 1;
    }
    dir.SetOptions(&options);
    int failed = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        // A file that fails is reported and counted, but the loop goes on with the next one.
        const unsigned short r = dir.InsertDicomFile(args[i]);
        if (r == DICOM_RESULT_SUCCESS) continue;
        std::fprintf(stderr, "vdicom dicomdir add: %s: %u %s\n", args[i], r,
                     r == DICOM_RESULT_BAD_ITEM ? "not a file inside the DICOMDIR's folder, or a name no file ID can hold"
                                                : ResultText(r));
        ++failed;
    }
    // The directory is saved even if some files failed, so those that went in are kept; the exit
    // code 1 then tells of the failures.
    if (const unsigned short r = dir.SaveDicomDir()) {
        std::fprintf(stderr, "vdicom dicomdir add: %s: cannot write: %u %s\n", args[0], r, ResultText(r));
        return 1;
    }
    return failed ? 1 : 0;
}

// ---- list -----------------------------------------------------------------------

struct Shown {
    // Group in the upper 16 bits and element in the lower: 0x00100020 is (0010,0020).
    uint32_t tag;
    const char *name;
};
// The table order is the order of the keys on an output line. A key that a record lacks prints
// nothing, so one table serves all record types.
const Shown kShown[] = {
    {0x00100020, "PatientID"},        {0x00100010, "PatientName"},   {0x00100030, "PatientBirthDate"},
    {0x00100040, "PatientSex"},       {0x0020000D, "StudyInstanceUID"}, {0x00080020, "StudyDate"},
    {0x00200010, "StudyID"},          {0x00080050, "AccessionNumber"}, {0x00081030, "StudyDescription"},
    {0x0020000E, "SeriesInstanceUID"}, {0x00080060, "Modality"},    {0x00200011, "SeriesNumber"},
    {0x00200013, "InstanceNumber"},   {0x00700080, "ContentLabel"}, {0x00080023, "ContentDate"},
};

int RunList(int argc, char **argv);
const tool::Command kList{"dicomdir list", "DIR/DICOMDIR [--check]",
                          "print the record tree of a DICOMDIR (type, keys, file ID); --check: follow every file ID "
                          "and report missing files and SOP Instance or transfer syntax UIDs that disagree",
                          RunList, "--check"};

// Prints a line for each record reached from the root, indented by its depth. With --check it also
// loads the referenced file and compares UIDs; without it the problem count stays 0 and so does
// the exit code of a completed listing.
int RunList(int argc, char **argv) {
    const char *path = nullptr;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--check")) check = true;
        else if (path) return tool::UsageError(kList, "one DICOMDIR only");
        else path = argv[i];
    }
    if (!path) return tool::UsageError(kList, "a DICOMDIR is needed");
    VDicomDir dir(nullptr);
    if (const unsigned short r = dir.LoadDS(path, 0)) {
        std::fprintf(stderr, "vdicom dicomdir list: %s: %u %s\n", path, r, ResultText(r));
        return 1;
    }
    std::printf("File-set ID: %s\n", TopValue(dir, 0x00041130).c_str());
    int records = 0, problems = 0;
    for (_DICOMELEMENT *k = dir.GetFirstKey(nullptr, 0); k; k = dir.GetNextKey(k, 0)) {
        ++records;
        int depth = 0;
        // The depth is the number of parents: a root record has 0, its child 1 and therefore two
        // spaces of indentation. The bound of 64 ends the climb should parent links form a loop.
        for (_DICOMELEMENT *p = dir.GetParentKey(k); p && depth < 64; p = dir.GetParentKey(p)) ++depth;
        const char *type = dir.GetValueKey(k);
        std::string line(2 * depth, ' ');
        line += type ? type : "?";
        for (const Shown &s : kShown) {
            const std::string v = Value(dir, k, s.tag);
            if (!v.empty()) line += " " + std::string(s.name) + "=" + v;
        }
        const std::string fileId = Value(dir, k, 0x00041500);
        if (!fileId.empty()) line += "  [" + fileId + "]";
        std::printf("%s\n", line.c_str());
        // A record without a file ID has no file to follow, so it is listed and left out of the
        // checks.
        if (!check || fileId.empty()) continue;
        std::string file = dir.GetFolder();
        // Backslashes separate the components of a file ID, so PT000001\ST000001 becomes
        // PT000001/ST000001. It is appended directly to the folder, which must already end in a
        // separator.
        for (char ch : fileId) file += ch == '\\' ? '/' : ch;
        VDicomDS ds;
        const unsigned short r = ds.LoadDS(file.c_str(), 0);
        // An unreadable file counts as one problem, and the comparisons are left out because there
        // is no data set to compare with.
        if (r) {
            std::printf("%s  ! %s: cannot be read (%u %s)\n", std::string(2 * depth, ' ').c_str(), file.c_str(), r,
                        ResultText(r));
            ++problems;
            continue;
        }
        // The two UIDs are judged differently. An instance UID missing from the record is a
        // mismatch if the file has one, while a missing transfer syntax is passed over. Both
        // checks run, so one record can add two problems.
        const std::string instance = Value(dir, k, 0x00041511), syntax = Value(dir, k, 0x00041512);
        if (instance != TopValue(ds, 0x00080018)) {
            std::printf("%s  ! %s: SOP Instance UID %s, the record says %s\n", std::string(2 * depth, ' ').c_str(),
                        file.c_str(), TopValue(ds, 0x00080018).c_str(), instance.c_str());
            ++problems;
        }
        if (!syntax.empty() && syntax != TopValue(ds, 0x00020010)) {
            std::printf("%s  ! %s: transfer syntax %s, the record says %s\n", std::string(2 * depth, ' ').c_str(),
                        file.c_str(), TopValue(ds, 0x00020010).c_str(), syntax.c_str());
            ++problems;
        }
    }
    std::printf("%d records", records);
    // Records no link from the root reaches (a broken or cyclic link):
    // they are in the file but no reader that follows the offsets sees them.
    int items = 0;
    // Counts the items of the record sequence itself, without following links. With 12 items and
    // 10 records printed above, the line reports 2 not reached; this figure does not change the
    // exit code.
    if (_DICOMELEMENT *sequence = dir.FindFirstElement(nullptr, 0x00041220u, 1))
        for (_DICOMELEMENT *i = dir.GetChildElement(sequence, 1); i; i = dir.GetNextElement(i, 1, 1)) ++items;
    if (items > records) std::printf(", %d not reached from the root", items - records);
    if (check) std::printf(", %d problems", problems);
    std::printf("\n");
    return problems ? 1 : 0;
}

// ---- stage ------------------------------------------------------------------------

bool CopyFile(const std::string &from, const std::string &to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_EXCL makes the open fail if the target exists. That protects a file already there, and it
    // means the unlink further down can remove only a file created by this call.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        // An interrupted read has delivered nothing, so it is repeated and not taken for an error.
        if (n < 0 && errno == EINTR) continue;
        // Zero is the normal end of the file and a negative result an error; just the first leaves
        // ok true.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A write may take fewer bytes than offered. If 65536 were read and 40000 written, the
        // next round offers the remaining 25536 from that position.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        // The break inside the writing loop leaves that loop alone; this one ends the copying.
        if (!ok) break;
    }
    ::close(in);
    // Closing can report a write error that was held back until then, so its result counts towards
    // success.
    if (::close(out) != 0) ok = false;
    // A partial copy is removed, so that it cannot be taken for a complete file.
    if (!ok) ::unlink(to.c_str());
    return ok;
}

// Regular files under a folder, sorted, symbolic links not followed.
void Walk(const std::string &folder, std::vector<std::string> &files) {
    // A folder that cannot be opened adds nothing to the list, and the caller is not told.
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Entries are collected first and the folder is closed before the recursion, so a deep tree
    // does not hold one open directory stream per level.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent *e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        struct stat st;
        const std::string path = folder + "/" + e->d_name;
        // lstat describes a link itself, which is neither a regular file nor a folder, so the test
        // below drops it. This also keeps a link to a parent folder from causing endless
        // recursion.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) entries.emplace_back(path, S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
    // readdir promises no order. Sorting makes the list, and with it the numbers RunStage hands
    // out, the same on each run over an unchanged tree.
    std::sort(entries.begin(), entries.end());
    for (const auto &[path, folderEntry] : entries) {
        if (folderEntry) Walk(path, files);
        else files.push_back(path);
    }
}

// Pads the number to six digits: "IM" and 12 give IM000012. With a two-letter prefix the name
// keeps to the eight characters of a file ID component up to 999999.
std::string Numbered(const char *prefix, size_t n) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%06zu", prefix, n);
    return name;
}

int RunStage(int argc, char **argv);
const tool::Command kStage{"dicomdir stage", "SRC OUT [--icons]",
                           "copy the Part 10 files under SRC into a new file-set OUT with conformant file IDs "
                           "(PT000001/ST000001/SE000001/IM000001) and write OUT/DICOMDIR",
                           RunStage, "--icons"};

// Works in two passes: first it copies the accepted files into numbered folders under OUT, then it
// builds the DICOMDIR from what lies in OUT. Any failed copy ends the run before the second pass.
int RunStage(int argc, char **argv) {
    std::vector<const char *> args;
    bool icons = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--icons")) icons = true;
        else args.push_back(argv[i]);
    }
    if (args.size() != 2) return tool::UsageError(kStage, "a source folder and a new output folder are needed");
    const std::string source = args[0], out = args[1];
    struct stat st;
    if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "vdicom dicomdir stage: %s: not a folder\n", source.c_str());
        return 1;
    }
    // mkdir fails on an existing path, so the file-set starts empty and no older file can end up
    // in its DICOMDIR.
    if (::mkdir(out.c_str(), 0755) != 0) {
        std::fprintf(stderr, "vdicom dicomdir stage: %s: cannot create (%s); it must not exist yet\n", out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::vector<std::string> files;
    // The list is finished before the first copy, while OUT is still empty. If OUT lies inside
    // SRC, the copies are therefore not picked up as sources.
    Walk(source, files);
    // Numbers per level in the order the files are met.
    std::map<std::string, std::string> patients, studies, series;
    std::map<std::string, size_t> instancesIn;
    size_t copied = 0, skipped = 0;
    for (const std::string &file : files) {
        VDicomDS ds;
        uint32_t klass = 0;
        unsigned short flags = 0;
        // The order of the tests matters: the comma expression fills klass and flags after a
        // successful load and before either is read. Files with no meta information, directories
        // and files without a SOP Instance UID are counted as skipped.
        if (ds.LoadDS(file.c_str(), 0) != 0 || (ds.GetInfoDS(&klass, &flags), !(flags & DICOM_DS_META_INFORMATION)) ||
            klass == DICOM_CLASS_BASIC_DIRECTORY || TopValue(ds, 0x00080018).empty()) {
            ++skipped;
            continue;
        }
        // The study key contains the patient and the series key contains both, so the same study
        // UID under two patient IDs gets two folders. Files without a Patient ID share the empty
        // key and thus one PT folder.
        const std::string p = TopValue(ds, 0x00100020), s = p + "|" + TopValue(ds, 0x0020000D),
                          e = s + "|" + TopValue(ds, 0x0020000E);
        // Since C++17 the right side of an assignment is evaluated first, so size() is taken
        // before the new key goes in and the first patient is PT000001. Study and series numbers
        // run through the whole file-set: if the first patient has one study, the second patient
        // starts with ST000002.
        if (!patients.count(p)) patients[p] = Numbered("PT", patients.size() + 1);
        if (!studies.count(s)) studies[s] = Numbered("ST", studies.size() + 1);
        if (!series.count(e)) series[e] = Numbered("SE", series.size() + 1);
        std::string path = out;
        // The folders are made from the top down, as mkdir creates one level at a time. Its result
        // is not examined because the folder often exists from an earlier file; a real failure
        // shows up in the copy.
        for (const std::string *level : {&patients[p], &studies[s], &series[e]}) {
            path += "/" + *level;
            ::mkdir(path.c_str(), 0755);
        }
        // Instance numbers start again at 1 in each series, unlike the numbers of the levels
        // above.
        path += "/" + Numbered("IM", ++instancesIn[e]);
        if (!CopyFile(file, path)) {
            std::fprintf(stderr, "vdicom dicomdir stage: %s: cannot copy to %s (%s)\n", file.c_str(), path.c_str(),
                         std::strerror(errno));
            return 1;
        }
        ++copied;
    }
    VDicomDir dir(out.c_str());
    tagDICOMDIROPTIONS options{DICOMDIR_OPTIONS_SIZE, 1, DICOMDIR_REJECT_INVALID_FILE_ID};
    if (icons) options.uFlags |= DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE;
    dir.SetOptions(&options);
    // Stricter than RunBuild: any nonzero result ends the run, DICOMDIR_SKIP_FILE included,
    // because the files in OUT have already passed the tests above.
    if (const unsigned short r = dir.InsertDicomFile(nullptr)) {
        std::fprintf(stderr, "vdicom dicomdir stage: %s: %u %s\n", out.c_str(), r, ResultText(r));
        return 1;
    }
    if (const unsigned short r = dir.SaveDicomDir()) {
        std::fprintf(stderr, "vdicom dicomdir stage: %s/DICOMDIR: cannot write: %u %s\n", out.c_str(), r, ResultText(r));
        return 1;
    }
    std::printf("%s/DICOMDIR: %zu files staged, %zu skipped\n", out.c_str(), copied, skipped);
    PrintRecordCounts(dir);
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kBuild);
VDICOM_REGISTER_COMMAND(kAdd);
VDICOM_REGISTER_COMMAND(kList);
VDICOM_REGISTER_COMMAND(kStage);
