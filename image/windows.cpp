// Windows of the VOI transformation: the values of Window Center
// (0028,1050), Window Width (0028,1051) and Window Center & Width
// Explanation (0028,1055), PS3.3 C.11.2.1.2.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image/lut_values.h"

using namespace vdicom::detail;

namespace {

// Reads, writes and deletes the display windows of a data set, where window n is spread over value
// n of three parallel multi-valued elements. Reading takes the number of windows from the centres
// alone, then fetches centre, width and explanation at the same index. Writing first checks the
// index against both numeric elements, then stores centre, width and explanation in that order,
// each by reading the whole value list, changing one entry and writing the list back. Deletion
// works on all windows at once. The exported C functions at the end forward to the methods.
constexpr uint32_t kWindowCenter = 0x00281050u;
constexpr uint32_t kWindowWidth = 0x00281051u;
constexpr uint32_t kWindowExplanation = 0x00281055u;
// More values than any modality writes; a larger count is a damaged value.
constexpr uint32_t kMaxWindowValues = 30;

// Fails for an absent element as well as for an index past its values, so callers need no check of
// their own. Success means that exactly one value was converted to double.
bool ReadNumber(VDicomDS &ds, uint32_t tag, uint32_t index, double *out) {
    _DICOMELEMENT *e = FindIn(ds, nullptr, tag);
    if (!e || index >= ds.GetCountValue(e)) return false;
    return ds.FindGetValue(nullptr, tag, out, index, 1, DICOM_VALUE_DOUBLE) == 1;
}

// Stores value index of a DS element, appending when index is past its
// values.
unsigned short StoreNumber(VDicomDS &ds, uint32_t tag, uint32_t index, double value) {
    // An existing element is loaded whole because the write at the end replaces its complete value
    // list, not one entry.
    _DICOMELEMENT *e = FindIn(ds, nullptr, tag);
    std::vector<double> values;
    if (e) {
        const uint32_t n = ds.GetCountValue(e);
        if (n >= kMaxWindowValues) return DICOM_RESULT_BAD_ITEM;
        if (n) {
            const double *v = ds.GetDoubleValue(e, 0, n);
            if (!v) return DICOM_RESULT_READ_FAILED;
            values.assign(v, v + n);
        }
    } else {
        e = FindOrInsert(ds, nullptr, tag, 0);
        if (!e) return DICOM_RESULT_WRITE_FAILED;
    }
    // With two values stored, index 0 or 1 replaces, index 2 appends and index 3 is refused. A
    // newly inserted element has no values, so it accepts index 0 only.
    if (index < values.size()) values[index] = value;
    else if (index == values.size()) values.push_back(value);
    else return DICOM_RESULT_BAD_PARAMETER;
    return ds.SetDoubleValue(e, values.data(), static_cast<uint32_t>(values.size())) ? DICOM_RESULT_SUCCESS
                                                                                     : DICOM_RESULT_WRITE_FAILED;
}

// Unlike the numbers, explanations may be fewer than the windows, so an index past the end is
// filled up with empty values instead of being refused.
unsigned short StoreExplanation(VDicomDS &ds, uint32_t index, const char *text) {
    _DICOMELEMENT *e = FindIn(ds, nullptr, kWindowExplanation);
    std::vector<std::string> values;
    if (e) {
        const uint32_t n = ds.GetCountValue(e);
        if (n >= kMaxWindowValues) return DICOM_RESULT_BAD_ITEM;
        const char *v = n ? ds.GetStringValue(e, 0, n) : nullptr;
        // The values lie one after another, each ending in NUL, so the step is the string length
        // plus one. An empty value still takes its one byte.
        for (uint32_t i = 0; v && i < n; ++i, v += std::strlen(v) + 1) values.emplace_back(v);
    } else {
        e = FindOrInsert(ds, nullptr, kWindowExplanation, 0);
        if (!e) return DICOM_RESULT_WRITE_FAILED;
    }
    // Empty values keep the explanation of each window at its window's
    // position (PS3.3 C.11.2.1.2: value n explains window n).
    if (index < values.size()) values[index] = text;
    else {
        // With one explanation stored and index 2, the list grows to two entries, the second
        // empty, and the text then lands at position 2.
        values.resize(std::min<size_t>(index, kMaxWindowValues));
        values.emplace_back(text);
    }
    // Same layout as on reading: "A", an empty value and "B" become A, NUL, NUL, B, NUL with a
    // count of 3.
    std::string laid;
    for (const std::string &v : values) laid.append(v).push_back('\0');
    return ds.SetStringValue(e, laid.data(), static_cast<uint32_t>(values.size())) ? DICOM_RESULT_SUCCESS
                                                                                   : DICOM_RESULT_WRITE_FAILED;
}

}  // namespace

