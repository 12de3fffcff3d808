// Enciphers trophy entries the way the console stores them, for tests that need a package
// only the trophy key opens.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "core/file_format/trp.h"

namespace Test {

inline std::vector<std::uint8_t> AesCbcEncrypt(const std::uint8_t* key, const std::uint8_t* iv,
                                               const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out(in.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// An enciphered entry: IV, then the padded text under the package key (the NP communication
// id enciphered with the key-generation key).
inline std::vector<std::uint8_t>
EncipherTrophyEntry(const TrophyKey& secret, std::string_view np_comm_id, std::string_view text) {
    std::vector<std::uint8_t> id(16, 0);
    std::memcpy(id.data(), np_comm_id.data(), np_comm_id.size());
    const auto package_key = AesCbcEncrypt(secret.key.data(), secret.iv.data(), id);
    std::vector<std::uint8_t> plain(text.begin(), text.end());
    const std::size_t pad = 16 - plain.size() % 16;
    plain.insert(plain.end(), pad, static_cast<std::uint8_t>(pad));
    const std::vector<std::uint8_t> iv(16, 0x5A);
    std::vector<std::uint8_t> out = iv;
    const auto cipher = AesCbcEncrypt(package_key.data(), iv.data(), plain);
    out.insert(out.end(), cipher.begin(), cipher.end());
    return out;
}

// A key-generation key and IV made up for tests ("0123..." and "pqrs..." in ASCII), and the
// text of the trophy key setting that names them.
inline TrophyKey SampleTrophyKey() {
    TrophyKey secret;
    for (std::uint8_t i = 0; i < 16; ++i) {
        secret.key[i] = static_cast<std::uint8_t>(0x30 + i);
        secret.iv[i] = static_cast<std::uint8_t>(0x70 + i);
    }
    return secret;
}
inline constexpr std::string_view SampleTrophyKeyText =
    "303132333435363738393a3b3c3d3e3f707172737475767778797a7b7c7d7e7f";

} // namespace Test
