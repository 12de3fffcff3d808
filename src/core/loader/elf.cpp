/*
 * Opens a module file, either a plain ELF or one wrapped in a container, and turns its headers,
 * segments and dynamic table into checked data for the loader. Both Open overloads clear the old
 * state and go through ParseHeaders, which fills the segment and program header tables that the
 * later calls depend on. Callers name bytes by their offset in the ELF image; MapOffset translates
 * that to a place in the file, and the bytes are then mapped or read through ReadRaw.
 * ReadDynamicInfo builds on this: it views the dynamic-library data once, checks each table
 * against it, and returns tables that point into those shared bytes. Failures in the file's
 * contents are logged and returned as false, null or nothing, except in LoadSegment, which
 * asserts.
 */
#include "core/loader/elf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/unaligned.h"
#include "core/file_sys/file.h"

namespace Core::Loader {

namespace elf_detail {

// a + b without wrapping; nothing on overflow.
std::optional<std::uint64_t> AddChecked(std::uint64_t a, std::uint64_t b) {
    // The subtraction cannot wrap, while comparing a + b with a limit could. With b = 0x10, the
    // largest a accepted is UINT64_MAX - 0x10.
    if (a > UINT64_MAX - b) {
        return std::nullopt;
    }
    return a + b;
}

// [offset, offset + size) lies inside [0, limit).
bool InRange(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
    // Written without offset + size, which could wrap: for offset 0x10, size UINT64_MAX and limit
    // 0x20 the sum would be 0xF and look fine, but here the size is compared with 0x10 and
    // refused. An empty range at offset == limit is accepted.
    return offset <= limit && size <= limit - offset;
}

// Index of an id character in the NID alphabet, or -1.
int IdDigit(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '-') {
        return 63;
    }
    return -1;
}

// Reads the text as a base-64 number, most significant digit first. "B" gives 1 and "BA" gives (1
// << 6) | 0 = 64. Empty text and characters outside the alphabet give nothing, so a result of 0
// always comes from real digits such as "A".
std::optional<std::uint32_t> DecodeId(std::string_view text) {
    // Four digits of six bits make 24 bits, so the shifts below cannot push bits out of the 32-bit
    // value.
    if (text.empty() || text.size() > 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = IdDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 6) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// The NUL-terminated string at `offset` of the string table, or nothing when it does not end
// inside the table.
std::optional<std::string> TableString(std::span<const std::uint8_t> table, std::uint64_t offset) {
    // Also refuses every offset when the table is empty, so the pointers below stay inside the
    // table.
    if (offset >= table.size()) {
        return std::nullopt;
    }
    const auto* begin = table.data() + offset;
    const auto* end = table.data() + table.size();
    const auto* nul = std::find(begin, end, std::uint8_t{0});
    if (nul == end) {
        return std::nullopt;
    }
    // A copy, so the name outlives the bytes of the table.
    return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nul - begin));
}

// The first record of `records` whose `field` is `value`; null without one.
template <typename Record, typename Field>
const Record* FirstWith(const std::vector<Record>& records, Field Record::*field, Field value) {
    // With duplicates the earliest record wins. The result points into the vector, so adding to or
    // clearing that vector can leave it dangling.
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const Record& record) { return record.*field == value; });
    return found != records.end() ? &*found : nullptr;
}

} // namespace elf_detail

using namespace elf_detail;

// Bytes of the module file: a read-only private mapping of the host file, or a heap copy.
class FileBytes {
public:
    // `data` may lie inside the mapping rather than at its start, because a mapping has to begin
    // on a page boundary. The base and length of the mapping are kept apart from the visible bytes
    // so that the destructor can unmap the whole of it.
    FileBytes(void* mapping, std::size_t mapping_size, const std::uint8_t* data, std::size_t size)
        : mapping{mapping}, mapping_size{mapping_size}, bytes{data}, count{size} {}
    // The heap bytes start uninitialized and must be filled through Writable before anyone reads
    // the span. Taking heap.get() for `bytes` relies on `heap` being declared before it, since
    // members are initialized in declaration order.
    explicit FileBytes(std::size_t size)
        : heap{std::make_unique_for_overwrite<std::uint8_t[]>(size)}, bytes{heap.get()},
          count{size} {}
    ~FileBytes() {
        if (mapping != nullptr) {
            munmap(mapping, mapping_size);
        }
    }
    // A copy would unmap the same range twice, so the object is shared through a shared_ptr
    // instead.
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // Null for a mapping, which is read-only; only the heap form can be filled.
    std::uint8_t* Writable() {
        return heap.get();
    }
    std::span<const std::uint8_t> Span() const {
        return {bytes, count};
    }

private:
    void* mapping = nullptr;
    std::size_t mapping_size = 0;
    std::unique_ptr<std::uint8_t[]> heap;
    const std::uint8_t* bytes = nullptr;
    std::size_t count = 0;
};

