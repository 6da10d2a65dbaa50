// What the storage providers (storescp, serve) share: which SOP classes
// and transfer syntaxes they accept, and how a received instance becomes a
// Part 10 file in their folder.
#pragma once

#include <string>

class VDicomDS;
class VDicomNet;

namespace tool {

// Our implementation class UID (PS3.7 D.3.3.2), a UUID-derived UID, and
// the version name that goes with it.
constexpr const char *kImplementationClass = "2.25.265218398473254896305287460317829310471";
constexpr const char *kImplementationVersion = "VDICOM_01";

// PS3.7 C.4.2: statuses of C-STORE.
constexpr unsigned short kStoreSuccess = 0x0000;
constexpr unsigned short kStoreOutOfResources = 0xA700;
constexpr unsigned short kStoreCannotUnderstand = 0xC000;
constexpr unsigned short kStoreNoSuchClass = 0x0122;

// A storage SOP class: under 1.2.840.10008.5.1.4.1.1., or a SOP class of
// the UID dictionary named "... Storage" (not commitment, not a directory).
bool IsStorageClass(const char *uid);
// A transfer syntax a provider takes a data set in: one our writer can
// store as it came.
bool IsAcceptedSyntax(const char *uid);

// Fills the file meta information of PS3.10 7.1 (version, SOP class and
// instance, our implementation class and version, and the source AE title
// when one is given). False when memory is short.
bool PutFileMeta(VDicomDS &data, const char *sopClass, const char *sopInstance, const char *sourceTitle);

// Makes the received set a Part 10 file DIR/<sopInstance>.dcm: the meta
// information of PS3.10 7.1 stamped in (source AE: sourceTitle), written
// beside the target and renamed over it once complete, in the encoding
// the set arrived in. Only a valid UID becomes a name. With sync the file
// and the folder entry reach the disk before success is returned. Returns a
// C-STORE status; *path is the file written, *error tells why on failure.
// With net (whose receive folder is dir), the file the set arrived in is
// kept as it came when it can be, and only otherwise written anew.
unsigned short StoreReceived(VDicomDS &data, const std::string &dir, const char *sopClass, const char *sopInstance,
                             const char *sourceTitle, std::string *path, std::string *error, bool sync = false,
                             VDicomNet *net = nullptr);

}  // namespace tool
