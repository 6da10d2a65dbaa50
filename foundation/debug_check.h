// The element check that a data set runs on every element argument while a
// debug callback is installed: an element that is not a node of the set's
// own tree is reported with code 256 and the operation fails harmlessly.
#pragma once

#include "vdicom/frame.h"

namespace vdicom::detail {

constexpr unsigned short kDebugForeignElement = 256;

// Returns true when the operation must not go on: a callback is installed
// and the node is not part of the tree (the callback has been told).
template <class Element, class Callback>
bool RejectForeignElement(const VDicomTree &tree, Element *element, Callback callback, void *user) {
    if (!callback) return false;
    if (element && tree.Exists(reinterpret_cast<_DICOMLINK *>(element))) return false;
    callback(element, kDebugForeignElement, user);
    return true;
}

}  // namespace vdicom::detail
