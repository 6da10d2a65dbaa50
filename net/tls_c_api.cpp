// The flat C interface of the TLS services: thin forwarders.
#include "vdicom/net.h"

extern "C" {

// A null key means that the certificate file holds the private key too. The object must be in TLS
// mode with its context already made.
VDICOM_API uint32_t V_DicomSetClientCertificateTLS(VDicomNet *net, const char *certificate, uint32_t type,
                                                   const char *key) {
    return net->SetClientCertificateTLS(certificate, type, key);
}
// Runs the same loader as the client call, so the file names remembered for the next context are
// those of whichever call succeeded last.
VDICOM_API uint32_t V_DicomSetServerCertificateTLS(VDicomNet *net, const char *certificate, uint32_t type,
                                                   const char *key) {
    return net->SetServerCertificateTLS(certificate, type, key);
}
// The name is kept even when loading fails, and the next context tries it again. Null clears the
// remembered name and returns an error.
VDICOM_API int V_DicomSetCAFileTLS(VDicomNet *net, const char *file) { return net->SetCAFileTLS(file); }
// Takes modes 0 to 7. The choice outlives the context and also reaches a connection that is
// already running.
VDICOM_API unsigned int V_DicomSetVerifyTLS(VDicomNet *net, uint32_t mode, V_DICOM_TLS_VERIFY_CALLBACK callback) {
    return net->SetVerifyTLS(mode, callback);
}
// Stores the value in the object's settings without touching the context, so it may be called
// before one exists.
VDICOM_API int V_DicomSetHandshakeTimeoutTLS(VDicomNet *net, uint32_t milliseconds) {
    return net->SetHandshakeTimeoutTLS(milliseconds);
}
VDICOM_API _V_CIPHERSUITE V_DicomGetCiphersuiteTLS(VDicomNet *net) { return net->GetCiphersuiteTLS(); }
VDICOM_API _V_CIPHERSUITE V_DicomGetCipherFromIndexTLS(VDicomNet *net, unsigned int index) {
    return net->GetCipherFromIndexTLS(index);
}
VDICOM_API int V_DicomSetCipherToIndexTLS(VDicomNet *net, unsigned int index, _V_CIPHERSUITE suite) {
    return net->SetCipherToIndexTLS(index, suite);
}
VDICOM_API uint32_t V_DicomGetEncryptionAlgorithmTLS(VDicomNet *net, _V_CIPHERSUITE suite) {
    return net->GetEncryptionAlgorithmTLS(suite);
}
VDICOM_API uint32_t V_DicomGetAuthenticationAlgorithmTLS(VDicomNet *net, _V_CIPHERSUITE suite) {
    return net->GetAuthenticationAlgorithmTLS(suite);
}
VDICOM_API uint32_t V_DicomGetIntegrityAlgorithmTLS(VDicomNet *net, _V_CIPHERSUITE suite) {
    return net->GetIntegrityAlgorithmTLS(suite);
}
VDICOM_API uint32_t V_DicomGetKeyExchangeAlgorithmTLS(VDicomNet *net, _V_CIPHERSUITE suite) {
    return net->GetKeyExchangeAlgorithmTLS(suite);
}
VDICOM_API uint32_t V_DicomGetEncryptKeyLengthTLS(VDicomNet *net, _V_CIPHERSUITE suite) {
    return net->GetEncryptKeyLengthTLS(suite);
}
VDICOM_API uint32_t V_DicomGetMutualAuthKeyLengthTLS(VDicomNet *net, _V_CIPHERSUITE suite) {
    return net->GetMutualAuthKeyLengthTLS(suite);
}
VDICOM_API const char *V_DicomGetCipherNameTLS(VDicomNet *net) { return net->GetCipherNameTLS(); }
VDICOM_API const char *V_DicomGetProtocolTLS(VDicomNet *net) { return net->GetProtocolTLS(); }
VDICOM_API int32_t V_DicomGetVerifyResultTLS(VDicomNet *net) { return net->GetVerifyResultTLS(); }
VDICOM_API const char *V_DicomGetVerifyResultTextTLS(VDicomNet *net) { return net->GetVerifyResultTextTLS(); }
VDICOM_API uint32_t V_DicomGetTLSStatus(VDicomNet *net) { return net->GetTLSStatus(); }
VDICOM_API unsigned int V_DicomGetIsSecureConnected(VDicomNet *net) { return net->GetIsSecureConnected(); }
// What the number means depends on the mode: the ISCL layer's last error, an OpenSSL error code in
// TLS mode, or 0 in other modes while TLS is available.
VDICOM_API uint32_t V_DicomGetErrorSecure(VDicomNet *net) { return net->GetErrorSecure(); }

}  // extern "C"
