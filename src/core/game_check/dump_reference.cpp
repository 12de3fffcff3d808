/*
 * Compares a dump's .psarc archives with an embedded list of good ones, in two depths. The quick
 * check hashes each archive's table of contents; when that matches no good form and the title is
 * listed, it goes through the entries to name the files that are missing or of another size. The
 * slow check, WholeRead, hashes whole archives on its own thread while other threads ask for
 * progress through a mutex. Both take their reference from the parsed list, whose entries are
 * views into its text, so that text must outlive them. Findings pass through Keep, which logs them
 * at once and holds them until Write logs them again and empties the store.
 */
#include "core/game_check/dump_reference.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <emmintrin.h>
#include <zlib.h>

#include "common/logging/log.h"
#include "core/file_sys/fs.h"
#include "resources/embedded_fs.h"

namespace Orvane::DumpReference {

namespace {

constexpr const char* ListPath = "src/resources/dumps/quillon.txt";
// The fixed part at the start of the archive; the table's entries begin right after it.
constexpr std::uint64_t HeaderSize = 32;
// The bytes ReadEntry takes from an entry: 16 of digest, 4 of block index, 5 of size and 5 of
// offset. A larger entry size is accepted and the rest of each entry is skipped.
constexpr std::uint64_t MinEntrySize = 30;
// Both the table of contents and the manifest are read whole: anything larger is damage.
constexpr std::uint64_t MaxTocBytes = 64ull << 20;
constexpr std::uint64_t MaxManifestBytes = 64ull << 20;
// Past this many per-file lines an archive's problems are only counted.
constexpr std::uint64_t MaxFileLines = 40;
// The most file paths that one archive puts into the message to the user. The others appear there
// as a count.
constexpr std::size_t MaxNamed = 6;

constexpr std::string_view GoodVerdict = "as in a good dump";
constexpr std::string_view BadVerdict = "NOT as in a good dump";
constexpr std::string_view NoReferenceVerdict = "no reference for this title";

// Guards `kept`. It is also held while a line is logged, so lines from the quick check and from
// WholeRead's thread reach the log in the order they are stored.
std::mutex kept_mutex;
std::vector<ReportLine> kept;

// Takes no lock, because Keep and Write call it with the mutex already held.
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
        // Tested before the multiplication, since a wrapped value could no longer be recognised.
        // The largest value is 18446744073709551615, so after 1844674407370955161 the digit 5
        // still fits and the digit 6 gives 0.
        if (value > UINT64_MAX / 10 || (value == UINT64_MAX / 10 && digit > UINT64_MAX % 10)) {
            return 0;
        }
        value = value * 10 + digit;
    }
    // Stops at the first other character: "12ab" gives 12, and "ab" gives 0.
    return i == 0 ? 0 : value;
}

