// The C library internals: locks, streams over the kernel's file calls, the formatter and the
// checked copies.
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/kernel/file_calls_fixture.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/libraries/libc_internal/libc_internal.h"
#include "core/loader/symbols_resolver.h"

namespace {

using namespace Libraries::LibcInternal;
namespace Libc = Libraries::LibcInternal;
using KernelTest::FileCallsTest;
using Libraries::Kernel::POSIX_EBADF;
using Libraries::Kernel::POSIX_EINVAL;
using Libraries::Kernel::POSIX_ENOENT;
using Libraries::Kernel::POSIX_ENOMEM;
namespace fs = std::filesystem;

// ---- The formatter ----

struct Formatted {
    std::string text;
    // The length of the complete output, which can exceed what the buffer received.
    int result;
};

// Runs the formatter on a buffer eight bytes longer than the size it is told, so that a write past
// the end hits a '#' and fails the test. The returned text stops at the first terminator.
template <typename... Args>
Formatted Ours(std::size_t size, const char* format, Args... args) {
    std::vector<char> buffer(size + 8, '#');
    const int result = internal_snprintf(buffer.data(), size, format, args...);
    // Nothing past the size given may change.
    for (std::size_t i = size; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], '#') << format << " wrote past its size";
    }
    // With size 0 not even a terminator is written, so reading the buffer as a string would run
    // past its end.
    return {size == 0 ? std::string{} : std::string{buffer.data()}, result};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
// The same call through the host's snprintf. The extra byte keeps the buffer non-empty when the
// size is 0.
template <typename... Args>
Formatted Host(std::size_t size, const char* format, Args... args) {
    std::vector<char> buffer(size + 1, '#');
    const int result = std::snprintf(buffer.data(), size, format, args...);
    return {size == 0 ? std::string{} : std::string{buffer.data()}, result};
}
#pragma GCC diagnostic pop

// Formats the same arguments with both implementations and compares text and result. The arguments
// are expanded more than once, so they must not have side effects. Text beyond 63 characters is
// cut in both, while the results still compare the full length.
#define EXPECT_LIKE_HOST(...)                                                                      \
    do {                                                                                           \
        const Formatted ours = Ours(64, __VA_ARGS__);                                              \
        const Formatted host = Host(64, __VA_ARGS__);                                              \
        EXPECT_EQ(ours.text, host.text) << #__VA_ARGS__;                                           \
        EXPECT_EQ(ours.result, host.result) << #__VA_ARGS__;                                       \
    } while (0)

