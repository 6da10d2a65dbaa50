/*
 * Moves typed UTF-8 text into the character set a data set declares, and can switch a whole set to
 * UTF-8. CharsetFor climbs from an item towards the top level to find the declaration that governs
 * it; EncodeText takes such a raw value, trims it and picks an iconv converter by it.
 * ConvertSetToUtf8 goes the other way: it rewrites the stored values first and changes the
 * declarations last.
 */
#include "charset.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "element_path.h"
#include "element_view.h"

namespace tool {
namespace {

constexpr uint32_t kCharsetTag = 0x00080005u;

std::string Trimmed(const std::string &s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    // The character list needs its explicit length of 2, or it would end at the NUL. In "ISO_IR
    // 100 " the last kept character is at 9, so 9 - 0 + 1 = 10 characters remain.
    return s.substr(b, s.find_last_not_of(std::string(" \0", 2)) - b + 1);
}

// PS3.3 C.12.1.1.2: the single-byte sets and the multi-byte ones without
// code extensions, by the names iconv knows.
const char *IconvName(const std::string &term) {
    static const struct {
        const char *term, *name;
    } kRows[] = {
        {"ISO_IR 100", "ISO-8859-1"}, {"ISO_IR 101", "ISO-8859-2"}, {"ISO_IR 109", "ISO-8859-3"},
        {"ISO_IR 110", "ISO-8859-4"}, {"ISO_IR 144", "ISO-8859-5"}, {"ISO_IR 127", "ISO-8859-6"},
        {"ISO_IR 126", "ISO-8859-7"}, {"ISO_IR 138", "ISO-8859-8"}, {"ISO_IR 148", "ISO-8859-9"},
        {"ISO_IR 203", "ISO-8859-15"}, {"ISO_IR 166", "TIS-620"},   {"GB18030", "GB18030"},
        {"GBK", "GBK"},
    };
    for (const auto &row : kRows)
        if (term == row.term) return row.name;
    return nullptr;
}

bool IsAscii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::string CharsetFor(VDicomDS *ds, _DICOMELEMENT *parent) {
    // Each turn goes up two levels, from the item to its sequence and on to the item around that,
    // so the nearest declaration wins. A null item stands for the top level, searched last.
    for (_DICOMELEMENT *item = parent;;) {
        _DICOMELEMENT *e = FindChild(ds, item, kCharsetTag);
        if (e && !HoldsChildren(e)) return ValueBytes(ds, e, e->length);
        if (!item) return {};
        _DICOMELEMENT *sequence = V_DicomGetParentElement(ds, item);
        item = sequence ? V_DicomGetParentElement(ds, sequence) : nullptr;
    }
}

bool EncodeText(const std::string &charset, const std::string &utf8, std::string *out, std::string *error) {
    const std::string term = Trimmed(charset);
    // Plain ASCII succeeds under whatever charset, even one that has no converter below.
    if (IsAscii(utf8) || term == "ISO_IR 192") {
        *out = utf8;
        return true;
    }
    // A backslash means several values, so even a listed first term is turned down here.
    const char *name = charset.find('\\') == std::string::npos ? IconvName(term) : nullptr;
    if (!name) {
        *error = term.empty() ? "the file has no Specific Character Set: its text is ASCII (give --utf8)"
                              : "text in \"" + term + "\" with code extensions is not written (give --utf8)";
        return false;
    }
    iconv_t cd = iconv_open(name, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        *error = std::string("no converter to ") + name;
        return false;
    }
    std::vector<char> buffer(utf8.size() * 4 + 16);
    char *src = const_cast<char *>(utf8.data());
    size_t left = utf8.size(), room = buffer.size();
    char *dst = buffer.data();
    // The second call, without input, writes out whatever the converter still holds; both must
    // succeed before *out is touched.
    const bool ok = iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) {
        *error = errno == EILSEQ ? "a character of the text is not in " + term + " (give --utf8)"
                                 : "the text is no UTF-8";
        return false;
    }
    out->assign(buffer.data(), static_cast<size_t>(dst - buffer.data()));
    return true;
}

bool ConvertSetToUtf8(VDicomDS *ds) {
    // Utf8Text gets only the set and the element, so the old declarations must stay in place until
    // this loop has decoded every value.
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1)) {
        if (HoldsChildren(e) || e->tag == kItemTag || !IsCharsetVR(e->vr) || e->length == 0) continue;
        const std::string text = Utf8Text(ds, e);
        if (!V_DicomSetBinaryValue(ds, e, text.data(), static_cast<uint32_t>(text.size()))) return false;
    }
    // Collected first, because deleting during the walk would remove the element the next step
    // starts from.
    std::vector<_DICOMELEMENT *> nested;
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1))
        if (e->tag == kCharsetTag && V_DicomGetParentElement(ds, e)) nested.push_back(e);
    for (_DICOMELEMENT *e : nested) V_DicomDeleteElement(ds, e);
    _DICOMELEMENT *top = FindChild(ds, nullptr, kCharsetTag);
    if (!top) top = ds->InsertElement(nullptr, 0, kCharsetTag, DICOM_VR_CODE('C', 'S'), 0, 0);
    static const char kUtf8[] = "ISO_IR 192";
    return top && V_DicomSetBinaryValue(ds, top, kUtf8, sizeof kUtf8 - 1);
}

}  // namespace tool
