/* vdicom: the print management client (PS3.4 H). VDicomPrintSCU is a
   network object whose operations are blocking calls: each sends one
   DIMSE-N request and waits for its response by pumping the calling
   thread's event loop, so callbacks of every network object of that thread
   (and this object's OnStatus and report callbacks) run inside the call.
   The records below are shared with C; the class is C++ only. */
#ifndef VDICOM_PRINT_H
#define VDICOM_PRINT_H

#include "vdicom/dataset.h"
#include "vdicom/frame.h"
#include "vdicom/net.h"

/* ---- Classes to propose (Associate) ------------------------------------- */

#define PRINTSCU_BASIC_GRAYSCALE_PM_META_SOP_CLASS 0x01
#define PRINTSCU_BASIC_COLOR_PM_META_SOP_CLASS 0x02
#define PRINTSCU_PULL_STORED_PM_META_SOP_CLASS 0x04
#define PRINTSCU_BASIC_ANNOTATION_BOX_SOP_CLASS 0x08
#define PRINTSCU_BASIC_PRINT_IMAGE_OVERLAY_BOX_SOP_CLASS 0x10
#define PRINTSCU_PRESENTATION_LUT_SOP_CLASS 0x20
#define PRINTSCU_PRINT_JOB_SOP_CLASS 0x40
#define PRINTSCU_PRINTER_CONFIGURATION_RETRIEVAL_SOP_CLASS 0x80

/* ---- Results beyond DICOM_RESULT_PRINT_... of frame.h ------------------- */

/* The association ended while a call waited for its answer: the printer
   asked for release, aborted, or the connection was lost. Every waiting
   call of the object is woken with one of them; the object is reset and
   can associate again. */
#define DICOM_RESULT_PRINT_RELEASED 305
#define DICOM_RESULT_PRINT_ABORTED 306
#define DICOM_RESULT_PRINT_CONNECTION_LOST 307
/* A call made while another call of the same object still waits (from a
   callback run inside that wait). */
#define DICOM_RESULT_PRINT_BUSY 308

/* ---- Status codes of OnStatus ------------------------------------------ */

#define PRINTSCU_STATUS_CONNECTING 1
#define PRINTSCU_STATUS_ASSOCIATE_SENT 2
#define PRINTSCU_STATUS_ASSOCIATE_REJECTED 3
#define PRINTSCU_STATUS_ASSOCIATE_ACCEPTED 4
#define PRINTSCU_STATUS_RELEASE_SENT 5
#define PRINTSCU_STATUS_CLOSED 6
#define PRINTSCU_STATUS_RELEASE_RECEIVED 7
#define PRINTSCU_STATUS_RELEASE_REQUESTED 8
#define PRINTSCU_STATUS_RELEASE_ANSWERED 9
#define PRINTSCU_STATUS_ABORT_RECEIVED 10
/* Requests: the code is sent, code + 1 the response (11 to 52). */
#define PRINTSCU_FILM_SESSION_CREATE 11
#define PRINTSCU_FILM_SESSION_SET 13
#define PRINTSCU_FILM_SESSION_ACTION 15
#define PRINTSCU_FILM_SESSION_DELETE 17
#define PRINTSCU_FILM_BOX_CREATE 19
#define PRINTSCU_FILM_BOX_SET 21
#define PRINTSCU_FILM_BOX_ACTION 23
#define PRINTSCU_FILM_BOX_DELETE 25
#define PRINTSCU_IMAGE_BOX_SET 27
#define PRINTSCU_ANNOTATION_BOX_SET 29
#define PRINTSCU_PRINTER_GET 31
#define PRINTSCU_PRINT_JOB_GET 33
#define PRINTSCU_PRINTER_CONFIGURATION_GET 35
#define PRINTSCU_PRESENTATION_LUT_CREATE 37
#define PRINTSCU_PRESENTATION_LUT_DELETE 39
#define PRINTSCU_OVERLAY_BOX_CREATE 41
#define PRINTSCU_OVERLAY_BOX_SET 43
#define PRINTSCU_OVERLAY_BOX_DELETE 45
#define PRINTSCU_PULL_PRINT_CREATE 47
#define PRINTSCU_PULL_PRINT_ACTION 49
#define PRINTSCU_PULL_PRINT_DELETE 51
/* A response that answers no waiting request (another command, another
   Message ID Being Responded To, or none pending): reported with its
   Command Field as second argument and otherwise ignored. */
