/*
 * Checks the module reader against prebuilt modules in plain, container and archived form, and
 * against deliberately damaged copies. The undamaged cases open a file by path or as a file
 * object, then compare headers, segment bytes and dynamic tables with known values or with a
 * second reader. The damaged cases load the good file into a byte vector, overwrite fields in it,
 * write it to a temporary directory and open the result. The field offsets used for damage rest on
 * the program header order that the first test pins down. The last test reads the log to see that
 * a refusal is reported.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>

#include "common/io_file.h"
#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/file_sys/file.h"
#include "core/file_sys/host_backend.h"
#include "core/file_sys/zar_backend.h"
#include "core/loader/elf.h"
#include "core/loader/nid_log_fixture.h"
#include "support/crash_test_support.h"
#include "support/memory_file.h"
#include "support/test_support.h"

namespace ElfFile {

namespace {

using namespace Core::Loader;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kGuestDir = ORVANE_GUEST_DIR;

Bytes ReadBytes(const std::filesystem::path& path) {
    const std::string text = ::Test::ReadFile(path);
    return Bytes(text.begin(), text.end());
}

// A failed write is recorded as a test failure but the path is still returned, so the caller goes
// on. Calling it again with the same name replaces the earlier contents, which the loops below
// rely on.
std::filesystem::path WriteBytes(const ::Test::TempDir& dir, const std::string& name,
                                 const Bytes& bytes) {
    const auto path = dir / name;
    EXPECT_TRUE(::Test::WriteFile(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    return path;
}

// Callers that patch file fields name T themselves, because it fixes how many bytes change: a bare
// 32 would be an int and overwrite four bytes where a 16-bit field has two. The fatal assertion
// leaves only this function; the test carries on, marked as failed, with the bytes unpatched.
template <typename T>
void Put(Bytes& bytes, std::size_t offset, T value) {
    ASSERT_LE(offset + sizeof(T), bytes.size());
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// There is no bounds check here, so the caller must know that offset + sizeof(T) lies within the
// bytes. Copying instead of casting the pointer allows offsets that are not aligned for T.
template <typename T>
T Get(const Bytes& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

std::vector<std::uint32_t> Types(const Elf& elf) {
    std::vector<std::uint32_t> types;
    for (const auto& header : elf.GetProgramHeaders()) {
        types.push_back(header.type);
    }
    return types;
}

// Where the dynamic table's entries sit in a plain module file.
std::size_t DynamicTableOffset(const std::filesystem::path& path) {
    // The result indexes straight into the file's bytes, which works for a plain module because
    // its program header offsets are file offsets. Zero means that there is no dynamic header, and
    // callers have to check for it.
    Elf elf;
    EXPECT_TRUE(elf.Open(path));
    const auto* dynamic = elf.FindProgramHeader(kPtDynamic);
    return dynamic ? dynamic->offset : 0;
}

// Replaces the value of the first entry with `tag`; false when there is none.
bool PatchTag(Bytes& bytes, std::size_t table, std::int64_t tag, std::uint64_t value) {
    // An entry is 16 bytes, an 8-byte tag followed by its 8-byte value. The bound leaves out a
    // partial entry at the end of the file.
    for (std::size_t pos = table; pos + 16 <= bytes.size(); pos += 16) {
        const auto current = Get<std::int64_t>(bytes, pos);
        // The null tag ends the table, so bytes behind it are not taken for entries even if they
        // happen to match.
        if (current == kDtNull) {
            return false;
        }
        if (current == tag) {
            Put(bytes, pos + 8, value);
            return true;
        }
    }
    return false;
}

// Gives the value of the first entry with the tag. Zero stands both for a missing tag and for a
// stored zero, and unlike PatchTag the search runs on past a null tag to the end of the bytes.
std::uint64_t TagValue(const Bytes& bytes, std::size_t table, std::int64_t tag) {
    for (std::size_t pos = table; pos + 16 <= bytes.size(); pos += 16) {
        if (Get<std::int64_t>(bytes, pos) == tag) {
            return Get<std::uint64_t>(bytes, pos + 8);
        }
    }
    return 0;
}

// Gives the reader a file object in place of a path, which takes the other overload of Elf::Open.
// Close-on-exec keeps the descriptor out of any program the test process starts.
std::unique_ptr<Core::FileSys::IFile> OpenGuestFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return std::make_unique<Core::FileSys::HostFile>(fd, path, Common::FS::FileAccessMode::Read,
                                                     true);
}

TEST(ElfReader, ConvertedExecutableHasConsoleLayout) {
    Elf elf;
    ASSERT_TRUE(elf.Open(kGuestDir / "loader_exe.elf"));
    EXPECT_TRUE(elf.IsElfFile());
    EXPECT_FALSE(elf.IsSelf());
    EXPECT_EQ(elf.GetElfHeader().type, kElfTypeExecAslr);
    // The order matters as well as the set: RefusesDamagedFiles finds the dynamic header as number
    // 4 and the dynamic-library data as the last one, so a change here has to be carried over
    // there.
    EXPECT_EQ(Types(elf),
              (std::vector<std::uint32_t>{kPtLoad, kPtRelro, kPtLoad, kPtProcParam, kPtDynamic,
                                          kPtTls, kPtGnuEhFrame, kPtDynLibData}));

    const auto* param = elf.FindProgramHeader(kPtProcParam);
    ASSERT_NE(param, nullptr);
    const auto bytes = elf.ReadProgramData(*param);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 0x50u);
    // The record starts with its own length, so this value must equal the number of bytes just
    // read. The size assertion before it also keeps the fixed-offset reads that follow inside the
    // buffer.
    EXPECT_EQ(Get<std::uint64_t>(*bytes, 0), 0x50u);
    EXPECT_EQ(Get<std::uint32_t>(*bytes, 8), kProcParamMagic);
    EXPECT_EQ(Get<std::uint32_t>(*bytes, kProcParamSdkVersionOffset), 0x05008001u);

    const auto info = elf.ReadDynamicInfo();
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->module_info);
    EXPECT_EQ(info->module_info->name, "loader_exe");
    ASSERT_EQ(info->import_libs.size(), 2u);
    EXPECT_EQ(info->import_libs[0].name, "libOrvaneTest");
    EXPECT_EQ(info->import_libs[1].name, "libkernel");
    EXPECT_EQ(info->import_libs[1].attributes, 9u);
    EXPECT_EQ(info->needed_files, (std::vector<std::string>{"libOrvaneTest.prx", "libkernel.prx"}));
    EXPECT_EQ(info->fingerprint.size(), kFingerprintSize);
    EXPECT_TRUE(info->pltgot);
    // Either form of start-up code will do: an array of initialisers or a single init function.
    EXPECT_TRUE(info->init_array_size > 0 || info->init);

    // Every import resolves to a library and a module named by the tables.
    std::map<std::string, int> per_library;
    bool tls_get_addr = false;
    for (const auto& sym : info->symbols) {
        // What passes is a named, undefined symbol, in other words an import. The null symbol that
        // opens an ELF symbol table has no name and drops out here too.
        if (sym.IsDefined() || !sym.name_valid || sym.name.empty()) {
            continue;
        }
        const auto name = DecodeSymbolName(sym.name);
        ASSERT_TRUE(name) << sym.name;
        EXPECT_EQ(name->nid.size(), 11u);
        // The ids in the name are looked up in the import tables, so an import that decodes well
        // but names an unlisted library or module still fails.
        const auto* lib = info->FindImportLib(static_cast<std::uint16_t>(name->library_id));
        ASSERT_NE(lib, nullptr) << sym.name;
        ASSERT_NE(info->FindNeededModule(static_cast<std::uint16_t>(name->module_id)), nullptr);
        per_library[lib->name]++;
        tls_get_addr |= sym.name == "vNe1w4diLCs#C#C";
    }
    EXPECT_EQ(per_library["libOrvaneTest"], 3);
    EXPECT_EQ(per_library["libkernel"], 1);
    EXPECT_TRUE(tls_get_addr);

    // The converter's NIDs agree with the loader's own NID function.
    std::vector<std::string> names;
    for (const auto& sym : info->symbols) {
        names.emplace_back(sym.name);
    }
    using Core::AeroLib::NidFromName;
    // The two suffixes are the library and module ids, written in digits where A is 0, B is 1 and
    // C is 2. So "#B#B" means library 1 of module 1, and "#A#A" carries id 0 twice.
    for (const auto& expected :
         {NidFromName("testReport") + "#B#B", NidFromName("testFinish") + "#B#B",
          NidFromName("testValue") + "#B#B", NidFromName("__tls_get_addr") + "#C#C",
          NidFromName("_start") + "#A#A"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }

    // A type that never occurs reads as 0 from the map, so a missing kind of relocation shows up
    // as a failed expectation.
    std::map<std::uint32_t, int> types;
    for (const auto* list : {&info->relocations, &info->plt_relocations}) {
        for (const auto& rel : *list) {
            types[rel.type]++;
        }
    }
    EXPECT_GT(types[kRelRelative], 0);
    EXPECT_EQ(types[kRelJumpSlot], 3); // testReport, testFinish, __tls_get_addr
    // A reference to an imported address may come out as either of these two types, so their sum
    // is what counts.
    EXPECT_GT(types[kRelGlobDat] + types[kRel64], 0);
    EXPECT_GT(types[kRelDtpMod64], 0);
    for (const auto& rel : info->relocations) {
        if (rel.type == kRelRelative) {
            // In the x86-64 ABI a relative relocation is the load base plus the addend, so the
            // symbol index has no part in the result. It is still pinned to 1 for this converter's
            // output.
            EXPECT_EQ(rel.symbol, 1u);
        }
    }

    // Code starts at address 0 and holds none of the host linker's tables (the only place
    // readable import names could come from): the load-time instruction scans would decode them.
    const auto& code = elf.GetProgramHeaders()[0];
    EXPECT_EQ(code.vaddr, 0u);
    for (const auto& header : elf.GetProgramHeaders()) {
        // Bit 0 of the flags is the execute permission. Loadable segments without it hold data and
        // are not searched.
        if (header.type != kPtLoad || (header.flags & 1) == 0) {
            continue;
        }
        const auto segment = elf.ReadProgramData(header);
        ASSERT_TRUE(segment);
        const std::string_view text(reinterpret_cast<const char*>(segment->data()),
                                    segment->size());
        EXPECT_EQ(text.find("testReport"), std::string_view::npos);
    }
}

TEST(ElfReader, ContainerReadsTheSameImageAsThePlainModule) {
    for (const auto& [plain_name, self_name] : {std::pair{"loader_exe.elf", "loader_exe.bin"},
                                                std::pair{"loader_lib.prx", "loader_lib.sprx"}}) {
        SCOPED_TRACE(self_name);
        Elf plain;
        ASSERT_TRUE(plain.Open(kGuestDir / plain_name));
        Elf self;
        ASSERT_TRUE(self.Open(OpenGuestFile(kGuestDir / self_name)));
        EXPECT_TRUE(self.IsSelf());
        EXPECT_TRUE(self.IsElfFile());
        // The whole header is compared as raw bytes, so a difference in any field counts,
        // including those no other check looks at.
        EXPECT_EQ(std::memcmp(&plain.GetElfHeader(), &self.GetElfHeader(), sizeof(ElfHeader)), 0);
        ASSERT_EQ(Types(plain), Types(self));

        for (const auto& header : plain.GetProgramHeaders()) {
            // A header without file bytes, such as one that describes only zero-filled memory,
            // gives nothing to compare.
            if (header.filesz == 0) {
                continue;
            }
            const auto a = plain.ReadProgramData(header);
            const auto b = self.ReadProgramData(header);
            ASSERT_TRUE(a && b) << std::hex << header.type;
            EXPECT_EQ(*a, *b) << std::hex << header.type;
        }
        const auto a = plain.ReadDynamicInfo();
        const auto b = self.ReadDynamicInfo();
        ASSERT_TRUE(a && b);
        // The segments behind these tables have just been compared byte for byte, so equal counts
        // are enough to show that both readers parsed them alike.
        EXPECT_EQ(a->symbols.size(), b->symbols.size());
        EXPECT_EQ(a->relocations.size(), b->relocations.size());

        // Bytes between the program headers and the first block are not in a container.
        EXPECT_FALSE(self.TryLoadSegment(std::array<std::uint8_t, 16>{}.data(), 0x1000, 16));
        // Nor is a range that runs past the end of a segment.
        const auto& code = self.GetProgramHeaders()[0];
        // One byte longer than the segment, so the oversized request below would still fit the
        // buffer if the reader wrongly granted it.
        std::vector<std::uint8_t> buffer(code.filesz + 1);
        EXPECT_FALSE(self.TryLoadSegment(buffer.data(), code.offset, code.filesz + 1));
        // The same offset with the exact size succeeds, which shows that the single extra byte
        // caused the refusal above.
        EXPECT_TRUE(self.TryLoadSegment(buffer.data(), code.offset, code.filesz));
    }
}

TEST(ElfReader, ReadsAModuleInsideAnArchive) {
    // Declared before the reader, so the archive is destroyed after it and stays open while the
    // reader uses the file taken from it.
    auto archive = Core::FileSys::ZArchiveBackend::Open(kGuestDir / "loader_exe.zar");
    ASSERT_TRUE(archive);
    auto file = archive->OpenFile("eboot.bin", Common::FS::FileAccessMode::Read);
    ASSERT_TRUE(file);
    Elf elf;
    ASSERT_TRUE(elf.Open(std::move(file)));
    EXPECT_TRUE(elf.IsSelf());
    EXPECT_TRUE(elf.IsElfFile());
    const auto info = elf.ReadDynamicInfo();
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->module_info);
    EXPECT_EQ(info->module_info->name, "loader_exe");
}

TEST(ElfReader, LibraryCarriesModuleParametersAndExports) {
    Elf elf;
    ASSERT_TRUE(elf.Open(OpenGuestFile(kGuestDir / "loader_lib.sprx")));
    EXPECT_EQ(elf.GetElfHeader().type, kElfTypeDynLib);
    const auto* param = elf.FindProgramHeader(kPtModuleParam);
    ASSERT_NE(param, nullptr);
    EXPECT_GE(param->filesz, 24u);
    EXPECT_EQ(elf.FindProgramHeader(kPtProcParam), nullptr);

    const auto info = elf.ReadDynamicInfo();
    ASSERT_TRUE(info);
    ASSERT_EQ(info->export_libs.size(), 1u);
    EXPECT_EQ(info->export_libs[0].name, "libLoaderTest");
    int exports = 0;
    for (const auto& sym : info->symbols) {
        // A global symbol with a definition is an export. Local symbols and imports are left out
        // of the count and need not have an encoded name.
        if (sym.IsDefined() && sym.bind == kStbGlobal) {
            const auto name = DecodeSymbolName(sym.name);
            ASSERT_TRUE(name) << sym.name;
            // Module id 0 is the module itself; imported modules use other ids, as the "#B#B" and
            // "#C#C" names of the executable show.
            EXPECT_EQ(name->module_id, 0u);
            ++exports;
        }
    }
    EXPECT_EQ(exports, 3); // libAdd, libValue, module_start
}

// Body of the death test below. If the file does not open, the function returns normally and the
// death test fails, so a missing module cannot pass for the expected exit. The range at 0x1000 is
// the one for which TryLoadSegment merely returns false in the container test.
void LoadMissingBytes() {
    ::Test::DisableCoreDumps();
    Elf elf;
    if (elf.Open(kGuestDir / "loader_exe.bin")) {
        std::array<std::uint8_t, 16> buffer{};
        elf.LoadSegment(buffer.data(), 0x1000, buffer.size());
    }
}

TEST(ElfReaderDeathTest, LoadSegmentOfMissingBytesIsFatal) {
    // This style runs the test program afresh for the child instead of continuing from a bare
    // fork, which matters when other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(LoadMissingBytes(), "");
}

TEST(ElfReader, DecodesEncodedNames) {
    struct Case {
        const char* name;
        bool valid;
        std::uint32_t library;
        std::uint32_t module;
    };
    // The ids are numbers in base 64 with A as 0 and '-' as 63. "BA" is therefore 1 * 64 + 0 = 64,
    // and "#C#D" gives library 2 and module 3. The refused names lack a part, have an empty one,
    // or use a character that is not a digit.
    for (const auto& c : std::vector<Case>{{"wuCroIGjt2g#B#B", true, 1, 1},
                                           {"xk0AcarP3V4#C#D", true, 2, 3},
                                           {"abc#-#A", true, 63, 0},
                                           {"abc#BA#A", true, 64, 0},
                                           {"abc", false, 0, 0},
                                           {"abc#B", false, 0, 0},
                                           {"#B#B", false, 0, 0},
                                           {"abc#B#", false, 0, 0},
                                           {"abc#*#B", false, 0, 0}}) {
        const auto name = DecodeSymbolName(c.name);
        EXPECT_EQ(name.has_value(), c.valid) << c.name;
        // The ids are compared only when decoding gave a value; the expectation above has already
        // reported a wrong refusal.
        if (name) {
            EXPECT_EQ(name->library_id, c.library) << c.name;
            EXPECT_EQ(name->module_id, c.module) << c.name;
        }
    }
}

TEST(ElfReader, HeaderChecksNameEachMismatch) {
    const Bytes good = ReadBytes(kGuestDir / "loader_exe.elf");
    ::Test::TempDir dir;
    // Offsets 4 to 7 are the class, byte order, version and OS ABI bytes of the ELF
    // identification. Offset 18 is the low byte of the little-endian machine field.
    const std::vector<std::pair<std::size_t, std::uint8_t>> flips = {
        {4, 1},  // 32-bit
        {5, 2},  // big-endian
        {6, 0},  // version
        {7, 0},  // OS ABI of a host file
        {18, 3}, // machine
    };
    for (const auto& [offset, value] : flips) {
        // Starting from the good bytes each time leaves one mismatch per file, so a failure points
        // to the check for that field.
        Bytes bytes = good;
        bytes[offset] = value;
        Elf elf;
        // The magic is intact, so opening works and it is left to IsElfFile to turn the module
        // down. This differs from the OpenFails cases of the next test.
        ASSERT_TRUE(elf.Open(WriteBytes(dir, "m.elf", bytes)));
        EXPECT_FALSE(elf.IsElfFile()) << offset;
    }
}

TEST(ElfReader, RefusesDamagedFiles) {
    const auto exe = kGuestDir / "loader_exe.elf";
    const Bytes plain = ReadBytes(exe);
    const Bytes self = ReadBytes(kGuestDir / "loader_exe.bin");
    const std::size_t table = DynamicTableOffset(exe);
    // The string and symbol table tags hold offsets relative to this segment, so patching a
    // table's contents means adding this file offset first.
    const std::uint64_t dynlib_offset = [&] {
        Elf elf;
        EXPECT_TRUE(elf.Open(exe));
        return elf.FindProgramHeader(kPtDynLibData)->offset;
    }();
    const auto seg_count = Get<std::uint16_t>(self, 0x18);
    // The ELF header of a container follows a 0x20-byte header and 32 bytes per segment entry.
    // With four entries, for example, it would start at 0x20 + 128 = 0xA0.
    const std::size_t elf_at = 0x20 + 32u * seg_count;
    ASSERT_NE(table, 0u);

    // The stage at which damage must be noticed: on opening, on reading the dynamic data, or not
    // as an error at all, with just the one symbol losing its name.
    enum Outcome { OpenFails, DynamicFails, NameSkipped };
    struct Case {
        const char* what;
        bool container;
        std::function<void(Bytes&)> damage;
        Outcome outcome;
    };
    // The literal offsets are file fields. In a plain module, 0x20 is the program header offset,
    // 0x36 the size of one header and 0x38 their number; headers of 56 bytes start at 0x40. In a
    // container, entry 1 starts at 0x20 + 32 = 0x40, with flags at +0, the block's offset at +8
    // and its size at +16. The huge values aim at sums that wrap: ~0ull - 2 plus a table size of 3
    // is 0, which a plain end check would accept.
    const std::vector<Case> cases = {
        {"empty file", false, [](Bytes& b) { b.clear(); }, OpenFails},
        {"three bytes", false, [](Bytes& b) { b.resize(3); }, OpenFails},
        {"unknown magic", false, [](Bytes& b) { b[0] = 0; }, OpenFails},
        {"ELF header cut", false, [](Bytes& b) { b.resize(40); }, OpenFails},
        {"program headers cut", false, [](Bytes& b) { b.resize(0x40 + 56 * 3); }, OpenFails},
        {"program headers past the end", false,
         [](Bytes& b) { Put<std::uint64_t>(b, 0x20, 0xFFFFFFFFFFFFFFF0ull); }, OpenFails},
        {"program header size", false, [](Bytes& b) { Put<std::uint16_t>(b, 0x36, 32); },
         OpenFails},
        {"container header cut", true, [](Bytes& b) { b.resize(0x10); }, OpenFails},
        {"container table cut", true, [](Bytes& b) { b.resize(0x50); }, OpenFails},
        {"container table too long", true, [](Bytes& b) { Put<std::uint16_t>(b, 0x18, 0xFFFF); },
         OpenFails},
        {"container block past the end", true,
         [](Bytes& b) { Put<std::uint64_t>(b, 0x20 + 32 + 8, b.size()); }, OpenFails},
        {"container block size overflows", true,
         [](Bytes& b) { Put<std::uint64_t>(b, 0x20 + 32 + 16, ~0ull); }, OpenFails},
        {"enciphered block", true,
         [](Bytes& b) { Put<std::uint64_t>(b, 0x20 + 32, Get<std::uint64_t>(b, 0x40) | 2); },
         OpenFails},
        {"compressed block", true,
         [](Bytes& b) { Put<std::uint64_t>(b, 0x20 + 32, Get<std::uint64_t>(b, 0x40) | 8); },
         OpenFails},
        {"container ELF header cut", true, [&](Bytes& b) { b.resize(elf_at + 20); }, OpenFails},
        {"dynamic data cut", false, [&](Bytes& b) { b.resize(table - 8); }, DynamicFails},
        {"dynamic data size huge", false,
         [&](Bytes& b) {
             // The last program header is the dynamic-library data.
             const auto ph = 0x40 + 56 * (Get<std::uint16_t>(b, 0x38) - 1);
             // Offset 32 in a program header is its size in the file. With eight headers the last
             // one starts at 0x40 + 56 * 7 = 456, so the size at 488 is replaced.
             Put<std::uint64_t>(b, ph + 32, 0x7FFFFFFFFFFFFFFFull);
         },
         DynamicFails},
        {"dynamic table outside the data", false,
         [&](Bytes& b) {
             const auto ph = 0x40 + 56 * 4; // DYNAMIC
             // Offset 8 in a program header is its file offset. Moving it to 16 bytes before the
             // dynamic-library data makes the table start one whole entry too early.
             Put<std::uint64_t>(b, ph + 8, dynlib_offset - 16);
         },
         DynamicFails},
        {"string table past the end", false,
         [&](Bytes& b) { PatchTag(b, table, kDtSceStrSz, 0x100000); }, DynamicFails},
        {"string table offset wraps", false,
         [&](Bytes& b) { PatchTag(b, table, kDtSceStrTab, ~0ull - 2); }, DynamicFails},
        {"symbol table past the end", false,
         [&](Bytes& b) { PatchTag(b, table, kDtSceSymTab, 0x100000); }, DynamicFails},
        {"relocation size not whole entries", false,
         [&](Bytes& b) { PatchTag(b, table, kDtSceRelaSz, TagValue(b, table, kDtSceRelaSz) - 1); },
         DynamicFails},
        {"relocation entry size", false, [&](Bytes& b) { PatchTag(b, table, kDtSceRelaEnt, 16); },
         DynamicFails},
        {"PLT relocations past the end", false,
         [&](Bytes& b) { PatchTag(b, table, kDtScePltRelSz, 24 * 100000); }, DynamicFails},
        {"module name past the string table", false,
         [&](Bytes& b) {
             // The low 32 bits of this value are the name's offset in the string table. The upper
             // half is kept, so the name is the only thing wrong.
             PatchTag(b, table, kDtSceModuleInfo,
                      (TagValue(b, table, kDtSceModuleInfo) & ~0xFFFFFFFFull) | 0xFFFFFF);
         },
         DynamicFails},
        {"library name past the string table", false,
         [&](Bytes& b) {
             // The boundary case: valid name offsets run from 0 to size - 1, so an offset equal to
             // the size is the first one outside.
             PatchTag(b, table, kDtSceImportLib,
                      (TagValue(b, table, kDtSceImportLib) & ~0xFFFFFFFFull) |
                          TagValue(b, table, kDtSceStrSz));
         },
         DynamicFails},
        {"fingerprint outside the data", false,
         [&](Bytes& b) { PatchTag(b, table, kDtSceFingerprint, 0x100000); }, DynamicFails},
        {"symbol name past the string table", false,
         [&](Bytes& b) {
             const auto symtab = dynlib_offset + TagValue(b, table, kDtSceSymTab);
             // A symbol entry is 24 bytes and begins with its 32-bit name offset, so this changes
             // the name of symbol 2 and nothing else.
             Put<std::uint32_t>(b, symtab + 24 * 2, 0xFFFFFF);
         },
         NameSkipped},
        {"string table ends inside a name", false,
         [&](Bytes& b) {
             const auto symtab = dynlib_offset + TagValue(b, table, kDtSceSymTab);
             // The table now ends two bytes into the name of symbol 2, before its terminator. An
             // offset outside the table costs one symbol its name, but this damage must make the
             // whole read fail.
             PatchTag(b, table, kDtSceStrSz, Get<std::uint32_t>(b, symtab + 24 * 2) + 2);
         },
         DynamicFails},
    };

    ::Test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages its own copy, so no damage carries over to the next one.
        Bytes bytes = c.container ? self : plain;
        c.damage(bytes);
        const auto path = WriteBytes(dir, "damaged", bytes);
        // Created after the file is written and destroyed at the end of the pass. Host files are
        // read through mappings, and rewriting a file that a live reader still maps could pull the
        // pages from under it.
        Elf elf;
        const bool opened = elf.Open(path);
        if (c.outcome == OpenFails) {
            EXPECT_FALSE(opened);
            // A reader that refused its file must still answer questions, with false and an empty
            // result, instead of touching tables it never loaded.
            EXPECT_FALSE(elf.IsElfFile());
            EXPECT_FALSE(elf.ReadDynamicInfo());
            continue;
        }
        ASSERT_TRUE(opened);
        const auto info = elf.ReadDynamicInfo();
        if (c.outcome == DynamicFails) {
            EXPECT_FALSE(info);
            continue;
        }
        ASSERT_TRUE(info);
        ASSERT_GT(info->symbols.size(), 2u);
        // Symbol 2 is the one whose name offset was damaged; it stays in the list, marked and with
        // an empty name, so the indices relocations use do not shift.
        EXPECT_FALSE(info->symbols[2].name_valid);
        EXPECT_TRUE(info->symbols[2].name.empty());
        EXPECT_TRUE(info->symbols[3].name_valid);
    }
}

// A container cut anywhere is refused when it is opened, whether the cut falls in the header,
// the segment table or a block.
TEST(ElfReader, EveryTruncatedContainerIsRefused) {
    const Bytes self = ReadBytes(kGuestDir / "loader_exe.bin");
    ::Test::TempDir dir;
    // Tries every seventh length, beginning with an empty file and stopping short of the full
    // size. Seven shares no factor with the 16- and 32-byte structures, so the cuts fall at
    // varying places inside them.
    for (std::size_t size = 0; size < self.size(); size += 7) {
        const Bytes cut(self.begin(), self.begin() + static_cast<std::ptrdiff_t>(size));
        Elf elf;
        EXPECT_FALSE(elf.Open(WriteBytes(dir, "cut.bin", cut))) << size;
    }
}

// Host files are read through mappings of the file (the tables in place, large segments copied
// from the mapping); other files by copying. Both give the same bytes.
TEST(ElfReader, MappedAndCopiedReadsAgree) {
    std::vector<std::filesystem::path> files{kGuestDir / "link_exe.elf",
                                             kGuestDir / "loader_exe.bin"};
    // The larger file is optional: without it the comparison still runs on the two built modules.
    if (const auto eboot = ::Test::Fixture("homebrew-2048/eboot.bin")) {
        files.push_back(*eboot); // a 1 MiB code segment
    }
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        Elf mapped;
        Elf copied;
        ASSERT_TRUE(mapped.Open(path));
        // The contents are handed over in memory, so there is no host file to map and this reader
        // has to copy.
        ASSERT_TRUE(copied.Open(std::make_unique<::Test::MemoryFile>(::Test::ReadFile(path))));
        for (const auto& header : mapped.GetProgramHeaders()) {
            if (header.type != kPtLoad && header.type != kPtRelro) {
                continue;
            }
            // The two fills differ in every bit, so a byte that both loads leave unwritten shows
            // up as a difference instead of passing as equal.
            std::vector<std::uint8_t> a(header.filesz, 0xAA);
            std::vector<std::uint8_t> b(header.filesz, 0x55);
            ASSERT_TRUE(mapped.TryLoadSegment(a.data(), header.offset, header.filesz));
            ASSERT_TRUE(copied.TryLoadSegment(b.data(), header.offset, header.filesz));
            EXPECT_TRUE(a == b) << "segment at " << header.vaddr;
        }
        const auto a = mapped.ReadDynamicInfo();
        const auto b = copied.ReadDynamicInfo();
        ASSERT_TRUE(a && b);
        // Also needed further down, where the last entry is read at size() - 1: with an empty
        // table that index would wrap.
        ASSERT_FALSE(a->relocations.empty());
        for (const auto& [x, y] : {std::pair{&a->relocations, &b->relocations},
                                   std::pair{&a->plt_relocations, &b->plt_relocations}}) {
            ASSERT_EQ(x->size(), y->size());
            for (std::size_t i = 0; i < x->size(); ++i) {
                const Relocation p = (*x)[i];
                const Relocation q = (*y)[i];
                // Being fatal, this stops at the first entry that differs instead of reporting
                // thousands of them.
                ASSERT_TRUE(p.offset == q.offset && p.type == q.type && p.symbol == q.symbol &&
                            p.addend == q.addend)
                    << "entry " << i;
            }
        }
        // The tables outlive the reader and the record that found them.
        RelocationTable kept;
        {
            Elf brief;
            ASSERT_TRUE(brief.Open(path));
            // Both the temporary dynamic info and the reader are gone after this block, so the
            // copied table has to keep its storage alive by itself. If it merely pointed into the
            // reader's mapping, the read of the last entry below would touch unmapped memory.
            kept = brief.ReadDynamicInfo()->relocations;
        }
        ASSERT_EQ(kept.size(), a->relocations.size());
        EXPECT_EQ(kept[kept.size() - 1].offset, a->relocations[kept.size() - 1].offset);
    }
}

TEST(ElfReader, HomebrewTitle) {
    const auto eboot = ::Test::Fixture("homebrew-2048/eboot.bin");
    if (!eboot) {
        GTEST_SKIP() << "homebrew-2048/eboot.bin is not in the fixtures folder";
    }
    const auto& path = *eboot;
    Elf elf;
    ASSERT_TRUE(elf.Open(OpenGuestFile(path)));
    ASSERT_TRUE(elf.IsSelf());
    ASSERT_TRUE(elf.IsElfFile());
    EXPECT_EQ(elf.GetElfHeader().type, kElfTypeExecAslr);
    EXPECT_EQ(elf.GetElfHeader().entry, 0x20u);
    EXPECT_EQ(elf.GetSelfHeader().header_size, 0x3D0);

    // Four blocked entries carry program headers 0, 1, 2 and 8.
    std::vector<std::uint32_t> carried;
    for (const auto& seg : elf.GetSelfSegments()) {
        // A container also has entries without a block of their own. For a blocked entry, Id() is
        // the index of the program header whose bytes it carries.
        if (seg.IsBlocked()) {
            carried.push_back(seg.Id());
        }
    }
    EXPECT_EQ(carried, (std::vector<std::uint32_t>{0, 1, 2, 8}));
    ASSERT_EQ(elf.GetProgramHeaders().size(), 9u);

    struct Loadable {
        std::uint32_t type;
        std::uint64_t vaddr, filesz, memsz;
    };
    std::vector<Loadable> loadable;
    for (const auto& header : elf.GetProgramHeaders()) {
        if (header.type == kPtLoad || header.type == kPtRelro) {
            loadable.push_back({header.type, header.vaddr, header.filesz, header.memsz});
            std::vector<std::uint8_t> bytes(header.filesz);
            EXPECT_TRUE(elf.TryLoadSegment(bytes.data(), header.offset, header.filesz));
        }
    }
    // The segments follow each other without a gap: 0x118000 + 0x10000 = 0x128000. The last takes
    // 0x37C0 bytes in memory but has 0x720 in the file, so the remaining 0x30A0 are for the loader
    // to zero.
    ASSERT_EQ(loadable.size(), 3u);
    EXPECT_EQ(loadable[0].filesz, 0x118000u);
    EXPECT_EQ(loadable[1].vaddr, 0x118000u);
    EXPECT_EQ(loadable[1].filesz, 0x10000u);
    EXPECT_EQ(loadable[2].vaddr, 0x128000u);
    EXPECT_EQ(loadable[2].filesz, 0x720u);
    EXPECT_EQ(loadable[2].memsz, 0x37C0u);

    const auto* param = elf.FindProgramHeader(kPtProcParam);
    ASSERT_NE(param, nullptr);
    const auto param_bytes = elf.ReadProgramData(*param);
    ASSERT_TRUE(param_bytes);
    EXPECT_EQ(Get<std::uint32_t>(*param_bytes, kProcParamSdkVersionOffset), 0x01000051u);

    const auto info = elf.ReadDynamicInfo();
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->module_info);
    EXPECT_EQ(info->module_info->name, "Sample");
    // More modules are needed than supply symbols: the import map at the end names just five
    // libraries.
    EXPECT_EQ(info->needed_modules.size(), 7u);
    EXPECT_EQ(info->relocations.size(), 3002u);
    EXPECT_EQ(info->plt_relocations.size(), 72u);

    std::map<std::string, int> per_library;
    bool open_seen = false;
    for (const auto& sym : info->symbols) {
        if (sym.IsDefined() || !sym.name_valid || sym.name.empty()) {
            continue;
        }
        const auto name = DecodeSymbolName(sym.name);
        ASSERT_TRUE(name) << sym.name;
        const auto* lib = info->FindImportLib(static_cast<std::uint16_t>(name->library_id));
        ASSERT_NE(lib, nullptr) << sym.name;
        per_library[lib->name]++;
        open_seen |= sym.name == "wuCroIGjt2g#B#B";
    }
    EXPECT_TRUE(open_seen);
    int imports = 0;
    for (const auto& [lib, count] : per_library) {
        imports += count;
    }
    // The sum of the map below, 56 + 4 + 2 + 7 + 4. The map comparison also fails on an unexpected
    // library, since it compares keys as well as counts.
    EXPECT_EQ(imports, 73);
    EXPECT_EQ(per_library, (std::map<std::string, int>{{"libkernel", 56},
                                                       {"libScePad", 4},
                                                       {"libSceUserService", 2},
                                                       {"libSceVideoOut", 7},
                                                       {"libSceAudioOut", 4}}));
}

} // namespace

namespace {

// The base fixture supplies the log set-up and the `logs` folder from which the test reads
// log.txt.
class ElfReaderLog : public LoaderTest::NidLoggedTest {};

// Each refusal is one logged line that says why.
TEST_F(ElfReaderLog, RefusalsLogOneLine) {
    const Bytes self = ReadBytes(kGuestDir / "loader_exe.bin");
    ::Test::TempDir dir;
    for (const auto& [flag, word] :
         {std::pair{2ull, "enciphered"}, std::pair{8ull, "compressed"}}) {
        Bytes bytes = self;
        // Sets one more bit in the flags of container entry 1, at 0x20 + 32 = 0x40, and keeps the
        // others, so the added flag is the only reason to refuse the file.
        Put<std::uint64_t>(bytes, 0x40, Get<std::uint64_t>(bytes, 0x40) | flag);
        Elf elf;
        EXPECT_FALSE(elf.Open(WriteBytes(dir, std::string(word) + ".bin", bytes)));
    }
    // Has to come before the file is read, as lines still waiting in the logger would be missing
    // from the count.
    Common::Log::Flush();
    std::istringstream in(::Test::ReadFile(logs / "log.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Keeps the loader's lines, so messages from other parts of the program do not upset the
        // count.
        if (line.find("Loader") != std::string::npos) {
            lines.push_back(line);
        }
    }
    // One line per refused file, in the order of the loop above. The assertion is fatal because
    // both lines are indexed next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("enciphered"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("compressed"), std::string::npos) << lines[1];
}

} // namespace

} // namespace ElfFile
