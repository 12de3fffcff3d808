#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <pugixml.hpp>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/string_util.h"
#include "common/xml_depth.h"
#include "core/file_format/trp.h"

namespace TrpDetail {

constexpr std::uint8_t Magic[4] = {0xDC, 0xA2, 0x4D, 0x00};
constexpr std::uint32_t MinVersion = 1;
constexpr std::uint32_t MaxVersion = 3;
constexpr std::size_t NameSize = 32;
constexpr std::uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t AesBlock = 16;
// Enough of an entry to tell a picture or a plain document from the rest.
constexpr std::size_t HeadBytes = 8;
constexpr std::uint64_t CopyPiece = 64 << 10;

std::uint64_t ReadBe(std::span<const std::uint8_t> data, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | data[at + i];
    }
    return value;
}

bool StartsWith(std::span<const std::uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() &&
           std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

bool IsPng(std::span<const std::uint8_t> data) {
    return data.size() >= sizeof(PngSignature) &&
           std::memcmp(data.data(), PngSignature, sizeof(PngSignature)) == 0;
}

bool IsPlainXml(std::span<const std::uint8_t> data) {
    return StartsWith(data, "<?xml") || StartsWith(data, "<!--");
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Entry names become file names: plain names only, nothing that climbs or hides.
bool IsSafeName(std::string_view name) {
    if (name.empty() || name.front() == '.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

// Enciphered configuration and trophy lists are stored as ".ESFM" (or ".SFM") and written out
// as ".XML".
std::string XmlName(std::string_view name) {
    const std::string upper = Upper(name);
    for (std::string_view ext : {std::string_view{".ESFM"}, std::string_view{".SFM"}}) {
        if (EndsWith(upper, ext)) {
            return std::string(name.substr(0, name.size() - ext.size())) + ".XML";
        }
    }
    return std::string(name);
}

bool IsXmlName(std::string_view name) {
    const std::string upper = Upper(name);
    return EndsWith(upper, ".XML") || EndsWith(upper, ".ESFM") || EndsWith(upper, ".SFM");
}

bool AesCbc(bool encrypt, const std::array<std::uint8_t, 16>& key, const std::uint8_t* iv,
            const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    if (size % AesBlock != 0 || size > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    int length = 0;
    int final_length = 0;
    const bool ok =
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, out, &length, in, static_cast<int>(size)) == 1 &&
        EVP_CipherFinal_ex(ctx, out + length, &final_length) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok && static_cast<std::size_t>(length + final_length) == size;
}

// The per-package key: the NP communication id, zero-padded to one block, enciphered with the
// key-generation key.
std::optional<std::array<std::uint8_t, 16>> DeriveKey(const TrophyKey& secret,
                                                      std::string_view np_comm_id) {
    std::array<std::uint8_t, 16> id{};
    std::memcpy(id.data(), np_comm_id.data(), std::min(np_comm_id.size(), id.size()));
    std::array<std::uint8_t, 16> key{};
    if (!AesCbc(true, secret.key, secret.iv.data(), id.data(), id.size(), key.data())) {
        return std::nullopt;
    }
    return key;
}

// 16 bytes of IV, then the ciphertext. The text must start with '<' once deciphered.
std::optional<std::vector<std::uint8_t>> Decipher(const std::array<std::uint8_t, 16>& key,
                                                  std::span<const std::uint8_t> data) {
    if (data.size() <= AesBlock || (data.size() - AesBlock) % AesBlock != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> plain(data.size() - AesBlock);
    if (!AesCbc(false, key, data.data(), data.data() + AesBlock, plain.size(), plain.data())) {
        return std::nullopt;
    }
    const std::uint8_t pad = plain.back();
    if (pad >= 1 && pad <= AesBlock &&
        std::all_of(plain.end() - pad, plain.end(), [pad](std::uint8_t b) { return b == pad; })) {
        plain.resize(plain.size() - pad);
    }
    while (!plain.empty() && plain.back() == 0) {
        plain.pop_back();
    }
    if (plain.empty() || plain.front() != '<') {
        return std::nullopt;
    }
    return plain;
}

// Creates the file exclusively and without following links; -1 (logged) when that fails.
int CreateNewFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        LOG_ERROR(Common_Filesystem, "TRP: cannot create {}: {}", path.string(),
                  std::strerror(errno));
    }
    return fd;
}

bool WriteChunk(int fd, const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    if (!Common::FS::WriteAll(
            fd, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
        LOG_ERROR(Common_Filesystem, "TRP: cannot write {}: {}", path.string(),
                  std::strerror(errno));
        return false;
    }
    return true;
}

bool WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    const int fd = CreateNewFile(path);
    if (fd < 0) {
        return false;
    }
    const bool written = WriteChunk(fd, path, data);
    return ::close(fd) == 0 && written;
}

// Copies `size` bytes of the package from `offset` into a new file a piece at a time.
bool CopyToNewFile(Common::FS::IOFile& package, std::uint64_t offset, std::uint64_t size,
                   const std::filesystem::path& path) {
    if (!package.Seek(static_cast<std::int64_t>(offset))) {
        return false;
    }
    const int fd = CreateNewFile(path);
    if (fd < 0) {
        return false;
    }
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(size, CopyPiece)));
    bool ok = true;
    for (std::uint64_t left = size; ok && left != 0;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        ok = package.ReadRaw(piece.data(), count) == count &&
             WriteChunk(fd, path, std::span(piece.data(), count));
        left -= count;
    }
    return ::close(fd) == 0 && ok;
}

// Whether a document nests deeper than a trophy file does. It need not parse: what parsed
// before an error counts.
bool NestsTooDeep(std::span<const std::uint8_t> text) {
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    return Common::Xml::NestsDeeperThan(document, TRP::MaxXmlDepth);
}

// A private folder (mode 0700, fresh name) inside `parent`.
std::optional<std::filesystem::path> MakePrivateFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / ".trp-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        LOG_ERROR(Common_Filesystem, "TRP: cannot create a staging folder in {}: {}",
                  parent.string(), std::strerror(errno));
        return std::nullopt;
    }
    return std::filesystem::path(pattern);
}

