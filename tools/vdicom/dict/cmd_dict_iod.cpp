/*
 * Prints the list of IOD classes, or the tree of modules and elements below one class. Run
 * resolves the argument to a class code and then to its record, and PrintSubtree descends from
 * there, asking UsageText for the text in brackets. The meaning of a usage number depends on the
 * record's type and on whether a module lies above it, which UnderModule finds by climbing the
 * parent links.
 */
#include <cstdio>
#include <cstdlib>

#include "command.h"
#include "common/iod_class.h"
#include "vdicom/dictionary.h"

namespace {

// The climb starts at the parent, so the record's own type plays no part.
bool UnderModule(_DICOMIOD *record) {
    for (_DICOMIOD *p = V_DicomGetParentIOD(record); p; p = V_DicomGetParentIOD(p))
        if (p->type == DICOM_IOD_MODULE) return true;
    return false;
}

const char *UsageText(_DICOMIOD *record) {
    static const char *const kModule[] = {"M", "C", "U"};
    static const char *const kKey[] = {"unique", "required", "optional"};
    static const char *const kType[] = {"1", "1C", "2", "2C", "3"};
    if (record->type == DICOM_IOD_MODULE) return record->usage < 3 ? kModule[record->usage] : "?";
    if (record->type == DICOM_IOD_ELEMENT) {
        // Below a module the usages 3 to 7 stand for the types, so 4 gives index 1, "1C".
        // Elsewhere 0 to 2 index the key texts. A number outside its range prints "?" and does not
        // read past the table.
        if (UnderModule(record))
            return record->usage >= 3 && record->usage <= 7 ? kType[record->usage - 3] : "?";
        return record->usage < 3 ? kKey[record->usage] : "?";
    }
    return "";
}

// Prints a record before its children, two spaces deeper per level. A record without children ends
// the recursion.
void PrintSubtree(_DICOMIOD *record, int depth) {
    for (_DICOMIOD *p = V_DicomGetChildIOD(record); p; p = V_DicomGetNextIOD(p, 1)) {
        if (p->type == DICOM_IOD_MODULE)
            std::printf("%*smodule %u %s [%s]\n", depth * 2, "", static_cast<unsigned>(p->code), p->name,
                        UsageText(p));
        else
            std::printf("%*s(%04X,%04X) %s [%s]\n", depth * 2, "", static_cast<unsigned>(p->code >> 16),
                        static_cast<unsigned>(p->code & 0xFFFF), p->name, UsageText(p));
        PrintSubtree(p, depth + 1);
    }
}

int Run(int argc, char **argv) {
    if (argc > 2) {
        std::fprintf(stderr, "vdicom dict iod: takes at most one class code\n");
        return 2;
    }
    if (argc == 1) {
        for (_DICOMIOD *c = V_DicomGetFirstIOD(nullptr, 1); c; c = V_DicomGetNextIOD(c, 1))
            std::printf("%3u  %-60s %s\n", static_cast<unsigned>(c->code), c->name, c->description);
        return 0;
    }
    uint32_t code = 0;
    // The code is used only if the first lookup succeeded; failure of either lookup leaves cls
    // null and leads to the same message.
    _DICOMIOD *cls = tool::FindIodClass(argv[1], &code) ? V_DicomFindClassIOD(code) : nullptr;
    if (!cls) {
        std::fprintf(stderr, "vdicom dict iod: %s: no such IOD class (number, name, keyword or SOP class UID)\n",
                     argv[1]);
        return 1;
    }
    std::printf("class %u %s %s\n", static_cast<unsigned>(cls->code), cls->name, cls->description);
    PrintSubtree(cls, 1);
    return 0;
}

const tool::Command kDictIod{"dict iod", "[CLASS]",
                             "list the IOD classes, or one class's modules and elements with their usages (CLASS: number, name, keyword such as CTImage, or SOP class UID)", Run, ""};

}  // namespace

VDICOM_REGISTER_COMMAND(kDictIod);
