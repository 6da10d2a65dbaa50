#include "net/secure_mode.h"

#include "net/tls.h"
#include "vdicom/net.h"

namespace vdicom::detail {

int32_t RequestedMode(int32_t mode) {
    return mode == SECURE_MODE_TLS || mode == SECURE_MODE_ISCL ? mode : SECURE_MODE_NONE;
}

namespace {
// Tests turn a mode off to see that a caller who asked for it is refused.
bool g_withdrawn[2] = {false, false};
}  // namespace

bool SecureModeAvailable(int32_t mode) {
    switch (mode) {
        case SECURE_MODE_NONE: return true;
        case SECURE_MODE_TLS: return !g_withdrawn[0] && Tls::Available();
        case SECURE_MODE_ISCL: return !g_withdrawn[1];
        default: return false;
    }
}

void WithdrawSecureModeForTest(int32_t mode, bool withdrawn) {
    if (mode == SECURE_MODE_TLS) g_withdrawn[0] = withdrawn;
    if (mode == SECURE_MODE_ISCL) g_withdrawn[1] = withdrawn;
}

}  // namespace vdicom::detail
