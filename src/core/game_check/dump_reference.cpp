#include "core/game_check/dump_reference.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "common/logging/log.h"
#include "core/file_sys/fs.h"
#include "resources/embedded_fs.h"

namespace Orvane::DumpReference {

namespace {

constexpr const char* ListPath = "src/resources/dumps/quillon.txt";
constexpr std::uint64_t HeaderSize = 32;
constexpr std::uint64_t MinEntrySize = 30;
// Both the table of contents and the manifest are read whole: anything larger is damage.
constexpr std::uint64_t MaxTocBytes = 64ull << 20;
constexpr std::uint64_t MaxManifestBytes = 64ull << 20;
// Past this many per-file lines an archive's problems are only counted.
constexpr std::uint64_t MaxFileLines = 40;
constexpr std::size_t MaxNamed = 6;

constexpr std::string_view GoodVerdict = "as in a good dump";
constexpr std::string_view BadVerdict = "NOT as in a good dump";
constexpr std::string_view NoReferenceVerdict = "no reference for this title";

std::mutex kept_mutex;
std::vector<ReportLine> kept;

void LogLine(const ReportLine& line) {
    if (line.bad) {
        LOG_ERROR(Loader, "Orvane: dump: {}", line.text);
    } else {
        LOG_INFO(Loader, "Orvane: dump: {}", line.text);
    }
}

// The decimal digits at the start; 0 when there are none or they overflow 64 bits.
std::uint64_t ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    return i == 0 ? 0 : value;
}

std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

bool ReadFully(Core::FileSys::IFile& file, std::uint8_t* buffer, std::uint64_t length) {
    while (length > 0) {
        const std::int64_t count = file.Read(buffer, length);
        if (count <= 0) {
            return false;
        }
        buffer += count;
        length -= static_cast<std::uint64_t>(count);
    }
    return true;
}

bool ReadAt(Core::FileSys::IFile& file, std::uint64_t offset, std::uint8_t* buffer,
            std::uint64_t length) {
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           file.Seek(static_cast<std::int64_t>(offset), 0) && ReadFully(file, buffer, length);
}

template <std::size_t N>
std::string Digest(const EVP_MD* kind, std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, N> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, kind, nullptr) != 1 ||
        length != N) {
        return {};
    }
    return ToHex(digest);
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    return Digest<32>(EVP_sha256(), bytes);
}

std::string Md5Hex(std::string_view text) {
    return Digest<16>(EVP_md5(),
                      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The header fields that the check reads, each within its bound.
struct Header {
    std::uint64_t toc_length = 0;
    std::uint64_t entry_size = 0;
    std::uint64_t entry_count = 0;
    std::uint64_t block_size = 0;
};

std::optional<Header> ParseHeader(const std::uint8_t* bytes, std::uint64_t file_size) {
    if (std::memcmp(bytes, "PSAR", 4) != 0) {
        return std::nullopt;
    }
    Header header{BigEndian(bytes + 12, 4), BigEndian(bytes + 16, 4), BigEndian(bytes + 20, 4),
                  BigEndian(bytes + 24, 4)};
    // Each factor is below 2^32, so the product cannot wrap in 64 bits.
    const std::uint64_t entries_end = header.entry_count * header.entry_size + HeaderSize;
    if (header.entry_size < MinEntrySize || header.entry_count < 1 || header.block_size == 0 ||
        header.toc_length < entries_end ||
        header.toc_length > std::min(file_size, MaxTocBytes)) {
        return std::nullopt;
    }
    return header;
}

struct Entry {
    const std::uint8_t* digest;
    std::uint64_t first_block;
    std::uint64_t size;
    std::uint64_t offset;
};

Entry ReadEntry(const std::vector<std::uint8_t>& toc, const Header& header, std::uint64_t index) {
    const std::uint8_t* at = toc.data() + HeaderSize + index * header.entry_size;
    return {at, BigEndian(at + 16, 4), BigEndian(at + 20, 5), BigEndian(at + 25, 5)};
}

// The manifest's paths (entry 0), or none when any part of it cannot be read.
std::vector<std::string> ReadManifest(Core::FileSys::IFile& file,
                                      const std::vector<std::uint8_t>& toc, const Header& header) {
    const Entry manifest = ReadEntry(toc, header, 0);
    if (manifest.size == 0 || manifest.size > MaxManifestBytes) {
        return {};
    }
    const std::uint64_t width = header.block_size <= 0x10000     ? 2
                                : header.block_size <= 0x1000000 ? 3
                                                                 : 4;
    const std::uint64_t table_start = HeaderSize + header.entry_count * header.entry_size;
    const std::uint64_t table_count = (header.toc_length - table_start) / width;

    std::string text;
    std::vector<std::uint8_t> stored_bytes;
    std::uint64_t remaining = manifest.size;
    std::uint64_t index = manifest.first_block;
    std::uint64_t offset = manifest.offset;
    while (remaining > 0) {
        if (index >= table_count) {
            return {};
        }
        const std::uint64_t value = BigEndian(toc.data() + table_start + index * width, width);
        const std::uint64_t stored = value == 0 ? header.block_size : value;
        // A block is never stored larger than it is; nor can one be larger than the manifest.
        if (stored > header.block_size || stored > MaxManifestBytes) {
            return {};
        }
        stored_bytes.resize(stored);
        if (!ReadAt(file, offset, stored_bytes.data(), stored)) {
            return {};
        }
        std::uint64_t added = stored;
        if (stored == remaining || stored == header.block_size) {
            text.append(reinterpret_cast<const char*>(stored_bytes.data()), stored);
        } else {
            const std::uint64_t room = std::min(header.block_size, remaining);
            const std::size_t old_size = text.size();
            text.resize(old_size + room);
            uLongf produced = static_cast<uLongf>(room);
            if (uncompress(reinterpret_cast<Bytef*>(text.data() + old_size), &produced,
                           stored_bytes.data(), static_cast<uLong>(stored)) != Z_OK ||
                produced == 0) {
                return {};
            }
            text.resize(old_size + produced);
            added = produced;
        }
        remaining -= std::min(remaining, added);
        offset += stored;
        ++index;
    }

    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        paths.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return paths;
}

// Calls `each` with every line of `text` (a missing final LF is fine).
template <typename Each>
void ForEachLine(std::string_view text, Each&& each) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        each(text.substr(start, end - start), start, end);
        start = end + 1;
    }
}

