// UIDs of new directories: the implementation class UID followed by 40
// digits from the system time, the tick count and two pseudo-random values.
// A root too long for that layout to stay within 64 characters (PS3.5 9.1)
// gets a UUID-derived UID (PS3.5 B.2) instead.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "dicomdir/internal.h"
#include "platform/os/clock.h"

#include <time.h>

namespace vdicom::dicomdir {
namespace {

constexpr const char *kDefaultImplementationClassUid = "2.25.265218398473254896305287460317829310471";
char g_implementationClassUid[65];

std::mt19937 &Generator() {
    // One per thread: directories may be made on several threads at once.
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

// 100-nanosecond intervals since 1601-01-01, the epoch of that count.
uint64_t SystemTime100ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100;
}

std::string UuidUid() {
    std::random_device device;
    unsigned char bytes[16];
    for (unsigned char &b : bytes) b = static_cast<unsigned char>(device());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // The 128-bit number in decimal, by repeated division by 10.
    char digits[40];
    int n = 0;
    bool zero = false;
    while (!zero) {
        unsigned remainder = 0;
        zero = true;
        for (unsigned char &b : bytes) {
            const unsigned value = remainder * 256 + b;
            b = static_cast<unsigned char>(value / 10);
            remainder = value % 10;
            if (b) zero = false;
        }
        digits[n++] = static_cast<char>('0' + remainder);
    }
    std::string uid = "2.25.";
    while (n) uid += digits[--n];
    return uid;
}

}  // namespace

const char *ImplementationClassUid() {
    return g_implementationClassUid[0] ? g_implementationClassUid : kDefaultImplementationClassUid;
}

std::string GenerateUid() {
    const std::string root = ImplementationClassUid();
    // A last component "0" followed by digits would begin with a zero.
    const bool zeroEnd = root.size() >= 2 && root.back() == '0' && root[root.size() - 2] == '.';
    if (root.size() + 40 > 64 || zeroEnd) return UuidUid();
    std::uniform_int_distribution<unsigned> random(0, 32767);
    const unsigned r1 = random(Generator());
    const unsigned r2 = random(Generator());
    const uint64_t time = SystemTime100ns();
    const uint32_t high = static_cast<uint32_t>(time >> 32) + 1338356u;
    const uint32_t tick = vdicom::os::TickCount();
    char tail[48];
    std::snprintf(tail, sizeof tail, "%010u%05u%05u%05u%05u%05u%05u", static_cast<unsigned>(time & 0xFFFFFFFFu),
                  high & 0xFFFFu, (high >> 16) | 0x1000u, r2, tick >> 16, tick & 0xFFFFu, r1);
    return root + tail;
}

}  // namespace vdicom::dicomdir

VDICOM_API unsigned short V_DicomSetImplementationClassUID(const char *uid) {
    if (!uid || !*uid) {
        vdicom::dicomdir::g_implementationClassUid[0] = 0;
        return DICOM_RESULT_SUCCESS;
    }
    const size_t n = std::strlen(uid);
    if (n > 64) return DICOM_RESULT_BAD_PARAMETER;
    for (size_t i = 0; i < n; ++i)
        if (!(uid[i] == '.' || (uid[i] >= '0' && uid[i] <= '9'))) return DICOM_RESULT_BAD_PARAMETER;
    std::memcpy(vdicom::dicomdir::g_implementationClassUid, uid, n + 1);
    return DICOM_RESULT_SUCCESS;
}

VDICOM_API const char *V_DicomGetImplementationClassUID(void) { return vdicom::dicomdir::ImplementationClassUid(); }
