/* vdicom: media directories — a DICOMDIR (Basic Directory, PS3.3 F) for the
   file-set under one folder: records found or made for each file put in,
   their selection keys and file IDs, icon images, a walk over the folder,
   and the DICOMDIR file written into the folder. */
#ifndef VDICOM_DICOMDIR_H
#define VDICOM_DICOMDIR_H

#include "vdicom/dataset.h"

/* uFlags of tagDICOMDIROPTIONS. */
#define DICOMDIR_REJECT_INVALID_FILE_ID 0x1     /* a file ID breaking PS3.10 8.2 is refused (202) */
#define DICOMDIR_INSERT_ICON_IMAGE_SEQUENCE 0x2 /* each IMAGE record gets (0088,0200) */

/* Status of OnInsertDicomFile before a loaded file is inserted. */
#define DICOMDIR_STATUS_PRE_INSERT 300
/* What OnInsertDicomFile returns to pass over a file and go on searching. */
#define DICOMDIR_SKIP_FILE 8

/* The name of the file the directory is written to, in its folder. */
#define DICOMDIR_FILE_NAME "DICOMDIR"

typedef struct tagDICOMDIROPTIONS {
    uint32_t uStructSize;        /* 12 */
    uint32_t bIncludeSubfolders; /* the folder search descends into subfolders (default 1) */
    uint32_t uFlags;             /* DICOMDIR_... (default 0) */
} tagDICOMDIROPTIONS;
#define DICOMDIR_OPTIONS_SIZE 12

#ifndef VDICOM_DICOMDIR_HANDLE_DECLARED
#define VDICOM_DICOMDIR_HANDLE_DECLARED
VDICOM_HANDLE(VDicomDir)
#endif

/* Called during a folder search (see OnInsertDicomFile below); ds is null
   when the file could not be loaded. */
typedef unsigned short (*V_DICOM_INSERT_FILE_CALLBACK)(const char *file, VDicomDS *ds, unsigned short status,
                                                       void *user);

VDICOM_EXTERN_C_BEGIN

/* A new directory for the folder (null: none yet); null when memory is
   short. tempDirectory goes to the data set. */
VDICOM_API VDicomDir *V_DicomCreateDicomDir(const char *folder, const char *tempDirectory);
VDICOM_API void V_DicomFreeDicomDir(VDicomDir *dir);
/* The directory's data set, for the data set functions. */
VDICOM_API VDicomDS *V_DicomGetDicomDirDS(VDicomDir *dir);
VDICOM_API unsigned short V_DicomResetDicomDir(VDicomDir *dir, const char *folder);
VDICOM_API unsigned short V_DicomLoadDicomDir(VDicomDir *dir, const char *path, unsigned short flags);
VDICOM_API unsigned short V_DicomSetFileSetID(VDicomDir *dir, const char *id);
VDICOM_API unsigned short V_DicomSetDescriptorFile(VDicomDir *dir, const char *file, const char *characterSet);
VDICOM_API unsigned short V_DicomSetDicomDirOptions(VDicomDir *dir, const tagDICOMDIROPTIONS *options);
VDICOM_API unsigned short V_DicomGetDicomDirOptions(VDicomDir *dir, tagDICOMDIROPTIONS *options, uint32_t size);
VDICOM_API unsigned short V_DicomInsertDicomFile(VDicomDir *dir, const char *file);
VDICOM_API unsigned short V_DicomInsertDicomDS(VDicomDir *dir, VDicomDS *ds, const char *file);
VDICOM_API unsigned short V_DicomSaveDicomDir(VDicomDir *dir, unsigned short unused);
/* The folder in its normalised form, or null. */
VDICOM_API const char *V_DicomGetDicomDirFolder(VDicomDir *dir);
/* The file ID of a path in the directory's folder, components joined by
   '\\', into buffer[size]. */
VDICOM_API unsigned short V_DicomGetFileID(VDicomDir *dir, const char *path, char *buffer, uint32_t size);
/* What the default OnInsertDicomFile calls (null: it returns 0). */
VDICOM_API void V_DicomSetInsertDicomFileCallback(VDicomDir *dir, V_DICOM_INSERT_FILE_CALLBACK callback, void *user);
/* The implementation class UID written into (0002,0012) of new directories
   and the root of the UIDs generated for them; null or empty restores the
   default. At most 64 characters. */
VDICOM_API unsigned short V_DicomSetImplementationClassUID(const char *uid);
VDICOM_API const char *V_DicomGetImplementationClassUID(void);

VDICOM_EXTERN_C_END

#ifdef __cplusplus

#include <string>
#include <vector>

/* A DICOMDIR: a data set holding the directory, plus the folder of its
   file-set. The folder is kept as its canonical absolute path ending in
   '/'; file IDs are the paths below it. */
