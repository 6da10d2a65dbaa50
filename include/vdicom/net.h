/* vdicom: network objects. One VDicomNet stands for one TCP connection or
   one listening port. Nothing blocks: operations start work and return, and
   progress arrives later through virtual callbacks, run while the thread
   that owns the object dispatches its events (PumpEvents, RunEventLoop, or
   the application's own poll loop around GetEventFd). */
#ifndef VDICOM_NET_H
#define VDICOM_NET_H

#include "vdicom/associate.h"
#include "vdicom/file.h"
#include "vdicom/frame.h"

/* ---- Result codes ------------------------------------------------------ */

/* Network operations return int: 0 for success, 2 and 9 of the library-wide
   table, or one of these. 30 to 64 are socket failures. */
/* NET_ERROR_PDU_ITEM (17) and NET_ERROR_PDU_LENGTH (18) come with the
   PDU codec's definitions in associate.h. */
#define NET_ERROR_NO_TRANSFER_SYNTAX 19
/* A PDU that the association's state does not allow (PS3.8 9.2): an
   A-ASSOCIATE-AC that answers no request of ours, P-DATA outside an
   association or on a presentation context that was not accepted, message
   fragments out of order. The association is aborted (A-ABORT, source 2,
   reason 2) and the connection closed. */
#define NET_ERROR_UNEXPECTED_PDU 20
#define NET_ERROR_OTHER 29
#define NET_ERROR_ACCES 30
#define NET_ERROR_ADDRINUSE 31
#define NET_ERROR_ADDRNOTAVAIL 32
#define NET_ERROR_AFNOSUPPORT 33
#define NET_ERROR_CONNABORTED 34
#define NET_ERROR_CONNREFUSED 35
#define NET_ERROR_CONNRESET 36
#define NET_ERROR_DESTADDRREQ 37
#define NET_ERROR_FAULT 38
#define NET_ERROR_INPROGRESS 39
#define NET_ERROR_INTR 40
#define NET_ERROR_INVAL 41
#define NET_ERROR_ISCONN 42         /* also: the object is already connected or listening */
#define NET_ERROR_MFILE 43
#define NET_ERROR_MSGSIZE 44
#define NET_ERROR_NETDOWN 45
#define NET_ERROR_NETRESET 46
#define NET_ERROR_NETUNREACH 47
#define NET_ERROR_NOBUFS 48
#define NET_ERROR_NOTCONN 49        /* also: the object has no connection */
#define NET_ERROR_NOTSOCK 50
#define NET_ERROR_OPNOTSUPP 51
#define NET_ERROR_PROTONOSUPPORT 52
#define NET_ERROR_PROTOTYPE 53
#define NET_ERROR_SHUTDOWN 54
#define NET_ERROR_SOCKTNOSUPPORT 55
#define NET_ERROR_TIMEDOUT 56
#define NET_ERROR_WOULDBLOCK 57
#define NET_ERROR_HOST_NOT_FOUND 58
#define NET_ERROR_NO_DATA 59
#define NET_ERROR_NO_RECOVERY 60
#define NET_ERROR_NOTINITIALISED 61 /* also: the network is not started */
#define NET_ERROR_SYSNOTREADY 62
#define NET_ERROR_TRY_AGAIN 63
#define NET_ERROR_VERNOTSUPPORTED 64
#define NET_ERROR_SECURE_ABORT 65
#define NET_ERROR_TLS_FAILED 66
#define NET_ERROR_WRONG_MODE 69
#define NET_ERROR_KEEPALIVE 151
#define NET_ERROR_HANDSHAKE 152
/* TLS: the library cannot be used (GetErrorSecure), a verification mode
   above 7, a CA file that cannot be loaded, option bits that have no
   meaning; TLS alerts sent or received are 128 plus their place in the
   TLS 1.0 list (RFC 2246 7.2): */
#define NET_ERROR_TLS_UNAVAILABLE 68
#define NET_ERROR_TLS_VERIFY_MODE 194
#define NET_ERROR_TLS_CA_FILE 195
#define NET_ERROR_TLS_OPTIONS 196
#define NET_ERROR_TLS_CLOSE_NOTIFY 128 /* never reported */
#define NET_ERROR_TLS_UNEXPECTED_MESSAGE 129
#define NET_ERROR_TLS_BAD_RECORD_MAC 130
#define NET_ERROR_TLS_DECRYPTION_FAILED 131
#define NET_ERROR_TLS_RECORD_OVERFLOW 132
#define NET_ERROR_TLS_DECOMPRESSION_FAILURE 133
#define NET_ERROR_TLS_HANDSHAKE_FAILURE 134
#define NET_ERROR_TLS_BAD_CERTIFICATE 135 /* also: a certificate or key that cannot be loaded */
#define NET_ERROR_TLS_UNSUPPORTED_CERTIFICATE 136
#define NET_ERROR_TLS_CERTIFICATE_REVOKED 137
#define NET_ERROR_TLS_CERTIFICATE_EXPIRED 138
#define NET_ERROR_TLS_CERTIFICATE_UNKNOWN 139
#define NET_ERROR_TLS_ILLEGAL_PARAMETER 140
#define NET_ERROR_TLS_UNKNOWN_CA 141
#define NET_ERROR_TLS_ACCESS_DENIED 142
#define NET_ERROR_TLS_DECODE_ERROR 143
#define NET_ERROR_TLS_DECRYPT_ERROR 144
#define NET_ERROR_TLS_EXPORT_RESTRICTION 145
#define NET_ERROR_TLS_PROTOCOL_VERSION 146
#define NET_ERROR_TLS_INSUFFICIENT_SECURITY 147
#define NET_ERROR_TLS_INTERNAL_ERROR 148
#define NET_ERROR_TLS_USER_CANCELED 149
#define NET_ERROR_TLS_NO_RENEGOTIATION 150

/* ---- Time-outs ---------------------------------------------------------- */

/* Defaults in seconds (0: none). The association control time-out is the
   ARTIM timer of PS3.8 9.1.5. */
#define DICOM_DEFAULT_ASSOCIATION_TIMEOUT 30u
#define DICOM_DEFAULT_IDLE_TIMEOUT 0u
#define DICOM_DEFAULT_MESSAGE_TIMEOUT 0u
/* Why a time-out ended a connection (GetTimeoutReason). The connection is
   closed; an association, or one being set up or released, is aborted first
   (A-ABORT source 2, reason 0), and OnReceive gets NET_ERROR_TIMEDOUT. */
#define DICOM_TIMEOUT_NONE 0u
#define DICOM_TIMEOUT_REQUEST 1u /* an accepted connection sent no A-ASSOCIATE-RQ */
#define DICOM_TIMEOUT_ANSWER 2u  /* no A-ASSOCIATE-AC or -RJ, or no A-RELEASE-RP */
#define DICOM_TIMEOUT_CLOSE 3u   /* the peer kept the connection after the association ended */
#define DICOM_TIMEOUT_IDLE 4u    /* nothing received or sent on the association */
#define DICOM_TIMEOUT_MESSAGE 5u /* no PDU in the middle of a message */

/* ---- Security modes ---------------------------------------------------- */

#define SECURE_MODE_NONE ((int32_t)0xABCD0000u) /* plain DICOM over TCP */
#define SECURE_MODE_ISCL ((int32_t)0xABCD0001u) /* ISCL secure link */
#define SECURE_MODE_TLS ((int32_t)0xABCD0002u)  /* DICOM over TLS */

/* ---- Upper-layer PDUs (PS3.8 9.3; the type codes are in associate.h) --- */

#define DICOM_PDU_HEADER_SIZE 6

/* ---- DIMSE (PS3.7 9.3 and 10.3) ----------------------------------------- */

