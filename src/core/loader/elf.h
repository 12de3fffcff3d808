// Reader of console modules: plain console ELF files and fake-signed containers holding one
// (plain blocks only). Every table the file names is bound-checked before it is read; a file
// that does not hold together is refused with a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/index_iterator.h"
#include "common/io_file.h"

namespace Core::FileSys {
class IFile;
}

namespace Core::Loader {

// Container header and segment table.
constexpr std::uint32_t kSelfMagic = 0x1D3D154F; // bytes 4F 15 3D 1D
constexpr std::size_t kSelfHeaderSize = 0x20;
constexpr std::size_t kSelfSegmentEntrySize = 0x20;
constexpr std::uint64_t kSelfFlagOrdered = 0x1;
constexpr std::uint64_t kSelfFlagEnciphered = 0x2;
constexpr std::uint64_t kSelfFlagSigned = 0x4;
constexpr std::uint64_t kSelfFlagCompressed = 0x8;
constexpr std::uint64_t kSelfFlagBlocked = 0x800;
constexpr std::uint64_t kSelfFlagDigestTable = 0x10000;
constexpr unsigned kSelfIdShift = 20;

// ELF identification and header values of a console module.
constexpr std::uint32_t kElfMagic = 0x464C457F; // bytes 7F 45 4C 46
constexpr std::uint8_t kElfClass64 = 2;
constexpr std::uint8_t kElfDataLittle = 1;
constexpr std::uint8_t kElfVersionCurrent = 1;
constexpr std::uint8_t kElfOsAbiConsole = 9;
constexpr std::uint16_t kElfMachineX86_64 = 62;
constexpr std::uint16_t kElfTypeExec = 0xFE00;     // fixed addresses
constexpr std::uint16_t kElfTypeExecAslr = 0xFE10; // free load base
constexpr std::uint16_t kElfTypeDynLib = 0xFE18;
constexpr std::uint16_t kElfTypeStubLib = 0xFE0C;
constexpr std::size_t kElfHeaderSize = 64;
constexpr std::size_t kElfProgramHeaderSize = 56;

// Program header types.
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPtDynamic = 2;
constexpr std::uint32_t kPtInterp = 3;
constexpr std::uint32_t kPtTls = 7;
constexpr std::uint32_t kPtDynLibData = 0x61000000;
constexpr std::uint32_t kPtProcParam = 0x61000001;
constexpr std::uint32_t kPtModuleParam = 0x61000002;
constexpr std::uint32_t kPtRelro = 0x61000010;
constexpr std::uint32_t kPtComment = 0x6FFFFF00;
constexpr std::uint32_t kPtLibVersion = 0x6FFFFF01;
constexpr std::uint32_t kPtGnuEhFrame = 0x6474E550;

// Program header flags.
constexpr std::uint32_t kPfExec = 1;
constexpr std::uint32_t kPfWrite = 2;
constexpr std::uint32_t kPfRead = 4;

// Dynamic tags: the console's own and the standard ones that appear beside them.
constexpr std::int64_t kDtNull = 0;
constexpr std::int64_t kDtNeeded = 1;
constexpr std::int64_t kDtInit = 12;
constexpr std::int64_t kDtFini = 13;
constexpr std::int64_t kDtSoname = 14;
constexpr std::int64_t kDtDebug = 21;
constexpr std::int64_t kDtTextRel = 22;
constexpr std::int64_t kDtInitArray = 25;
constexpr std::int64_t kDtFiniArray = 26;
constexpr std::int64_t kDtInitArraySz = 27;
constexpr std::int64_t kDtFiniArraySz = 28;
constexpr std::int64_t kDtFlags = 30;
constexpr std::int64_t kDtPreinitArray = 32;
constexpr std::int64_t kDtPreinitArraySz = 33;
constexpr std::int64_t kDtSceFingerprint = 0x61000007;
constexpr std::int64_t kDtSceOriginalFilename = 0x61000009;
constexpr std::int64_t kDtSceModuleInfo = 0x6100000D;
constexpr std::int64_t kDtSceNeededModule = 0x6100000F;
constexpr std::int64_t kDtSceModuleAttr = 0x61000011;
constexpr std::int64_t kDtSceExportLib = 0x61000013;
constexpr std::int64_t kDtSceImportLib = 0x61000015;
constexpr std::int64_t kDtSceExportLibAttr = 0x61000017;
constexpr std::int64_t kDtSceImportLibAttr = 0x61000019;
constexpr std::int64_t kDtSceHash = 0x61000025;
constexpr std::int64_t kDtScePltGot = 0x61000027;
constexpr std::int64_t kDtSceJmpRel = 0x61000029;
constexpr std::int64_t kDtScePltRel = 0x6100002B;
constexpr std::int64_t kDtScePltRelSz = 0x6100002D;
constexpr std::int64_t kDtSceRela = 0x6100002F;
constexpr std::int64_t kDtSceRelaSz = 0x61000031;
constexpr std::int64_t kDtSceRelaEnt = 0x61000033;
constexpr std::int64_t kDtSceStrTab = 0x61000035;
constexpr std::int64_t kDtSceStrSz = 0x61000037;
constexpr std::int64_t kDtSceSymTab = 0x61000039;
constexpr std::int64_t kDtSceSymEnt = 0x6100003B;
constexpr std::int64_t kDtSceHashSz = 0x6100003D;
constexpr std::int64_t kDtSceSymTabSz = 0x6100003F;

constexpr std::size_t kDynamicEntrySize = 16;
constexpr std::size_t kSymbolEntrySize = 24;
constexpr std::size_t kRelaEntrySize = 24;
constexpr std::size_t kFingerprintSize = 24;
constexpr std::uint64_t kPltRelRela = 7;

// Symbol binding and type (st_info = bind << 4 | type).
constexpr std::uint8_t kStbLocal = 0;
constexpr std::uint8_t kStbGlobal = 1;
constexpr std::uint8_t kStbWeak = 2;
constexpr std::uint8_t kSttNoType = 0;
constexpr std::uint8_t kSttObject = 1;
constexpr std::uint8_t kSttFunc = 2;
constexpr std::uint8_t kSttSection = 3;
constexpr std::uint8_t kSttTls = 6;

// Relocation types.
constexpr std::uint32_t kRelNone = 0;
constexpr std::uint32_t kRel64 = 1;
constexpr std::uint32_t kRelGlobDat = 6;
constexpr std::uint32_t kRelJumpSlot = 7;
constexpr std::uint32_t kRelRelative = 8;
constexpr std::uint32_t kRelDtpMod64 = 16;
constexpr std::uint32_t kRelDtpOff64 = 17;
constexpr std::uint32_t kRelTpOff64 = 18;

// Process parameters: size, magic "ORBI" and the compiled SDK version at byte 16.
constexpr std::uint32_t kProcParamMagic = 0x4942524F;
constexpr std::size_t kProcParamSdkVersionOffset = 16;

struct SelfHeader {
    std::uint32_t magic;
    std::uint8_t version;
    std::uint8_t mode;
    std::uint8_t endian;
    std::uint8_t attributes;
    std::uint8_t category;
    std::uint8_t program_type;
    std::uint16_t padding1;
    std::uint16_t header_size;
    std::uint16_t meta_size;
    std::uint64_t file_size;
    std::uint16_t segment_count;
    std::uint16_t unknown;
    std::uint32_t padding2;
};
static_assert(sizeof(SelfHeader) == kSelfHeaderSize);

struct SelfSegment {
    std::uint64_t flags;
    std::uint64_t offset;
    std::uint64_t stored_size;
    std::uint64_t original_size;

