/*
 * Compares Common::Sha1 with fixed digests and with OpenSSL's SHA1 over the same bytes. Digests
 * are compared as lower case hex, so that a failure prints readable text.
 */
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "common/sha1.h"

namespace {

std::string DigestHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) {
        // Two digits a byte, so 0x0a becomes "0a" and a digest always has 40 characters.
        out += fmt::format("{:02x}", b);
    }
    return out;
}

std::span<const std::uint8_t> TextBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha1, PublishedVectors) {
    // Exactly 15,625 blocks of 64 bytes, so the padding needs a block of its own.
    const std::string million(1'000'000, 'a');
    const struct {
        std::string_view input;
        std::string_view digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        // 56 bytes: the length no longer fits the last block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DigestHex(Common::Sha1(TextBytes(c.input))), c.digest) << c.input.size() << " bytes";
    }
}

// Every length around one and two blocks, where the padding changes shape.
TEST(Sha1, AgreesWithOpenSslAtEveryLengthUpToThreeBlocks) {
    std::vector<std::uint8_t> input;
    for (std::size_t length = 0; length <= 192; ++length) {
        std::uint8_t expected[SHA_DIGEST_LENGTH];
        SHA1(input.data(), input.size(), expected);
        EXPECT_EQ(DigestHex(Common::Sha1(input)), DigestHex(expected)) << length << " bytes";
        // Appended after the comparison, so the input holds exactly length bytes in each round.
        // The values vary (11, 48, 85 and so on), so bytes taken in the wrong order change the
        // digest.
        input.push_back(static_cast<std::uint8_t>(length * 37 + 11));
    }
}

} // namespace
