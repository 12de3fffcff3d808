/*
 * Implements the console's real-time clock library on top of the kernel's clock and time zone
 * calls. Everything turns on the tick, a 64-bit count of microseconds since 0001-01-01: calendar
 * records are checked and converted to it, arithmetic is done on it, and it is converted back for
 * output. The formatters and parsers work on the same tick plus an offset in minutes. Pointers
 * from the game are tested before use, and results are written only once the checks have passed.
 * No state is kept here between calls, so the init and end functions have nothing to do.
 */
#include "core/libraries/rtc/rtc.h"

#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::Rtc {

namespace {

// Games compiled with this SDK version or a later one get stricter range checks in
// sceRtcGetDayOfWeek and sceRtcSetTime_t.
constexpr std::uint32_t NewRulesSdk = 0x3000000;

// Tests the whole object, not just its first byte, so a record that runs off the end of mapped
// memory is refused before it is dereferenced.
template <typename T>
bool Readable(const T* p) {
    return p != nullptr && Core::GuestCanRead(p, sizeof(T));
}

// The counterpart for outputs. It writes nothing itself, so a function can test its output early
// and still leave it untouched on a later error.
template <typename T>
bool Writable(T* p) {
    return p != nullptr && Core::GuestCanWrite(p, sizeof(T));
}

// A failed query gives 0, which is below NewRulesSdk, so the game is then treated as an old one.
std::uint32_t CompiledSdk() {
    std::uint32_t version = 0;
    return Kernel::sceKernelGetCompiledSdkVersion(&version) == 0 ? version : 0;
}

// 2024 and 2000 are leap years, 1900 is not: it divides by 100 but not by 400.
bool IsLeap(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be known to be 1 to 12, since it indexes the table directly; a 0 would
// read before its start.
std::int32_t DaysInMonth(std::int64_t year, std::int32_t month) {
    static constexpr std::array<std::int32_t, 12> days{31, 28, 31, 30, 31, 30,
                                                       31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// Days since 0001-01-01, months counted from March.
std::int64_t DayNumber(std::int64_t year, std::int64_t month, std::int64_t day) {
    // January and February count as months 10 and 11 of the year before, which puts the leap day
    // at the very end of the counted year, where it shifts no other month.
    const std::int64_t m = month >= 3 ? month - 3 : month + 9;
    const std::int64_t y = month >= 3 ? year : year - 1;
    // The term with 153 gives the days before the month, the next two the days of whole centuries
    // and years with their leap days. 0001-01-01 has m = 10 and y = 0, so 1 + 306 + 0 + 0 - 307 =
    // 0; 1970-01-01 comes to 719162.
    return day + (153 * m + 2) / 5 + (146097 * (y / 100)) / 4 + (1461 * (y % 100)) / 4 - 307;
}

// Reports the first bad field, from year down to microsecond. Year and month have to be tested
// before the day, because DaysInMonth relies on them. The time fields are unsigned, so they need
// no lower bound.
std::int32_t Check(const OrbisRtcDateTime& t) {
    if (t.year < 1 || t.year > 9999) {
        return RtcError::InvalidYear;
    }
    if (t.month < 1 || t.month > 12) {
        return RtcError::InvalidMonth;
    }
    if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) {
        return RtcError::InvalidDay;
    }
    if (t.hour > 23) {
        return RtcError::InvalidHour;
    }
    if (t.minute > 59) {
        return RtcError::InvalidMinute;
    }
    if (t.second > 59) {
        return RtcError::InvalidSecond;
    }
    if (t.microsecond > 999999) {
        return RtcError::InvalidMicrosecond;
    }
    return 0;
}

// Expects a record that has passed Check, because DayNumber does not notice impossible dates. A
// tick is one microsecond, so that field is added as it is.
std::uint64_t ToTick(const OrbisRtcDateTime& t) {
    const auto days = static_cast<std::uint64_t>(DayNumber(t.year, t.month, t.day));
    return days * TicksPerDay + t.hour * TicksPerHour + t.minute * TicksPerMinute +
           t.second * TicksPerSecond + t.microsecond;
}

// The inverse of ToTick. It does not limit its input: the year is cut to 16 bits, so a caller that
// cares about huge ticks must test them beforehand.
OrbisRtcDateTime FromTick(std::uint64_t tick) {
    OrbisRtcDateTime t{};
    const std::uint64_t days = tick / TicksPerDay;
    std::uint64_t rest = tick % TicksPerDay;
    t.hour = static_cast<std::uint16_t>(rest / TicksPerHour);
    rest %= TicksPerHour;
    t.minute = static_cast<std::uint16_t>(rest / TicksPerMinute);
    rest %= TicksPerMinute;
    t.second = static_cast<std::uint16_t>(rest / TicksPerSecond);
    t.microsecond = static_cast<std::uint32_t>(rest % TicksPerSecond);
    // Days since 0000-03-01, in 400-year eras.
    const std::uint64_t z = days + 306;
    // The Gregorian calendar repeats after 400 years, which are 146097 days, so only the day
    // within that era needs the finer arithmetic below.
    const std::uint64_t era = z / 146097;
    const std::uint64_t doe = z % 146097;
    // The corrections take out the leap days so that dividing by 365 gives the year of the era. On
    // the era's last day, 146096, the sum is 146096 - 100 + 4 - 1 = 145999, which gives 399;
    // without the last term it would give 400.
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Finds the month counted from March. For tick 0 the day of the year is 306, so mp is 1532 /
    // 153 = 10, which is January, and the day comes out as 1.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    t.day = static_cast<std::uint16_t>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<std::uint16_t>(month);
    // January and February belong to the counted year that began the March before, so they need
    // one added: tick 0 has yoe 0 and era 0 and becomes year 1.
    t.year = static_cast<std::uint16_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return t;
}

// A record to read and a place to write: both reachable, and the record valid.
template <typename Out>
std::int32_t CheckedRecord(const OrbisRtcDateTime* time, Out* out, OrbisRtcDateTime* record) {
    if (!Readable(time) || !Writable(out)) {
        return RtcError::InvalidPointer;
    }
    *record = *time;
    // The check runs on the copy, so the caller converts exactly the values that were checked,
    // even if the game changes its record meanwhile.
    return Check(*record);
}

// The host clock as a UTC tick, or the kernel's code.
std::int32_t Now(std::uint64_t* tick) {
    Kernel::OrbisKernelTimespec ts{};
    const std::int32_t result = Kernel::sceKernelClockGettime(Kernel::ORBIS_CLOCK_REALTIME, &ts);
    // The kernel's code is handed on and the tick left unset, so callers must test the result
    // before using the tick.
    if (result != 0) {
        return result;
    }
    *tick = static_cast<std::uint64_t>(ts.tv_sec) * TicksPerSecond +
            static_cast<std::uint64_t>(ts.tv_nsec) / 1000 + UnixEpochTick;
    return 0;
}

// The local-time offset in force now, in minutes.
std::int64_t HostOffsetMinutes() {
    // Starts zeroed, so if the kernel fills in nothing the offset is 0 minutes and local time
    // equals UTC.
    Kernel::OrbisKernelTimezone tz{};
    Kernel::sceKernelGettimezone(&tz);
    // Both parts are in minutes and are added to UTC to get local time, so a positive
    // tz_minuteswest here means ahead of UTC: 60 plus 60 for daylight saving gives 120.
    return std::int64_t{tz.tz_minuteswest} + tz.tz_dsttime;
}

// Shared by the four network tick getters, which therefore all answer with the host's realtime
// clock. A clock failure becomes NotInitialized here, whereas sceRtcGetCurrentTick passes the
// kernel's own code on.
std::int32_t NetworkTick(OrbisRtcTick* tick) {
    if (!Writable(tick)) {
        return RtcError::InvalidPointer;
    }
    std::uint64_t now;
    if (Now(&now) != 0) {
        return RtcError::NotInitialized;
    }
    tick->tick = now;
    return 0;
}

std::int32_t AddUnits(OrbisRtcTick* out, const OrbisRtcTick* in, std::int64_t count,
                      std::uint64_t unit) {
    if (!Writable(out) || !Readable(in)) {
        return RtcError::InvalidPointer;
    }
    // Unsigned arithmetic wraps modulo 2^64, so a negative count subtracts: -1 becomes the largest
    // value, and adding its product with unit is the same as taking one unit away. The sum is not
    // checked against the calendar's range.
    out->tick = in->tick + static_cast<std::uint64_t>(count) * unit;
    return 0;
}

// The calendar additions: the records checked, a count of 0 copies the tick, else `shift` moves
// the date (or answers why it cannot) and the tick is made from it again.
template <typename Shift>
std::int32_t ShiftDate(OrbisRtcTick* out, const OrbisRtcTick* in, std::int64_t count,
                       Shift shift) {
    if (!Writable(out) || !Readable(in)) {
        return RtcError::InvalidPointer;
    }
    // Handled before the round trip through a date, so the tick is copied exactly, even one whose
    // year the record could not hold.
    if (count == 0) {
        out->tick = in->tick;
        return 0;
    }
    OrbisRtcDateTime t = FromTick(in->tick);
    // The shift works on a local record, so a refusal leaves the game's output as it was.
    if (const std::int32_t refused = shift(t); refused != 0) {
        return refused;
    }
    out->tick = ToTick(t);
    return 0;
}

// The time since the Unix epoch that a setter hands to the kernel; the epoch itself and all
// before it are refused.
std::int32_t SinceEpoch(const OrbisRtcTick* tick, std::uint64_t* since) {
    if (!Readable(tick)) {
        return RtcError::InvalidPointer;
    }
    // One microsecond after the epoch is the earliest time accepted. The test also keeps the
    // unsigned subtraction below from wrapping.
    if (tick->tick <= UnixEpochTick) {
        return RtcError::InvalidValue;
    }
    *since = tick->tick - UnixEpochTick;
    return 0;
}

// Common to the three network clock setters, which differ only in the clock id they pass.
std::int32_t SetNetworkTick(const OrbisRtcTick* tick, std::int32_t clock_id) {
    std::uint64_t since;
    if (const std::int32_t result = SinceEpoch(tick, &since); result != 0) {
        return result;
    }
    // Splits microseconds into whole seconds and nanoseconds: 1250000 becomes 1 second and
    // 250000000 nanoseconds.
    const Kernel::OrbisKernelTimespec ts{static_cast<std::int64_t>(since / TicksPerSecond),
                                         static_cast<std::int64_t>(since % TicksPerSecond) * 1000};
    const int result = Kernel::posix_clock_settime(clock_id, &ts);
    // The POSIX call signals failure through errno, which is turned into the kernel style of error
    // code that the game expects from this library.
    if (result < 0) {
        return Kernel::ErrnoToSceKernelError(*Kernel::__Error());
    }
    return result;
}

// The formatters' text goes out whole with its NUL, or not at all.
std::int32_t Emit(char* text, const std::string& out) {
    // The length is known only once the text is built, so this is where the game's buffer is
    // tested, with one byte more for the NUL.
    if (!Core::GuestCanWrite(text, out.size() + 1)) {
        return RtcError::InvalidPointer;
    }
    std::memcpy(text, out.c_str(), out.size() + 1);
    return 0;
}

// Sunday comes first to match the weekday arithmetic, and the comma and space are part of the
// name, so the format string puts nothing between it and the day.
constexpr std::array<std::string_view, 7> WeekdayNames{"Sun, ", "Mon, ", "Tue, ", "Wed, ",
                                                       "Thu, ", "Fri, ", "Sat, "};
constexpr std::array<std::string_view, 12> MonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The checks both formatters make, then the tick to format (now when null): 0, or the code of a
// missing text or tick pointer or of a clock that cannot be read.
std::int32_t TickToFormat(const char* text, const OrbisRtcTick* tick, std::uint64_t* out) {
    // Only null is tested here, because the size of the text is not known yet; Emit tests the full
    // range later.
    if (text == nullptr) {
        return RtcError::InvalidPointer;
    }
    if (tick == nullptr) {
        return Now(out);
    }
    if (!Readable(tick)) {
        return RtcError::InvalidPointer;
    }
    *out = tick->tick;
    return 0;
}

// The zone suffix of a time `minutes` from UTC: `utc` for none, else the sign, hours and minutes
// with `separator` between the two.
std::string ZoneText(std::int64_t minutes, std::string_view utc, std::string_view separator) {
    if (minutes == 0) {
        return std::string{utc};
    }
    // The sign is printed separately, so hours and minutes are taken from the absolute value: -90
    // gives -01:30, while dividing -90 itself would put a minus in both parts.
    const std::int64_t magnitude = minutes < 0 ? -minutes : minutes;
    return fmt::format("{}{:02}{}{:02}", minutes < 0 ? '-' : '+', magnitude / 60, separator,
                       magnitude % 60);
}

// Writes text such as "Thu, 01 Jan 1970 00:00:00 +0000". A local date outside the years 1 to 9999
// returns 0 with the text left untouched.
std::int32_t Format2822(char* text, const OrbisRtcTick* tick, std::int64_t minutes) {
    std::uint64_t utc;
    if (const std::int32_t result = TickToFormat(text, tick, &utc); result != 0) {
        return result;
    }
    // The offset may be negative; the cast and product wrap, so that adding them moves the tick
    // back.
    const std::uint64_t local = utc + static_cast<std::uint64_t>(minutes) * TicksPerMinute;
    // A local time before 0001-01-01 wraps to an enormous tick, whose year is out of range too.
    const std::uint64_t days = local / TicksPerDay;
    // Has to come before FromTick, which cuts the year to 16 bits: an enormous tick could
    // otherwise come back with a year that looks valid.
    if (days > static_cast<std::uint64_t>(DayNumber(9999, 12, 31))) {
        return 0;
    }
    const OrbisRtcDateTime t = FromTick(local);
    if (t.year < 1 || t.year > 9999) {
        return 0;
    }
    // Day 0 was a Monday, hence the 1 added for a week that starts on Sunday. For 1970-01-01,
    // (719162 + 1) % 7 is 4, Thursday.
    const std::int64_t weekday = (static_cast<std::int64_t>(days) + 1) % 7;
    const std::string out =
        fmt::format("{}{:02} {} {:04} {:02}:{:02}:{:02} {}", WeekdayNames[weekday], t.day,
                    MonthNames[t.month - 1], t.year, t.hour, t.minute, t.second,
                    ZoneText(minutes, "+0000", ""));
    return Emit(text, out);
}

// Writes text such as "1970-01-01T00:00:00.00Z". The fraction has two digits and is cut, not
// rounded: 987654 microseconds give ".98". Unlike Format2822, it has no test of the year.
std::int32_t Format3339(char* text, const OrbisRtcTick* tick, std::int64_t minutes) {
    std::uint64_t utc;
    if (const std::int32_t result = TickToFormat(text, tick, &utc); result != 0) {
        return result;
    }
    const OrbisRtcDateTime t = FromTick(utc + static_cast<std::uint64_t>(minutes) * TicksPerMinute);
    const std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:02}{}", t.year, t.month, t.day, t.hour,
                    t.minute, t.second, t.microsecond / 10000, ZoneText(minutes, "Z", ":"));
    return Emit(text, out);
}

// A parser's view of the game's text: never a byte past its NUL.
class Text {
public:
    // Keeps a view, not a copy, so the string behind it must outlive this object. The parsers hold
    // that string in a local of their own for the whole call.
    explicit Text(std::string_view text) : text{text} {}