// Puts the first byte highest: the bytes 01 02 give 258. `count` may be at most 8, or the first
// bytes are shifted out; the callers here use 2 to 5.
[[gnu::always_inline]] inline std::uint64_t BigEndian(const std::uint8_t* bytes,
                                                     std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// A read may return fewer bytes than asked, so it repeats until all have come. The end of the file
// and an error both count as failure, and by then the buffer may be partly filled.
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

// The offset is tested before the cast, which would otherwise turn a huge value into a negative
// position. The call moves the file's position, so two threads must not share one file here.
bool ReadAt(Core::FileSys::IFile& file, std::uint64_t offset, std::uint8_t* buffer,
            std::uint64_t length) {
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           file.Seek(static_cast<std::int64_t>(offset), 0) && ReadFully(file, buffer, length);
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> Digest(const EVP_MD* kind, const void* bytes,
                                                  std::size_t length) {
    std::array<std::uint8_t, N> digest{};
    unsigned int written = 0;
    // The library writes as many bytes as the digest kind has, so N must be that kind's size. The
    // comparison with `written` catches a kind that yields fewer.
    if (EVP_Digest(bytes, length, digest.data(), &written, kind, nullptr) != 1 || written != N) {
        return std::nullopt;
    }
    return digest;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    const auto digest = Digest<32>(EVP_sha256(), bytes.data(), bytes.size());
    return digest ? ToHex(*digest) : std::string{};
}

// Table entries carry the MD5 of a file's path in place of the path. Hashing a manifest path this
// way shows whether it belongs to an entry.
std::optional<std::array<std::uint8_t, 16>> Md5(std::string_view text) {
    return Digest<16>(EVP_md5(), text.data(), text.size());
}

// The header fields that the check reads, each within its bound.
struct Header {
    // Counted from the start of the file, so it includes the fixed header as well as the entries
    // and the block table.
    std::uint64_t toc_length = 0;
    std::uint64_t entry_size = 0;
    std::uint64_t entry_count = 0;
    std::uint64_t block_size = 0;
};

// `bytes` must hold HeaderSize bytes. What passes here is relied on later without further tests:
// the entries lie inside the table, there is at least the manifest's entry, and the table is small
// enough to load.
std::optional<Header> ParseHeader(const std::uint8_t* bytes, std::uint64_t file_size) {
    if (std::memcmp(bytes, "PSAR", 4) != 0) {
        return std::nullopt;
    }
    Header header{BigEndian(bytes + 12, 4), BigEndian(bytes + 16, 4), BigEndian(bytes + 20, 4),
                  BigEndian(bytes + 24, 4)};
    // Each factor is below 2^32, so the product cannot wrap in 64 bits.
    const std::uint64_t entries_end = header.entry_count * header.entry_size + HeaderSize;
    // With 100 entries of 30 bytes the table must be at least 3032 bytes long, header included.
    // The upper bound by file size keeps a damaged length from causing a large allocation for
    // bytes that do not exist.
    if (header.entry_size < MinEntrySize || header.entry_count < 1 || header.block_size == 0 ||
        header.toc_length < entries_end ||
        header.toc_length > std::min(file_size, MaxTocBytes)) {
        return std::nullopt;
    }
    return header;
}

struct Entry {
    // Points into the table's buffer, so an Entry is usable only while that vector lives and is
    // not resized.
    const std::uint8_t* digest;
    std::uint64_t first_block;
    std::uint64_t size;
    std::uint64_t offset;
};

// Inlined: the check reads every entry of archives with tens of thousands.
[[gnu::always_inline]] inline Entry ReadEntry(const std::vector<std::uint8_t>& toc,
                                              const Header& header, std::uint64_t index) {
    // `index` must be below the entry count; ParseHeader has made sure that this many entries fit
    // in the table. The step is the header's entry size rather than 30, as entries may be longer.
    const std::uint8_t* at = toc.data() + HeaderSize + index * header.entry_size;
    return {at, BigEndian(at + 16, 4), BigEndian(at + 20, 5), BigEndian(at + 25, 5)};
}

// The manifest's paths (entry 0), or none when any part of it cannot be read.
std::vector<std::string> ReadManifest(Core::FileSys::IFile& file,
                                      const std::vector<std::uint8_t>& toc, const Header& header) {
    // Rebuilds the manifest's text block by block, then splits it into paths. An unreadable block
    // discards everything, because a gap would shift the paths after it to the wrong entries.
    const Entry manifest = ReadEntry(toc, header, 0);
    if (manifest.size == 0 || manifest.size > MaxManifestBytes) {
        return {};
    }
    // The bytes per number in the block table, just enough for any length below the block size. A
    // block size of 65536 gives 2 bytes, which reach 65535; the full length itself is written as
    // 0.
    const std::uint64_t width = header.block_size <= 0x10000     ? 2
                                : header.block_size <= 0x1000000 ? 3
                                                                 : 4;
    // ParseHeader made sure that the entries end within the table, so the subtraction below cannot
    // wrap. The division drops an incomplete number at the end.
    const std::uint64_t table_start = HeaderSize + header.entry_count * header.entry_size;
    const std::uint64_t table_count = (header.toc_length - table_start) / width;

    std::string text;
    std::vector<std::uint8_t> stored_bytes;
    std::uint64_t remaining = manifest.size;
    std::uint64_t index = manifest.first_block;
    std::uint64_t offset = manifest.offset;
    while (remaining > 0) {
        // The first block's index comes from the file and may be any 32-bit value, so it is tested
        // before each read of the block table.
        if (index >= table_count) {
            return {};
        }
        const std::uint64_t value = BigEndian(toc.data() + table_start + index * width, width);
        // With a block size of 65536, a 0 means 65536 stored bytes, while 300 means 300.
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
        // A stored length equal to the whole block, or to all that remains, marks bytes kept as
        // they are; otherwise they are zlib data. For a manifest of 100000 bytes and blocks of
        // 65536, a first entry of 0 is copied, leaving 34464; a second of 12000 is then inflated
        // into a space of 34464.
        if (stored == remaining || stored == header.block_size) {
            text.append(reinterpret_cast<const char*>(stored_bytes.data()), stored);
        } else {
            const std::uint64_t room = std::min(header.block_size, remaining);
            const std::size_t old_size = text.size();
            text.resize(old_size + room);
            uLongf produced = static_cast<uLongf>(room);
            // `produced` goes in as the space available and comes out as the bytes written. Data
            // that would need more space makes the call fail, so a damaged block cannot write past
            // the text.
            if (uncompress(reinterpret_cast<Bytef*>(text.data() + old_size), &produced,
                           stored_bytes.data(), static_cast<uLong>(stored)) != Z_OK ||
                produced == 0) {
                return {};
            }
            text.resize(old_size + produced);
            added = produced;
        }
        // The smaller of the two is taken off, so the unsigned count stops at 0 instead of
        // wrapping. The stored blocks follow each other in the file without gaps, so the offset
        // grows by the stored length, not the inflated one.
        remaining -= std::min(remaining, added);
        offset += stored;
        ++index;
    }

    // The manifest does not list itself, so the path at position 0 belongs to entry 1. Empty lines
    // inside the text are kept as empty paths, which preserves this numbering.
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
        // With no LF left, find gives the largest value and the minimum turns it into the end of
        // the text. `end` excludes the LF, and both positions count from the start of `text`,
        // which lets ParseList cut pieces that span several lines.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        each(text.substr(start, end - start), start, end);
        start = end + 1;
    }
}

// A name digest as two words: built and compared in registers, never byte by byte.
struct NameDigest {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    // Copied with memcpy because an entry's digest can start at an unaligned address. The words
    // take the machine's byte order, lowest byte first on x86, which matches what DecodeSixteen
    // builds from hex text.
    static NameDigest At(const std::uint8_t* bytes) {
        NameDigest digest;
        std::memcpy(&digest.low, bytes, 8);
        std::memcpy(&digest.high, bytes + 8, 8);
        return digest;
    }
    std::string Hex() const {
        std::array<std::uint8_t, 16> bytes;
        std::memcpy(bytes.data(), &low, 8);
        std::memcpy(bytes.data() + 8, &high, 8);
        return ToHex(bytes);
    }
    bool operator==(const NameDigest&) const = default;
};

// The files a good dump's archive holds, looked up by the binary name digest of an entry. An
// archive holds tens of thousands, so the table is all there is: each file lives in its slot,
// and slots are filled and searched a few keys ahead of use so that their cache misses overlap.
class ExpectedFiles {
public:
    // The fields take 26 bytes and the alignment rounds that up to 32. A slot thus never crosses a
    // 64-byte cache line, and one prefetch brings in all of it.
    struct alignas(32) File {
        NameDigest digest{};
        std::uint64_t size = 0;
        // Tells a filled slot from an empty one, so no digest value has to be reserved for that.
        // `seen` is set by CheckFiles when the archive has an entry for the file.
        bool used = false;
        bool seen = false;
    };
    // A key that is not 32 lower-case hex digits: no entry can have it, so it is only ever
    // missing.
    struct OddFile {
        // A view into the list's text, like the keys of `odd_index`.
        std::string_view key;
        std::uint64_t size = 0;
        bool superseded = false; // a later line has the same key
    };

    // How many keys lie between a prefetch and its use, both in the ring below and in the entry
    // loop of CheckFiles.
    static constexpr std::size_t Ahead = 8;

    ExpectedFiles(std::string_view lines, std::size_t form) {
        // A line that can name a file is at least this long, its LF included; the table is
        // kept under three quarters full for that many.
        constexpr std::size_t ShortestLine = 35;
        // Probe wraps with a mask, so the size must be a power of two. For 3500 bytes of lines:
        // 100 lines at most, 134 slots wanted, 256 allocated.
        slots.resize(
            std::bit_ceil(std::max<std::size_t>(16, lines.size() / ShortestLine * 4 / 3 + 1)));
        mask = slots.size() - 1;

        // Keys wait here between their prefetch and their insertion, in line order, so that a
        // repeated key still takes the later line's size.
        std::array<std::pair<NameDigest, std::uint64_t>, Ahead> pending;
        // The waiting keys form a ring: `pending_next` is the oldest one and `pending_count` says
        // how many are waiting.
        std::size_t pending_count = 0;
        std::size_t pending_next = 0;

        const char* at = lines.data();
        const char* const end = at + lines.size();
        while (at < end) {
            // Walked by hand: the sizes field is a few characters and the key nearly always 32,
            // so neither end needs a search.
            const char* space = at;
            while (space < end && *space != ' ' && *space != '\n') {
                ++space;
            }
            if (space == end || *space == '\n') {
                at = space + 1; // no space: not a file line
                continue;
            }
            const char* field = at;
            // The sizes field has one number per form, separated by commas. From "10,20" form 0
            // takes 10 and form 1 takes 20. With fewer numbers than forms the last one stands for
            // the rest, so a lone "10" serves every form.
            for (std::size_t i = 0; i < form; ++i) {
                const char* comma = std::find(field, space, ',');
                if (comma == space) {
                    break;
                }
                field = comma + 1;
            }
            const std::uint64_t size =
                ParseNumber({field, static_cast<std::size_t>(space - field)});
            const char* key_start = space + 1;
            const auto left = static_cast<std::size_t>(end - key_start);
            std::optional<NameDigest> digest;
            std::string_view key;
            // Hex digits hold no LF, so a decoded key followed by LF or the end is the line.
            if (left >= 32 && (left == 32 || key_start[32] == '\n') &&
                (digest = Decode({key_start, 32}))) {
                key = {key_start, 32};
            } else {
                // The slow way, for a key of another length or with other characters: the key is
                // all that is left of the line, spaces included.
                const void* line_end = std::memchr(key_start, '\n', left);
                key = {key_start, line_end ? static_cast<std::size_t>(
                                                 static_cast<const char*>(line_end) - key_start)
                                           : left};
                digest = Decode(key);
            }
            at = key.data() + key.size() + 1;
            if (!digest) {
                AddOdd(key, size);
                continue;
            }
            // Counts the keys still waiting in the ring as well, so there is room when they go in;
            // a repeated key counts again. With 16 slots the 13th key doubles the table. This
            // comes before the prefetch because growing moves the slots and would make the hint
            // point at old memory.
            if (++count * 4 > slots.size() * 3) {
                Grow();
            }
            Prefetch(*digest);
            if (pending_count == Ahead) {
                // The oldest goes in; the newest takes its place at the ring's end.
                Add(pending[pending_next]);
                pending[pending_next] = {*digest, size};
                pending_next = (pending_next + 1) % Ahead;
            } else {
                pending[(pending_next + pending_count) % Ahead] = {*digest, size};
                ++pending_count;
            }
        }
        // Up to eight keys are still waiting when the lines end. They go in oldest first, to keep
        // the line order.
        while (pending_count > 0) {
            Add(pending[pending_next]);
            pending_next = (pending_next + 1) % Ahead;
            --pending_count;
        }
    }

    // Only a hint to the processor: it changes nothing, and the digest need not be in the table.
    void Prefetch(const NameDigest& digest) const {
        __builtin_prefetch(&slots[digest.low & mask]);
    }

    // The file a table-of-contents entry names, or null.
    File* Find(const NameDigest& digest) {
        // The pointer stays good because the table grows only inside the constructor. Callers may
        // write `seen` through it but must leave the digest alone, as that decides the slot.
        File& slot = Probe(digest);
        return slot.used ? &slot : nullptr;
    }

    // Gives every slot, the empty ones too, in table order: test `used` before reading a file.
    const std::vector<File>& Files() const {
        return slots;
    }
    const std::vector<OddFile>& OddFiles() const {
        return odd;
    }

private:
    // The slot holding the digest, or the empty slot where it would go. MD5 digests are
    // evenly spread: their first word serves as the hash.
    File& Probe(const NameDigest& digest) {
        // Steps to the next slot on a collision and wraps at the end: with 16 slots, a digest that
        // belongs in a taken slot 15 tries slot 0 next. The loop ends because the constructor
        // keeps at least a quarter of the slots empty.
        for (std::size_t at = digest.low & mask;; at = (at + 1) & mask) {
            File& slot = slots[at];
            if (!slot.used || slot.digest == digest) {
                return slot;
            }
        }
    }

    // A digest that is already present lands in its own slot again, so a later line replaces the
    // earlier size.
    void Add(const std::pair<NameDigest, std::uint64_t>& file) {
        File& slot = Probe(file.first);
        slot.digest = file.first;
        slot.size = file.second;
        slot.used = true;
    }

    void Grow() {
        // The slot depends on the table's size, so each file must be placed anew: a low word of
        // 0x13 sits in slot 3 of 16 but in slot 19 of 32.
        std::vector<File> old = std::move(slots);
        slots.assign(old.size() * 2, File{});
        mask = slots.size() - 1;
        for (const File& file : old) {
            if (file.used) {
                Probe(file.digest) = file;
            }
        }
    }

    void AddOdd(std::string_view key, std::uint64_t size) {
        // The index leads to the latest entry for a key. On a repeat the earlier entry is marked
        // superseded, so that CheckFiles reports the key once, with the later size. The position
        // is noted before the push, when the vector's size is the new entry's index.
        const auto [it, added] = odd_index.try_emplace(key, odd.size());
        if (!added) {
            odd[it->second].superseded = true;
            it->second = odd.size();
        }
        odd.push_back({key, size});
    }

    // Sixteen hex digits at a time, into eight bytes (the first lowest), or nothing when one
    // is not "0"-"9" or "a"-"f". A digit's value is its low nibble, plus 9 for a letter.
    static std::optional<std::uint64_t> DecodeSixteen(const char* text) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        // Signed compares: bytes from 0x80 up are below "0" and fail both ranges.
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8('0' - 1)),
                                            _mm_cmplt_epi8(chars, _mm_set1_epi8('9' + 1)));
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8('a' - 1)),
                                             _mm_cmplt_epi8(chars, _mm_set1_epi8('f' + 1)));
        // One bit per character: all sixteen must be set, or some character is neither a digit nor
        // a letter in range.
        if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) {
            return std::nullopt;
        }
        // For "1a", 0x31 gives 1, and 0x61 gives 1 plus 9, which is 10. The pair step below joins
        // them into 0x1A.
        const __m128i values = _mm_add_epi8(_mm_and_si128(chars, _mm_set1_epi8(0x0F)),
                                            _mm_and_si128(letter, _mm_set1_epi8(9)));
        // Each 16-bit lane holds a pair, the first digit in its low byte: first << 4 | second.
        const __m128i pairs =
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4),
                         _mm_srli_epi16(values, 8));
        // Narrows the eight lanes to bytes. A lane holds at most 0xFF, so the saturation of this
        // instruction changes nothing.
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(pairs, pairs)));
    }

    static std::optional<NameDigest> Decode(std::string_view key) {
        // Must come before the decoding, which reads 32 characters without looking at the length.
        if (key.size() != 32) {
            return std::nullopt;
        }
        const std::optional<std::uint64_t> low = DecodeSixteen(key.data());
        const std::optional<std::uint64_t> high = DecodeSixteen(key.data() + 16);
        if (!low || !high) {
            return std::nullopt;
        }
        return NameDigest{*low, *high};
    }

    std::vector<File> slots;
    std::size_t mask = 0;
    // Lines with a decodable key so far, repeats included; it can therefore exceed the number of
    // filled slots.
    std::size_t count = 0;
    std::vector<OddFile> odd;
    std::unordered_map<std::string_view, std::size_t> odd_index;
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
    // Built for one form, since a file's size can differ between forms.
    ExpectedFiles expected(archive.files, form_index);
    // The paths only name files of another size: most checks never need them.
    std::optional<std::vector<std::string>> paths;
    // Collects at most MaxNamed paths for the user's message, while the two counters below cover
    // every difference found.
    std::vector<std::string> named;
    std::uint64_t missing = 0;
    std::uint64_t other_size = 0;
    // Entry 0 is the manifest, which is no game file and does not appear in the list.
    for (std::uint64_t i = 1; i < header.entry_count; ++i) {
        // Near the end there is no entry that far ahead, and reading one would leave the entry
        // area.
        if (i + ExpectedFiles::Ahead < header.entry_count) {
            expected.Prefetch(NameDigest::At(toc.data() + HeaderSize +
                                             (i + ExpectedFiles::Ahead) * header.entry_size));
        }
        const std::uint8_t* at = toc.data() + HeaderSize + i * header.entry_size;
        ExpectedFiles::File* known = expected.Find(NameDigest::At(at));
        // A file that the list does not know is passed over: it is neither reported nor counted as
        // a difference.
        if (known == nullptr) {
            continue;
        }
        known->seen = true;
        const Entry entry = ReadEntry(toc, header, i);
        if (entry.size == known->size) [[likely]] {
            continue;
        }
        ++other_size;
        // Read at the first difference and kept even if empty, so a manifest that cannot be read
        // is not tried again for each file.
        if (!paths) {
            paths = ReadManifest(file, toc, header);
        }
        std::string file_name;
        // The path at the expected position is used only if its MD5 equals the entry's digest. A
        // short or reordered manifest thus leads to the digest being shown and not to a wrong file
        // name.
        const auto path_digest =
            i - 1 < paths->size() ? Md5((*paths)[i - 1]) : std::nullopt;
        if (path_digest && NameDigest::At(path_digest->data()) == known->digest) {
            file_name = (*paths)[i - 1];
            if (named.size() < MaxNamed) {
                named.push_back(file_name);
            }
        } else {
            file_name = fmt::format("the file of name MD5 {}", known->digest.Hex());
        }
        // Both kinds of difference share one limit. The counter has already been raised, so the
        // 40th difference still gets its line and the 41st is only counted.
        if (missing + other_size <= MaxFileLines) {
            Keep(true, fmt::format("{} is {} bytes, {} in a good dump", file_name, entry.size,
                                   known->size));
        }
    }
    const auto report_missing = [&](std::string_view key, std::uint64_t expected_size) {
        ++missing;
        if (missing + other_size <= MaxFileLines) {
            Keep(true, fmt::format("the file of name MD5 {} is missing, {} bytes in a good dump",
                                   key, expected_size));
        }
    };
    // Must follow the entry loop, which marks the files that are there: what is still unmarked is
    // missing.
    for (const ExpectedFiles::File& known : expected.Files()) {
        if (known.used && !known.seen) {
            report_missing(known.digest.Hex(), known.size);
        }
    }
    for (const ExpectedFiles::OddFile& known : expected.OddFiles()) {
        if (!known.superseded) {
            report_missing(known.key, known.size);
        }
    }
    Keep(true, fmt::format("{} holds {} files; of a good dump's files, {} missing and {} of "
                           "another size",
                           name, header.entry_count - 1, missing, other_size));
    // With no path to show, the archive's own name goes into the result. Check refuses a dump when
    // the result is not empty, so a mismatch must leave something there.
    if (named.empty()) {
        result.push_back(name);
        return;
    }
    for (const std::string& path : named) {
        result.push_back(fmt::format("{}: {}", name, path));
    }
    // Covers the missing files, which have no path to show, and the named ones past the limit: 2
    // missing and 9 of another size with 6 named give "(+5)".
    if (missing + other_size > named.size()) {
        result.push_back(fmt::format("(+{})", missing + other_size - named.size()));
    }
}