// The files a good dump's archive holds, looked up by the binary name digest of an entry.
class ExpectedFiles {
public:
    struct File {
        std::string_view key;
        std::uint64_t size = 0;
        bool seen = false;
    };

    ExpectedFiles(std::string_view lines, std::size_t form) {
        ForEachLine(lines, [&](std::string_view line, std::size_t, std::size_t) {
            const std::size_t space = line.find(' ');
            if (space == std::string_view::npos) {
                return;
            }
            const std::string_view sizes = line.substr(0, space);
            std::size_t from = 0;
            for (std::size_t i = 0; i < form; ++i) {
                const std::size_t comma = sizes.find(',', from);
                if (comma == std::string_view::npos) {
                    break;
                }
                from = comma + 1;
            }
            Add(line.substr(space + 1), ParseNumber(sizes.substr(from)));
        });
    }

    // The file a table-of-contents entry names, or null.
    File* Find(const std::uint8_t* digest) {
        if (slots.empty()) {
            return nullptr;
        }
        const std::size_t mask = slots.size() - 1;
        for (std::size_t slot = Hash(digest) & mask;; slot = (slot + 1) & mask) {
            const std::int32_t index = slots[slot];
            if (index < 0) {
                return nullptr;
            }
            if (std::memcmp(digests[index].data(), digest, 16) == 0) {
                return &files[index];
            }
        }
    }

    std::vector<File>& All() {
        return files;
    }

private:
    using Digest = std::array<std::uint8_t, 16>;

    static std::uint64_t Hash(const std::uint8_t* digest) {
        std::uint64_t value;
        std::memcpy(&value, digest, sizeof(value));
        return value;
    }

    static std::optional<Digest> Decode(std::string_view key) {
        if (key.size() != 32) {
            return std::nullopt;
        }
        Digest digest{};
        for (std::size_t i = 0; i < 32; ++i) {
            const char c = key[i];
            int nibble;
            if (c >= '0' && c <= '9') {
                nibble = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                nibble = c - 'a' + 10;
            } else {
                return std::nullopt;
            }
            digest[i / 2] = static_cast<std::uint8_t>(digest[i / 2] << 4 | nibble);
        }
        return digest;
    }

    void Add(std::string_view key, std::uint64_t size) {
        const std::optional<Digest> digest = Decode(key);
        if (!digest) {
            // Cannot name any entry (an entry's key is always 32 lower-case digits), so it is
            // only ever missing.
            const auto [it, added] = odd_keys.try_emplace(key, files.size());
            if (added) {
                files.push_back({key, size});
                digests.push_back({});
                decoded.push_back(false);
            } else {
                files[it->second].size = size;
            }
            return;
        }
        if (File* known = Find(digest->data())) {
            known->size = size;
            return;
        }
        if ((files.size() + 1) * 2 > slots.size()) {
            Grow();
        }
        files.push_back({key, size});
        digests.push_back(*digest);
        decoded.push_back(true);
        Place(files.size() - 1);
    }

