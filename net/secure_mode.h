// Which secure transports this build can run. A caller who asks for one
// that is missing gets a failure, never a plain TCP connection.
#pragma once

#include <cstdint>

namespace vdicom::detail {

// The result for a secure mode whose library cannot be used (the code of
// "OpenSSL libraries not loaded").
inline constexpr int kSecureLibraryMissing = 68;

// SECURE_MODE_TLS and SECURE_MODE_ISCL are kept as asked; any other value
// is plain TCP.
int32_t RequestedMode(int32_t mode);

// Whether a mode given by RequestedMode can carry a connection.
bool SecureModeAvailable(int32_t mode);
// Tests only: makes a secure mode unavailable (or available again).
void WithdrawSecureModeForTest(int32_t mode, bool withdrawn);

}  // namespace vdicom::detail
