/*
 * Turns the POSIX clocks into a tick count, calendar fields and a zone offset.
 */
#include "platform/os/clock.h"

#include <time.h>

namespace vdicom::os {
namespace {

// struct tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes 2024,
// month 1.
CalendarTime FromTm(const struct tm &t, long nanoseconds) {
    CalendarTime c{};
    c.year = static_cast<uint16_t>(t.tm_year + 1900);
    c.month = static_cast<uint16_t>(t.tm_mon + 1);
    c.day = static_cast<uint16_t>(t.tm_mday);
    c.hour = static_cast<uint16_t>(t.tm_hour);
    c.minute = static_cast<uint16_t>(t.tm_min);
    // A leap second reported as 60 is folded into 59.
    c.second = static_cast<uint16_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
    c.microsecond = static_cast<uint32_t>(nanoseconds / 1000);
    return c;
}

}  // namespace

uint32_t TickCount() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Wraps after about 49.7 days; unsigned subtraction still gives the right interval across one
    // wrap.
    return static_cast<uint32_t>(ms);
}

CalendarTime SystemTime() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    gmtime_r(&ts.tv_sec, &t);
    return FromTm(t, ts.tv_nsec);
}

CalendarTime LocalTime() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    localtime_r(&ts.tv_sec, &t);
    return FromTm(t, ts.tv_nsec);
}

int32_t TimeZoneOffsetMinutes() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // tm_gmtoff is in seconds and includes daylight saving: 19800 gives 330.
    return static_cast<int32_t>(t.tm_gmtoff / 60);
}

}  // namespace vdicom::os