    std::size_t Size() const {
        return text.size();
    }

    // The character at `index`; the NUL at the end reads as 0.
    std::optional<char> At(std::size_t index) const {
        // An index equal to the size is allowed and stands for the end of the text, which lets a
        // caller tell "ends here" from "too short".
        if (index > text.size()) {
            return std::nullopt;
        }
        return index == text.size() ? '\0' : text[index];
    }

    // A decimal field read from its own window the way strtol reads it: blanks, a sign, digits.
    std::optional<std::int32_t> Field(std::size_t index, std::size_t width) const {
        // A window reaching beyond the text is a missing field, not a shortened one.
        if (index + width > text.size()) {
            return std::nullopt;
        }
        // The window stops digits of the next field from being taken in. Within it, " 7" reads as
        // 7, "-5" as -5 and "1x" as 1.
        const std::string_view window = text.substr(index, width);
        std::size_t at = 0;
        while (at < window.size() && std::isspace(static_cast<unsigned char>(window[at]))) {
            ++at;
        }
        bool negative = false;
        if (at < window.size() && (window[at] == '+' || window[at] == '-')) {
            negative = window[at] == '-';
            ++at;
        }
        const std::size_t digits_start = at;
        std::int64_t value = 0;
        while (at < window.size() && std::isdigit(static_cast<unsigned char>(window[at]))) {
            value = value * 10 + (window[at] - '0');
            if (value > 0xFFFFFFFFll) {
                return std::nullopt;
            }
            ++at;
        }
        // Without a digit the field counts as missing, so blanks or a lone sign are not mistaken
        // for 0.
        if (at == digits_start) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(negative ? -value : value);
    }