    void Place(std::size_t index) {
        const std::size_t mask = slots.size() - 1;
        std::size_t slot = Hash(digests[index].data()) & mask;
        while (slots[slot] >= 0) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = static_cast<std::int32_t>(index);
    }

    void Grow() {
        slots.assign(std::max<std::size_t>(64, slots.size() * 2), -1);
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (decoded[i]) {
                Place(i);
            }
        }
    }

    std::vector<File> files;
    std::vector<Digest> digests;
    std::vector<bool> decoded;
    std::vector<std::int32_t> slots;
    std::unordered_map<std::string_view, std::size_t> odd_keys;
};

// Goes into an archive whose table of contents is not a good dump's: which files differ.
void CheckFiles(Core::FileSys::IFile& file, const std::string& name, std::uint64_t size,
                const std::vector<std::uint8_t>& toc, const Header& header,
                const Archive& archive, std::size_t form_index,
                std::vector<std::string>& result) {
    const Form& form = archive.forms[form_index];
    if (size != form.size) {
        Keep(true, fmt::format("{} is {} bytes, {} in a good dump", name, size, form.size));
    }
    ExpectedFiles expected(archive.files, form_index);
    // The paths only name files of another size: most checks never need them.
    std::optional<std::vector<std::string>> paths;
    std::vector<std::string> named;
    std::uint64_t missing = 0;
    std::uint64_t other_size = 0;
    for (std::uint64_t i = 1; i < header.entry_count; ++i) {
        const Entry entry = ReadEntry(toc, header, i);
        ExpectedFiles::File* known = expected.Find(entry.digest);
        if (known == nullptr) {
            continue;
        }
        known->seen = true;
        if (entry.size == known->size) {
            continue;
        }
        ++other_size;
        if (!paths) {
            paths = ReadManifest(file, toc, header);
        }
        std::string file_name;
        if (i - 1 < paths->size() && Md5Hex((*paths)[i - 1]) == known->key) {
            file_name = (*paths)[i - 1];
            if (named.size() < MaxNamed) {
                named.push_back(file_name);
            }
        } else {
            file_name = fmt::format("the file of name MD5 {}", known->key);
        }
        if (missing + other_size <= MaxFileLines) {
            Keep(true, fmt::format("{} is {} bytes, {} in a good dump", file_name, entry.size,
                                   known->size));
        }
    }
    for (const ExpectedFiles::File& known : expected.All()) {
        if (known.seen) {
            continue;
        }
        ++missing;
        if (missing + other_size <= MaxFileLines) {
            Keep(true, fmt::format("the file of name MD5 {} is missing, {} bytes in a good dump",
                                   known.key, known.size));
        }
    }
    Keep(true, fmt::format("{} holds {} files; of a good dump's files, {} missing and {} of "
                           "another size",
                           name, header.entry_count - 1, missing, other_size));
    if (named.empty()) {
        result.push_back(name);
        return;
    }
    for (const std::string& path : named) {
        result.push_back(fmt::format("{}: {}", name, path));
    }
    if (missing + other_size > named.size()) {
        result.push_back(fmt::format("(+{})", missing + other_size - named.size()));
    }
}

void CheckArchive(const Archive& archive, std::string_view title, Core::FileSys::IBackend& game,
                  Core::FileSys::IBackend* update, std::vector<std::string>& result) {
    const std::string name = fmt::format("{}.psarc", archive.name);
    Core::FileSys::IBackend& source = update && update->Exists(name) ? *update : game;
    const std::unique_ptr<Core::FileSys::IFile> file =
        source.OpenFile(name, Common::FS::FileAccessMode::Read);
    if (!file) {
        return;
    }
    const std::uint64_t size = file->GetSize();

    std::optional<std::size_t> title_form;
    for (std::size_t i = 0; i < archive.forms.size() && !title_form; ++i) {
        const auto& titles = archive.forms[i].titles;
        if (std::find(titles.begin(), titles.end(), title) != titles.end()) {
            title_form = i;
        }
    }

    std::array<std::uint8_t, HeaderSize> header_bytes{};
    std::optional<Header> header;
    std::vector<std::uint8_t> toc;
    if (ReadAt(*file, 0, header_bytes.data(), header_bytes.size())) {
        header = ParseHeader(header_bytes.data(), size);
    }
    if (header) {
        toc.resize(header->toc_length);
        if (!ReadAt(*file, 0, toc.data(), toc.size())) {
            header.reset();
        }
    }
    if (!header) {
        Keep(true, fmt::format("{}, {} bytes, has no table of contents to read", name, size));
        result.push_back(name);
        return;
    }

    const std::string digest = Sha256Hex(toc);
    const bool good = std::any_of(archive.forms.begin(), archive.forms.end(), [&](const Form& f) {
        return f.size == size && f.toc == digest;
    });
    const std::string_view verdict = good ? GoodVerdict
                                     : title_form ? BadVerdict
                                                  : NoReferenceVerdict;
    Keep(false, fmt::format("{}, {} bytes, {} entries, table of contents SHA-256 {}: {}", name,
                            size, header->entry_count, digest, verdict));
    if (!good && title_form) {
        CheckFiles(*file, name, size, toc, *header, archive, *title_form, result);
    }
}

} // namespace