/* Command Field values; a response is its request with bit 15 set. */
#define DICOM_C_STORE 0x0001
#define DICOM_C_GET 0x0010
#define DICOM_C_FIND 0x0020
#define DICOM_C_MOVE 0x0021
#define DICOM_C_ECHO 0x0030
#define DICOM_N_EVENT_REPORT 0x0100
#define DICOM_N_GET 0x0110
#define DICOM_N_SET 0x0120
#define DICOM_N_ACTION 0x0130
#define DICOM_N_CREATE 0x0140
#define DICOM_N_DELETE 0x0150
#define DICOM_C_CANCEL 0x0FFF
#define DICOM_RESPONSE 0x8000
/* Command Data Set Type (0000,0800). */
#define DICOM_DATA_SET_PRESENT 0x0000
#define DICOM_DATA_SET_ABSENT 0x0101
/* Priority (0000,0700). */
#define DICOM_PRIORITY_MEDIUM 0x0000
#define DICOM_PRIORITY_HIGH 0x0001
#define DICOM_PRIORITY_LOW 0x0002

/* ---- Event loop ------------------------------------------------------- */

/* PumpEvents time-out that waits until at least one event was dispatched. */
#define DICOM_WAIT_INFINITE 0xFFFFFFFFu

/* ---- Callback table --------------------------------------------------- */

VDICOM_HANDLE(VDicomNet)

/* ---- TLS context parameters ------------------------------------------- */

/* Given to Initialize (or V_DicomCreateNetExt) in SECURE_MODE_TLS; uFlags
   says which fields apply. The CA file is a setting of the object
   (SetCAFileTLS) that DICOM_TLS_APPLY_CA_FILE loads, so the record holds no
   pointer and keeps its 40 bytes. */
#define DICOM_TLS_APPLY_METHOD 0x01u       /* uMethod */
#define DICOM_TLS_APPLY_VERIFY_DEPTH 0x02u /* uVerifyDepth, when 0 to 9 */
#define DICOM_TLS_APPLY_VERIFY_MODE 0x04u  /* uVerifyMode, 0 to 7 */
#define DICOM_TLS_APPLY_CA_FILE 0x08u      /* the object's CA file */
#define DICOM_TLS_APPLY_OPTIONS 0x10u      /* uOptions */
/* uMethod: 1 and 2 (SSLv2, SSLv3) give no method at all; every other value
   negotiates TLS 1.2 or 1.3. */
#define DICOM_TLS_METHOD_SSLV2 1u
#define DICOM_TLS_METHOD_SSLV3 2u
#define DICOM_TLS_METHOD_TLSV1 3u /* the default */
#define DICOM_TLS_METHOD_SSLV23 4u
/* uVerifyMode bits. */
#define DICOM_TLS_VERIFY_PEER 1u
#define DICOM_TLS_VERIFY_FAIL_IF_NO_PEER_CERT 2u
#define DICOM_TLS_VERIFY_CLIENT_ONCE 4u
/* uOptions: the option word of OpenSSL 1.0 that applications were written
   against; its meaning is applied, never the bits themselves. 0x000FFFFF
   are the peer bug workarounds, the next three forbid SSLv2, SSLv3 and
   TLS 1.0 (always forbidden here: TLS 1.2 is the least version); every
   other bit is refused with NET_ERROR_TLS_OPTIONS. */
#define DICOM_TLS_OPTIONS_BUG_WORKAROUNDS 0x000FFFFFu
#define DICOM_TLS_OPTIONS_NO_SSLV2 0x01000000u
#define DICOM_TLS_OPTIONS_NO_SSLV3 0x02000000u
#define DICOM_TLS_OPTIONS_NO_TLSV1 0x04000000u
#define DICOM_TLS_OPTIONS_DEFAULT 0x030FFFFFu

typedef struct tagSSL_CTX_CREATE {
    uint32_t uStructSize; /* DICOM_SSL_CTX_CREATE_SIZE (40) */
    uint32_t uFlags;      /* DICOM_TLS_APPLY_...; no other bit */
    uint32_t uMethod;
    uint32_t uReserved0;  /* where 32-bit callers put a CA file name: see SetCAFileTLS */
    uint32_t uVerifyMode;
    uint32_t uVerifyDepth;
    uint32_t uOptions;
    uint32_t uResult;     /* out: NET_ERROR_TLS_CA_FILE when the CA file did not load */
    uint32_t uReserved1;
    uint32_t uReserved2;
} tagSSL_CTX_CREATE;
#define DICOM_SSL_CTX_CREATE_SIZE 40u

/* The cipher preference table's values (kept for the application; the
   suites a connection offers are the BCP 195 list). */
typedef unsigned int _V_CIPHERSUITE;
#define DICOM_TLS_SUITE_NONE 0u
#define DICOM_TLS_SUITE_RESERVED 17u
#define DICOM_TLS_SUITE_EDH_RSA_DES_CBC_SHA 18u
#define DICOM_TLS_SUITE_EDH_RSA_DES_CBC3_SHA 19u
#define DICOM_TLS_CIPHER_TABLE_SIZE 15u
/* Algorithm answers for a suite. */
#define DICOM_TLS_ALG_DES 1u
#define DICOM_TLS_ALG_3DES 2u
#define DICOM_TLS_ALG_SHA 16u
#define DICOM_TLS_ALG_RSA 32u
#define DICOM_TLS_ALG_EDH 64u
/* TLS status of an object. */
#define DICOM_TLS_STATUS_NONE 0u
#define DICOM_TLS_STATUS_CLIENT_HANDSHAKE 1u
#define DICOM_TLS_STATUS_SERVER_HANDSHAKE 2u
#define DICOM_TLS_STATUS_SECURE 3u
/* Certificate file types (SetClientCertificateTLS). */
#define DICOM_TLS_FILETYPE_PEM 1u
#define DICOM_TLS_FILETYPE_ASN1 2u
/* Default time a peer has to complete the handshake. */
#define DICOM_TLS_HANDSHAKE_TIMEOUT_MS 30000u

/* Every entry gets the object first and the table's pUserData last. */
typedef void (*V_DICOM_NET_ON_CONNECT)(VDicomNet *net, int error, void *user);
typedef void (*V_DICOM_NET_ON_ACCEPT)(VDicomNet *net, int error, void *user);
typedef void (*V_DICOM_NET_ON_CLOSE)(VDicomNet *net, int error, VDicomNet *connection, void *user);
typedef void (*V_DICOM_NET_ON_RECEIVE)(VDicomNet *net, int error, unsigned char type,
                                       const unsigned char *buffer, uint32_t length, void *user);
typedef void (*V_DICOM_NET_ON_SEND)(VDicomNet *net, int error, unsigned char type, uint32_t bytes,
                                    void *user);
/* The association events. The associations belong to the object and are
   valid during the call. */
typedef void (*V_DICOM_NET_ON_RECEIVE_ASSOCIATE)(VDicomNet *net, VDicomAssociate *associate, void *user);
typedef void (*V_DICOM_NET_ON_RECEIVE_ASSOCIATE_REJECT)(VDicomNet *net, unsigned char result, unsigned char source,
                                                        unsigned char reason, void *user);
typedef void (*V_DICOM_NET_ON_RECEIVE_RELEASE)(VDicomNet *net, void *user);
typedef void (*V_DICOM_NET_ON_RECEIVE_ABORT)(VDicomNet *net, unsigned char source, unsigned char reason,
                                             void *user);
/* A complete message: its command set and its data set (null when the
   message had none), both owned by the object and valid during the call. */
#ifndef VDICOM_DS_HANDLE_DECLARED
#define VDICOM_DS_HANDLE_DECLARED
VDICOM_HANDLE(VDicomDS)
#endif
typedef void (*V_DICOM_NET_ON_RECEIVE_DATA)(VDicomNet *net, unsigned char presentationId, VDicomDS *command,
                                            VDicomDS *data, void *user);
/* The message callbacks (entries 12 to 35). Texts are NUL-terminated
   (empty when the command lacks the element), numbers read as 0 when
   absent; data is the message's data set or null. */
typedef void (*V_DICOM_NET_ON_C_STORE_RQ)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short priority,
                                          const char *moveOriginator, unsigned short moveOriginatorId,
                                          VDicomDS *data, void *user);
typedef void (*V_DICOM_NET_ON_C_STORE_RSP)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                           const char *sopClass, const char *sopInstance, unsigned short status,
                                           void *user);
/* C-FIND and C-GET requests. */
typedef void (*V_DICOM_NET_ON_C_QUERY_RQ)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, unsigned short priority, VDicomDS *data,
                                          void *user);