#define PRINTSCU_STATUS_RESPONSE_IGNORED 53
/* The connection ended (second argument: the result the waiting calls
   were woken with, or 0 when none waited). */
#define PRINTSCU_STATUS_CONNECTION_LOST 54

/* ---- Parameter records -------------------------------------------------- */

/* A string field that is null, or a number that is negative, is not sent. */
typedef struct tagFILMSESSIONPARAMETERS {
    uint32_t uStructSize; /* DICOM_FILMSESSIONPARAMETERS_SIZE */
    int32_t nNumberOfCopies;
    const char *pszPrintPriority;
    const char *pszMediumType;
    const char *pszFilmDestination;
    const char *pszFilmSessionLabel;
    int32_t nMemoryAllocation;
    const char *pszOwnerID;
} tagFILMSESSIONPARAMETERS;
#define DICOM_FILMSESSIONPARAMETERS_SIZE ((uint32_t)sizeof(tagFILMSESSIONPARAMETERS))

typedef struct tagFILMBOXPARAMETERS {
    uint32_t uStructSize; /* DICOM_FILMBOXPARAMETERS_SIZE */
    const char *pszImageDisplayFormat; /* "STANDARD\1,1" by default; required */
    const char *pszFilmOrientation;
    const char *pszFilmSizeID;
    const char *pszMagnificationType;
    int32_t nMaxDensity;
    const char *pszConfigurationInformation;
    const char *pszAnnotationDisplayFormatID;
    const char *pszSmoothingType;
    const char *pszBorderDensity;
    const char *pszEmptyImageDensity;
    int32_t nMinDensity;
    const char *pszTrim;
    int32_t nIllumination;
    int32_t nReflectedAmbientLight;
    const char *pszRequestedResolutionID;
} tagFILMBOXPARAMETERS;
#define DICOM_FILMBOXPARAMETERS_SIZE ((uint32_t)sizeof(tagFILMBOXPARAMETERS))

typedef struct tagIMAGEBOXPARAMETERS {
    uint32_t uStructSize; /* DICOM_IMAGEBOXPARAMETERS_SIZE */
    int32_t nImagePosition; /* from 1 */
    const char *pszPolarity;
    const char *pszMagnificationType;
    const char *pszSmoothingType;
    int32_t nMinDensity;                       /* grayscale only */
    int32_t nMaxDensity;                       /* grayscale only */
    const char *pszConfigurationInformation;   /* grayscale only */
    double dRequestedImageSize;                /* mm; negative: not sent */
    const char *pszRequestedDecimateCropBehavior;
} tagIMAGEBOXPARAMETERS;
#define DICOM_IMAGEBOXPARAMETERS_SIZE ((uint32_t)sizeof(tagIMAGEBOXPARAMETERS))

typedef struct tagOVERLAYBOXPARAMETERS {
    uint32_t uStructSize; /* DICOM_OVERLAYBOXPARAMETERS_SIZE */
    int16_t nOverlayOriginRow;
    int16_t nOverlayOriginColumn;
    const char *pszOverlayMagnificationType;
    int32_t nOverlayMagnificationFactor; /* sent with the type only */
    const char *pszOverlayForegroundDensity;
    const char *pszOverlayBackgroundDensity;
    const char *pszOverlayOrImageMagnification;
    const char *pszOverlaySmoothingType;
} tagOVERLAYBOXPARAMETERS;
#define DICOM_OVERLAYBOXPARAMETERS_SIZE ((uint32_t)sizeof(tagOVERLAYBOXPARAMETERS))