    // The month named by three characters, January when none matches.
    std::optional<std::int32_t> Month(std::size_t index) const {
        if (index + 3 > text.size()) {
            return std::nullopt;
        }
        const std::string_view name = text.substr(index, 3);
        for (std::size_t m = 0; m < MonthNames.size(); ++m) {
            // The comparison is exact, including case: "Feb" gives 2, but "feb" matches nothing
            // and ends up as 1.
            if (name == MonthNames[m]) {
                return static_cast<std::int32_t>(m + 1);
            }
        }
        return 1;
    }

private:
    std::string_view text;
};

// The game's text, at most as long as the longest layout needs and then some.
std::optional<std::string> ReadText(const char* text) {
    constexpr std::size_t Bound = 64;
    // The length is searched for only within the bound, so a text without a NUL cannot lead the
    // read on through memory.
    const std::optional<std::size_t> length = Core::GuestStringLength(text, Bound);
    if (!length) {
        return std::nullopt;
    }
    // A host copy, so the parsers do not go back to guest memory while they work.
    return std::string(text, *length);
}

// The text both parsers read: nothing when the tick cannot be written or the text not read.
std::optional<std::string> ParserText(OrbisRtcTick* tick, const char* text) {
    // The output is tested before any parsing, so Finish can store the tick without another test.
    if (!Writable(tick) || text == nullptr) {
        return std::nullopt;
    }
    return ReadText(text);
}

struct Parsed {
    std::int32_t year, month, day, hour, minute, second, microsecond;
};

// Checks and converts the fields, applies the zone and writes the tick; nothing is written on
// any failure.
std::int32_t Finish(OrbisRtcTick* out, const std::optional<std::int32_t> (&fields)[6],
                    std::int32_t microsecond, const Text& text, std::optional<std::size_t> zone,
                    std::size_t hours_at, std::size_t minutes_at) {
    // A field that is missing altogether outranks one that is merely out of range, so this pass
    // over all six comes first.
    for (const auto& field : fields) {
        if (!field) {
            return RtcError::BadParse;
        }
    }
    // Fields outside the record's range are refused through it: they could only wrap into it.
    const auto narrow = [](std::int32_t value) -> std::optional<std::uint16_t> {
        if (value < 0 || value > 0xFFFF) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(value);
    };
    OrbisRtcDateTime t{};
    // codes, slots and the callers' fields all run in the order year, month, day, hour, minute,
    // second; changing one order means changing all three.
    const std::int32_t codes[6] = {RtcError::InvalidYear,   RtcError::InvalidMonth,
                                   RtcError::InvalidDay,    RtcError::InvalidHour,
                                   RtcError::InvalidMinute, RtcError::InvalidSecond};
    std::uint16_t* const slots[6] = {&t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second};
    for (int i = 0; i < 6; ++i) {
        const auto value = narrow(*fields[i]);
        if (!value) {
            return codes[i];
        }
        *slots[i] = *value;
    }
    if (microsecond < 0) {
        return RtcError::InvalidMicrosecond;
    }
    t.microsecond = static_cast<std::uint32_t>(microsecond);
    // Catches what fits in 16 bits but is no valid date or time, such as month 13 or 30 February.
    if (const std::int32_t result = Check(t); result != 0) {
        return result;
    }
    std::uint64_t tick = ToTick(t);
    // With no zone position, or a character other than a sign such as 'Z', no shift is applied and
    // the time is taken as UTC.
    const std::optional<char> sign = zone ? text.At(*zone) : std::nullopt;
    if (sign == '+' || sign == '-') {
        const auto hours = text.Field(hours_at, 2);
        const auto minutes = text.Field(minutes_at, 2);
        if (!hours || !minutes) {
            return RtcError::BadParse;
        }
        // The text holds local time, so going to UTC reverses the sign: "+02:30" is 150 minutes
        // and is subtracted, "-02:30" is added.
        const std::uint64_t shift =
            static_cast<std::uint64_t>(std::int64_t{60} * *hours + *minutes) * TicksPerMinute;
        tick = sign == '+' ? tick - shift : tick + shift;
    }
    // The only store to the game's tick, reached after everything that can fail.
    out->tick = tick;
    return 0;
}

std::int32_t Parse3339(OrbisRtcTick* out, const Text& text) {
    // The positions are those of "2024-02-29T12:34:56.78+01:00". The characters between the fields
    // are skipped without being compared.
    const std::optional<std::int32_t> fields[6] = {text.Field(0, 4),  text.Field(5, 2),
                                                   text.Field(8, 2),  text.Field(11, 2),
                                                   text.Field(14, 2), text.Field(17, 2)};
    std::int32_t microsecond = 0;
    std::size_t zone = 19;
    // Nothing is returned only for texts shorter than 19 characters. One that ends right after the
    // seconds reads as a NUL here, has no fraction or zone, and is taken as UTC.
    const std::optional<char> dot = text.At(19);
    if (!dot) {
        return RtcError::BadParse;
    }
    if (*dot == '.') {
        const auto hundredths = text.Field(20, 2);
        if (!hundredths) {
            return RtcError::BadParse;
        }
        // Two digits count hundredths of a second, so ".78" becomes 780000 microseconds, and the
        // zone moves from index 19 to 22.
        microsecond = *hundredths * 10000;
        zone = 22;
    }
    if (!text.At(zone)) {
        return RtcError::BadParse;
    }
    // The hours follow the sign directly; the minutes start at zone + 4 to step over the colon in
    // "+01:00".
    return Finish(out, fields, microsecond, text, zone, zone + 1, zone + 4);
}

} // namespace

