/* vdicom: the parameters of one A-ASSOCIATE request or accept — AE titles,
   application context, presentation contexts with their syntaxes, results,
   role selection and extended negotiation, and the user information. The
   object is a plain container; the network object encodes and decodes it
   (PS3.8 9.3.2 and 9.3.3). */
#ifndef VDICOM_ASSOCIATE_H
#define VDICOM_ASSOCIATE_H

#include "vdicom/frame.h"

/* Text limits, in characters without the terminator. A title may be stored
   with up to 64 characters, but an association whose titles exceed the 16
   bytes of their PDU fields is refused when it is encoded. */
#define DICOM_ASSOCIATE_TEXT_MAX 64
#define DICOM_ASSOCIATE_AE_TITLE_MAX 16
#define DICOM_ASSOCIATE_VERSION_NAME_MAX 16

#define DICOM_ASSOCIATE_DEFAULT_MAX_LENGTH 16384u
#define DICOM_APPLICATION_CONTEXT_DICOM "1.2.840.10008.3.1.1.1"

/* Upper-layer PDU types (PS3.8 9.3). */
#define DICOM_PDU_ASSOCIATE_RQ 0x01
#define DICOM_PDU_ASSOCIATE_AC 0x02
#define DICOM_PDU_ASSOCIATE_RJ 0x03
#define DICOM_PDU_DATA_TF 0x04
#define DICOM_PDU_RELEASE_RQ 0x05
#define DICOM_PDU_RELEASE_RP 0x06
#define DICOM_PDU_ABORT 0x07

/* Results of decoding a received PDU; the network family's table carries
   the same values. */
#ifndef NET_ERROR_PDU_ITEM
#define NET_ERROR_PDU_ITEM 17   /* unrecognised item type in an association PDU */
#endif
#ifndef NET_ERROR_PDU_LENGTH
#define NET_ERROR_PDU_LENGTH 18 /* a length or bound of a PDU, item or sub-item is broken */
#endif

/* Records of the object's lists. A presentation context is a top-level node
   whose children are its transfer syntaxes. */
typedef struct _DICOMPRESENTATIONCONTEXT {
    _DICOMLINK link;
    unsigned char id;
    unsigned char result;          /* result/reason of an accept; 0 acceptance */
    char abstractSyntax[DICOM_ASSOCIATE_TEXT_MAX + 1];
    unsigned int roleSelect;       /* non-zero: an SCP/SCU role selection sub-item is written */
    unsigned char scuRole;
    unsigned char scpRole;
    uint32_t extendedLength;       /* 0: no extended negotiation sub-item */
    unsigned char *extendedData;   /* owned copy */
} _DICOMPRESENTATIONCONTEXT;

typedef struct _DICOMTRANSFERSYNTAX {
    _DICOMLINK link;               /* parent: the presentation context */
    char uid[DICOM_ASSOCIATE_TEXT_MAX + 1];
} _DICOMTRANSFERSYNTAX;

/* A user information sub-item other than the six the object has members for. */
typedef struct _DICOMUSERINFO {
    _DICOMLINK link;
    unsigned char type;
    unsigned short length;
    unsigned char *data;           /* owned copy */
} _DICOMUSERINFO;

VDICOM_HANDLE(VDicomAssociate)

#ifdef __cplusplus

namespace vdicom::detail {
struct AssociateAccess;
}

/* Setters return 0, DICOM_RESULT_BAD_PARAMETER (9) for a refused argument
   (the object is then unchanged) or DICOM_RESULT_NO_MEMORY (2). Getters
   that take a presentation context ID answer 0 or null when no context has
   that ID; indexes count from 0 in list order. */
class VDICOM_API VDicomAssociate {
public:
    explicit VDicomAssociate(unsigned int request = 1);
    ~VDicomAssociate();
    VDicomAssociate(const VDicomAssociate &) = delete;
    VDicomAssociate &operator=(const VDicomAssociate &) = delete;

    /* Deletes every context and user item and restores the defaults:
       version 1, empty titles, the DICOM application context, maximum
       length 16384 (present), the other user information absent. */
    void Reset(unsigned int request);
    /* Reset keeping the request flag, then one context per SOP class and
       meta SOP class of the UID dictionary, in dictionary order, with the
       odd IDs 1, 3, 5, ..., every uncompressed transfer syntax of the
       dictionary and role selection SCU 1 / SCP 1. Presentation context IDs
       are 8 bits: classes after the one given ID 255 are left out. Returns
       0 or DICOM_RESULT_NO_MEMORY (the contexts added so far stay). */
    int Default();

    unsigned int IsRequest() const;
    int SetRequest(unsigned int request);
    unsigned short GetVersion() const;
    int SetVersion(unsigned short version);
    const char *GetCalled() const;
    int SetCalled(const char *title);
    const char *GetCalling() const;
    int SetCalling(const char *title);
    const char *GetApplication() const;
    int SetApplication(const char *name);