void CheckArchive(const Archive& archive, std::string_view title, Core::FileSys::IBackend& game,
                  Core::FileSys::IBackend* update, std::vector<std::string>& result) {
    const std::string name = fmt::format("{}.psarc", archive.name);
    // The update's copy hides the game's, as in the rest of the dump check.
    Core::FileSys::IBackend& source = update && update->Exists(name) ? *update : game;
    const std::unique_ptr<Core::FileSys::IFile> file =
        source.OpenFile(name, Common::FS::FileAccessMode::Read);
    if (!file) {
        return;
    }
    const std::uint64_t size = file->GetSize();

    // The first form that lists the title. It decides which sizes the files are compared with;
    // without one there is nothing to compare them with.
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
        // Read again from byte 0 instead of from the end of the header, so that offsets in the
        // buffer equal offsets in the file. The hash therefore covers the header as well.
        toc.resize(header->toc_length);
        if (!ReadAt(*file, 0, toc.data(), toc.size())) {
            header.reset();
        }
    }
    // An archive without a readable table is reported as bad even for a title that the list does
    // not know, since no reference is needed to see this.
    if (!header) {
        Keep(true, fmt::format("{}, {} bytes, has no table of contents to read", name, size));
        result.push_back(name);
        return;
    }

    const std::string digest = Sha256Hex(toc);
    // Any form will do, even one listed for another title, but size and hash must come from the
    // same form.
    const bool good = std::any_of(archive.forms.begin(), archive.forms.end(), [&](const Form& f) {
        return f.size == size && f.toc == digest;
    });
    const std::string_view verdict = good ? GoodVerdict
                                     : title_form ? BadVerdict
                                                  : NoReferenceVerdict;
    // Stored as an ordinary line whatever the verdict says. CheckFiles adds the error lines when
    // there is something to complain about.
    Keep(false, fmt::format("{}, {} bytes, {} entries, table of contents SHA-256 {}: {}", name,
                            size, header->entry_count, digest, verdict));
    if (!good && title_form) {
        CheckFiles(*file, name, size, toc, *header, archive, *title_form, result);
    }
}

} // namespace