// The returned view points into the string table itself and is good only as long as those bytes
// are. The search is bounded by what is left of the table, so a last string without its NUL gives
// nothing instead of running on.
std::optional<std::string_view> SymbolTable::Name(std::uint64_t offset) const {
    if (offset >= strings.size()) {
        return std::nullopt;
    }
    const auto* begin = strings.data() + offset;
    const auto* nul =
        static_cast<const std::uint8_t*>(std::memchr(begin, 0, strings.size() - offset));
    if (nul == nullptr) {
        return std::nullopt;
    }
    return std::string_view(reinterpret_cast<const char*>(begin),
                            static_cast<std::size_t>(nul - begin));
}

// Decodes one entry on each call instead of keeping a decoded array. The index is not checked
// here: it must be below size().
Symbol SymbolTable::operator[](std::size_t index) const {
    const auto* p = entries + index * kSymbolEntrySize;
    Symbol sym;
    // Two fields share this byte, binding in the high half and type in the low half: 0x12 gives
    // bind 1 and type 2.
    sym.bind = p[4] >> 4;
    sym.type = p[4] & 0xF;
    sym.other = p[5];
    // The table can start at any offset in the file's bytes, so fields are read with unaligned
    // loads and not through a struct pointer.
    sym.shndx = Common::Load<std::uint16_t>(p + 6);
    sym.value = Common::Load<std::uint64_t>(p + 8);
    sym.size = Common::Load<std::uint64_t>(p + 16);
    // A bad name offset does not fail the lookup: name and name_valid keep their defaults, so
    // callers have to look at name_valid before using the name.
    if (const auto name = Name(Common::Load<std::uint32_t>(p))) {
        sym.name = *name;
        sym.name_valid = true;
    }
    return sym;
}

// Null when no needed module has this id. The pointer leads into needed_modules and lasts only
// while that vector is unchanged.
const ModuleRef* DynamicInfo::FindNeededModule(std::uint16_t id) const {
    return FirstWith(needed_modules, &ModuleRef::id, id);
}

const LibraryRef* DynamicInfo::FindImportLib(std::uint16_t id) const {
    return FirstWith(import_libs, &LibraryRef::id, id);
}

