#include "store_file.h"

#include <cstring>

#include "net_tool.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"
#include "vdicom/net.h"

namespace tool {

namespace {

constexpr const char *kStorageRoot = "1.2.840.10008.5.1.4.1.1.";

bool PutText(VDicomDS &ds, uint32_t tag, const char *value) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    if (!e) e = ds.InsertElement(nullptr, 0, tag, 0, 0, DICOM_APPEND);
    return e && ds.SetStringValue(e, value, 1);
}

}  // namespace

bool PutFileMeta(VDicomDS &data, const char *sopClass, const char *sopInstance, const char *sourceTitle) {
    // PS3.10 7.1: the meta information that makes the set a file.
    _DICOMELEMENT *version = data.FindFirstElement(nullptr, 0x00020001, 1);
    if (!version) version = data.InsertElement(nullptr, 0, 0x00020001, DICOM_VR_CODE('O', 'B'), 0, DICOM_APPEND);
    const unsigned char versionBytes[2] = {0x00, 0x01};
    return version && data.SetBinaryValue(version, versionBytes, 2) && PutText(data, 0x00020002, sopClass) &&
           PutText(data, 0x00020003, sopInstance) && PutText(data, 0x00020012, kImplementationClass) &&
           PutText(data, 0x00020013, kImplementationVersion) &&
           (!sourceTitle || PutText(data, 0x00020016, sourceTitle));
}

bool IsStorageClass(const char *uid) {
    if (!uid) return false;
    if (!std::strncmp(uid, kStorageRoot, std::strlen(kStorageRoot))) return true;
    _DICOMUID *entry = V_DicomFindUID(uid);
    return entry && entry->type == DICOM_UID_SOP_CLASS && entry->name && std::strstr(entry->name, "Storage") &&
           !std::strstr(entry->name, "Commitment") && !std::strstr(entry->name, "Directory");
}

bool IsAcceptedSyntax(const char *uid) { return uid && (IsUncompressedSyntax(uid) || IsCompressedSyntax(uid)); }

unsigned short StoreReceived(VDicomDS &data, const std::string &dir, const char *sopClass, const char *sopInstance,
                             const char *sourceTitle, std::string *path, std::string *error, bool sync,
                             VDicomNet *net) {
    // The name comes from the peer: only a UID may become one.
    if (!IsUid(sopInstance)) {
        *error = "refused an instance without a valid SOP Instance UID";
        return kStoreCannotUnderstand;
    }
    if (!IsStorageClass(sopClass)) {
        *error = std::string("not a storage SOP class: ") + (sopClass ? sopClass : "");
        return kStoreNoSuchClass;
    }
    *path = dir + "/" + sopInstance + ".dcm";
    // The received file holds the set as the peer sent it behind the meta
    // group the library wrote: naming it is the whole save.
    if (net && net->KeepReceivedFile(path->c_str(), sync ? 1 : 0) == 0) return kStoreSuccess;
    if (!PutFileMeta(data, sopClass, sopInstance, sourceTitle ? sourceTitle : "")) {
        *error = "out of memory";
        return kStoreOutOfResources;
    }
    // SaveDS writes beside the target and renames over it when done, in
    // the encoding the set arrived in, which its stamped (0002,0010) names.
    unsigned short encoding = 0, compression = 0;
    data.GetTS(&encoding, &compression, nullptr);
    const unsigned short rc = data.SaveDS(
        path->c_str(), static_cast<unsigned short>(DICOM_DS_META_INFORMATION | encoding | (sync ? DICOM_DS_SYNC : 0)));
    if (rc != 0) {
        *error = *path + ": cannot write (" + std::to_string(rc) + ")";
        return kStoreOutOfResources;
    }
    return kStoreSuccess;
}

}  // namespace tool
