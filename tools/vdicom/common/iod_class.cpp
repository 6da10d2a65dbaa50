/*
 * Turns text into an IOD code. Text made up of digits alone is a list number and is settled by one
 * lookup; anything else is held against the library's IOD classes in list order, and the first
 * that answers wins. AnswersTo tries the class name first, then each UID of the description, both
 * as written and through its keyword. Names are compared only after Folded has reduced both sides.
 */
#include "iod_class.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "sop_class_keywords.h"
#include "vdicom/dictionary.h"

namespace tool {
namespace {

// Keeps letters and digits in lower case, so "CT Image Storage" and "CTImageStorage" both become
// "ctimagestorage". Null gives an empty string.
std::string Folded(const char *text) {
    std::string out;
    for (; text && *text; ++text)
        if (std::isalnum(static_cast<unsigned char>(*text)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    return out;
}

// Only the name may carry the extra "storage": "ctimagestorage" answers to "ctimage", but a name
// without the ending does not answer to text that has it. Both arguments must be folded already.
bool EqualsBare(const std::string &name, const std::string &wanted) {
    static const std::string kStorage = "storage";
    if (name == wanted) return true;
    return name.size() > kStorage.size() && name.compare(name.size() - kStorage.size(), kStorage.size(), kStorage) == 0 &&
           name.compare(0, name.size() - kStorage.size(), wanted) == 0 && wanted.size() == name.size() - kStorage.size();
}

const char *KeywordOf(const std::string &uid) {
    for (const SopClassKeyword &row : kSopClassKeywords)
        if (uid == row.uid) return row.keyword;
    return nullptr;
}

// The class's SOP class UIDs, backslash-separated in its description.
bool AnswersTo(const _DICOMIOD &c, const std::string &text, const std::string &wanted) {
    if (EqualsBare(Folded(c.name), wanted)) return true;
    const std::string uids = c.description ? c.description : "";
    // After the last UID, end is the string's size and start becomes one more, which ends the
    // loop. Empty pieces are skipped.
    for (size_t start = 0; start <= uids.size();) {
        size_t end = uids.find('\\', start);
        if (end == std::string::npos) end = uids.size();
        const std::string uid = uids.substr(start, end - start);
        if (!uid.empty()) {
            if (uid == text) return true;
            if (const char *keyword = KeywordOf(uid); keyword && EqualsBare(Folded(keyword), wanted)) return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

bool FindIodClass(const char *text, uint32_t *code) {
    if (!text || !*text) return false;
    char *end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    // A UID also starts with a digit, but strtoul stops at its first dot, so it goes on to the
    // search below. The digit test keeps out the leading spaces and signs that strtoul would
    // accept.
    if (std::isdigit(static_cast<unsigned char>(*text)) && *end == '\0') {
        if (!V_DicomFindClassIOD(static_cast<uint32_t>(number))) return false;
        *code = static_cast<uint32_t>(number);
        return true;
    }
    const std::string wanted = Folded(text);
    for (_DICOMIOD *c = V_DicomGetFirstIOD(nullptr, 1); c; c = V_DicomGetNextIOD(c, 1)) {
        if (c->type != DICOM_IOD_CLASS || !AnswersTo(*c, text, wanted)) continue;
        *code = c->code;
        return true;
    }
    return false;
}

}  // namespace tool
