/* vdicom: the ISCL secure link ("MEDIS-ISCL V1.00") of network objects in
   SECURE_MODE_ISCL. The accepting end checks the protocol version and the
   block length, both ends authenticate each other with a three-pass
   challenge-response whose cryptographic steps the application supplies
   (GetChallengeISCL, InternalAuthenticateISCL, ExternalAuthenticateISCL,
   or callback-table entries 37 to 39), and then every DICOM PDU travels as
   one message, encrypted with DES-CBC and signed with MD5 or a DES MAC as
   both ends' defaults agree. Plain data may also pass outside DICOM
   (SendNonSecureISCL, "through mode").

   What two ends must do alike, and which is therefore kept as peers do it:
   - DES keys, challenges and randoms are 64-bit values whose 8 bytes are
     used least significant first;
   - DES-CBC starts every message and every signature from an all-zero
     initial vector (the chaining value is not carried between messages);
   - the plaintext is always extended by 0x80 and zero bytes to the next
     multiple of 8, so a message of n bytes travels as (n & ~7) + 8 bytes;
   - the DES MAC XORs the message's 8-byte blocks into a zero accumulator,
     then a final block of the 0-7 remaining bytes, one zero byte, 0x80 and
     zeros; with 7 remaining bytes the 0x80 lands on the first byte of the
     accumulator instead, before the final XOR. The accumulator is then
     DES-encrypted with the session key;
   - the signature is encrypted like a message (an MD5 digest travels as
     24 bytes under DES-CBC, a DES MAC as 16).

   Every function returns NET_ERROR_WRONG_MODE (69) for an object that is
   not in SECURE_MODE_ISCL and DICOM_RESULT_BAD_PARAMETER (9) for an
   argument out of range. */
#ifndef VDICOM_ISCL_H
#define VDICOM_ISCL_H

#include "vdicom/net.h"

#define ISCL_ENCRYPTION_NONE 0x0000u
#define ISCL_ENCRYPTION_DES_CBC 0x1212u
#define ISCL_SIGNING_NONE 0x0000u
#define ISCL_SIGNING_MD5 0x1441u
#define ISCL_SIGNING_DES_MAC 0x4001u
/* SetIndexForEncryptISCL: a session key derived per message. */
#define ISCL_SESSION_KEY_INDEX 16u
#define ISCL_KEY_COUNT 8u
#define ISCL_AUTH_DATA_MAX 128u
#define ISCL_DEFAULT_BLOCK_LENGTH 8160u
#define ISCL_MIN_BLOCK_LENGTH 168u
#define ISCL_MIN_MESSAGE_LENGTH 128u
/* Through-mode data larger than this is refused (sending) or ends the link
   (receiving). */
#define ISCL_THROUGH_MAX (16u << 20)
/* A link that is not secure this long after the TCP connection came up is
   failed with NET_ERROR_TIMEDOUT; SetHandshakeTimeoutISCL changes it. */
#define ISCL_DEFAULT_HANDSHAKE_TIMEOUT_MS 30000u

/* The private event that drives the outgoing message list. */
#define ISCL_EVENT_QUEUE 0xDC00u

/* Link and message failures, passed to OnSecureLinkReady, OnReceive, OnSend
   or OnClose and kept for GetErrorSecure. */
#define ISCL_ERROR_STEP 100           /* a failure status where none is expected */
#define ISCL_ERROR_LENGTH 101         /* a data length, key index or authentication data out of range */
#define ISCL_ERROR_HOOK 102           /* an authentication hook failed */
#define ISCL_ERROR_PEER 103           /* the peer reported a failure */
#define ISCL_ERROR_TYPE 104           /* a message type the state does not expect */
#define ISCL_ERROR_VERSION 105        /* a different protocol version text */
#define ISCL_ERROR_AUTH_REQUEST 106   /* the mutual authentication request carried a failure */
#define ISCL_ERROR_BLOCK_LENGTH 107   /* the peer's block length exceeds the own maximum */
#define ISCL_ERROR_AUTH_RESPONSE 108  /* the mutual authentication response carried a failure */
#define ISCL_ERROR_ALGORITHM 109      /* the peer's encryption or signing differs from the own defaults */
#define ISCL_ERROR_SIZE_ECHO 110      /* the transmission response echoed a wrong size */
#define ISCL_ERROR_PADDING 112        /* decryption found no valid padding */
#define ISCL_ERROR_MAC 113            /* the message authentication code does not match */
#define ISCL_ERROR_DISCONNECT 115     /* the disconnection response carried a failure */

