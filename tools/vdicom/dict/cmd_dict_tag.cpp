// vdicom dict tag: looks a tag up in the tag dictionary, or lists the
// entries whose name contains a text.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "command.h"
#include "vdicom/dictionary.h"

namespace {

// Reads exactly length characters, so it can parse part of a longer text. Eight digits are the
// limit because they fill 32 bits, and the output is written on success alone. "1F" gives 1 * 16 +
// 15 = 31.
bool ParseHex(const char *text, size_t length, uint32_t *value) {
    if (length == 0 || length > 8) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        int c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) return false;
        v = v * 16 + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    *value = v;
    return true;
}

// "(gggg,eeee)", "gggg,eeee", "ggggeeee" or "0xggggeeee".
bool ParseTag(const char *text, uint32_t *tag) {
    std::string s(text);
    // Parentheses are removed as a pair; a single one stays and makes the parse fail.
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = s.substr(1, s.size() - 2);
    size_t comma = s.find(',');
    if (comma != std::string::npos) {
        uint32_t group, element;
        // Both halves need four digits, so the comma is at index 4 and the length is 9:
        // "0010,0010" passes and "10,10" does not.
        if (comma != 4 || s.size() != 9 || !ParseHex(s.c_str(), 4, &group) || !ParseHex(s.c_str() + 5, 4, &element))
            return false;
        *tag = DICOM_TAG(group, element);
        return true;
    }
    // The prefix is dropped at the full length of 10 only. Anything that is not eight hex digits
    // afterwards returns false, and Run goes on to treat the argument as a name.
    if (s.size() == 10 && (s.compare(0, 2, "0x") == 0 || s.compare(0, 2, "0X") == 0)) s = s.substr(2);
    return s.size() == 8 && ParseHex(s.c_str(), 8, tag);
}

// A family prints with an x for every digit that its mask leaves free.
std::string TagText(const _DICOMTAG &record) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08" PRIX32, record.code);
    // Digit i lies 28 - 4 * i bits up in the mask. A code of 0x60000010 with the mask 0xFF00FFFF
    // has digits 2 and 3 free and prints as (60xx,0010).
    for (int i = 0; i < 8; ++i)
        if (((record.mask >> (28 - 4 * i)) & 0xF) != 0xF) digits[i] = 'x';
    return std::string("(") + std::string(digits, 4) + "," + std::string(digits + 4, 4) + ")";
}

// Writes the range in the standard's notation: 1 to 1 is "1", 1 to 3 is "1-3", and without an
// upper limit a minimum of 2 gives "2-n", or "2-2n" if the divider is 2.
std::string VmText(const _DICOMTAG &record) {
    if (record.maximumVM == DICOM_VM_UNLIMITED) {
        if (record.divider > 1) return std::to_string(record.minimumVM) + "-" + std::to_string(record.divider) + "n";
        return std::to_string(record.minimumVM) + "-n";
    }
    if (record.minimumVM == record.maximumVM) return std::to_string(record.minimumVM);
    return std::to_string(record.minimumVM) + "-" + std::to_string(record.maximumVM);
}

// The VR packs its two letters into the high and low byte. The gap before the keyword is printed
// only if the keyword is not empty.
void Print(_DICOMTAG &record) {
    const char *keyword = V_DicomGetKeywordTag(&record);
    std::printf("%s  %c%c  %-6s %s%s%s\n", TagText(record).c_str(), record.vr >> 8, record.vr & 0xFF,
                VmText(record).c_str(), record.name, *keyword ? "  " : "", keyword);
}

// A keyword in any case: "patientname" finds PatientName.
_DICOMTAG *FindKeyword(const char *text) {
    // The dictionary's own lookup is tried first; the scan over all tags is needed only if the
    // case differs.
    if (_DICOMTAG *record = V_DicomFindKeywordTag(text)) return record;
    for (_DICOMTAG *record = V_DicomGetFirstTag(); record; record = V_DicomGetNextTag(record))
        if (strcasecmp(V_DicomGetKeywordTag(record), text) == 0) return record;
    return nullptr;
}

// Lowers the text but not the needle, so the caller must pass the needle in lower case, as Run
// does.
bool ContainsIgnoringCase(const char *text, const std::string &needle) {
    std::string haystack(text);
    for (char &c : haystack) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return haystack.find(needle) != std::string::npos;
}

int Run(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vdicom dict tag (gggg,eeee)|NAME\n");
        return 2;
    }
    uint32_t tag;
    // An argument that reads as a tag is settled here: if the dictionary lacks it, the run ends
    // with 1 and no name search follows.
    if (argc == 2 && ParseTag(argv[1], &tag)) {
        _DICOMTAG *record = V_DicomFindTag(tag);
        if (!record) {
            std::printf("(%04" PRIX32 ",%04" PRIX32 ") is not in the dictionary (read as UN)\n", tag >> 16,
                        tag & 0xFFFF);
            return 1;
        }
        Print(*record);
        return 0;
    }
    // A full keyword match prints that one tag, even if other names contain the same text. Several
    // arguments skip this step and go to the search.
    if (argc == 2) {
        if (_DICOMTAG *record = FindKeyword(argv[1])) {
            Print(*record);
            return 0;
        }
    }
    // The words of an unquoted name make one text.
    std::string needle = argv[1];
    // The arguments patient and name become "patient name", which is then lowered once for all
    // comparisons below.
    for (int i = 2; i < argc; ++i) needle += std::string(" ") + argv[i];
    for (char &c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int found = 0;
    for (_DICOMTAG *record = V_DicomGetFirstTag(); record; record = V_DicomGetNextTag(record)) {
        if (!ContainsIgnoringCase(record->name, needle) && !ContainsIgnoringCase(V_DicomGetKeywordTag(record), needle))
            continue;
        Print(*record);
        ++found;
    }
    if (!found) {
        std::printf("no tag name contains \"%s\"\n", needle.c_str());
        return 1;
    }
    return 0;
}

const tool::Command kDictTag{"dict tag", "(gggg,eeee)|KEYWORD|NAME",
                             "look a tag up by tag or keyword, or list the tags whose name or keyword contains NAME",
                             Run, ""};

}  // namespace

VDICOM_REGISTER_COMMAND(kDictTag);
