// vdicom dump: the elements of DICOM files, one line each in the layout
// dcmdump users know, or with --json the DICOM JSON model (PS3.18 F).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "dump_json.h"
#include "common/dump_text.h"
#include "common/element_path.h"
#include "common/loaded_file.h"

namespace {

using namespace tool;

// Declared ahead because kDump holds its address, while the body needs kDump for its usage errors.
int Run(int argc, char **argv);
const tool::Command kDump{
    "dump", "[--json | --json-lines] [--meta] [--names] [--full] [--tag PATH]... [-r] FILE|DIR...",
    "list the elements of DICOM files, named by keyword (--names: by descriptive name), long values shortened unless --full; --tag prints only the "
    "element (a tag, keyword or Sequence[0].Tag path, repeatable); -r dumps every file below a folder; --json "
    "writes the DICOM JSON model, one object per file, an array for several (--json-lines: one object a line), "
    "the meta group only with --meta",
    Run, "--json --json-lines --meta --names --full --tag= -r"};

// Every file below the folder, in name order.
void Walk(const std::string &folder, std::vector<std::string> &files) {
    // A folder that cannot be opened is passed on as if it were a file, so it goes through the
    // same Load as the rest instead of dropping out of the listing.
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) {
        files.push_back(folder);  // the load says why
        return;
    }
    // The names are gathered and the handle closed before descending, so a deep tree does not hold
    // one open directory per level.
    std::vector<std::string> names;
    while (struct dirent *entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
    ::closedir(dir);
    // readdir promises no order. The sort compares bytes, so "IM10" comes before "IM2", and a
    // subfolder's files appear where its name falls among its neighbours.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = folder + "/" + name;
        struct stat st;
        // lstat does not follow links: a symbolic link is neither a folder nor a regular file here
        // and is skipped, which keeps a link to a parent folder from recursing without end.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) Walk(path, files);
        else if (S_ISREG(st.st_mode)) files.push_back(path);
    }
}

int Run(int argc, char **argv) {
    // lines is set only together with json, so testing json alone is enough to choose the output
    // form.
    bool json = false, lines = false, meta = false, recursive = false;
    TextDumpOptions text;
    std::vector<std::string> inputs;
    std::vector<std::vector<PathStep>> tags;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!std::strcmp(arg, "--json")) json = true;
        else if (!std::strcmp(arg, "--json-lines")) json = lines = true;
        else if (!std::strcmp(arg, "--meta")) meta = true;
        else if (!std::strcmp(arg, "--names")) text.names = true;
        else if (!std::strcmp(arg, "--full")) text.full = true;
        else if (!std::strcmp(arg, "-r")) recursive = true;
        else if (!std::strcmp(arg, "--tag")) {
            if (i + 1 >= argc) return UsageError(kDump, "--tag needs a tag or path");
            std::vector<PathStep> steps;
            std::string error;
            if (!ParseElementPath(argv[++i], &steps, &error)) {
                std::fprintf(stderr, "vdicom dump: %s\n", error.c_str());
                return 2;
            }
            tags.push_back(steps);
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) return UsageError(kDump, "at least one file is needed");
    if (json && !tags.empty()) return UsageError(kDump, "--tag is for the text listing");
    std::vector<std::string> files;
    for (const std::string &input : inputs) {
        struct stat st;
        // stat follows links, unlike the lstat in Walk: a linked folder named on the command line
        // is walked, one met below it is not.
        if (recursive && ::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Walk(input, files);
        else files.push_back(input);
    }
    // Static because stdout goes on using the buffer after Run returns, until the stream is closed
    // at exit.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    int status = 0;
    std::string line;
    // Decided by the number of files found, not by how many load: three files of which one loads
    // still give an array, holding one object.
    const bool array = json && !lines && files.size() > 1;
    if (array) std::fputs("[\n", stdout);
    // Tracks objects written, not the loop index: when the first file fails to load, the second
    // must not be preceded by a comma.
    bool first = true;
    for (const std::string &name : files) {
        LoadedFile file;
        // The text shows the group lengths and trailing padding as the file
        // holds them, as dcmdump does.
        if (!file.Load("dump", name.c_str(), true, json ? 0 : DICOM_DS_KEEP_GROUP_LENGTHS)) {
            status = 1;
            continue;
        }
        VDicomDS *ds = file.ds();
        if (json) {
            if (array && !first) std::fputs(",\n", stdout);
            first = false;
            if (!WriteJson(ds, stdout, meta)) status = 1;
            continue;
        }
        if (files.size() > 1) std::printf("# %s\n", name.c_str());
        if (tags.empty()) {
            PrintDataSetText(ds, true, line, stdout, text);
            continue;
        }
        for (const std::vector<PathStep> &steps : tags) {
            _DICOMELEMENT *parent = nullptr;
            std::string error;
            // False asks for the path without creating what is missing. A file that lacks the
            // element prints nothing for it and leaves the status alone, so one --tag can run over
            // mixed files.
            _DICOMELEMENT *e = ReachParent(ds, steps, false, &parent, &error) ? FindChild(ds, parent, steps.back().tag)
                                                                             : nullptr;
            if (e) PrintElementText(ds, e, line, stdout, text);
        }
    }
    if (array) std::fputs("]\n", stdout);
    // With full buffering a failed write, such as on a full disk, may first show at this flush, so
    // its result counts towards the status.
    if (std::fflush(stdout) != 0) status = 1;
    return status;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kDump);
