// The clock library: calendar arithmetic against known values and the C library, the host's
// local time under several zones, and the date texts against GNU date.
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/libraries/rtc/rtc.h"
#include "support/child_process.h"
#include "support/logged_test.h"

namespace {

using namespace Libraries::Rtc;

// Checks calendar arithmetic, unit conversion, local time and date texts against references
// computed elsewhere: fixed constants, the C library's calendar functions and the output of GNU
// date run as a child process. Tests build records with Date, turn them into ticks through the
// library itself with Tick, and compare records with Same. Later expectations lean on that
// conversion, which the first two tests pin to known values. SdkVersion and Zone change state
// shared by the whole process and put it back when their scope ends.
OrbisRtcDateTime Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return OrbisRtcDateTime{static_cast<std::uint16_t>(y),  static_cast<std::uint16_t>(mo),
                            static_cast<std::uint16_t>(d),  static_cast<std::uint16_t>(h),
                            static_cast<std::uint16_t>(mi), static_cast<std::uint16_t>(s),
                            static_cast<std::uint32_t>(us)};
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. A refused record is
// therefore reported as a failure and the function still returns, with the starting value 0 as the
// library leaves the output alone on refusal.
std::uint64_t Tick(const OrbisRtcDateTime& t) {
    OrbisRtcTick tick{0};
    EXPECT_EQ(sceRtcGetTick(&t, &tick), 0);
    return tick.tick;
}

// Compares raw bytes, so a difference in any field counts, the microseconds included.
bool Same(const OrbisRtcDateTime& a, const OrbisRtcDateTime& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Runs the game's SDK version as `version` for the scope.
class SdkVersion {
public:
    // Both old values are saved before either is overwritten. Each object keeps its own copies, so
    // scopes may nest and unwind in reverse order.
    explicit SdkVersion(std::uint32_t version) {
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        was = info.compiled_sdk_version;
        was_initialized = info.initialized;
        info.initialized = true;
        info.compiled_sdk_version = version;
    }
    // Puts back the flag as well as the version, so a later test sees the same state as if this
    // scope had not run.
    ~SdkVersion() {
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        info.compiled_sdk_version = was;
        info.initialized = was_initialized;
    }

private:
    std::uint32_t was;
    bool was_initialized;
};

// The host's zone as `zone` for the scope.
class Zone {
public:
    explicit Zone(const char* zone) {
        // The text getenv returns may be overwritten by the setenv below, so it is copied into a
        // string first.
        const char* old = std::getenv("TZ");
        if (old != nullptr) {
            was = old;
        }
        setenv("TZ", zone, 1);
        // localtime_r need not read TZ again by itself; without tzset the C library could go on
        // using the previous zone.
        tzset();
    }
    ~Zone() {
        // An unset TZ and an empty one mean different things to the C library, so the optional
        // keeps them apart and an unset variable is removed again rather than set to empty text.
        if (was) {
            setenv("TZ", was->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> was;
};

// The zone goes into the child's environment, so this call does not depend on or alter the zone of
// the test process. A leading @ makes GNU date read the number as seconds since 1970.
std::string GnuDate(const std::string& zone, std::int64_t seconds, const std::string& format) {
    ::Test::ChildProcess date{
        "/usr/bin/date", {"-d", "@" + std::to_string(seconds), format}, {{"TZ", zone}}};
    EXPECT_EQ(::Test::ExitCodeOf(date.Wait()), 0);
    std::string out = date.Stdout();
    // date ends its output with a newline, which would spoil the exact comparisons made by the
    // callers.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Ticks are microseconds counted from 0001-01-01 00:00:00. For example 2024-03-05 is 738949 days
// later, and 738949 * 86400000000 = 63845193600000000. The first and last rows are the two ends of
// the supported years.
TEST(Rtc, KnownTicksAndTheirRecordsBothWays) {
    struct Case {
        OrbisRtcDateTime date;
        std::uint64_t tick;
    };
    const Case cases[] = {
        {Date(1, 1, 1), 0},
        {Date(1601, 1, 1), Win32EpochTick},
        {Date(1970, 1, 1), UnixEpochTick},
        {Date(2024, 3, 5), 63845193600000000},
        {Date(2000, 2, 29, 23, 59, 59, 999999), 63087465599999999},
        {Date(9999, 12, 31, 23, 59, 59, 999999), 315537897599999999},
    };
    for (const Case& c : cases) {
        // The copy shows that the conversion to a tick leaves its input record as it was.
        const OrbisRtcDateTime before = c.date;
        EXPECT_EQ(Tick(c.date), c.tick);
        EXPECT_TRUE(Same(before, c.date));
        OrbisRtcDateTime back{};
        const OrbisRtcTick tick{c.tick};
        ASSERT_EQ(sceRtcSetTick(&back, &tick), 0);
        EXPECT_TRUE(Same(back, c.date)) << c.tick;
    }
}

TEST(Rtc, ASweepOfInstantsAgreesWithTheCLibrary) {
    // Every 7919 hours and 37 seconds from 1601 to 9999, so leap days and century years come by.
    const std::int64_t first = -11644473600;
    const std::int64_t last = 253402300799;
    // One step is 28508437 seconds, just under 330 days, so about 9300 instants are visited and
    // the time of day shifts along with the date.
    for (std::int64_t s = first; s <= last; s += 7919 * 3600 + 37) {
        const time_t t = static_cast<time_t>(s);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        const OrbisRtcDateTime date =
            Date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        // For instants before 1970 the cast wraps, but the arithmetic is modulo 2^64 and the sum
        // comes out right: s = -1 gives UnixEpochTick - 1000000.
        const std::uint64_t tick = static_cast<std::uint64_t>(s) * 1000000 + UnixEpochTick;
        ASSERT_EQ(Tick(date), tick) << s;
        OrbisRtcDateTime back{};
        const OrbisRtcTick in{tick};
        sceRtcSetTick(&back, &in);
        ASSERT_TRUE(Same(back, date)) << s;
        ASSERT_EQ(sceRtcGetDayOfWeek(date.year, date.month, date.day), tm.tm_wday) << s;
        // timegm may normalise the fields of its argument, so it gets a copy and tm stays
        // untouched for the asctime text below.
        std::tm again = tm;
        ASSERT_EQ(timegm(&again), t);
        if (tm.tm_year + 1900 >= 1000) {
            // The C library's asctime text parses back to the same second.
            char text[32];
            // The text looks like "Tue Mar  5 07:08:09 2024" with a newline at the end, so the
            // parser has to accept both the space-padded day and the trailing newline.
            ASSERT_NE(asctime_r(&tm, text), nullptr);
            OrbisRtcTick parsed{0};
            ASSERT_EQ(sceRtcParseDateTime(&parsed, text), 0) << text;
            ASSERT_EQ(parsed.tick, tick) << text;
        }
        // Earlier instants are left out because sceRtcGetTime_t answers 0 for them, as the test of
        // Unix times shows. Starting from -1 makes a call that writes nothing fail here.
        if (s >= 0) {
            std::int64_t unix_time = -1;
            ASSERT_EQ(sceRtcGetTime_t(&date, &unix_time), 0);
            ASSERT_EQ(unix_time, s);
        }
    }
}

TEST(Rtc, ChecksCalendarRulesAndWeekdays) {
    // A century year is a leap year only when 400 divides it, hence 1900 against 2000. Where two
    // fields are wrong the year is reported first: year 0 with month 0 gives InvalidYear.
    const std::pair<OrbisRtcDateTime, std::int32_t> checks[] = {
        {Date(1900, 2, 29), RtcError::InvalidDay},
        {Date(2000, 2, 29), 0},
        {Date(0, 0, 1), RtcError::InvalidYear},
        {Date(10000, 1, 1), RtcError::InvalidYear},
        {Date(2023, 13, 1), RtcError::InvalidMonth},
        {Date(2023, 4, 31), RtcError::InvalidDay},
        {Date(2023, 4, 0), RtcError::InvalidDay},
        {Date(2023, 1, 1, 24), RtcError::InvalidHour},
        {Date(2023, 1, 1, 0, 60), RtcError::InvalidMinute},
        {Date(2023, 1, 1, 0, 0, 60), RtcError::InvalidSecond},
        {Date(2023, 1, 1, 0, 0, 0, 1000000), RtcError::InvalidMicrosecond},
    };
    for (const auto& [date, code] : checks) {
        EXPECT_EQ(sceRtcCheckValid(&date), code)
            << date.year << "-" << date.month << "-" << date.day;
        // 77 is a marker. The conversion must refuse with the same code as the validity check and
        // must not touch the output when it does.
        OrbisRtcTick tick{77};
        EXPECT_EQ(sceRtcGetTick(&date, &tick), code);
        if (code != 0) {
            EXPECT_EQ(tick.tick, 77u);
        }
    }
    EXPECT_EQ(sceRtcCheckValid(nullptr), RtcError::InvalidPointer);
    // Weekdays count from Sunday as 0, so Thursday 1970-01-01 is 4 and Monday 0001-01-01 is 1.
    EXPECT_EQ(sceRtcGetDayOfWeek(1970, 1, 1), 4);
    EXPECT_EQ(sceRtcGetDayOfWeek(1, 1, 1), 1);
    EXPECT_EQ(sceRtcGetDayOfWeek(2023, 2, 29), RtcError::InvalidDay);
    // Both arguments are out of range here; the year's error wins over the month's.
    EXPECT_EQ(sceRtcGetDaysInMonth(0, 13), RtcError::InvalidYear);
    EXPECT_EQ(sceRtcGetDaysInMonth(2023, 13), RtcError::InvalidMonth);
    EXPECT_EQ(sceRtcGetDaysInMonth(2024, 2), 29);
    EXPECT_EQ(sceRtcGetDaysInMonth(2100, 2), 28);
    EXPECT_EQ(sceRtcIsLeapYear(2000), 1);
    EXPECT_EQ(sceRtcIsLeapYear(1900), 0);
    EXPECT_EQ(sceRtcIsLeapYear(0), RtcError::InvalidYear);
    const OrbisRtcTick a{5};
    const OrbisRtcTick b{6};
    // The answer is a yes or no and not a three-way order: equal ticks give 1, a later first tick
    // gives 0.
    EXPECT_EQ(sceRtcCompareTick(&a, &a), 1);
    EXPECT_EQ(sceRtcCompareTick(&b, &a), 0);
    EXPECT_EQ(sceRtcCompareTick(&a, nullptr), RtcError::InvalidPointer);
    EXPECT_EQ(sceRtcGetTickResolution(), 1000000u);
}

TEST(Rtc, RulesThatHangOnTheGamesSdkVersion) {
    OrbisRtcDateTime date{};
    {
        // The version is set for this block and restored at its end, before the next block sets
        // its own. At 0x3000000 the library refuses both calls.
        SdkVersion sdk{0x3000000};
        EXPECT_EQ(sceRtcGetDayOfWeek(10000, 1, 1), RtcError::InvalidYear);
        EXPECT_EQ(sceRtcSetTime_t(&date, -1), RtcError::InvalidValue);
    }
    {
        // This is the greatest version below 0x3000000, so the pair of blocks fixes the exact
        // point where the behaviour changes.
        SdkVersion sdk{0x2FFFFFF};
        // 10000-01-01 is a Saturday.
        EXPECT_EQ(sceRtcGetDayOfWeek(10000, 1, 1), 6);
        // Under the older rule -1 is taken as the unsigned 32-bit value 4294967295, and that many
        // seconds after 1970 is 2106-02-07 06:28:15.
        ASSERT_EQ(sceRtcSetTime_t(&date, -1), 0);
        EXPECT_TRUE(Same(date, Date(2106, 2, 7, 6, 28, 15)));
    }
}

TEST(Rtc, DosUnixAndWindowsTimes) {
    // The start value has all bits set, so the zero time half expected below must really have been
    // written.
    std::uint32_t dos = 0xFFFFFFFF;
    const OrbisRtcDateTime dos_epoch = Date(1980, 1, 1);
    ASSERT_EQ(sceRtcGetDosTime(&dos_epoch, &dos), 0);
    // The upper half holds the date: years since 1980 from bit 9, the month from bit 5, the day in
    // the low five bits. Month 1 and day 1 give 0x0021, and midnight leaves the lower half 0.
    EXPECT_EQ(dos, 0x00210000u);
    const OrbisRtcDateTime june = Date(2024, 6, 15, 12, 30, 10);
    ASSERT_EQ(sceRtcGetDosTime(&june, &dos), 0);
    // 0x58CF is year 44 (2024), month 6, day 15. 0x63C5 is hour 12, minute 30 and 5 units of two
    // seconds, which is 10 seconds.
    EXPECT_EQ(dos, 0x58CF63C5u);
    OrbisRtcDateTime back{};
    ASSERT_EQ(sceRtcSetDosTime(&back, 0x58CF63C5u), 0);
    EXPECT_TRUE(Same(back, june));
    // The seven year bits are all set here, so this is the last year the format can hold: 1980 +
    // 127 = 2107.
    ASSERT_EQ(sceRtcSetDosTime(&back, 0xFE210000u), 0);
    EXPECT_EQ(back.year, 2107);

    std::int64_t unix_time = 5;
    const OrbisRtcDateTime before_epoch = Date(1969, 12, 31, 23, 59, 59);
    // An instant before 1970 is not an error; the call succeeds and writes 0 over the 5.
    ASSERT_EQ(sceRtcGetTime_t(&before_epoch, &unix_time), 0);
    EXPECT_EQ(unix_time, 0);
    std::uint64_t file_time = 5;
    const OrbisRtcDateTime win_epoch = Date(1601, 1, 1);
    ASSERT_EQ(sceRtcGetWin32FileTime(&win_epoch, &file_time), 0);
    EXPECT_EQ(file_time, 0u);
    const OrbisRtcDateTime unix_epoch = Date(1970, 1, 1);
    ASSERT_EQ(sceRtcGetWin32FileTime(&unix_epoch, &file_time), 0);
    // File times count units of 100 nanoseconds from 1601. The epochs are 11644473600 seconds
    // apart, times 10000000.
    EXPECT_EQ(file_time, 116444736000000000u);
    ASSERT_EQ(sceRtcSetWin32FileTime(&back, 116444736000000000), 0);
    EXPECT_TRUE(Same(back, unix_epoch));
    ASSERT_EQ(sceRtcSetTime_t(&back, 1709622489), 0);
    EXPECT_TRUE(Same(back, Date(2024, 3, 5, 7, 8, 9)));
    EXPECT_EQ(sceRtcGetDosTime(nullptr, &dos), RtcError::InvalidPointer);
    EXPECT_EQ(sceRtcSetTime_t(nullptr, 0), RtcError::InvalidPointer);
}

TEST(Rtc, MonthYearAndUnitArithmetic) {
    // Takes a record through a tick, the shift and back to a record, so the expectations below can
    // be written as dates.
    const auto add_months = [](OrbisRtcDateTime from, int count) {
        const OrbisRtcTick in{Tick(from)};
        OrbisRtcTick out{1};
        EXPECT_EQ(sceRtcTickAddMonths(&out, &in, count), 0);
        OrbisRtcDateTime t{};
        sceRtcSetTick(&t, &out);
        return t;
    };
    // When the target month is shorter, the day drops to that month's last one and the time of day
    // stays: January 31 05:00 becomes February 28 05:00.
    EXPECT_TRUE(Same(add_months(Date(2023, 1, 31, 5), 1), Date(2023, 2, 28, 5)));
    EXPECT_TRUE(Same(add_months(Date(2023, 1, 31), -1), Date(2022, 12, 31)));
    // Thirteen months back from March 2023 is February 2022, so a count beyond twelve crosses a
    // year boundary and the day is still cut from 31 to 28.
    EXPECT_TRUE(Same(add_months(Date(2023, 3, 31), -13), Date(2022, 2, 28)));
    EXPECT_TRUE(Same(add_months(Date(2023, 11, 30), 14), Date(2025, 1, 30)));
    EXPECT_TRUE(Same(add_months(Date(2024, 1, 31), 1), Date(2024, 2, 29)));
    const OrbisRtcTick in{12345};
    OrbisRtcTick out{999};
    // A count of zero hands the tick over unchanged.
    EXPECT_EQ(sceRtcTickAddMonths(&out, &in, 0), 0);
    EXPECT_EQ(out.tick, 12345u);
    const OrbisRtcTick first{Tick(Date(1, 1, 1))};
    out.tick = 999;
    // One month before January of year 1 would be year 0, which is refused, and the 999 in the
    // output survives.
    EXPECT_EQ(sceRtcTickAddMonths(&out, &first, -1), RtcError::InvalidYear);
    EXPECT_EQ(out.tick, 999u);

    const OrbisRtcTick leap{Tick(Date(2024, 2, 29, 1, 2, 3))};
    // Years do not shorten the day the way months do: February 29 plus one year is refused as an
    // invalid day, while plus four years lands on another February 29.
    EXPECT_EQ(sceRtcTickAddYears(&out, &leap, 1), RtcError::InvalidDay);
    EXPECT_EQ(out.tick, 999u);
    ASSERT_EQ(sceRtcTickAddYears(&out, &leap, 4), 0);
    EXPECT_EQ(out.tick, Tick(Date(2028, 2, 29, 1, 2, 3)));
    // 2024 + 8000 is 10024, past the last supported year 9999.
    EXPECT_EQ(sceRtcTickAddYears(&out, &leap, 8000), RtcError::InvalidYear);

    const OrbisRtcTick base{Tick(Date(2024, 3, 5))};
    // These functions take a 32-bit count and the ones in the next table a 64-bit count, so their
    // pointer types differ and they cannot share one table.
    const std::pair<std::int32_t (*)(OrbisRtcTick*, const OrbisRtcTick*, std::int32_t),
                    std::uint64_t>
        narrow[] = {{sceRtcTickAddDays, TicksPerDay},
                    {sceRtcTickAddHours, TicksPerHour},
                    {sceRtcTickAddWeeks, 7 * TicksPerDay}};
    for (const auto& [add, unit] : narrow) {
        // A negative count moves back; three weeks before 2024-03-05 is 2024-02-13.
        ASSERT_EQ(add(&out, &base, -3), 0);
        EXPECT_EQ(out.tick, base.tick - 3 * unit);
        EXPECT_EQ(add(nullptr, &base, 1), RtcError::InvalidPointer);
    }
    const std::pair<std::int32_t (*)(OrbisRtcTick*, const OrbisRtcTick*, std::int64_t),
                    std::uint64_t>
        wide[] = {{sceRtcTickAddTicks, 1},
                  {sceRtcTickAddMicroseconds, 1},
                  {sceRtcTickAddSeconds, TicksPerSecond},
                  {sceRtcTickAddMinutes, TicksPerMinute}};
    for (const auto& [add, unit] : wide) {
        // The count does not fit in 32 bits, so a truncated one would give another tick. In
        // minutes the result lies beyond the tick of the year 9999 and is still accepted, since
        // here a plain number is added and no date is checked.
        ASSERT_EQ(add(&out, &base, 5000000000), 0);
        EXPECT_EQ(out.tick, base.tick + 5000000000ull * unit);
        EXPECT_EQ(add(&out, nullptr, 1), RtcError::InvalidPointer);
    }
}

TEST(Rtc, CurrentTimeAndLocalTimeUnderSeveralZones) {
    const std::time_t before = std::time(nullptr);
    OrbisRtcTick now{0};
    ASSERT_EQ(sceRtcGetCurrentTick(&now), 0);
    // Dividing drops the fraction of a second, which makes the tick comparable with std::time.
    const std::int64_t seconds = static_cast<std::int64_t>((now.tick - UnixEpochTick) / 1000000);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, before + 5);
    // A null output has two codes: the current tick and clock calls answer CurrentNull, the
    // network tick call InvalidPointer.
    EXPECT_EQ(sceRtcGetCurrentTick(nullptr), RtcError::CurrentNull);
    EXPECT_EQ(sceRtcGetCurrentNetworkTick(nullptr), RtcError::InvalidPointer);
    EXPECT_EQ(sceRtcGetCurrentClock(nullptr, 0), RtcError::CurrentNull);
    EXPECT_EQ(sceRtcGetCurrentClockLocalTime(nullptr), RtcError::CurrentNull);
    // These readers share one signature. Each must give a time no earlier than the tick read
    // above.
    for (auto* reader : {sceRtcGetCurrentNetworkTick, sceRtcGetCurrentAdNetworkTick,
                         sceRtcGetCurrentDebugNetworkTick, sceRtcGetCurrentRawNetworkTick}) {
        OrbisRtcTick tick{0};
        ASSERT_EQ(reader(&tick), 0);
        EXPECT_GE(tick.tick, now.tick);
    }

    // Zones with daylight saving in force or not, and half- and three-quarter-hour offsets; the
    // offset the library uses is the one in force now.
    for (const char* zone :
         {"UTC", "Asia/Tokyo", "America/New_York", "Australia/Sydney", "Asia/Kolkata",
          "Asia/Kathmandu", "America/St_Johns", "Europe/London"}) {
        SCOPED_TRACE(zone);
        // Built anew on each pass, so the previous zone is undone before the next one is set.
        Zone in_zone{zone};
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        // tm_gmtoff is in seconds east of UTC and already includes daylight saving; Kathmandu's
        // 20700 becomes 345 minutes.
        const std::int64_t offset_minutes = local.tm_gmtoff / 60;
        const OrbisRtcTick utc{static_cast<std::uint64_t>(t) * 1000000 + UnixEpochTick};
        OrbisRtcTick converted{0};
        ASSERT_EQ(sceRtcConvertUtcToLocalTime(&utc, &converted), 0);
        // Zones west of Greenwich give a negative offset. The unsigned sum wraps modulo 2^64 and
        // so still subtracts.
        EXPECT_EQ(converted.tick, utc.tick + offset_minutes * TicksPerMinute);
        OrbisRtcTick round{0};
        ASSERT_EQ(sceRtcConvertLocalTimeToUtc(&converted, &round), 0);
        EXPECT_EQ(round.tick, utc.tick);
        // The two directions treat a null output differently: towards local time it is accepted,
        // towards UTC it is refused.
        EXPECT_EQ(sceRtcConvertUtcToLocalTime(&utc, nullptr), 0);
        EXPECT_EQ(sceRtcConvertLocalTimeToUtc(&converted, nullptr), RtcError::InvalidPointer);

        OrbisRtcDateTime clock{};
        ASSERT_EQ(sceRtcGetCurrentClockLocalTime(&clock), 0);
        EXPECT_EQ(clock.hour, local.tm_hour);
        EXPECT_EQ(clock.day, local.tm_mday);

        std::array<char, 64> text{};
        ASSERT_EQ(sceRtcFormatRFC2822LocalTime(text.data(), &utc), 0);
        EXPECT_EQ(std::string(text.data()), GnuDate(zone, t, "-R"));
        ASSERT_EQ(sceRtcFormatRFC3339LocalTime(text.data(), &utc), 0);
        // The fraction can be written literally as .00 because utc was built from a whole second.
        std::string gnu = GnuDate(zone, t, "+%Y-%m-%dT%H:%M:%S.00%:z");
        // The library writes a zero offset as Z where GNU date writes +00:00, so those six
        // characters are swapped before comparing.
        if (gnu.ends_with("+00:00")) {
            gnu.replace(gnu.size() - 6, 6, "Z");
        }
        EXPECT_EQ(std::string(text.data()), gnu);
        ASSERT_EQ(sceRtcFormatRFC3339PreciseLocalTime(text.data(), &utc), 0);
        EXPECT_EQ(std::string(text.data()), gnu);
        // GNU date's texts parse back to the instant.
        for (const std::string& format :
             {std::string{"-R"}, std::string{"+%Y-%m-%dT%H:%M:%S%:z"}}) {
            OrbisRtcTick parsed{0};
            const std::string gnu_text = GnuDate(zone, t, format);
            // The texts carry local time with its offset, so the parser has to take the offset off
            // again to reach the same UTC tick.
            ASSERT_EQ(sceRtcParseDateTime(&parsed, gnu_text.c_str()), 0) << gnu_text;
            EXPECT_EQ(parsed.tick, utc.tick) << gnu_text;
        }
    }
}

TEST(RtcText, TheExampleTableFormatsAndParsesBack) {
    struct Case {
        OrbisRtcDateTime utc;
        std::int32_t offset;
        const char* rfc2822;
        const char* rfc3339;
    };
    // Offsets are minutes added to the UTC record for display. With -210, 07:08:09 shows as
    // 03:38:09 and 50000 microseconds as .05. In the last row twelve hours back moves the date,
    // and with it the weekday, to December 30.
    const Case cases[] = {
        {Date(2024, 3, 5, 7, 8, 9, 123456), 0, "Tue, 05 Mar 2024 07:08:09 +0000",
         "2024-03-05T07:08:09.12Z"},
        {Date(2024, 3, 5, 7, 8, 9, 123456), 540, "Tue, 05 Mar 2024 16:08:09 +0900",
         "2024-03-05T16:08:09.12+09:00"},
        {Date(2024, 3, 5, 7, 8, 9, 50000), -210, "Tue, 05 Mar 2024 03:38:09 -0330",
         "2024-03-05T03:38:09.05-03:30"},
        {Date(2024, 3, 5, 7, 8, 9), 345, "Tue, 05 Mar 2024 12:53:09 +0545",
         "2024-03-05T12:53:09.00+05:45"},
        {Date(2024, 3, 5, 7, 8, 9), -30, "Tue, 05 Mar 2024 06:38:09 -0030",
         "2024-03-05T06:38:09.00-00:30"},
        {Date(2024, 3, 5, 7, 8, 9), 5, "Tue, 05 Mar 2024 07:13:09 +0005",
         "2024-03-05T07:13:09.00+00:05"},
        {Date(1, 1, 1), 0, "Mon, 01 Jan 0001 00:00:00 +0000", "0001-01-01T00:00:00.00Z"},
        {Date(9999, 12, 31, 11, 59, 59, 999999), -720, "Thu, 30 Dec 9999 23:59:59 -1200",
         "9999-12-30T23:59:59.99-12:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rfc3339);
        const OrbisRtcTick tick{Tick(c.utc)};
        std::array<char, 64> text;
        text.fill('#');
        ASSERT_EQ(sceRtcFormatRFC2822(text.data(), &tick, c.offset), 0);
        EXPECT_EQ(std::string(text.data()), c.rfc2822);
        // The index is the byte just after the terminator. A 31-character text ends with its null
        // at 31, so byte 32 must still hold the filler.
        EXPECT_EQ(text[std::strlen(c.rfc2822) + 1], '#');
        ASSERT_EQ(sceRtcFormatRFC3339(text.data(), &tick, c.offset), 0);
        EXPECT_EQ(std::string(text.data()), c.rfc3339);
        ASSERT_EQ(sceRtcFormatRFC3339Precise(text.data(), &tick, c.offset), 0);
        EXPECT_EQ(std::string(text.data()), c.rfc3339);

        OrbisRtcTick parsed{0};
        ASSERT_EQ(sceRtcParseRFC3339(&parsed, c.rfc3339), 0);
        // The text keeps hundredths of a second, so a tick ending in .123456 comes back as
        // .120000; the remainder is cut, not rounded.
        EXPECT_EQ(parsed.tick, tick.tick - tick.tick % 10000);
        ASSERT_EQ(sceRtcParseDateTime(&parsed, c.rfc3339), 0);
        EXPECT_EQ(parsed.tick, tick.tick - tick.tick % 10000);
        ASSERT_EQ(sceRtcParseDateTime(&parsed, c.rfc2822), 0);
        // This layout has no fraction, so the whole part below one second is lost on the way back.
        EXPECT_EQ(parsed.tick, tick.tick - tick.tick % 1000000);
    }
}

TEST(RtcText, FormatterEdges) {
    std::array<char, 64> text;
    text.fill('#');
    const OrbisRtcTick zero{0};
    // An hour before tick 0 cannot be expressed. The call still answers 0 but writes nothing, as
    // the untouched first byte shows.
    EXPECT_EQ(sceRtcFormatRFC2822(text.data(), &zero, -60), 0);
    EXPECT_EQ(text[0], '#');
    // The fraction is cut to two digits and padded with a zero: 5000 microseconds gives .00, and
    // 999999 stays .99 without carrying into the next second.
    for (const auto& [us, digits] : {std::pair{50000, ".05Z"}, {5000, ".00Z"}, {999999, ".99Z"}}) {
        const OrbisRtcTick tick{Tick(Date(2024, 3, 5, 7, 8, 9, us))};
        ASSERT_EQ(sceRtcFormatRFC3339(text.data(), &tick, 0), 0);
        EXPECT_TRUE(std::string(text.data()).ends_with(digits)) << text.data();
    }
    EXPECT_EQ(sceRtcFormatRFC2822(nullptr, &zero, 0), RtcError::InvalidPointer);
    EXPECT_EQ(sceRtcFormatRFC3339(nullptr, &zero, 0), RtcError::InvalidPointer);
    // A null tick means now.
    const std::time_t t = std::time(nullptr);
    ASSERT_EQ(sceRtcFormatRFC2822(text.data(), nullptr, 0), 0);
    const std::string now = text.data();
    // The second may turn between reading the clock and formatting, so the following second is
    // accepted too.
    EXPECT_TRUE(now == GnuDate("UTC", t, "-R") || now == GnuDate("UTC", t + 1, "-R")) << now;
}

TEST(RtcText, ParserCases) {
    struct Case {
        const char* text;
        std::int32_t code;
        OrbisRtcDateTime utc;
    };
    // Offsets are subtracted to reach UTC: 07:08:09 -0130 is 08:38:09. A fraction of .5 is read as
    // 5 hundredths, giving 50000 microseconds, and a month name that is not recognised counts as
    // January.
    const Case cases[] = {
        {"2024-03-05T07:08:09Z", 0, Date(2024, 3, 5, 7, 8, 9)},
        {"2024-03-05T07:08:09-05:00", 0, Date(2024, 3, 5, 12, 8, 9)},
        {"2024-03-05T07:08:09.5Z", 0, Date(2024, 3, 5, 7, 8, 9, 50000)},
        {"Tue, 05 Mar 2024 16:08:09 +0900", 0, Date(2024, 3, 5, 7, 8, 9)},
        {"Tue Mar  5 07:08:09 2024", 0, Date(2024, 3, 5, 7, 8, 9)},
        {"Tue, 05 Mar 2024 07:08:09 -0130", 0, Date(2024, 3, 5, 8, 38, 9)},
        {"Tue, 05 Mar 2024 07:08:09", 0, Date(2024, 3, 5, 7, 8, 9)},
        {"Tue, 05 Foo 2024 07:08:09 +0000", 0, Date(2024, 1, 5, 7, 8, 9)},
        {"2023-02-29T00:00:00Z", RtcError::InvalidDay, {}},
        {"2023-13-01T00:00:00Z", RtcError::InvalidMonth, {}},
        // Too short for a layout, fields without digits, a zone cut off, a value past 16 bits.
        {"2024-03-05T07:08", RtcError::BadParse, {}},
        {"", RtcError::BadParse, {}},
        {"YYYY-03-05T07:08:09Z", RtcError::BadParse, {}},
        {"2024-03-05T07:08:xxZ", RtcError::BadParse, {}},
        {"2024-03-05T07:08:09+0", RtcError::BadParse, {}},
        {"2024-03-05T07:08:09.", RtcError::BadParse, {}},
        {"Tue, 05 Mar 2024 07:08:09 +", RtcError::BadParse, {}},
        {"Tue Mar  5 07:08:09 20", RtcError::BadParse, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OrbisRtcTick tick{4242};
        EXPECT_EQ(sceRtcParseDateTime(&tick, c.text), c.code);
        // 4242 is a marker: a refused text must leave the output tick alone.
        EXPECT_EQ(tick.tick, c.code == 0 ? Tick(c.utc) : 4242u);
    }
    OrbisRtcTick tick{4242};
    // A text without a zone is taken as UTC.
    EXPECT_EQ(sceRtcParseRFC3339(&tick, "2024-03-05T07:08:09"), 0);
    EXPECT_EQ(tick.tick, Tick(Date(2024, 3, 5, 7, 8, 9)));
    EXPECT_EQ(sceRtcParseRFC3339(&tick, "2024-03-05T07:08"), RtcError::BadParse);
    EXPECT_EQ(sceRtcParseRFC3339(nullptr, "x"), RtcError::InvalidPointer);
    EXPECT_EQ(sceRtcParseDateTime(&tick, nullptr), RtcError::InvalidPointer);
    // A pointer that is not null but lies this low in memory must be refused as invalid instead of
    // being read.
    EXPECT_EQ(sceRtcParseDateTime(&tick, reinterpret_cast<const char*>(0x2000)),
              RtcError::InvalidPointer);
}

// The base fixture supplies LoggedContains, which the test needs because the setters' effect is
// looked for in the log.
class RtcSetters : public Test::LoggedTest {};

TEST_F(RtcSetters, LogRefuseTheEpochAndChangeNoClock) {
    // The limit is exclusive: the epoch itself is refused, one microsecond later is accepted.
    const OrbisRtcTick epoch{UnixEpochTick};
    const OrbisRtcTick after{UnixEpochTick + 1};
    EXPECT_EQ(sceRtcSetCurrentTick(&epoch), RtcError::InvalidValue);
    EXPECT_EQ(sceRtcSetCurrentTick(&after), 0);
    EXPECT_EQ(sceRtcSetCurrentTick(nullptr), RtcError::InvalidPointer);
    for (auto* setter : {sceRtcSetCurrentNetworkTick, sceRtcSetCurrentDebugNetworkTick,
                         sceRtcSetCurrentAdNetworkTick}) {
        EXPECT_EQ(setter(&epoch), RtcError::InvalidValue);
        EXPECT_EQ(setter(&after), 0);
        EXPECT_EQ(setter(nullptr), RtcError::InvalidPointer);
    }
    EXPECT_EQ(sceRtcSetConf(nullptr, nullptr, 540, 0), 0);
    EXPECT_EQ(sceRtcInit(), 0);
    EXPECT_EQ(sceRtcEnd(), 0);
    EXPECT_TRUE(LoggedContains("sceRtcSetCurrentTick: called"));
    EXPECT_TRUE(LoggedContains("clock_id: 17"));
    EXPECT_TRUE(LoggedContains("clock_id: 18"));
    OrbisRtcTick now{0};
    ASSERT_EQ(sceRtcGetCurrentTick(&now), 0);
    // The setters above accepted a time in 1970. A current tick later than 1700000000 seconds
    // after the epoch shows that the clock did not follow them.
    EXPECT_GT(now.tick, UnixEpochTick + 1000000ull * 1700000000);
}

} // namespace
