/*
 * Computes the SHA-1 digest of a byte span in one call. Compress folds one 64-byte block into the
 * five-word state, so blocks must be fed in order. Sha1 reads the whole blocks straight from the
 * input, then runs the padded remainder from a local buffer and writes the state out as bytes.
 */
#include "common/sha1.h"

#include <bit>
#include <cstring>

namespace Common {
namespace {

// Built by shifts, so the host's byte order does not matter: 01 02 03 04 gives 0x01020304.
std::uint32_t BigEndianWord(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void Compress(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
    std::array<std::uint32_t, 80> w;
    for (int i = 0; i < 16; ++i) {
        w[i] = BigEndianWord(block + 4 * i);
    }
    for (int i = 16; i < 80; ++i) {
        w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f = 0, k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // Unsigned sums wrap modulo 2^32, as the algorithm requires. The sum is taken before the
        // words move down, while `a` and `e` still hold this round's values.
        const std::uint32_t next = std::rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = next;
    }
    // Adding to the old state, not replacing it, chains each block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

std::array<std::uint8_t, 20> Sha1(std::span<const std::uint8_t> bytes) {
    std::array<std::uint32_t, 5> state{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::size_t whole = bytes.size() / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64) {
        Compress(state, bytes.data() + at);
    }
    // The rest, the 0x80 marker and the bit length fill one block or two.
    std::array<std::uint8_t, 128> tail{};
    const std::size_t rest = bytes.size() - whole;
    // An empty span may have a null pointer, which memcpy must not be given.
    if (rest != 0) {
        std::memcpy(tail.data(), bytes.data() + whole, rest);
    }
    tail[rest] = 0x80;
    // The marker and the length need 9 bytes: a rest of 55 just fits one block, 56 needs two.
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (int i = 0; i < 8; ++i) {
        // Big-endian, ending at the last byte: 3 input bytes are 24 bits, so tail[63] is 0x18.
        tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    for (std::size_t at = 0; at < tail_size; at += 64) {
        Compress(state, tail.data() + at);
    }
    std::array<std::uint8_t, 20> digest;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
        }
    }
    return digest;
}

} // namespace Common