typedef struct tagPULLPRINTREQUESTPARAMETERS {
    uint32_t uStructSize; /* DICOM_PULLPRINTREQUESTPARAMETERS_SIZE */
    int32_t nNumberOfCopies;
    const char *pszPrintPriority;
    const char *pszMediumType;
    const char *pszFilmDestination;
    const char *pszColorImagePrintingFlag;
    const char *pszAnnotationFlag;
    const char *pszImageOverlayFlag;
    const char *pszPresentationLUTFlag;
    const char *pszImageBoxPresentationLUTFlag;
    const char *pszConfigurationInformation;
    const char *pszFilmSessionLabel;
    int32_t nMemoryAllocation;
    const char *pszCollationFlag;
    int32_t nIllumination;
    int32_t nReflectedAmbientLight;
    const char *pszOwnerID;
} tagPULLPRINTREQUESTPARAMETERS;
#define DICOM_PULLPRINTREQUESTPARAMETERS_SIZE ((uint32_t)sizeof(tagPULLPRINTREQUESTPARAMETERS))

/* One Stored Print Storage instance of a pull print request; all but the
   patient ID are required. */
typedef struct tagSTOREDPRINTSTORAGEINSTANCEINFO {
    uint32_t uStructSize; /* DICOM_STOREDPRINTSTORAGEINSTANCEINFO_SIZE */
    const char *pszRetrieveAETitle;
    const char *pszSOPInstanceUID;
    const char *pszStudyInstanceUID;
    const char *pszSeriesInstanceUID;
    const char *pszPatientID;
} tagSTOREDPRINTSTORAGEINSTANCEINFO;
#define DICOM_STOREDPRINTSTORAGEINSTANCEINFO_SIZE ((uint32_t)sizeof(tagSTOREDPRINTSTORAGEINSTANCEINFO))

/* ---- Query results ------------------------------------------------------ */

#define DICOM_PRINT_TEXT_MAX 64

/* Printer N-GET (PS3.4 H.4.6); values cut to 64 characters. As a query
   record, each field whose first character is not NUL asks for its
   attribute. */
typedef struct tagPRINTERINFO {
    uint32_t uStructSize; /* DICOM_PRINTERINFO_SIZE */
    char szPrinterStatus[DICOM_PRINT_TEXT_MAX + 1];
    char szPrinterStatusInfo[DICOM_PRINT_TEXT_MAX + 1];
    char szPrinterName[DICOM_PRINT_TEXT_MAX + 1];
    char szManufacturer[DICOM_PRINT_TEXT_MAX + 1];
    char szManufacturerModelName[DICOM_PRINT_TEXT_MAX + 1];
    char szDeviceSerialNumber[DICOM_PRINT_TEXT_MAX + 1];
    char szSoftwareVersions[DICOM_PRINT_TEXT_MAX + 1];
    char szDateOfLastCalibration[DICOM_PRINT_TEXT_MAX + 1];
    char szTimeOfLastCalibration[DICOM_PRINT_TEXT_MAX + 1];
} tagPRINTERINFO;
#define DICOM_PRINTERINFO_SIZE 592u

/* Print Job N-GET (PS3.4 H.4.5). */
typedef struct tagPRINTJOBINFO {
    uint32_t uStructSize; /* DICOM_PRINTJOBINFO_SIZE */
    char szExecutionStatus[DICOM_PRINT_TEXT_MAX + 1];
    char szExecutionStatusInfo[DICOM_PRINT_TEXT_MAX + 1];
    char szPrintPriority[DICOM_PRINT_TEXT_MAX + 1];
    char szCreationDate[DICOM_PRINT_TEXT_MAX + 1];
    char szCreationTime[DICOM_PRINT_TEXT_MAX + 1];
    char szPrinterName[DICOM_PRINT_TEXT_MAX + 1];
    char szOriginator[DICOM_PRINT_TEXT_MAX + 1];
} tagPRINTJOBINFO;
#define DICOM_PRINTJOBINFO_SIZE 460u

/* What an N-EVENT-REPORT carried: the first value of each element, null
   when absent; valid during the callback only. */
typedef struct tagPRINTERREPORTINFO {
    const char *pszPrinterStatusInfo;
    const char *pszFilmDestination;
    const char *pszPrinterName;
} tagPRINTERREPORTINFO;

