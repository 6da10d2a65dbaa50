#include "dataset/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vdicom/dataset.h"

namespace vdicom::detail {
namespace {

// How a run of bytes is handed to iconv.
enum class Form {
    kAscii,     // 7 bits as they are
    kSingle,    // an 8-bit set whose lower half is ASCII
    kWhole,     // UTF-8, GB18030, GBK: no escapes, the value as one run
    kJis0208,   // 7-bit pairs, read as EUC-JP with the high bits set
    kJis0212,   // the same after the EUC-JP single shift 3
    kKatakana,  // JIS X 0201 upper half, as Shift_JIS reads it
    kRomaji,    // JIS X 0201 lower half
};

struct Set {
    const char *iconvName;  // null: ASCII
    Form form;
};

constexpr Set kAsciiSet{nullptr, Form::kAscii};

struct Term {
    const char *name;     // the defined term, without "ISO 2022 " or "ISO_"
    Set g0, g1;
};

// PS3.3 C.12.1.1.2, tables C.12-2 to C.12-5.
constexpr Term kTerms[] = {
    {"IR 6", kAsciiSet, {nullptr, Form::kAscii}},
    {"IR 100", kAsciiSet, {"ISO-8859-1", Form::kSingle}},
    {"IR 101", kAsciiSet, {"ISO-8859-2", Form::kSingle}},
    {"IR 109", kAsciiSet, {"ISO-8859-3", Form::kSingle}},
    {"IR 110", kAsciiSet, {"ISO-8859-4", Form::kSingle}},
    {"IR 144", kAsciiSet, {"ISO-8859-5", Form::kSingle}},
    {"IR 127", kAsciiSet, {"ISO-8859-6", Form::kSingle}},
    {"IR 126", kAsciiSet, {"ISO-8859-7", Form::kSingle}},
    {"IR 138", kAsciiSet, {"ISO-8859-8", Form::kSingle}},
    {"IR 148", kAsciiSet, {"ISO-8859-9", Form::kSingle}},
    {"IR 203", kAsciiSet, {"ISO-8859-15", Form::kSingle}},
    {"IR 166", kAsciiSet, {"TIS-620", Form::kSingle}},
    {"IR 13", {"JIS_X0201", Form::kRomaji}, {"SHIFT_JIS", Form::kKatakana}},
    {"IR 87", {"EUC-JP", Form::kJis0208}, {nullptr, Form::kAscii}},
    {"IR 159", {"EUC-JP", Form::kJis0212}, {nullptr, Form::kAscii}},
    {"IR 149", kAsciiSet, {"EUC-KR", Form::kSingle}},
    {"IR 58", kAsciiSet, {"GB2312", Form::kSingle}},
};

// The sets an escape sequence designates (PS3.5 6.1.2.5.1, PS3.3 C.12-3,
// C.12-4): G0 with "(" or "$" / "$ (", G1 with ")" "-" or "$ )".
struct Escape {
    const char *bytes;  // after ESC
    bool g1;
    Set set;
};
constexpr Escape kEscapes[] = {
    {"(B", false, kAsciiSet},
    {"(J", false, {"JIS_X0201", Form::kRomaji}},
    {")I", true, {"SHIFT_JIS", Form::kKatakana}},
    {"$B", false, {"EUC-JP", Form::kJis0208}},
    {"$(D", false, {"EUC-JP", Form::kJis0212}},
    {"$)C", true, {"EUC-KR", Form::kSingle}},
    {"$)A", true, {"GB2312", Form::kSingle}},
    {"-A", true, {"ISO-8859-1", Form::kSingle}},
    {"-B", true, {"ISO-8859-2", Form::kSingle}},
    {"-C", true, {"ISO-8859-3", Form::kSingle}},
    {"-D", true, {"ISO-8859-4", Form::kSingle}},
    {"-L", true, {"ISO-8859-5", Form::kSingle}},
    {"-G", true, {"ISO-8859-6", Form::kSingle}},
    {"-F", true, {"ISO-8859-7", Form::kSingle}},
    {"-H", true, {"ISO-8859-8", Form::kSingle}},
    {"-M", true, {"ISO-8859-9", Form::kSingle}},
    {"-T", true, {"TIS-620", Form::kSingle}},
    {"-b", true, {"ISO-8859-15", Form::kSingle}},
};

const char kReplacement[] = "\xEF\xBF\xBD";

std::string Trimmed(const std::string &s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(std::string(" \0", 2)) - b + 1);
}

// One run through iconv; what it cannot read becomes U+FFFD byte by byte.
void Convert(const char *from, const std::string &in, std::string &out) {
    if (in.empty()) return;
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (unsigned char c : in) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : kReplacement;
        return;
    }
    std::vector<char> buffer(in.size() * 4 + 16);
    char *src = const_cast<char *>(in.data());
    size_t left = in.size();
    while (left) {
        char *dst = buffer.data();
        size_t room = buffer.size();
        const size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer.data(), static_cast<size_t>(dst - buffer.data()));
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut short): skip one byte.
        out += kReplacement;
        ++src;
        --left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv_close(cd);
}

void DecodeRun(const Set &set, const std::string &run, std::string &out) {
    switch (set.form) {
        case Form::kAscii:
            for (unsigned char c : run) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : kReplacement;
            return;
        case Form::kJis0208:
        case Form::kJis0212: {
            std::string euc;
            for (unsigned char c : run) {
                if (c >= 0x21 && c <= 0x7E) {
                    if (set.form == Form::kJis0212 && euc.size() % 3 == 0) euc += '\x8F';
                    euc += static_cast<char>(c | 0x80);
                } else {
                    euc += static_cast<char>(c);
                }
            }
            Convert(set.iconvName, euc, out);
            return;
        }
        default:
            Convert(set.iconvName, run, out);
            return;
    }
}