typedef void (*V_DICOM_NET_ON_C_FIND_RSP)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, unsigned short status, VDicomDS *data, void *user);
/* C-GET and C-MOVE responses. */
typedef void (*V_DICOM_NET_ON_C_RETRIEVE_RSP)(VDicomNet *net, unsigned char presentationId,
                                              unsigned short messageId, const char *sopClass, unsigned short status,
                                              unsigned short remaining, unsigned short completed,
                                              unsigned short failed, unsigned short warning, VDicomDS *data,
                                              void *user);
typedef void (*V_DICOM_NET_ON_C_MOVE_RQ)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, unsigned short priority, const char *destination,
                                         VDicomDS *data, void *user);
typedef void (*V_DICOM_NET_ON_C_CANCEL_RQ)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                           void *user);
typedef void (*V_DICOM_NET_ON_C_ECHO_RQ)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, void *user);
typedef void (*V_DICOM_NET_ON_C_ECHO_RSP)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, unsigned short status, void *user);
/* N-EVENT-REPORT request (number: Event Type ID) and N-ACTION request
   (number: Action Type ID). */
typedef void (*V_DICOM_NET_ON_N_TYPED_RQ)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short number,
                                          VDicomDS *data, void *user);
/* N-EVENT-REPORT and N-ACTION responses. */
typedef void (*V_DICOM_NET_ON_N_TYPED_RSP)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                           const char *sopClass, const char *sopInstance, unsigned short status,
                                           unsigned short number, VDicomDS *data, void *user);
/* attributes: null when the request lists none. */
typedef void (*V_DICOM_NET_ON_N_GET_RQ)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                        const char *sopClass, const char *sopInstance, uint32_t *attributes,
                                        unsigned short count, void *user);
/* N-SET and N-CREATE requests. */
typedef void (*V_DICOM_NET_ON_N_DATA_RQ)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, VDicomDS *data, void *user);
/* N-GET, N-SET and N-CREATE responses. */
typedef void (*V_DICOM_NET_ON_N_DATA_RSP)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status,
                                          VDicomDS *data, void *user);
typedef void (*V_DICOM_NET_ON_N_DELETE_RQ)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                           const char *sopClass, const char *sopInstance, void *user);
typedef void (*V_DICOM_NET_ON_N_DELETE_RSP)(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                            const char *sopClass, const char *sopInstance, unsigned short status,
                                            void *user);
typedef void (*V_DICOM_NET_ON_RECEIVE_UNKNOWN)(VDicomNet *net, unsigned char presentationId, VDicomDS *command,
                                               VDicomDS *data, void *user);
/* Entries of the secure-link events keep their places in the table; their
   prototypes come with those services. */
typedef void (*V_DICOM_NET_PROC)(void);

typedef struct _DICOMNETCALLBACK {
    V_DICOM_NET_ON_CONNECT pOnConnect;                 /*  0 */
    V_DICOM_NET_ON_ACCEPT pOnAccept;                   /*  1 */
    V_DICOM_NET_ON_CLOSE pOnClose;                     /*  2 */
    V_DICOM_NET_ON_RECEIVE pOnReceive;                 /*  3 */
    V_DICOM_NET_ON_SEND pOnSend;                       /*  4 */
    V_DICOM_NET_ON_RECEIVE_ASSOCIATE pOnReceiveAssociateRequest;       /*  5 */
    V_DICOM_NET_ON_RECEIVE_ASSOCIATE pOnReceiveAssociateAccept;        /*  6 */
    V_DICOM_NET_ON_RECEIVE_ASSOCIATE_REJECT pOnReceiveAssociateReject; /*  7 */
    V_DICOM_NET_ON_RECEIVE_DATA pOnReceiveData;                        /*  8 */
    V_DICOM_NET_ON_RECEIVE_RELEASE pOnReceiveReleaseRequest;           /*  9 */
    V_DICOM_NET_ON_RECEIVE_RELEASE pOnReceiveReleaseResponse;          /* 10 */
    V_DICOM_NET_ON_RECEIVE_ABORT pOnReceiveAbort;                      /* 11 */
    V_DICOM_NET_ON_C_STORE_RQ pOnReceiveCStoreRequest;   /* 12 */
    V_DICOM_NET_ON_C_STORE_RSP pOnReceiveCStoreResponse; /* 13 */
    V_DICOM_NET_ON_C_QUERY_RQ pOnReceiveCFindRequest;    /* 14 */
    V_DICOM_NET_ON_C_FIND_RSP pOnReceiveCFindResponse;   /* 15 */
    V_DICOM_NET_ON_C_QUERY_RQ pOnReceiveCGetRequest;     /* 16 */
    V_DICOM_NET_ON_C_RETRIEVE_RSP pOnReceiveCGetResponse; /* 17 */
    V_DICOM_NET_ON_C_MOVE_RQ pOnReceiveCMoveRequest;     /* 18 */
    V_DICOM_NET_ON_C_RETRIEVE_RSP pOnReceiveCMoveResponse; /* 19 */
    V_DICOM_NET_ON_C_CANCEL_RQ pOnReceiveCCancelRequest;  /* 20 */
    V_DICOM_NET_ON_C_ECHO_RQ pOnReceiveCEchoRequest;     /* 21 */
    V_DICOM_NET_ON_C_ECHO_RSP pOnReceiveCEchoResponse;   /* 22 */
    V_DICOM_NET_ON_N_TYPED_RQ pOnReceiveNReportRequest;  /* 23 */
    V_DICOM_NET_ON_N_TYPED_RSP pOnReceiveNReportResponse; /* 24 */
    V_DICOM_NET_ON_N_GET_RQ pOnReceiveNGetRequest;       /* 25 */
    V_DICOM_NET_ON_N_DATA_RSP pOnReceiveNGetResponse;    /* 26 */
    V_DICOM_NET_ON_N_DATA_RQ pOnReceiveNSetRequest;      /* 27 */
    V_DICOM_NET_ON_N_DATA_RSP pOnReceiveNSetResponse;    /* 28 */
    V_DICOM_NET_ON_N_TYPED_RQ pOnReceiveNActionRequest;  /* 29 */
    V_DICOM_NET_ON_N_TYPED_RSP pOnReceiveNActionResponse; /* 30 */
    V_DICOM_NET_ON_N_DATA_RQ pOnReceiveNCreateRequest;   /* 31 */
    V_DICOM_NET_ON_N_DATA_RSP pOnReceiveNCreateResponse; /* 32 */
    V_DICOM_NET_ON_N_DELETE_RQ pOnReceiveNDeleteRequest;  /* 33 */
    V_DICOM_NET_ON_N_DELETE_RSP pOnReceiveNDeleteResponse; /* 34 */
    V_DICOM_NET_ON_RECEIVE_UNKNOWN pOnReceiveUnknown;   /* 35 */
    void *pUserData;                                   /* 36 */
    V_DICOM_NET_PROC pGetChallengeISCL;                /* 37 */
    V_DICOM_NET_PROC pInternalAuthenticateISCL;        /* 38 */
    V_DICOM_NET_PROC pExternalAuthenticateISCL;        /* 39 */
    V_DICOM_NET_PROC pOnSecureLinkReady;               /* 40 */
    V_DICOM_NET_PROC pOnNonSecureSendISCL;             /* 41 */
    V_DICOM_NET_PROC pOnNonSecureReceivedISCL;         /* 42 */
    V_DICOM_NET_PROC pOnReceivedISCLPacket;            /* 43 */
} _DICOMNETCALLBACK;

/* Entry 40 of the table: the handshake ended (error 0) or failed. */
typedef void (*V_DICOM_NET_ON_SECURE_LINK_READY)(VDicomNet *net, uint32_t error, void *user);
/* The private key's pass phrase: write it into buffer (size bytes at most,
   no NUL needed) and return its length; 0 for none. */
typedef int (*V_DICOM_NET_ON_PRIVATE_KEY_PASSWORD)(VDicomNet *net, char *buffer, int size, int writing,
                                                   void *user);
/* A peer verification callback of SetVerifyTLS: OpenSSL's verdict so far
   and its X509_STORE_CTX; returns the verdict to keep. */