unsigned short VDicomDS::GetWindowCount(uint32_t *count) {
    if (!count) return DICOM_RESULT_BAD_PARAMETER;
    // No centre element means zero windows, which is a success and not an error.
    _DICOMELEMENT *e = FindIn(*this, nullptr, kWindowCenter);
    *count = e ? GetCountValue(e) : 0;
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::GetWindow(uint32_t index, DICOMWINDOWATTRIBS *window, uint32_t size, uint32_t) {
    if (!window) return DICOM_RESULT_BAD_PARAMETER;
    if (size != DICOM_WINDOW_ATTRIBS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE;
    // Cleared before the index is checked, so a failure from here on leaves no stale data of the
    // caller in the structure.
    std::memset(window, 0, sizeof *window);
    window->uStructSize = DICOM_WINDOW_ATTRIBS_SIZE;
    uint32_t count = 0;
    GetWindowCount(&count);
    if (index >= count) return DICOM_RESULT_BAD_PARAMETER;
    // The index was checked against the centres only; if there are fewer widths, the read fails
    // here.
    if (!ReadNumber(*this, kWindowCenter, index, &window->centre) ||
        !ReadNumber(*this, kWindowWidth, index, &window->width))
        return DICOM_RESULT_READ_FAILED;
    // The explanation is optional, so its absence does not fail the call.
    ReadText(*this, FindIn(*this, nullptr, kWindowExplanation), index, window->explanation, sizeof window->explanation);
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::SetWindow(uint32_t index, const DICOMWINDOWATTRIBS *window, uint32_t) {
    if (!window) return DICOM_RESULT_NULL_STRUCT;
    if (window->uStructSize != DICOM_WINDOW_ATTRIBS_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    // NaN and infinity have no decimal string form in a data set.
    if (!std::isfinite(window->centre) || !std::isfinite(window->width)) return DICOM_RESULT_BAD_PARAMETER;
    char text[65];
    CopyText(text, window->explanation, sizeof text);
    // Value n of each element belongs to window n (PS3.3 C.11.2.1.2): a
    // window can only replace one or follow the last.
    for (uint32_t tag : {kWindowCenter, kWindowWidth}) {
        // Both elements are checked before either is written, so an index that would leave a gap
        // changes nothing.
        _DICOMELEMENT *e = FindIn(*this, nullptr, tag);
        if (index > (e ? GetCountValue(e) : 0)) return DICOM_RESULT_BAD_PARAMETER;
    }
    if (unsigned short r = StoreNumber(*this, kWindowCenter, index, window->centre)) return r;
    if (unsigned short r = StoreNumber(*this, kWindowWidth, index, window->width)) return r;
    _DICOMELEMENT *e = FindIn(*this, nullptr, kWindowExplanation);
    // An empty text creates no element, but where one exists it is still stored, so that a
    // replaced window does not keep its old explanation.
    if (!text[0] && !e) return DICOM_RESULT_SUCCESS;
    return StoreExplanation(*this, index, text);
}

unsigned short VDicomDS::DeleteWindow(uint32_t) {
    // All three go together, since a remaining one would have values without a matching window.
    for (uint32_t tag : {kWindowCenter, kWindowWidth, kWindowExplanation}) DeleteIn(*this, nullptr, tag);
    return DICOM_RESULT_SUCCESS;
}

// These wrappers call straight through ds, so it must point to a live data set.
VDICOM_API unsigned short V_DicomGetWindowCount(VDicomDS *ds, uint32_t *count) { return ds->GetWindowCount(count); }
VDICOM_API unsigned short V_DicomGetWindow(VDicomDS *ds, uint32_t index, DICOMWINDOWATTRIBS *window, uint32_t size,
                                           uint32_t flags) {
    return ds->GetWindow(index, window, size, flags);
}
VDICOM_API unsigned short V_DicomSetWindow(VDicomDS *ds, uint32_t index, const DICOMWINDOWATTRIBS *window,
                                           uint32_t flags) {
    return ds->SetWindow(index, window, flags);
}
VDICOM_API unsigned short V_DicomDeleteWindow(VDicomDS *ds, uint32_t flags) { return ds->DeleteWindow(flags); }
