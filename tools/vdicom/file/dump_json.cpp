/*
 * Turns a loaded data set into one DICOM JSON object on a stream. JsonWriter walks the elements
 * depth first: a level writes its elements, and a sequence element writes a level for each item
 * that has children. Values go out as numbers, strings, person name objects or base64, depending
 * on the VR. Output gathers in one text buffer that is flushed as it grows, so large pixel data is
 * not held in memory as text. A failed read or write sets a flag and the writing goes on, so
 * brackets and quotes still close while the caller gets false.
 */
#include "dump_json.h"

#include <iconv.h>

#include <cerrno>
#include <cinttypes>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/element_view.h"

namespace tool {
namespace {

// 49152 bytes become 65536 base64 digits. It is also the size of one read in AddValue.
constexpr uint32_t kPiece = 48 * 1024;  // a multiple of 3: base64 pieces join without padding

// ---- text -------------------------------------------------------------------

void AppendLatin1AsUtf8(std::string &out, const std::string &bytes) {
    // Taken as unsigned char, since with a signed char the bytes from 0x80 up would be negative
    // and pass the ASCII test.
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // The shift binds before the OR. For 0xE9, 0xE9 >> 6 is 3, giving 0xC3, and the low
            // six bits 0x29 give 0xA9: the UTF-8 pair C3 A9.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// Owns one iconv handle. The value -1 stands for no handle, whether the set is ISO 8859-1 or
// iconv_open failed, and Decode then converts by hand. A copy would close the same handle twice,
// so pass it by reference.
class TextDecoder {
public:
    ~TextDecoder() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    void Select(const char *name) {
        // Compares pointers, not text, and keeps the pointer: pass string literals or names that
        // outlive the decoder. An equal name at another address just opens the converter again.
        if (m_name == name) return;
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
        m_name = name;
        m_cd = std::strcmp(name, "ISO-8859-1") == 0 ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-8", name);
    }
    const char *Selected() const { return m_name; }
    // UTF-8 of bytes; text that does not convert is read as ISO 8859-1.
    std::string Decode(const std::string &bytes) {
        std::string out;
        if (m_cd != reinterpret_cast<iconv_t>(-1) && !bytes.empty()) {
            // The handle keeps its shift state between calls; this resets it, so a text that broke
            // off earlier cannot affect the next.
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
            std::string in = bytes;
            // A UTF-8 character takes at most four bytes, so 10 input bytes get 56 bytes of room.
            // If that were too little, iconv would fail and the fallback below would apply.
            out.resize(in.size() * 4 + 16);
            char *src = in.data();
            size_t srcLeft = in.size();
            char *dst = out.data();
            size_t dstLeft = out.size();
            if (iconv(m_cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0) {
                out.resize(out.size() - dstLeft);
                return out;
            }
            // Whatever was converted before the failure is dropped, so the fallback reads the
            // value from its beginning and the two readings do not mix.
            out.clear();
        }
        AppendLatin1AsUtf8(out, bytes);
        return out;
    }

private:
    const char *m_name = "ISO-8859-1";
    iconv_t m_cd = reinterpret_cast<iconv_t>(-1);
};

void AppendJsonString(std::string &out, const std::string &utf8) {
    out += '"';
    for (unsigned char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char text[8];
                    std::snprintf(text, sizeof text, "\\u%04x", c);
                    out += text;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Empty parts are kept, because positions carry meaning: "A\\B" gives "A", "" and "B", and an
// empty text gives one empty part.
std::vector<std::string> Split(const std::string &text, bool multi) {
    std::vector<std::string> parts;
    if (!multi) {
        parts.push_back(text);
        return parts;
    }
    size_t start = 0;
    for (;;) {
        size_t at = text.find('\\', start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// PS3.5 6.2: trailing spaces (and a UI's NUL) are padding; leading spaces
// are insignificant in the string VRs other than the texts.
std::string Trim(const std::string &value, bool leading) {
    size_t end = value.size();
    while (end && (value[end - 1] == ' ' || value[end - 1] == '\0')) --end;
    size_t start = 0;
    // Bounded by end, so a value of nothing but spaces comes out empty. With leading set, " 12 "
    // becomes "12"; without it, " 12".
    if (leading)
        while (start < end && value[start] == ' ') ++start;
    return value.substr(start, end - start);
}

// These VRs keep their leading spaces in Values and are read in the file's character set. The list
// is not about multiplicity: IsMultiValuedText decides that.
bool IsTextVR(unsigned short vr) {
    switch (vr) {
        case DICOM_VR_CODE('L', 'T'): case DICOM_VR_CODE('S', 'T'): case DICOM_VR_CODE('U', 'T'):
        case DICOM_VR_CODE('U', 'R'): case DICOM_VR_CODE('U', 'C'): case DICOM_VR_CODE('P', 'N'):
            return true;
        default:
            return false;
    }
}

// ---- numbers ----------------------------------------------------------------

// The shortest text that reads back as the same number: "0.7" for the DS
// "0.7", not the 17 digits of the nearest double.
template <typename T>
void AppendNumber(std::string &out, T v) {
    // JSON has no literal for infinity or NaN, so they are written as strings.
    if (!std::isfinite(v)) {
        out += std::isnan(v) ? "\"NaN\"" : (v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
        return;
    }
    char text[48];
    // T must stay the stored type: the float 0.1 is written as 0.1, but widened to double first it
    // would come out as 0.10000000149011612.
    const auto result = std::to_chars(text, text + sizeof text, v);
    out.append(text, result.ptr);
}

// An IS or DS value as a JSON number (PS3.18 F.2.3.1), or as its text when
// it is not a number.
void AppendDecimal(std::string &out, const std::string &value, bool integer) {
    const std::string text = Trim(value, true);
    // A blank value becomes null and so keeps its place in the array.
    if (text.empty()) {
        out += "null";
        return;
    }
    char *end = nullptr;
    if (integer) {
        errno = 0;
        long long n = std::strtoll(text.c_str(), &end, 10);
        // The whole text must be consumed and fit 64 bits. An IS holding "12.5" stops at the point
        // and goes on to the double below.
        if (errno == 0 && end && *end == '\0') {
            out += std::to_string(n);
            return;
        }
    }
    errno = 0;
    double d = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf", "nan" and hexadecimal such as "0x10". None of them passes this
    // character list, so they end up as strings.
    const bool plain = text.find_first_not_of("+-.0123456789eE") == std::string::npos;
    // "1e999" overflows to infinity and is therefore written as its text.
    if (plain && end && *end == '\0' && std::isfinite(d)) {
        AppendNumber(out, d);
        return;
    }
    AppendJsonString(out, text);
}

// Copies with memcpy because the offset need not be aligned for T. Bytes are taken in the host's
// order, and the caller must make sure that at plus the size of T stays within the string.
template <typename T>
T Unit(const std::string &bytes, size_t at) {
    T v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// ---- the writer -------------------------------------------------------------

class JsonWriter {
public:
    JsonWriter(VDicomDS *ds, std::FILE *out, bool meta) : m_ds(ds), m_out(out), m_meta(meta) {}

    bool Write() {
        m_text.clear();
        Level(nullptr, "ISO-8859-1");
        m_text += '\n';
        Flush();
        return m_ok;
    }

private:
    // The buffer is cleared even after a failed write, so memory stays bounded while the walk runs
    // to its end.
    void Flush() {
        if (!m_text.empty() && std::fwrite(m_text.data(), 1, m_text.size(), m_out) != m_text.size()) m_ok = false;
        m_text.clear();
    }

    // The elements of the top level (parent null) or of an item.
    void Level(_DICOMELEMENT *parent, const char *inherited) {
        _DICOMELEMENT *first =
            parent ? V_DicomGetChildElement(m_ds, parent, 1) : V_DicomGetFirstElement(m_ds, nullptr, 1, 1);
        // The character set of each text, its item's own included (PS3.5
        // 7.5.3), is the library's to find.
        const char *charset = inherited;
        m_text += '{';
        bool comma = false;
        for (_DICOMELEMENT *e = first; e; e = V_DicomGetNextElement(m_ds, e, 1, 1)) {
            if (e->tag == kItemTag) continue;  // items at a level of elements: nothing to model
            // PS3.18 F: the model is of the data set; the meta group only on request.
            if (!parent && !m_meta && (e->tag >> 16) == 0x0002) continue;
            // Written after the two skips above, so an element left out leaves no stray comma.
            if (comma) m_text += ',';
            comma = true;
            char key[16];
            // Eight capital hex digits without punctuation: (0010,0010) has the key "00100010".
            std::snprintf(key, sizeof key, "\"%08" PRIX32 "\":", e->tag);
            m_text += key;
            Element(e, charset);
            // Checked between elements, at about 1 MiB. Long binary values flush on their own
            // inside Base64.
            if (m_text.size() > (1u << 20)) Flush();
        }
        m_text += '}';
    }

    void Element(_DICOMELEMENT *e, const char *charset) {
        const unsigned short vr = e->vr;
        // The code packs the two letters into its high and low byte. Anything but two capitals is
        // labelled UN, but the branches below still work from the stored code.
        char vrText[3] = {static_cast<char>(vr >> 8), static_cast<char>(vr & 0xFF), 0};
        if (!(vrText[0] >= 'A' && vrText[0] <= 'Z' && vrText[1] >= 'A' && vrText[1] <= 'Z')) std::strcpy(vrText, "UN");
        m_text += "{\"vr\":\"";
        m_text += vrText;
        m_text += '"';
        if (HoldsChildren(e)) {
            if (vr == VRCode('S', 'Q')) {
                m_text += ",\"Value\":[";
                bool comma = false;
                for (_DICOMELEMENT *item = V_DicomGetChildElement(m_ds, e, 1); item;
                     item = V_DicomGetNextElement(m_ds, item, 1, 1)) {
                    if (comma) m_text += ',';
                    comma = true;
                    if (HoldsChildren(item)) {
                        Level(item, charset);
                    } else {
                        // An item without children still gets an object, so the positions in the
                        // array match the item numbers.
                        m_text += "{}";
                    }
                }
                m_text += ']';
            } else {
                Encapsulated(e);
            }
            m_text += '}';
            return;
        }
        // An empty element has its "vr" and no value key. Tested before the binary branch, which
        // would write an empty InlineBinary.
        if (e->length == 0) {
            m_text += '}';
            return;
        }
        if (IsBinaryVR(vr)) {
            Binary(e);
            m_text += '}';
            return;
        }
        m_text += ",\"Value\":[";
        Values(e, charset);
        m_text += "]}";
    }

    void Values(_DICOMELEMENT *e, const char *charset) {
        const unsigned short vr = e->vr;
        const std::string bytes = ValueBytes(m_ds, e, e->length);
        // A short read still writes the values that did arrive, but the result of Write becomes
        // false.
        if (bytes.size() != e->length) m_ok = false;
        bool comma = false;
        // Must run before each value is appended; it puts the comma in front of all but the first.
        const auto next = [&] {
            if (comma) m_text += ',';
            comma = true;
        };
        switch (vr) {
            case DICOM_VR_CODE('U', 'S'):
                // The bound drops an incomplete unit at the end: 5 bytes give two values. The
                // other numeric cases work the same way with their own width.
                for (size_t at = 0; at + 2 <= bytes.size(); at += 2) next(), m_text += std::to_string(Unit<uint16_t>(bytes, at));
                return;
            case DICOM_VR_CODE('S', 'S'):
                for (size_t at = 0; at + 2 <= bytes.size(); at += 2) next(), m_text += std::to_string(Unit<int16_t>(bytes, at));
                return;
            case DICOM_VR_CODE('U', 'L'):
                for (size_t at = 0; at + 4 <= bytes.size(); at += 4) next(), m_text += std::to_string(Unit<uint32_t>(bytes, at));
                return;
            case DICOM_VR_CODE('S', 'L'):
                for (size_t at = 0; at + 4 <= bytes.size(); at += 4) next(), m_text += std::to_string(Unit<int32_t>(bytes, at));
                return;
            case DICOM_VR_CODE('U', 'V'):
                for (size_t at = 0; at + 8 <= bytes.size(); at += 8) next(), m_text += std::to_string(Unit<uint64_t>(bytes, at));
                return;
            case DICOM_VR_CODE('S', 'V'):
                for (size_t at = 0; at + 8 <= bytes.size(); at += 8) next(), m_text += std::to_string(Unit<int64_t>(bytes, at));
                return;
            case DICOM_VR_CODE('F', 'L'):
                for (size_t at = 0; at + 4 <= bytes.size(); at += 4) next(), AppendNumber(m_text, Unit<float>(bytes, at));
                return;
            case DICOM_VR_CODE('F', 'D'):
                for (size_t at = 0; at + 8 <= bytes.size(); at += 8) next(), AppendNumber(m_text, Unit<double>(bytes, at));
                return;
            case DICOM_VR_CODE('A', 'T'):
                for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
                    char text[16];
                    // A tag is two 16-bit units, group first, so (0010,0020) gives "00100020". One
                    // 32-bit read on a little-endian host would swap the halves.
                    std::snprintf(text, sizeof text, "\"%04X%04X\"", Unit<uint16_t>(bytes, at), Unit<uint16_t>(bytes, at + 2));
                    next();
                    m_text += text;
                }
                return;
            default:
                break;
        }
        const bool text = IsTextVR(vr);
        // PS3.5 6.1.2.3: the character set applies to these VRs; the others
        // hold the default repertoire only.
        const bool extended = text || vr == DICOM_VR_CODE('S', 'H') || vr == DICOM_VR_CODE('L', 'O');
        // Decoded as a whole before it is split: an ISO 2022 multi-byte
        // character may hold the byte of "\\" or "=" (PS3.5 6.1.2.5.3).
        (void)charset;
        // Utf8Text has already converted the extended texts, so decoding them from UTF-8 again
        // acts as a check: invalid bytes fail and are reread as ISO 8859-1. Selected before the
        // loop because PersonName uses the same decoder.
        m_decoder.Select(extended ? "UTF-8" : "ISO-8859-1");
        for (const std::string &part : Split(extended ? Utf8Text(m_ds, e) : bytes, IsMultiValuedText(vr))) {
            next();
            if (vr == DICOM_VR_CODE('I', 'S') || vr == DICOM_VR_CODE('D', 'S')) {
                AppendDecimal(m_text, part, vr == DICOM_VR_CODE('I', 'S'));
                continue;
            }
            const std::string value = Trim(part, !text);
            if (vr == DICOM_VR_CODE('P', 'N')) {
                PersonName(value);
                continue;
            }
            // Null holds the place of an empty value: "A\\B" in an LO becomes "A", null, "B".
            if (value.empty()) {
                m_text += "null";
                continue;
            }
            AppendJsonString(m_text, m_decoder.Decode(value));
        }
    }

    // PS3.18 F.2.2: the alphabetic, ideographic and phonetic groups.
    void PersonName(const std::string &value) {
        static const char *const kGroups[] = {"Alphabetic", "Ideographic", "Phonetic"};
        std::vector<std::string> groups;
        size_t start = 0;
        // Stops after three groups; text beyond a third "=" is left out.
        for (int i = 0; i < 3; ++i) {
            size_t at = value.find('=', start);
            groups.push_back(value.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos) break;
            start = at + 1;
        }
        std::string object = "{";
        for (size_t i = 0; i < groups.size(); ++i) {
            // An empty group is omitted but still counts as a position, so "=B" gives an object
            // with Ideographic alone.
            if (groups[i].empty()) continue;
            if (object.size() > 1) object += ',';
            object += '"';
            object += kGroups[i];
            object += "\":";
            AppendJsonString(object, m_decoder.Decode(groups[i]));
        }
        object += '}';
        // A bare "{}" has length 2, meaning no group held text, and null is written in its place.
        m_text += object.size() > 2 ? object : "null";
    }

    // Base64 of a byte stream fed in pieces whose size is a multiple of 3.
    void Base64(const unsigned char *bytes, size_t n) {
        static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        size_t i = 0;
        // Three bytes make 24 bits and four digits: "Man" is 0x4D616E, whose top six bits are 19,
        // the digit T, and the whole is "TWFu".
        for (; i + 3 <= n; i += 3) {
            uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | bytes[i + 1] << 8 | bytes[i + 2];
            m_text += kDigits[v >> 18];
            m_text += kDigits[(v >> 12) & 63];
            m_text += kDigits[(v >> 6) & 63];
            m_text += kDigits[v & 63];
        }
        // One or two bytes are left over: "M" gives "TQ==" and "Ma" gives "TWE=". Padding in
        // mid-stream would break the text, so this may happen only in the last call for a value.
        if (i < n) {
            uint32_t v = static_cast<uint32_t>(bytes[i]) << 16 | (i + 1 < n ? bytes[i + 1] << 8 : 0);
            m_text += kDigits[v >> 18];
            m_text += kDigits[(v >> 12) & 63];
            m_text += i + 1 < n ? kDigits[(v >> 6) & 63] : '=';
            m_text += '=';
        }
        if (m_text.size() > (1u << 20)) Flush();
    }

    // Bytes of a stream of pieces, carried over so that only the last
    // piece may end with padding.
    class Base64Stream {
    public:
        explicit Base64Stream(JsonWriter &writer) : m_writer(writer) {}
        void Add(const unsigned char *bytes, size_t n) {
            m_pending.insert(m_pending.end(), bytes, bytes + n);
            // Rounded down to a multiple of 3. An 8-byte item header and a full piece make 49160
            // bytes: 49158 are encoded now and 2 wait for the next Add.
            size_t whole = m_pending.size() - m_pending.size() % 3;
            if (whole >= kPiece) {
                m_writer.Base64(m_pending.data(), whole);
                m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(whole));
            }
        }
        // Call it once, after the last Add. The destructor does not do it, and the bytes still
        // pending would be lost. With nothing pending it writes nothing.
        void Finish() { m_writer.Base64(m_pending.data(), m_pending.size()); }

    private:
        JsonWriter &m_writer;
        std::vector<unsigned char> m_pending;
    };

    // Reads the value piece by piece, so its size does not decide the memory used: 100000 bytes
    // come as 49152, 49152 and 1696. On a failed read it returns false, and the pieces already
    // added stay in the stream.
    bool AddValue(Base64Stream &stream, _DICOMELEMENT *e) {
        std::vector<unsigned char> piece(kPiece);
        for (uint32_t done = 0; done < e->length;) {
            uint32_t n = e->length - done < kPiece ? e->length - done : kPiece;
            if (!m_ds->GetBinaryValue(e, piece.data(), done, n)) return false;
            stream.Add(piece.data(), n);
            done += n;
        }
        return true;
    }

    void Binary(_DICOMELEMENT *e) {
        m_text += ",\"InlineBinary\":\"";
        Base64Stream stream(*this);
        // The stream is finished and the quote closed even after a failed read, which keeps the
        // JSON well formed; m_ok carries the failure.
        if (!AddValue(stream, e)) m_ok = false;
        stream.Finish();
        m_text += '"';
    }

    // PS3.18 F.2.7 leaves encapsulated data to bulk data; inline, it is the
    // items as they lie in the file (PS3.5 A.4): tag, length, fragment.
    void Encapsulated(_DICOMELEMENT *e) {
        m_text += ",\"InlineBinary\":\"";
        Base64Stream stream(*this);
        for (_DICOMELEMENT *item = V_DicomGetChildElement(m_ds, e, 1); item;
             item = V_DicomGetNextElement(m_ds, item, 1, 1)) {
            const uint32_t length = HoldsChildren(item) ? 0 : item->length;
            // The item tag (FFFE,E000) and the length in little-endian order, built byte by byte
            // so that the host's order does not matter: a length of 0x1234 gives 34 12 00 00. An
            // empty item adds its header alone, and no closing delimiter is written after the last
            // one.
            const unsigned char header[8] = {0xFE, 0xFF, 0x00, 0xE0, static_cast<unsigned char>(length),
                                             static_cast<unsigned char>(length >> 8),
                                             static_cast<unsigned char>(length >> 16),
                                             static_cast<unsigned char>(length >> 24)};
            stream.Add(header, sizeof header);
            if (length && !AddValue(stream, item)) m_ok = false;
        }
        stream.Finish();
        m_text += '"';
    }

    VDicomDS *m_ds;
    std::FILE *m_out;
    std::string m_text;
    bool m_meta = false;
    TextDecoder m_decoder;
    // Once false it stays false, so Write reports a failure from anywhere in the walk.
    bool m_ok = true;
};

}  // namespace

// The text has been handed to the stream on return, but the stream itself is not flushed; that is
// left to the caller. False means a value could not be read whole or a write failed, with part of
// the object possibly written already.
bool WriteJson(VDicomDS *ds, std::FILE *out, bool meta) {
    JsonWriter writer(ds, out, meta);
    return writer.Write();
}

}  // namespace tool
