// What `vdicom find`, `move` and `get` share on their command lines: the
// titles, the information model, the keys in the dcmtk style
// (-k TAG=VALUE) and the peer; and the identifier built from the keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vdicom/dataset.h"

namespace tool {

// Study root unless -P asks for patient root (PS3.4 C.6.1, C.6.2).
enum class QrModel { PatientRoot, StudyRoot };

struct QrKey {
    uint32_t tag;
    std::string value;  // the text as it goes into the identifier; empty: universal
};

struct QrOptions {
    std::string calling = "VDICOM";
    std::string called = "ANY-SCP";
    QrModel model = QrModel::StudyRoot;
    // --timeout: seconds without a PDU from the peer before the run ends.
    unsigned long idleSeconds = 60;
    // --cancel-after: a C-CANCEL goes out after this many pending
    // responses (0: never).
    unsigned long cancelAfter = 0;
    std::vector<QrKey> keys;  // in command-line order; a later key of a tag replaces an earlier one
    std::vector<std::string> positional;
};

// Takes argv[*i] (and its argument, advancing *i) when it is one of the
// common options. Returns 1 when taken, 0 when not an option of ours, -1
// for a malformed one (the reason in *error).
int TakeQrOption(int argc, char **argv, int *i, QrOptions *options, std::string *error);

// True when the text is one of the options above or of the retrieve
// commands (--out, --dest, --class): tells `vdicom get` that its
// network form is meant.
bool IsQrOptionName(const char *text);

// The C-FIND, C-MOVE or C-GET SOP class of the model (service 'F', 'M'
// or 'G').
const char *QrSopClass(QrModel model, char service);

// Fills ds with the keys, each in its tag-dictionary VR, adding
// QueryRetrieveLevel = defaultLevel when no key gives one. False with
// the reason in *error for a key no value of its VR can be made from.
bool BuildIdentifier(const QrOptions &options, const char *defaultLevel, VDicomDS &ds, std::string *error);

}  // namespace tool