    std::uint32_t Id() const {
        return static_cast<std::uint32_t>(flags >> kSelfIdShift);
    }
    bool IsBlocked() const {
        return (flags & kSelfFlagBlocked) != 0;
    }
};
static_assert(sizeof(SelfSegment) == kSelfSegmentEntrySize);

struct ElfHeader {
    std::uint8_t ident[16];
    std::uint16_t type;
    std::uint16_t machine;
    std::uint32_t version;
    std::uint64_t entry;
    std::uint64_t phoff;
    std::uint64_t shoff;
    std::uint32_t flags;
    std::uint16_t ehsize;
    std::uint16_t phentsize;
    std::uint16_t phnum;
    std::uint16_t shentsize;
    std::uint16_t shnum;
    std::uint16_t shstrndx;
};
static_assert(sizeof(ElfHeader) == kElfHeaderSize);

struct ProgramHeader {
    std::uint32_t type;
    std::uint32_t flags;
    std::uint64_t offset;
    std::uint64_t vaddr;
    std::uint64_t paddr;
    std::uint64_t filesz;
    std::uint64_t memsz;
    std::uint64_t align;
};
static_assert(sizeof(ProgramHeader) == kElfProgramHeaderSize);

struct DynamicEntry {
    std::int64_t tag;
    std::uint64_t value;
};

// A module named by MODULE_INFO or NEEDED_MODULE.
struct ModuleRef {
    std::uint16_t id = 0;
    std::uint8_t version_major = 0;
    std::uint8_t version_minor = 0;
    std::string name;
};

// A library named by IMPORT_LIB or EXPORT_LIB, with the attributes of its *_ATTR tag.
struct LibraryRef {
    std::uint16_t id = 0;
    std::uint16_t version = 0;
    std::string name;
    std::uint64_t attributes = 0;
};

struct Symbol {
    std::string_view name; // in the module's string table; empty when `name_valid` is false
    bool name_valid = false;
    std::uint8_t bind = 0;
    std::uint8_t type = 0;
    std::uint8_t other = 0;
    std::uint16_t shndx = 0;
    std::uint64_t value = 0;
    std::uint64_t size = 0;

