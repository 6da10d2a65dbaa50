// The flat C interface of typed values: thin wrappers over VDicomDS.
#include "vdicom/dataset.h"

extern "C" {

// The wrappers call through ds without testing it, so ds must point to a live data set. A result
// of 0 can mean an empty value as well as an element that was rejected or could not be parsed.
VDICOM_API uint32_t V_DicomGetCountValue(VDicomDS *ds, _DICOMELEMENT *element) { return ds->GetCountValue(element); }
// The typed getters return a view of the values cached with the element, so the caller must not
// free it. Setting the element's value drops that cache and ends the life of the pointer.
VDICOM_API char *V_DicomGetCharValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return ds->GetCharValue(element, index, count);
}
VDICOM_API short *V_DicomGetShortValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return ds->GetShortValue(element, index, count);
}
// The values are 32 bits wide. For larger integers in an IS element use V_DicomGetLong64Value.
VDICOM_API int32_t *V_DicomGetLongValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return ds->GetLongValue(element, index, count);
}
VDICOM_API float *V_DicomGetFloatValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return ds->GetFloatValue(element, index, count);
}
VDICOM_API double *V_DicomGetDoubleValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return ds->GetDoubleValue(element, index, count);
}
// Has the same return type as the char getter but asks for the string kind, so the two can differ
// in the VRs they accept.
VDICOM_API char *V_DicomGetStringValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return ds->GetStringValue(element, index, count);
}
VDICOM_API _VALUEAGE *V_DicomGetAgeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return ds->GetAgeValue(element, index, count);
}
// Returns null for a range as well as for an empty value; V_DicomGetDateRangeValue reads the range
// form.
VDICOM_API _VALUEDATE *V_DicomGetDateValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return ds->GetDateValue(element, index, count);
}
VDICOM_API _VALUETIME *V_DicomGetTimeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index, uint32_t count) {
    return ds->GetTimeValue(element, index, count);
}
// Unlike the date and time getters, this one does not test the record for being unset before
// returning it.
VDICOM_API _VALUEDATETIME *V_DicomGetDateTimeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index,
                                                   uint32_t count) {
    return ds->GetDateTimeValue(element, index, count);
}

// The typed setters replace the element's whole value with count values, and return 1 on success
// or 0 on failure. They do not insert a missing element; V_DicomFindSetValue can.
VDICOM_API unsigned int V_DicomSetCharValue(VDicomDS *ds, _DICOMELEMENT *element, const char *values,
                                            uint32_t count) {
    return ds->SetCharValue(element, values, count);
}
VDICOM_API unsigned int V_DicomSetShortValue(VDicomDS *ds, _DICOMELEMENT *element, const short *values,
                                             uint32_t count) {
    return ds->SetShortValue(element, values, count);
}
VDICOM_API unsigned int V_DicomSetLongValue(VDicomDS *ds, _DICOMELEMENT *element, const int32_t *values,
                                            uint32_t count) {
    return ds->SetLongValue(element, values, count);
}
VDICOM_API unsigned int V_DicomSetFloatValue(VDicomDS *ds, _DICOMELEMENT *element, const float *values,
                                             uint32_t count) {
    return ds->SetFloatValue(element, values, count);
}
VDICOM_API unsigned int V_DicomSetDoubleValue(VDicomDS *ds, _DICOMELEMENT *element, const double *values,
                                              uint32_t count) {
    return ds->SetDoubleValue(element, values, count);
}
// The values pointer is handed on with the string kind, which selects how the formatter reads it.
VDICOM_API unsigned int V_DicomSetStringValue(VDicomDS *ds, _DICOMELEMENT *element, const char *values,
                                              uint32_t count) {
    return ds->SetStringValue(element, values, count);
}
VDICOM_API unsigned int V_DicomSetAgeValue(VDicomDS *ds, _DICOMELEMENT *element, const _VALUEAGE *values,
                                           uint32_t count) {
    return ds->SetAgeValue(element, values, count);
}
// Writes single dates; ranges go through V_DicomSetDateRangeValue.
VDICOM_API unsigned int V_DicomSetDateValue(VDicomDS *ds, _DICOMELEMENT *element, const _VALUEDATE *values,
                                            uint32_t count) {
    return ds->SetDateValue(element, values, count);
}
VDICOM_API unsigned int V_DicomSetTimeValue(VDicomDS *ds, _DICOMELEMENT *element, const _VALUETIME *values,
                                            uint32_t count) {
    return ds->SetTimeValue(element, values, count);
}
VDICOM_API unsigned int V_DicomSetDateTimeValue(VDicomDS *ds, _DICOMELEMENT *element, const _VALUEDATETIME *values,
                                                uint32_t count) {
    return ds->SetDateTimeValue(element, values, count);
}

// The range getters fill the caller's record and return a DICOM_RESULT code, where the plain
// getters return a pointer.
VDICOM_API unsigned short V_DicomGetDateRangeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index,
                                                   _VALUEDATERANGE *range) {
    return ds->GetDateRangeValue(element, index, range);
}
VDICOM_API unsigned short V_DicomGetTimeRangeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index,
                                                   _VALUETIMERANGE *range) {
    return ds->GetTimeRangeValue(element, index, range);
}
VDICOM_API unsigned short V_DicomGetDateTimeRangeValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t index,
                                                       _VALUEDATETIMERANGE *range) {
    return ds->GetDateTimeRangeValue(element, index, range);
}
// Back to the convention of the setters: nonzero is success here, while the range getters above
// use DICOM_RESULT_SUCCESS.
VDICOM_API unsigned int V_DicomSetDateRangeValue(VDicomDS *ds, _DICOMELEMENT *element,
                                                 const _VALUEDATERANGE *ranges, uint32_t count) {
    return ds->SetDateRangeValue(element, ranges, count);
}
VDICOM_API unsigned int V_DicomSetTimeRangeValue(VDicomDS *ds, _DICOMELEMENT *element,
                                                 const _VALUETIMERANGE *ranges, uint32_t count) {
    return ds->SetTimeRangeValue(element, ranges, count);
}
VDICOM_API unsigned int V_DicomSetDateTimeRangeValue(VDicomDS *ds, _DICOMELEMENT *element,
                                                     const _VALUEDATETIMERANGE *ranges, uint32_t count) {
    return ds->SetDateTimeRangeValue(element, ranges, count);
}

// Writes into the caller's array, which must have room for the values asked for, and accepts IS
// elements only.
VDICOM_API uint32_t V_DicomGetLong64Value(VDicomDS *ds, _DICOMELEMENT *element, int64_t *out, uint32_t index,
                                          uint32_t count) {
    return ds->GetLong64Value(element, out, index, count);
}
// Here type names the C type of out, not the element's VR, and the result is the number of values
// written. When count asks for all values, out must have room for everything from index to the
// end.
VDICOM_API uint32_t V_DicomFindGetValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t tag, void *out,
                                        uint32_t index, uint32_t count, short type) {
    return ds->FindGetValue(element, tag, out, index, count, type);
}
// Returns the element that was found or inserted, or null on failure. With a count of 0 it just
// makes sure the element exists.
VDICOM_API _DICOMELEMENT *V_DicomFindSetValue(VDicomDS *ds, _DICOMELEMENT *element, uint32_t tag,
                                              const void *values, uint32_t count, short type) {
    return ds->FindSetValue(element, tag, values, count, type);
}

}  // extern "C"
