/* vdicom: the run-time editable dictionaries — value representations, tags,
   UIDs, IOD classes with their modules, and context groups. Every dictionary
   is one library-wide list; edits are seen by every data set at once and are
   not synchronised with other threads. */
#ifndef VDICOM_DICTIONARY_H
#define VDICOM_DICTIONARY_H

#include "vdicom/frame.h"

/* ---- Value representations ------------------------------------------- */

/* VR codes carry the first letter in the high byte: "OB" is 0x4F42. */
#define DICOM_VR_CODE(a, b) ((unsigned short)(((unsigned char)(a) << 8) | (unsigned char)(b)))

/* Restriction word: low byte length rule, high byte value kind. */
#define DICOM_VR_LENGTH_FIXED 0x00
#define DICOM_VR_LENGTH_MAXIMUM 0x01
#define DICOM_VR_LENGTH_PER_GROUP 0x02
#define DICOM_VR_LENGTH_ANY 0x03
#define DICOM_VR_LENGTH_NOT_APPLICABLE 0x04
#define DICOM_VR_KIND_NONE 0x0000
#define DICOM_VR_KIND_BINARY 0x0100
#define DICOM_VR_KIND_STRING 0x0200
#define DICOM_VR_KIND_TEXT 0x0400

typedef struct _DICOMVR {
    _DICOMLINK link;
    unsigned short code;
    char *name;
    uint32_t length;          /* limit of one value in bytes, read with the length rule */
    unsigned short restriction;
    unsigned short unitSize;  /* bytes of one binary unit; the byte-swap width */
} _DICOMVR;

VDICOM_EXTERN_C_BEGIN
VDICOM_API void V_DicomDefaultVR(void);
VDICOM_API void V_DicomResetVR(void);
VDICOM_API _DICOMVR *V_DicomInsertVR(unsigned short code, const char *name, uint32_t length,
                                     unsigned short restriction, unsigned short unitSize);
VDICOM_API _DICOMVR *V_DicomDeleteVR(_DICOMVR *vr);
VDICOM_API _DICOMVR *V_DicomGetFirstVR(void);
VDICOM_API _DICOMVR *V_DicomGetLastVR(void);
VDICOM_API _DICOMVR *V_DicomGetPrevVR(_DICOMVR *vr);
VDICOM_API _DICOMVR *V_DicomGetNextVR(_DICOMVR *vr);
VDICOM_API uint32_t V_DicomGetCountVR(void);
VDICOM_API unsigned int V_DicomExistsVR(_DICOMVR *vr);
VDICOM_API _DICOMVR *V_DicomFindVR(unsigned short code);
VDICOM_API _DICOMVR *V_DicomFindIndexVR(uint32_t index);
VDICOM_API unsigned int V_DicomSetNameVR(_DICOMVR *vr, const char *name);
VDICOM_EXTERN_C_END

/* ---- Tag dictionary ----------------------------------------------------- */

/* A tag is group * 65536 + element: (0010,0010) is 0x00100010. */
#define DICOM_TAG(group, element) ((uint32_t)(((uint32_t)(group) << 16) | (uint32_t)(element)))
#define DICOM_VM_UNLIMITED 0xFFFFFFFFu

typedef struct _DICOMTAG {
    _DICOMLINK link;
    uint32_t code;      /* the tag, with the bits outside the mask zero */
    uint32_t mask;      /* bits of a tag that must equal code; 0xFFFFFFFF for one tag */
    char *name;
    unsigned short vr;
    uint32_t minimumVM;
    uint32_t maximumVM; /* DICOM_VM_UNLIMITED for no limit */
    uint32_t divider;   /* the number of values is a multiple of it */
} _DICOMTAG;

VDICOM_EXTERN_C_BEGIN
VDICOM_API void V_DicomDefaultTag(void);
VDICOM_API void V_DicomResetTag(void);
VDICOM_API _DICOMTAG *V_DicomInsertTag(uint32_t code, uint32_t mask, const char *name, unsigned short vr,
                                       uint32_t minimumVM, uint32_t maximumVM, uint32_t divider);