typedef struct tagPRINTJOBREPORTINFO {
    const char *pszExecutionStatusInfo;
    const char *pszPrintJobID;
    const char *pszFilmSessionLabel;
    const char *pszPrinterName;
} tagPRINTJOBREPORTINFO;

#ifdef __cplusplus
static_assert(sizeof(tagPRINTERINFO) == DICOM_PRINTERINFO_SIZE, "tagPRINTERINFO keeps its size");
static_assert(sizeof(tagPRINTJOBINFO) == DICOM_PRINTJOBINFO_SIZE, "tagPRINTJOBINFO keeps its size");

namespace vdicom::detail {
class PrintRequest;
}

/* Every operation returns 0, a network result passed through (connecting,
   sending), or: DICOM_RESULT_NO_MEMORY (2: also a quit request met while
   waiting, see VDicomNet::PostQuit), DICOM_RESULT_BAD_PARAMETER (9: a
   required UID or parameter is missing, an update with nothing to send),
   DICOM_RESULT_BAD_STRUCT_SIZE (213), DICOM_RESULT_NULL_STRUCT (214),
   DICOM_RESULT_PRINT_CLASS_NOT_ACCEPTED (301), DICOM_RESULT_PRINT_TIMEOUT
   (302), DICOM_RESULT_PRINT_ASSOCIATION_REJECTED (303),
   DICOM_RESULT_PRINT_STATUS_FAILED (304: the status is in
   GetLastOperationStatus), DICOM_RESULT_PRINT_RELEASED, _ABORTED,
   _CONNECTION_LOST (305 to 307), DICOM_RESULT_PRINT_BUSY (308). A failed
   operation leaves the stored UIDs as they were. */
class VDICOM_API VDicomPrintSCU : public VDicomNet {
public:
    struct ClassesInfo {
        unsigned short flag;
        const char *uid;
    };
    /* The classes in the order that gives their presentation context IDs
       (1, 3, 5, ... among those proposed). */
    static const ClassesInfo m_Classes[8];

    explicit VDicomPrintSCU(const char *tempPath = nullptr);
    ~VDicomPrintSCU() override;
    /* A copy would share the printer's objects and the connection. */
    VDicomPrintSCU(const VDicomPrintSCU &) = delete;
    VDicomPrintSCU &operator=(const VDicomPrintSCU &) = delete;

    /* Seconds a call waits for its answer, 30 by default. 0 waits without
       limit: a printer that never answers then holds the call until the
       connection ends, so use 0 only with printers that are known to
       answer or with an application that ends the wait itself (closing
       the connection from another event or PostQuit). */
    void SetTimeout(unsigned short seconds);
    unsigned short GetTimeout() const;
    /* The Implementation Class UID proposed; by default the UID root of
       VDicomDS::GetUIDRoot followed by ".6.1". Null or empty: the default. */
    void SetImplementationClassUID(const char *uid);
    const char *GetImplementationClassUID() const;

    /* Connects and asks for an association proposing the classes (flags
       above, Implicit VR Little Endian only); without any of the three
       meta classes, the grayscale one is added. Waits until the printer
       accepted (0), rejected (303) or the wait ended otherwise. */
    int Associate(const char *localHost, unsigned int localPort, const char *host, unsigned int port,
                  const char *calledAETitle, const char *callingAETitle, unsigned short classes);
    int Associate(const char *host, unsigned int port, const char *calledAETitle, const char *callingAETitle,
                  unsigned short classes);
    /* Releases the association and waits for the answer; without one,
       closes the connection. The object is reset either way. */
    int Release();
    unsigned int IsClassSupported(unsigned short flag);
    /* The accepted presentation context of a class flag; 0 when none. */
    unsigned char GetPresentationContextID(unsigned short flag);
    void GetAssociateRejectInfo(unsigned char *result, unsigned char *source, unsigned char *reason);
    void GetAbortInfo(unsigned char *source, unsigned char *reason);
    unsigned short GetLastOperationStatus() const;

    /* Film session (PS3.4 H.4.1). colour chooses the colour meta class
       when both meta classes were accepted, for this session's film
       session, film box and image box operations. */
    int CreateFilmSession(const tagFILMSESSIONPARAMETERS *parameters, unsigned int colour);
    int UpdateFilmSession(const tagFILMSESSIONPARAMETERS *parameters);
    int PrintFilmSession();
    int DeleteFilmSession();
    const char *GetFilmSessionInstanceUID() const;