TEST(Formatter, MatchesTheHostWhereItsRulesAgree) {
    EXPECT_LIKE_HOST("plain text, no conversions");
    EXPECT_LIKE_HOST("%d|%i|%u|%x|%X|%o", -17, 42, 3000000000u, 0xBEEFu, 0xBEEFu, 8u);
    EXPECT_LIKE_HOST("[%8d][%-8d][%+d][% d][%+d]", 42, 42, 42, 42, -42);
    // A precision of zero prints nothing at all for the value 0, but still prints 5 as "5".
    EXPECT_LIKE_HOST("[%.5d][%8.3d][%-8.3d][%.0d][%.0d]", 42, 42, -7, 0, 5);
    // Zero padding goes between the sign and the digits, so -42 gives "-0042". Left alignment
    // overrides it, so 7 is followed by four spaces.
    EXPECT_LIKE_HOST("[%05d][%3d][%08x][%-05d]", -42, -123, 0xabcu, 7);
    // LLONG_MIN has no positive counterpart in its own type, so its magnitude has to be worked out
    // unsigned.
    EXPECT_LIKE_HOST("%lld %lld %llu", LLONG_MIN, LLONG_MAX, ULLONG_MAX);
    EXPECT_LIKE_HOST("%ld %lx %zu %jd %td", -5L, 0xfffffffffL, sizeof(int), INTMAX_MIN,
                     static_cast<std::ptrdiff_t>(-3));
    // The values arrive as int and are cut by the length modifier: 300 - 256 = 44 for a char and
    // 70000 - 65536 = 4464 for a short.
    EXPECT_LIKE_HOST("%hhd %hhu %hd %hu", 300, 300, 70000, 70000);
    EXPECT_LIKE_HOST("%#o %#x %#X", 8u, 255u, 255u);
    EXPECT_LIKE_HOST("[%c][%3c][%-3c]", 'a', 'b', 'c');
    EXPECT_LIKE_HOST("[%s][%.3s][%10s][%-10s][%.0s]", "text", "truncated", "right", "left", "x");
    // A negative width argument means left alignment, so -6 with the value 2 gives a 2 followed by
    // five spaces.
    EXPECT_LIKE_HOST("[%*d][%*d][%.*d][%-*s]", 6, 1, -6, 2, 4, 3, 5, "ab");
    EXPECT_LIKE_HOST("%f %f %f %f", 0.0, 1.5, -2.25, 123456.789);
    // Exact ties go to the even digit: 2.5 becomes 2, 3.5 becomes 4 and 0.25 becomes 0.2.
    EXPECT_LIKE_HOST("[%5.2f][%.0f][%.0f][%.3f][%.1f]", 3.14159, 2.5, 3.5, 1.0005, 0.25);
    EXPECT_LIKE_HOST("[%10.4f][%-10.1f][%+.2f][% .2f][%010.3f]", 3.14159, 2.0, 1.5, 1.5, -3.5);
    EXPECT_LIKE_HOST("%.9f %f %.2f", 0.123456789, 2147483647.0, 0.125);
    EXPECT_LIKE_HOST("100%% sure");
    EXPECT_LIKE_HOST("mixed %s=%d (%5.1f%%) at %x", "score", 1500, 87.25, 0xdeadu);
}

TEST(Formatter, FollowsTheConsoleWhereItDiffers) {
    struct Case {
        // Filled while the array is being built, so all the formatter calls have run before the
        // first comparison.
        Formatted got;
        const char* text;
        int result;
    };
    // A size of 4 leaves room for three characters and the terminator, yet the result is still 5.
    // Pointers print as 16 hex digits without a prefix, and a double of 3e9 in either direction
    // prints nothing. Decimals after the ninth are zeros. A number is built in at most 32
    // characters, so "%040d" pads the remaining eight places with spaces and "%.40d" yields 32
    // digits. Unknown conversions print their letter, and a lone percent sign at the end is
    // dropped.
    const Case cases[] = {
        {Ours(4, "%d", 12345), "123", 5},
        {Ours(0, "%d", 12345), "", 5},
        {Ours(1, "%d", 12345), "", 5},
        {Ours(64, "%5.2f", 3.14159), " 3.14", 5},
        {Ours(64, "%.0f|%.0f", 2.5, 3.5), "2|4", 3},
        {Ours(64, "%s", static_cast<const char*>(nullptr)), "(null)", 6},
        {Ours(64, "%05d|%3d|%#x", -42, -123, 255u), "-0042|-123|0xff", 15},
        {Ours(64, "%p", reinterpret_cast<void*>(0x1234)), "0000000000001234", 16},
        {Ours(64, "[%f]", 3e9), "[]", 2},
        {Ours(64, "[%f]", -3e9), "[]", 2},
        {Ours(64, "%#x|%#o", 0u, 0u), "0x0|00", 6},
        {Ours(64, "%b|%08b|%#b", 5u, 5u, 2u), "101|00000101|10", 15},
        {Ours(64, "%y%k%%"), "yk%", 3},
        {Ours(64, "%.12f", 0.1234567891234), "0.123456789000", 14},
        {Ours(64, "%05.2d", 7), "00007", 5},
        {Ours(64, "%040d", -5), "        -0000000000000000000000000000005", 40},
        {Ours(64, "%.40d", 7), "00000000000000000000000000000007", 32},
        {Ours(64, "%.1f", 9.96), "10.0", 4},
        {Ours(64, "%f", std::numeric_limits<double>::quiet_NaN()), "nan", 3},
        {Ours(64, "ends with %"), "ends with ", 10},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].got.text, cases[i].text) << "case " << i;
        EXPECT_EQ(cases[i].got.result, cases[i].result) << "case " << i;
    }
    // A huge width is counted, not written.
    const Formatted wide = Ours(8, "%2000000000d", 1);
    // The count is below INT_MAX, 2147483647, so it still fits the int result. Seven spaces and
    // the terminator fill the eight bytes.
    EXPECT_EQ(wide.result, 2000000000);
    EXPECT_EQ(wide.text, "       ");
}

