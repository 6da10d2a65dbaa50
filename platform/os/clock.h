// Clocks: a millisecond tick count and the system and local time.
#pragma once

#include <cstdint>

namespace vdicom::os {

// Milliseconds of CLOCK_MONOTONIC, wrapping at 32 bits like a tick counter.
uint32_t TickCount();

struct CalendarTime {
    uint16_t year, month, day, hour, minute, second;
    uint32_t microsecond;
};

// Current time in UTC and in the local time zone.
CalendarTime SystemTime();
CalendarTime LocalTime();

// Offset of local time from UTC in minutes (east positive).
int32_t TimeZoneOffsetMinutes();

}  // namespace vdicom::os
