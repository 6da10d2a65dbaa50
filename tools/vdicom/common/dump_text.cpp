/*
 * Prints data set elements as aligned text lines: indentation, tag, VR and value, then length,
 * multiplicity and name after a "#". PrintDataSetText and PrintElementText walk depth first and
 * hand each element to PrintElement, which builds the line in the caller's string and writes it
 * with one call. Values take separate paths by kind: containers show a child count, numbers and
 * bytes are formatted, and text is decoded, trimmed, cut and escaped in that order.
 */
#include "dump_text.h"

#include <cinttypes>
#include <cstring>

#include "element_view.h"
#include "value_form.h"

namespace tool {
namespace {

// Values are shown up to this many characters, then "...".
constexpr size_t kValueWidth = 64;
// The "#" column: the value is padded to this width.
constexpr size_t kValueColumn = 41;

// UTF-8 text as it is; control bytes, and bytes of other VRs beyond
// ASCII, as octal escapes.
void AppendEscaped(std::string &out, const std::string &text, bool utf8 = false) {
    // The unsigned type matters: as a signed char, 0xE9 would be negative and count as a control
    // byte even in UTF-8 text. Outside UTF-8 it is written as \351.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || (c > 0x7F && !utf8)) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
}

template <typename T>
T Unit(const std::string &bytes, size_t at) {
    T v;
    // Copied rather than cast, since the bytes at this offset need not be aligned for T. The
    // caller makes sure that sizeof(T) bytes are left from there.
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

std::string ValueText(VDicomDS *ds, _DICOMELEMENT *e, uint32_t children, bool full) {
    char text[64];
    if (HoldsChildren(e)) {
        const bool defined = V_DicomGetHeaderLength(ds, e) != DICOM_UNDEFINED_LENGTH;
        if (e->tag == kItemTag) {
            std::snprintf(text, sizeof text, "(Item with %s length #=%u)", defined ? "explicit" : "undefined",
                          static_cast<unsigned>(children));
        } else if (e->vr == VRCode('S', 'Q')) {
            std::snprintf(text, sizeof text, "(Sequence with %s length #=%u)", defined ? "explicit" : "undefined",
                          static_cast<unsigned>(children));
        } else {
            std::snprintf(text, sizeof text, "(PixelSequence #=%u)", static_cast<unsigned>(children));
        }
        return text;
    }
    if (e->length == 0) return "(no value available)";
    std::string out;
    if (IsNumericVR(e->vr)) {
        if (full) return NumbersText(e->vr, ValueBytes(ds, e, e->length));
        // Reads at most 96 bytes, which is 12 eight-byte or 48 two-byte values, so a long array is
        // not fetched for one shortened line.
        return NumbersText(e->vr, ValueBytes(ds, e, 8 * 12), kValueWidth);
    }
    if (IsBinaryVR(e->vr) || e->tag == kItemTag) {
        const bool words = e->vr == VRCode('O', 'W');
        // The short form shows eight units either way: 16 bytes make eight OW words, and other VRs
        // show eight single bytes. A 10-byte OB value thus prints eight hex pairs and then "...".
        const uint32_t shown = full ? e->length : words ? 16 : 8;
        std::string bytes = ValueBytes(ds, e, shown);
        for (size_t i = 0; i < bytes.size(); i += words ? 2 : 1) {
            if (i) out += '\\';
            // An odd last byte of an OW value has no partner and falls to the two-digit form, so
            // Unit never reads past the end.
            if (words && i + 1 < bytes.size()) {
                std::snprintf(text, sizeof text, "%04x", Unit<uint16_t>(bytes, i));
            } else {
                std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(bytes[i]));
            }
            out += text;
        }
        if (e->length > bytes.size()) out += "...";
        return out;
    }
    const bool utf8 = IsCharsetVR(e->vr);
    // Decoding needs the whole value; only the texts grow long.
    std::string bytes = utf8 ? Utf8Text(ds, e) : ValueBytes(ds, e, full ? e->length : kValueWidth + 1);
    // The padding of a value is no part of it (PS3.5 6.2).
    if (utf8 || bytes.size() == e->length)
        while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.pop_back();
    const bool cut = !full && bytes.size() > kValueWidth;
    if (cut) {
        // The limit counts bytes, before escaping. If a three-byte character fills 63 to 65, byte
        // 64 is a continuation byte, so the cut moves back to 63 and drops the whole character.
        size_t at = kValueWidth;
        // Not inside a UTF-8 sequence.
        while (utf8 && at > 0 && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) --at;
        bytes.resize(at);
    }
    out.push_back('[');
    AppendEscaped(out, bytes, utf8);
    out += cut ? "...]" : "]";
    return out;
}

// Fixed-size values follow from the length alone: a US element of 6 bytes has 6 / 2 = 3 values.
// Multi-valued text has one more value than backslashes, so "A\B\C" gives 3, counted within the
// first 65536 bytes. An empty element gives 0, while containers, items and binary data give 1.
uint32_t Multiplicity(VDicomDS *ds, _DICOMELEMENT *e) {
    if (HoldsChildren(e) || e->tag == kItemTag) return 1;
    if (e->length == 0) return 0;
    switch (e->vr) {
        case DICOM_VR_CODE('U', 'S'): case DICOM_VR_CODE('S', 'S'): return e->length / 2;
        case DICOM_VR_CODE('U', 'L'): case DICOM_VR_CODE('S', 'L'): case DICOM_VR_CODE('F', 'L'):
        case DICOM_VR_CODE('A', 'T'): return e->length / 4;
        case DICOM_VR_CODE('F', 'D'): case DICOM_VR_CODE('U', 'V'): case DICOM_VR_CODE('S', 'V'):
            return e->length / 8;
        default: break;
    }
    if (IsBinaryVR(e->vr) || !IsMultiValuedText(e->vr)) return 1;
    // Counting backslashes needs the whole text; long texts are few.
    std::string bytes = ValueBytes(ds, e, e->length < 65536 ? e->length : 65536);
    uint32_t n = 1;
    for (char c : bytes) n += c == '\\';
    return n;
}

void AppendVR(std::string &line, VDicomDS *ds, _DICOMELEMENT *e) {
    if (e->tag == kItemTag) {
        line += IsFragment(ds, e) ? "pi" : "na";
        return;
    }
    const unsigned short vr = e->vr;
    const char a = static_cast<char>(vr >> 8), b = static_cast<char>(vr & 0xFF);
    const bool letters = a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z';
    line += letters ? a : '?';
    line += letters ? b : '?';
}

const char *Label(VDicomDS *ds, _DICOMELEMENT *e, const TextDumpOptions &options) {
    if (e->tag == kItemTag) return "Item";
    if (options.names) return ElementName(ds, e);
    const char *keyword = ElementKeyword(ds, e);
    // Private rows have no keyword; their name says whose they are.
    return *keyword ? keyword : ElementName(ds, e);
}

void PrintElement(std::string &line, VDicomDS *ds, _DICOMELEMENT *e, FILE *out, const TextDumpOptions &options) {
    const uint32_t level = V_DicomGetLevelElement(ds, e);
    // assign drops the previous element's text but keeps the string's storage for the next line.
    line.assign(2 * level, ' ');
    char text[48];
    std::snprintf(text, sizeof text, "(%04x,%04x) ", static_cast<unsigned>(e->tag >> 16),
                  static_cast<unsigned>(e->tag & 0xFFFF));
    line += text;
    AppendVR(line, ds, e);
    line += ' ';
    const uint32_t children = HoldsChildren(e) ? ChildCount(ds, e) : 0;
    const size_t valueStart = line.size();
    line += ValueText(ds, e, children, options.full);
    // The column counts characters, not the bytes of UTF-8.
    size_t width = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted. "[CT]" is 4 wide and
    // gets 37 spaces; a value of 41 or more still gets one space before the "#".
    for (size_t i = valueStart; i < line.size(); ++i) width += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    line.append(width < kValueColumn ? kValueColumn - width : 1, ' ');
    // A container reports the length in its header, which may be undefined and then prints as
    // "u/l"; other elements report the size of their value.
    const uint32_t length = HoldsChildren(e) ? V_DicomGetHeaderLength(ds, e) : e->length;
    if (length == DICOM_UNDEFINED_LENGTH) {
        std::snprintf(text, sizeof text, "# u/l, %u ", static_cast<unsigned>(Multiplicity(ds, e)));
    } else {
        std::snprintf(text, sizeof text, "# %3" PRIu32 ", %u ", length, static_cast<unsigned>(Multiplicity(ds, e)));
    }
    line += text;
    // A "#" in a name would end the line's columns early for a reader.
    for (const char *p = Label(ds, e, options); *p; ++p) line += *p == '#' ? '?' : *p;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
}

}  // namespace

void PrintElementText(VDicomDS *ds, _DICOMELEMENT *top, std::string &line, FILE *out, const TextDumpOptions &options) {
    PrintElement(line, ds, top, out, options);
    // The next element on top's own level, where its subtree must have ended. It is null when top
    // is the last of its level, and then the level test in the loop stops the walk.
    _DICOMELEMENT *after = V_DicomGetNextElement(ds, top, 1, 1);
    for (_DICOMELEMENT *e = V_DicomGetNextElement(ds, top, 0, 1); e && e != after; e = V_DicomGetNextElement(ds, e, 0, 1)) {
        // The last element of a level is followed by the next of a level above.
        if (V_DicomGetLevelElement(ds, e) <= V_DicomGetLevelElement(ds, top)) break;
        PrintElement(line, ds, e, out, options);
    }
}

void PrintDataSetText(VDicomDS *ds, bool withMeta, std::string &line, FILE *out, const TextDumpOptions &options) {
    // Pass 0 prints only group 0002 and pass 1 only the rest, so the meta group comes first
    // wherever it stands in the set. Without meta the loop starts at pass 1.
    for (int pass = withMeta ? 0 : 1; pass < 2; ++pass) {
        for (_DICOMELEMENT *top = V_DicomGetFirstElement(ds, nullptr, 1, 1); top;
             top = V_DicomGetNextElement(ds, top, 1, 1)) {
            if (((top->tag >> 16) == 0x0002) != (pass == 0)) continue;
            PrintElement(line, ds, top, out, options);
            for (_DICOMELEMENT *e = V_DicomGetNextElement(ds, top, 0, 1); e && e != V_DicomGetNextElement(ds, top, 1, 1);
                 e = V_DicomGetNextElement(ds, e, 0, 1))
                PrintElement(line, ds, e, out, options);
        }
    }
}

}  // namespace tool