// ---- Checked copies ----

TEST(CheckedCopies, RefuseWhatDoesNotFitAndEmptyTheDestination) {
    char destination[8];
    // Copies seven X and the terminator, so the destination starts out completely full.
    const auto reset = [&] { std::memcpy(destination, "XXXXXXX", 8); };
    struct Case {
        const char* what;
        // Refers to the destination rather than copying it, and runs inside the loop after the
        // reset.
        std::function<int()> call;
        bool ok;
        const char* left;
    };
    // Eight bytes hold seven characters and the terminator, so "abc" with "defg" fits and with
    // "defgh" does not. The unterminated case claims a size of 4, and the first four bytes are all
    // X, so no end of string is found within it. A strncpy_s count limits what is copied: 3
    // characters fit, while 8 would need a ninth byte for the terminator.
    const Case cases[] = {
        {"strcpy fits", [&] { return strcpy_s(destination, 8, "1234567"); }, true, "1234567"},
        {"strcpy one too many", [&] { return strcpy_s(destination, 8, "12345678"); }, false, ""},
        {"strcpy null source", [&] { return strcpy_s(destination, 8, nullptr); }, false, ""},
        {"strcat fits",
         [&] {
             strcpy_s(destination, 8, "abc");
             return strcat_s(destination, 8, "defg");
         },
         true, "abcdefg"},
        {"strcat too long",
         [&] {
             strcpy_s(destination, 8, "abc");
             return strcat_s(destination, 8, "defgh");
         },
         false, ""},
        {"strcat onto unterminated", [&] { return strcat_s(destination, 4, "a"); }, false, ""},
        {"strncpy cut by count", [&] { return strncpy_s(destination, 8, "123456789", 3); }, true,
         "123"},
        {"strncpy too long", [&] { return strncpy_s(destination, 8, "123456789", 8); }, false, ""},
        {"strncpy short source", [&] { return strncpy_s(destination, 8, "12", 100); }, true, "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const int result = c.call();
        EXPECT_EQ(result == 0, c.ok) << result;
        EXPECT_STREQ(destination, c.left);
    }
    EXPECT_NE(strcpy_s(nullptr, 8, "a"), 0);
    EXPECT_NE(strcpy_s(destination, 0, "a"), 0);
    // What a negative length turns into as size_t. Such a size is refused instead of being taken
    // as plenty of room.
    EXPECT_NE(strcpy_s(destination, static_cast<std::size_t>(-1), "a"), 0);

    reset();
    EXPECT_EQ(memcpy_s(destination, 8, "abcdefgh", 8), 0);
    EXPECT_EQ(std::memcmp(destination, "abcdefgh", 8), 0);
    EXPECT_NE(memcpy_s(destination, 4, "abcdefgh", 5), 0);
    // Five bytes do not fit in four, so the four declared bytes are cleared, and "efgh" from the
    // copy before remains.
    EXPECT_EQ(std::memcmp(destination, "\0\0\0\0efgh", 8), 0) << "only the destination's size";
    EXPECT_NE(memcpy_s(destination, 8, nullptr, 1), 0);
    EXPECT_NE(memcpy_s(nullptr, 8, "a", 1), 0);
    EXPECT_NE(memcpy_s(destination, static_cast<std::size_t>(-8), "a", 1), 0);
}

// ---- Registration and the forwarders ----

template <typename F>
F Served(const Core::Loader::SymbolsResolver& resolver, const char* name, const char* library,
         const char* module) {
    // Symbols are registered under an id derived from the name, so the plain name is converted
    // before the lookup.
    const auto* record = resolver.FindSymbol(Core::AeroLib::NidFromName(name), library, module);
    EXPECT_NE(record, nullptr) << name << " in " << library;
    // A missing symbol is reported as a failure and returned as null. Callers below that invoke
    // the result directly depend on the symbol being there.
    return record != nullptr ? reinterpret_cast<F>(record->virtual_address) : nullptr;
}

TEST(LibcRegistration, ServesEveryNameUnderItsLibrary) {
    Core::Loader::SymbolsResolver resolver;
    RegisterLib(&resolver);
    for (const char* name : {"_Mtxinit",
                             "_Mtxlock",
                             "_Mtxunlock",
                             "_Mtxdst",
                             "fopen",
                             "fclose",
                             "fread",
                             "fseek",
                             "fflush",
                             "_Fofind",
                             "_Foprep",
                             "_Fopen",
                             "_Fspos",
                             "_Frprep",
                             "_Fofree",
                             "_Lockfilelock",
                             "_Unlockfilelock",
                             "_Nnl",
                             "snprintf",
                             "memcpy",
                             "memmove",
                             "memset",
                             "memcmp",
                             "memcpy_s",
                             "strcpy_s",
                             "strcat_s",
                             "strncpy_s",
                             "strcmp",
                             "strncmp",
                             "strlen",
                             "strncpy",
                             "strcat",
                             "strchr",
                             "sin",
                             "sinf",
                             "cos",
                             "cosf",
                             "tan",
                             "tanf",
                             "asin",
                             "asinf",
                             "acos",
                             "acosf",
                             "atan",
                             "atanf",
                             "atan2",
                             "atan2f",
                             "exp",
                             "expf",
                             "exp2",
                             "exp2f",
                             "pow",
                             "powf",
                             "log",
                             "logf",
                             "log10",
                             "log10f",
                             "sincos",
                             "sincosf"}) {
        // Looks the name up without calling it, so the type does not matter.
        Served<void*>(resolver, name, "libSceLibcInternal", "libSceLibcInternal");
    }
    for (const char* name : {"memcpy", "memmove", "memset", "memcmp"}) {
        Served<void*>(resolver, name, "libc", "libc");
    }
    // The 59 names of the first list, the 4 under libc, and sceLibcHeapGetTraceInfo in its own
    // library. Registering another symbol means adding it here as well.
    EXPECT_EQ(resolver.Size(), 59u + 4u + 1u);

    // The C library's memcpy moves; its memcmp answers the difference of unsigned bytes.
    char text[] = "0123456789abcdef";
    // Source and destination overlap by eight bytes. A plain forward byte copy would read back
    // what it had just written and repeat "01" along the string.
    Served<void* (*)(void*, const void*, std::size_t)>(resolver, "memcpy", "libc",
                                                       "libc")(text + 2, text, 10);
    EXPECT_STREQ(text, "010123456789cdef");
    const auto compare =
        Served<int (*)(const void*, const void*, std::size_t)>(resolver, "memcmp", "libc", "libc");
    EXPECT_EQ(compare("abcdefgh12345", "abcdefgh12345", 13), 0);
    // The difference is in the thirteenth byte, after a full group of eight. As unsigned bytes it
    // is 1 - 255 = -254; signed bytes would give 1 - (-1) = 2.
    EXPECT_EQ(compare("abcdefgh1234\x01", "abcdefgh1234\xff", 13), 1 - 255);
    EXPECT_EQ(compare("abcdefgz", "abcdefga", 8), 'z' - 'a');
    // A length of zero compares equal whatever the bytes are.
    EXPECT_EQ(compare("x", "y", 0), 0);

    double sine = 0;
    double cosine = 0;
    Served<void (*)(double, double*, double*)>(resolver, "sincos", "libSceLibcInternal",
                                               "libSceLibcInternal")(0.5, &sine, &cosine);
    EXPECT_DOUBLE_EQ(sine, std::sin(0.5));
    EXPECT_DOUBLE_EQ(cosine, std::cos(0.5));
    // The answer is the distance between the last two arguments, 25 - 10 = 15.
    EXPECT_EQ(Served<std::size_t (*)(std::uint64_t, std::uint64_t, std::uint64_t)>(
                  resolver, "_Nnl", "libSceLibcInternal", "libSceLibcInternal")(0, 10, 25),
              15u);

    std::uint8_t record[32];
    // The fill is non-zero, so the zero at offset 12 must have been written by the call.
    std::memset(record, 0xEE, sizeof(record));
    Served<int (*)(void*)>(resolver, "sceLibcHeapGetTraceInfo", "libSceLibcInternalExt",
                           "libSceLibcInternal")(record);
    std::uint32_t field;
    // Copied out byte by byte because the record is a raw byte array without a matching struct.
    std::memcpy(&field, record + 12, 4);
    EXPECT_EQ(field, 0u);
    // Two pointers are stored at these offsets, and each must lead to at least 16 readable zero
    // bytes.
    for (const int at : {16, 24}) {
        const std::uint8_t* block;
        std::memcpy(&block, record + at, 8);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::memcmp(block, std::string(16, '\0').data(), 16), 0);
    }
}