    bool IsDefined() const {
        return shndx != 0;
    }
};

struct Relocation {
    std::uint64_t offset = 0;
    std::uint32_t type = 0;
    std::uint32_t symbol = 0;
    std::int64_t addend = 0;
};

// A relocation table read in place from the module file's bytes (mapped from the file when it
// can be, else read once). Entries are decoded as they are visited; copies share the bytes.
class RelocationTable {
public:
    using Iterator = Common::IndexIterator<RelocationTable, Relocation>;

    RelocationTable() = default;
    RelocationTable(std::shared_ptr<const void> owner, const std::uint8_t* bytes, std::size_t count)
        : owner{std::move(owner)}, bytes{bytes}, count{count} {}

    std::size_t size() const {
        return count;
    }
    bool empty() const {
        return count == 0;
    }
    Relocation operator[](std::size_t index) const {
        return Decode(bytes + index * kRelaEntrySize);
    }
    Relocation front() const { // of a table that is not empty
        return Decode(bytes);
    }
    Iterator begin() const {
        return Iterator{this, 0};
    }
    Iterator end() const {
        return Iterator{this, count};
    }

    static Relocation Decode(const std::uint8_t* entry) {
        std::uint64_t words[3];
        std::memcpy(words, entry, sizeof(words));
        return Relocation{words[0], static_cast<std::uint32_t>(words[1] & 0xFFFFFFFF),
                          static_cast<std::uint32_t>(words[1] >> 32),
                          static_cast<std::int64_t>(words[2])};
    }

private:
    std::shared_ptr<const void> owner; // keeps the file bytes alive
    const std::uint8_t* bytes = nullptr;
    std::size_t count = 0;
};

// A symbol table read in place from the module file's bytes, with the string table its names
// lie in (mapped from the file when it can be, else read once). Entries are decoded as they are
// visited, names as views of the string table; copies share the bytes.
class SymbolTable {
public:
    using Iterator = Common::IndexIterator<SymbolTable, Symbol>;

    SymbolTable() = default;
    SymbolTable(std::shared_ptr<const void> owner, const std::uint8_t* entries, std::size_t count,
                std::span<const std::uint8_t> strings)
        : owner{std::move(owner)}, entries{entries}, count{count}, strings{strings} {}

    std::size_t size() const {
        return count;
    }
    bool empty() const {
        return count == 0;
    }
    Symbol operator[](std::size_t index) const; // of an index below size()
    Iterator begin() const {
        return Iterator{this, 0};
    }
    Iterator end() const {
        return Iterator{this, count};
    }
    // Without decoding the rest of the entry.
    bool IsDefined(std::size_t index) const {
        std::uint16_t shndx;
        std::memcpy(&shndx, entries + index * kSymbolEntrySize + 6, sizeof(shndx));
        return shndx != 0;
    }
    // The name at `offset` of the string table: nothing when it does not end inside the table.
    std::optional<std::string_view> Name(std::uint64_t offset) const;

private:
    std::shared_ptr<const void> owner; // keeps the file bytes alive
    const std::uint8_t* entries = nullptr;
    std::size_t count = 0;
    std::span<const std::uint8_t> strings;
};

// The dynamic-linking tables of a module, checked against the dynamic-library data. The
// relocation entries themselves (place, symbol, type) are checked by the linker as it applies
// them. VAs are relative to the load base.
struct DynamicInfo {
    std::vector<DynamicEntry> entries;
    std::vector<std::uint8_t> fingerprint; // up to kFingerprintSize bytes
    std::string original_filename;
    std::optional<ModuleRef> module_info;
    std::vector<ModuleRef> needed_modules;
    std::vector<std::string> needed_files; // DT_NEEDED
    std::vector<LibraryRef> import_libs;
    std::vector<LibraryRef> export_libs;
    std::uint64_t module_attributes = 0;
    SymbolTable symbols;
    RelocationTable relocations;     // RELA
    RelocationTable plt_relocations; // JMPREL
    std::optional<std::uint64_t> pltgot;
    std::optional<std::uint64_t> init;
    std::optional<std::uint64_t> fini;
    std::uint64_t init_array = 0;
    std::uint64_t init_array_size = 0;
    std::uint64_t fini_array = 0;
    std::uint64_t fini_array_size = 0;
    std::uint64_t preinit_array = 0;
    std::uint64_t preinit_array_size = 0;