std::int32_t sceRtcCheckValid(const OrbisRtcDateTime* time) {
    if (!Readable(time)) {
        return RtcError::InvalidPointer;
    }
    return Check(*time);
}

std::int32_t sceRtcCompareTick(const OrbisRtcTick* a, const OrbisRtcTick* b) {
    if (!Readable(a) || !Readable(b)) {
        return RtcError::InvalidPointer;
    }
    // Not a three-way comparison: 1 when a is no later than b, equal ticks included, and 0 when a
    // is later.
    return a->tick <= b->tick ? 1 : 0;
}

std::int32_t sceRtcConvertLocalTimeToUtc(const OrbisRtcTick* local, OrbisRtcTick* utc) {
    if (!Readable(local)) {
        return RtcError::InvalidPointer;
    }
    const std::uint64_t input = local->tick;
    std::int64_t converted = 0;
    Kernel::OrbisKernelTimezone tz{};
    // The kernel is asked which zone rules hold at that local time. Only tz is used from the
    // answer; the converted seconds are dropped, since they would lose the fraction that input
    // still has.
    const std::int32_t result = Kernel::sceKernelConvertLocaltimeToUtc(
        static_cast<std::int64_t>((input - UnixEpochTick) / TicksPerSecond), -1, &converted, &tz,
        nullptr);
    if (result < 0) {
        return result;
    }
    // Tested after the conversion, so a kernel error is reported ahead of a bad output pointer.
    if (!Writable(utc)) {
        return RtcError::InvalidPointer;
    }
    utc->tick =
        input - static_cast<std::uint64_t>(std::int64_t{tz.tz_minuteswest} + tz.tz_dsttime) *
                    TicksPerMinute;
    return 0;
}

