/*
 * Turns what a user typed for a tag into its 32-bit number, and a number back into a printable
 * label. Numeric forms are tried first, then the library's keyword lookup, and last a walk over
 * the dictionary that compares folded names, so the slow search runs only for spellings the
 * quicker steps did not settle. No state is kept here between calls.
 */
#include "tag_argument.h"

#include <cctype>
#include <cstdio>

#include "vdicom/dictionary.h"

namespace tool {
namespace {

std::string Folded(const char *text) {
    std::string out;
    for (; *text; ++text) {
        // "Patient's Name" and the keyword PatientName fold alike.
        if (text[0] == '\'' && text[1] == 's') {
            ++text;
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(*text)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    }
    return out;
}

bool Hex(const std::string &text, uint32_t *value) {
    // Eight hex digits fill 32 bits exactly, so the limit keeps v from overflowing. *value is
    // written only after every character has passed.
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                      : std::tolower(c) - 'a' + 10);
    }
    *value = v;
    return true;
}

}  // namespace

bool ParseTagArgument(const std::string &text, uint32_t *tag) {
    std::string t = text;
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') t = t.substr(1, t.size() - 2);
    const size_t comma = t.find(',');
    uint32_t group = 0, element = 0;
    // "(0010,0020)" has lost its brackets here: nine characters, comma at 4, giving 0x00100020.
    // Both halves need all four digits.
    if (comma == 4 && t.size() == 9 && Hex(t.substr(0, 4), &group) && Hex(t.substr(5), &element)) {
        *tag = DICOM_TAG(group, element);
        return true;
    }
    if (comma == std::string::npos && t.size() == 8 && Hex(t, tag)) return true;
    // Only an entry with a full mask stands for one single tag; the walk below applies the same
    // test.
    if (_DICOMTAG *entry = V_DicomFindKeywordTag(text.c_str()); entry && entry->mask == 0xFFFFFFFFu) {
        *tag = entry->code;
        return true;
    }
    const std::string wanted = Folded(text.c_str());
    // Text of punctuation alone folds to nothing and must not match a name that does the same.
    if (wanted.empty()) return false;
    for (_DICOMTAG *entry = V_DicomGetFirstTag(); entry; entry = V_DicomGetNextTag(entry)) {
        if (entry->mask != 0xFFFFFFFFu || !entry->name) continue;
        if (Folded(entry->name) == wanted || Folded(V_DicomGetKeywordTag(entry)) == wanted) {
            *tag = entry->code;
            return true;
        }
    }
    return false;
}

std::string TagLabel(uint32_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", static_cast<unsigned>(tag >> 16), static_cast<unsigned>(tag & 0xFFFF));
    // Without the set there is no creator to name a private element by;
    // only the creator elements themselves are known (PS3.5 7.8.1).
    const uint32_t group = tag >> 16;
    // (0009,0010) counts as private; a group length such as (0009,0000) does not.
    const bool isPrivate = (group & 1) && group > 0x0007 && group != 0xFFFF && (tag & 0xFFFF) != 0;
    const _DICOMTAG *entry = isPrivate ? V_DicomFindPrivateTag(tag, "") : V_DicomFindTag(tag);
    return std::string(text) + " " + (entry && entry->name ? entry->name : "Unknown");
}

}  // namespace tool
