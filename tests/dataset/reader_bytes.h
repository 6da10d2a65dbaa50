// Byte-array fixtures for the reader tests: element headers in each
// encoding, items and delimiters, preamble and meta group, built in the test
// rather than kept as files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vdicom/dataset.h"

namespace rdtest {

using Bytes = std::vector<unsigned char>;

// UIDs that Meta and ImplicitMeta write as the transfer syntax (0002,0010). The first three have
// an odd number of characters (17, 19 and 19), so their stored values gain a pad byte; the last
// two have 22 and stay as they are.
constexpr const char *kImplicitLE = "1.2.840.10008.1.2";
constexpr const char *kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char *kExplicitBE = "1.2.840.10008.1.2.2";
constexpr const char *kDeflated = "1.2.840.10008.1.2.1.99";
constexpr const char *kJpegBaseline = "1.2.840.10008.1.2.4.50";

// The encoding is an argument of each call and not a state of the Builder, so one stream can hold
// a little endian meta group followed by a big endian body.
struct Enc {
    bool big;
    bool explicitVR;
};
constexpr Enc kIL{false, false};
constexpr Enc kEL{false, true};
constexpr Enc kEB{true, true};

// True when an explicit header needs a 32-bit length. A VR outside the list counts as long, so OB,
// OW and also an unknown VR give true. Two characters are compared and the rest of the string is
// ignored.
inline bool LongForm(const char *vr) {
    static const char *const kShort[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                         "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
    for (const char *s : kShort)
        if (std::strncmp(s, vr, 2) == 0) return false;
    return true;
}

// Appends bytes in call order, and each appending method returns the builder so that calls chain.
// Lengths and tag order are not checked against what follows; the caller must keep them
// consistent.
class Builder {
public:
    Builder &Raw(const Bytes &b) {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    Builder &Text(const std::string &s) {
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    Builder &U16(uint16_t v, bool big) {
        if (big) {
            Byte(v >> 8), Byte(v);
        } else {
            Byte(v), Byte(v >> 8);
        }
        return *this;
    }
    Builder &U32(uint32_t v, bool big) {
        if (big) return U16(v >> 16, true).U16(v & 0xFFFF, true);
        return U16(v & 0xFFFF, false).U16(v >> 16, false);
    }
    // The group comes first in both byte orders, so this differs from a little endian U32:
    // 0x7FE00010 gives E0 7F 10 00, not 10 00 E0 7F.
    Builder &Tag(uint32_t tag, bool big) { return U16(tag >> 16, big).U16(tag & 0xFFFF, big); }

    // 128 bytes of preamble (byte i is i) and "DICM".
    Builder &Preamble() {
        for (int i = 0; i < 128; ++i) Byte(i);
        return Text("DICM");
    }

    // An element header: explicit with the VR's length form, or implicit.
    Builder &Header(Enc e, uint32_t tag, const char *vr, uint32_t length) {
        Tag(tag, e.big);
        if (!e.explicitVR) return U32(length, e.big);
        Text(std::string(vr, 2));
        // The long form has two zero bytes before its 32-bit length, which makes the header 12
        // bytes instead of 8.
        if (LongForm(vr)) return U16(0, e.big).U32(length, e.big);
        // The short form keeps 16 bits of the length; a value above 65535 would be cut without
        // notice.
        return U16(static_cast<uint16_t>(length), e.big);
    }
    // The value goes in unchanged: no padding to even length and no byte swapping. For a 16-bit
    // number in the stream's byte order use Us.
    Builder &Element(Enc e, uint32_t tag, const char *vr, const Bytes &value) {
        Header(e, tag, vr, static_cast<uint32_t>(value.size()));
        return Raw(value);
    }
    Builder &Element(Enc e, uint32_t tag, const char *vr, const std::string &value) {
        return Element(e, tag, vr, Bytes(value.begin(), value.end()));
    }
    Builder &Us(Enc e, uint32_t tag, uint16_t v) {
        Header(e, tag, "US", 2);
        return U16(v, e.big);
    }
    // Items and delimiters have no VR even in explicit encodings, so they bypass Header. With the
    // default length an ItemEnd must close the item; with a given length exactly that many bytes
    // must follow.
    Builder &Item(Enc e, uint32_t length = DICOM_UNDEFINED_LENGTH) { return Tag(0xFFFEE000u, e.big).U32(length, e.big); }
    Builder &ItemEnd(Enc e) { return Tag(0xFFFEE00Du, e.big).U32(0, e.big); }
    Builder &SequenceEnd(Enc e) { return Tag(0xFFFEE0DDu, e.big).U32(0, e.big); }

    // A file meta group in explicit VR little endian with its group length.
    Builder &Meta(const char *transferSyntax) {
        // Built apart because the group length precedes the elements it counts. For kExplicitLE
        // the three elements take 14 + 34 + 28 = 76 bytes, and 76 is the value written to
        // (0002,0000).
        Builder group;
        group.Element(kEL, 0x00020001u, "OB", Bytes{0, 1});
        group.Element(kEL, 0x00020002u, "UI", Pad(std::string("1.2.840.10008.5.1.4.1.1.7")));
        group.Element(kEL, 0x00020010u, "UI", Pad(std::string(transferSyntax)));
        Header(kEL, 0x00020000u, "UL", 4).U32(static_cast<uint32_t>(group.size()), false);
        return Raw(group.bytes());
    }
    // The same group in implicit VR, as some writers do.
    Builder &ImplicitMeta(const char *transferSyntax) {
        Element(kIL, 0x00020001u, "OB", Bytes{0, 1});
        return Element(kIL, 0x00020010u, "UI", Pad(std::string(transferSyntax)));
    }

    static std::string Pad(std::string s, char pad = '\0') {
        if (s.size() & 1) s += pad;
        return s;
    }

    size_t size() const { return m_bytes.size(); }
    const Bytes &bytes() const { return m_bytes; }
    Bytes &bytes() { return m_bytes; }

private:
    void Byte(unsigned v) { m_bytes.push_back(static_cast<unsigned char>(v)); }
    Bytes m_bytes;
};

// A small image body: patient elements, image pixel elements and native
// Pixel Data of 8 bytes; 12 elements.
inline Builder &ImageBody(Builder &b, Enc e) {
    b.Element(e, 0x00080060u, "CS", std::string("OT"));
    b.Element(e, 0x00100010u, "PN", std::string("Doe^Jane"));
    b.Element(e, 0x00100020u, "LO", std::string("PAT-0042"));
    b.Element(e, 0x0020000Du, "UI", Builder::Pad("1.2.3.4"));
    b.Us(e, 0x00280002u, 1);
    b.Element(e, 0x00280004u, "CS", std::string("MONOCHROME2 "));
    b.Us(e, 0x00280010u, 2);
    b.Us(e, 0x00280011u, 2);
    b.Us(e, 0x00280100u, 16);
    b.Us(e, 0x00280101u, 12);
    b.Us(e, 0x00280103u, 0);
    // Four 16-bit words match the 2 by 2 image above. Each is written in the stream's byte order,
    // so a reader that swaps correctly returns the same numbers for every encoding.
    b.Header(e, 0x7FE00010u, "OW", 8);
    for (uint16_t v : {0x0102, 0x0304, 0x0506, 0x0708}) b.U16(v, e.big);
    return b;
}

}  // namespace rdtest