typedef int (*V_DICOM_TLS_VERIFY_CALLBACK)(int preverified, void *storeContext);

/* The TLS private-key pass-phrase callback (pOnPrivateKeyPassword is a
   V_DICOM_NET_ON_PRIVATE_KEY_PASSWORD). */
typedef struct _DICOMNETCALLBACKEXT {
    uint32_t uStructSize; /* DICOM_NETCALLBACKEXT_SIZE; a smaller size copies a prefix */
    V_DICOM_NET_PROC pOnPrivateKeyPassword;
    void *pUserData;
} _DICOMNETCALLBACKEXT;
#define DICOM_NETCALLBACKEXT_SIZE ((uint32_t)sizeof(_DICOMNETCALLBACKEXT))

/* Filled before each OnSendExt call. nBytes is the size of the unit sent. */
typedef struct _DICOMNETDEBUGINFOONSEND {
    uint32_t uStructSize; /* DICOM_NETDEBUGINFOONSEND_SIZE */
    int nError;
    unsigned char nType;
    uint32_t nBytes;
    const unsigned char *pBuffer;
} _DICOMNETDEBUGINFOONSEND;
#define DICOM_NETDEBUGINFOONSEND_SIZE ((uint32_t)sizeof(_DICOMNETDEBUGINFOONSEND))

/* ---- C interface -------------------------------------------------------- */

VDICOM_EXTERN_C_BEGIN

VDICOM_API int V_DicomStartUp(void);
VDICOM_API void V_DicomShutDown(void);

/* Null when out of memory. CreateNetExt also fails when Initialize does. */
VDICOM_API VDicomNet *V_DicomCreateNet(const char *tempPath, int32_t mode);
VDICOM_API VDicomNet *V_DicomCreateNetExt(const char *tempPath, int32_t mode, tagSSL_CTX_CREATE *tls);
VDICOM_API void V_DicomFreeNet(VDicomNet *net);

VDICOM_API int V_DicomConnect(VDicomNet *net, const char *localHost, unsigned int localPort,
                              const char *remoteHost, unsigned int remotePort);
VDICOM_API int V_DicomListen(VDicomNet *net, const char *host, unsigned int port, int backlog);
VDICOM_API int V_DicomAccept(VDicomNet *net, VDicomNet *connection);
VDICOM_API void V_DicomClose(VDicomNet *net);
VDICOM_API int V_DicomCloseForced(VDicomNet *net, unsigned int forced);

VDICOM_API unsigned int V_DicomIsActivated(VDicomNet *net);
VDICOM_API unsigned int V_DicomIsConnected(VDicomNet *net);
VDICOM_API unsigned int V_DicomIsAssociated(VDicomNet *net);
VDICOM_API uint32_t V_DicomGetQueueSend(VDicomNet *net);
VDICOM_API VDicomNet *V_DicomGetServer(VDicomNet *net);
VDICOM_API uint32_t V_DicomGetClientCount(VDicomNet *net);
VDICOM_API VDicomNet *V_DicomGetClient(VDicomNet *net, unsigned int index);
/* address: at least 16 characters, or null; port: may be null. */
VDICOM_API int V_DicomGetHostInfo(VDicomNet *net, char *address, unsigned int *port);
VDICOM_API int V_DicomGetPeerInfo(VDicomNet *net, char *address, unsigned int *port);
VDICOM_API VDicomAssociate *V_DicomGetAssociate(VDicomNet *net);

/* Time-outs and the send queue's cap, per object (see the class). */
VDICOM_API void V_DicomSetAssociationTimeout(VDicomNet *net, uint32_t seconds);
VDICOM_API uint32_t V_DicomGetAssociationTimeout(VDicomNet *net);
VDICOM_API void V_DicomSetIdleTimeout(VDicomNet *net, uint32_t seconds);
VDICOM_API uint32_t V_DicomGetIdleTimeout(VDicomNet *net);
VDICOM_API void V_DicomSetMessageTimeout(VDicomNet *net, uint32_t seconds);
VDICOM_API uint32_t V_DicomGetMessageTimeout(VDicomNet *net);
VDICOM_API unsigned int V_DicomGetTimeoutReason(VDicomNet *net);
VDICOM_API void V_DicomSetSendLimit(VDicomNet *net, uint32_t bytes);
VDICOM_API uint32_t V_DicomGetSendLimit(VDicomNet *net);
/* SetReceiveFolder and KeepReceivedFile of the class interface. */
VDICOM_API int V_DicomSetReceiveFolder(VDicomNet *net, const char *folder, const char *implementationClass,
                                       const char *implementationVersion);
VDICOM_API int V_DicomKeepReceivedFile(VDicomNet *net, const char *path, unsigned int sync);

/* Association senders. Each PDU is queued whole; 0 or a network code. */
VDICOM_API int V_DicomSendAssociateRequest(VDicomNet *net, VDicomAssociate *associate);
VDICOM_API int V_DicomSendAssociateAccept(VDicomNet *net, VDicomAssociate *associate);
VDICOM_API int V_DicomSendAssociateReject(VDicomNet *net, unsigned char result, unsigned char source,
                                          unsigned char reason);
VDICOM_API int V_DicomSendReleaseRequest(VDicomNet *net);
VDICOM_API int V_DicomSendReleaseResponse(VDicomNet *net);
VDICOM_API int V_DicomSendAbort(VDicomNet *net, unsigned char source, unsigned char reason);

/* DIMSE senders (see the class). */
VDICOM_API int V_DicomSendData(VDicomNet *net, unsigned char presentationId, VDicomDS *command, VDicomDS *data);
VDICOM_API int V_DicomSendCStoreRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                        const char *sopClass, const char *sopInstance, unsigned short priority,
                                        const char *moveOriginator, unsigned short moveOriginatorId, VDicomDS *data);
VDICOM_API int V_DicomSendCStoreResponse(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, unsigned short status);
VDICOM_API int V_DicomSendCFindRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                       const char *sopClass, unsigned short priority, VDicomDS *data);
VDICOM_API int V_DicomSendCFindResponse(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                        const char *sopClass, unsigned short status, VDicomDS *data);
VDICOM_API int V_DicomSendCGetRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                      const char *sopClass, unsigned short priority, VDicomDS *data);
VDICOM_API int V_DicomSendCGetResponse(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                       const char *sopClass, unsigned short status, unsigned short remaining,
                                       unsigned short completed, unsigned short failed, unsigned short warning,
                                       VDicomDS *data);
VDICOM_API int V_DicomSendCMoveRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                       const char *sopClass, unsigned short priority, const char *destination,
                                       VDicomDS *data);
VDICOM_API int V_DicomSendCMoveResponse(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                        const char *sopClass, unsigned short status, unsigned short remaining,
                                        unsigned short completed, unsigned short failed, unsigned short warning,
                                        VDicomDS *data);
VDICOM_API int V_DicomSendCCancelRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId);
VDICOM_API int V_DicomSendCEchoRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                       const char *sopClass);
VDICOM_API int V_DicomSendCEchoResponse(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                        const char *sopClass, unsigned short status);
VDICOM_API int V_DicomSendNReportRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, unsigned short eventTypeId,
                                         VDicomDS *data);
VDICOM_API int V_DicomSendNReportResponse(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status,
                                          unsigned short eventTypeId, VDicomDS *data);
VDICOM_API int V_DicomSendNGetRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                      const char *sopClass, const char *sopInstance, const uint32_t *attributes,
                                      unsigned short count);
VDICOM_API int V_DicomSendNGetResponse(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                       const char *sopClass, const char *sopInstance, unsigned short status,
                                       VDicomDS *data);
VDICOM_API int V_DicomSendNSetRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                      const char *sopClass, const char *sopInstance, VDicomDS *data);
VDICOM_API int V_DicomSendNSetResponse(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                       const char *sopClass, const char *sopInstance, unsigned short status,
                                       VDicomDS *data);
VDICOM_API int V_DicomSendNActionRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, unsigned short actionTypeId,
                                         VDicomDS *data);
VDICOM_API int V_DicomSendNActionResponse(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status,
                                          unsigned short actionTypeId, VDicomDS *data);
