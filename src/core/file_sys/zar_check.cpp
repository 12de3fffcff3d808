/*
 * Decides whether an archive may be used; both checks return nothing for a pass, or the reason as
 * words that complete a sentence. CheckZarIndex loads the index and follows its offsets and counts
 * to see that they stay in bounds. CheckZarIntegrity hashes the whole file and compares the result
 * with the footer, unless the same archive has passed before. Passes are kept in one process-wide
 * ZarMemo, guarded by its mutex, and in a text file that later runs read. Reads name their offset,
 * so the caller's descriptor keeps its position.
 */
#include "core/file_sys/zar_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"

namespace Core::FileSys {

namespace {

namespace fs = std::filesystem;

// The archive's footer: six (offset, size) sections, the SHA-256 of the whole file (taken with
// this field zeroed), the file's size, a version and a magic; all big-endian.
constexpr std::uint32_t ZarFooterMagic = 0x169f52d6;
constexpr std::uint32_t ZarFooterVersion = 0x61bf3a01;
// Six sections of two 8-byte numbers take bytes 0 to 95. The hash fills 96 to 127, followed by the
// file size at 128, the version at 136 and the magic at 140.
constexpr std::size_t ZarHashOffset = 96;
constexpr std::size_t ZarHashSize = 32;
// Four 4-byte numbers; CheckZarIndex shows how their meaning differs between files and folders.
constexpr std::uint64_t ZarEntrySize = 16;
// An 8-byte start offset and sixteen 2-byte sizes, one per block: 8 + 16 * 2 = 40.
constexpr std::uint64_t ZarRecordSize = 40;
constexpr std::uint64_t ZarBlocksPerRecord = 16;
// Size of a block once unpacked, so one record stands for 16 * 64 KiB = 1 MiB of file data.
constexpr std::uint64_t ZarBlockSize = 64 * 1024;
// The root's name offset: it has no name.
constexpr std::uint64_t ZarNoName = 0x7FFFFFFF;
// Far beyond a real game (100,000 files need a few MiB of index); the reader would hold a
// larger claim in memory, so it is taken for damage.
constexpr std::uint64_t ZarMaxIndexSection = 256ull << 20;
// Remembered passes, newest last; older ones drop out.
constexpr std::size_t ZarMaxRemembered = 256;
constexpr std::uint64_t ZarMaxCheckFileBytes = 1 << 20;
constexpr std::string_view ZarCheckFileName = "zar_checks.txt";

// Reads a big-endian number of at most 8 bytes: the bytes 01 02 give 258.
std::uint64_t ZarBe(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// Fills the whole length or fails. Short reads are continued and interrupted ones repeated;
// reaching the end of the file early counts as failure.
bool ZarReadAt(int fd, void* out, std::uint64_t length, std::uint64_t offset) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

struct ZarSection {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Leaves the footer's bytes in `footer`. Both checks call it first, and their later `size -
// ZarFooterSize` relies on the length test made here.
std::optional<std::string> ZarReadFooter(int fd, std::uint64_t size,
                                         std::array<std::uint8_t, ZarFooterSize>& footer) {
    if (size < ZarFooterSize) {
        return "it is too short to be an archive";
    }
    if (!ZarReadAt(fd, footer.data(), ZarFooterSize, size - ZarFooterSize)) {
        return fmt::format("it cannot be read: {}", std::strerror(errno));
    }
    if (ZarBe(&footer[140], 4) != ZarFooterMagic || ZarBe(&footer[136], 4) != ZarFooterVersion) {
        return "it has no archive footer (wrong magic or version)";
    }
    // Finds a file that lost or gained bytes ahead of an intact footer without having to hash it.
    const std::uint64_t declared = ZarBe(&footer[128], 8);
    if (declared != size) {
        return fmt::format("its footer gives {} bytes but the file has {}", declared, size);
    }
    return std::nullopt;
}

// Where a name in the table ends, or nothing when it runs past the table. A name is a length
// byte (7 bits; with the top bit set a second byte adds 8 more bits above them) and the text.
std::optional<std::uint64_t> ZarNameEnd(const std::vector<std::uint8_t>& names,
                                        std::uint64_t offset) {
    if (offset >= names.size()) {
        return std::nullopt;
    }
    // For the bytes 85 01 the low seven bits give 5 and the second byte adds 1 << 7, a length of
    // 133.
    std::uint64_t length = names[offset] & 0x7Fu;
    std::uint64_t start = offset + 1;
    if ((names[offset] & 0x80u) != 0) {
        if (start >= names.size()) {
            return std::nullopt;
        }
        length |= static_cast<std::uint64_t>(names[start]) << 7;
        ++start;
    }
    // `start` is at most the table's size here, so the subtraction cannot wrap around.
    if (length > names.size() - start) {
        return std::nullopt;
    }
    return start + length;
}

// Two lower-case digits per byte. Text written this way has no blanks or line breaks, which the
// check file uses as separators.
std::string ZarHex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(Digits[bytes[i] >> 4]);
        text.push_back(Digits[bytes[i] & 0xF]);
    }
    return text;
}

// Hashes everything before the footer from the file, then the footer from memory. `digest` is
// meaningful only when nothing is returned.
std::optional<std::string> ZarHashWhole(int fd, std::uint64_t size,
                                        const std::array<std::uint8_t, ZarFooterSize>& footer,
                                        std::array<std::uint8_t, ZarHashSize>& digest) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return "the checksum cannot be computed";
    }
    std::vector<std::uint8_t> piece(1 << 20);
    const std::uint64_t body = size - ZarFooterSize;
    for (std::uint64_t at = 0; at < body;) {
        // The last piece is shorter: a body of 2.5 MiB is read as 1, 1 and 0.5 MiB.
        const std::uint64_t want = std::min<std::uint64_t>(piece.size(), body - at);
        if (!ZarReadAt(fd, piece.data(), want, at)) {
            return fmt::format("it cannot be read: {}", std::strerror(errno));
        }
        if (EVP_DigestUpdate(ctx.get(), piece.data(), want) != 1) {
            return "the checksum cannot be computed";
        }
        at += want;
    }
    // Works on a copy because the caller still needs the stored hash from `footer` for its
    // comparison.
    std::array<std::uint8_t, ZarFooterSize> blank = footer;
    std::fill_n(blank.begin() + ZarHashOffset, ZarHashSize, std::uint8_t{0});
    unsigned int length = 0;
    if (EVP_DigestUpdate(ctx.get(), blank.data(), blank.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != ZarHashSize) {
        return "the checksum cannot be computed";
    }
    return std::nullopt;
}

// Passed hash checks: this process's, and those of earlier runs in the check file.
struct ZarMemo {
    // Guards all the fields below and is held for a whole integrity check, hashing included.
    std::mutex mutex;
    // Tells a folder deliberately set to empty, which means no check file, from one never set,
    // which means the cache folder.
    bool folder_set = false;
    fs::path folder;
    // Whole lines as ZarPassLine makes them.
    std::set<std::string> passed;
};

// Built on first use, which the language makes safe when several threads arrive together.
ZarMemo& Memo() {
    static ZarMemo memo;
    return memo;
}

// The caller holds the memo's mutex. An empty result means that passes are not kept on disk.
fs::path ZarCheckFile(const ZarMemo& memo) {
    const fs::path folder =
        memo.folder_set ? memo.folder : Common::FS::GetUserPath(Common::FS::PathType::CacheDir);
    return folder.empty() ? fs::path{} : folder / ZarCheckFileName;
}

// One remembered pass: "<footer hash> <size> <mtime ns> <path as hex>".
std::string ZarPassLine(const std::array<std::uint8_t, ZarFooterSize>& footer,
                        const fs::path& archive, std::uint64_t size, std::int64_t mtime_ns) {
    const std::string path = Common::FS::PathToUtf8String(archive);
    // Lines are compared as a whole, so a new hash, size, time or path makes the old pass
    // worthless. For the path "/a" the last field is 2f61.
    return fmt::format("{} {} {} {}", ZarHex(&footer[ZarHashOffset], ZarHashSize), size, mtime_ns,
                       ZarHex(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
}

// The path is in hex and so has no blanks: whatever follows the last blank is the whole field. The
// view points into `line`, which has to outlive it.
std::string_view ZarPathField(std::string_view line) {
    const auto last = line.rfind(' ');
    return last == std::string_view::npos ? std::string_view{} : line.substr(last + 1);
}

// The remembered passes; none when the file is something that must not be replaced (a pipe,
// a folder), which is said once per look. A file too large for the few passes it keeps is
// taken as damaged and starts over.
std::optional<std::deque<std::string>> ZarReadPasses(const fs::path& file) {
    std::deque<std::string> lines;
    const Common::FS::FileContents read = Common::FS::ReadRegularFile(file, ZarMaxCheckFileBytes);
    if (!read) {
        switch (read.error.failure) {
        // An empty list, unlike nothing at all, lets the caller write a new check file.
        case Common::FS::FileFailure::Missing:
            return lines;
        case Common::FS::FileFailure::TooLarge:
            LOG_WARNING(Core, "The archive checks in {} are dropped: {}",
                        Common::FS::PathToUtf8String(file), read.error.Text());
            return lines;
        default:
            LOG_WARNING(Core, "The archive checks in {} are not used: {}",
                        Common::FS::PathToUtf8String(file), read.error.Text());
            return std::nullopt;
        }
    }
    std::istringstream stream{read.bytes};
    for (std::string line; std::getline(stream, line);) {
        // Three blanks make four fields. Other lines are skipped here and disappear at the next
        // write.
        if (std::count(line.begin(), line.end(), ' ') == 3) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Writes the list anew with `line` as its newest pass. A failure is only logged: the archive has
// passed all the same, and the cost is another hash in a later run.
void ZarRememberPass(const fs::path& file, std::deque<std::string> lines, const std::string& line) {
    // An archive that changed gets its old line replaced, so each path takes one place in the
    // list.
    std::erase_if(lines,
                  [&](const std::string& old) { return ZarPathField(old) == ZarPathField(line); });
    lines.push_back(line);
    // With 256 lines kept, a new path makes 257 and the oldest is dropped.
    while (lines.size() > ZarMaxRemembered) {
        lines.pop_front();
    }
    // Written beside the real file, so the rename stays within one folder and a failed write
    // leaves the old list intact.
    fs::path fresh = file;
    fresh += ".new";
    {
        std::string text;
        for (const std::string& kept : lines) {
            text += kept;
            text += '\n';
        }
        const Common::FS::OpenedFile out =
            Common::FS::OpenRegularFile(fresh, O_WRONLY | O_CREAT | O_TRUNC);
        const bool written = out.fd >= 0 && Common::FS::WriteAll(out.fd, text);
        if (out.fd >= 0) {
            ::close(out.fd);
        }
        if (!written) {
            LOG_WARNING(Core, "Cannot remember the archive check in {}",
                        Common::FS::PathToUtf8String(file));
            std::error_code ec;
            // When the open failed, whatever has that name was not made here and is left alone.
            if (out.fd >= 0) {
                fs::remove(fresh, ec);
            }
            return;
        }
    }
    std::error_code ec;
    // Replaces the old list in one step: a reader finds either the old one or the complete new
    // one.
    fs::rename(fresh, file, ec);
    if (ec) {
        LOG_WARNING(Core, "Cannot remember the archive check in {}: {}",
                    Common::FS::PathToUtf8String(file), ec.message());
        fs::remove(fresh, ec);
    }
}

} // namespace

// `size` must be the size of the file behind `fd`. What the blocks contain is not looked at; that
// is left to the checksum. Later steps rely on earlier ones: section bounds, then section sizes,
// then the tree, then the blocks.
std::optional<std::string> CheckZarIndex(int fd, std::uint64_t size) {
    std::array<std::uint8_t, ZarFooterSize> footer{};
    if (auto problem = ZarReadFooter(fd, size, footer)) {
        return problem;
    }
    static constexpr const char* SectionNames[] = {"data",        "block table", "name table",
                                                   "folder tree", "meta folder", "meta data"};
    ZarSection sections[6];
    const std::uint64_t body = size - ZarFooterSize;
    // Each section has 16 bytes of the footer. For the name table, i = 2, the offset is at byte 32
    // and the size at byte 40.
    for (int i = 0; i < 6; ++i) {
        sections[i] = {ZarBe(&footer[i * 16], 8), ZarBe(&footer[i * 16 + 8], 8)};
        // Comparing the size with the space left avoids adding two numbers from the file, a sum
        // that could overflow.
        if (sections[i].offset > body || sections[i].size > body - sections[i].offset) {
            return fmt::format("its {} lies outside the file", SectionNames[i]);
        }
    }
    const ZarSection& data = sections[0];
    const ZarSection& records_section = sections[1];
    const ZarSection& names_section = sections[2];
    const ZarSection& tree_section = sections[3];
    if (records_section.size % ZarRecordSize != 0) {
        return "its block table is cut";
    }
    // The tree needs at least its root, and a remainder would mean a partial last entry.
    if (tree_section.size == 0 || tree_section.size % ZarEntrySize != 0) {
        return "its folder tree is empty or cut";
    }
    // Has to come before the sections are read, since their sizes decide how much memory is taken.
    if (std::max({records_section.size, names_section.size, tree_section.size}) >
        ZarMaxIndexSection) {
        return "its index is implausibly large";
    }
    const std::uint64_t count = tree_section.size / ZarEntrySize;

    const auto read_section = [&](const ZarSection& section, std::vector<std::uint8_t>& out) {
        out.resize(static_cast<std::size_t>(section.size));
        return ZarReadAt(fd, out.data(), out.size(), section.offset);
    };
    std::vector<std::uint8_t> records;
    std::vector<std::uint8_t> names;
    std::vector<std::uint8_t> tree;
    if (!read_section(records_section, records) || !read_section(names_section, names) ||
        !read_section(tree_section, tree)) {
        return fmt::format("its index cannot be read: {}", std::strerror(errno));
    }

    const std::uint64_t record_count = records.size() / ZarRecordSize;
    // Unpacked bytes the block table can describe: 3 records give 48 blocks, or 3 MiB. The cap on
    // the table's size keeps the product far from overflowing.
    const std::uint64_t data_limit = record_count * ZarBlocksPerRecord * ZarBlockSize;
    std::uint64_t data_end = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = tree.data() + i * ZarEntrySize;
        // The top bit marks a file and the other 31 are the name's offset: 0x80000010 is a file
        // whose name starts at 16.
        const std::uint64_t name_and_type = ZarBe(entry, 4);
        const bool is_file = (name_and_type & 0x80000000u) != 0;
        const std::uint64_t name_offset = name_and_type & 0x7FFFFFFFu;
        if (i == 0 && is_file) {
            return "the root of its folder tree is not a folder";
        }
        // Only the root may go without a name; if it has one, that must fit the table like the
        // others.
        if (!(i == 0 && name_offset == ZarNoName) && !ZarNameEnd(names, name_offset)) {
            return fmt::format("entry {} has a name outside the name table", i);
        }
        // For a folder, `a` is the index of its first child and `b` the number of children. In a
        // tree of 10 entries, a = 7 with b = 3 covers 7 to 9, while b = 4 is refused. An empty
        // folder may have any `a`.
        const std::uint64_t a = ZarBe(entry + 4, 4);
        const std::uint64_t b = ZarBe(entry + 8, 4);
        const std::uint64_t c = ZarBe(entry + 12, 4);
        if (is_file) {
            // Offset and length have 48 bits each; `c` holds the upper 16 of both, the offset's in
            // its low half. With c = 0x00020001 that adds 4 GiB to the offset and 8 GiB to the
            // length.
            const std::uint64_t offset = a | ((c & 0xFFFF) << 32);
            const std::uint64_t length = b | ((c & 0xFFFF0000u) << 16);
            if (offset > data_limit || length > data_limit - offset) {
                return fmt::format("file entry {} lies outside the archive's data", i);
            }
            // The furthest unpacked byte any file reaches, which decides how many blocks are
            // checked below.
            data_end = std::max(data_end, offset + length);
        } else if (b != 0 && (a <= i || a > count || b > count - a)) {
            // Children come after their folder: the tree has no cycles.
            return fmt::format("folder entry {} lists entries outside the tree", i);
        }
    }

    // Every block a file touches must lie inside the compressed data. A stored size is one
    // less than the block's size.
    const std::uint64_t blocks = data_end / ZarBlockSize + (data_end % ZarBlockSize != 0);
    std::uint64_t position = 0;
    // The count is rounded up, so a data_end of 65,537 means 2 blocks.
    for (std::uint64_t block = 0; block < blocks; ++block) {
        // Block 17 is slot 1 of record 1. The record exists because no file was allowed past
        // data_limit.
        const std::uint8_t* record = records.data() + (block / ZarBlocksPerRecord) * ZarRecordSize;
        const std::uint64_t slot = block % ZarBlocksPerRecord;
        // A record stores only where its first block starts; the others follow one another, so
        // their positions come from adding up the lengths.
        if (slot == 0) {
            position = ZarBe(record, 8);
        }
        // Storing one less lets two bytes express a full block: 0xFFFF means 65,536.
        const std::uint64_t length = ZarBe(record + 8 + slot * 2, 2) + 1;
        if (position > data.size || length > data.size - position) {
            return fmt::format("data block {} lies outside the compressed data", block);
        }
        position += length;
    }
    return std::nullopt;
}

// Looks for an earlier pass in memory, then in the check file, and hashes only when neither has
// it. A second thread with the same archive waits for the lock and then finds the first one's
// pass.
std::optional<std::string> CheckZarIntegrity(int fd, const fs::path& archive, std::uint64_t size,
                                             std::int64_t mtime_ns) {
    std::array<std::uint8_t, ZarFooterSize> footer{};
    if (auto problem = ZarReadFooter(fd, size, footer)) {
        return problem;
    }
    std::error_code ec;
    // A relative and an absolute spelling of one path should give the same line. If the host
    // cannot make it absolute, the path is used as given.
    fs::path absolute = fs::absolute(archive, ec).lexically_normal();
    if (ec) {
        absolute = archive;
    }
    const std::string pass = ZarPassLine(footer, absolute, size, mtime_ns);

    ZarMemo& memo = Memo();
    std::scoped_lock lock{memo.mutex};
    if (memo.passed.contains(pass)) {
        return std::nullopt;
    }
    const fs::path check_file = ZarCheckFile(memo);
    // Stays empty when there is no check file to use or it must not be replaced; then nothing is
    // written at the end.
    std::optional<std::deque<std::string>> remembered;
    if (!check_file.empty()) {
        remembered = ZarReadPasses(check_file);
        if (remembered &&
            std::find(remembered->begin(), remembered->end(), pass) != remembered->end()) {
            // Spares later checks in this process from reading the file again.
            memo.passed.insert(pass);
            return std::nullopt;
        }
    }

    LOG_INFO(Core,
             "Checking the archive {} ({:.1f} MiB) against its checksum; until it changes "
             "this is not done again",
             Common::FS::PathToUtf8String(archive), static_cast<double>(size) / (1 << 20));
    std::array<std::uint8_t, ZarHashSize> digest{};
    if (auto problem = ZarHashWhole(fd, size, footer, digest)) {
        return problem;
    }
    if (!std::equal(digest.begin(), digest.end(), footer.begin() + ZarHashOffset)) {
        return "its contents do not match the checksum in its footer: the file is damaged";
    }
    // Reached only after a match. A failed check is not remembered, so a damaged archive is hashed
    // again at every attempt.
    memo.passed.insert(pass);
    if (remembered) {
        ZarRememberPass(check_file, std::move(*remembered), pass);
    }
    return std::nullopt;
}

// An empty folder turns the check file off. The passes in memory are forgotten too, as they would
// otherwise answer before the new folder is looked at. Waits for a running check to finish.
void SetZarCheckFolder(fs::path folder) {
    ZarMemo& memo = Memo();
    std::scoped_lock lock{memo.mutex};
    memo.folder_set = true;
    memo.folder = std::move(folder);
    memo.passed.clear();
}

} // namespace Core::FileSys