std::int32_t sceRtcConvertUtcToLocalTime(const OrbisRtcTick* utc, OrbisRtcTick* local) {
    if (!Readable(utc)) {
        return RtcError::InvalidPointer;
    }
    const std::int64_t offset = HostOffsetMinutes();
    // A null output is accepted and simply gets no result; one that is set but not writable is an
    // error.
    if (local != nullptr) {
        if (!Writable(local)) {
            return RtcError::InvalidPointer;
        }
        local->tick = utc->tick + static_cast<std::uint64_t>(offset) * TicksPerMinute;
    }
    return 0;
}

std::int32_t sceRtcEnd() {
    return 0;
}

std::int32_t sceRtcFormatRFC2822(char* text, const OrbisRtcTick* tick, std::int32_t minutes) {
    return Format2822(text, tick, minutes);
}

std::int32_t sceRtcFormatRFC2822LocalTime(char* text, const OrbisRtcTick* tick) {
    // The offset is the one in force now, not the one that held at the tick's own date.
    return Format2822(text, tick, HostOffsetMinutes());
}

std::int32_t sceRtcFormatRFC3339(char* text, const OrbisRtcTick* tick, std::int32_t minutes) {
    return Format3339(text, tick, minutes);
}

std::int32_t sceRtcFormatRFC3339LocalTime(char* text, const OrbisRtcTick* tick) {
    return Format3339(text, tick, HostOffsetMinutes());
}

// Produces the same text as sceRtcFormatRFC3339, since both go through the one formatter.
std::int32_t sceRtcFormatRFC3339Precise(char* text, const OrbisRtcTick* tick,
                                        std::int32_t minutes) {
    return Format3339(text, tick, minutes);
}

std::int32_t sceRtcFormatRFC3339PreciseLocalTime(char* text, const OrbisRtcTick* tick) {
    return Format3339(text, tick, HostOffsetMinutes());
}

std::int32_t sceRtcGetCurrentAdNetworkTick(OrbisRtcTick* tick) {
    return NetworkTick(tick);
}

std::int32_t sceRtcGetCurrentClock(OrbisRtcDateTime* time, std::int32_t minutes) {
    if (!Writable(time)) {
        // An unwritable record gets the same code as a null one, and not the InvalidPointer used
        // by most of the conversions.
        return RtcError::CurrentNull;
    }
    std::uint64_t now;
    if (const std::int32_t result = Now(&now); result != 0) {
        return result;
    }
    *time = FromTick(now + static_cast<std::uint64_t>(std::int64_t{minutes}) * TicksPerMinute);
    return 0;
}

std::int32_t sceRtcGetCurrentClockLocalTime(OrbisRtcDateTime* time) {
    if (!Writable(time)) {
        return RtcError::CurrentNull;
    }
    // Here a failing time zone query is reported to the game, before the clock is read.
    Kernel::OrbisKernelTimezone tz{};
    if (const std::int32_t result = Kernel::sceKernelGettimezone(&tz); result != 0) {
        return result;
    }
    std::uint64_t now;
    if (const std::int32_t result = Now(&now); result != 0) {
        return result;
    }
    const std::int64_t offset = std::int64_t{tz.tz_minuteswest} + tz.tz_dsttime;
    *time = FromTick(now + static_cast<std::uint64_t>(offset) * TicksPerMinute);
    return 0;
}

std::int32_t sceRtcGetCurrentDebugNetworkTick(OrbisRtcTick* tick) {
    return NetworkTick(tick);
}

std::int32_t sceRtcGetCurrentNetworkTick(OrbisRtcTick* tick) {
    return NetworkTick(tick);
}

std::int32_t sceRtcGetCurrentRawNetworkTick(OrbisRtcTick* tick) {
    return NetworkTick(tick);
}

std::int32_t sceRtcGetCurrentTick(OrbisRtcTick* tick) {
    if (!Writable(tick)) {
        return RtcError::CurrentNull;
    }
    std::uint64_t now;
    // A clock that cannot be read is reported, not answered with success and no tick.
    if (const std::int32_t result = Now(&now); result != 0) {
        return result;
    }
    tick->tick = now;
    return 0;
}