    const ModuleRef* FindNeededModule(std::uint16_t id) const;
    const LibraryRef* FindImportLib(std::uint16_t id) const;
};

// An import or export name "NID#L#M" taken apart.
struct EncodedName {
    std::string nid;
    std::uint32_t library_id = 0;
    std::uint32_t module_id = 0;
};

// Nothing when the name is not of the form "NID#L#M" with ids in the NID alphabet.
std::optional<EncodedName> DecodeSymbolName(std::string_view name);

class FileBytes;

class Elf {
public:
    Elf();
    ~Elf();
    Elf(const Elf&) = delete;
    Elf& operator=(const Elf&) = delete;

    // Read the headers of a host file or of an open guest file (which the reader then owns).
    // False, with a log line, when the file cannot be read or its structure does not hold.
    bool Open(const std::filesystem::path& host_path);
    bool Open(std::unique_ptr<FileSys::IFile> file);

    bool IsOpen() const {
        return opened;
    }
    // The ELF header is a console module's; each mismatch is logged.
    bool IsElfFile() const;
    bool IsSelf() const {
        return is_self;
    }

    const ElfHeader& GetElfHeader() const {
        return elf_header;
    }
    std::span<const ProgramHeader> GetProgramHeaders() const {
        return program_headers;
    }
    const SelfHeader& GetSelfHeader() const {
        return self_header;
    }
    std::span<const SelfSegment> GetSelfSegments() const {
        return self_segments;
    }
    // The first program header of that type.
    const ProgramHeader* FindProgramHeader(std::uint32_t type) const;

    // Reads `size` bytes at `offset` of the ELF image (inside the container for a container).
    // False, with a log line, when the range is not present in the file or reading fails.
    bool TryLoadSegment(void* buffer, std::uint64_t offset, std::uint64_t size);
    // As TryLoadSegment into a private mapping with protection `prot` that the caller owns:
    // where the bytes lie in a host file at the same place in a page as at `dest`, the whole
    // pages among them are mapped from the file instead, copied only when written, as the
    // host's own loader maps code. What the mapping replaces is lost either way.
    bool LoadSegmentMapped(void* dest, std::uint64_t offset, std::uint64_t size, int prot);
    // As TryLoadSegment, but a failure is fatal.
    void LoadSegment(void* buffer, std::uint64_t offset, std::uint64_t size);

    // The file bytes of a program header.
    std::optional<std::vector<std::uint8_t>> ReadProgramData(const ProgramHeader& header);

    // The dynamic-library data and dynamic table; symbols whose names lie outside the string
    // table are kept (indices stay valid) with `name_valid` false and a warning.
    std::optional<DynamicInfo> ReadDynamicInfo();

private:
    bool ParseHeaders();
    bool ReadRaw(void* buffer, std::uint64_t offset, std::uint64_t size);
    // The file bytes of a program header, mapped read-only from the host file when there is
    // one, else read into memory. Null, with a log line, when they are not in the file.
    std::shared_ptr<const FileBytes> ViewProgramData(const ProgramHeader& header);
    // A read-only mapping of bytes of the host file; null when there is no host file or the
    // mapping is refused.
    std::shared_ptr<const FileBytes> MapFileRange(std::uint64_t file_offset, std::uint64_t size);
    // The host descriptor of the open file, or -1.
    std::int64_t HostDescriptor();

    static constexpr std::uint64_t kMappedCopyMin = 0x40000;
    std::optional<std::uint64_t> MapOffset(std::uint64_t offset, std::uint64_t size) const;
    void Reset();

    std::unique_ptr<FileSys::IFile> guest_file;
    Common::FS::IOFile host_file;
    std::uint64_t file_size = 0;
    bool opened = false;
    bool is_self = false;
    std::uint64_t elf_offset = 0; // of the ELF header in the file
    SelfHeader self_header{};
    std::vector<SelfSegment> self_segments;
    ElfHeader elf_header{};
    std::vector<ProgramHeader> program_headers;
};

} // namespace Core::Loader
