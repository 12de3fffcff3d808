/*
 * Supplies the C library functions that need no stream state, and enters the whole library into
 * the symbol table. Most math, memory and string entries forward straight to the host, while the
 * locks translate to the kernel's mutex calls and reduce their errors to 0 or 1. The checked
 * copies validate sizes first and leave an emptied destination when a copy is refused but the
 * destination is usable. Registration covers two main library names and hands the streams and the
 * formatter to their own registration functions.
 */
#include "core/libraries/libc_internal/libc_internal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "common/logging/log.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/libraries/libs.h"

namespace Libraries::LibcInternal {

namespace LibcDetail {

constexpr const char* LibraryName = "libSceLibcInternal";
constexpr const char* LibcName = "libc";
// Used for a single entry, the heap trace record.
constexpr const char* ExtName = "libSceLibcInternalExt";
// Sizes beyond this come from a sign error, not from a real buffer.
constexpr std::size_t MaxObjectSize = SIZE_MAX >> 1;
// The console's error numbers the checked copies report.
constexpr int ErrorInval = 22;
// Reported when the data or its terminator does not fit; null pointers and impossible sizes give
// ErrorInval instead.
constexpr int ErrorRange = 34;
// Mutex names are cut to this many characters, prefix included.
constexpr std::size_t MaxMutexName = 31;

// Both move, as the console's memcpy does.
void* LibcMemcpy(void* destination, const void* source, std::size_t count) {
    return std::memmove(destination, source, count);
}

// Eight bytes at a time; the difference of the first bytes that differ, taken as unsigned.
int LibcMemcmp(const void* a, const void* b, std::size_t count) {
    const auto* left = static_cast<const std::uint8_t*>(a);
    const auto* right = static_cast<const std::uint8_t*>(b);
    std::size_t at = 0;
    // Stops at a differing block without stepping past it, so the byte loop below starts at that
    // block and finds the exact byte. With count 11 and a difference at byte 9, the first block
    // matches, at becomes 8, and the byte loop ends at 9. Bytes 0x80 and 0x01 there give 127.
    for (; at + 8 <= count; at += 8) {
        std::uint64_t x;
        std::uint64_t y;
        // Loading through memcpy lets both pointers have any alignment.
        std::memcpy(&x, left + at, 8);
        std::memcpy(&y, right + at, 8);
        if (x != y) {
            break;
        }
    }
    for (; at < count; ++at) {
        if (left[at] != right[at]) {
            return static_cast<int>(left[at]) - static_cast<int>(right[at]);
        }
    }
    return 0;
}

// Either result pointer may be null; that half is then not computed.
void Sincos(double x, double* sine, double* cosine) {
    if (sine != nullptr) {
        *sine = std::sin(x);
    }
    if (cosine != nullptr) {
        *cosine = std::cos(x);
    }
}

void Sincosf(float x, float* sine, float* cosine) {
    if (sine != nullptr) {
        *sine = std::sin(x);
    }
    if (cosine != nullptr) {
        *cosine = std::cos(x);
    }
}

// The distance from a up to b, held at zero when b is not above a: 3 and 10 give 7, 10 and 3 give
// 0. The first argument is ignored.
std::size_t Nnl(std::uint64_t, std::uint64_t a, std::uint64_t b) {
    return a < b ? static_cast<std::size_t>(b - a) : 0;
}

// Two zero blocks whose addresses the trace record hands out.
alignas(16) std::uint8_t trace_blocks[2][16] = {};

// Writes bytes 12 to 31 of the record, so it must have at least 32 bytes; bytes 0 to 11 stay as
// the caller left them. The fields go in through memcpy because the record comes as plain bytes
// with no promised alignment.
int HeapGetTraceInfo(std::uint8_t* record) {
    if (record == nullptr) {
        return ErrorInval;
    }
    const std::uint32_t zero = 0;
    std::memcpy(record + 12, &zero, sizeof(zero));
    const std::uint64_t first = reinterpret_cast<std::uint64_t>(trace_blocks[0]);
    const std::uint64_t second = reinterpret_cast<std::uint64_t>(trace_blocks[1]);
    std::memcpy(record + 16, &first, sizeof(first));
    std::memcpy(record + 24, &second, sizeof(second));
    return 0;
}

// The host's math functions, each under one name whatever overloads the host has.
double Sin(double x) {
    return std::sin(x);
}
// The float argument selects the host's float overload, here and in the other functions ending in
// f, so the value does not pass through double.
float Sinf(float x) {
    return std::sin(x);
}
double Cos(double x) {
    return std::cos(x);
}
float Cosf(float x) {
    return std::cos(x);
}
double Tan(double x) {
    return std::tan(x);
}
float Tanf(float x) {
    return std::tan(x);
}
double Asin(double x) {
    return std::asin(x);
}
float Asinf(float x) {
    return std::asin(x);
}
double Acos(double x) {
    return std::acos(x);
}
float Acosf(float x) {
    return std::acos(x);
}
double Atan(double x) {
    return std::atan(x);
}
float Atanf(float x) {
    return std::atan(x);
}
double Atan2(double y, double x) {
    return std::atan2(y, x);
}
float Atan2f(float y, float x) {
    return std::atan2(y, x);
}
double Exp(double x) {
    return std::exp(x);
}
float Expf(float x) {
    return std::exp(x);
}
double Exp2(double x) {
    return std::exp2(x);
}
float Exp2f(float x) {
    return std::exp2(x);
}
double Pow(double x, double y) {
    return std::pow(x, y);
}
float Powf(float x, float y) {
    return std::pow(x, y);
}
double Log(double x) {
    return std::log(x);
}
float Logf(float x) {
    return std::log(x);
}
double Log10(double x) {
    return std::log10(x);
}
float Log10f(float x) {
    return std::log10(x);
}

// The host's memory and string functions.
void* Memmove(void* d, const void* s, std::size_t n) {
    return std::memmove(d, s, n);
}
void* Memset(void* d, int c, std::size_t n) {
    return std::memset(d, c, n);
}
int Memcmp(const void* a, const void* b, std::size_t n) {
    return std::memcmp(a, b, n);
}
// Unlike LibcMemcpy, this needs ranges that do not overlap.
void* Memcpy(void* d, const void* s, std::size_t n) {
    return std::memcpy(d, s, n);
}
int Strcmp(const char* a, const char* b) {
    return std::strcmp(a, b);
}
int Strncmp(const char* a, const char* b, std::size_t n) {
    return std::strncmp(a, b, n);
}
std::size_t Strlen(const char* s) {
    return std::strlen(s);
}
// Writes no terminator when the source has n or more characters; strncpy_s below does terminate.
char* Strncpy(char* d, const char* s, std::size_t n) {
    return std::strncpy(d, s, n);
}
char* Strcat(char* d, const char* s) {
    return std::strcat(d, s);
}
const char* Strchr(const char* s, int c) {
    return std::strchr(s, c);
}

// A string buffer the checked calls may write their terminator into.
bool StringRoom(const char* destination, std::size_t destination_size) {
    // Size 0 is refused because even an empty string needs one byte. A size of -1 turned into
    // size_t lies above MaxObjectSize and is refused too.
    return destination != nullptr && destination_size != 0 && destination_size <= MaxObjectSize;
}

// The checked copies' first steps: 0 to go on, else what they answer (an empty string left
// behind where there is room for one).
int CheckStringCopy(char* destination, std::size_t destination_size, const char* source) {
    // Must come before the source check, which writes to destination[0] and so needs a destination
    // with room.
    if (!StringRoom(destination, destination_size)) {
        return ErrorInval;
    }
    if (source == nullptr) {
        destination[0] = '\0';
        return ErrorInval;
    }
    return 0;
}

} // namespace LibcDetail

int _Mtxinit(MutexHandle* mutex, const char* name) {
    using namespace Libraries::Kernel;
    // The prefix takes 9 characters with its underscore, so 22 characters of the given name
    // survive the cut: a 25-character name loses its last 3. A null name gives the bare prefix
    // without the underscore.
    std::string full = name != nullptr ? std::string{"SceLibcI_"} + name : "SceLibcI";
    if (full.size() > LibcDetail::MaxMutexName) {
        full.resize(LibcDetail::MaxMutexName);
    }
    PthreadMutexAttrT attr = nullptr;
    if (posix_pthread_mutexattr_init(&attr) != 0) {
        return 1;
    }
    // Recursive, so a thread that holds the lock can take it again, as when a game locks a stream
    // itself and then reads from it.
    int result = posix_pthread_mutexattr_settype(&attr, PthreadMutexRecursive);
    if (result == 0) {
        result = posix_pthread_mutex_init_named(mutex, &attr, full.c_str());
    }
    // Runs whether or not the mutex was made, since the attribute exists by now; its own result
    // does not change the answer.
    posix_pthread_mutexattr_destroy(&attr);
    return result == 0 ? 0 : 1;
}

// Callers see 0 for success and 1 for any kernel error; the kernel's error number is not passed
// on. The unlock and destroy calls do the same.
int _Mtxlock(MutexHandle* mutex) {
    return Libraries::Kernel::posix_pthread_mutex_lock(mutex) == 0 ? 0 : 1;
}

int _Mtxunlock(MutexHandle* mutex) {
    return Libraries::Kernel::posix_pthread_mutex_unlock(mutex) == 0 ? 0 : 1;
}

int _Mtxdst(MutexHandle* mutex) {
    return Libraries::Kernel::posix_pthread_mutex_destroy(mutex) == 0 ? 0 : 1;
}

int memcpy_s(void* destination, std::size_t destination_size, const void* source,
             std::size_t count) {
    using namespace LibcDetail;
    // Unlike the string calls, a destination size of 0 passes here: a count of 0 then succeeds,
    // and a larger count gives ErrorRange with nothing written.
    if (destination == nullptr || destination_size > MaxObjectSize) {
        return ErrorInval;
    }
    // A refused copy clears the whole destination, not just its first byte. Asking for 12 bytes
    // into 8 zeroes all 8 and returns 34. A null source is refused even when count is 0.
    if (source == nullptr || count > destination_size) {
        std::memset(destination, 0, destination_size);
        return source == nullptr ? ErrorInval : ErrorRange;
    }
    std::memmove(destination, source, count);
    return 0;
}

int strcpy_s(char* destination, std::size_t destination_size, const char* source) {
    using namespace LibcDetail;
    if (const int refused = CheckStringCopy(destination, destination_size, source); refused != 0) {
        return refused;
    }
    // Looks at no more than destination_size characters of the source, and reaching that limit
    // means that the terminator would not fit. With size 4, "abc" has length 3 and is copied with
    // its terminator; "abcd" reaches 4, so the destination is emptied and 34 returned.
    const std::size_t length = ::strnlen(source, destination_size);
    if (length == destination_size) {
        destination[0] = '\0';
        return ErrorRange;
    }
    std::memmove(destination, source, length + 1);
    return 0;
}

int strcat_s(char* destination, std::size_t destination_size, const char* source) {
    using namespace LibcDetail;
    if (!StringRoom(destination, destination_size)) {
        return ErrorInval;
    }
    // Equals destination_size when the destination holds no terminator, in which case there is no
    // end to append to.
    const std::size_t used = ::strnlen(destination, destination_size);
    if (source == nullptr || used == destination_size) {
        destination[0] = '\0';
        return source == nullptr ? ErrorInval : ErrorRange;
    }
    // The remaining room counts the terminator. With size 8 and "abcde" present, 3 bytes remain:
    // "fg" fits, while "fgh" empties the whole string, the old text included.
    const std::size_t length = ::strnlen(source, destination_size - used);
    if (length == destination_size - used) {
        destination[0] = '\0';
        return ErrorRange;
    }
    std::memmove(destination + used, source, length + 1);
    return 0;
}

int strncpy_s(char* destination, std::size_t destination_size, const char* source,
              std::size_t count) {
    using namespace LibcDetail;
    if (const int refused = CheckStringCopy(destination, destination_size, source); refused != 0) {
        return refused;
    }
    // A source cut short by count is a success; running out of destination is not. With size 4 and
    // source "abcdef", count 3 stores "abc" and returns 0, but count 4 leaves no byte for the
    // terminator and returns 34.
    const std::size_t length = ::strnlen(source, std::min(count, destination_size));
    if (length == destination_size) {
        destination[0] = '\0';
        return ErrorRange;
    }
    std::memmove(destination, source, length);
    // Written separately because a source cut by count has no terminator at this place.
    destination[length] = '\0';
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    using namespace LibcDetail;
    // Each of the two helpers carries its library name, so one id can be registered under both, as
    // the memory functions are below.
    const LibExports add{sym, LibraryName};
    const LibExports libc{sym, LibcName};
    // Math.
    add("H8ya2H00jbI", Sin);
    add("Q4rRL34CEeE", Sinf);
    add("2WE3BTYVwKM", Cos);
    add("-P6FNMzk2Kc", Cosf);
    add("T7uyNqP7vQA", Tan);
    add("ZE6RNL+eLbk", Tanf);
    add("7Ly52zaL44Q", Asin);
    add("GZWjF-YIFFk", Asinf);
    add("JBcgYuW8lPU", Acos);
    add("QI-x0SL8jhw", Acosf);
    add("OXmauLdQ8kY", Atan);
    add("weDug8QD-lE", Atanf);
    add("HUbZmOnT-Dg", Atan2);
    add("EH-x713A99c", Atan2f);
    add("NVadfnzQhHQ", Exp);
    add("8zsu04XNsZ4", Expf);
    add("dnaeGXbjP6E", Exp2);
    add("wuAQt-j+p4o", Exp2f);
    add("9LCjpWyQ5Zc", Pow);
    add("1D0H2KNjshE", Powf);
    add("rtV7-jWC6Yg", Log);
    add("RQXLbdT2lc4", Logf);
    add("WuMbPBKN1TU", Log10);
    add("lhpd6Wk6ccs", Log10f);
    add("jMB7EFyu30Y", Sincos);
    add("pztV4AF18iI", Sincosf);
    // Strings.
    add("Ovb2dSJOAuE", Strcmp);
    add("aesyjrHVWy4", Strncmp);
    add("j4ViWNHEgww", Strlen);
    add("6sJWiWSRuqk", Strncpy);
    add("Ls4tzzhimqQ", Strcat);
    add("ob5xAW4ln-0", Strchr);
    add("5Xa2ACNECdo", strcpy_s);
    add("K+gcnFFJKVc", strcat_s);
    add("YNzNkJzYqEg", strncpy_s);
    // Memory.
    add("Q3VBxCXhUHs", Memcpy);
    add("+P6FRGH4LfA", Memmove);
    add("8zTFvBIAIN8", Memset);
    add("DfivPArhucg", Memcmp);
    add("NFLs+dRJGNg", memcpy_s);
    // Under this library name the same ids lead to the overlapping copy and the block-wise
    // compare, while move and set are shared with the other library.
    libc("Q3VBxCXhUHs", LibcMemcpy);
    libc("+P6FRGH4LfA", Memmove);
    libc("8zTFvBIAIN8", Memset);
    libc("DfivPArhucg", LibcMemcmp);
    add("NWtTN10cJzE", ExtName, HeapGetTraceInfo);
    // Streams and the formatter.
    RegisterStreams(sym);
    add("Ss3108pBuZY", Nnl);
    RegisterFormatter(sym);
    // The locks.
    add("z7STeF6abuU", _Mtxinit);
    add("pE4Ot3CffW0", _Mtxlock);
    add("cMwgSSmpE5o", _Mtxunlock);
    add("LaPaA6mYA38", _Mtxdst);
}

} // namespace Libraries::LibcInternal