// ---- Locks ----

TEST(LibcLocks, AreNamedRecursiveGuestMutexes) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // The prefix is "SceLibcI_", or "SceLibcI" when there is no name. The long name is cut so that
    // the whole is 31 characters: 9 for the prefix and 22 of the name.
    const Case cases[] = {
        {"Heap", "SceLibcI_Heap"},
        {nullptr, "SceLibcI"},
        {"AVeryLongNameThatGoesOnAndOnAndOn", "SceLibcI_AVeryLongNameThatGoesO"},
    };
    for (const Case& c : cases) {
        MutexHandle mutex = nullptr;
        ASSERT_EQ(_Mtxinit(&mutex, c.name), 0);
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(mutex->name, c.expected);
        EXPECT_EQ(mutex->Type(), Libraries::Kernel::PthreadMutexRecursive);
        EXPECT_EQ(_Mtxlock(&mutex), 0);
        // The second lock by the same thread succeeds because the mutex is recursive. It has to be
        // undone separately, so the third unlock is the first to fail.
        EXPECT_EQ(_Mtxlock(&mutex), 0);
        EXPECT_EQ(_Mtxunlock(&mutex), 0);
        EXPECT_EQ(_Mtxunlock(&mutex), 0);
        EXPECT_EQ(_Mtxunlock(&mutex), 1) << "not held any more";
        EXPECT_EQ(_Mtxdst(&mutex), 0);
    }
    // Failures are reported as 1, not as an errno value.
    EXPECT_EQ(_Mtxinit(nullptr, "x"), 1);
}