// Splits "name#library#module": "abc#B#C" gives the name "abc", library 1 and module 2. Names of
// another form give nothing, which includes an empty first part and a missing second '#'.
std::optional<EncodedName> DecodeSymbolName(std::string_view name) {
    const auto first = name.find('#');
    if (first == std::string_view::npos || first == 0) {
        return std::nullopt;
    }
    const auto second = name.find('#', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto library = DecodeId(name.substr(first + 1, second - first - 1));
    // Everything after the second '#' is taken as the module id. A third '#' therefore makes the
    // decoding fail, as it is not a digit of the alphabet.
    const auto module = DecodeId(name.substr(second + 1));
    if (!library || !module) {
        return std::nullopt;
    }
    return EncodedName{std::string(name.substr(0, first)), *library, *module};
}

Elf::Elf() = default;
Elf::~Elf() = default;

// Run first by both Open overloads, so one object can be used for several files and a failed Open
// leaves `opened` false. The guest file has to go as well: HostDescriptor and ReadRaw prefer it
// over the host file.
void Elf::Reset() {
    guest_file.reset();
    host_file.Close();
    file_size = 0;
    opened = false;
    is_self = false;
    elf_offset = 0;
    self_header = {};
    self_segments.clear();
    elf_header = {};
    program_headers.clear();
}

bool Elf::Open(const std::filesystem::path& host_path) {
    Reset();
    if (host_file.Open(host_path, Common::FS::FileAccessMode::Read) != 0) {
        LOG_ERROR(Loader, "Cannot open module file {}", host_path.string());
        return false;
    }
    // The size must be known before ParseHeaders, because ReadRaw checks every range against it.
    file_size = host_file.GetSize();
    return ParseHeaders();
}

bool Elf::Open(std::unique_ptr<FileSys::IFile> file) {
    Reset();
    if (!file || !file->IsOpen()) {
        LOG_ERROR(Loader, "Module file is not open");
        return false;
    }
    guest_file = std::move(file);
    file_size = guest_file->GetSize();
    return ParseHeaders();
}

// Reads exactly `size` bytes at an offset in the file itself, not in the ELF image, or returns
// false. After a failure the buffer may be partly filled.
bool Elf::ReadRaw(void* buffer, std::uint64_t offset, std::uint64_t size) {
    if (!InRange(offset, size, file_size)) {
        return false;
    }
    // An empty read succeeds without touching the buffer, which may then be null, as the data
    // pointer of an empty vector can be.
    if (size == 0) {
        return true;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::int64_t fd = HostDescriptor();
    if (fd >= 0) {
        // Straight into the buffer: no seek and no stream buffer in between.
        while (size > 0) {
            // pread may return fewer bytes than asked for, hence the loop. It takes its own
            // offset, so the descriptor's file position is neither used nor moved.
            const ssize_t got = pread(static_cast<int>(fd), out, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // Zero means the end of the file came early, for instance because the file shrank
            // after its size was taken; going on would loop forever.
            if (got <= 0) {
                return false;
            }
            out += got;
            offset += static_cast<std::uint64_t>(got);
            size -= static_cast<std::uint64_t>(got);
        }
        return true;
    }
    // Reached when the guest file has no host descriptor. Here the file position matters: one
    // seek, then each read continues where the last one stopped.
    if (guest_file) {
        if (!guest_file->Seek(static_cast<std::int64_t>(offset), 0)) {
            return false;
        }
        while (size > 0) {
            const std::int64_t got = guest_file->Read(out, size);
            if (got <= 0) {
                return false;
            }
            out += got;
            size -= static_cast<std::uint64_t>(got);
        }
        return true;
    }
    return false;
}

// Each step checks the range that the next one reads, in the order container header, segment
// table, ELF header, program headers. Counts and offsets from the file are used only after they
// are known to fit.
bool Elf::ParseHeaders() {
    std::uint32_t magic = 0;
    if (!ReadRaw(&magic, 0, sizeof(magic))) {
        LOG_ERROR(Loader, "Module file is too short ({} bytes)", file_size);
        return false;
    }

    if (magic == kSelfMagic) {
        is_self = true;
        if (!ReadRaw(&self_header, 0, sizeof(self_header))) {
            LOG_ERROR(Loader, "Truncated container header");
            return false;
        }
        // Only a file shorter than the container claims is refused; extra bytes after its end are
        // accepted.
        if (self_header.file_size > file_size) {
            LOG_ERROR(Loader, "Truncated container: {:#x} of {:#x} bytes", file_size,
                      self_header.file_size);
            return false;
        }
        // Widened to 64 bits before multiplying, so a large segment count cannot wrap to a small
        // table size.
        const std::uint64_t table_size =
            std::uint64_t{self_header.segment_count} * kSelfSegmentEntrySize;
        if (!InRange(kSelfHeaderSize, table_size, file_size)) {
            LOG_ERROR(Loader, "Container segment table ({} entries) runs past the end of the file",
                      self_header.segment_count);
            return false;
        }
        self_segments.resize(self_header.segment_count);
        if (!ReadRaw(self_segments.data(), kSelfHeaderSize, table_size)) {
            LOG_ERROR(Loader, "Cannot read the container segment table");
            return false;
        }
        // Checked for every segment up front, so MapOffset can later add to a segment's offset
        // without checking it against the file again.
        for (std::size_t i = 0; i < self_segments.size(); ++i) {
            const auto& seg = self_segments[i];
            if (seg.flags & (kSelfFlagEnciphered | kSelfFlagCompressed)) {
                LOG_ERROR(Loader, "Container segment {} is {}: only plain containers can be loaded",
                          i, (seg.flags & kSelfFlagEnciphered) ? "enciphered" : "compressed");
                return false;
            }
            if (!InRange(seg.offset, seg.stored_size, file_size)) {
                LOG_ERROR(Loader, "Container segment {} ({:#x} bytes at {:#x}) runs past the end",
                          i, seg.stored_size, seg.offset);
                return false;
            }
        }
        // The ELF header follows directly after the segment table. For a plain ELF file elf_offset
        // keeps the 0 that Reset gave it.
        elf_offset = kSelfHeaderSize + table_size;
    } else if (magic != kElfMagic) {
        LOG_ERROR(Loader, "Not a module file (magic {:#010x})", magic);
        return false;
    }

    // The magic inside a container is not checked here: Open can succeed on one that holds
    // something else, and IsElfFile is what finds out.
    if (!ReadRaw(&elf_header, elf_offset, sizeof(elf_header))) {
        LOG_ERROR(Loader, "Truncated ELF header");
        return false;
    }
    // The table is read straight into an array of ProgramHeader, so entries of another size would
    // be misread. With no entries the size means nothing and is ignored.
    if (elf_header.phnum != 0 && elf_header.phentsize != kElfProgramHeaderSize) {
        LOG_ERROR(Loader, "Unexpected program header size {}", elf_header.phentsize);
        return false;
    }
    const std::uint64_t ph_size = std::uint64_t{elf_header.phnum} * kElfProgramHeaderSize;
    const auto ph_start = AddChecked(elf_offset, elf_header.phoff);
    if (!ph_start || !InRange(*ph_start, ph_size, file_size)) {
        LOG_ERROR(Loader, "Program headers ({} at {:#x}) run past the end of the file",
                  elf_header.phnum, elf_header.phoff);
        return false;
    }
    program_headers.resize(elf_header.phnum);
    if (!ReadRaw(program_headers.data(), *ph_start, ph_size)) {
        LOG_ERROR(Loader, "Cannot read the program headers");
        return false;
    }
    // Set last: the loading calls and IsElfFile refuse to work until all headers have been read.
    opened = true;
    return true;
}

// Goes through all the identity fields without stopping at the first mismatch, so the log shows
// everything that is wrong with the file at once.
bool Elf::IsElfFile() const {
    if (!opened) {
        return false;
    }
    const auto& id = elf_header.ident;
    bool ok = true;
    if (Common::Load<std::uint32_t>(id) != kElfMagic) {
        LOG_ERROR(Loader, "Not an ELF file: magic {:02x} {:02x} {:02x} {:02x}", id[0], id[1], id[2],
                  id[3]);
        ok = false;
    }
    if (id[4] != kElfClass64) {
        LOG_ERROR(Loader, "Not a 64-bit ELF file (class {})", id[4]);
        ok = false;
    }
    if (id[5] != kElfDataLittle) {
        LOG_ERROR(Loader, "Not a little-endian ELF file (data {})", id[5]);
        ok = false;
    }
    if (id[6] != kElfVersionCurrent) {
        LOG_ERROR(Loader, "Unexpected ELF version {}", id[6]);
        ok = false;
    }
    if (id[7] != kElfOsAbiConsole) {
        LOG_ERROR(Loader, "Not a console ELF file (OS ABI {})", id[7]);
        ok = false;
    }
    if (elf_header.machine != kElfMachineX86_64) {
        LOG_ERROR(Loader, "Not an x86-64 ELF file (machine {})", elf_header.machine);
        ok = false;
    }
    return ok;
}

const ProgramHeader* Elf::FindProgramHeader(std::uint32_t type) const {
    return FirstWith(program_headers, &ProgramHeader::type, type);
}

// Translates a range of the ELF image to an offset in the file. The whole range must be in one
// place: one that crosses from one container segment into another gives nothing, even if both are
// present.
std::optional<std::uint64_t> Elf::MapOffset(std::uint64_t offset, std::uint64_t size) const {
    const auto end = AddChecked(offset, size);
    if (!end) {
        return std::nullopt;
    }
    // A plain ELF file is its own image, so offsets carry over unchanged once the end is checked.
    if (!is_self) {
        if (*end > file_size) {
            return std::nullopt;
        }
        return offset;
    }
    // The ELF header and the program headers sit where they would in the ELF file.
    const std::uint64_t headers_end =
        elf_header.phoff + std::uint64_t{elf_header.phnum} * kElfProgramHeaderSize;
    // Applies only to a range that ends within the headers. One that starts there and runs further
    // must be covered by a container segment.
    if (*end <= std::max<std::uint64_t>(headers_end, kElfHeaderSize)) {
        return elf_offset + offset;
    }
    for (const auto& seg : self_segments) {
        // Id() is used as an index into the program headers, so it is checked against their number
        // first.
        if (!seg.IsBlocked() || seg.Id() >= program_headers.size()) {
            continue;
        }
        const auto& header = program_headers[seg.Id()];
        const auto header_end = AddChecked(header.offset, header.filesz);
        if (!header_end || offset < header.offset || *end > *header_end) {
            continue;
        }
        // The program header tells where the bytes are in the image and the container segment
        // where they are in the file. With header.offset 0x4000 and seg.offset 0x5200, image
        // offset 0x4100 gives inner 0x100 and file offset 0x5300.
        const std::uint64_t inner = offset - header.offset;
        // The container may store fewer bytes than the header's filesz. The search then goes on,
        // as another segment may hold the range.
        if (!InRange(inner, size, seg.stored_size)) {
            continue;
        }
        return seg.offset + inner;
    }
    return std::nullopt;
}

// Copies a range of the ELF image into memory that must already be writable. False means that the
// buffer's contents cannot be relied on.
bool Elf::TryLoadSegment(void* buffer, std::uint64_t offset, std::uint64_t size) {
    if (!opened) {
        LOG_ERROR(Loader, "No module file is open");
        return false;
    }
    // Comes before the mapping, so an empty segment loads whatever its offset is.
    if (size == 0) {
        return true;
    }
    const auto file_offset = MapOffset(offset, size);
    if (!file_offset) {
        LOG_ERROR(Loader, "Bytes {:#x}..{:#x} of the ELF image are not in the file", offset,
                  offset + size);
        return false;
    }
    // A large segment is copied from a mapping of the file with ordinary stores, which leave
    // it in the cache for the code pass and the relocations that follow; the kernel's read copy
    // does not.
    if (size >= kMappedCopyMin) {
        // The view is unmapped when this block ends, after the copy. Without a view the plain read
        // below does the same work.
        if (const auto view = MapFileRange(*file_offset, size)) {
            std::memcpy(buffer, view->Span().data(), size);
            return true;
        }
    }
    if (!ReadRaw(buffer, *file_offset, size)) {
        LOG_ERROR(Loader, "Cannot read {:#x} bytes at file offset {:#x}", size, *file_offset);
        return false;
    }
    return true;
}

// The descriptor behind the open file, or -1 when there is none, as for a guest file that has no
// host file under it. Callers take -1 as the sign to read through the file object and not to map.
std::int64_t Elf::HostDescriptor() {
    if (guest_file) {
        if (auto* io = guest_file->GetIOFile()) {
            return io->GetFileDescriptor();
        }
        return -1;
    }
    return host_file.IsOpen() ? host_file.GetFileDescriptor() : -1;
}

// Puts whole pages of the file directly at `dest` and copies only the partial pages at both ends.
// The range at `dest` must already belong to the caller, because MAP_FIXED replaces what is there.
// It must be writable for the copied ends, and `prot` must allow writing too, since the fallback
// copies into pages made with it.
bool Elf::LoadSegmentMapped(void* dest, std::uint64_t offset, std::uint64_t size, int prot) {
    const auto file_offset = opened ? MapOffset(offset, size) : std::nullopt;
    const std::int64_t fd = HostDescriptor();
    static const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uint64_t>(dest);
    // Copied bytes go to pages faulted in by one call instead of one fault per page. Only a
    // speed-up: an old kernel without the request leaves them to fault in as they are written.
    const auto copy_all = [&] {
        // madvise wants a page-aligned address, so the start is rounded down and the length grows
        // by the same amount.
        const std::uint64_t start = at / page * page;
        madvise(reinterpret_cast<void*>(start), at + size - start, MADV_POPULATE_WRITE);
        return TryLoadSegment(dest, offset, size);
    };
    // mmap needs both the address and the file offset on a page boundary, which is possible only
    // if the two have the same remainder. A range that is not in the file also goes to copy_all,
    // where TryLoadSegment logs it.
    if (!file_offset || fd < 0 || size < kMappedCopyMin || at % page != *file_offset % page) {
        return copy_all();
    }
    // `first` is rounded up and `last` down, so that only pages lying wholly inside the range are
    // replaced. With 4 KiB pages, dest 0x10200, file offset 0x3200 and size 0x500000, pages
    // 0x11000 to 0x510000 are mapped from file offset 0x4000, and 0xE00 bytes before and 0x200
    // after them are copied.
    const std::uint64_t first = (at + page - 1) / page * page;
    const std::uint64_t last = (at + size) / page * page;
    void* const pages = reinterpret_cast<void*>(first);
    // MAP_PRIVATE gives copy-on-write pages: later writes to the loaded segment, such as patches
    // and relocations, do not reach the module file.
    if (mmap(pages, last - first, prot, MAP_PRIVATE | MAP_FIXED, static_cast<int>(fd),
             static_cast<off_t>(*file_offset + (first - at))) != MAP_FAILED) {
        // Either end can be empty when `dest` or the end of the range is page-aligned;
        // TryLoadSegment accepts a size of 0.
        return TryLoadSegment(dest, offset, first - at) &&
               TryLoadSegment(reinterpret_cast<void*>(last), offset + (last - at),
                              at + size - last);
    }
    // Linux may drop the old pages before it refuses: fresh ones take their place, and the
    // bytes are copied as they would have been.
    LOG_DEBUG(Loader, "Cannot map {:#x} bytes of the module file, reading them", last - first);
    if (mmap(pages, last - first, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
        LOG_ERROR(Loader, "Cannot map {:#x} bytes at {:#x} again", last - first, first);
        return false;
    }
    return copy_all();
}

// Maps a range of the file for reading, or returns null when that is not possible, which callers
// treat as a cue to read instead. The mapping does not need the descriptor afterwards, so the
// bytes stay readable after the file is closed.
std::shared_ptr<const FileBytes> Elf::MapFileRange(std::uint64_t file_offset, std::uint64_t size) {
    const std::int64_t fd = HostDescriptor();
    if (fd < 0 || size == 0 || !InRange(file_offset, size, file_size)) {
        return nullptr;
    }
    static const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // With 4 KiB pages, offset 0x3210 and size 0x2000 give start 0x3000 and length 0x2210, and the
    // visible bytes begin 0x210 into the mapping.
    const std::uint64_t start = file_offset / page * page;
    const std::uint64_t length = file_offset - start + size;
    void* mapping = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                         static_cast<int>(fd), static_cast<off_t>(start));
    if (mapping == MAP_FAILED) {
        LOG_DEBUG(Loader, "Cannot map {:#x} bytes of the module file, reading them", size);
        return nullptr;
    }
    return std::make_shared<FileBytes>(
        mapping, length, static_cast<const std::uint8_t*>(mapping) + (file_offset - start), size);
}

// For callers with no way to go on without the bytes; those that can handle a failure use
// TryLoadSegment.
void Elf::LoadSegment(void* buffer, std::uint64_t offset, std::uint64_t size) {
    const bool loaded = TryLoadSegment(buffer, offset, size);
    ASSERT_MSG(loaded, "Failed to read {:#x} bytes at ELF offset {:#x}", size, offset);
}

// Returns a copy that the caller owns. A segment of size 0 gives an empty vector, which is not the
// same as the nothing returned on failure.
std::optional<std::vector<std::uint8_t>> Elf::ReadProgramData(const ProgramHeader& header) {
    // Checked before allocating: a hostile size must not reach the allocator.
    if (header.filesz != 0 && !MapOffset(header.offset, header.filesz)) {
        LOG_ERROR(Loader, "Segment of type {:#x} ({:#x} bytes at {:#x}) is not in the file",
                  header.type, header.filesz, header.offset);
        return std::nullopt;
    }
    std::vector<std::uint8_t> data(header.filesz);
    if (!TryLoadSegment(data.data(), header.offset, header.filesz)) {
        return std::nullopt;
    }
    return data;
}

// Like ReadProgramData but shared and read-only, and without a copy where the file can be mapped.
// Null means failure; an empty segment gives an object with an empty span.
std::shared_ptr<const FileBytes> Elf::ViewProgramData(const ProgramHeader& header) {
    if (!opened) {
        LOG_ERROR(Loader, "No module file is open");
        return nullptr;
    }
    const auto file_offset = MapOffset(header.offset, header.filesz);
    if (!file_offset) {
        LOG_ERROR(Loader, "Segment of type {:#x} ({:#x} bytes at {:#x}) is not in the file",
                  header.type, header.filesz, header.offset);
        return nullptr;
    }
    if (header.filesz == 0) {
        return std::make_shared<FileBytes>(0);
    }
    // Mapping shares the page cache: no copy and no fresh pages to fault in.
    if (auto view = MapFileRange(*file_offset, header.filesz)) {
        return view;
    }
    // Taken when there is no descriptor or the mapping was refused. The object is filled before it
    // is returned as const, so users see no difference between the two kinds.
    auto bytes = std::make_shared<FileBytes>(header.filesz);
    if (!TryLoadSegment(bytes->Writable(), header.offset, header.filesz)) {
        return nullptr;
    }
    return bytes;
}

// Goes over the dynamic entries twice. The first pass collects where the tables are, and the
// second resolves names, which needs the string table; the entries may therefore come in any
// order. One bad table or library name fails the whole call, while a bad symbol name is only
// logged.
std::optional<DynamicInfo> Elf::ReadDynamicInfo() {
    if (!opened) {
        LOG_ERROR(Loader, "No module file is open");
        return std::nullopt;
    }
    const ProgramHeader* dynlib = FindProgramHeader(kPtDynLibData);
    const ProgramHeader* dynamic = FindProgramHeader(kPtDynamic);
    if (!dynlib || !dynamic) {
        LOG_ERROR(Loader, "Module has no dynamic-library data or no dynamic table");
        return std::nullopt;
    }
    const auto data_bytes = ViewProgramData(*dynlib);
    if (!data_bytes) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> data = data_bytes->Span();

    // The dynamic table is read out of the dynamic-library data, so it must lie inside it. The
    // first comparison keeps the subtraction from wrapping. With the data at 0x8000 and the table
    // at 0x8400, the table starts 0x400 into `data`.
    if (dynamic->offset < dynlib->offset ||
        !InRange(dynamic->offset - dynlib->offset, dynamic->filesz, data.size())) {
        LOG_ERROR(Loader,
                  "Dynamic table ({:#x} bytes at {:#x}) lies outside the dynamic-library "
                  "data",
                  dynamic->filesz, dynamic->offset);
        return std::nullopt;
    }

    DynamicInfo info;
    const auto table = data.subspan(dynamic->offset - dynlib->offset, dynamic->filesz);
    // Stops at the null tag, which is not stored, or at the end of the table if there is none. A
    // last entry that is cut short is ignored.
    for (std::size_t pos = 0; pos + kDynamicEntrySize <= table.size(); pos += kDynamicEntrySize) {
        const DynamicEntry entry{Common::Load<std::int64_t>(&table[pos]),
                                 Common::Load<std::uint64_t>(&table[pos + 8])};
        if (entry.tag == kDtNull) {
            break;
        }
        info.entries.push_back(entry);
    }

    // Optional, so that a tag that is absent differs from one whose value is 0, which is a valid
    // offset. If a tag is repeated, the last value counts.
    std::optional<std::uint64_t> strtab, strsz, symtab, symtabsz, rela, relasz, jmprel, pltrelsz,
        fingerprint;
    // The entry sizes start at the expected values, so a module that leaves these tags out passes
    // the check below.
    std::uint64_t relaent = kRelaEntrySize;
    std::uint64_t syment = kSymbolEntrySize;
    std::uint64_t pltrel = kPltRelRela;
    for (const auto& [tag, value] : info.entries) {
        switch (tag) {
        case kDtSceStrTab:
            strtab = value;
            break;
        case kDtSceStrSz:
            strsz = value;
            break;
        case kDtSceSymTab:
            symtab = value;
            break;
        case kDtSceSymTabSz:
            symtabsz = value;
            break;
        case kDtSceRela:
            rela = value;
            break;
        case kDtSceRelaSz:
            relasz = value;
            break;
        case kDtSceJmpRel:
            jmprel = value;
            break;
        case kDtScePltRelSz:
            pltrelsz = value;
            break;
        case kDtSceRelaEnt:
            relaent = value;
            break;
        case kDtSceSymEnt:
            syment = value;
            break;
        case kDtScePltRel:
            pltrel = value;
            break;
        case kDtSceFingerprint:
            fingerprint = value;
            break;
        default:
            break;
        }
    }

    // The tables are divided and stepped through with these fixed sizes, so any other layout would
    // be read wrongly from the second entry on.
    if (relaent != kRelaEntrySize || syment != kSymbolEntrySize || pltrel != kPltRelRela) {
        LOG_ERROR(Loader, "Unexpected table entry sizes (relocation {}, symbol {}, PLT type {})",
                  relaent, syment, pltrel);
        return std::nullopt;
    }

    // A table named by an offset and a size must lie inside the dynamic-library data.
    // `outside` is given the size, the offset and the data's size.
    const auto sub = [&](std::optional<std::uint64_t> offset, std::optional<std::uint64_t> size,
                         std::size_t entry,
                         fmt::format_string<std::uint64_t, std::uint64_t, std::size_t> outside)
        -> std::optional<std::span<const std::uint8_t>> {
        // A table that is absent altogether counts as empty. An offset without a size, or a size
        // without an offset, is an error.
        if (!offset && !size) {
            return std::span<const std::uint8_t>{};
        }
        // The remainder check makes sure the table holds whole records, so the divisions that give
        // the entry counts further down are exact.
        if (!offset || !size || !InRange(*offset, *size, data.size()) || *size % entry != 0) {
            LOG_ERROR(Loader, fmt::runtime(outside), size.value_or(0), offset.value_or(0),
                      data.size());
            return std::nullopt;
        }
        return data.subspan(*offset, *size);
    };
    const auto strings = sub(strtab, strsz, 1,
                             "The string table ({:#x} bytes at {:#x}) lies outside the "
                             "dynamic-library data ({:#x} bytes)");
    const auto symbols = sub(symtab, symtabsz, kSymbolEntrySize,
                             "The symbol table ({:#x} bytes at {:#x}) lies outside the "
                             "dynamic-library data ({:#x} bytes)");
    const auto relas = sub(rela, relasz, kRelaEntrySize,
                           "The relocation table ({:#x} bytes at {:#x}) lies outside the "
                           "dynamic-library data ({:#x} bytes)");
    const auto plt_relas = sub(jmprel, pltrelsz, kRelaEntrySize,
                               "The PLT relocation table ({:#x} bytes at {:#x}) lies outside the "
                               "dynamic-library data ({:#x} bytes)");
    // Tested after all four tables were looked at, so that each bad one gets its own line in the
    // log.
    if (!strings || !symbols || !relas || !plt_relas) {
        return std::nullopt;
    }

    if (fingerprint) {
        if (*fingerprint >= data.size()) {
            LOG_ERROR(Loader, "Fingerprint offset {:#x} lies outside the dynamic-library data",
                      *fingerprint);
            return std::nullopt;
        }
        // A fingerprint that starts close to the end of the data is cut to the bytes that are
        // left; the check above guarantees at least one.
        const auto count = std::min<std::uint64_t>(kFingerprintSize, data.size() - *fingerprint);
        info.fingerprint.assign(data.begin() + *fingerprint, data.begin() + *fingerprint + count);
    }

    // `outside` is given the offset.
    using OutsideLine = fmt::format_string<std::uint64_t>;
    const auto name_at = [&](std::uint64_t offset,
                             OutsideLine outside) -> std::optional<std::string> {
        // Without a string table `strings` is empty, so every name asked for fails here.
        auto name = TableString(*strings, offset);
        if (!name) {
            LOG_ERROR(Loader, fmt::runtime(outside), offset);
        }
        return name;
    };
    // Unpacks the name offset from the low 32 bits, two single bytes above it and the id from the
    // top 16 bits. The value 0x0003020100000040 gives id 3, then 2 and 1, and the name at offset
    // 0x40.
    const auto module_ref = [&](std::uint64_t value,
                                OutsideLine outside) -> std::optional<ModuleRef> {
        auto name = name_at(value & 0xFFFFFFFF, outside);
        if (!name) {
            return std::nullopt;
        }
        return ModuleRef{static_cast<std::uint16_t>(value >> 48),
                         static_cast<std::uint8_t>(value >> 40),
                         static_cast<std::uint8_t>(value >> 32), std::move(*name)};
    };
    // Packed like a module reference, but with one 16-bit field in the middle: 0x0005000100000080
    // gives id 5, then 1, and the name at offset 0x80. The attributes stay 0 unless an attribute
    // entry for this id follows.
    const auto library_ref = [&](std::uint64_t value,
                                 OutsideLine outside) -> std::optional<LibraryRef> {
        auto name = name_at(value & 0xFFFFFFFF, outside);
        if (!name) {
            return std::nullopt;
        }
        return LibraryRef{static_cast<std::uint16_t>(value >> 48),
                          static_cast<std::uint16_t>(value >> 32), std::move(*name), 0};
    };
    // The id is in the top 16 bits and the attributes in the low 48: 0x0005000000000009 sets the
    // attributes of library 5 to 9. Every library with that id gets them, and an id that matches
    // none is ignored.
    const auto set_attributes = [](std::vector<LibraryRef>& libs, std::uint64_t value) {
        const auto id = static_cast<std::uint16_t>(value >> 48);
        for (auto& lib : libs) {
            if (lib.id == id) {
                lib.attributes = value & 0xFFFFFFFFFFFF;
            }
        }
    };

    // Attribute tags may come before the library they describe: apply them afterwards.
    std::vector<std::uint64_t> import_attrs, export_attrs;
    // Lists keep the order of the table, which decides what the Find methods return for a repeated
    // id. For tags with a single value the last one wins.
    for (const auto& [tag, value] : info.entries) {
        switch (tag) {
        case kDtSceModuleInfo: {
            auto ref = module_ref(
                value, "The name of the module (offset {:#x}) lies outside the string table");
            if (!ref) {
                return std::nullopt;
            }
            info.module_info = std::move(*ref);
            break;
        }
        case kDtSceNeededModule: {
            auto ref = module_ref(
                value, "The name of a needed module (offset {:#x}) lies outside the string table");
            if (!ref) {
                return std::nullopt;
            }
            info.needed_modules.push_back(std::move(*ref));
            break;
        }
        case kDtSceImportLib:
        case kDtSceExportLib: {
            const bool is_import = tag == kDtSceImportLib;
            auto ref =
                is_import
                    ? library_ref(value, "The name of an imported library (offset {:#x}) lies "
                                         "outside the string table")
                    : library_ref(value, "The name of an exported library (offset {:#x}) lies "
                                         "outside the string table");
            if (!ref) {
                return std::nullopt;
            }
            (is_import ? info.import_libs : info.export_libs).push_back(std::move(*ref));
            break;
        }
        case kDtSceImportLibAttr:
            import_attrs.push_back(value);
            break;
        case kDtSceExportLibAttr:
            export_attrs.push_back(value);
            break;
        case kDtNeeded: {
            auto name = name_at(
                value, "The name of a needed file (offset {:#x}) lies outside the string table");
            if (!name) {
                return std::nullopt;
            }
            info.needed_files.push_back(std::move(*name));
            break;
        }
        case kDtSceOriginalFilename: {
            auto name = name_at(
                value,
                "The name of the original file (offset {:#x}) lies outside the string table");
            if (!name) {
                return std::nullopt;
            }
            info.original_filename = std::move(*name);
            break;
        }
        case kDtSceModuleAttr:
            info.module_attributes = value;
            break;
        case kDtScePltGot:
            info.pltgot = value;
            break;
        case kDtInit:
            info.init = value;
            break;
        case kDtFini:
            info.fini = value;
            break;
        case kDtInitArray:
            info.init_array = value;
            break;
        case kDtInitArraySz:
            info.init_array_size = value;
            break;
        case kDtFiniArray:
            info.fini_array = value;
            break;
        case kDtFiniArraySz:
            info.fini_array_size = value;
            break;
        case kDtPreinitArray:
            info.preinit_array = value;
            break;
        case kDtPreinitArraySz:
            info.preinit_array_size = value;
            break;
        // These were used in the first pass or are not needed; listing them keeps them out of the
        // log line for unknown tags.
        case kDtSceFingerprint:
        case kDtSceStrTab:
        case kDtSceStrSz:
        case kDtSceSymTab:
        case kDtSceSymTabSz:
        case kDtSceSymEnt:
        case kDtSceRela:
        case kDtSceRelaSz:
        case kDtSceRelaEnt:
        case kDtSceJmpRel:
        case kDtScePltRel:
        case kDtScePltRelSz:
        case kDtSceHash:
        case kDtSceHashSz:
        case kDtSoname:
        case kDtDebug:
        case kDtTextRel:
        case kDtFlags:
            break;
        default:
            LOG_DEBUG(Loader, "Skipping dynamic tag {:#x} = {:#x}", tag, value);
            break;
        }
    }
    // Import and export attributes are applied to their own lists, since the same id may stand for
    // different libraries in each.
    for (const auto value : import_attrs) {
        set_attributes(info.import_libs, value);
    }
    for (const auto value : export_attrs) {
        set_attributes(info.export_libs, value);
    }

    // Symbols stay in the file's bytes too: a module of thousands would otherwise copy each.
    info.symbols =
        SymbolTable(data_bytes, symbols->data(), symbols->size() / kSymbolEntrySize, *strings);
    // A bad name only gives a warning, and the symbol keeps its place: relocations refer to
    // symbols by index, so dropping one would shift all that follow.
    for (std::size_t i = 0; i < info.symbols.size(); ++i) {
        const auto name_offset =
            Common::Load<std::uint32_t>(symbols->data() + i * kSymbolEntrySize);
        if (!info.symbols.Name(name_offset)) {
            LOG_WARNING(Loader, "Symbol {} has its name (offset {:#x}) outside the string table", i,
                        name_offset);
        }
    }

    // Relocations stay in the file's bytes. Each entry's symbol and place are checked as the
    // linker applies it: a second pass over a large table here would cost as much as linking.
    info.relocations = RelocationTable(data_bytes, relas->data(), relas->size() / kRelaEntrySize);
    // Like the symbols, both relocation tables are given the shared bytes along with a pointer
    // into them, so no entry is copied here.
    info.plt_relocations =
        RelocationTable(data_bytes, plt_relas->data(), plt_relas->size() / kRelaEntrySize);
    return info;
}

} // namespace Core::Loader
