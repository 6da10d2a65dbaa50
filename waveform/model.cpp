/*
 * Keeps plain pointer records in step with the values that own their data, and translates sample
 * interpretation codes to and from text. A record points into its own object, so Refresh must
 * follow any change to the values, and the record is usable only while that object lives. An
 * annotation's record points on to the records inside its code items, which must have been
 * refreshed themselves.
 */
#include "waveform/model.h"

#include <strings.h>

namespace vdicom::detail {

namespace {
// Unset gives null and a set but empty string gives a pointer to "", so a record keeps the two
// apart.
char *Text(std::optional<std::string> &s) { return s ? s->data() : nullptr; }
std::optional<std::string> Copy(const char *s) {
    if (!s) return std::nullopt;
    return std::string(s);
}
}  // namespace

// The record is left out of the copy, since its pointers would lead into the other item; Refresh
// builds it anew from this item's values.
CodeItem &CodeItem::operator=(const CodeItem &other) {
    if (this != &other) {
        value = other.value;
        scheme = other.scheme;
        version = other.version;
        meaning = other.meaning;
        context = other.context;
        mapping = other.mapping;
        creator = other.creator;
        groupVersion = other.groupVersion;
        localVersion = other.localVersion;
    }
    Refresh();
    return *this;
}

void CodeItem::Clear() { *this = CodeItem(); }

// Copies everything s points to, so s may go away afterwards. It must not be this item's own
// record, whose date pointers lead into the fields reset below.
void CodeItem::Assign(const tagDICOMCODESEQUENCEITEM &s) {
    value = Copy(s.pszCodeValue);
    scheme = Copy(s.pszCodingSchemeDesignator);
    version = Copy(s.pszCodingSchemeVersion);
    meaning = Copy(s.pszCodeMeaning);
    context = Copy(s.pszContextIdentifier);
    mapping = Copy(s.pszMappingResource);
    creator = Copy(s.pszContextGroupExtensionCreatorUID);
    groupVersion.reset();
    localVersion.reset();
    if (s.pContextGroupVersion) groupVersion = *s.pContextGroupVersion;
    if (s.pContextGroupLocalVersion) localVersion = *s.pContextGroupLocalVersion;
    Refresh();
}

bool CodeItem::Empty() const {
    return !value && !scheme && !version && !meaning && !context && !mapping && !creator && !groupVersion &&
           !localVersion;
}

void CodeItem::Refresh() {
    record.uStructSize = DICOM_CODE_SEQUENCE_ITEM_SIZE;
    record.pszCodeValue = Text(value);
    record.pszCodingSchemeDesignator = Text(scheme);
    record.pszCodingSchemeVersion = Text(version);
    record.pszCodeMeaning = Text(meaning);
    record.pszContextIdentifier = Text(context);
    record.pszMappingResource = Text(mapping);
    record.pContextGroupVersion = groupVersion ? &*groupVersion : nullptr;
    record.pContextGroupLocalVersion = localVersion ? &*localVersion : nullptr;
    record.pszContextGroupExtensionCreatorUID = Text(creator);
}

void AnnotationData::Refresh() {
    record = tagDICOMWAVEFORMANNOTATION{};
    record.uStructSize = DICOM_WAVEFORM_ANNOTATION_SIZE;
    record.pszUnformattedTextValue = text ? text->data() : nullptr;
    record.pCodedName = name ? &name->record : nullptr;
    record.pCodedValue = value ? &value->record : nullptr;
    record.pNumericValue = numbers.empty() ? nullptr : numbers.data();
    record.uNumericValueCount = static_cast<uint32_t>(numbers.size());
    record.pMeasurementUnits = units ? &units->record : nullptr;
    record.nTemporalRangeType = rangeType;
    record.pReferencedSamplePositions = positions.empty() ? nullptr : positions.data();
    record.pReferencedTimeOffsets = offsets.empty() ? nullptr : offsets.data();
    record.pReferencedDateTime = dateTimes.empty() ? nullptr : dateTimes.data();
    // One count serves all three lists, so it fits only when a single list is filled, as
    // GetAnnotation leaves them: 0 positions, 2 offsets and 0 dates give 2.
    record.uReferencedCount =
        static_cast<uint32_t>(positions.size() + offsets.size() + dateTimes.size());
    record.pnAnnotationGroupNumber = groupNumber ? &*groupNumber : nullptr;
}

namespace {
const char *const kInterpretations[] = {"SS", "US", "SB", "UB", "MB", "AB"};
}

const char *InterpretationText(unsigned short interpretation) {
    return interpretation < 6 ? kInterpretations[interpretation] : "SS";
}

// Ignores case, so "ub" gives 3. A null or unknown text reads as SS, the same fallback as in
// InterpretationText.
unsigned short InterpretationCode(const char *text) {
    for (unsigned short i = 0; i < 6; ++i)
        if (text && strcasecmp(text, kInterpretations[i]) == 0) return i;
    return DICOM_SAMPLE_INTERPRETATION_SS;
}

}  // namespace vdicom::detail