VDICOM_API int V_DicomSendNCreateRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, VDicomDS *data);
VDICOM_API int V_DicomSendNCreateResponse(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status,
                                          VDicomDS *data);
VDICOM_API int V_DicomSendNDeleteRequest(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance);
VDICOM_API int V_DicomSendNDeleteResponse(VDicomNet *net, unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status);

VDICOM_API void V_DicomSetCallback(VDicomNet *net, const _DICOMNETCALLBACK *callback);
VDICOM_API void V_DicomSetCallbackExt(VDicomNet *net, const _DICOMNETCALLBACKEXT *callback);
VDICOM_API int32_t V_DicomGetSecureMode(VDicomNet *net);

/* TLS (see the class). */
VDICOM_API uint32_t V_DicomSetClientCertificateTLS(VDicomNet *net, const char *certificate, uint32_t type,
                                                   const char *key);
VDICOM_API uint32_t V_DicomSetServerCertificateTLS(VDicomNet *net, const char *certificate, uint32_t type,
                                                   const char *key);
VDICOM_API int V_DicomSetCAFileTLS(VDicomNet *net, const char *file);
VDICOM_API unsigned int V_DicomSetVerifyTLS(VDicomNet *net, uint32_t mode, V_DICOM_TLS_VERIFY_CALLBACK callback);
VDICOM_API int V_DicomSetHandshakeTimeoutTLS(VDicomNet *net, uint32_t milliseconds);
VDICOM_API _V_CIPHERSUITE V_DicomGetCiphersuiteTLS(VDicomNet *net);
VDICOM_API _V_CIPHERSUITE V_DicomGetCipherFromIndexTLS(VDicomNet *net, unsigned int index);
VDICOM_API int V_DicomSetCipherToIndexTLS(VDicomNet *net, unsigned int index, _V_CIPHERSUITE suite);
VDICOM_API uint32_t V_DicomGetEncryptionAlgorithmTLS(VDicomNet *net, _V_CIPHERSUITE suite);
VDICOM_API uint32_t V_DicomGetAuthenticationAlgorithmTLS(VDicomNet *net, _V_CIPHERSUITE suite);
VDICOM_API uint32_t V_DicomGetIntegrityAlgorithmTLS(VDicomNet *net, _V_CIPHERSUITE suite);
VDICOM_API uint32_t V_DicomGetKeyExchangeAlgorithmTLS(VDicomNet *net, _V_CIPHERSUITE suite);
VDICOM_API uint32_t V_DicomGetEncryptKeyLengthTLS(VDicomNet *net, _V_CIPHERSUITE suite);
VDICOM_API uint32_t V_DicomGetMutualAuthKeyLengthTLS(VDicomNet *net, _V_CIPHERSUITE suite);
VDICOM_API const char *V_DicomGetCipherNameTLS(VDicomNet *net);
VDICOM_API const char *V_DicomGetProtocolTLS(VDicomNet *net);
VDICOM_API int32_t V_DicomGetVerifyResultTLS(VDicomNet *net);
VDICOM_API const char *V_DicomGetVerifyResultTextTLS(VDicomNet *net);
VDICOM_API uint32_t V_DicomGetTLSStatus(VDicomNet *net);
VDICOM_API unsigned int V_DicomGetIsSecureConnected(VDicomNet *net);
VDICOM_API uint32_t V_DicomGetErrorSecure(VDicomNet *net);

/* The calling thread's event loop. A loop handle is never reused; Wake and
   PostQuitTo are the only calls that are safe from another thread and
   return 0 for a loop whose thread has ended. */
VDICOM_API uint32_t V_DicomPumpEvents(uint32_t timeoutMs);
VDICOM_API int V_DicomRunEventLoop(void);
VDICOM_API void V_DicomPostQuit(int code);
VDICOM_API int V_DicomGetEventFd(void);
VDICOM_API uint64_t V_DicomGetEventLoop(void);
VDICOM_API unsigned int V_DicomWakeEventLoop(uint64_t loop);
VDICOM_API unsigned int V_DicomPostQuitTo(uint64_t loop, int code);

VDICOM_EXTERN_C_END

/* ---- Class interface -------------------------------------------------- */

#ifdef __cplusplus

namespace vdicom::detail {
class NetCore;
class PduLayer;
class IsclLink;
class UpperLayer;
class Dimse;
class Tls;
struct MessageSets;
struct ReceiveFolder;
struct TlsState;
}

class VDICOM_API VDicomNet {
public:
    /* Loads nothing on Linux, but every connection operation needs it:
       without it they return NET_ERROR_NOTINITIALISED. Not counted: one
       ShutDown ends it. */
    static int StartUp();
    static void ShutDown();

    /* The first constructor calls Initialize (its result is not reported);
       the second leaves that to the caller but keeps the mode asked for. */
    VDicomNet(const char *tempPath = nullptr, int32_t mode = SECURE_MODE_NONE);
    VDicomNet(const char *tempPath, int32_t mode, unsigned int noInitialize);
    /* A copy takes the configuration (temporary folder, mode, callbacks,
       debug mode), never the connection. */
    VDicomNet(const VDicomNet &other);
    VDicomNet &operator=(const VDicomNet &other);
    virtual ~VDicomNet();

    /* Stores the temporary folder (null or empty: the system's), selects the
       mode (unknown values select SECURE_MODE_NONE) and clears the callback
       table, so SetCallback must follow. A secure mode this build cannot run
       is kept but returns 68 (secure library missing), and Connect, Listen
       and Accept into such an object return 68 too: never plain TCP. */
    int Initialize(const char *tempPath, int32_t mode, tagSSL_CTX_CREATE *tls);
    void SetCallback(const _DICOMNETCALLBACK *callback);
    void SetCallbackExt(const _DICOMNETCALLBACKEXT *callback);
    /* Returns the previous mode. Bit 0 reports send completions through
       OnSendExt instead of OnSend. */
    uint32_t SetDebugMode(uint32_t mode);
    int32_t GetSecureMode() const;

    /* Host strings are dotted IPv4 text or names; a null or empty local host
       binds to all addresses, a null or empty remote host is 127.0.0.1. */
    int Connect(const char *localHost, unsigned int localPort, const char *remoteHost, unsigned int remotePort);
    int Listen(const char *host, unsigned int port, int backlog);
    /* On a listening object, normally from OnAccept: connection must be an
       object without a connection of its own. */
    int Accept(VDicomNet *connection);
    void Close();
    int CloseForced(unsigned int forced);

    unsigned int IsActivated() const;
    unsigned int IsConnected() const;
    unsigned int IsAssociated() const;
    uint32_t GetQueueSend() const;
    VDicomNet *GetServer() const;
    uint32_t GetClientCount() const;
    VDicomNet *GetClient(unsigned int index) const;
    int GetHostInfo(char *address, unsigned int *port) const;
    int GetPeerInfo(char *address, unsigned int *port) const;
    /* The association this side accepted or was accepted with, while the
       object is associated; null otherwise. */
    VDicomAssociate *GetAssociate();

