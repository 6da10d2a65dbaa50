// The C interface of the media directory: each function forwards to the
// class.
#include <cstring>
#include <new>
#include <string>

#include "vdicom/dicomdir.h"

// Gives C callers the media directory as an opaque handle: create it, fill it through the insert
// calls, save it, then free it. Calls that reach the class need a non-null dir. A folder that
// cannot be resolved still yields a handle, but without a folder, so saving returns
// DICOM_RESULT_NO_FOLDER until a reset or load sets one.
VDICOM_API VDicomDir *V_DicomCreateDicomDir(const char *folder, const char *tempDirectory) {
    return new (std::nothrow) VDicomDir(folder, tempDirectory);
}
VDICOM_API void V_DicomFreeDicomDir(VDicomDir *dir) { delete dir; }
// The directory itself seen as its base class, not a copy: it ends with dir and must not be freed
// separately.
VDICOM_API VDicomDS *V_DicomGetDicomDirDS(VDicomDir *dir) { return dir; }
VDICOM_API unsigned short V_DicomResetDicomDir(VDicomDir *dir, const char *folder) { return dir->ResetDicomDir(folder); }
// The old contents are dropped before reading, so a failed load leaves a freshly reset directory
// without a folder.
VDICOM_API unsigned short V_DicomLoadDicomDir(VDicomDir *dir, const char *path, unsigned short flags) {
    return dir->LoadDS(path, flags);
}
VDICOM_API unsigned short V_DicomSetFileSetID(VDicomDir *dir, const char *id) { return dir->SetFileSetID(id); }
VDICOM_API unsigned short V_DicomSetDescriptorFile(VDicomDir *dir, const char *file, const char *characterSet) {
    return dir->SetDescriptorFile(file, characterSet);
}
VDICOM_API unsigned short V_DicomSetDicomDirOptions(VDicomDir *dir, const tagDICOMDIROPTIONS *options) {
    return dir->SetOptions(options);
}
VDICOM_API unsigned short V_DicomGetDicomDirOptions(VDicomDir *dir, tagDICOMDIROPTIONS *options, uint32_t size) {
    return dir->GetOptions(options, size);
}
// A null file searches the directory's own folder instead.
VDICOM_API unsigned short V_DicomInsertDicomFile(VDicomDir *dir, const char *file) { return dir->InsertDicomFile(file); }
VDICOM_API unsigned short V_DicomInsertDicomDS(VDicomDir *dir, VDicomDS *ds, const char *file) {
    if (!ds) return DICOM_RESULT_BAD_PARAMETER;
    return dir->InsertDicomDS(*ds, file);
}
VDICOM_API unsigned short V_DicomSaveDicomDir(VDicomDir *dir, unsigned short unused) { return dir->SaveDicomDir(unused); }
VDICOM_API const char *V_DicomGetDicomDirFolder(VDicomDir *dir) { return dir->GetFolder(); }
VDICOM_API unsigned short V_DicomGetFileID(VDicomDir *dir, const char *path, char *buffer, uint32_t size) {
    std::string id;
    const unsigned short result = dir->GetFileID(path, id);
    if (result != DICOM_RESULT_SUCCESS) return result;
    // size counts the terminating zero: an ID of 8 characters needs 9 bytes.
    if (!buffer || id.size() + 1 > size) return DICOM_RESULT_BAD_PARAMETER;
    std::memcpy(buffer, id.c_str(), id.size() + 1);
    return DICOM_RESULT_SUCCESS;
}
VDICOM_API void V_DicomSetInsertDicomFileCallback(VDicomDir *dir, V_DICOM_INSERT_FILE_CALLBACK callback, void *user) {
    dir->SetInsertDicomFileCallback(callback, user);
}
