// What the pstate commands share.
#pragma once

#include <string>
#include <vector>

#include "command.h"
#include "vdicom/presentation.h"

namespace tool::pstate {

constexpr const char *kGspsClass = "1.2.840.10008.5.1.4.1.1.11.1";

bool IsHelp(const char *arg);
int Help(const tool::Command &command);
std::string NewUid();
// Upper-cases the text and tells whether it is a CS of at most 16
// characters of A-Z, 0-9, _ and space (labels, layer names).
bool ToCodeString(std::string &text);
_DICOMELEMENT *Top(VDicomDS &ds, uint32_t tag);
_DICOMELEMENT *In(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag);
std::string Text(VDicomDS &ds, _DICOMELEMENT *e);
bool SetText(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, const std::string &text);
// A state for the image: SOP common, patient, study and series, the
// identification (label in CS form, checked by the caller), the displayed
// area, VOI and modality transformations of the image and the file meta
// information; no image reference yet.
bool BuildState(VDicomDS &ps, VDicomDS &image, const std::string &label, const std::string &description,
                std::string *error);
// A graphic object of an annotation item with all its points (into
// points, which the record points at); the result of GetGraphicObjectInfo.
unsigned short ReadGraphicObject(VDicomDS &ps, _DICOMELEMENT *item, uint32_t index, tagDICOMGRAPHICOBJECT &g,
                                 std::vector<tagDICOMANNPOINT> &points);
// Removes the conditional elements the library leaves empty.
void DropEmptyConditionals(VDicomDS &ps);

}  // namespace tool::pstate
