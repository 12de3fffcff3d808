// Writes game archives (PSARC) as the dump reference check reads them: a header, the entries'
// name digests and sizes, and a manifest in zlib blocks. Members carry no data: the check never
// reads it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

namespace Test::Psarc {

using Bytes = std::vector<std::uint8_t>;
using NameDigest = std::array<std::uint8_t, 16>;

inline std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0xF];
    }
    return text;
}

inline NameDigest Md5(std::string_view text) {
    NameDigest digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

inline std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return Hex(digest);
}

struct Member {
    std::string path;
    std::uint64_t size = 0;
    // The name digest the entry carries; the MD5 of the path when not given.
    std::optional<NameDigest> digest;

    NameDigest Digest() const {
        return digest ? *digest : Md5(path);
    }
};

struct Layout {
    std::string magic = "PSAR";
    std::uint32_t entry_size = 30;
    std::uint32_t block_size = 65536;
    // Header fields written as given instead of the true ones.
    std::optional<std::uint32_t> toc_length;
    std::optional<std::uint32_t> entry_count;
    std::optional<std::uint32_t> block_size_field;
    // The manifest's text instead of the members' paths.
    std::optional<std::string> manifest;
    // A stored size for the manifest's first block instead of the true one.
    std::optional<std::uint64_t> first_block_stored;
    bool compress = true;
    // Blocks are stored compressed even where that makes them larger.
    bool always_compress = false;
};

inline void PutBig(Bytes& out, std::size_t at, std::uint64_t value, std::size_t count) {
    for (std::size_t i = count; i-- > 0;) {
        out[at + i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

inline std::string ManifestOf(const std::vector<Member>& members) {
    std::string text;
    for (std::size_t i = 0; i < members.size(); ++i) {
        text += members[i].path;
        if (i + 1 < members.size()) {
            text += '\n';
        }
    }
    return text;
}

inline Bytes Make(const std::vector<Member>& members, const Layout& layout = {}) {
    const std::string manifest = layout.manifest ? *layout.manifest : ManifestOf(members);
    const std::uint64_t block = layout.block_size;
    const std::uint64_t width = block <= 0x10000 ? 2 : block <= 0x1000000 ? 3 : 4;
    std::vector<Bytes> pieces;
    std::vector<std::uint64_t> values;
    for (std::uint64_t at = 0; at < manifest.size(); at += block) {
        const std::uint64_t raw = std::min<std::uint64_t>(block, manifest.size() - at);
        Bytes piece(manifest.begin() + at, manifest.begin() + at + raw);
        std::uint64_t value = raw == block ? 0 : raw;
        if (layout.compress) {
            uLongf length = compressBound(static_cast<uLong>(raw));
            Bytes packed(length);
            compress2(packed.data(), &length, piece.data(), static_cast<uLong>(raw), 9);
            if (length < raw || layout.always_compress) {
                packed.resize(length);
                piece = std::move(packed);
                value = length;
            }
        }
        pieces.push_back(std::move(piece));
        values.push_back(value);
    }
    if (layout.first_block_stored && !values.empty()) {
        values[0] = *layout.first_block_stored;
    }
    const std::uint64_t count = members.size() + 1;
    const std::uint64_t table = 32 + layout.entry_size * count;
    const std::uint64_t toc_length = table + width * pieces.size();
    Bytes out(toc_length, 0);
    std::copy_n(layout.magic.begin(), std::min<std::size_t>(4, layout.magic.size()), out.begin());
    PutBig(out, 4, 0x00010004, 4);
    std::copy_n("zlib", 4, out.begin() + 8);
    PutBig(out, 12, layout.toc_length.value_or(static_cast<std::uint32_t>(toc_length)), 4);
    PutBig(out, 16, layout.entry_size, 4);
    PutBig(out, 20, layout.entry_count.value_or(static_cast<std::uint32_t>(count)), 4);
    PutBig(out, 24, layout.block_size_field.value_or(layout.block_size), 4);
    // Entry 0, the manifest, with its blocks right after the table of contents.
    PutBig(out, 32 + 20, manifest.size(), 5);
    PutBig(out, 32 + 25, toc_length, 5);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::size_t at = 32 + layout.entry_size * (i + 1);
        const NameDigest digest = members[i].Digest();
        std::copy(digest.begin(), digest.end(), out.begin() + at);
        PutBig(out, at + 16, pieces.size(), 4);
        PutBig(out, at + 20, members[i].size, 5);
    }
    for (std::size_t b = 0; b < pieces.size(); ++b) {
        PutBig(out, table + b * width, values[b], width);
        out.insert(out.end(), pieces[b].begin(), pieces[b].end());
    }
    return out;
}

// The SHA-256 of an archive's table of contents, as the reference list gives it.
inline std::string TocSha256(const Bytes& archive) {
    std::uint64_t length = 0;
    for (int i = 12; i < 16; ++i) {
        length = (length << 8) | archive[i];
    }
    return Sha256Hex({archive.data(), std::min<std::uint64_t>(length, archive.size())});
}

// Writes the archive, then makes the file `size` bytes long (sparse) when that is larger.
inline bool Write(const std::filesystem::path& path, const Bytes& bytes, std::uint64_t size = 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (ok && size > bytes.size()) {
        ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    }
    return ::close(fd) == 0 && ok;
}

} // namespace Test::Psarc
