// The console's clock library (libSceRtc): the current time as ticks (microseconds since
// 0001-01-01) or calendar records, conversions between ticks, calendar records, DOS date-times,
// Unix times and Windows file times, tick arithmetic, local time against UTC, and RFC 2822 and
// RFC 3339 date text. It keeps no state: the host's clock and time zone answer everything.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
// Callers meet dates here in two forms, a single 64-bit count and a record of calendar fields, and
// the functions carry values between them. Get functions that take a record turn it into a count
// or packed date, and their Set counterparts fill a record from one. Results go through a pointer
// argument in nearly every case, leaving the return value free for a status code.
class SymbolsResolver;
}

namespace Libraries::Rtc {

namespace RtcError {
#include "core/libraries/rtc/rtc_errors.inc"
// A positive answer, not an error code, to a null pointer of the current-time readers.
constexpr std::int32_t CurrentNull = 0x7FFEF9FE;
} // namespace RtcError

// One unsigned count, so there are no dates before tick 0, and subtracting past it wraps to a huge
// value. The range runs past 580,000 years, far more than the 16-bit year of the calendar record
// can hold.
struct OrbisRtcTick {
    std::uint64_t tick;
};

// Six 16-bit fields fill 12 bytes, so the 32-bit microsecond lands on its natural alignment at
// offset 12 without padding.
struct OrbisRtcDateTime {
    std::uint16_t year;
    std::uint16_t month;
    std::uint16_t day;
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint32_t microsecond;
};
// Guards the total size only; swapping two 16-bit fields would still pass and change the layout
// callers see.
static_assert(sizeof(OrbisRtcDateTime) == 16);

// Tick of 1970-01-01: 719162 days of 86400 seconds. Unix time 86400 is therefore tick
// 62135683200000000.
constexpr std::uint64_t UnixEpochTick = 62135596800000000;
// Tick of 1601-01-01, 584388 days in. Windows file times count 100-nanosecond units from there, so
// one tick equals ten of them.
constexpr std::uint64_t Win32EpochTick = 50491123200000000;
// The 64-bit type carries through the products below; a day is 86400000000 ticks, too big for 32
// bits. Being unsigned, a negative count multiplied by one wraps, yet adding the product to a tick
// still gives the right earlier tick; division and comparison do not survive the wrap.
constexpr std::uint64_t TicksPerSecond = 1000000;
constexpr std::uint64_t TicksPerMinute = 60 * TicksPerSecond;
constexpr std::uint64_t TicksPerHour = 60 * TicksPerMinute;
constexpr std::uint64_t TicksPerDay = 24 * TicksPerHour;

std::int32_t sceRtcCheckValid(const OrbisRtcDateTime* time);
std::int32_t sceRtcCompareTick(const OrbisRtcTick* a, const OrbisRtcTick* b);
// The source comes first here, the reverse of the TickAdd functions.
std::int32_t sceRtcConvertLocalTimeToUtc(const OrbisRtcTick* local, OrbisRtcTick* utc);
std::int32_t sceRtcConvertUtcToLocalTime(const OrbisRtcTick* utc, OrbisRtcTick* local);
std::int32_t sceRtcEnd();
// No buffer length is passed, so the caller must provide room for the whole text and its
// terminator.
std::int32_t sceRtcFormatRFC2822(char* text, const OrbisRtcTick* tick, std::int32_t minutes);
std::int32_t sceRtcFormatRFC2822LocalTime(char* text, const OrbisRtcTick* tick);
std::int32_t sceRtcFormatRFC3339(char* text, const OrbisRtcTick* tick, std::int32_t minutes);
std::int32_t sceRtcFormatRFC3339LocalTime(char* text, const OrbisRtcTick* tick);
std::int32_t sceRtcFormatRFC3339Precise(char* text, const OrbisRtcTick* tick, std::int32_t minutes);
std::int32_t sceRtcFormatRFC3339PreciseLocalTime(char* text, const OrbisRtcTick* tick);
std::int32_t sceRtcGetCurrentAdNetworkTick(OrbisRtcTick* tick);
std::int32_t sceRtcGetCurrentClock(OrbisRtcDateTime* time, std::int32_t minutes);
std::int32_t sceRtcGetCurrentClockLocalTime(OrbisRtcDateTime* time);
std::int32_t sceRtcGetCurrentDebugNetworkTick(OrbisRtcTick* tick);
std::int32_t sceRtcGetCurrentNetworkTick(OrbisRtcTick* tick);
std::int32_t sceRtcGetCurrentRawNetworkTick(OrbisRtcTick* tick);
// CurrentNull is positive, so a caller that tests only for negative results does not notice it.
std::int32_t sceRtcGetCurrentTick(OrbisRtcTick* tick);
std::int32_t sceRtcGetDayOfWeek(std::int32_t year, std::int32_t month, std::int32_t day);
std::int32_t sceRtcGetDaysInMonth(std::int32_t year, std::int32_t month);
std::int32_t sceRtcGetDosTime(const OrbisRtcDateTime* time, std::uint32_t* dos);
std::int32_t sceRtcGetTick(const OrbisRtcDateTime* time, OrbisRtcTick* tick);
// Returns an unsigned value, not a status.
std::uint32_t sceRtcGetTickResolution();
std::int32_t sceRtcGetTime_t(const OrbisRtcDateTime* time, std::int64_t* out);
std::int32_t sceRtcGetWin32FileTime(const OrbisRtcDateTime* time, std::uint64_t* out);
std::int32_t sceRtcInit();
std::int32_t sceRtcIsLeapYear(std::int32_t year);
std::int32_t sceRtcParseDateTime(OrbisRtcTick* tick, const char* text);
std::int32_t sceRtcParseRFC3339(OrbisRtcTick* tick, const char* text);
std::int32_t sceRtcSetConf(void* unread1, void* unread2, std::int32_t minutes_west,
                           std::int32_t dst);
std::int32_t sceRtcSetCurrentAdNetworkTick(const OrbisRtcTick* tick);
std::int32_t sceRtcSetCurrentDebugNetworkTick(const OrbisRtcTick* tick);
std::int32_t sceRtcSetCurrentNetworkTick(const OrbisRtcTick* tick);
std::int32_t sceRtcSetCurrentTick(const OrbisRtcTick* tick);
// The DOS format stores seconds halved and years from 1980 to 2107, so 13:45:31 comes back as
// 13:45:30.
std::int32_t sceRtcSetDosTime(OrbisRtcDateTime* time, std::uint32_t dos);
std::int32_t sceRtcSetTick(OrbisRtcDateTime* time, const OrbisRtcTick* tick);
std::int32_t sceRtcSetTime_t(OrbisRtcDateTime* time, std::int64_t seconds);
std::int32_t sceRtcSetWin32FileTime(OrbisRtcDateTime* time, std::int64_t file_time);
// Both pointers have the same type, so swapped arguments can still compile; the destination is
// first.
std::int32_t sceRtcTickAddDays(OrbisRtcTick* out, const OrbisRtcTick* in, std::int32_t days);
std::int32_t sceRtcTickAddHours(OrbisRtcTick* out, const OrbisRtcTick* in, std::int32_t hours);
std::int32_t sceRtcTickAddMicroseconds(OrbisRtcTick* out, const OrbisRtcTick* in,
                                       std::int64_t microseconds);
std::int32_t sceRtcTickAddMinutes(OrbisRtcTick* out, const OrbisRtcTick* in, std::int64_t minutes);
// Months last 28 to 31 days, so no fixed tick multiple fits, unlike days or weeks.
std::int32_t sceRtcTickAddMonths(OrbisRtcTick* out, const OrbisRtcTick* in, std::int32_t months);
std::int32_t sceRtcTickAddSeconds(OrbisRtcTick* out, const OrbisRtcTick* in, std::int64_t seconds);
std::int32_t sceRtcTickAddTicks(OrbisRtcTick* out, const OrbisRtcTick* in, std::int64_t ticks);
std::int32_t sceRtcTickAddWeeks(OrbisRtcTick* out, const OrbisRtcTick* in, std::int32_t weeks);
std::int32_t sceRtcTickAddYears(OrbisRtcTick* out, const OrbisRtcTick* in, std::int32_t years);

// The forward declaration suffices for this pointer; code that uses the resolver needs its full
// definition.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Rtc