    /* Film box (PS3.4 H.4.2); its creation lists the image and annotation
       boxes of the film. */
    int CreateFilmBox(const tagFILMBOXPARAMETERS *parameters, const char *presentationLUT);
    int UpdateFilmBox(const tagFILMBOXPARAMETERS *parameters, const char *presentationLUT);
    int PrintFilmBox();
    int DeleteFilmBox();
    const char *GetFilmBoxInstanceUID() const;
    uint32_t GetImageBoxesCount() const;
    const char *GetImageBoxInstanceUID(uint32_t index) const; /* null past the end */
    void FreeImageBoxesInstanceUIDs();
    uint32_t GetAnnotationBoxesCount() const;
    const char *GetAnnotationBoxInstanceUID(uint32_t index) const;
    void FreeAnnotationBoxesInstanceUIDs();
    /* From the last print action's response; empty when it named none. */
    const char *GetPrintJobInstanceUID() const;

    /* Image box (PS3.4 H.4.3). The source's frame 0 becomes the box's
       image: native MONOCHROME1/2 of 8 to 16 bits stored (sent as 8 or 12
       bits stored, PS3.4 H.4.3.1) or RGB of 8 bits. Encapsulated sources
       give DICOM_RESULT_UNSUPPORTED_COMPRESSION, other photometric
       interpretations DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC (colour on the
       grayscale class included), nothing sent. No source: an empty image
       sequence (the box is emptied). */
    int UpdateImageBox(const char *imageBox, VDicomDS *source, const tagIMAGEBOXPARAMETERS *parameters,
                       const char *overlayBox, const char *presentationLUT);
    int UpdateAnnotationBox(const char *annotationBox, unsigned short position, const char *text);

    /* Presentation LUT (PS3.4 H.4.9): from a source's Presentation LUT
       Sequence, or a shape ("IDENTITY", "LIN OD"). */
    int CreatePresentationLUT(VDicomDS *source, const char *shape);
    int DeletePresentationLUT(const char *uid);
    const char *GetPresentationLUTInstanceUID() const;

    /* Image overlay box (PS3.4 H.4.7, retired): from a source's Overlay
       Pixel Data Sequence. */
    int CreateOverlayBox(VDicomDS *source, const tagOVERLAYBOXPARAMETERS *parameters);
    int UpdateOverlayBox(const char *uid, VDicomDS *source, const tagOVERLAYBOXPARAMETERS *parameters,
                         unsigned int sendOrigin);
    int DeleteOverlayBox(const char *uid);
    const char *GetOverlayBoxInstanceUID() const;

    /* Pull print request (PS3.4 H.4.10, retired). */
    int CreatePullPrintRequest(const tagSTOREDPRINTSTORAGEINSTANCEINFO *instances, uint32_t count,
                               const tagPULLPRINTREQUESTPARAMETERS *parameters);
    int PrintPullPrintRequestSession();
    int DeletePullPrintRequest();
    const char *GetPullPrintRequestInstanceUID() const;

    /* Queries. The first form asks (null record: every attribute); the
       second copies what the last answer held. */
    int GetPrinterInfo(const tagPRINTERINFO *query, unsigned int preferPull, unsigned int preferColour);
    int GetPrinterInfo(tagPRINTERINFO *info, uint32_t size);
    int GetPrintJobInfo(const char *printJob, const tagPRINTJOBINFO *query);
    int GetPrintJobInfo(tagPRINTJOBINFO *info, uint32_t size);
    /* The answer is kept in GetPrinterConfigurationDS. */
    int GetPrinterConfiguration();
    VDicomDS *GetPrinterConfigurationDS();