std::string ToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = Digits[bytes[i] >> 4];
        text[2 * i + 1] = Digits[bytes[i] & 0xF];
    }
    return text;
}

std::vector<Archive> ParseList(std::string_view text) {
    std::vector<Archive> archives;
    // The form that `whole` and `titles` lines belong to (archive, form), across archive lines
    // too; by index, as the vectors move their elements when they grow.
    std::optional<std::pair<std::size_t, std::size_t>> form_at;
    std::size_t files_start = std::string_view::npos;
    auto form = [&]() -> Form& { return archives[form_at->first].forms[form_at->second]; };
    ForEachLine(text, [&](std::string_view line, std::size_t start, std::size_t end) {
        if (line.empty() || line.front() == '#') {
            return;
        }
        const std::size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string_view value =
            space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
        if (key == "archive") {
            archives.push_back({value, {}, {}});
            files_start = std::string_view::npos;
            return;
        }
        if (archives.empty()) {
            return;
        }
        if (key == "form") {
            const std::size_t gap = value.find(' ');
            Form made;
            made.size = ParseNumber(value.substr(0, gap));
            made.toc = gap == std::string_view::npos ? std::string_view{} : value.substr(gap + 1);
            archives.back().forms.push_back(std::move(made));
            form_at.emplace(archives.size() - 1, archives.back().forms.size() - 1);
            return;
        }
        if (form_at && key == "whole") {
            form().whole = value;
            return;
        }
        if (form_at && key == "titles") {
            std::size_t from = 0;
            while (true) {
                const std::size_t gap = value.find(' ', from);
                form().titles.push_back(value.substr(from, gap - from));
                if (gap == std::string_view::npos) {
                    break;
                }
                from = gap + 1;
            }
            return;
        }
        if (files_start == std::string_view::npos) {
            files_start = start;
        }
        archives.back().files = text.substr(files_start, end - files_start);
    });
    return archives;
}

const std::vector<Archive>& Load() {
    static const std::vector<Archive> archives = [] {
        try {
            const Resources::FileView file = Resources::DumpsFilesystem().Open(ListPath);
            return ParseList({reinterpret_cast<const char*>(file.begin), file.size()});
        } catch (const std::exception& error) {
            LOG_ERROR(Loader, "Orvane: the dump reference list cannot be read: {}", error.what());
            return std::vector<Archive>{};
        }
    }();
    return archives;
}

std::vector<std::string> CheckArchives(std::string_view title, Core::FileSys::IBackend& game,
                                       Core::FileSys::IBackend* update, bool archives_are_files) {
    if (!archives_are_files) {
        return {};
    }
    return CheckArchives(Load(), title, game, update, true);
}

std::vector<std::string> CheckArchives(std::span<const Archive> reference, std::string_view title,
                                       Core::FileSys::IBackend& game,
                                       Core::FileSys::IBackend* update, bool archives_are_files) {
    std::vector<std::string> result;
    if (!archives_are_files) {
        return result;
    }
    for (const Archive& archive : reference) {
        CheckArchive(archive, title, game, update, result);
    }
    return result;
}

void Keep(bool bad, std::string text) {
    std::scoped_lock lock{kept_mutex};
    kept.push_back({bad, std::move(text)});
    LogLine(kept.back());
}

void Write() {
    std::scoped_lock lock{kept_mutex};
    for (const ReportLine& line : kept) {
        LogLine(line);
    }
    kept.clear();
}

} // namespace Orvane::DumpReference

