// `vdicom dict cid [CID]`: the context groups of the default table, or the
// coded concepts of one of them.
#include <cctype>
#include <cstdio>
#include <string>

#include "command.h"
#include "vdicom/dictionary.h"

namespace {

// The dictionary's texts are Windows-1252; a terminal expects UTF-8. The
// Latin-1 range maps directly, the few 0x80-0x9F punctuation marks do not.
std::string ToUtf8(const char *text) {
    // The text must not be null, as the loop reads its first byte at once.
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else if (*p < 0xA0) {
            out += '?';
        } else {
            // Two bytes carry the code point, its upper two bits in the first and its lower six in
            // the second: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

// Lets a group be named by its bare number: "29" becomes "CID 29", while "CID 29" contains other
// characters and stays as it is. An empty text counts as no number and is returned unchanged.
std::string IdentifierOf(const char *argument) {
    std::string text(argument);
    bool digits = !text.empty();
    for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    return digits ? "CID " + text : text;
}

int ListGroups() {
    // Null asks for the context groups as a whole; they have to be loaded before the walk and the
    // count below.
    unsigned short result = V_DicomLoadContextGroup(nullptr);
    if (result != DICOM_RESULT_SUCCESS) {
        std::fprintf(stderr, "vdicom dict cid: loading the context groups failed (%u)\n", result);
        return 1;
    }
    std::printf("%-10s %8s  %s\n", "group", "concepts", "name");
    for (_DICOMCONTEXTGROUP *g = V_DicomGetFirstContextGroup(); g; g = V_DicomGetNextContextGroup(g))
        std::printf("%-10s %8u  %s\n", g->identifier, static_cast<unsigned>(V_DicomGetCountCodedConcept(g)),
                    ToUtf8(g->name).c_str());
    std::printf("%u groups\n", static_cast<unsigned>(V_DicomGetCountContextGroup()));
    return 0;
}

int ShowGroup(const char *argument) {
    std::string identifier = IdentifierOf(argument);
    unsigned short result = V_DicomLoadContextGroup(identifier.c_str());
    // The lookup is made only after a successful load. Both failures end in the same message,
    // which quotes the argument as it was typed.
    _DICOMCONTEXTGROUP *g = result == DICOM_RESULT_SUCCESS ? V_DicomFindContextGroup(identifier.c_str()) : nullptr;
    if (!g) {
        std::fprintf(stderr, "vdicom dict cid: no context group '%s' in the table\n", argument);
        return 1;
    }
    const _VALUEDATETIME *v = g->version;
    std::printf("%s  %s\n", g->identifier, ToUtf8(g->name).c_str());
    std::printf("version %04u-%02u-%02u, %s, %u concepts\n", v->year, v->month, v->day,
                g->extensible ? "extensible" : "not extensible",
                static_cast<unsigned>(V_DicomGetCountCodedConcept(g)));
    for (_DICOMCODEDCONCEPT *c = V_DicomGetFirstCodedConcept(g); c; c = V_DicomGetNextCodedConcept(c)) {
        std::string scheme = c->codingSchemeDesignator;
        // The version may be null, and appending a null pointer to a string is undefined, hence
        // the test.
        if (c->codingSchemeVersion) scheme += std::string(" ") + c->codingSchemeVersion;
        std::printf("  %-12s %-14s %s\n", scheme.c_str(), c->codeValue, ToUtf8(c->codeMeaning).c_str());
    }
    return 0;
}

// Declared ahead because the command entry and Run refer to each other.
int Run(int argc, char **argv);
const tool::Command kDictCid{"dict cid", "[CID]",
                             "list the context groups of the default table, or one group's concepts", Run, ""};

int Run(int argc, char **argv) {
    if (argc > 2) return tool::UsageError(kDictCid, "takes at most one context group");
    int status = argc == 2 ? ShowGroup(argv[1]) : ListGroups();
    // The loaded groups are released on success and failure alike. The status is stored first
    // because both functions still use group pointers until they return.
    V_DicomResetContextGroup();
    return status;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kDictCid);