VDICOM_API _DICOMTAG *V_DicomDeleteTag(_DICOMTAG *tag);
VDICOM_API _DICOMTAG *V_DicomGetFirstTag(void);
VDICOM_API _DICOMTAG *V_DicomGetLastTag(void);
VDICOM_API _DICOMTAG *V_DicomGetPrevTag(_DICOMTAG *tag);
VDICOM_API _DICOMTAG *V_DicomGetNextTag(_DICOMTAG *tag);
VDICOM_API uint32_t V_DicomGetCountTag(void);
VDICOM_API unsigned int V_DicomExistsTag(_DICOMTAG *tag);
VDICOM_API _DICOMTAG *V_DicomFindTag(uint32_t tag);
VDICOM_API _DICOMTAG *V_DicomFindIndexTag(uint32_t index);
VDICOM_API unsigned int V_DicomSetNameTag(_DICOMTAG *tag, const char *name);
/* A private element (gggg,bbee) named by the creator of its block, the value
   of (gggg,00bb): the record of that creator for element ee of the group, or
   the "Private Creator" record for (gggg,0010-00FF); NULL otherwise. */
VDICOM_API _DICOMTAG *V_DicomFindPrivateTag(uint32_t tag, const char *creator);
/* The record with the keyword (PatientName), case-sensitive; NULL if none. */
VDICOM_API _DICOMTAG *V_DicomFindKeywordTag(const char *keyword);
/* The keyword of a record, "" for records without one. */
VDICOM_API const char *V_DicomGetKeywordTag(_DICOMTAG *tag);
/* The private creator of a private row of the default table, "" otherwise. */
VDICOM_API const char *V_DicomGetCreatorTag(_DICOMTAG *tag);
VDICOM_EXTERN_C_END

/* ---- UID dictionary ----------------------------------------------------- */

/* Kinds of UID. */
#define DICOM_UID_OTHER 0
#define DICOM_UID_TRANSFER_SYNTAX 1
#define DICOM_UID_COMPRESSED_TRANSFER_SYNTAX 2
#define DICOM_UID_SOP_CLASS 3
#define DICOM_UID_META_SOP_CLASS 4
#define DICOM_UID_SOP_INSTANCE 5
#define DICOM_UID_APPLICATION_CONTEXT 6

typedef struct _DICOMUID {
    _DICOMLINK link;
    char *uid;
    char *name;
    int type;
} _DICOMUID;

VDICOM_EXTERN_C_BEGIN
VDICOM_API void V_DicomDefaultUID(void);
VDICOM_API void V_DicomResetUID(void);
VDICOM_API _DICOMUID *V_DicomInsertUID(const char *uid, const char *name, int type);
VDICOM_API _DICOMUID *V_DicomDeleteUID(_DICOMUID *uid);
VDICOM_API _DICOMUID *V_DicomGetFirstUID(void);
VDICOM_API _DICOMUID *V_DicomGetLastUID(void);
VDICOM_API _DICOMUID *V_DicomGetPrevUID(_DICOMUID *uid);
VDICOM_API _DICOMUID *V_DicomGetNextUID(_DICOMUID *uid);
VDICOM_API uint32_t V_DicomGetCountUID(void);
VDICOM_API unsigned int V_DicomExistsUID(_DICOMUID *uid);
VDICOM_API _DICOMUID *V_DicomFindUID(const char *uid);
VDICOM_API _DICOMUID *V_DicomFindIndexUID(uint32_t index);
VDICOM_API unsigned int V_DicomSetNameUID(_DICOMUID *uid, const char *name);
VDICOM_EXTERN_C_END

/* ---- IOD and module dictionary ----------------------------------------- */

/* Record types. */
#define DICOM_IOD_CLASS 0
#define DICOM_IOD_MODULE 1
#define DICOM_IOD_ELEMENT 2

/* Usages: modules 0 mandatory, 1 conditional, 2 user option; elements of a
   module 3 type 1, 4 type 1C, 5 type 2, 6 type 2C, 7 type 3; keys directly
   under a query/retrieve class 0 unique, 1 required, 2 optional. */