class VDICOM_API VDicomDir : public VDicomDS {
public:
    explicit VDicomDir(const char *folder = nullptr, const char *tempDirectory = nullptr);
    ~VDicomDir() override;
    VDicomDir(const VDicomDir &) = delete;
    VDicomDir &operator=(const VDicomDir &) = delete;

    /* Empties the set and makes it a new directory (class 71, explicit VR
       little endian, file meta information, File-set Consistency Flag 0);
       with a folder, that folder becomes the directory's. 200 when the
       folder does not exist (no folder is set then). */
    unsigned short ResetDicomDir(const char *folder);
    /* Reads a DICOMDIR file; its folder becomes the directory's. 3 when
       the path cannot be resolved; on failure the object is as after
       ResetDicomDir(null). */
    unsigned short LoadDS(const char *path, unsigned short flags);
    using VDicomDS::LoadDS;
    /* (0004,1130) File-set ID (null: empty), when the element exists. */
    unsigned short SetFileSetID(const char *id);
    /* (0004,1141) File-set Descriptor File ID and (0004,1142) its character
       set; a null file removes both. */
    unsigned short SetDescriptorFile(const char *file, const char *characterSet);
    /* Null resets to the defaults and returns 9. */
    unsigned short SetOptions(const tagDICOMDIROPTIONS *options);
    /* Copies min(size, 12) bytes; uStructSize receives size. */
    unsigned short GetOptions(tagDICOMDIROPTIONS *options, uint32_t size);
    /* One file (loaded with its values copied), or with null every file
       under the folder: regular files and folders only, sorted by name,
       symbolic links never followed. */
    unsigned short InsertDicomFile(const char *file);
    /* The records of one data set: PATIENT, STUDY, SERIES and the record
       of its SOP class (IMAGE, RT DOSE, SR DOCUMENT, PRESENTATION, ...),
       found by their unique keys or made, with their selection keys taken
       from the data set's top level. file (may be null) becomes the
       Referenced File ID. A DICOMDIR data set inserts nothing. */
    unsigned short InsertDicomDS(VDicomDS &ds, const char *file);
    /* Writes folder/DICOMDIR (explicit VR little endian, Part 10); the
       argument is not used. 200 without a folder. */
    unsigned short SaveDicomDir(unsigned short unused = 0);
    /* Called during a folder search only: with DICOMDIR_STATUS_PRE_INSERT
       before a loaded file goes in (DICOMDIR_SKIP_FILE passes over it, any
       other non-zero value ends the search), with the result of the
       insertion after it, and with the loader's result (ds null) for a
       file that could not be loaded. 0 and 8 go on. This implementation
       calls the callback of SetInsertDicomFileCallback, or returns 0. */
    virtual unsigned short OnInsertDicomFile(const char *file, VDicomDS *ds, unsigned short status);

    const char *GetFolder() const { return m_folder.empty() ? nullptr : m_folder.c_str(); }
    /* The file ID of a path: 200 without a folder, 201 for a path that does
       not exist, does not lie strictly inside the folder, holds ".." or a
       component that cannot be written in a CS value; 202 with
       DICOMDIR_REJECT_INVALID_FILE_ID for one breaking PS3.10 8.2 (at
       most 8 components of 1 to 8 characters of A-Z, 0-9 and '_'). */
    unsigned short GetFileID(const char *path, std::string &fileId);
    void SetInsertDicomFileCallback(V_DICOM_INSERT_FILE_CALLBACK callback, void *user);

private:
    unsigned short Search(const std::string &folder);
    unsigned short InsertOneFile(const char *file, bool listed);
    const char *TempDirectory() const;
    bool StoreFileId(_DICOMELEMENT *element, const std::string &fileId);
    bool RefreshLookup();
    _DICOMELEMENT *FindRecord(_DICOMELEMENT *parent, char level, const std::string &value);
    void NoteRecord(_DICOMELEMENT *parent, char level, const std::string &value, _DICOMELEMENT *record);

    std::string m_folder;
    std::string m_tempDirectory;
    tagDICOMDIROPTIONS m_options;
    uint32_t m_searching;
    V_DICOM_INSERT_FILE_CALLBACK m_pfnInsert = nullptr;
    void *m_pInsertUser = nullptr;
    /* The directory's own view of its records, valid while the data set's
       edit count is what it was after its last insertion. */
    struct RecordLookup;
    RecordLookup *m_pLookup = nullptr;
    VDicomDS *m_pLoader = nullptr;
    std::vector<unsigned char> m_readBuffer;
    bool m_loaderBusy = false;
    bool m_listedPath = false;
};

#endif /* __cplusplus */

#endif
