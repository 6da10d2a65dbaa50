// vdicom set: edit values, at the top level or inside sequences, and save
// the file (or a new one) atomically. Values are taken in DICOM form, as
// dcmodify takes them, and checked against their VR; --display takes the
// library's display text instead.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "common/charset.h"
#include "common/element_path.h"
#include "common/encoding_choices.h"
#include "common/element_view.h"
#include "common/loaded_file.h"
#include "common/tag_argument.h"
#include "common/value_form.h"
#include "vdicom/dictionary.h"

namespace {

using namespace tool;

// One change from the command line. A removal uses the path and the remove flag; a PATH=VALUE also
// carries its text and whatever --vr and --creator came before it.
struct Edit {
    std::vector<PathStep> path;
    // The value as typed; EditFile encodes it per file, since files may differ in character set.
    std::string text;
    std::string argument;
    bool remove = false;
    unsigned short vr = 0;  // --vr, 0 when not given
    std::string creator;    // --creator
};

// Declared ahead because kSet holds its address and the body uses kSet for usage errors.
int Run(int argc, char **argv);
const tool::Command kSet{
    "set", "FILE... [--display] [--utf8] [--vr VR] [--creator NAME] PATH=VALUE... [--delete PATH]... [-o OUT]",
    "set values in DICOM form (as dcmodify: dates YYYYMMDD, times HHMMSS, values separated by \\), each checked "
    "against its VR; an absent element is inserted, PATH= empties a value, --delete removes an element; a PATH is "
    "a tag or a name, or a path into sequences as Sequence[0].Tag (an index one past the last item appends one); "
    "every FILE gets the edits; an edit of (0008,0016) or (0008,0018) is made in (0002,0002) or (0002,0003) too; "
    "--vr and --creator apply to the next PATH=VALUE: the VR of a private or unknown element, the private creator "
    "that owns its block; --display takes display text (dates MM/DD/YYYY); OUT \"-\": standard output; text is "
    "written in the file's Specific Character Set, or with --utf8 the file's text becomes UTF-8 (ISO_IR 192)",
    Run, "--display --utf8 --vr= --creator= --delete= -o="};

// Text VRs hold one value whatever backslashes they contain.
bool SingleText(unsigned short vr) {
    // Matters for counting display values: "a\b" is one value in an LT element and two in an LO.
    return vr == DICOM_VR_CODE('L', 'T') || vr == DICOM_VR_CODE('S', 'T') || vr == DICOM_VR_CODE('U', 'T') ||
           vr == DICOM_VR_CODE('U', 'R');
}

// An odd group with an element number from 1000 up: (0011,1001) is data, (0011,0010) is not.
bool IsPrivateData(uint32_t tag) { return (tag >> 16) & 1 && (tag & 0xFFFF) >= 0x1000; }
// Covers (gggg,0010) to (gggg,00FF) of an odd group. Numbers from 0100 to 0FFF satisfy neither
// this nor IsPrivateData.
bool IsPrivateCreator(uint32_t tag) { return (tag >> 16) & 1 && (tag & 0xFFFF) >= 0x0010 && (tag & 0xFFFF) <= 0x00FF; }

// Values are padded to an even length, so a creator stored as "ABC " has to be cut to "ABC" before
// it can equal the --creator argument.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// PS3.5 7.8.1: (gggg,xxyy) belongs to the block the creator (gggg,00xx)
// reserves. With --creator the block must be that creator's (it is
// reserved for it when free); without, it must be reserved already.
bool CheckPrivateBlock(VDicomDS *ds, _DICOMELEMENT *parent, const Edit &edit, std::string *error) {
    const uint32_t tag = edit.path.back().tag;
    // The high byte of the element number names the block: for (0011,1001) it is 10, which gives
    // the creator (0011,0010).
    const uint32_t creatorTag = (tag & 0xFFFF0000u) | ((tag >> 8) & 0xFF);
    // Looked up beside the edited element, under the same parent, so a reservation at the top
    // level does not serve an element inside an item.
    _DICOMELEMENT *creator = FindChild(ds, parent, creatorTag);
    const std::string owner = creator ? Trimmed(DicomValueText(ds, creator)) : "";
    // An owner is compared only when --creator was given; without it, whichever creator holds the
    // block is accepted.
    if (creator && !edit.creator.empty() && owner != edit.creator) {
        *error = TagLabel(creatorTag) + " reserves the block for \"" + owner + "\", not \"" + edit.creator + "\"";
        return false;
    }
    if (creator) return true;
    if (edit.creator.empty()) {
        *error = "no private creator " + TagLabel(creatorTag) + " reserves its block; give --creator NAME";
        return false;
    }
    // A top-level insert takes no parent and a 0; inside an item the parent is passed with a 1.
    creator = parent ? ds->InsertElement(parent, 1, creatorTag, DICOM_VR_CODE('L', 'O'), 0, 0)
                     : ds->InsertElement(nullptr, 0, creatorTag, DICOM_VR_CODE('L', 'O'), 0, 0);
    std::string expected;
    if (!creator || !SetDicomValue(ds, creator, edit.creator, &expected)) {
        *error = "cannot reserve the block for \"" + edit.creator + "\" (" + expected + ")";
        return false;
    }
    return true;
}

// The element the edit writes to: found, or inserted with the dictionary's
// VR, the one --vr gives (private and unknown elements need it) or LO for
// a private creator.
_DICOMELEMENT *Target(VDicomDS *ds, const Edit &edit, std::string *error) {
    _DICOMELEMENT *parent = nullptr;
    // True lets ReachParent create what the path lacks. If a later check fails the additions stay
    // in memory only, because EditFile returns before it saves.
    if (!ReachParent(ds, edit.path, true, &parent, error)) return nullptr;
    const uint32_t tag = edit.path.back().tag;
    // Of the odd groups, 0007 is refused below and 0009 passes; an element number of 0000 is
    // refused in whatever group it appears.
    const uint32_t group = tag >> 16;
    // PS3.5 7.1: command elements, group lengths and the odd groups below
    // 0008 and FFFF hold no data element.
    if (group == 0x0000 || group == 0xFFFF || ((group & 1) && group < 0x0008) || (tag & 0xFFFF) == 0) {
        *error = "cannot be set in a data set";
        return nullptr;
    }
    // Comes before the search, so a private element that is already present is refused too when no
    // creator reserves its block and --creator is not given.
    if (IsPrivateData(tag) && !CheckPrivateBlock(ds, parent, edit, error)) return nullptr;
    _DICOMELEMENT *e = FindChild(ds, parent, tag);
    if (e) {
        // An element that exists keeps its VR. --vr can confirm it but not change it.
        if (edit.vr && edit.vr != e->vr) {
            *error = "holds a " + VRName(e->vr) + " value, not " + VRName(edit.vr);
            return nullptr;
        }
        return e;
    }
    // The VR is taken from --vr first, then LO for a private creator, then the dictionary. Private
    // data gets no dictionary lookup, so a new private element without --vr ends in the error
    // below.
    unsigned short vr = edit.vr;
    if (!vr && IsPrivateCreator(tag)) vr = DICOM_VR_CODE('L', 'O');
    // VR 0: the dictionary's, which the insert chooses.
    const _DICOMTAG *entry = IsPrivateData(tag) ? nullptr : V_DicomFindTag(tag);
    if (!vr && !(entry && entry->vr)) {
        *error = std::string(IsPrivateData(tag) ? "a private" : "an unknown") + " element needs its VR: give --vr VR";
        return nullptr;
    }
    e = parent ? ds->InsertElement(parent, 1, tag, vr, vr == DICOM_VR_CODE('S', 'Q'), 0)
               : ds->InsertElement(nullptr, 0, tag, vr, vr == DICOM_VR_CODE('S', 'Q'), 0);
    if (!e) *error = "cannot be inserted";
    return e;
}

// PS3.10 7.1: the meta group names the instance; an edit of the SOP class
// or instance is an edit of the meta group too, as dcmodify makes it.
void FollowInMeta(VDicomDS *ds) {
    for (const auto &pair : {std::pair<uint32_t, uint32_t>{0x00080016u, 0x00020002u}, {0x00080018u, 0x00020003u}}) {
        _DICOMELEMENT *body = FindChild(ds, nullptr, pair.first);
        _DICOMELEMENT *meta = FindChild(ds, nullptr, pair.second);
        // Only a meta element that is already there is updated, so a bare data set gains no meta
        // group here. A deleted body element leaves its meta counterpart as it was.
        if (!body || !meta || HoldsChildren(body)) continue;
        // The stored bytes are copied whole, padding included, so the two elements hold the same
        // value; an emptied one empties the other.
        const std::string value = ValueBytes(ds, body, body->length);
        V_DicomSetBinaryValue(ds, meta, value.data(), static_cast<uint32_t>(value.size()));
    }
}

// Applies the edits in memory in command-line order, so a later edit sees what an earlier one
// inserted or removed. The first that fails returns 1 before SaveFile is reached, which means a
// file gets all of its edits or none.
int EditFile(const char *file, const char *out, const std::vector<Edit> &edits, bool display, bool utf8) {
    LoadedFile loaded;
    if (!loaded.Load("set", file, false, DICOM_DS_KEEP_GROUP_LENGTHS)) return 1;
    VDicomDS *ds = loaded.ds();
    // Has to precede the edits: their text is encoded for the character set found at that time,
    // and converting afterwards would follow the new values instead of leading them.
    if (utf8 && !ConvertSetToUtf8(ds)) {
        std::fprintf(stderr, "vdicom set: %s: the text cannot be rewritten in UTF-8\n", file);
        return 1;
    }
    for (const Edit &edit : edits) {
        const std::string label = PathLabel(edit.path);
        std::string error;
        if (edit.remove) {
            _DICOMELEMENT *parent = nullptr;
            // False here, as a removal must not create the items on its way. Removing something
            // absent is an error and stops the whole file from being saved.
            _DICOMELEMENT *e = ReachParent(ds, edit.path, false, &parent, &error)
                                   ? FindChild(ds, parent, edit.path.back().tag)
                                   : nullptr;
            if (!e) {
                // An empty error means the parent was reached and just the last element is
                // missing.
                std::fprintf(stderr, "vdicom set: %s\n", error.empty() ? (label + ": not in the file").c_str()
                                                                      : error.c_str());
                return 1;
            }
            ds->DeleteElement(e);
            continue;
        }
        _DICOMELEMENT *e = Target(ds, edit, &error);
        if (!e) {
            std::fprintf(stderr, "vdicom set: %s: %s\n", label.c_str(), error.c_str());
            return 1;
        }
        // Both tests are needed: a sequence of defined length shows itself only by its VR, while
        // encapsulated pixel data shows itself only by its undefined length.
        if (e->length == DICOM_UNDEFINED_LENGTH || e->vr == DICOM_VR_CODE('S', 'Q')) {
            std::fprintf(stderr, "vdicom set: %s: a sequence holds items, not a value; set Sequence[0].Tag\n",
                         label.c_str());
            return 1;
        }
        if (display) {
            // The setter wants the number of values: 0 for an empty text, otherwise one more than
            // the backslashes, so "1\2\3" gives 3. A single-text VR stays at 1.
            uint32_t count = 0;
            if (!edit.text.empty()) {
                count = 1;
                if (!SingleText(e->vr))
                    for (char c : edit.text) count += c == '\\';
            }
            if (!V_DicomSetConvertValue(ds, e, edit.text.c_str(), count)) {
                std::fprintf(stderr, "vdicom set: %s (%s): \"%s\" is no display text of the VR\n", label.c_str(),
                             VRName(e->vr).c_str(), edit.text.c_str());
                return 1;
            }
            continue;
        }
        std::string expected, text = edit.text;
        // The parent is passed because an item can state a character set of its own. VRs outside
        // the character set rules keep the text as typed.
        if (IsCharsetVR(e->vr) && !EncodeText(CharsetFor(ds, V_DicomGetParentElement(ds, e)), edit.text, &text, &error)) {
            std::fprintf(stderr, "vdicom set: %s: %s\n", label.c_str(), error.c_str());
            return 1;
        }
        if (!SetDicomValue(ds, e, text, &expected)) {
            // Shows the text as typed, not the encoded copy, which may not be readable on the
            // terminal.
            std::fprintf(stderr, "vdicom set: %s (%s): \"%s\" does not fit; expected %s\n", label.c_str(),
                         VRName(e->vr).c_str(), edit.text.c_str(), expected.c_str());
            return 1;
        }
    }
    // Just a path of one step counts, since a (0008,0018) inside an item does not name this file's
    // instance. Meta follows after all the edits, so the last value given is the one copied.
    bool identity = false;
    for (const Edit &edit : edits)
        identity = identity || (edit.path.size() == 1 && (edit.path[0].tag == 0x00080016u || edit.path[0].tag == 0x00080018u));
    if (identity) FollowInMeta(ds);
    // As dcmodify does, the file keeps its group lengths (at the top level),
    // sequence lengths and trailing padding.
    return SaveFile("set", ds, out ? out : file, EncodingChoices(ds)) ? 0 : 1;
}

// Parses the whole command line into files and edits before opening a file, so a mistake in the
// last argument changes nothing.
int Run(int argc, char **argv) {
    std::vector<const char *> files;
    const char *out = nullptr;
    bool display = false;
    bool utf8 = false;
    std::vector<Edit> edits;
    // Collects --vr and --creator until a PATH=VALUE completes it and it is pushed and reset.
    Edit next;
    auto parsePath = [&](const std::string &text, Edit *edit) {
        std::string error;
        if (ParseElementPath(text, &edit->path, &error)) return true;
        std::fprintf(stderr, "vdicom set: %s\n", error.c_str());
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(arg, "-o")) {
            if (!hasValue) return UsageError(kSet, "-o needs a file");
            out = argv[++i];
        } else if (!std::strcmp(arg, "--display")) {
            display = true;
        } else if (!std::strcmp(arg, "--utf8")) {
            utf8 = true;
        } else if (!std::strcmp(arg, "--vr")) {
            // ParseVRName stores straight into next, and the index moves on only once the name has
            // been accepted.
            if (!hasValue || !ParseVRName(argv[i + 1], &next.vr)) return UsageError(kSet, "--vr takes a VR, as LO");
            ++i;
        } else if (!std::strcmp(arg, "--creator")) {
            if (!hasValue || !*argv[i + 1]) return UsageError(kSet, "--creator takes a name");
            next.creator = argv[++i];
        } else if (!std::strcmp(arg, "--delete")) {
            if (!hasValue) return UsageError(kSet, "--delete needs a PATH");
            // A removal gets its own Edit, so a --vr or --creator waiting in next stays there for
            // the PATH=VALUE that follows.
            Edit edit;
            edit.remove = true;
            edit.argument = argv[++i];
            if (!parsePath(edit.argument, &edit)) return 2;
            edits.push_back(edit);
        } else if (!std::strchr(arg, '=')) {
            // Arguments without "=" are the files, before or among the edits.
            files.push_back(arg);
        } else {
            // Split at the first "=", so the value may contain more of them: "0010,0010=A=B" sets
            // "A=B", as the component groups of a person name need.
            const char *eq = std::strchr(arg, '=');
            next.argument = arg;
            next.text = eq + 1;
            if (!parsePath(std::string(arg, static_cast<size_t>(eq - arg)), &next)) return 2;
            edits.push_back(next);
            // Without the reset the VR and creator of this edit would carry over to the next one.
            next = Edit();
        }
    }
    // Anything still waiting here had no PATH=VALUE after it and would otherwise be ignored in
    // silence.
    if (next.vr || !next.creator.empty()) return UsageError(kSet, "--vr and --creator come before a PATH=VALUE");
    if (files.empty() || edits.empty())
        return UsageError(kSet, "a file and at least one PATH=VALUE or --delete are needed");
    // With several inputs each result would replace the one before it in OUT.
    if (out && files.size() > 1) return UsageError(kSet, "-o takes one input file");
    int status = 0;
    // Files are edited independently: one that fails is left unsaved, the others go on, and the
    // status keeps the last failure.
    for (const char *file : files)
        if (int rc = EditFile(file, out, edits, display, utf8)) status = rc;
    return status;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kSet);
