/*
 * Makes a UID by reading 16 bytes as one big-endian 128-bit integer and writing it in decimal.
 */
#include "new_uid.h"

#include <sys/random.h>
#include <time.h>

#include <cstring>

namespace tool {

std::string NewUid() {
    unsigned char bytes[16] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        std::memcpy(bytes, &now, sizeof now < sizeof bytes ? sizeof now : sizeof bytes);
    }
    unsigned __int128 value = 0;
    for (unsigned char b : bytes) value = (value << 8) | b;
    std::string digits;
    // The lowest digit comes out first, so each goes in front; testing last gives zero its one
    // digit.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value);
    return "2.25." + digits;
}

}  // namespace tool
