// Writing an instance received with C-STORE (as a storage provider, or as
// the user of a C-GET) to a folder as a Part 10 file.
#pragma once

#include <string>

#include "vdicom/dataset.h"
#include "vdicom/net.h"

namespace tool {

// Our implementation class UID (PS3.7 D.3.3.2), a UUID-derived UID, and
// version name.
constexpr const char *kImplementationClass = "2.25.265218398473254896305287460317829310471";
constexpr const char *kImplementationVersion = "VDICOM_01";

// A storage SOP class: under 1.2.840.10008.5.1.4.1.1, or one the UID
// dictionary names "... Storage" that is no commitment or directory class.
bool IsStorageClass(const char *uid);

// Writes data to dir/<sopInstance>.dcm with its meta information (PS3.10
// 7.1), in the encoding the set arrived in. The file is written beside
// its final name and renamed when complete, so a reader never sees half
// of it. The instance UID must be a UID, since it becomes the file's name;
// the source title (0002,0016) is the peer's on the association of net.
// False with the reason in *error (when given) on failure.
bool WriteReceivedInstance(VDicomNet &net, const char *sopClass, const char *sopInstance, VDicomDS *data,
                           const std::string &dir, std::string *error);

}  // namespace tool
