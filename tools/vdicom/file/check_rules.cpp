#include "check_rules.h"

#include <cstdlib>

#include "common/element_path.h"
#include "common/element_view.h"
#include "common/value_form.h"

namespace tool {
namespace {

constexpr uint32_t kSamplesPerPixel = 0x00280002u;
constexpr uint32_t kPhotometric = 0x00280004u;
constexpr uint32_t kPlanarConfiguration = 0x00280006u;
constexpr uint32_t kPixelPaddingValue = 0x00280120u;
constexpr uint32_t kPixelPaddingRangeLimit = 0x00280121u;
constexpr uint32_t kSopClass = 0x00080016u;
constexpr const char *kCTImage = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char *kMRImage = "1.2.840.10008.5.1.4.1.1.4";

// An attribute's enumerated values; value is the position the list
// applies to (0: every value), classUid limits the row to one IOD.
struct Enumerated {
    uint32_t tag;
    unsigned value;
    const char *classUid;
    const char *section;
    std::vector<const char *> values;
};

const std::vector<Enumerated> &Table() {
    static const std::vector<Enumerated> table = {
        {0x00100040u, 0, nullptr, "PS3.3 C.7.1.1", {"M", "F", "O"}},
        {0x00200060u, 0, nullptr, "PS3.3 C.7.3.1", {"R", "L"}},
        {0x00080008u, 1, nullptr, "PS3.3 C.7.6.1.1.2", {"ORIGINAL", "DERIVED"}},
        {0x00080008u, 2, nullptr, "PS3.3 C.7.6.1.1.2", {"PRIMARY", "SECONDARY"}},
        {0x00280301u, 0, nullptr, "PS3.3 C.7.6.1", {"YES", "NO"}},
        {0x00282110u, 0, nullptr, "PS3.3 C.7.6.1.1.5", {"00", "01"}},
        {0x00280103u, 0, nullptr, "PS3.3 C.7.6.3", {"0", "1"}},
        {kPlanarConfiguration, 0, nullptr, "PS3.3 C.7.6.3", {"0", "1"}},
        {kSamplesPerPixel, 0, kCTImage, "PS3.3 C.8.2.1.1.2", {"1"}},
        {kPhotometric, 0, kCTImage, "PS3.3 C.8.2.1.1.1", {"MONOCHROME1", "MONOCHROME2"}},
        {kSamplesPerPixel, 0, kMRImage, "PS3.3 C.8.3.1.1.2", {"1"}},
        {kPhotometric, 0, kMRImage, "PS3.3 C.8.3.1.1.1", {"MONOCHROME1", "MONOCHROME2"}},
    };
    return table;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t start = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    return s.substr(start);
}

// The values of an element as DICOM text, one string each.
std::vector<std::string> Values(VDicomDS *ds, _DICOMELEMENT *e) {
    std::vector<std::string> out;
    if (HoldsChildren(e) || e->length == 0) return out;
    const std::string text = DicomValueText(ds, e);
    size_t start = 0;
    for (;;) {
        const size_t bs = text.find('\\', start);
        out.push_back(Trimmed(text.substr(start, bs == std::string::npos ? std::string::npos : bs - start)));
        if (bs == std::string::npos) break;
        start = bs + 1;
    }
    return out;
}

std::string TopValue(VDicomDS *ds, uint32_t tag, bool *present) {
    _DICOMELEMENT *e = FindChild(ds, nullptr, tag);
    *present = e != nullptr;
    const std::vector<std::string> values = e ? Values(ds, e) : std::vector<std::string>{};
    return values.empty() ? std::string() : values.front();
}

std::string List(const std::vector<const char *> &values) {
    std::string out;
    for (const char *v : values) out += (out.empty() ? "" : ", ") + std::string(v);
    return out;
}

void CheckEnumerated(VDicomDS *ds, const std::string &sopClass, std::vector<RuleFinding> *out) {
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1)) {
        if (HoldsChildren(e) || e->length == 0) continue;
        const bool top = V_DicomGetParentElement(ds, e) == nullptr;
        for (const Enumerated &row : Table()) {
            if (row.tag != e->tag) continue;
            // Image Type's positions and the IOD rows speak of the image
            // itself, not of the items that describe others.
            if ((row.value || row.classUid) && !top) continue;
            if (row.classUid && sopClass != row.classUid) continue;
            const std::vector<std::string> values = Values(ds, e);
            for (size_t i = 0; i < values.size(); ++i) {
                if (row.value && i + 1 != row.value) continue;
                // An empty value of a type 2 attribute, or of a later
                // position, is no value to judge.
                if (values[i].empty()) continue;
                bool known = false;
                for (const char *v : row.values) known = known || values[i] == v;
                if (known) continue;
                std::string text = "\"" + values[i] + "\" is not an enumerated value";
                if (values.size() > 1) text += " of value " + std::to_string(i + 1);
                out->push_back({Severity::kError, e, e->tag, text + " (" + List(row.values) + "; " + row.section + ")"});
            }
        }
    }
}

