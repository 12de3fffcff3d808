// The formatter behind the C library's snprintf. The game passes variadic arguments as the
// host does (x86-64: integers from the fourth integer register on, floating point values in
// the vector registers, then the stack), so a host variadic function reads them as they are.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/libraries/libc_internal/libc_internal.h"
#include "core/libraries/libs.h"

namespace Libraries::LibcInternal {

namespace FormatDetail {

// Characters of digits, zeros, prefix and sign one number may take.
constexpr int MaxNumberChars = 32;
// Fraction digits after this many are always zero.
constexpr int ExactFractionDigits = 9;
constexpr std::uint32_t FractionScale = 1'000'000'000;
constexpr double MaxFixedMagnitude = 2147483647.0;
constexpr int DefaultFixedPrecision = 6;
constexpr int PointerDigits = 16;

// Writes at most `size - 1` characters and counts all of them.
class Output {
public:
    Output(char* destination_, std::size_t size_) : destination{destination_}, size{size_} {}

    void Put(char c) {
        // The last byte stays free for the terminator: with size 4, the characters at 0, 1 and 2
        // are stored. The test also holds for size 0, where size - 1 would wrap around.
        if (count + 1 < size) {
            destination[count] = c;
        }
        // Counted even when not stored, since the result of snprintf is the length the whole text
        // would have had.
        ++count;
    }
    void Put(const char* text, std::size_t length) {
        const std::uint64_t room = count + 1 < size ? size - 1 - count : 0;
        const std::uint64_t written = std::min<std::uint64_t>(length, room);
        if (written != 0) {
            std::memcpy(destination + count, text, written);
        }
        count += length;
    }
    // `times` copies of `c`, counted without a loop past the room there is.
    void Repeat(char c, std::uint64_t times) {
        const std::uint64_t room = count + 1 < size ? size - 1 - count : 0;
        const std::uint64_t written = std::min<std::uint64_t>(times, room);
        if (written != 0) {
            std::memset(destination + count, c, written);
        }
        count += times;
    }
    void Finish() {
        // With size 0 nothing is written, so destination may then be null. Otherwise the
        // terminator follows the text, or takes the last byte when the text was cut.
        if (size != 0) {
            destination[std::min<std::uint64_t>(count, size - 1)] = '\0';
        }
    }
    std::uint64_t Count() const {
        return count;
    }

private:
    char* destination;
    std::uint64_t size;
    std::uint64_t count = 0;
};

// One conversion as Format parsed it. A precision of 0 is not the same as none: it leaves a zero
// integer without digits and a double without a fraction.
struct Spec {
    bool zero = false;
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    std::uint64_t width = 0;
    int precision = -1; // none
};

// Pads `body` with spaces to the width.
void Emit(Output& out, const Spec& spec, const char* body, std::size_t length) {
    const std::uint64_t pad = spec.width > length ? spec.width - length : 0;
    if (!spec.left) {
        out.Repeat(' ', pad);
    }
    out.Put(body, length);
    if (spec.left) {
        out.Repeat(' ', pad);
    }
}

// Sign, prefix, padding zeros and digits, laid out by the console's rules; `digits` are the
// value's own characters.
void EmitNumber(Output& out, const Spec& spec, char sign, const char* prefix, bool keep_prefix,
                const char* digits, int digit_count, int precision_target) {
    std::int64_t zeros = 0;
    if (precision_target > digit_count) {
        zeros = precision_target - digit_count;
    }
    // The 0 flag fills up to the width even when a precision was given, and gives way to the -
    // flag. Sign and prefix are not counted yet; the steps below take their room back out of the
    // zeros.
    if (spec.zero && !spec.left && spec.width > static_cast<std::uint64_t>(digit_count + zeros)) {
        zeros = static_cast<std::int64_t>(spec.width) - digit_count;
    }
    const auto length = [&] { return static_cast<std::uint64_t>(digit_count + zeros); };
    // %05d of -42 has two digits and three zeros, which already fill the width of 5. One zero goes
    // to make room for the sign, giving -0042.
    if (sign != '\0' && length() == spec.width && zeros > 0) {
        --zeros;
    }
    const int prefix_length = keep_prefix ? static_cast<int>(std::strlen(prefix)) : 0;
    // %#06x of 42 has the digits 2a and four zeros; 0x replaces two of them, giving 0x002a. %#.3o
    // of 8 has the digits 10 and one zero, which the octal prefix replaces, giving 010.
    if (keep_prefix &&
        (length() == spec.width ||
         (spec.precision >= 0 && length() == static_cast<std::uint64_t>(spec.precision)))) {
        // Room for the prefix comes out of the padding zeros.
        for (int i = 0; i < prefix_length && zeros > 0; ++i) {
            --zeros;
        }
    }
    // Only zeros are cut to keep the number within MaxNumberChars, and Emit makes up the rest of
    // the width with spaces: %040d of 7 gives eight spaces, 31 zeros and the 7. The 64 digits of a
    // binary number pass whole.
    const int fixed = digit_count + prefix_length + (sign != '\0' ? 1 : 0);
    zeros = std::min<std::int64_t>(zeros, std::max(0, MaxNumberChars - fixed));

    char body[MaxNumberChars + 96];
    std::size_t at = 0;
    if (sign != '\0') {
        body[at++] = sign;
    }
    for (int i = 0; i < prefix_length; ++i) {
        body[at++] = prefix[i];
    }
    for (std::int64_t i = 0; i < zeros; ++i) {
        body[at++] = '0';
    }
    std::memcpy(body + at, digits, static_cast<std::size_t>(digit_count));
    at += static_cast<std::size_t>(digit_count);
    Emit(out, spec, body, at);
}

// The digits of `value` in `base`, most significant first; the count.
int Digits(std::uint64_t value, unsigned base, bool upper, char* out) {
    const char* const set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[64];
    int count = 0;
    if (base == 10) {
        // Two digits per division.
        static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324"
                                        "25262728293031323334353637383940414243444546474849"
                                        "50515253545556575859606162636465666768697071727374"
                                        "75767778798081828384858687888990919293949596979899";
        // Digits are collected last first, so the second character of a pair is stored before the
        // first. 1234 gives 4 and 3, then 2 and 1 from the remaining 12, and the loop at the end
        // turns them round.
        while (value >= 100) {
            const auto pair = static_cast<unsigned>(value % 100) * 2;
            value /= 100;
            reversed[count++] = pairs[pair + 1];
            reversed[count++] = pairs[pair];
        }
        if (value >= 10) {
            const auto pair = static_cast<unsigned>(value) * 2;
            reversed[count++] = pairs[pair + 1];
            reversed[count++] = pairs[pair];
        } else {
            reversed[count++] = static_cast<char>('0' + value);
        }
    } else {
        // Works for bases 2, 8 and 16 only: with a power of two, base - 1 masks out one digit and
        // the shift drops it.
        const unsigned shift = base == 16 ? 4 : base == 8 ? 3 : 1;
        do {
            reversed[count++] = set[value & (base - 1)];
            value >>= shift;
        } while (value != 0);
    }
    for (int i = 0; i < count; ++i) {
        out[i] = reversed[count - 1 - i];
    }
    return count;
}

// Picks base, prefix and sign, and leaves the layout to EmitNumber. Sign and prefix do not meet in
// one number: only d and i take a sign, only x, X and o a prefix.
void FormatInteger(Output& out, const Spec& spec, char conversion, std::uint64_t magnitude,
                   bool negative) {
    unsigned base = 10;
    bool upper = false;
    const char* prefix = "";
    bool keep_prefix = false;
    bool signs = conversion == 'd' || conversion == 'i';
    switch (conversion) {
    case 'x':
    case 'X':
        base = 16;
        upper = conversion == 'X';
        prefix = upper ? "0X" : "0x";
        keep_prefix = spec.alternate;
        break;
    case 'o':
        base = 8;
        prefix = "0";
        keep_prefix = spec.alternate;
        break;
    case 'b':
        base = 2;
        break;
    case 'p':
        base = 16;
        upper = true;
        break;
    default:
        break;
    }
    char sign = '\0';
    if (negative) {
        sign = '-';
    } else if (signs && spec.plus) {
        sign = '+';
    } else if (signs && spec.space) {
        sign = ' ';
    }
    char digits[64];
    int count = 0;
    // Zero with precision 0 has no digits, so %.0d writes nothing for it, while %#.0o still writes
    // the 0 of its prefix.
    if (!(spec.precision == 0 && magnitude == 0)) {
        count = Digits(magnitude, base, upper, digits);
    }
    // %p without a precision is filled to 16 digits: 0x1234 comes out as 0000000000001234.
    const int target = conversion == 'p' && spec.precision < 0 ? PointerDigits : spec.precision;
    EmitNumber(out, spec, sign, prefix, keep_prefix, digits, count, target);
}

void FormatFixed(Output& out, const Spec& spec, double value) {
    if (std::isnan(value)) {
        const char* text = std::signbit(value) ? "-nan" : "nan";
        Emit(out, spec, text, std::strlen(text));
        return;
    }
    const bool negative = value < 0;
    const long double magnitude = std::fabs(static_cast<long double>(value));
    // Infinity ends here too, and since Emit is not reached, the width padding is left out as
    // well. The bound also keeps the whole part within ten digits.
    if (!(magnitude <= MaxFixedMagnitude)) {
        return; // too large for this formatter: nothing at all
    }
    const int precision = spec.precision < 0 ? DefaultFixedPrecision : spec.precision;
    std::uint64_t whole = static_cast<std::uint64_t>(magnitude);
    // The fraction is split at its ninth digit: nine holds the digits up to there as an integer,
    // and below keeps the remainder, which matters for rounding alone.
    const long double fraction = magnitude - static_cast<long double>(whole);
    const long double scaled = fraction * FractionScale;
    const auto nine = static_cast<std::uint64_t>(scaled);
    const long double below = scaled - static_cast<long double>(nine); // under the ninth digit

    const int kept_digits = std::min(precision, ExactFractionDigits);
    std::uint64_t kept = 0;
    if (precision == 0) {
        // Ties go to the even whole number: 2.5 gives 2 and 3.5 gives 4.
        const long double half = fraction - 0.5L;
        if (half > 0 || (half == 0 && (whole & 1) != 0)) {
            ++whole;
        }
    } else {
        // The weight of the last kept digit within nine. With precision 2 it is 10000000, so 0.125
        // gives a kept of 12 and a rest of 0.5.
        std::uint64_t unit = 1;
        for (int i = kept_digits; i < ExactFractionDigits; ++i) {
            unit *= 10;
        }
        kept = nine / unit;
        const long double rest =
            (static_cast<long double>(nine % unit) + below) / static_cast<long double>(unit);
        // A tie leaves an even kept as it is and raises an odd one: at precision 2, 0.125 gives
        // 0.12 and 0.375 gives 0.38. A kept of 0 is the exception and goes up.
        if (rest > 0.5L || (rest == 0.5L && ((kept & 1) != 0 || kept == 0))) {
            ++kept;
        }
        // Rounding carried past the first fraction digit: 1.999 at precision 2 raises kept from 99
        // to 100, and the result is 2.00.
        if (kept == FractionScale / unit) {
            kept = 0;
            ++whole;
        }
    }

    char digits[MaxNumberChars + 1];
    int count = Digits(whole, 10, false, digits);
    if (precision > 0) {
        // EmitNumber adds the sign later, but its room is set aside here so that the whole stays
        // within 32 characters: %.40f of 1.5 shows 30 fraction digits, %+.40f shows 29.
        const char sign_room = negative || spec.plus || spec.space ? 1 : 0;
        const int room = MaxNumberChars - count - 1 - sign_room;
        digits[count++] = '.';
        char fraction_digits[ExactFractionDigits];
        std::uint64_t rest = kept;
        // Filled from the right, so that leading zeros survive: 1.0625 at precision 3 has a kept
        // of 62, written as 062.
        for (int i = kept_digits - 1; i >= 0; --i) {
            fraction_digits[i] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        // Past the limit, the trailing fraction digits give way.
        const int shown = std::min(precision, room);
        for (int i = 0; i < shown; ++i) {
            digits[count++] = i < kept_digits ? fraction_digits[i] : '0';
        }
    }
    char sign = '\0';
    if (negative) {
        sign = '-';
    } else if (spec.plus) {
        sign = '+';
    } else if (spec.space) {
        sign = ' ';
    }
    Spec number = spec;
    // The precision is already spent on the fraction, while EmitNumber would read it as a minimum
    // count of digits. The 0 flag still applies: %08.3f of -1.5 gives -001.500.
    number.precision = -1;
    EmitNumber(out, number, sign, "", false, digits, count, -1);
}

// Reads a decimal number, saturating instead of overflowing.
std::uint64_t ReadNumber(const char*& at) {
    // Without any digits the result is 0, so %.f means precision 0. The limit of 2147483647 lets
    // the callers cast to int and keeps value * 10 well inside 64 bits.
    std::uint64_t value = 0;
    while (*at >= '0' && *at <= '9') {
        value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(*at - '0'),
                                        std::numeric_limits<std::int32_t>::max());
        ++at;
    }
    return value;
}

// Long covers l, ll, j, z and t alike, as a 64-bit argument is read for each of them.
enum class Length { Default, Char, Short, Long };

// The next integer argument, read at its length and narrowed to it; `Wide` (std::int64_t or
// std::uint64_t) says whether the conversion is signed. `args` is the caller's own list (a
// parameter's va_list is a pointer on some hosts, hence the deduced type), which the read advances.
template <typename Wide, typename ArgList>
Wide IntegerArgument(ArgList& args, Length length) {
    constexpr bool is_signed = std::is_signed_v<Wide>;
    if (length == Length::Long) {
        return va_arg(args, Wide);
    }
    using Promoted = std::conditional_t<is_signed, int, unsigned>;
    // Variadic char and short arguments arrive as int, so an int is read and cut down afterwards:
    // 300 under %hhd becomes 44. At the default length the unsigned type keeps sign bits out of
    // the widening, so -1 under %x gives ffffffff.
    const Promoted value = va_arg(args, Promoted);
    if (length == Length::Char) {
        return static_cast<std::conditional_t<is_signed, signed char, unsigned char>>(value);
    }
    if (length == Length::Short) {
        return static_cast<std::conditional_t<is_signed, short, unsigned short>>(value);
    }
    return value;
}

// Walks the format once, reading each conversion in the order flags, width, precision, length,
// letter. Arguments must be taken in the same order, a * width, then a * precision, then the
// value, because va_arg only steps forward. A null format gives an empty string.
int Format(char* destination, std::size_t size, const char* format, std::va_list args) {
    Output out{destination, size};
    for (const char* at = format; at != nullptr && *at != '\0';) {
        if (*at != '%') {
            // The plain text up to the next conversion, in one piece.
            const char* const percent = std::strchr(at, '%');
            const std::size_t length =
                percent != nullptr ? static_cast<std::size_t>(percent - at) : std::strlen(at);
            out.Put(at, length);
            at += length;
            continue;
        }
        ++at;
        Spec spec;
        for (bool flags = true; flags;) {
            switch (*at) {
            case '0':
                spec.zero = true;
                break;
            case '-':
                spec.left = true;
                break;
            case '+':
                spec.plus = true;
                break;
            case ' ':
                spec.space = true;
                break;
            case '#':
                spec.alternate = true;
                break;
            default:
                flags = false;
                // Goes on to the loop's condition past the ++at below, so the character that ended
                // the flags is left for the width.
                continue;
            }
            ++at;
        }
        if (*at == '*') {
            const int width = va_arg(args, int);
            if (width < 0) {
                spec.left = true;
                // Widened before the negation, because the lowest int has no positive counterpart
                // in 32 bits.
                spec.width = static_cast<std::uint64_t>(-static_cast<std::int64_t>(width));
            } else {
                spec.width = static_cast<std::uint64_t>(width);
            }
            ++at;
        } else {
            spec.width = ReadNumber(at);
        }
        if (*at == '.') {
            ++at;
            if (*at == '*') {
                const int precision = va_arg(args, int);
                // A negative * precision counts as none given.
                spec.precision = precision < 0 ? -1 : precision;
                ++at;
            } else {
                spec.precision = static_cast<int>(ReadNumber(at));
            }
        }
        Length length = Length::Default;
        if (at[0] == 'h' && at[1] == 'h') {
            length = Length::Char;
            at += 2;
        } else if (at[0] == 'h') {
            length = Length::Short;
            ++at;
        } else if (at[0] == 'l' && at[1] == 'l') {
            length = Length::Long;
            at += 2;
        } else if (*at == 'l' || *at == 'j' || *at == 'z' || *at == 't') {
            length = Length::Long;
            ++at;
        }
        const char conversion = *at;
        // The format ended inside a conversion, which then writes nothing: "50%" gives 50.
        if (conversion == '\0') {
            break;
        }
        ++at;
        switch (conversion) {
        case 'd':
        case 'i': {
            const auto value = IntegerArgument<std::int64_t>(args, length);
            // Negated as unsigned, so that the lowest 64-bit value gets its magnitude,
            // 9223372036854775808, without signed overflow.
            const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                                      : static_cast<std::uint64_t>(value);
            FormatInteger(out, spec, conversion, magnitude, value < 0);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'b': {
            const auto value = IntegerArgument<std::uint64_t>(args, length);
            Spec unsigned_spec = spec;
            if (conversion == 'b') {
                unsigned_spec.alternate = false;
            }
            FormatInteger(out, unsigned_spec, conversion, value, false);
            break;
        }
        case 'p': {
            Spec pointer = spec;
            pointer.alternate = false;
            pointer.plus = false;
            pointer.space = false;
            FormatInteger(out, pointer, 'p', reinterpret_cast<std::uint64_t>(va_arg(args, void*)),
                          false);
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            // The length is given as 1, so a zero character is written and counted like any other.
            Emit(out, spec, &c, 1);
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) {
                text = "(null)";
            }
            const std::size_t length_limit =
                spec.precision >= 0 ? static_cast<std::size_t>(spec.precision) : SIZE_MAX;
            // No character past the precision is looked at, so %.4s works on four characters
            // without a terminator. The text for null is cut the same way.
            Emit(out, spec, text, ::strnlen(text, length_limit));
            break;
        }
        case 'f':
        case 'F':
            FormatFixed(out, spec, va_arg(args, double));
            break;
        // No argument is taken here, and the flags, width and precision read before the letter
        // have no effect.
        default:
            // '%' and anything unknown are written as they are.
            out.Put(conversion);
            break;
        }
    }
    out.Finish();
    // The full length without the terminator, even when the buffer was too small for it, reduced
    // to its low 32 bits.
    return static_cast<int>(static_cast<std::uint32_t>(out.Count()));
}

} // namespace FormatDetail

int internal_snprintf(char* destination, std::size_t size, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int result = FormatDetail::Format(destination, size, format, args);
    va_end(args);
    return result;
}

void RegisterFormatter(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceLibcInternal"};
    add("eLdDw6l0-bU", internal_snprintf);
}

} // namespace Libraries::LibcInternal