// Gives two digits per byte, the high half first: 0x1F becomes "1f". The letters must stay
// lower-case, because the results are compared as text with the hashes in the list.
std::string ToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = Digits[bytes[i] >> 4];
        text[2 * i + 1] = Digits[bytes[i] & 0xF];
    }
    return text;
}

// Reads the list line by line; the word before the first space says what a line is. Nothing is
// copied: names, hashes and file lines are views into `text`. File lines are left unparsed until
// ExpectedFiles needs them, which spares the work for archives that match.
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
            // The new archive's file lines must start a run of their own and not continue that of
            // the archive before.
            files_start = std::string_view::npos;
            return;
        }
        if (archives.empty()) {
            return;
        }
        if (key == "form") {
            const std::size_t gap = value.find(' ');
            Form made;
            // Without a space the gap is the largest value, and the whole text then counts as the
            // size. "form 1000 abcd" gives the size 1000 and the table hash "abcd".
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
                // For the last title the gap is the largest value, and substr cuts the oversized
                // length at the end of the text. The title is added before the loop is left, so
                // the last one is not lost.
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
        // Every other line is a file line and stretches the view from the run's first line to its
        // own end. The lines thus stay one piece of the original text.
        archives.back().files = text.substr(files_start, end - files_start);
    });
    return archives;
}

