// The ISCL settings, queries and hooks of VDicomNet, and their C functions.
#include <cstring>
#include <new>

#include "net/iscl_crypto.h"
#include "net/iscl_link.h"
#include "net/net_core.h"

using vdicom::detail::IsclLink;
using vdicom::detail::NetCore;

namespace vdicom::detail {

// The nothrow form gives null when memory runs out instead of throwing, so the caller has to test
// the result before installing it as the PDU layer.
PduLayer *NewIsclLayer() { return new (std::nothrow) IsclLink; }

// Does nothing for a network whose PDU layer is not an ISCL link, so the caller need not test the
// mode first.
void IsclListening(VDicomNet &net) {
    if (IsclLink *link = IsclLink::Of(net)) link->ListenStarted();
}

// A result of 0 can also mean that the network has no ISCL link at all, not just that the link has
// recorded no error.
uint32_t IsclLastError(VDicomNet &net) {
    IsclLink *link = IsclLink::Of(net);
    return link ? link->lastError : 0;
}

}  // namespace vdicom::detail

// Opens the ISCL members that need a link. It declares link and cfg in the enclosing scope and may
// return, so it has to stand as a full statement at the top of a member function returning
// uint32_t, never as the body of an if. Getters pass the wrong-mode code through the same return
// value as their answer. The cast to void keeps members that use only link free of an
// unused-variable warning.
#define ISCL_LINK_OR_WRONG_MODE                             \
    IsclLink *link = IsclLink::Of(*this);                   \
    if (!link) return NET_ERROR_WRONG_MODE;                 \
    vdicom::detail::IsclSettings &cfg = link->cfg;          \
    (void)cfg

uint32_t VDicomNet::SetMaxCommBlockLengthISCL(uint32_t length) {
    ISCL_LINK_OR_WRONG_MODE;
    // A length below the minimum is refused, yet it still changes the setting: the default
    // replaces whatever was stored before. A caller that ignores the error therefore runs with the
    // default, not with its earlier value.
    if (length < ISCL_MIN_BLOCK_LENGTH) {
        cfg.maxBlock = ISCL_DEFAULT_BLOCK_LENGTH;
        return DICOM_RESULT_BAD_PARAMETER;
    }
    cfg.maxBlock = length;
    return 0;
}

uint32_t VDicomNet::GetCommBlockLengthISCL() {
    ISCL_LINK_OR_WRONG_MODE;
    // This is the link's agreed value, not the cfg.maxBlock that the setter stores, so the two can
    // differ.
    return link->agreedBlock;
}

uint32_t VDicomNet::SetMaxMessageLengthISCL(uint32_t length) {
    ISCL_LINK_OR_WRONG_MODE;
    // Unlike the block length, a value that is too small is raised to the minimum and reported as
    // success.
    cfg.maxMessage = length < ISCL_MIN_MESSAGE_LENGTH ? ISCL_MIN_MESSAGE_LENGTH : length;
    return 0;
}

uint32_t VDicomNet::GetPeerRequestedMessageLengthISCL() {
    ISCL_LINK_OR_WRONG_MODE;
    return 0;
}

uint32_t VDicomNet::SetMutualAuthAlgISCL(uint32_t algorithm) {
    ISCL_LINK_OR_WRONG_MODE;
    // Algorithm 0 is the one value accepted; a refused value leaves the setting as it was.
    if (algorithm != 0) return DICOM_RESULT_BAD_PARAMETER;
    cfg.authAlgorithm = 0;
    return 0;
}

uint32_t VDicomNet::SetDefaultEncryptionISCL(uint32_t algorithm) {
    ISCL_LINK_OR_WRONG_MODE;
    if (algorithm != ISCL_ENCRYPTION_NONE && algorithm != ISCL_ENCRYPTION_DES_CBC) {
        cfg.encryption = ISCL_ENCRYPTION_NONE;
        return DICOM_RESULT_BAD_PARAMETER;
    }
    cfg.encryption = algorithm;
    return 0;
}