const Term *FindTerm(const std::string &raw, bool *extended) {
    std::string term = Trimmed(raw);
    *extended = term.rfind("ISO 2022 ", 0) == 0;
    if (*extended) term = term.substr(9);
    else if (term.rfind("ISO_", 0) == 0) term = term.substr(4);
    else return nullptr;
    // ISO_IR 13 and ISO 2022 IR 13 alike; the rest as listed.
    for (const Term &t : kTerms)
        if (term == t.name) return &t;
    return nullptr;
}

bool IsReset(unsigned char c) { return c == '^' || c == '=' || c == '\r' || c == '\n' || c == '\t' || c == '\f'; }

}  // namespace

std::string DecodeToUtf8(const std::string &charset, const std::string &bytes) {
    std::vector<std::string> terms;
    for (size_t start = 0;;) {
        const size_t bs = charset.find('\\', start);
        terms.push_back(charset.substr(start, bs == std::string::npos ? std::string::npos : bs - start));
        if (bs == std::string::npos) break;
        start = bs + 1;
    }
    const std::string first = Trimmed(terms[0]);
    std::string out;
    // Sets without code extensions read the value as one run.
    if (terms.size() == 1) {
        if (first == "ISO_IR 192") return Convert("UTF-8", bytes, out), out;
        if (first == "GB18030") return Convert("GB18030", bytes, out), out;
        if (first == "GBK") return Convert("GBK", bytes, out), out;
    }
    bool extended = false;
    const Term *initial = FindTerm(terms[0], &extended);
    // An empty first term is the default repertoire; an unknown one is read
    // as Latin-1, the set most such files were written in.
    static constexpr Term kDefault{"", kAsciiSet, {nullptr, Form::kAscii}};
    static constexpr Term kLatin1{"", kAsciiSet, {"ISO-8859-1", Form::kSingle}};
    if (!initial) initial = first.empty() ? &kDefault : &kLatin1;
    Set g0 = initial->g0, g1 = initial->g1;
    if (terms.size() > 1 && g1.form == Form::kAscii && g1.iconvName == nullptr) g1 = kAsciiSet;

    // Runs of one set: bytes below 0x80 in G0, the others in G1.
    std::string run;
    const Set *runSet = nullptr;
    auto flush = [&]() {
        if (runSet && !run.empty()) DecodeRun(*runSet, run, out);
        run.clear();
        runSet = nullptr;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B) {
            bool matched = false;
            for (const Escape &e : kEscapes) {
                const size_t n = std::strlen(e.bytes);
                if (bytes.compare(i + 1, n, e.bytes) != 0) continue;
                flush();
                (e.g1 ? g1 : g0) = e.set;
                i += n;
                matched = true;
                break;
            }
            if (!matched) {
                flush();
                out += kReplacement;
            }
            continue;
        }
        // Inside a two-byte G0 set these bytes are halves of characters.
        const bool twoByte = g0.form == Form::kJis0208 || g0.form == Form::kJis0212;
        if (IsReset(c) && terms.size() > 1 && !(twoByte && c >= 0x21)) {
            flush();
            out += static_cast<char>(c);
            g0 = initial->g0;
            g1 = initial->g1;
            continue;
        }
        const Set *set = c < 0x80 ? &g0 : &g1;
        // Multi-byte G0 sets read spaces and controls as ASCII.
        if (c < 0x21 && (set->form == Form::kJis0208 || set->form == Form::kJis0212)) set = &kAsciiSet;
        if (set != runSet) {
            flush();
            runSet = set;
        }
        run += static_cast<char>(c);
    }
    flush();
    return out;
}

}  // namespace vdicom::detail

namespace {

constexpr uint32_t kCharsetTag = 0x00080005u;
constexpr uint32_t kItem = 0xFFFEE000u;

std::string Bytes(VDicomDS *ds, _DICOMELEMENT *e) {
    std::string bytes(e->length, '\0');
    if (e->length && !ds->GetBinaryValue(e, bytes.data(), e->length)) return {};
    return bytes;
}

// The (0008,0005) that applies: the nearest one among the siblings of the
// element or of an item above it.
std::string CharsetOf(VDicomDS *ds, _DICOMELEMENT *e) {
    for (_DICOMELEMENT *at = e; at; at = ds->GetParentElement(at)) {
        _DICOMELEMENT *parent = ds->GetParentElement(at);
        if (parent && parent->tag != kItem) continue;
        _DICOMELEMENT *c = parent ? ds->GetChildElement(parent, 1) : ds->GetFirstElement(nullptr, 1, 1);
        for (; c; c = ds->GetNextElement(c, 1, 1))
            if (c->tag == kCharsetTag && c->length != DICOM_UNDEFINED_LENGTH) return Bytes(ds, c);
        if (!parent) break;
    }
    return {};
}

}  // namespace

uint32_t VDicomDS::GetUtf8Value(_DICOMELEMENT *element, char *text, uint32_t size) {
    if (!element || element->length == DICOM_UNDEFINED_LENGTH || !ExistsElement(element)) return 0;
    const std::string bytes = vdicom::detail::DecodeToUtf8(CharsetOf(this, element), Bytes(this, element));
    if (bytes.size() >= UINT32_MAX) return 0;
    const uint32_t needed = static_cast<uint32_t>(bytes.size()) + 1;
    if (text && size >= needed) std::memcpy(text, bytes.c_str(), needed);
    return needed;
}

extern "C" VDICOM_API uint32_t V_DicomGetUtf8Value(VDicomDS *ds, _DICOMELEMENT *element, char *text, uint32_t size) {
    return ds ? ds->GetUtf8Value(element, text, size) : 0;
}