#define DICOM_USAGE_MANDATORY 0
#define DICOM_USAGE_CONDITIONAL 1
#define DICOM_USAGE_USER_OPTION 2
#define DICOM_USAGE_TYPE_1 3
#define DICOM_USAGE_TYPE_1C 4
#define DICOM_USAGE_TYPE_2 5
#define DICOM_USAGE_TYPE_2C 6
#define DICOM_USAGE_TYPE_3 7

#define DICOM_CLASS_NONE 65535u
#define DICOM_CLASS_BASIC_DIRECTORY 71u

typedef struct _DICOMIOD {
    _DICOMLINK link;
    uint32_t code;       /* class code, module code or tag */
    char *name;
    char type;           /* DICOM_IOD_CLASS, _MODULE or _ELEMENT */
    unsigned short usage;
    char *description;   /* a class's SOP class UID(s), backslash-separated */
} _DICOMIOD;

VDICOM_EXTERN_C_BEGIN
VDICOM_API void V_DicomDefaultIOD(void);
VDICOM_API void V_DicomResetIOD(void);
VDICOM_API _DICOMIOD *V_DicomInsertIOD(_DICOMIOD *parent, unsigned int child, uint32_t code, const char *name,
                                       char type, unsigned short usage, const char *description);
VDICOM_API _DICOMIOD *V_DicomDeleteIOD(_DICOMIOD *record);
VDICOM_API _DICOMIOD *V_DicomGetRootIOD(_DICOMIOD *record);
VDICOM_API _DICOMIOD *V_DicomGetParentIOD(_DICOMIOD *record);
VDICOM_API _DICOMIOD *V_DicomGetChildIOD(_DICOMIOD *record);
VDICOM_API _DICOMIOD *V_DicomGetFirstIOD(_DICOMIOD *record, unsigned int level);
VDICOM_API _DICOMIOD *V_DicomGetLastIOD(_DICOMIOD *record, unsigned int level);
VDICOM_API _DICOMIOD *V_DicomGetPrevIOD(_DICOMIOD *record, unsigned int level);
VDICOM_API _DICOMIOD *V_DicomGetNextIOD(_DICOMIOD *record, unsigned int level);
VDICOM_API unsigned int V_DicomExistsIOD(_DICOMIOD *record);
VDICOM_API _DICOMIOD *V_DicomFindIOD(_DICOMIOD *start, uint32_t code, char type, unsigned int level);
VDICOM_API _DICOMIOD *V_DicomFindClassIOD(uint32_t classCode);
VDICOM_API _DICOMIOD *V_DicomFindModuleIOD(uint32_t classCode, uint32_t moduleCode);
VDICOM_API _DICOMIOD *V_DicomFindIndexModuleIOD(uint32_t classCode, uint32_t index);
VDICOM_API uint32_t V_DicomGetCountModuleIOD(uint32_t classCode);
VDICOM_API unsigned int V_DicomSetNameIOD(_DICOMIOD *record, const char *name);
VDICOM_API unsigned int V_DicomSetDescriptionIOD(_DICOMIOD *record, const char *description);
VDICOM_EXTERN_C_END

/* ---- Context groups ----------------------------------------------------- */

/* Flag of the insert operations: refuse a duplicate. */
#define DICOM_CONTEXT_NO_DUPLICATE 1u

typedef struct _DICOMCONTEXTGROUP {
    _DICOMLINK link;          /* children are the coded concepts */
    char *identifier;         /* "CID 2" */
    char *name;
    uint32_t extensible;
    _VALUEDATETIME *version;  /* owned copy */
} _DICOMCONTEXTGROUP;

typedef struct _DICOMCODEDCONCEPT {
    _DICOMLINK link;          /* parent is the group */
    char *codingSchemeDesignator;
    char *codingSchemeVersion;      /* null when none */
    char *codeValue;
    char *codeMeaning;
    _VALUEDATETIME *localVersion;   /* null when none; owned copy */
    char *extensionCreatorUID;      /* null when none */
} _DICOMCODEDCONCEPT;