uint32_t VDicomNet::SetDefaultSigningISCL(uint32_t algorithm) {
    ISCL_LINK_OR_WRONG_MODE;
    // An unknown algorithm returns an error but also resets the setting to MD5, so the earlier
    // choice does not survive a failed call.
    if (algorithm != ISCL_SIGNING_NONE && algorithm != ISCL_SIGNING_MD5 && algorithm != ISCL_SIGNING_DES_MAC) {
        cfg.signing = ISCL_SIGNING_MD5;
        return DICOM_RESULT_BAD_PARAMETER;
    }
    cfg.signing = algorithm;
    return 0;
}

uint32_t VDicomNet::GetPeerEncryptionISCL() {
    ISCL_LINK_OR_WRONG_MODE;
    return link->peerEncryption;
}

uint32_t VDicomNet::GetPeerMACISCL() {
    ISCL_LINK_OR_WRONG_MODE;
    return link->peerSigning;
}

uint32_t VDicomNet::SetAuthDataISCL(const unsigned char *data, uint32_t length) {
    ISCL_LINK_OR_WRONG_MODE;
    // The upper bound protects the copy into cfg.auth below. Empty data is refused as well, and a
    // refused call keeps the earlier data and length.
    if (!data || length < 1 || length > ISCL_AUTH_DATA_MAX) return DICOM_RESULT_BAD_PARAMETER;
    std::memcpy(cfg.auth, data, length);
    // A shorter value leaves the tail of a longer earlier one in the array, so authLength alone
    // says how many bytes count.
    cfg.authLength = length;
    return 0;
}

// Size is both input and output: the buffer's capacity going in, the data's length coming out.
// With 12 bytes held, a null buffer yields size 12 and success, a capacity of 10 yields size 12
// and an error with nothing copied, and a capacity of 20 yields the data and size 12.
uint32_t VDicomNet::GetPeerAuthDataISCL(unsigned char *buffer, uint32_t *size) {
    ISCL_LINK_OR_WRONG_MODE;
    if (!size) return DICOM_RESULT_BAD_PARAMETER;
    uint32_t needed = link->peerAuthLength;
    // On a pure size query the incoming value of size is not read, so the caller may leave it
    // unset.
    if (!buffer) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return DICOM_RESULT_BAD_PARAMETER;
    }
    std::memcpy(buffer, link->peerAuth, needed);
    *size = needed;
    return 0;
}

uint32_t VDicomNet::SetMutualAuthKeyISCL(uint32_t index, uint64_t key) {
    ISCL_LINK_OR_WRONG_MODE;
    // Callers count keys from 1 while the array starts at 0, so index 1 fills authKeys[0]. Index 0
    // must be refused here, because the unsigned subtraction would wrap to a huge subscript.
    if (index < 1 || index > ISCL_KEY_COUNT) return DICOM_RESULT_BAD_PARAMETER;
    cfg.authKeys[index - 1] = key;
    return 0;
}

uint32_t VDicomNet::SetIndexForMutualAuthISCL(uint32_t index) {
    ISCL_LINK_OR_WRONG_MODE;
    if (index < 1 || index > ISCL_KEY_COUNT) return DICOM_RESULT_BAD_PARAMETER;
    // Stored as a zero-based subscript into authKeys. Storing a key does not select it; this call
    // does.
    cfg.authIndex = index - 1;
    return 0;
}

uint32_t VDicomNet::SetEncryptKeyISCL(uint32_t index, uint64_t key) {
    ISCL_LINK_OR_WRONG_MODE;
    if (index < 1 || index > ISCL_KEY_COUNT) return DICOM_RESULT_BAD_PARAMETER;
    cfg.encryptKeys[index - 1] = key;
    return 0;
}

uint32_t VDicomNet::SetIndexForEncryptISCL(uint32_t index) {
    ISCL_LINK_OR_WRONG_MODE;
    // Tested before the range check, so this special index is accepted whether or not it lies
    // within the numbered keys. The stored encryptIndex is left untouched.
    if (index == ISCL_SESSION_KEY_INDEX) {
        cfg.sessionKeys = true;
        return 0;
    }
    if (index < 1 || index > ISCL_KEY_COUNT) return DICOM_RESULT_BAD_PARAMETER;
    cfg.encryptIndex = index - 1;
    return 0;
}

uint32_t VDicomNet::GetIndexForMutualAuthISCL() {
    ISCL_LINK_OR_WRONG_MODE;
    return cfg.authIndex;
}

