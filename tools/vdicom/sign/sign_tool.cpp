/*
 * Translates between item locations as text and places in the element tree, and gathers the
 * signature items for the commands. The tree is walked through the links: pFirstChild leads from a
 * sequence to its items and from an item to its elements, pNext to the next sibling, pParent back
 * up. FindItemByPath goes down from the top level, ItemPath climbs up from an item. The pointers
 * returned refer to elements of the data set itself, not to copies.
 */
#include "sign_tool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/tag_argument.h"

namespace tool {
namespace {

constexpr uint32_t kItem = 0xFFFEE000u;
constexpr uint32_t kDigitalSignatures = 0xFFFAFFFAu;

// The cast holds only while the link is the first member of an element, so that both have the same
// address.
_DICOMELEMENT *Child(_DICOMLINK *link) { return reinterpret_cast<_DICOMELEMENT *>(link); }

}  // namespace

// Handles one SEQUENCE[INDEX] step per round, with level as the item reached so far and null for
// the top level. error must not be null, since each refusal writes to it.
_DICOMELEMENT *FindItemByPath(VDicomDS *ds, const std::string &path, std::string *error) {
    _DICOMELEMENT *level = nullptr;
    size_t start = 0;
    while (start <= path.size()) {
        size_t open = path.find('[', start);
        size_t close = open == std::string::npos ? std::string::npos : path.find(']', open);
        if (close == std::string::npos) {
            *error = "each step of an item location is SEQUENCE[INDEX]";
            return nullptr;
        }
        std::string name = path.substr(start, open - start);
        uint32_t tag = 0;
        if (!ParseTagArgument(name, &tag)) {
            *error = "\"" + name + "\" is no tag";
            return nullptr;
        }
        std::string number = path.substr(open + 1, close - open - 1);
        char *end = nullptr;
        unsigned long index = std::strtoul(number.c_str(), &end, 10);
        // strtoul stops at the first character it cannot use, so "1x" leaves *end at 'x' and is
        // refused. An empty number leaves *end at zero and needs its own test.
        if (number.empty() || *end) {
            *error = "\"" + number + "\" is no item index";
            return nullptr;
        }
        _DICOMELEMENT *sequence = nullptr;
        // Searches a single level by following siblings: the children of the item reached so far,
        // or the top level in the first round.
        for (_DICOMELEMENT *e = level ? Child(level->link.pFirstChild) : V_DicomGetFirstElement(ds, nullptr, 1, 1); e;
             e = Child(e->link.pNext))
            if (e->tag == tag) {
                sequence = e;
                break;
            }
        if (!sequence || sequence->length != DICOM_UNDEFINED_LENGTH) {
            *error = TagLabel(tag) + ": no sequence there";
            return nullptr;
        }
        _DICOMLINK *item = sequence->link.pFirstChild;
        // The walk stops at the end of the list: with two items, [1] gives the second, while [2]
        // leaves item null and is refused below.
        for (unsigned long i = 0; item && i < index; ++i) item = item->pNext;
        if (!item || Child(item)->tag != kItem) {
            *error = TagLabel(tag) + ": no item " + number;
            return nullptr;
        }
        level = Child(item);
        start = close + 1;
        // The location may end only right after a ']'. With a trailing dot another round begins,
        // finds no '[' and reports an error.
        if (start == path.size()) return level;
        if (path[start] != '.') {
            *error = "steps of an item location are joined by dots";
            return nullptr;
        }
        ++start;
    }
    *error = "empty item location";
    return nullptr;
}

// Each round climbs two links, from the item to its sequence and from there to the item around it.
// A null item gives "".
std::string ItemPath(VDicomDS *ds, _DICOMELEMENT *item) {
    std::string path;
    while (item && item->link.pParent) {
        _DICOMELEMENT *sequence = Child(item->link.pParent);
        unsigned index = 0;
        for (_DICOMLINK *p = sequence->link.pFirstChild; p && p != &item->link; p = p->pNext) ++index;
        char step[32];
        std::snprintf(step, sizeof step, "(%04X,%04X)[%u]", sequence->tag >> 16, sequence->tag & 0xFFFF, index);
        // Steps are found from the inside out, so each goes in front: "(0008,1115)[1]" comes
        // first, then "(0040,0275)[0]", giving "(0040,0275)[0].(0008,1115)[1]".
        path = path.empty() ? step : std::string(step) + "." + path;
        item = sequence->link.pParent ? Child(sequence->link.pParent) : nullptr;
    }
    return path;
}

std::vector<_DICOMELEMENT *> AllSignatures(VDicomDS *ds) {
    std::vector<_DICOMELEMENT *> found;
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1)) {
        // Only the items of a signature sequence are collected, not the sequence itself, so a
        // sequence with two items adds two entries and an empty one adds none.
        if (e->tag != kDigitalSignatures) continue;
        for (_DICOMLINK *p = e->link.pFirstChild; p; p = p->pNext)
            if (Child(p)->tag == kItem) found.push_back(Child(p));
    }
    return found;
}

std::string ResultText(unsigned short code) {
    const char *name = V_DicomGetResultName(code);
    return std::to_string(code) + " " + (name ? name : "(unknown result)");
}

bool IsHelp(const char *argument) { return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0; }

}  // namespace tool