std::int32_t sceRtcGetDayOfWeek(std::int32_t year, std::int32_t month, std::int32_t day) {
    // Old games may ask for years above 9999 and still get a weekday; newer ones get InvalidYear.
    const bool new_rules = CompiledSdk() >= NewRulesSdk;
    if (year < 1 || (new_rules && year > 9999)) {
        return RtcError::InvalidYear;
    }
    if (month < 1 || month > 12) {
        return RtcError::InvalidMonth;
    }
    if (day < 1 || day > DaysInMonth(year, month)) {
        return RtcError::InvalidDay;
    }
    // 0 is Sunday and 6 Saturday: 2000-01-01 is day 730119, and 730120 % 7 is 6.
    return static_cast<std::int32_t>((DayNumber(year, month, day) + 1) % 7);
}

std::int32_t sceRtcGetDaysInMonth(std::int32_t year, std::int32_t month) {
    // There is no upper limit on the year here, because the leap rule holds for larger ones just
    // as well.
    if (year <= 0) {
        return RtcError::InvalidYear;
    }
    if (month < 1 || month > 12) {
        return RtcError::InvalidMonth;
    }
    return DaysInMonth(year, month);
}

std::int32_t sceRtcGetDosTime(const OrbisRtcDateTime* time, std::uint32_t* dos) {
    OrbisRtcDateTime t;
    // The DOS value packs year, month, day, hour, minute and second from the top bit down. Seconds
    // are stored halved, so 57 becomes 28 and reads back as 56. The seven year bits count from
    // 1980 and can express years up to 2107.
    if (const std::int32_t result = CheckedRecord(time, dos, &t); result != 0) {
        return result;
    }
    *dos = ((static_cast<std::uint32_t>(t.year - 1980) & 0x7F) << 25) |
           (std::uint32_t{t.month} << 21) | (std::uint32_t{t.day} << 16) |
           (std::uint32_t{t.hour} << 11) | (std::uint32_t{t.minute} << 5) | (t.second / 2u);
    return 0;
}

std::int32_t sceRtcGetTick(const OrbisRtcDateTime* time, OrbisRtcTick* tick) {
    OrbisRtcDateTime t;
    if (const std::int32_t result = CheckedRecord(time, tick, &t); result != 0) {
        return result;
    }
    tick->tick = ToTick(t);
    return 0;
}

std::uint32_t sceRtcGetTickResolution() {
    return TicksPerSecond;
}

std::int32_t sceRtcGetTime_t(const OrbisRtcDateTime* time, std::int64_t* out) {
    OrbisRtcDateTime t;
    if (const std::int32_t result = CheckedRecord(time, out, &t); result != 0) {
        return result;
    }
    // Dates before 1970 give 0 rather than a negative number, and fractions of a second are
    // dropped.
    const std::uint64_t tick = ToTick(t);
    *out = tick >= UnixEpochTick
               ? static_cast<std::int64_t>((tick - UnixEpochTick) / TicksPerSecond)
               : 0;
    return 0;
}

std::int32_t sceRtcGetWin32FileTime(const OrbisRtcDateTime* time, std::uint64_t* out) {
    OrbisRtcDateTime t;
    if (const std::int32_t result = CheckedRecord(time, out, &t); result != 0) {
        return result;
    }
    // File times count units of 100 nanoseconds, hence ten per microsecond; dates before the Win32
    // epoch give 0.
    const std::uint64_t tick = ToTick(t);
    *out = tick >= Win32EpochTick ? (tick - Win32EpochTick) * 10 : 0;
    return 0;
}

std::int32_t sceRtcInit() {
    return 0;
}

std::int32_t sceRtcIsLeapYear(std::int32_t year) {
    if (year <= 0) {
        return RtcError::InvalidYear;
    }
    return IsLeap(year) ? 1 : 0;
}

std::int32_t sceRtcParseDateTime(OrbisRtcTick* tick, const char* text) {
    const std::optional<std::string> read = ParserText(tick, text);
    if (!read) {
        return RtcError::InvalidPointer;
    }
    const Text t{*read};
    // The character at index 19 names the layout: a shorter text names none.
    if (t.Size() < 20) {
        return RtcError::BadParse;
    }
    // Index 19 is certain to exist here, as the text has at least 20 characters.
    const char layout = *t.At(19);
    if (layout == '+' || layout == '-' || layout == '.' || layout == 'Z') {
        return Parse3339(tick, t);
    }
    if (layout == ':') {
        // The layout that Format2822 writes, "Thu, 01 Jan 1970 00:00:00 +0000": index 19 is the
        // colon after the hour and the zone sign is at 26. Its minutes follow the hours without a
        // separator, hence 27 and 29.
        const std::optional<std::int32_t> fields[6] = {t.Field(12, 4), t.Month(8),
                                                       t.Field(5, 2),  t.Field(17, 2),
                                                       t.Field(20, 2), t.Field(23, 2)};
        return Finish(tick, fields, 0, t, 26, 27, 29);
    }
    // What remains is read as "Thu Jan  1 00:00:00 1970". The padded day works because Field skips
    // leading blanks, and with no zone in the text the time is taken as UTC.
    const std::optional<std::int32_t> fields[6] = {t.Field(20, 4), t.Month(4),     t.Field(8, 2),
                                                   t.Field(11, 2), t.Field(14, 2), t.Field(17, 2)};
    return Finish(tick, fields, 0, t, std::nullopt, 0, 0);
}

std::int32_t sceRtcParseRFC3339(OrbisRtcTick* tick, const char* text) {
    const std::optional<std::string> read = ParserText(tick, text);
    if (!read) {
        return RtcError::InvalidPointer;
    }
    return Parse3339(tick, Text{*read});
}

