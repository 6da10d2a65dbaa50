// Element shortcuts the waveform code reads and writes items with: direct
// children of an item (or of the top level when the parent is null), typed
// values in and out, code items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vdicom/dataset.h"
#include "waveform/model.h"

namespace vdicom::detail::wave {

constexpr uint32_t kItem = 0xFFFEE000u;

constexpr unsigned short VR(char a, char b) { return DICOM_VR_CODE(a, b); }

_DICOMELEMENT *Child(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
// The child with the tag, inserted with vr when missing.
_DICOMELEMENT *Ensure(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr);
uint32_t CountItems(VDicomDS &ds, _DICOMELEMENT *sequence);
_DICOMELEMENT *ItemAt(VDicomDS &ds, _DICOMELEMENT *sequence, uint32_t index);
_DICOMELEMENT *AddItem(VDicomDS &ds, _DICOMELEMENT *sequence, uint32_t index = DICOM_APPEND);

bool PutString(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr, const std::string &text);
bool PutStrings(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr,
                const std::vector<std::string> &texts);
bool PutDoubles(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const std::vector<double> &values);
bool PutDouble(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, double value);
bool PutUS(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const std::vector<uint16_t> &values);
bool PutLongs(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr,
              const std::vector<int32_t> &values);
bool PutDateTimes(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const std::vector<_VALUEDATETIME> &values);
// Raw little-endian bytes of an OB or OW value, padded to even length
// (PS3.5 7.1.1: every value has an even length).
bool PutBytes(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr, std::vector<uint8_t> bytes);

std::optional<std::string> GetString(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
std::vector<std::string> GetStrings(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
std::optional<std::vector<double>> GetDoubles(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
std::optional<double> GetDouble(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
std::optional<std::vector<uint16_t>> GetUS(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
std::optional<std::vector<int32_t>> GetLongs(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
std::optional<std::vector<_VALUEDATETIME>> GetDateTimes(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
// The value bytes in little-endian order whatever VR the element carries,
// so that a value of 16-bit words reads alike from OB, OW or UN.
std::optional<std::vector<uint8_t>> GetBytes(VDicomDS &ds, _DICOMELEMENT *element);

// A one-item code sequence holding the record's set fields.
bool PutCode(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const tagDICOMCODESEQUENCEITEM &code);
// The first item of the code sequence; nothing when the sequence or the
// item is missing.
std::optional<CodeItem> GetCode(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);

// An annotation's elements, as AddAnnotation keeps them and the Waveform
// Annotation Sequence items hold them.
bool PutAnnotation(VDicomDS &ds, _DICOMELEMENT *item, const AnnotationData &annotation);
void GetAnnotation(VDicomDS &ds, _DICOMELEMENT *item, AnnotationData &annotation);

}  // namespace vdicom::detail::wave
