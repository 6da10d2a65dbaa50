// Text values read under their Specific Character Set (PS3.5 6.1) for the
// matching: a key in one character set matches a stored value in another
// when both say the same in Unicode.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

class VDicomDS;
struct _DICOMELEMENT;

namespace qr {

// The VRs whose text the Specific Character Set governs (PS3.5 6.1.2.3).
bool IsCharsetVR(unsigned short vr);
// Bytes that read differently under some character set: beyond 7 bits, or
// an ISO 2022 escape. Text without them is the same in every set.
bool NeedsDecoding(const std::string &bytes);

class TextDecoder {
public:
    TextDecoder();
    ~TextDecoder();
    TextDecoder(const TextDecoder &) = delete;
    TextDecoder &operator=(const TextDecoder &) = delete;

    // bytes in UTF-8, read under charset (a (0008,0005) value as stored,
    // "" for the default repertoire); bytes that need no decoding come back
    // as they are.
    const std::string &Decode(const std::string &charset, const std::string &bytes);

private:
    std::unique_ptr<VDicomDS> m_ds;
    _DICOMELEMENT *m_charset = nullptr;
    _DICOMELEMENT *m_text = nullptr;
    std::string m_current;
    bool m_haveCurrent = false;
    std::unordered_map<std::string, std::string> m_cache;
};

}  // namespace qr