// ---- Streams ----

using Streams = FileCallsTest;

TEST_F(Streams, OpenModesAndTheirErrors) {
    struct Case {
        const char* path;
        const char* mode;
        int error; // 0: opens
        // The mode bits the stream must carry, without FileOwnRecord, which the mode string does
        // not determine.
        std::uint16_t bits;
    };
    // The order of "b" and "+" makes no difference. A file that does not exist is an error for "r"
    // but is created by "w", and the game's own directory refuses writing.
    const Case cases[] = {
        {"/data/file.txt", "r", 0, FileRead},
        {"/data/file.txt", "rb+", 0, FileRead | FileWrite | FileBinary},
        {"/data/file.txt", "r+b", 0, FileRead | FileWrite | FileBinary},
        {"/data/new.txt", "w", 0, FileWrite | FileTruncate | FileCreate},
        {"/data/new.txt", "ab", 0, FileWrite | FileAppend | FileCreate | FileBinary},
        {"/data/file.txt", "x", POSIX_EINVAL, 0},
        {"/data/file.txt", "", POSIX_EINVAL, 0},
        {"/data/missing.txt", "r", POSIX_ENOENT, 0},
        {"/app0/eboot.bin", "w", Libraries::Kernel::POSIX_EROFS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.path} + " " + c.mode);
        *Libraries::Kernel::__Error() = 0;
        // Qualified because the C library's fopen is visible as well, and a bare call would be
        // ambiguous.
        OrbisFILE* const stream = Libc::fopen(c.path, c.mode);
        if (c.error != 0) {
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(Errno(), c.error);
            continue;
        }
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->mode & ~FileOwnRecord, c.bits);
        // Descriptors 0 to 2 are the standard streams, so a newly opened file comes after them.
        EXPECT_GE(stream->fd, 3);
        ASSERT_NE(stream->lock, nullptr);
        char name[32];
        // The lock is named after the descriptor in eight upper-case hex digits, so descriptor 3
        // gives "SceLibcI_FileFD:0x00000003". That is 26 characters, which fit the array.
        std::snprintf(name, sizeof(name), "SceLibcI_FileFD:0x%08X", stream->fd);
        EXPECT_EQ(stream->lock->name, name);
        EXPECT_EQ(Libc::fclose(stream), 0);
    }
    // The failed opens have to give their table slot back too, or this would not be zero.
    EXPECT_EQ(StreamTableSize(), 0u);
    // The refused open for writing must not have truncated the game's file.
    EXPECT_EQ(::Test::ReadFile(root / "game/eboot.bin"), "base");
    EXPECT_EQ(Libc::fopen(nullptr, "r"), nullptr);
    EXPECT_EQ(Libc::fopen("/data/file.txt", nullptr), nullptr);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
}