std::int32_t sceRtcSetConf(void* unread1, void* unread2, std::int32_t minutes_west,
                           std::int32_t dst) {
    (void)unread1;
    (void)unread2;
    LOG_INFO(Lib_Rtc, "called");
    const Kernel::OrbisKernelTimezone tz{minutes_west, dst};
    // A null time leaves the clock alone, so only the time zone is set.
    return Kernel::posix_settimeofday(nullptr, &tz);
}

std::int32_t sceRtcSetCurrentAdNetworkTick(const OrbisRtcTick* tick) {
    LOG_INFO(Lib_Rtc, "called");
    return SetNetworkTick(tick, 18);
}

std::int32_t sceRtcSetCurrentDebugNetworkTick(const OrbisRtcTick* tick) {
    LOG_INFO(Lib_Rtc, "called");
    return SetNetworkTick(tick, 17);
}

std::int32_t sceRtcSetCurrentNetworkTick(const OrbisRtcTick* tick) {
    LOG_INFO(Lib_Rtc, "called");
    return SetNetworkTick(tick, 16);
}

std::int32_t sceRtcSetCurrentTick(const OrbisRtcTick* tick) {
    LOG_INFO(Lib_Rtc, "called");
    std::uint64_t since;
    if (const std::int32_t result = SinceEpoch(tick, &since); result != 0) {
        return result;
    }
    // A timeval holds microseconds, so the remainder goes in as it is, unlike the nanoseconds
    // needed in SetNetworkTick.
    const Kernel::OrbisKernelTimeval tv{static_cast<std::int64_t>(since / TicksPerSecond),
                                        static_cast<std::int64_t>(since % TicksPerSecond)};
    return Kernel::posix_settimeofday(&tv, nullptr);
}

std::int32_t sceRtcSetDosTime(OrbisRtcDateTime* time, std::uint32_t dos) {
    if (!Writable(time)) {
        return RtcError::InvalidPointer;
    }
    // The fields come straight from the bits without passing Check, so a dos of 0 gives 1980 with
    // month 0 and day 0.
    OrbisRtcDateTime t{};
    t.second = static_cast<std::uint16_t>((dos & 0x1F) * 2);
    t.minute = static_cast<std::uint16_t>((dos >> 5) & 0x3F);
    t.hour = static_cast<std::uint16_t>((dos >> 11) & 0x1F);
    t.day = static_cast<std::uint16_t>((dos >> 16) & 0x1F);
    t.month = static_cast<std::uint16_t>((dos >> 21) & 0x0F);
    // The top seven bits count years from 1980: 44 gives 2024.
    t.year = static_cast<std::uint16_t>(1980 + (dos >> 25));
    t.microsecond = 0;
    *time = t;
    return 0;
}

std::int32_t sceRtcSetTick(OrbisRtcDateTime* time, const OrbisRtcTick* tick) {
    if (!Writable(time) || !Readable(tick)) {
        return RtcError::InvalidPointer;
    }
    *time = FromTick(tick->tick);
    return 0;
}

std::int32_t sceRtcSetTime_t(OrbisRtcDateTime* time, std::int64_t seconds) {
    if (!Writable(time)) {
        return RtcError::InvalidPointer;
    }
    std::uint64_t value;
    // Newer games have negative times refused. For older ones only the low 32 bits count,
    // unsigned, so -1 becomes 4294967295 and gives 2106-02-07 06:28:15.
    if (CompiledSdk() >= NewRulesSdk) {
        if (seconds < 0) {
            return RtcError::InvalidValue;
        }
        value = static_cast<std::uint64_t>(seconds);
    } else {
        value = static_cast<std::uint32_t>(seconds);
    }
    *time = FromTick(value * TicksPerSecond + UnixEpochTick);
    return 0;
}

std::int32_t sceRtcSetWin32FileTime(OrbisRtcDateTime* time, std::int64_t file_time) {
    // The file time is divided by ten to get microseconds. A negative one is allowed: -10 becomes
    // -1, and the wrapping sum lands one microsecond before the Win32 epoch.
    if (!Writable(time)) {
        return RtcError::InvalidPointer;
    }
    *time = FromTick(static_cast<std::uint64_t>(file_time / 10) + Win32EpochTick);
    return 0;
}

std::int32_t sceRtcTickAddDays(OrbisRtcTick* out, const OrbisRtcTick* in, std::int32_t days) {
    return AddUnits(out, in, days, TicksPerDay);
}

std::int32_t sceRtcTickAddHours(OrbisRtcTick* out, const OrbisRtcTick* in, std::int32_t hours) {
    return AddUnits(out, in, hours, TicksPerHour);
}

std::int32_t sceRtcTickAddMicroseconds(OrbisRtcTick* out, const OrbisRtcTick* in,
                                       std::int64_t microseconds) {
    return AddUnits(out, in, microseconds, 1);
}

std::int32_t sceRtcTickAddMinutes(OrbisRtcTick* out, const OrbisRtcTick* in, std::int64_t minutes) {
    return AddUnits(out, in, minutes, TicksPerMinute);
}

std::int32_t sceRtcTickAddMonths(OrbisRtcTick* out, const OrbisRtcTick* in, std::int32_t months) {
    return ShiftDate(out, in, months, [months](OrbisRtcDateTime& t) {
        // Division and remainder both round toward zero, so index stays between -11 and 22 and one
        // correction of 12 is enough. November 2023 plus 14 months gives index 12 and year 2024,
        // corrected to January 2025; January minus 1 month gives -1, corrected to December of the
        // year before.
        std::int64_t index = t.month - 1 + months % 12;
        std::int64_t year = std::int64_t{t.year} + months / 12;
        if (index < 0) {
            index += 12;
            --year;
        } else if (index > 11) {
            index -= 12;
            ++year;
        }
        // Must be tested before the year is narrowed to 16 bits, where a bad value could wrap into
        // a valid one.
        if (year < 1 || year > 9999) {
            return RtcError::InvalidYear;
        }
        t.year = static_cast<std::uint16_t>(year);
        t.month = static_cast<std::uint16_t>(index + 1);
        const std::int32_t last = DaysInMonth(year, t.month);
        // The day is pulled back to the end of a shorter month: 31 January 2024 plus one month is
        // 29 February. Without this, ToTick would carry the extra days into March.
        if (t.day > last) {
            t.day = static_cast<std::uint16_t>(last);
        }
        return 0;
    });
}