    /* Presentation contexts. */
    uint32_t GetPresentationCount() const;
    unsigned char GetPresentation(uint32_t index) const;
    int SetPresentation(uint32_t index, unsigned char id);
    int AddPresentation(unsigned char id, unsigned char result, const char *abstractSyntax);
    int DelPresentation(unsigned char id);
    unsigned char GetResult(unsigned char id) const;
    int SetResult(unsigned char id, unsigned char result);
    const char *GetAbstract(unsigned char id) const;
    int SetAbstract(unsigned char id, const char *uid);
    /* The first context, in list order, whose abstract syntax equals the
       text exactly; 0 when none. */
    unsigned char FindAbstract(const char *uid) const;
    unsigned int IsRoleSelect(unsigned char id) const;
    unsigned char GetUserRole(unsigned char id) const;
    unsigned char GetProviderRole(unsigned char id) const;
    int SetRoleSelect(unsigned char id, unsigned int present, unsigned char scuRole, unsigned char scpRole);
    uint32_t GetLengthExtended(unsigned char id) const;
    const unsigned char *GetExtended(unsigned char id) const;
    /* A length of 0 removes the data. */
    int SetExtended(unsigned char id, const void *data, uint32_t length);
    uint32_t GetTransferCount(unsigned char id) const;
    const char *GetTransfer(unsigned char id, uint32_t index) const;
    int SetTransfer(unsigned char id, uint32_t index, const char *uid);
    int AddTransfer(unsigned char id, const char *uid);
    int DelTransfer(unsigned char id, uint32_t index);

    /* User information. */
    unsigned int IsMaxLength() const;
    uint32_t GetMaxLength() const;
    /* A length below 8 or odd is refused. */
    int SetMaxLength(unsigned int present, uint32_t length);
    unsigned int IsImplementClass() const;
    const char *GetImplementClass() const;
    int SetImplementClass(unsigned int present, const char *uid);
    unsigned int IsAsyncOperations() const;
    unsigned short GetInvokedOperations() const;
    unsigned short GetPerformedOperations() const;
    int SetAsyncOperations(unsigned int present, unsigned short invoked, unsigned short performed);
    unsigned int IsImplementVersion() const;
    const char *GetImplementVersion() const;
    int SetImplementVersion(unsigned int present, const char *name);
    uint32_t GetUserInfoCount() const;
    unsigned char GetTypeUserInfo(uint32_t index) const;
    unsigned short GetLengthUserInfo(uint32_t index) const;
    const unsigned char *GetDataUserInfo(uint32_t index) const;
    /* The type is not checked: an item of one of the six known types is
       written as an extra sub-item. */
    int AddUserInfo(unsigned char type, const void *data, unsigned short length);
    int SetUserInfo(uint32_t index, unsigned char type, const void *data, unsigned short length);
    int DelUserInfo(uint32_t index);

private:
    friend struct vdicom::detail::AssociateAccess;

    _DICOMPRESENTATIONCONTEXT *FindContext(unsigned char id) const;
    _DICOMUSERINFO *FindUserInfo(uint32_t index) const;
    void ClearLists();

    unsigned int m_request;
    unsigned short m_version;
    char m_called[DICOM_ASSOCIATE_TEXT_MAX + 1];
    char m_calling[DICOM_ASSOCIATE_TEXT_MAX + 1];
    char m_application[DICOM_ASSOCIATE_TEXT_MAX + 1];
    unsigned int m_maxLengthPresent;
    uint32_t m_maxLength;
    unsigned int m_implementClassPresent;
    char m_implementClass[DICOM_ASSOCIATE_TEXT_MAX + 1];
    unsigned int m_asyncPresent;
    unsigned short m_invoked;
    unsigned short m_performed;
    unsigned int m_implementVersionPresent;
    char m_implementVersion[DICOM_ASSOCIATE_VERSION_NAME_MAX + 1];
    VDicomTree m_presentations;
    VDicomTree m_userInfo;
};

#endif /* __cplusplus */

/* The C interface: the handle first, then the method's arguments. The
   protocol version accessors carry the family word (V_DicomGetVersion is
   the library's version text). */
VDICOM_EXTERN_C_BEGIN
VDICOM_API VDicomAssociate *V_DicomCreateAssociate(unsigned int request);
VDICOM_API void V_DicomFreeAssociate(VDicomAssociate *associate);
VDICOM_API void V_DicomResetAssociate(VDicomAssociate *associate, unsigned int request);
VDICOM_API int V_DicomDefaultAssociate(VDicomAssociate *associate);

VDICOM_API unsigned int V_DicomIsRequest(VDicomAssociate *associate);
VDICOM_API int V_DicomSetRequest(VDicomAssociate *associate, unsigned int request);
VDICOM_API unsigned short V_DicomGetVersionAssociate(VDicomAssociate *associate);
VDICOM_API int V_DicomSetVersionAssociate(VDicomAssociate *associate, unsigned short version);
VDICOM_API const char *V_DicomGetCalled(VDicomAssociate *associate);
VDICOM_API int V_DicomSetCalled(VDicomAssociate *associate, const char *title);
VDICOM_API const char *V_DicomGetCalling(VDicomAssociate *associate);
VDICOM_API int V_DicomSetCalling(VDicomAssociate *associate, const char *title);
VDICOM_API const char *V_DicomGetApplication(VDicomAssociate *associate);
VDICOM_API int V_DicomSetApplication(VDicomAssociate *associate, const char *name);