// Removes the staging folder whatever happens.
class StagingGuard {
public:
    explicit StagingGuard(std::filesystem::path path_) : path(std::move(path_)) {}
    ~StagingGuard() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;

private:
    std::filesystem::path path;
};

} // namespace TrpDetail

std::optional<TrophyKey> TrophyKey::FromHex(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    if (text.size() != 32 && text.size() != 64) {
        return std::nullopt;
    }
    TrophyKey result;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = Common::HexDigitValue(text[i]);
        const int low = Common::HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        const auto byte = static_cast<std::uint8_t>(high << 4 | low);
        if (i < 32) {
            result.key[i / 2] = byte;
        } else {
            result.iv[(i - 32) / 2] = byte;
        }
    }
    return result;
}

bool TRP::IsValidNpCommId(std::string_view id) {
    if (id.empty() || id.size() > 16) {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

std::optional<std::vector<TRP::Entry>> TRP::ReadIndex(std::span<const std::uint8_t> data,
                                                      std::uint64_t file_size) {
    using namespace TrpDetail;
    if (data.size() < HeaderSize || file_size < HeaderSize) {
        LOG_ERROR(Common_Filesystem, "TRP: {} bytes are too few for the header", data.size());
        return std::nullopt;
    }
    if (std::memcmp(data.data(), Magic, sizeof(Magic)) != 0) {
        LOG_ERROR(Common_Filesystem, "TRP: wrong magic");
        return std::nullopt;
    }
    const auto version = static_cast<std::uint32_t>(ReadBe(data, 0x04, 4));
    if (version < MinVersion || version > MaxVersion) {
        LOG_ERROR(Common_Filesystem, "TRP: unknown version {}", version);
        return std::nullopt;
    }
    const std::uint64_t declared_size = ReadBe(data, 0x08, 8);
    if (declared_size > file_size) {
        LOG_ERROR(Common_Filesystem, "TRP: the package says {} bytes but has {}", declared_size,
                  file_size);
        return std::nullopt;
    }
    const std::uint64_t count = ReadBe(data, 0x10, 4);
    const std::uint64_t entry_size = ReadBe(data, 0x14, 4);
    if (entry_size != EntrySize) {
        LOG_ERROR(Common_Filesystem, "TRP: unexpected entry size {:#x}", entry_size);
        return std::nullopt;
    }
    const std::uint64_t table_end = HeaderSize + count * EntrySize; // count < 2^32: no overflow
    if (table_end > file_size || table_end > data.size()) {
        LOG_ERROR(Common_Filesystem, "TRP: the table of {} entries lies past the end", count);
        return std::nullopt;
    }

    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(HeaderSize + i * EntrySize);
        const auto* name = reinterpret_cast<const char*>(data.data() + at);
        const auto* nul = static_cast<const char*>(std::memchr(name, '\0', NameSize));
        if (nul == nullptr) {
            LOG_ERROR(Common_Filesystem, "TRP: the name of entry {} has no end", i);
            return std::nullopt;
        }
        Entry entry{std::string(name, nul), ReadBe(data, at + 0x20, 8), ReadBe(data, at + 0x28, 8),
                    static_cast<std::uint32_t>(ReadBe(data, at + 0x30, 4))};
        if (!IsSafeName(entry.name)) {
            LOG_ERROR(Common_Filesystem, "TRP: entry {} has the unusable name \"{}\"", i,
                      entry.name);
            return std::nullopt;
        }
        if (entry.offset > file_size || entry.size > file_size - entry.offset) {
            LOG_ERROR(Common_Filesystem, "TRP: the data of entry {} lies past the end", entry.name);
            return std::nullopt;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool TRP::Extract(const std::filesystem::path& trp_path, std::string_view np_comm_id,
                  const std::filesystem::path& destination, const std::optional<TrophyKey>& key) {
    using namespace TrpDetail;
    if (!IsValidNpCommId(np_comm_id)) {
        LOG_ERROR(Common_Filesystem, "TRP: refusing the malformed NP communication id \"{}\"",
                  np_comm_id);
        return false;
    }
    // Opened as a regular file only: a pipe would hold the start until something wrote to it.
    const Common::FS::OpenedFile opened = Common::FS::OpenRegularFile(trp_path, O_RDONLY);
    Common::FS::IOFile file;
    if (opened.fd < 0 || file.Adopt(opened.fd, trp_path, Common::FS::FileAccessMode::Read) != 0) {
        LOG_ERROR(Common_Filesystem, "TRP: cannot open {}: {}", trp_path.string(),
                  opened.fd < 0 ? opened.error.Text() : "no stream");
        return false;
    }
    const std::uint64_t file_size = file.GetSize();
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min(file_size, HeaderSize)));
    if (file.ReadRaw(head.data(), head.size()) != head.size()) {
        LOG_ERROR(Common_Filesystem, "TRP: cannot read {}", trp_path.string());
        return false;
    }
    if (head.size() == HeaderSize) {
        // Read the table too when it fits the file; ReadIndex judges the rest.
        const std::uint64_t table = ReadBe(head, 0x10, 4) * EntrySize;
        if (table <= file_size - HeaderSize) {
            head.resize(static_cast<std::size_t>(HeaderSize + table));
            if (file.ReadRaw(head.data() + HeaderSize, table) != table) {
                LOG_ERROR(Common_Filesystem, "TRP: cannot read {}", trp_path.string());
                return false;
            }
        }
    }
    const auto entries = ReadIndex(head, file_size);
    if (!entries) {
        LOG_ERROR(Common_Filesystem, "TRP: {} is not a usable trophy package", trp_path.string());
        return false;
    }

    std::error_code ec;
    const std::filesystem::path parent =
        destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path();
    std::filesystem::create_directories(parent, ec);
    const auto staging = MakePrivateFolder(parent);
    if (!staging) {
        return false;
    }
    StagingGuard guard(*staging);
    if (!std::filesystem::create_directory(*staging / "Icons", ec) ||
        !std::filesystem::create_directory(*staging / "Xml", ec)) {
        LOG_ERROR(Common_Filesystem, "TRP: cannot create folders in {}", staging->string());
        return false;
    }

    std::optional<std::array<std::uint8_t, 16>> package_key;
    if (key) {
        package_key = DeriveKey(*key, np_comm_id);
    }
    // Staged files by their place below the destination.
    std::vector<std::filesystem::path> staged;
    std::size_t skipped = 0;
    for (const Entry& entry : *entries) {
        // Only the first bytes are read before the entry's kind, and so its bound, is known.
        std::array<std::uint8_t, HeadBytes> head_bytes{};
        const std::span<const std::uint8_t> head(
            head_bytes.data(),
            static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, HeadBytes)));
        if (!file.Seek(static_cast<std::int64_t>(entry.offset)) ||
            file.ReadRaw(head_bytes.data(), head.size()) != head.size()) {
            LOG_ERROR(Common_Filesystem, "TRP: cannot read entry {}", entry.name);
            return false;
        }
        const bool picture = IsPng(head);
        const bool plain = !picture && IsPlainXml(head);
        if (!picture && !plain && !IsXmlName(entry.name)) {
            LOG_DEBUG(Common_Filesystem, "TRP: entry {} is neither a picture nor XML; skipped",
                      entry.name);
            continue;
        }
        if (!picture && !plain && !package_key) {
            ++skipped;
            continue;
        }
        if (entry.size > MaxEntryBytes) {
            LOG_ERROR(Common_Filesystem,
                      "TRP: entry {} of {} holds {} bytes, more than a trophy file's {}; the "
                      "package is refused",
                      entry.name, trp_path.string(), entry.size, MaxEntryBytes);
            return false;
        }
        if (picture) {
            std::filesystem::path place = std::filesystem::path("Icons") / entry.name;
            if (!CopyToNewFile(file, entry.offset, entry.size, *staging / place)) {
                LOG_ERROR(Common_Filesystem, "TRP: cannot copy entry {}", entry.name);
                return false;
            }
            staged.push_back(std::move(place));
            continue;
        }
        std::vector<std::uint8_t> data(static_cast<std::size_t>(entry.size));
        if (!file.Seek(static_cast<std::int64_t>(entry.offset)) ||
            file.ReadRaw(data.data(), data.size()) != data.size()) {
            LOG_ERROR(Common_Filesystem, "TRP: cannot read entry {}", entry.name);
            return false;
        }
        std::span<const std::uint8_t> contents = data;
        std::optional<std::vector<std::uint8_t>> deciphered;
        if (!plain) {
            deciphered = Decipher(*package_key, data);
            if (!deciphered) {
                LOG_ERROR(Common_Filesystem, "TRP: cannot decipher entry {} of {}", entry.name,
                          trp_path.string());
                return false;
            }
            contents = *deciphered;
        }
        // Every later reader walks and rewrites these level by level.
        if (NestsTooDeep(contents)) {
            LOG_ERROR(Common_Filesystem,
                      "TRP: entry {} of {} nests deeper than {} levels; the package is refused",
                      entry.name, trp_path.string(), MaxXmlDepth);
            return false;
        }
        std::filesystem::path place = std::filesystem::path("Xml") / XmlName(entry.name);
        if (!WriteNewFile(*staging / place, contents)) {
            return false;
        }
        staged.push_back(std::move(place));
    }
    if (skipped != 0) {
        LOG_WARNING(Common_Filesystem,
                    "TRP: {} enciphered entries of {} skipped: no trophy key is set", skipped,
                    trp_path.string());
    }

    std::filesystem::create_directories(destination / "Icons", ec);
    std::filesystem::create_directories(destination / "Xml", ec);
    for (const auto& place : staged) {
        std::filesystem::rename(*staging / place, destination / place, ec);
        if (ec) {
            LOG_ERROR(Common_Filesystem, "TRP: cannot move {} into {}: {}", place.string(),
                      destination.string(), ec.message());
            return false;
        }
    }
    LOG_INFO(Common_Filesystem, "Successfully extracted {} trophy files for {}", staged.size(),
             np_comm_id);
    return true;
}