VDICOM_EXTERN_C_BEGIN
VDICOM_API unsigned short V_DicomLoadContextGroup(const char *identifier);
VDICOM_API void V_DicomResetContextGroup(void);
VDICOM_API unsigned int V_DicomDefaultContextGroup(_DICOMCONTEXTGROUP *group);
VDICOM_API _DICOMCONTEXTGROUP *V_DicomGetFirstContextGroup(void);
VDICOM_API _DICOMCONTEXTGROUP *V_DicomGetLastContextGroup(void);
VDICOM_API _DICOMCONTEXTGROUP *V_DicomGetNextContextGroup(_DICOMCONTEXTGROUP *group);
VDICOM_API _DICOMCONTEXTGROUP *V_DicomGetPrevContextGroup(_DICOMCONTEXTGROUP *group);
VDICOM_API uint32_t V_DicomGetCountContextGroup(void);
VDICOM_API _DICOMCONTEXTGROUP *V_DicomFindContextGroup(const char *identifier);
VDICOM_API _DICOMCONTEXTGROUP *V_DicomFindIndexContextGroup(uint32_t index);
VDICOM_API _DICOMCONTEXTGROUP *V_DicomInsertContextGroup(const char *identifier, const char *name,
                                                         unsigned int extensible, const _VALUEDATETIME *version,
                                                         unsigned int flags);
VDICOM_API _DICOMCONTEXTGROUP *V_DicomDeleteContextGroup(_DICOMCONTEXTGROUP *group);
VDICOM_API unsigned int V_DicomExistsContextGroup(void *record);
VDICOM_API unsigned int V_DicomExistsCodedConcept(void *record);
VDICOM_API _DICOMCODEDCONCEPT *V_DicomGetFirstCodedConcept(_DICOMCONTEXTGROUP *group);
VDICOM_API _DICOMCODEDCONCEPT *V_DicomGetLastCodedConcept(_DICOMCONTEXTGROUP *group);
VDICOM_API _DICOMCODEDCONCEPT *V_DicomGetNextCodedConcept(_DICOMCODEDCONCEPT *codedConcept);
VDICOM_API _DICOMCODEDCONCEPT *V_DicomGetPrevCodedConcept(_DICOMCODEDCONCEPT *codedConcept);
VDICOM_API _DICOMCONTEXTGROUP *V_DicomGetCodedConceptGroup(_DICOMCODEDCONCEPT *codedConcept);
VDICOM_API uint32_t V_DicomGetCountCodedConcept(_DICOMCONTEXTGROUP *group);
VDICOM_API _DICOMCODEDCONCEPT *V_DicomFindCodedConcept(_DICOMCONTEXTGROUP *group, const char *designator,
                                                       const char *codeValue);
VDICOM_API _DICOMCODEDCONCEPT *V_DicomFindIndexCodedConcept(_DICOMCONTEXTGROUP *group, uint32_t index);
VDICOM_API unsigned int V_DicomSetCodedConceptCodeMeaning(_DICOMCODEDCONCEPT *codedConcept, const char *meaning);
VDICOM_API _DICOMCODEDCONCEPT *V_DicomInsertCodedConcept(_DICOMCONTEXTGROUP *group, const char *designator,
                                                         const char *version, const char *codeValue,
                                                         const char *codeMeaning, const _VALUEDATETIME *localVersion,
                                                         const char *extensionCreatorUID, unsigned int flags);
VDICOM_API _DICOMCODEDCONCEPT *V_DicomDeleteCodedConcept(_DICOMCODEDCONCEPT *codedConcept);
VDICOM_EXTERN_C_END

#ifdef __cplusplus