/* Prototypes of callback-table entries 37 to 43 (stored there as
   V_DICOM_NET_PROC; entry 40, V_DICOM_NET_ON_SECURE_LINK_READY, is shared
   with TLS and declared in vdicom/net.h). The hooks return 0 for success; the defaults fail
   when their entry is not set. */
typedef uint32_t (*V_DICOM_NET_GET_CHALLENGE_ISCL)(VDicomNet *net, uint64_t *challenge, uint64_t key, void *user);
typedef uint32_t (*V_DICOM_NET_INTERNAL_AUTHENTICATE_ISCL)(VDicomNet *net, uint64_t challenge, uint64_t *response,
                                                           uint64_t key, void *user);
typedef uint32_t (*V_DICOM_NET_EXTERNAL_AUTHENTICATE_ISCL)(VDicomNet *net, uint64_t challenge, uint64_t response,
                                                           uint64_t key, void *user);
typedef void (*V_DICOM_NET_ON_NON_SECURE_SEND_ISCL)(VDicomNet *net, uint32_t error, unsigned char first,
                                                    uint32_t length, void *user);
typedef void (*V_DICOM_NET_ON_NON_SECURE_RECEIVED_ISCL)(VDicomNet *net, uint32_t error, const unsigned char *data,
                                                        uint32_t length, void *user);
typedef void (*V_DICOM_NET_ON_RECEIVED_ISCL_PACKET)(VDicomNet *net, uint32_t error, const unsigned char *packet,
                                                    uint32_t length, void *user);

VDICOM_EXTERN_C_BEGIN

VDICOM_API uint32_t V_DicomSetMaxCommBlockLengthISCL(VDicomNet *net, uint32_t length);
VDICOM_API uint32_t V_DicomGetCommBlockLengthISCL(VDicomNet *net);
VDICOM_API uint32_t V_DicomSetMaxMessageLengthISCL(VDicomNet *net, uint32_t length);
VDICOM_API uint32_t V_DicomGetPeerRequestedMessageLengthISCL(VDicomNet *net);
VDICOM_API uint32_t V_DicomSetMutualAuthAlgISCL(VDicomNet *net, uint32_t algorithm);
VDICOM_API uint32_t V_DicomSetDefaultEncryptionISCL(VDicomNet *net, uint32_t algorithm);
VDICOM_API uint32_t V_DicomSetDefaultSigningISCL(VDicomNet *net, uint32_t algorithm);
VDICOM_API uint32_t V_DicomGetPeerEncryptionISCL(VDicomNet *net);
VDICOM_API uint32_t V_DicomGetPeerMACISCL(VDicomNet *net);
VDICOM_API uint32_t V_DicomSetAuthDataISCL(VDicomNet *net, const unsigned char *data, uint32_t length);
VDICOM_API uint32_t V_DicomGetPeerAuthDataISCL(VDicomNet *net, unsigned char *buffer, uint32_t *size);
VDICOM_API uint32_t V_DicomSetMutualAuthKeyISCL(VDicomNet *net, uint32_t index, uint64_t key);
VDICOM_API uint32_t V_DicomSetIndexForMutualAuthISCL(VDicomNet *net, uint32_t index);
VDICOM_API uint32_t V_DicomSetEncryptKeyISCL(VDicomNet *net, uint32_t index, uint64_t key);
VDICOM_API uint32_t V_DicomSetIndexForEncryptISCL(VDicomNet *net, uint32_t index);
VDICOM_API uint32_t V_DicomGetIndexForEncryptISCL(VDicomNet *net);
VDICOM_API uint32_t V_DicomGetIndexForMutualAuthISCL(VDicomNet *net);
VDICOM_API uint32_t V_DicomGetStatusISCL(VDicomNet *net);
VDICOM_API uint32_t V_DicomIsISCLQueueEmpty(VDicomNet *net);
VDICOM_API uint32_t V_DicomSendNonSecureISCL(VDicomNet *net, const unsigned char *data, uint32_t length);
VDICOM_API uint32_t V_DicomSetHandshakeTimeoutISCL(VDicomNet *net, uint32_t milliseconds);

VDICOM_EXTERN_C_END

#endif