const std::vector<Archive>& Load() {
    // A local static is initialised once, even when several threads arrive together. After a
    // failure the empty list stays for the rest of the run, and no archive is then compared.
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
    // Tested here as well as in the overload below, so that a dump of folders does not load the
    // list at all.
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
    // The results follow the order of the list. An empty result means that no archive was found to
    // be bad.
    for (const Archive& archive : reference) {
        CheckArchive(archive, title, game, update, result);
    }
    return result;
}

void Keep(bool bad, std::string text) {
    std::scoped_lock lock{kept_mutex};
    // Logged from the stored element, because `text` has been moved into it by then.
    kept.push_back({bad, std::move(text)});
    LogLine(kept.back());
}

void Write() {
    std::scoped_lock lock{kept_mutex};
    for (const ReportLine& line : kept) {
        LogLine(line);
    }
    // Emptied under the same lock, so a line added meanwhile by another thread is neither lost nor
    // written twice by the next call.
    kept.clear();
}

} // namespace Orvane::DumpReference

namespace Orvane::GameCheck {

namespace {

// Read at a time by WholeRead. Progress is updated and a stop request is noticed once per piece.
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
    // The entries must be complete before the thread starts, as it writes to them by index. They
    // stand in the same order as `reference`.
    for (const DumpReference::Archive& archive : reference) {
        entries.push_back({fmt::format("{}.psarc", archive.name), 0, 0, FileState::Waiting});
    }
    // Mutable, because the captured values are moved on into Run, which the thread calls once.
    thread = std::jthread([this, title = std::move(title), sources = std::move(sources),
                           open = std::move(open)](std::stop_token stop) mutable {
        Run(stop, std::move(title), std::move(sources), std::move(open));
    });
}

// The thread, the last member, is stopped and joined first.
WholeRead::~WholeRead() = default;

// Returns without waiting: the thread notices the request before its next piece. The archive being
// read and those after it keep their unfinished states, so Done stays false after a cancelled
// read.
void WholeRead::Cancel() {
    thread.request_stop();
}

std::vector<FileEntry> WholeRead::Results() const {
    // Returns a copy made under the lock, so the caller can go through it while the thread keeps
    // writing.
    std::scoped_lock lock{mutex};
    return entries;
}

bool WholeRead::Done() const {
    std::scoped_lock lock{mutex};
    return std::all_of(entries.begin(), entries.end(), [](const FileEntry& entry) {
        // Relies on the order of the states: Good and all finished ones must come after Waiting
        // and Reading. With no entries the answer is true.
        return entry.state >= FileState::Good;
    });
}

void WholeRead::SetEntry(std::size_t index, std::uint64_t total, std::uint64_t done,
                         FileState state) {
    // The three values change under one lock, so a reader cannot see a new count beside an old
    // state.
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
        // A source that does not open is left out, and the others are still searched. Their order
        // is kept, since the first one that holds an archive supplies it.
        if (auto backend = open(source)) {
            backends.push_back(std::move(backend));
        }
    }
    // Created with a plain new so that its bytes are not cleared first; each piece is written
    // before it is hashed.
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
                // The first source that has the name decides, even if the file then cannot be
                // opened: an archive further back would not be the one in use.
                break;
            }
        }
        if (!file) {
            Keep(true, fmt::format("{} cannot be opened", name));
            SetEntry(index, 0, 0, FileState::Unreadable);
            continue;
        }
        const std::uint64_t total = file->GetSize();
        // The one context is started afresh for each archive. If it could not be created or
        // started, the flag stays false and the archive ends as Unreadable.
        bool hashing = hash && EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) == 1;
        std::uint64_t done = 0;
        while (done < total) {
            SetEntry(index, total, done, FileState::Reading);
            if (stop.stop_requested()) {
                return;
            }
            const std::int64_t count = file->Read(buffer.get(), std::min(total - done, PieceBytes));
            // An early end or an error only leaves the loop. The comparison of `done` with `total`
            // below then turns it into Unreadable.
            if (count <= 0) {
                break;
            }
            hashing = hashing && EVP_DigestUpdate(hash.get(), buffer.get(),
                                                  static_cast<std::size_t>(count)) == 1;
            done += static_cast<std::uint64_t>(count);
        }
        std::array<std::uint8_t, 32> digest{};
        unsigned int length = 0;
        // Finishes the hash only if each step before it worked, and accepts it only at the full 32
        // bytes.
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
        // The hash is looked for in every form first, whatever the title. Bad needs a form that
        // lists this title; without one the state stays NoReference, which is not logged as an
        // error.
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
