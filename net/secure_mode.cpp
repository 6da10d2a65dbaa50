#include "net/secure_mode.h"

#include "vdicom/net.h"

namespace vdicom::detail {

int32_t RequestedMode(int32_t mode) {
    return mode == SECURE_MODE_TLS || mode == SECURE_MODE_ISCL ? mode : SECURE_MODE_NONE;
}

bool SecureModeAvailable(int32_t mode) {
    switch (mode) {
        case SECURE_MODE_NONE: return true;
        case SECURE_MODE_TLS: return false;
        case SECURE_MODE_ISCL: return true;
        default: return false;
    }
}

}  // namespace vdicom::detail
