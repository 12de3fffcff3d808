/*
 * Copies large blocks with 16-byte streaming stores and touches pages ahead of such writes.
 * StreamCopy aligns the destination, streams 64-byte and then 16-byte blocks, fences, and copies
 * the rest plainly. FaultInForStores overwrites a byte in each page, so it must run before the
 * data is stored.
 */
#include "common/stream_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <unistd.h>

namespace Common {

namespace {

// Below this, the copy's lines are few and the caches keep them anyway.
constexpr std::size_t SmallCopy = 4096;

} // namespace

void StreamCopy(void* to, const void* from, std::size_t count) {
    auto* d = static_cast<std::uint8_t*>(to);
    const auto* s = static_cast<const std::uint8_t*>(from);
    if (count < SmallCopy) {
        std::memcpy(d, s, count);
        return;
    }
    // The streaming stores need a 16-byte aligned destination; the bytes before the first such
    // address, and the tail, are copied plainly.
    const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(d) % 16) % 16;
    // A destination ending in 0x9 needs 16 - 9 = 7 bytes; the outer % 16 makes an aligned one need
    // 0.
    std::memcpy(d, s, head);
    d += head;
    s += head;
    count -= head;
    std::size_t at = 0;
    for (; at + 64 <= count; at += 64) {
        const auto* in = reinterpret_cast<const __m128i*>(s + at);
        auto* out = reinterpret_cast<__m128i*>(d + at);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i e = _mm_loadu_si128(in + 3);
        _mm_stream_si128(out, a);
        _mm_stream_si128(out + 1, b);
        _mm_stream_si128(out + 2, c);
        _mm_stream_si128(out + 3, e);
    }
    for (; at + 16 <= count; at += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + at),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)));
    }
    // Streaming stores are weakly ordered: without the fence another thread could see a later flag
    // before the data.
    _mm_sfence();
    std::memcpy(d + at, s + at, count - at);
}

void FaultInForStores(void* to, std::size_t count) {
    if (count == 0) {
        return;
    }
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(to);
    // The last byte, not the end: with 4096-byte pages, start 4090 and count 10 give 4099, so
    // bytes 4090 and 4096 are zeroed.
    const std::uintptr_t last = start + count - 1;
    for (std::uintptr_t p = start / page; p <= last / page; ++p) {
        *reinterpret_cast<volatile std::uint8_t*>(std::max(start, p * page)) = 0;
    }
}

} // namespace Common