VDICOM_API uint32_t V_DicomGetPresentationCount(VDicomAssociate *associate);
VDICOM_API unsigned char V_DicomGetPresentation(VDicomAssociate *associate, uint32_t index);
VDICOM_API int V_DicomSetPresentation(VDicomAssociate *associate, uint32_t index, unsigned char id);
VDICOM_API int V_DicomAddPresentation(VDicomAssociate *associate, unsigned char id, unsigned char result,
                                      const char *abstractSyntax);
VDICOM_API int V_DicomDelPresentation(VDicomAssociate *associate, unsigned char id);
VDICOM_API unsigned char V_DicomGetResult(VDicomAssociate *associate, unsigned char id);
VDICOM_API int V_DicomSetResult(VDicomAssociate *associate, unsigned char id, unsigned char result);
VDICOM_API const char *V_DicomGetAbstract(VDicomAssociate *associate, unsigned char id);
VDICOM_API int V_DicomSetAbstract(VDicomAssociate *associate, unsigned char id, const char *uid);
VDICOM_API unsigned char V_DicomFindAbstract(VDicomAssociate *associate, const char *uid);
VDICOM_API unsigned int V_DicomIsRoleSelect(VDicomAssociate *associate, unsigned char id);
VDICOM_API unsigned char V_DicomGetUserRole(VDicomAssociate *associate, unsigned char id);
VDICOM_API unsigned char V_DicomGetProviderRole(VDicomAssociate *associate, unsigned char id);
VDICOM_API int V_DicomSetRoleSelect(VDicomAssociate *associate, unsigned char id, unsigned int present,
                                    unsigned char scuRole, unsigned char scpRole);
VDICOM_API uint32_t V_DicomGetLengthExtended(VDicomAssociate *associate, unsigned char id);
VDICOM_API const unsigned char *V_DicomGetExtended(VDicomAssociate *associate, unsigned char id);
VDICOM_API int V_DicomSetExtended(VDicomAssociate *associate, unsigned char id, const void *data, uint32_t length);
VDICOM_API uint32_t V_DicomGetTransferCount(VDicomAssociate *associate, unsigned char id);
VDICOM_API const char *V_DicomGetTransfer(VDicomAssociate *associate, unsigned char id, uint32_t index);
VDICOM_API int V_DicomSetTransfer(VDicomAssociate *associate, unsigned char id, uint32_t index, const char *uid);
VDICOM_API int V_DicomAddTransfer(VDicomAssociate *associate, unsigned char id, const char *uid);
VDICOM_API int V_DicomDelTransfer(VDicomAssociate *associate, unsigned char id, uint32_t index);

VDICOM_API unsigned int V_DicomIsMaxLength(VDicomAssociate *associate);
VDICOM_API uint32_t V_DicomGetMaxLength(VDicomAssociate *associate);
VDICOM_API int V_DicomSetMaxLength(VDicomAssociate *associate, unsigned int present, uint32_t length);
VDICOM_API unsigned int V_DicomIsImplementClass(VDicomAssociate *associate);
VDICOM_API const char *V_DicomGetImplementClass(VDicomAssociate *associate);
VDICOM_API int V_DicomSetImplementClass(VDicomAssociate *associate, unsigned int present, const char *uid);
VDICOM_API unsigned int V_DicomIsAsyncOperations(VDicomAssociate *associate);
VDICOM_API unsigned short V_DicomGetInvokedOperations(VDicomAssociate *associate);
VDICOM_API unsigned short V_DicomGetPerformedOperations(VDicomAssociate *associate);
VDICOM_API int V_DicomSetAsyncOperations(VDicomAssociate *associate, unsigned int present, unsigned short invoked,
                                         unsigned short performed);
VDICOM_API unsigned int V_DicomIsImplementVersion(VDicomAssociate *associate);
VDICOM_API const char *V_DicomGetImplementVersion(VDicomAssociate *associate);
VDICOM_API int V_DicomSetImplementVersion(VDicomAssociate *associate, unsigned int present, const char *name);
VDICOM_API uint32_t V_DicomGetUserInfoCount(VDicomAssociate *associate);
VDICOM_API unsigned char V_DicomGetTypeUserInfo(VDicomAssociate *associate, uint32_t index);
VDICOM_API unsigned short V_DicomGetLengthUserInfo(VDicomAssociate *associate, uint32_t index);
VDICOM_API const unsigned char *V_DicomGetDataUserInfo(VDicomAssociate *associate, uint32_t index);
VDICOM_API int V_DicomAddUserInfo(VDicomAssociate *associate, unsigned char type, const void *data,
                                  unsigned short length);
VDICOM_API int V_DicomSetUserInfo(VDicomAssociate *associate, uint32_t index, unsigned char type, const void *data,
                                  unsigned short length);
VDICOM_API int V_DicomDelUserInfo(VDicomAssociate *associate, uint32_t index);
VDICOM_EXTERN_C_END

#endif