class VDICOM_API VDicomVR {
public:
    /* Empties the table, then inserts the default rows in their order. */
    static void Default();
    static void Reset();
    /* Appends a record; null for a null name, a unit size of 0, or short memory. */
    static _DICOMVR *Insert(unsigned short code, const char *name, uint32_t length,
                            unsigned short restriction, unsigned short unitSize);
    /* Removes a record; returns the one after it, else the one before, else null. */
    static _DICOMVR *Delete(_DICOMVR *vr);
    static _DICOMVR *GetFirst();
    static _DICOMVR *GetLast();
    static _DICOMVR *GetPrev(_DICOMVR *vr);
    static _DICOMVR *GetNext(_DICOMVR *vr);
    static uint32_t GetCount();
    static unsigned int Exists(_DICOMVR *vr);
    static _DICOMVR *Find(unsigned short code);
    static _DICOMVR *FindIndex(uint32_t index);
    static unsigned int SetName(_DICOMVR *vr, const char *name);
    /* Byte-swap width of a VR: its unit size, 1 for a VR not in the table. */
    static unsigned short GetUnitSize(unsigned short code);
};

class VDICOM_API VDicomTag {
public:
    static void Default();
    static void Reset();
    static _DICOMTAG *Insert(uint32_t code, uint32_t mask, const char *name, unsigned short vr, uint32_t minimumVM,
                             uint32_t maximumVM, uint32_t divider);
    static _DICOMTAG *Delete(_DICOMTAG *tag);
    static _DICOMTAG *GetFirst();
    static _DICOMTAG *GetLast();
    static _DICOMTAG *GetPrev(_DICOMTAG *tag);
    static _DICOMTAG *GetNext(_DICOMTAG *tag);
    static uint32_t GetCount();
    static unsigned int Exists(_DICOMTAG *tag);
    /* The first record, in list order, whose mask applied to the tag gives its code. */
    static _DICOMTAG *Find(uint32_t tag);
    static _DICOMTAG *FindIndex(uint32_t index);
    static unsigned int SetName(_DICOMTAG *tag, const char *name);
    /* Private elements by the creator of their block (PS3.5 7.8.1). A record
       of an odd group whose element is below 0x0100 stands for the offset in
       any block: (0019,0010) of "SIEMENS CM VA0 CMS" names (0019,xx10).
       Records inserted later match when named "CREATOR - Name". */
    static _DICOMTAG *FindPrivate(uint32_t tag, const char *creator);
    static _DICOMTAG *FindKeyword(const char *keyword);
    static const char *GetKeyword(_DICOMTAG *tag);
    /* The creator of a private row of the default table, "" otherwise. */
    static const char *GetCreator(_DICOMTAG *tag);
};

class VDICOM_API VDicomUID {
public:
    static void Default();
    static void Reset();
    static _DICOMUID *Insert(const char *uid, const char *name, int type);
    static _DICOMUID *Delete(_DICOMUID *uid);
    static _DICOMUID *GetFirst();
    static _DICOMUID *GetLast();
    static _DICOMUID *GetPrev(_DICOMUID *uid);
    static _DICOMUID *GetNext(_DICOMUID *uid);
    static uint32_t GetCount();
    static unsigned int Exists(_DICOMUID *uid);
    /* The first record whose UID text equals the argument byte for byte. */
    static _DICOMUID *Find(const char *uid);
    static _DICOMUID *FindIndex(uint32_t index);
    static unsigned int SetName(_DICOMUID *uid, const char *name);
};

class VDICOM_API VDicomIOD {
public:
    static void Default();
    static void Reset();
    static _DICOMIOD *Insert(_DICOMIOD *parent, unsigned int child, uint32_t code, const char *name, char type,
                             unsigned short usage, const char *description);
    static _DICOMIOD *Delete(_DICOMIOD *record);
    static _DICOMIOD *GetRoot(_DICOMIOD *record);
    static _DICOMIOD *GetParent(_DICOMIOD *record);
    static _DICOMIOD *GetChild(_DICOMIOD *record);
    static _DICOMIOD *GetFirst(_DICOMIOD *record, unsigned int level);
    static _DICOMIOD *GetLast(_DICOMIOD *record, unsigned int level);
    static _DICOMIOD *GetPrev(_DICOMIOD *record, unsigned int level);
    static _DICOMIOD *GetNext(_DICOMIOD *record, unsigned int level);
    static unsigned int Exists(_DICOMIOD *record);
    static _DICOMIOD *Find(_DICOMIOD *start, uint32_t code, char type, unsigned int level);
    static _DICOMIOD *FindClass(uint32_t classCode);
    static _DICOMIOD *FindModule(uint32_t classCode, uint32_t moduleCode);
    static _DICOMIOD *FindIndexModule(uint32_t classCode, uint32_t index);
    static uint32_t GetCountModule(uint32_t classCode);
    static unsigned int SetName(_DICOMIOD *record, const char *name);
    static unsigned int SetDescription(_DICOMIOD *record, const char *description);
};