    /* Time-outs in seconds, 0 for none; copied with the configuration and
       applied to the connection at once. The association control time-out
       (default 30) bounds how long an accepted connection may wait before
       its A-ASSOCIATE-RQ, this side waits for the answer to its request or
       release request, and a connection stays open after its association
       ended. The idle time-out (default none) ends an association on which
       nothing was received or sent for that long; the message time-out
       (default none, then the idle one holds) one whose peer sent no PDU
       for that long in the middle of a message. GetTimeoutReason tells
       which ended the last connection (DICOM_TIMEOUT_...). */
    void SetAssociationTimeout(uint32_t seconds);
    uint32_t GetAssociationTimeout() const;
    void SetIdleTimeout(uint32_t seconds);
    uint32_t GetIdleTimeout() const;
    void SetMessageTimeout(uint32_t seconds);
    uint32_t GetMessageTimeout() const;
    unsigned int GetTimeoutReason() const;
    /* The most bytes the send queue may hold (0, the default: no cap);
       a unit beyond it is refused with NET_ERROR_NOBUFS. */
    void SetSendLimit(uint32_t bytes);
    uint32_t GetSendLimit() const;
    /* The data set of each C-STORE request lands in its file as it arrives
       (folder null: off, the default; copied with the configuration). The
       set's fragments are written into a new unnamed file of folder after
       a preamble and a file meta group (PS3.10 7.1): version, the command's
       Affected SOP Class and Instance UIDs, the context's transfer syntax,
       the implementation class UID and version given, the peer's AE title
       as source. The message's data stream is then that whole file, and
       the set read from it holds the meta group too. Deflated contexts, and
       folders that cannot hold unnamed files, keep the temporary folder.
       DICOM_RESULT_BAD_PARAMETER for a folder that is none, an
       implementation class UID missing or over 64 characters, a version
       over 16, or while a data set is arriving into the folder. */
    int SetReceiveFolder(const char *folder, const char *implementationClass, const char *implementationVersion);
    /* In OnReceiveCStoreRequest: the received file, its data set the bytes
       the peer sent, becomes path (a new name, renamed over path; with sync
       the file, then the folder, flushed to the disk first). A file not
       kept disappears with its message. A symbolic link at path is
       replaced, not followed. DICOM_RESULT_BAD_PARAMETER when the
       message has no such file (or its set holds elements of groups below
       0008, which belong in no data set), DICOM_RESULT_WRITE_FAILED when
       the link, rename or flush fails; the loaded set is intact either way,
       for SaveDS. */
    int KeepReceivedFile(const char *path, unsigned int sync);

    /* The calling thread's event loop (see the C functions). */
    static uint32_t PumpEvents(uint32_t timeoutMs);
    static int RunEventLoop();
    static void PostQuit(int code);
    static int GetEventFd();
    static uint64_t GetEventLoop();
    static unsigned int WakeEventLoop(uint64_t loop);
    static unsigned int PostQuitTo(uint64_t loop, int code);

    /* Transport callbacks. The defaults forward to the callback table. */
    virtual void OnConnect(int error);
    virtual void OnAccept(int error);
    /* connection: the object whose peer closed (on a listening object, the
       accepted connection). */
    virtual void OnClose(int error, VDicomNet *connection);
    virtual void OnReceive(int error, unsigned char type, const unsigned char *buffer, uint32_t length);
    virtual void OnSend(int error, unsigned char type, uint32_t bytes);
    /* Replaces OnSend in debug mode; the default does nothing. */
    virtual void OnSendExt(_DICOMNETDEBUGINFOONSEND *info);

    /* TLS (SECURE_MODE_TLS). Initialize makes the object's OpenSSL context;
       each connection gets its own OpenSSL connection from it, and its
       handshake runs on the connection's events. The methods below return
       NET_ERROR_WRONG_MODE outside TLS mode, except GetErrorSecure, GetCTX,
       CTXSetOptions, SetSLLMethodType, SetTLSStatus, SetIsSecureConnected
       and GetIsSecureConnected. Data sent before the handshake ends waits
       in the send queue. Alerts sent or received are reported through
       OnReceive(NET_ERROR_TLS_..., 0, null, 0) once OpenSSL has returned.
       Both certificate setters load a certificate and its private key
       (key null: the certificate file holds it) of type PEM or ASN.1 into
       the context: DICOM_RESULT_BAD_PARAMETER for a file that cannot be
       read, NET_ERROR_TLS_BAD_CERTIFICATE for one OpenSSL refuses or a key
       that does not match. */
    uint32_t SetClientCertificateTLS(const char *certificate, uint32_t type, const char *key);
    uint32_t SetServerCertificateTLS(const char *certificate, uint32_t type, const char *key);
    /* The trusted CA certificates (PEM): loading them turns peer
       verification on (a server then requires a client certificate), and
       a handshake whose peer does not verify fails. NET_ERROR_TLS_CA_FILE
       when the file cannot be loaded. Kept as a setting: Initialize with
       DICOM_TLS_APPLY_CA_FILE loads it again. */
    int SetCAFileTLS(const char *file);
    /* OpenSSL verification bits (DICOM_TLS_VERIFY_...; 0 verifies nothing)
       and a callback (null: OpenSSL's verdict stands), for the context and
       the running connection. 0, or NET_ERROR_TLS_VERIFY_MODE above 7. */
    virtual unsigned int SetVerifyTLS(uint32_t mode, V_DICOM_TLS_VERIFY_CALLBACK callback);
    /* How long a peer may take to complete the handshake (0: for ever);
       a handshake that does not end in time fails with NET_ERROR_TIMEDOUT. */
    int SetHandshakeTimeoutTLS(uint32_t milliseconds);
    /* 18 or 19 for the two DES suites of the preference table, else 0. */
    _V_CIPHERSUITE GetCiphersuiteTLS();
    /* DICOM_TLS_SUITE_NONE for an index of 15 or more. */
    _V_CIPHERSUITE GetCipherFromIndexTLS(unsigned int index);
    /* DICOM_RESULT_BAD_PARAMETER for an index of 15 or more or a suite
       outside 17 to 19. */
    int SetCipherToIndexTLS(unsigned int index, _V_CIPHERSUITE suite);
    uint32_t GetEncryptionAlgorithmTLS(_V_CIPHERSUITE suite);
    uint32_t GetAuthenticationAlgorithmTLS(_V_CIPHERSUITE suite);
    uint32_t GetIntegrityAlgorithmTLS(_V_CIPHERSUITE suite);
    uint32_t GetKeyExchangeAlgorithmTLS(_V_CIPHERSUITE suite);
    uint32_t GetEncryptKeyLengthTLS(_V_CIPHERSUITE suite);
    uint32_t GetMutualAuthKeyLengthTLS(_V_CIPHERSUITE suite);
    /* OpenSSL's names of the running connection's suite and protocol
       ("TLSv1.3"); "" without a secure connection. */
    const char *GetCipherNameTLS();
    const char *GetProtocolTLS();
    /* The X.509 verification result of the last handshake (0: verified or
       not asked), NET_ERROR_WRONG_MODE outside TLS mode. */
    int32_t GetVerifyResultTLS();
    /* OpenSSL's text for it; "" when verified or not asked. */
    const char *GetVerifyResultTextTLS();
    uint32_t GetTLSStatus();
    void SetTLSStatus(uint32_t status);
    void SetIsSecureConnected(unsigned int connected);
    unsigned int GetIsSecureConnected();
    /* TLS mode: the next error of OpenSSL's queue of this thread (0 when
       empty); NET_ERROR_TLS_UNAVAILABLE when TLS cannot be used; 0 in
       plain mode. ISCL mode: the link's last link or message failure
       (ISCL_ERROR_...). */
    uint32_t GetErrorSecure();
    /* The OpenSSL context (SSL_CTX *), null without one. */
    void *GetCTX();
    /* The option word and the method for contexts made from now on;
       they return the value stored. */
    uint32_t CTXSetOptions(uint32_t options);
    uint32_t SetSLLMethodType(uint32_t method);
    /* TLS mode: the handshake ended: error 0, or why it failed (the TLS alert's
       code, NET_ERROR_TIMEDOUT, else NET_ERROR_TLS_FAILED). The default
       calls entry 40 of the table; then, on an error, the connection ends
       as if the peer had closed it (OnClose with the error) unless the
       entry closed it already. */
    virtual void OnSecureLinkReady(uint32_t error);
    /* A new context (SSL_CTX *), before the parameters apply; the default
       does nothing. */
    virtual void OnCreateCTX(void *context);
    /* The private key's pass phrase (see V_DICOM_NET_ON_PRIVATE_KEY_PASSWORD);
       the default asks the extended callback record, else gives none. */
    virtual int OnPrivateKeyPassword(char *buffer, int size, int writing);

    /* The association (PS3.8 9.2). SendAssociateRequest marks the object as
       a request and keeps an exact copy of what went out; SendAssociateAccept
       marks it as an accept and keeps the copy, completed with the abstract
       syntaxes and titles of the request it answers. Both set the largest
       P-DATA-TF PDU accepted from the peer to the maximum length announced
       in them. Null gives DICOM_RESULT_BAD_PARAMETER, an association that
       cannot be encoded 9 as well. */
    int SendAssociateRequest(VDicomAssociate *associate);
    int SendAssociateAccept(VDicomAssociate *associate);
    /* PS3.8 9.3.4: result 1 permanent, 2 transient; source 1 service user,
       2 and 3 service provider; reason by source. */
    int SendAssociateReject(unsigned char result, unsigned char source, unsigned char reason);
    int SendReleaseRequest();
    int SendReleaseResponse();
    /* PS3.8 9.3.8: source 0 service user, 2 service provider. */
    int SendAbort(unsigned char source, unsigned char reason);