namespace Orvane::GameCheck {

namespace {

constexpr std::uint64_t PieceBytes = 4ull << 20;

} // namespace

WholeRead::WholeRead(std::string title, std::vector<std::filesystem::path> sources)
    : WholeRead(std::move(title), std::move(sources), DumpReference::Load(),
                [](const std::filesystem::path& path) {
                    return Core::FileSys::OpenZarBackend(path);
                }) {}

WholeRead::WholeRead(std::string title, std::vector<std::filesystem::path> sources,
                     std::span<const DumpReference::Archive> reference_, Opener open)
    : reference(reference_.begin(), reference_.end()) {
    for (const DumpReference::Archive& archive : reference) {
        entries.push_back({fmt::format("{}.psarc", archive.name), 0, 0, FileState::Waiting});
    }
    thread = std::jthread([this, title = std::move(title), sources = std::move(sources),
                           open = std::move(open)](std::stop_token stop) mutable {
        Run(stop, std::move(title), std::move(sources), std::move(open));
    });
}

// The thread, the last member, is stopped and joined first.
WholeRead::~WholeRead() = default;

void WholeRead::Cancel() {
    thread.request_stop();
}

std::vector<FileEntry> WholeRead::Results() const {
    std::scoped_lock lock{mutex};
    return entries;
}

bool WholeRead::Done() const {
    std::scoped_lock lock{mutex};
    return std::all_of(entries.begin(), entries.end(), [](const FileEntry& entry) {
        return entry.state >= FileState::Good;
    });
}

void WholeRead::SetEntry(std::size_t index, std::uint64_t total, std::uint64_t done,
                         FileState state) {
    std::scoped_lock lock{mutex};
    FileEntry& entry = entries[index];
    entry.total = total;
    entry.done = done;
    entry.state = state;
}

void WholeRead::Run(std::stop_token stop, std::string title,
                    std::vector<std::filesystem::path> sources, Opener open) {
    using DumpReference::Keep;
    std::vector<std::unique_ptr<Core::FileSys::IBackend>> backends;
    for (const std::filesystem::path& source : sources) {
        if (auto backend = open(source)) {
            backends.push_back(std::move(backend));
        }
    }
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[PieceBytes]);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(),
                                                                       &EVP_MD_CTX_free);

    for (std::size_t index = 0; index < reference.size(); ++index) {
        const DumpReference::Archive& archive = reference[index];
        const std::string name = fmt::format("{}.psarc", archive.name);
        std::unique_ptr<Core::FileSys::IFile> file;
        for (const auto& backend : backends) {
            if (backend->Exists(name)) {
                file = backend->OpenFile(name, Common::FS::FileAccessMode::Read);
                break;
            }
        }
        if (!file) {
            Keep(true, fmt::format("{} cannot be opened", name));
            SetEntry(index, 0, 0, FileState::Unreadable);
            continue;
        }
        const std::uint64_t total = file->GetSize();
        bool hashing = hash && EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) == 1;
        std::uint64_t done = 0;
        while (done < total) {
            SetEntry(index, total, done, FileState::Reading);
            if (stop.stop_requested()) {
                return;
            }
            const std::int64_t count = file->Read(buffer.get(), std::min(total - done, PieceBytes));
            if (count <= 0) {
                break;
            }
            hashing = hashing && EVP_DigestUpdate(hash.get(), buffer.get(),
                                                  static_cast<std::size_t>(count)) == 1;
            done += static_cast<std::uint64_t>(count);
        }
        std::array<std::uint8_t, 32> digest{};
        unsigned int length = 0;
        hashing = hashing && EVP_DigestFinal_ex(hash.get(), digest.data(), &length) == 1 &&
                  length == digest.size();
        if (done != total || !hashing) {
            Keep(true, fmt::format("{}, {} bytes, cannot be read after byte {}", name, total, done));
            SetEntry(index, total, done, FileState::Unreadable);
            continue;
        }
        const std::string hex = DumpReference::ToHex(digest);
        const auto& forms = archive.forms;
        FileState state = FileState::NoReference;
        std::string_view verdict = DumpReference::NoReferenceVerdict;
        if (std::any_of(forms.begin(), forms.end(),
                        [&](const DumpReference::Form& form) { return form.whole == hex; })) {
            state = FileState::Good;
            verdict = DumpReference::GoodVerdict;
        } else if (std::any_of(forms.begin(), forms.end(), [&](const DumpReference::Form& form) {
                       return std::find(form.titles.begin(), form.titles.end(), title) !=
                              form.titles.end();
                   })) {
            state = FileState::Bad;
            verdict = DumpReference::BadVerdict;
        }
        Keep(state == FileState::Bad,
             fmt::format("{}, {} bytes, whole file SHA-256 {}: {}", name, total, hex, verdict));
        SetEntry(index, total, total, state);
    }
}

} // namespace Orvane::GameCheck