/* Context groups (PS3.16). The dictionary is empty until groups are loaded
   from the default table. Text arguments are used with the spaces at both
   ends removed; identifiers, designators and code values compare without
   regard to letter case. */
class VDICOM_API VDicomContextGroup {
public:
    /* Loads one table group (null: every table group not yet loaded).
       0 also when the group is loaded already; 9 for a blank identifier or
       one not in the table; 2 when memory runs short. */
    static unsigned short Load(const char *identifier);
    static void Reset();
    /* Puts a group's concepts (null: every group's) back to the table's. */
    static unsigned int Default(_DICOMCONTEXTGROUP *group);
    static _DICOMCONTEXTGROUP *GetFirst();
    static _DICOMCONTEXTGROUP *GetLast();
    static _DICOMCONTEXTGROUP *GetNext(_DICOMCONTEXTGROUP *group);
    static _DICOMCONTEXTGROUP *GetPrev(_DICOMCONTEXTGROUP *group);
    static uint32_t GetCount();
    static _DICOMCONTEXTGROUP *Find(const char *identifier);
    static _DICOMCONTEXTGROUP *FindIndex(uint32_t index);
    static _DICOMCONTEXTGROUP *Insert(const char *identifier, const char *name, unsigned int extensible,
                                      const _VALUEDATETIME *version, unsigned int flags);
    /* Returns the group after it, else the one before, else null. */
    static _DICOMCONTEXTGROUP *Delete(_DICOMCONTEXTGROUP *group);
    /* Non-zero if the pointer is any record of the dictionary, group or concept. */
    static unsigned int Exists(const void *record);
    static _DICOMCODEDCONCEPT *GetFirstCodedConcept(_DICOMCONTEXTGROUP *group);
    static _DICOMCODEDCONCEPT *GetLastCodedConcept(_DICOMCONTEXTGROUP *group);
    static _DICOMCODEDCONCEPT *GetNextCodedConcept(_DICOMCODEDCONCEPT *codedConcept);
    static _DICOMCODEDCONCEPT *GetPrevCodedConcept(_DICOMCODEDCONCEPT *codedConcept);
    static _DICOMCONTEXTGROUP *GetCodedConceptGroup(_DICOMCODEDCONCEPT *codedConcept);
    static uint32_t GetCountCodedConcept(_DICOMCONTEXTGROUP *group);
    /* "99SDM" is looked up as "SNM3"; the scheme version is not compared. */
    static _DICOMCODEDCONCEPT *FindCodedConcept(_DICOMCONTEXTGROUP *group, const char *designator,
                                                const char *codeValue);
    static _DICOMCODEDCONCEPT *FindIndexCodedConcept(_DICOMCONTEXTGROUP *group, uint32_t index);
    static unsigned int SetCodedConceptCodeMeaning(_DICOMCODEDCONCEPT *codedConcept, const char *meaning);
    static _DICOMCODEDCONCEPT *InsertCodedConcept(_DICOMCONTEXTGROUP *group, const char *designator,
                                                  const char *version, const char *codeValue,
                                                  const char *codeMeaning, const _VALUEDATETIME *localVersion,
                                                  const char *extensionCreatorUID, unsigned int flags);
    /* Returns the concept after it, else the one before, else null. */
    static _DICOMCODEDCONCEPT *DeleteCodedConcept(_DICOMCODEDCONCEPT *codedConcept);
};

#endif /* __cplusplus */

#endif
