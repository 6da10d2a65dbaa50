// The text layout of `vdicom dump`, one line per element in the columns
// dcmdump users know; also how the query/retrieve users print the
// identifiers they receive.
#pragma once

#include <cstdio>
#include <string>

#include "vdicom/dataset.h"

namespace tool {

struct TextDumpOptions {
    // The descriptive names ("Patient's Name") instead of the keywords
    // (PatientName) dcmdump shows.
    bool names = false;
    // Every value whole, as dcmdump +L prints them, instead of shortened
    // to a line's width.
    bool full = false;
};

// Writes one line per element of the set to out, sequences and items
// indented by depth; the meta group (0002) first, as a Part 10 file holds
// it (PS3.10 7.1), or not at all without withMeta. line is scratch space,
// kept by the caller so that a long listing reuses it.
void PrintDataSetText(VDicomDS *ds, bool withMeta, std::string &line, FILE *out = stdout,
                      const TextDumpOptions &options = {});
// One element and, for a sequence, everything below it.
void PrintElementText(VDicomDS *ds, _DICOMELEMENT *e, std::string &line, FILE *out,
                      const TextDumpOptions &options = {});

}  // namespace tool