// The IODs whose Modality LUT module is the plain one of PS3.3 C.11.1: CT
// and DX restrict it in their own image modules, MR has none.
bool PlainModalityLut(const std::string &sopClass) {
    for (const char *uid : {"1.2.840.10008.5.1.4.1.1.7", "1.2.840.10008.5.1.4.1.1.1", "1.2.840.10008.5.1.4.1.1.12.1",
                            "1.2.840.10008.5.1.4.1.1.12.2"})
        if (sopClass == uid) return true;
    return false;
}

void CheckModalityLut(VDicomDS *ds, std::vector<RuleFinding> *out) {
    constexpr uint32_t kSequence = 0x00283000u, kIntercept = 0x00281052u, kSlope = 0x00281053u, kType = 0x00281054u;
    const bool sequence = FindChild(ds, nullptr, kSequence) != nullptr;
    const bool intercept = FindChild(ds, nullptr, kIntercept) != nullptr;
    // PS3.3 C.11.1: slope and type come with the intercept, the intercept
    // whenever the module is there without the sequence.
    if (intercept) {
        for (uint32_t tag : {kSlope, kType})
            if (!FindChild(ds, nullptr, tag))
                out->push_back({Severity::kError, nullptr, tag,
                                "type 1C attribute missing: Rescale Intercept is present (PS3.3 C.11.1)"});
    } else if (!sequence && (FindChild(ds, nullptr, kSlope) || FindChild(ds, nullptr, kType))) {
        out->push_back({Severity::kError, nullptr, kIntercept,
                        "type 1C attribute missing: Rescale Slope or Type is present without a Modality LUT Sequence "
                        "(PS3.3 C.11.1)"});
    }
}

void CheckConditions(VDicomDS *ds, std::vector<RuleFinding> *out) {
    bool present = false;
    const std::string samplesText = TopValue(ds, kSamplesPerPixel, &present);
    const bool haveSamples = present && !samplesText.empty();
    const long samples = haveSamples ? std::strtol(samplesText.c_str(), nullptr, 10) : 0;
    _DICOMELEMENT *planar = FindChild(ds, nullptr, kPlanarConfiguration);
    // PS3.3 C.7.6.3: required if Samples per Pixel is greater than 1, and
    // not present otherwise.
    if (haveSamples && samples > 1 && !planar)
        out->push_back({Severity::kError, nullptr, kPlanarConfiguration,
                        "type 1C attribute missing: Samples per Pixel is " + samplesText + " (PS3.3 C.7.6.3)"});
    if (haveSamples && samples == 1 && planar)
        out->push_back({Severity::kError, planar, kPlanarConfiguration,
                        "present although Samples per Pixel is 1 (type 1C, not present otherwise; PS3.3 C.7.6.3)"});
    // PS3.3 C.7.5.1.1.2: a padding range needs its other end.
    if (FindChild(ds, nullptr, kPixelPaddingRangeLimit) && !FindChild(ds, nullptr, kPixelPaddingValue))
        out->push_back({Severity::kError, nullptr, kPixelPaddingValue,
                        "type 1C attribute missing: Pixel Padding Range Limit is present (PS3.3 C.7.5.1.1.2)"});
    // PS3.3 C.7.6.3: the palette descriptors come with PALETTE COLOR.
    if (TopValue(ds, kPhotometric, &present) == "PALETTE COLOR") {
        for (uint32_t tag : {0x00281101u, 0x00281102u, 0x00281103u})
            if (!FindChild(ds, nullptr, tag))
                out->push_back({Severity::kError, nullptr, tag,
                                "type 1C attribute missing: Photometric Interpretation is PALETTE COLOR (PS3.3 C.7.6.3)"});
    }
}

}  // namespace

std::vector<RuleFinding> CheckAttributeRules(VDicomDS *ds) {
    std::vector<RuleFinding> out;
    bool present = false;
    const std::string sopClass = TopValue(ds, kSopClass, &present);
    CheckEnumerated(ds, sopClass, &out);
    CheckConditions(ds, &out);
    if (PlainModalityLut(sopClass)) CheckModalityLut(ds, &out);
    return out;
}

}  // namespace tool