uint32_t VDicomNet::GetIndexForEncryptISCL() {
    ISCL_LINK_OR_WRONG_MODE;
    // The flag is looked at first because encryptIndex still holds its earlier value once session
    // keys are chosen.
    return cfg.sessionKeys ? ISCL_SESSION_KEY_INDEX : cfg.encryptIndex;
}

uint32_t VDicomNet::GetStatusISCL() {
    ISCL_LINK_OR_WRONG_MODE;
    return link->state;
}

uint32_t VDicomNet::IsISCLQueueEmpty() {
    ISCL_LINK_OR_WRONG_MODE;
    // The answer is exactly 1 or 0; without a link the macro's error code comes back instead, so
    // compare with 1 rather than testing for non-zero.
    return link->QueueEmpty() ? 1u : 0u;
}

uint32_t VDicomNet::SendNonSecureISCL(const unsigned char *data, uint32_t length) {
    ISCL_LINK_OR_WRONG_MODE;
    // The network itself is passed along with the data, and the result of queuing is returned
    // unchanged.
    return static_cast<uint32_t>(link->QueueThrough(*this, data, length));
}

uint32_t VDicomNet::SetHandshakeTimeoutISCL(uint32_t milliseconds) {
    ISCL_LINK_OR_WRONG_MODE;
    // Stored as given, 0 included, with no range check here.
    cfg.handshakeTimeoutMs = milliseconds;
    return 0;
}

// The hook is kept as an untyped callback and cast back to its real signature, so the installed
// function must match that type exactly. With no hook installed the result is 1 and challenge is
// not written. The two authenticate members below follow the same pattern.
uint32_t VDicomNet::GetChallengeISCL(uint64_t *challenge, uint64_t key) {
    auto hook = reinterpret_cast<V_DICOM_NET_GET_CHALLENGE_ISCL>(m_callback.pGetChallengeISCL);
    return hook ? hook(this, challenge, key, m_callback.pUserData) : 1u;
}

uint32_t VDicomNet::InternalAuthenticateISCL(uint64_t challenge, uint64_t *response, uint64_t key) {
    auto hook = reinterpret_cast<V_DICOM_NET_INTERNAL_AUTHENTICATE_ISCL>(m_callback.pInternalAuthenticateISCL);
    return hook ? hook(this, challenge, response, key, m_callback.pUserData) : 1u;
}

uint32_t VDicomNet::ExternalAuthenticateISCL(uint64_t challenge, uint64_t response, uint64_t key) {
    auto hook = reinterpret_cast<V_DICOM_NET_EXTERNAL_AUTHENTICATE_ISCL>(m_callback.pExternalAuthenticateISCL);
    return hook ? hook(this, challenge, response, key, m_callback.pUserData) : 1u;
}

// Without a hook the notice is simply dropped; nothing else here depends on it.
void VDicomNet::OnNonSecureSendISCL(uint32_t error, unsigned char first, uint32_t length) {
    if (auto hook = reinterpret_cast<V_DICOM_NET_ON_NON_SECURE_SEND_ISCL>(m_callback.pOnNonSecureSendISCL))
        hook(this, error, first, length, m_callback.pUserData);
}

void VDicomNet::OnNonSecureReceivedISCL(uint32_t error, const unsigned char *data, uint32_t length) {
    if (auto hook = reinterpret_cast<V_DICOM_NET_ON_NON_SECURE_RECEIVED_ISCL>(m_callback.pOnNonSecureReceivedISCL))
        hook(this, error, data, length, m_callback.pUserData);
}

// The application's hook sees the packet first, errors included, and then the link processes the
// same packet. The hook returns nothing that could hold the packet back; processing stops only if
// the connection is gone afterwards.
void VDicomNet::OnReceivedISCLPacket(uint32_t error, const unsigned char *packet, uint32_t length) {
    // Taken before the hook runs, since the hook may destroy this object and m_sink could then no
    // longer be read.
    const uint64_t sink = m_sink;
    if (auto hook = reinterpret_cast<V_DICOM_NET_ON_RECEIVED_ISCL_PACKET>(m_callback.pOnReceivedISCLPacket)) {
        hook(this, error, packet, length, m_callback.pUserData);
        vdicom::events::SinkSlots *slots = vdicom::events::Slots(sink);
        // Compares the pointer without dereferencing it, so the test holds even when this object
        // no longer exists. Only a sink that is still alive and still owned by this object lets
        // the code go on to touch members.
        if (!slots || slots->owner != this) return;
    }
    if (IsclLink *link = IsclLink::Of(*this)) link->Process(*this, error, packet, length);
}