    /* Association callbacks, each after OnReceive for its PDU. The defaults
       forward to the callback table. A PDU that the association's state
       does not allow, and one that cannot be decoded, reach only OnReceive,
       with the error, after the association was aborted. */
    virtual void OnReceiveAssociateRequest(VDicomAssociate *request);
    virtual void OnReceiveAssociateAccept(VDicomAssociate *accept);
    virtual void OnReceiveAssociateReject(unsigned char result, unsigned char source, unsigned char reason);
    virtual void OnReceiveReleaseRequest();
    virtual void OnReceiveReleaseResponse();
    virtual void OnReceiveAbort(unsigned char source, unsigned char reason);

    /* DIMSE messages (PS3.7 9 and 10). Each sender builds the command set
       (Command Field, Command Data Set Type, the message ID, then its own
       elements; a text argument that is null is left out, numbers are
       always written), writes it in implicit VR little endian and the data
       set, when given, in the context's transfer syntax, and queues both.
       In requests messageId is Message ID, in responses Message ID Being
       Responded To (C-CANCEL: the ID of the request to cancel). A data set
       sets Command Data Set Type to DICOM_DATA_SET_PRESENT, none to
       DICOM_DATA_SET_ABSENT. 0, DICOM_RESULT_BAD_PARAMETER for a context
       that was not accepted or a data set on a context without transfer
       syntax, DICOM_RESULT_NO_MEMORY, a writing code or a network code. */
    int SendCStoreRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                          const char *sopInstance, unsigned short priority, const char *moveOriginator,
                          unsigned short moveOriginatorId, VDicomDS *data);
    int SendCStoreResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                           const char *sopInstance, unsigned short status);
    int SendCFindRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                         unsigned short priority, VDicomDS *data);
    int SendCFindResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                          unsigned short status, VDicomDS *data);
    int SendCGetRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                        unsigned short priority, VDicomDS *data);
    int SendCGetResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                         unsigned short status, unsigned short remaining, unsigned short completed,
                         unsigned short failed, unsigned short warning, VDicomDS *data);
    int SendCMoveRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                         unsigned short priority, const char *destination, VDicomDS *data);
    int SendCMoveResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                          unsigned short status, unsigned short remaining, unsigned short completed,
                          unsigned short failed, unsigned short warning, VDicomDS *data);
    int SendCCancelRequest(unsigned char presentationId, unsigned short messageId);
    int SendCEchoRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass);
    int SendCEchoResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                          unsigned short status);
    int SendNReportRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                           const char *sopInstance, unsigned short eventTypeId, VDicomDS *data);
    int SendNReportResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                            const char *sopInstance, unsigned short status, unsigned short eventTypeId,
                            VDicomDS *data);
    /* The Attribute Identifier List is written only for a count above 0
       and a list given. */
    int SendNGetRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                        const char *sopInstance, const uint32_t *attributes, unsigned short count);
    int SendNGetResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                         const char *sopInstance, unsigned short status, VDicomDS *data);
    int SendNSetRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                        const char *sopInstance, VDicomDS *data);
    int SendNSetResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                         const char *sopInstance, unsigned short status, VDicomDS *data);
    int SendNActionRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                           const char *sopInstance, unsigned short actionTypeId, VDicomDS *data);
    int SendNActionResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                            const char *sopInstance, unsigned short status, unsigned short actionTypeId,
                            VDicomDS *data);
    int SendNCreateRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                           const char *sopInstance, VDicomDS *data);
    int SendNCreateResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                            const char *sopInstance, unsigned short status, VDicomDS *data);
    int SendNDeleteRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                           const char *sopInstance);
    int SendNDeleteResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                            const char *sopInstance, unsigned short status);
    /* Sends a command set the application built: Command Data Set Type is
       set in it by whether data is given. A null command gives
       DICOM_RESULT_BAD_PARAMETER. */
    int SendData(unsigned char presentationId, VDicomDS *command, VDicomDS *data);

    /* Every complete message, first OnReceiveData, then one callback chosen
       by Command Field with the command's fields (missing texts empty,
       missing numbers 0), or OnReceiveUnknown for a Command Field of no
       service. The command and data sets belong to the object and are
       valid during the call only (copy what must be kept); a received data
       set carries (0002,0010) with the context's transfer syntax and
       (0002,0002) with its abstract syntax. A data set that cannot be read
       aborts the association and is reported through OnReceive. The
       defaults forward to the callback table. */
    virtual void OnReceiveData(unsigned char presentationId, VDicomDS *command, VDicomDS *data);
    virtual void OnReceiveCStoreRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                        const char *sopInstance, unsigned short priority, const char *moveOriginator,
                                        unsigned short moveOriginatorId, VDicomDS *data);
    virtual void OnReceiveCStoreResponse(unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, unsigned short status);
    virtual void OnReceiveCFindRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                       unsigned short priority, VDicomDS *data);
    virtual void OnReceiveCFindResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                        unsigned short status, VDicomDS *data);
    virtual void OnReceiveCGetRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                      unsigned short priority, VDicomDS *data);
    virtual void OnReceiveCGetResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                       unsigned short status, unsigned short remaining, unsigned short completed,
                                       unsigned short failed, unsigned short warning, VDicomDS *data);
    virtual void OnReceiveCMoveRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                       unsigned short priority, const char *destination, VDicomDS *data);
    virtual void OnReceiveCMoveResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                        unsigned short status, unsigned short remaining, unsigned short completed,
                                        unsigned short failed, unsigned short warning, VDicomDS *data);
    virtual void OnReceiveCCancelRequest(unsigned char presentationId, unsigned short messageId);
    virtual void OnReceiveCEchoRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass);
    virtual void OnReceiveCEchoResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                        unsigned short status);
    virtual void OnReceiveNReportRequest(unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, unsigned short eventTypeId,
                                         VDicomDS *data);
    virtual void OnReceiveNReportResponse(unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status,
                                          unsigned short eventTypeId, VDicomDS *data);
    /* attributes: null when the request lists none; valid during the call. */
    virtual void OnReceiveNGetRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                      const char *sopInstance, uint32_t *attributes, unsigned short count);
    virtual void OnReceiveNGetResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                       const char *sopInstance, unsigned short status, VDicomDS *data);
    virtual void OnReceiveNSetRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                      const char *sopInstance, VDicomDS *data);
    virtual void OnReceiveNSetResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                       const char *sopInstance, unsigned short status, VDicomDS *data);
    virtual void OnReceiveNActionRequest(unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, unsigned short actionTypeId,
                                         VDicomDS *data);
    virtual void OnReceiveNActionResponse(unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status,
                                          unsigned short actionTypeId, VDicomDS *data);
    virtual void OnReceiveNCreateRequest(unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, VDicomDS *data);
    virtual void OnReceiveNCreateResponse(unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status,
                                          VDicomDS *data);
    virtual void OnReceiveNDeleteRequest(unsigned char presentationId, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance);
    virtual void OnReceiveNDeleteResponse(unsigned char presentationId, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status);
    virtual void OnReceiveUnknown(unsigned char presentationId, VDicomDS *command, VDicomDS *data);

    /* The ISCL secure link (vdicom/iscl.h). Settings hold for every later
       connection of the object. */
    uint32_t SetMaxCommBlockLengthISCL(uint32_t length); /* below 168: 8160 and 9 */
    uint32_t GetCommBlockLengthISCL();                   /* the agreed length */
    uint32_t SetMaxMessageLengthISCL(uint32_t length);   /* kept only; below 128 is 128 */
    uint32_t GetPeerRequestedMessageLengthISCL();        /* the protocol never learns one: 0 */
    uint32_t SetMutualAuthAlgISCL(uint32_t algorithm);   /* 0 only */
    /* ISCL_ENCRYPTION_NONE or _DES_CBC; anything else stores none and gives 9. */
    uint32_t SetDefaultEncryptionISCL(uint32_t algorithm);
    /* ISCL_SIGNING_NONE, _MD5 or _DES_MAC; anything else stores MD5 and gives 9. */
    uint32_t SetDefaultSigningISCL(uint32_t algorithm);
    uint32_t GetPeerEncryptionISCL(); /* of the last transmission request received */
    uint32_t GetPeerMACISCL();
    /* 1 to 128 bytes, sent to the peer during authentication. */
    uint32_t SetAuthDataISCL(const unsigned char *data, uint32_t length);
    /* A null buffer stores the size of the peer's data; a smaller *size
       stores it and gives 9; else copies and stores the size. */
    uint32_t GetPeerAuthDataISCL(unsigned char *buffer, uint32_t *size);
    /* Keys and indexes count from 1 to 8. The getters answer the stored
       index, which counts from 0 (SetIndexForMutualAuthISCL(3) is reported
       as 2), as peers' applications expect; GetIndexForEncryptISCL answers
       16 in session-key mode. Index 16 turns session-key mode on for good:
       a later index 1-8 changes the fixed key's index only. The connecting
       end takes the mutual authentication key index the accepting end
       names in its request. */
    uint32_t SetMutualAuthKeyISCL(uint32_t index, uint64_t key);
    uint32_t SetIndexForMutualAuthISCL(uint32_t index);
    uint32_t SetEncryptKeyISCL(uint32_t index, uint64_t key);
    uint32_t SetIndexForEncryptISCL(uint32_t index);
    uint32_t GetIndexForMutualAuthISCL();
    uint32_t GetIndexForEncryptISCL();
    /* The link's state: 57 secure, 0 none; the others are handshake and
       message exchange steps. */
    uint32_t GetStatusISCL();
    uint32_t IsISCLQueueEmpty();
    /* Queues plain data for the peer outside DICOM (at most
       ISCL_THROUGH_MAX bytes); 2 when out of memory. */
    uint32_t SendNonSecureISCL(const unsigned char *data, uint32_t length);
    /* 0 turns the handshake time-out off. */
    uint32_t SetHandshakeTimeoutISCL(uint32_t milliseconds);

    /* The application's challenge-response steps; 0 for success. The key
       is the mutual authentication key of the selected index. The defaults
       call callback-table entries 37 to 39 and fail without them. */
    virtual uint32_t GetChallengeISCL(uint64_t *challenge, uint64_t key);
    virtual uint32_t InternalAuthenticateISCL(uint64_t challenge, uint64_t *response, uint64_t key);
    virtual uint32_t ExternalAuthenticateISCL(uint64_t challenge, uint64_t response, uint64_t key);
    /* OnSecureLinkReady (declared with TLS above), in ISCL mode: the link
       is secure (0) or failed. Entry 40 when set; else a failure closes
       the connection. Data sent before the link is secure waits. */
    virtual void OnNonSecureSendISCL(uint32_t error, unsigned char first, uint32_t length);
    virtual void OnNonSecureReceivedISCL(uint32_t error, const unsigned char *data, uint32_t length);
    /* Every complete incoming packet (or a receive failure, packet null).
       Entry 43 first when set, then the link's state machine. */
    virtual void OnReceivedISCLPacket(uint32_t error, const unsigned char *packet, uint32_t length);