TEST_F(Streams, IndexesStartAtFiveAndRunOutAfter251) {
    OrbisFILE* first = Libc::fopen("/data/file.txt", "r");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->index, 5);
    EXPECT_EQ(Libc::fclose(first), 0);
    first = Libc::fopen("/data/file.txt", "r");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->index, 5) << "the closed index is used again";

    std::vector<OrbisFILE*> open{first};
    // Together with the stream opened above this makes 251, with indexes from 5 to 5 + 250 = 255.
    for (int i = 1; i < 251; ++i) {
        OrbisFILE* stream = Libc::fopen("/dev/null", "r");
        ASSERT_NE(stream, nullptr) << i;
        EXPECT_EQ(stream->index, 5 + i);
        open.push_back(stream);
    }
    EXPECT_EQ(Libc::fopen("/dev/null", "r"), nullptr);
    EXPECT_EQ(Errno(), POSIX_ENOMEM);
    // _Fofind draws from the same table as fopen, so it has nothing to give either.
    EXPECT_EQ(_Fofind(), nullptr);
    for (OrbisFILE* stream : open) {
        EXPECT_EQ(Libc::fclose(stream), 0);
    }
    EXPECT_EQ(StreamTableSize(), 0u);
}

TEST_F(Streams, ReadSeekAndFlush) {
    std::string content(200'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The letters repeat every 26 bytes, so a read that starts a few bytes off returns
        // different text.
        content[i] = static_cast<char>('a' + i % 26);
    }
    ASSERT_TRUE(KernelTest::PutFile(root / "data/big.bin", content));
    OrbisFILE* const stream = Libc::fopen("/data/big.bin", "rb");
    ASSERT_NE(stream, nullptr);
    std::string read(150'000, '\0');
    // The result counts whole items, 150 of 1000 bytes each, and not bytes.
    EXPECT_EQ(Libc::fread(read.data(), 1000, 150, stream), 150u) << "across buffer refills";
    EXPECT_EQ(read, content.substr(0, 150'000));
    // The stream got its buffer from the library during the first read.
    EXPECT_NE(stream->mode & FileOwnBuffer, 0);
    EXPECT_NE(stream->mode & FileReading, 0);

    // Relative to what the caller has consumed, 150'000, and not to where the descriptor stands
    // after reading ahead. The next read therefore starts at 149'990.
    EXPECT_EQ(Libc::fseek(stream, -10, 1), 0);
    char ten[10];
    EXPECT_EQ(Libc::fread(ten, 1, 10, stream), 10u);
    EXPECT_EQ(std::string(ten, 10), content.substr(149'990, 10)) << "read-ahead accounted for";
    EXPECT_EQ(Libc::fseek(stream, 5, 0), 0);
    EXPECT_EQ(Libc::fread(ten, 2, 5, stream), 5u);
    EXPECT_EQ(std::string(ten, 10), content.substr(5, 10));
    EXPECT_EQ(Libc::fseek(stream, -3, 2), 0);
    // Three bytes remain, which make one item of two bytes. The odd byte does not count as an
    // item.
    EXPECT_EQ(Libc::fread(ten, 2, 5, stream), 1u) << "one whole item, then the end";
    EXPECT_NE(stream->mode & FileEnd, 0);
    EXPECT_EQ(Libc::fread(ten, 1, 1, stream), 0u);
    // Only 0, 1 and 2 are valid origins: start, current position and end.
    EXPECT_EQ(Libc::fseek(stream, 0, 3), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(Libc::fseek(stream, 0, 0), 0);
    EXPECT_EQ(stream->mode & FileEnd, 0) << "a seek clears the end";
    EXPECT_EQ(Libc::fread(ten, 1, 2, stream), 2u);
    EXPECT_EQ(Libc::fclose(stream), 0);

    // Output the game's own code put in a buffer is written out by fflush.
    OrbisFILE* const out = Libc::fopen("/data/out.txt", "w");
    ASSERT_NE(out, nullptr);
    char pending[] = "written by the game";
    // Pending output is what lies between buffer_start and next, so the terminator of the array is
    // left out of the file.
    out->buffer_start = reinterpret_cast<std::uint8_t*>(pending);
    out->buffer_end = out->buffer_start + sizeof(pending);
    out->next = out->buffer_start + std::strlen(pending);
    out->mode |= FileWriting;
    // A null stream flushes all open ones, and this one is among them.
    EXPECT_EQ(Libc::fflush(nullptr), 0);
    EXPECT_EQ(::Test::ReadFile(root / "data/out.txt"), pending);
    EXPECT_EQ(out->mode & FileWriting, 0);
    // After a flush the write position is back at the start, so the same bytes cannot go out
    // twice.
    EXPECT_EQ(out->next, out->buffer_start);
    EXPECT_EQ(Libc::fflush(out), 0) << "nothing pending";
    // The array is a local that the stream does not own, so the record is pointed back at its
    // built-in byte before it is closed.
    out->buffer_start = &out->fallback;
    EXPECT_EQ(Libc::fclose(out), 0);
}

TEST_F(Streams, ReadPreparationRefusesWhatCannotBeRead) {
    OrbisFILE* const writer = Libc::fopen("/data/new.txt", "w");
    ASSERT_NE(writer, nullptr);
    // The stream was opened for writing only. The refusal also stays visible in its mode, as an
    // error and as an attempted read.
    EXPECT_EQ(_Frprep(writer), -1);
    EXPECT_NE(writer->mode & FileError, 0);
    EXPECT_NE(writer->mode & FileReadSeen, 0);
    EXPECT_EQ(Libc::fclose(writer), 0);

    OrbisFILE* const reader = Libc::fopen("/data/empty.bin", "r");
    ASSERT_NE(reader, nullptr);
    // Set before the first read, because that is when a buffer would be allocated.
    reader->mode |= FileNoBuffer;
    // 0 means the end was reached, while -1 means that reading failed.
    EXPECT_EQ(_Frprep(reader), 0);
    EXPECT_NE(reader->mode & FileEnd, 0);
    EXPECT_EQ(reader->buffer_start, &reader->fallback) << "told not to allocate";
    reader->mode |= FileRefused;
    // The end bit is cleared so that the next answer comes from FileRefused and is not the end of
    // file again.
    reader->mode &= static_cast<std::uint16_t>(~FileEnd);
    EXPECT_EQ(_Frprep(reader), -1);
    EXPECT_NE(reader->mode & FileError, 0);
    EXPECT_EQ(Libc::fclose(reader), 0);

    // A record the game keeps itself, never opened: closing it is harmless.
    OrbisFILE own{};
    // The call reports success even though errno is set to EBADF and there was no descriptor to
    // close. A null stream is an error.
    EXPECT_EQ(Libc::fclose(&own), 0);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    EXPECT_EQ(own.fd, -1);
    EXPECT_EQ(Libc::fclose(nullptr), -1);
}

TEST_F(Streams, PreparedFromADescriptorAndAKeptLock) {
    const int fd = Libraries::Kernel::posix_open("/data/file.txt", 0, 0);
    ASSERT_GE(fd, 3);
    // Reserves a slot in the stream table, which _Foprep then turns into an open stream around the
    // existing descriptor. No path is needed for that.
    OrbisFILE* const stream = _Fofind();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(_Foprep(nullptr, "r", stream, fd, 0, 0), stream);
    EXPECT_EQ(stream->fd, fd);
    char bytes[4];
    EXPECT_EQ(Libc::fread(bytes, 1, 4, stream), 4u);
    // A saved position: its offset plus the state bytes that come back with it.
    std::uint8_t saved[24] = {};
    const std::int64_t offset = 990;
    std::memcpy(saved, &offset, sizeof(offset));
    std::memset(saved + 8, 0x5A, 16);
    // The earlier read has filled the buffer, so restoring a position must also discard what was
    // read ahead.
    EXPECT_EQ(_Fspos(stream, saved, 0, 0), 0);
    EXPECT_EQ(stream->state[0], 0x5A);
    EXPECT_EQ(stream->state[15], 0x5A);
    char rest[20];
    // Ten bytes are left after offset 990, so the file is 1000 bytes long and the request for
    // twenty is cut short.
    EXPECT_EQ(Libc::fread(rest, 1, 20, stream), 10u);
    EXPECT_EQ(Libc::fclose(stream), 0);
    EXPECT_EQ(Libraries::Kernel::posix_close(fd), -1) << "fclose closed the descriptor";

    OrbisFILE* const refused = _Fofind();
    ASSERT_NE(refused, nullptr);
    // An unknown mode makes _Foprep fail and release the slot it was given, so the caller must not
    // use or close the record afterwards.
    EXPECT_EQ(_Foprep("/data/file.txt", "q", refused, -1, 0, 0), nullptr);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(StreamTableSize(), 0u);
    // A null record is reported as out of memory, so the result of a failed _Fofind can be passed
    // straight on.
    EXPECT_EQ(_Foprep("/data/file.txt", "r", nullptr, -1, 0, 0), nullptr);
    EXPECT_EQ(Errno(), POSIX_ENOMEM);

    // Returns a bare descriptor without a stream, so it is closed with posix_close and takes no
    // slot in the table.
    const int created = _Fopen("/data/private.bin", FileWrite | FileCreate, 1);
    ASSERT_GE(created, 3);
    EXPECT_EQ(Libraries::Kernel::posix_close(created), 0);
    EXPECT_TRUE(fs::exists(root / "data/private.bin"));
}

} // namespace