extern "C" {

// The C functions from here on forward to the member of the same name and hand back its result
// unchanged, so ranges and error codes are decided there. The net pointer must refer to a live
// object.
VDICOM_API uint32_t V_DicomSetMaxCommBlockLengthISCL(VDicomNet *net, uint32_t length) {
    return net->SetMaxCommBlockLengthISCL(length);
}
VDICOM_API uint32_t V_DicomGetCommBlockLengthISCL(VDicomNet *net) { return net->GetCommBlockLengthISCL(); }
VDICOM_API uint32_t V_DicomSetMaxMessageLengthISCL(VDicomNet *net, uint32_t length) {
    return net->SetMaxMessageLengthISCL(length);
}
VDICOM_API uint32_t V_DicomGetPeerRequestedMessageLengthISCL(VDicomNet *net) {
    return net->GetPeerRequestedMessageLengthISCL();
}
VDICOM_API uint32_t V_DicomSetMutualAuthAlgISCL(VDicomNet *net, uint32_t algorithm) {
    return net->SetMutualAuthAlgISCL(algorithm);
}
VDICOM_API uint32_t V_DicomSetDefaultEncryptionISCL(VDicomNet *net, uint32_t algorithm) {
    return net->SetDefaultEncryptionISCL(algorithm);
}
VDICOM_API uint32_t V_DicomSetDefaultSigningISCL(VDicomNet *net, uint32_t algorithm) {
    return net->SetDefaultSigningISCL(algorithm);
}
VDICOM_API uint32_t V_DicomGetPeerEncryptionISCL(VDicomNet *net) { return net->GetPeerEncryptionISCL(); }
VDICOM_API uint32_t V_DicomGetPeerMACISCL(VDicomNet *net) { return net->GetPeerMACISCL(); }
VDICOM_API uint32_t V_DicomSetAuthDataISCL(VDicomNet *net, const unsigned char *data, uint32_t length) {
    return net->SetAuthDataISCL(data, length);
}
VDICOM_API uint32_t V_DicomGetPeerAuthDataISCL(VDicomNet *net, unsigned char *buffer, uint32_t *size) {
    return net->GetPeerAuthDataISCL(buffer, size);
}
VDICOM_API uint32_t V_DicomSetMutualAuthKeyISCL(VDicomNet *net, uint32_t index, uint64_t key) {
    return net->SetMutualAuthKeyISCL(index, key);
}
VDICOM_API uint32_t V_DicomSetIndexForMutualAuthISCL(VDicomNet *net, uint32_t index) {
    return net->SetIndexForMutualAuthISCL(index);
}
VDICOM_API uint32_t V_DicomSetEncryptKeyISCL(VDicomNet *net, uint32_t index, uint64_t key) {
    return net->SetEncryptKeyISCL(index, key);
}
VDICOM_API uint32_t V_DicomSetIndexForEncryptISCL(VDicomNet *net, uint32_t index) {
    return net->SetIndexForEncryptISCL(index);
}
VDICOM_API uint32_t V_DicomGetIndexForEncryptISCL(VDicomNet *net) { return net->GetIndexForEncryptISCL(); }
VDICOM_API uint32_t V_DicomGetIndexForMutualAuthISCL(VDicomNet *net) { return net->GetIndexForMutualAuthISCL(); }
VDICOM_API uint32_t V_DicomGetStatusISCL(VDicomNet *net) { return net->GetStatusISCL(); }
VDICOM_API uint32_t V_DicomIsISCLQueueEmpty(VDicomNet *net) { return net->IsISCLQueueEmpty(); }
VDICOM_API uint32_t V_DicomSendNonSecureISCL(VDicomNet *net, const unsigned char *data, uint32_t length) {
    return net->SendNonSecureISCL(data, length);
}
VDICOM_API uint32_t V_DicomSetHandshakeTimeoutISCL(VDicomNet *net, uint32_t milliseconds) {
    return net->SetHandshakeTimeoutISCL(milliseconds);
}
}