std::int32_t sceRtcTickAddSeconds(OrbisRtcTick* out, const OrbisRtcTick* in, std::int64_t seconds) {
    return AddUnits(out, in, seconds, TicksPerSecond);
}

std::int32_t sceRtcTickAddTicks(OrbisRtcTick* out, const OrbisRtcTick* in, std::int64_t ticks) {
    return AddUnits(out, in, ticks, 1);
}

std::int32_t sceRtcTickAddWeeks(OrbisRtcTick* out, const OrbisRtcTick* in, std::int32_t weeks) {
    // A week is a fixed number of ticks, so no calendar date is involved.
    return AddUnits(out, in, weeks, 7 * TicksPerDay);
}

std::int32_t sceRtcTickAddYears(OrbisRtcTick* out, const OrbisRtcTick* in, std::int32_t years) {
    return ShiftDate(out, in, years, [years](OrbisRtcDateTime& t) {
        const std::int64_t year = std::int64_t{t.year} + years;
        if (year < 1 || year > 9999) {
            return RtcError::InvalidYear;
        }
        // Unlike the month addition, a day that does not exist is refused, not moved: 29 February
        // 2024 plus one year gives InvalidDay and leaves the output alone.
        if (t.day > DaysInMonth(year, t.month)) {
            return RtcError::InvalidDay;
        }
        t.year = static_cast<std::uint16_t>(year);
        return 0;
    });
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // The functions below are all exported under this library name. The string in an add call must
    // belong to the function beside it, since a mix-up would still compile and only misdirect the
    // game's calls.
    const LibExports add{sym, "libSceRtc"};
    add("lPEBYdVX0XQ", sceRtcCheckValid);
    add("fNaZ4DbzHAE", sceRtcCompareTick);
    add("8Yr143yEnRo", sceRtcConvertLocalTimeToUtc);
    add("M1TvFst-jrM", sceRtcConvertUtcToLocalTime);
    add("8SljQx6pDP8", sceRtcEnd);
    add("eiuobaF-hK4", sceRtcFormatRFC2822);
    add("AxHBk3eat04", sceRtcFormatRFC2822LocalTime);
    add("WJ3rqFwymew", sceRtcFormatRFC3339);
    add("DwuHIlLGW8I", sceRtcFormatRFC3339LocalTime);
    add("lja0nNPWojg", sceRtcFormatRFC3339Precise);
    add("tOZ6fwwHZOA", sceRtcFormatRFC3339PreciseLocalTime);
    add("LN3Zcb72Q0c", sceRtcGetCurrentAdNetworkTick);
    add("8lfvnRMqwEM", sceRtcGetCurrentClock);
    add("ZPD1YOKI+Kw", sceRtcGetCurrentClockLocalTime);
    add("Ot1DE3gif84", sceRtcGetCurrentDebugNetworkTick);
    add("zO9UL3qIINQ", sceRtcGetCurrentNetworkTick);
    add("HWxHOdbM-Pg", sceRtcGetCurrentRawNetworkTick);
    add("18B2NS1y9UU", sceRtcGetCurrentTick);
    add("CyIK-i4XdgQ", sceRtcGetDayOfWeek);
    add("3O7Ln8AqJ1o", sceRtcGetDaysInMonth);
    add("E7AR4o7Ny7E", sceRtcGetDosTime);
    add("8w-H19ip48I", sceRtcGetTick);
    add("jMNwqYr4R-k", sceRtcGetTickResolution);
    add("BtqmpTRXHgk", sceRtcGetTime_t);
    add("jfRO0uTjtzA", sceRtcGetWin32FileTime);
    add("LlodCMDbk3o", sceRtcInit);
    add("Ug8pCwQvh0c", sceRtcIsLeapYear);
    add("NxEI1KByvCI", sceRtcParseDateTime);
    add("99bMGglFW3I", sceRtcParseRFC3339);
    add("fFLgmNUpChg", sceRtcSetConf);
    add("sV2tK+yOhBU", sceRtcSetCurrentAdNetworkTick);
    add("VLDUPKmw5L8", sceRtcSetCurrentDebugNetworkTick);
    add("qhDBtIo+auw", sceRtcSetCurrentNetworkTick);
    add("d4fHLCGmY80", sceRtcSetCurrentTick);
    add("aYPCd1cChyg", sceRtcSetDosTime);
    add("ueega6v3GUw", sceRtcSetTick);
    add("bDEVVP4bTjQ", sceRtcSetTime_t);
    add("n5JiAJXsbcs", sceRtcSetWin32FileTime);
    add("NR1J0N7L2xY", sceRtcTickAddDays);
    add("MDc5cd8HfCA", sceRtcTickAddHours);
    add("XPIiw58C+GM", sceRtcTickAddMicroseconds);
    add("mn-tf4QiFzk", sceRtcTickAddMinutes);
    add("CL6y9q-XbuQ", sceRtcTickAddMonths);
    add("07O525HgICs", sceRtcTickAddSeconds);
    add("AqVMssr52Rc", sceRtcTickAddTicks);
    add("gI4t194c2W8", sceRtcTickAddWeeks);
    add("-5y2uJ62qS8", sceRtcTickAddYears);
}

} // namespace Libraries::Rtc