protected:
    /* Every complete incoming PDU (header included), or a receive failure
       (error set, the rest zero). The default hands it to OnReceive; the
       upper layer decodes PDUs here. */
    virtual void Receive(int error, unsigned char type, const unsigned char *buffer, uint32_t length);
    /* Hands one complete unit to the transport of the current mode. */
    int Send(const unsigned char *buffer, uint32_t length);
    /* Queues a private copy of a unit; OnSend reports it once sent. */
    int SendRaw(const unsigned char *buffer, uint32_t length);
    /* The largest P-DATA-TF PDU length (the field after the header) that
       this side announced; 0 announces no limit. Default 16384. */
    void SetReceiveLimit(uint32_t maxPduLength);
    uint32_t GetReceiveLimit() const;

    /* A complete incoming message, reassembled from its P-DATA-TF
       fragments: the command stream (in memory, always implicit VR little
       endian), the data stream (a temporary file in the object's temporary
       folder, or the receive folder's file of SetReceiveFolder, already
       inflated when the syntax is deflated; null when the
       message had no data set), the presentation context and its accepted
       transfer syntax (null when it has none). Both streams stand at their
       start and are emptied after the call. The default reads both into
       the object's message sets and dispatches them (OnReceiveData and the
       message callbacks). */
    virtual void OnReceiveMessage(unsigned char presentationId, VDicomFile &command, VDicomFile *data,
                                  const char *transferSyntax);
    /* Sends one message on an accepted presentation context: the whole
       command stream, then the whole data stream when given (deflated first
       when the context's syntax is deflated), cut into P-DATA-TF PDUs no
       longer than the maximum length the peer announced, and queued.
       DICOM_RESULT_BAD_PARAMETER for a context that is not accepted, or a
       data stream on a context without transfer syntax; nothing is sent
       then. A failure once PDUs are queued aborts the association, since
       the peer holds half a message. */
    int SendMessageStreams(unsigned char presentationId, VDicomFile &command, VDicomFile *data);

    /* Configuration, copied by copy construction and assignment. */
    char m_szTempPath[4096];
    int32_t m_nSecureMode;
    _DICOMNETCALLBACK m_callback;
    _DICOMNETCALLBACKEXT m_callbackExt;
    uint32_t m_uDebugMode;
    uint32_t m_uExtendedSend;
    uint32_t m_uReceiveLimit;
    /* Association control, idle and message time-outs (seconds), the send
       queue's cap (bytes). */
    uint32_t m_uTimeouts[3];
    uint32_t m_uSendLimit;

    /* Connection state. */
    unsigned int m_bConnected;
    unsigned int m_bAssociated;

    /* The association as requested (by us or by the peer) and as accepted;
       the upper layer fills them. Never copied with the configuration. */
    VDicomAssociate m_associateRequest;
    VDicomAssociate m_associateAccept;

    /* Incoming message streams (see OnReceiveMessage). */
    VDicomFile m_commandIn;
    VDicomFile m_dataIn;

private:
    friend class vdicom::detail::NetCore;
    friend class vdicom::detail::UpperLayer;
    friend class vdicom::detail::Dimse;
    friend class vdicom::detail::Tls;
    void CopyConfiguration(const VDicomNet &other);

    /* Upper-layer state of the connection m_upperSink (a new connection
       starts afresh): the PS3.8 state, which side requested, a release
       collision, and the message being reassembled. */
    uint64_t m_upperSink;
    unsigned char m_upperState;
    unsigned char m_bRequestor;
    unsigned char m_bReleaseCollision;
    unsigned char m_rxPhase;
    unsigned char m_rxContext;

    /* The sets and scratch streams messages are built and read in, made
       on first use in the temporary folder. */
    vdicom::detail::MessageSets *m_pMessageSets;
    /* SetReceiveFolder's settings and the state of the file of the
       message at hand; null while unset. */
    vdicom::detail::ReceiveFolder *m_pReceiveFolder;

    _DICOMNETDEBUGINFOONSEND m_sendInfo;
    /* Time-out state of the connection: when something last arrived or
       went out, whether it was accepted here, what ended the last one. */
    int64_t m_lastActivityMs;
    unsigned char m_bAccepted;
    unsigned int m_uTimeoutReason;
    uint64_t m_sink; /* event sink id; 0 when neither listening nor connected */
    /* ISCL's layer around whole PDUs; null in the other modes. TLS's layer
       under the framing belongs to the connection's sink instead. */
    vdicom::detail::PduLayer *m_pPduLayer;
    vdicom::detail::TlsState *m_pTls; /* TLS context and settings; made on first use */
    friend class vdicom::detail::IsclLink;
};

#endif /* __cplusplus */

#include "vdicom/iscl.h"

#endif
