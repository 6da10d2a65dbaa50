/*
 * Turns a dotted path such as SEQ[2].TAG into steps, labels it for messages, and follows it
 * through a data set. ParseElementPath checks the form alone; ReachParent then walks every step
 * but the last and yields the item that holds, or would hold, the final element. FindChild looks
 * for that element, or for each sequence on the way, on a single level.
 */
#include "element_path.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "element_view.h"
#include "tag_argument.h"

namespace tool {
namespace {

std::string TagText(uint32_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", static_cast<unsigned>(tag >> 16), static_cast<unsigned>(tag & 0xFFFF));
    return text;
}

// After a miss *count is the number of items in the sequence, which ReachParent uses to decide
// whether the index is the next free one. After a hit it is index + 1.
_DICOMELEMENT *NthItem(VDicomDS *ds, _DICOMELEMENT *sequence, uint32_t index, uint32_t *count) {
    *count = 0;
    for (_DICOMELEMENT *item = ds->GetChildElement(sequence, 1); item; item = ds->GetNextElement(item, 1, 1)) {
        if (item->tag != kItemTag) continue;
        if ((*count)++ == index) return item;
    }
    return nullptr;
}

}  // namespace

bool ParseElementPath(const std::string &text, std::vector<PathStep> *path, std::string *error) {
    path->clear();
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        std::string step = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const bool last = dot == std::string::npos;
        PathStep parsed{0, 0};
        const size_t open = step.find('[');
        if (open != std::string::npos) {
            // For "SEQ[2]" open is 3, so 6 - 3 - 2 = 1 character is taken. With nothing after the
            // bracket the count wraps around, but substr then starts at the end and gives an empty
            // index, refused below.
            const std::string index = step.substr(open + 1, step.size() - open - 2);
            auto r = std::from_chars(index.data(), index.data() + index.size(), parsed.item);
            // The end pointer must reach the end of the index, or "1x" would pass as 1.
            if (step.back() != ']' || index.empty() || r.ec != std::errc() || r.ptr != index.data() + index.size()) {
                *error = text + ": \"" + step + "\" is no TAG[INDEX]";
                return false;
            }
            step.resize(open);
        }
        if (!ParseTagArgument(step, &parsed.tag)) {
            *error = text + ": " + (step.empty() ? std::string("an empty step") : step) + ": not a tag or a known name";
            return false;
        }
        // Both sides equal is the error: a last step with an index, or an earlier step without
        // one.
        if (last == (open != std::string::npos)) {
            *error = text + ": " +
                     (last ? "the last step names an element, without an item index"
                           : "every step before the last names a sequence and an item, as " + step + "[0]");
            return false;
        }
        path->push_back(parsed);
        if (last) return true;
        start = dot + 1;
    }
}

std::string PathLabel(const std::vector<PathStep> &path, VDicomDS *ds, _DICOMELEMENT *e) {
    std::string label;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) label += '.';
        label += TagText(path[i].tag);
        if (i + 1 < path.size()) label += "[" + std::to_string(path[i].item) + "]";
    }
    if (ds && e) {
        const char *name = ElementName(ds, e);
        return label + " " + (*name ? name : "Unknown");
    }
    // The path must not be empty here. The tag is already written, so only the part of TagLabel's
    // text from its first space on is added, which relies on that space being there.
    const std::string named = TagLabel(path.back().tag);
    return label + named.substr(named.find(' '));
}

// Compares siblings only and does not descend; a null parent means the top level. The first match
// wins.
_DICOMELEMENT *FindChild(VDicomDS *ds, _DICOMELEMENT *parent, uint32_t tag) {
    _DICOMELEMENT *e = parent ? ds->GetChildElement(parent, 1) : ds->GetFirstElement(nullptr, 1, 1);
    for (; e; e = ds->GetNextElement(e, 1, 1))
        if (e->tag == tag) return e;
    return nullptr;
}

bool ReachParent(VDicomDS *ds, const std::vector<PathStep> &path, bool create, _DICOMELEMENT **parent,
                 std::string *error) {
    _DICOMELEMENT *at = nullptr;
    // A path of one step skips the loop and gives a null parent, which FindChild and CharsetFor
    // take as the top level.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const PathStep &step = path[i];
        _DICOMELEMENT *sequence = FindChild(ds, at, step.tag);
        if (!sequence && create) {
            sequence = at ? ds->InsertElement(at, 1, step.tag, DICOM_VR_CODE('S', 'Q'), 1, 0)
                          : ds->InsertElement(nullptr, 0, step.tag, DICOM_VR_CODE('S', 'Q'), 1, 0);
        }
        if (!sequence) {
            *error = TagLabel(step.tag) + ": not in the file";
            return false;
        }
        // Checked before looking for items, because pixel data fragments carry the item tag too.
        if (sequence->vr != DICOM_VR_CODE('S', 'Q')) {
            *error = TagLabel(step.tag) + ": not a sequence";
            return false;
        }
        uint32_t count = 0;
        _DICOMELEMENT *item = NthItem(ds, sequence, step.item, &count);
        // Only the index right after the last item can be created: with 3 items, [3] appends one
        // and [5] is refused. A sequence just inserted has none, so it accepts only [0].
        if (!item && create && step.item == count) item = ds->InsertElement(sequence, 1, kItemTag, 0, 1, DICOM_APPEND);
        if (!item) {
            *error = TagLabel(step.tag) + ": item " + std::to_string(step.item) + " is past the end (" +
                     std::to_string(count) + (count == 1 ? " item)" : " items)");
            return false;
        }
        at = item;
    }
    *parent = at;
    return true;
}

}  // namespace tool
