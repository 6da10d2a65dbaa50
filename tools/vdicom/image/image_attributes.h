// The image attributes of Pixel Data elements as `vdicom info` and
// `vdicom frames` print them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "vdicom/dataset.h"

namespace tool {

// Every Pixel Data element of the set, nested ones included, in depth-first
// order.
std::vector<_DICOMELEMENT *> PixelDataElements(VDicomDS *ds);

// Where an element sits: "(7FE0,0010)" for the top level, else the path of
// sequences and items down to it.
std::string ElementPath(VDicomDS *ds, _DICOMELEMENT *element);

// Prints the attributes of one Pixel Data element, each line indented.
void PrintImageAttributes(std::FILE *out, VDicomDS *ds, _DICOMELEMENT *element, const char *indent);

}  // namespace tool