    static int GetDefaultFilmSessionParameters(tagFILMSESSIONPARAMETERS *parameters, uint32_t size);
    static int GetDefaultFilmBoxParameters(tagFILMBOXPARAMETERS *parameters, uint32_t size);
    static int GetDefaultImageBoxParameters(tagIMAGEBOXPARAMETERS *parameters, uint32_t size);
    static int GetDefaultOverlayBoxParameters(tagOVERLAYBOXPARAMETERS *parameters, uint32_t size);
    static int GetDefaultPullPrintRequestParameters(tagPULLPRINTREQUESTPARAMETERS *parameters, uint32_t size);

    /* The network events this class handles. An application that
       overrides one calls this class's version. */
    void OnConnect(int error) override;
    void OnClose(int error, VDicomNet *connection) override;
    void OnReceive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) override;
    void OnReceiveAssociateAccept(VDicomAssociate *accept) override;
    void OnReceiveAssociateReject(unsigned char result, unsigned char source, unsigned char reason) override;
    void OnReceiveReleaseRequest() override;
    void OnReceiveReleaseResponse() override;
    void OnReceiveAbort(unsigned char source, unsigned char reason) override;
    void OnReceiveNReportRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                 const char *sopInstance, unsigned short eventTypeId, VDicomDS *data) override;
    void OnReceiveNGetResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                               const char *sopInstance, unsigned short status, VDicomDS *data) override;
    void OnReceiveNSetResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                               const char *sopInstance, unsigned short status, VDicomDS *data) override;
    void OnReceiveNActionResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                  const char *sopInstance, unsigned short status, unsigned short actionTypeId,
                                  VDicomDS *data) override;
    void OnReceiveNCreateResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                  const char *sopInstance, unsigned short status, VDicomDS *data) override;
    void OnReceiveNDeleteResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                  const char *sopInstance, unsigned short status) override;

    /* Progress (codes above; the second argument is the printer's status
       for a failed response, else 0), printer events (event type 1 normal,
       2 warning, 3 failure; a null record for type 1 or no data) and print
       job events (1 pending, 2 printing, 3 done, 4 failure). They do
       nothing by default. */
    virtual void OnStatus(unsigned short code, unsigned short status);
    virtual void OnPrinterReport(unsigned short eventTypeId, tagPRINTERREPORTINFO *info);
    virtual void OnPrintJobReport(const char *printJob, unsigned short eventTypeId, tagPRINTJOBREPORTINFO *info);

private:
    friend class vdicom::detail::PrintRequest;
    struct UidNode {
        char uid[65];
        UidNode *next;
    };
    void ResetPrint();
    void FreeList(UidNode *&list);
    int Wait();
    void Wake(int result);
    void EndConnection(int result);
    unsigned char ChooseMetaContext();
    int Request(unsigned short code, unsigned short command, unsigned char context, const char *sopClass,
                const char *sopInstance, VDicomDS *data, const uint32_t *attributes, unsigned short count);
    void Respond(unsigned short command, unsigned short messageId, unsigned short status, const char *sopInstance,
                 VDicomDS *data);
    void TakePrintJob(VDicomDS *data);
    void FillInfo(VDicomDS *data, bool printer);

    VDicomDS m_printerConfiguration;
    bool m_completed;
    int m_waiting;
    int m_nResult;
    unsigned short m_uTimeout;
    char m_szCalled[65];
    char m_szCalling[65];
    char m_szImplementationClass[65];
    unsigned short m_uClasses;
    unsigned char m_rejectResult, m_rejectSource, m_rejectReason;
    unsigned char m_abortSource, m_abortReason;
    uint32_t m_nextMessageId;
    uint32_t m_bColour;
    unsigned short m_uPending;
    unsigned short m_uPendingCommand;
    unsigned short m_uPendingMessageId;
    unsigned short m_uLastStatus;
    char m_szFilmSession[65];
    char m_szFilmBox[65];
    char m_szPrintJob[65];
    char m_szPresentationLUT[65];
    char m_szOverlayBox[65];
    char m_szPullPrint[65];
    UidNode *m_imageBoxes;
    UidNode *m_annotationBoxes;
    tagPRINTERINFO m_printerInfo;
    tagPRINTJOBINFO m_printJobInfo;
    unsigned char m_chosenContext;
    unsigned int m_bAssociating;
    unsigned int m_bReleasing;
};

#endif /* __cplusplus */

#endif
