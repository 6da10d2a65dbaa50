#include "decoded_text.h"

#include "vdicom/dataset.h"

namespace qr {
namespace {

constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }
constexpr uint32_t kCharacterSet = DICOM_TAG(0x0008, 0x0005);
// Any text element serves: the decoding depends on the character set alone.
constexpr uint32_t kTextValue = DICOM_TAG(0x0040, 0xA160);
// Distinct values a matching run keeps decoded.
constexpr size_t kCacheLimit = 65536;

bool Store(VDicomDS &ds, _DICOMELEMENT *e, const std::string &bytes) {
    if (bytes.empty()) return ds.SetBinaryValue(e, nullptr, 0) != 0;
    return ds.SetBinaryValue(e, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
}

}  // namespace

bool IsCharsetVR(unsigned short vr) {
    return vr == VR('S', 'H') || vr == VR('L', 'O') || vr == VR('U', 'C') || vr == VR('S', 'T') ||
           vr == VR('L', 'T') || vr == VR('U', 'T') || vr == VR('P', 'N');
}

bool NeedsDecoding(const std::string &bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80 || c == 0x1B) return true;
    return false;
}

TextDecoder::TextDecoder() = default;
TextDecoder::~TextDecoder() = default;

const std::string &TextDecoder::Decode(const std::string &charset, const std::string &bytes) {
    if (!NeedsDecoding(bytes)) return bytes;
    // Most queries meet no such text: the scratch set is made on first need.
    if (!m_ds) {
        m_ds.reset(new VDicomDS);
        m_charset = m_ds->InsertElement(nullptr, 0, kCharacterSet, VR('C', 'S'), 0, 0);
        m_text = m_ds->InsertElement(nullptr, 0, kTextValue, VR('U', 'T'), 0, 0);
    }
    if (!m_charset || !m_text) return bytes;
    std::string key = charset;
    key += '\n';  // in no (0008,0005) value
    key += bytes;
    auto found = m_cache.find(key);
    if (found != m_cache.end()) return found->second;
    if (m_cache.size() >= kCacheLimit) m_cache.clear();
    if ((!m_haveCurrent || charset != m_current) && Store(*m_ds, m_charset, charset)) {
        m_current = charset;
        m_haveCurrent = true;
    }
    std::string text;
    if (m_haveCurrent && m_current == charset && Store(*m_ds, m_text, bytes)) {
        const uint32_t size = m_ds->GetUtf8Value(m_text, nullptr, 0);
        if (size > 0) {
            text.assign(size, '\0');
            if (m_ds->GetUtf8Value(m_text, text.data(), size) == size) text.resize(size - 1);
            else text.clear();
        }
    }
    // A value that cannot be read stays as its bytes.
    if (text.empty()) text = bytes;
    return m_cache.emplace(std::move(key), std::move(text)).first->second;
}

}  // namespace qr
