// The loader's code pass and export list against the reference pass and the list as first built:
// on real modules (the converted test programs, a module of compiled functions, the homebrew
// title when the fixtures are there) and on windows of this program's own code with starts,
// pointers and rewritable instructions strewn over them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <link.h>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/loader/code_scan.h"
#include "core/loader/code_scan_reference.h"
#include "core/loader/elf.h"
#include "core/loader/exception_frames.h"
#include "core/loader/scan_decoder.h"
#include "core/module.h"
#include "support/test_support.h"

namespace {

namespace Loader = Core::Loader;
using u8 = std::uint8_t;
using u64 = std::uint64_t;

// Patches by writing a jump over the bytes it may take, as the real patcher does where it can,
// and notes each call: both passes must ask for the same patches in the same order.
struct PatchCall {
    // Counted from g_patch_base, so calls made on two copies at different addresses compare equal.
    u64 offset;
    std::size_t available;
    bool operator==(const PatchCall&) const = default;
};
// RecordPatch is handed over as a plain function and keeps its state here. Before each pass the
// base must point at the bytes being rewritten and the list must be emptied, or offsets and calls
// of an earlier pass get mixed in.
const u8* g_patch_base = nullptr;
std::vector<PatchCall> g_patch_calls;

std::size_t RecordPatch(void* code, std::size_t available) {
    auto* at = static_cast<u8*>(code);
    g_patch_calls.push_back({static_cast<u64>(at - g_patch_base), available});
    // A near jump takes five bytes. A smaller space is refused by returning 0, but the call has
    // already been noted, so the passes must agree on refused requests as well.
    if (available < 5) {
        return 0;
    }
    at[0] = 0xE9;
    // The distance counts from the end of the jump, so it lands just past the space. With 9 bytes
    // available it is 4, and bytes 5 to 8 are filled with 0xCC.
    const auto rel = static_cast<std::int32_t>(available - 5);
    std::memcpy(at + 1, &rel, sizeof(rel));
    std::fill(at + 5, at + available, u8{0xCC});
    return available;
}

// Everything one pass leaves behind: the rewritten copy, the counts it returned and the patches it
// asked for.
struct PassOutcome {
    std::vector<u8> bytes;
    Loader::CodeScanResult result;
    std::vector<PatchCall> patches;
};

template <typename Pass>
PassOutcome RunPass(std::span<const u8> code, const Loader::CodeScanInput& input, Pass pass) {
    PassOutcome out;
    // The pass works on its own copy, so the caller's bytes stay unchanged for the next pass. The
    // base is taken only after this, once the buffer has its final address.
    out.bytes.assign(code.begin(), code.end());
    g_patch_base = out.bytes.data();
    g_patch_calls.clear();
    out.result = pass(out.bytes.data(), out.bytes.size(), input);
    out.patches = g_patch_calls;
    return out;
}

// Both passes on copies of `code`; an empty string when they agree.
std::string CompareOnCopies(std::span<const u8> code, const Loader::CodeScanInput& input) {
    const PassOutcome reference = RunPass(code, input, [](u8* bytes, u64 size, const auto& in) {
        return LoaderTest::ReferenceRewriteCode(bytes, size, in, &RecordPatch);
    });
    const PassOutcome fast = RunPass(code, input, [](u8* bytes, u64 size, const auto& in) {
        return Loader::RewriteCode(bytes, size, in, &RecordPatch);
    });
    std::string differences;
    if (reference.result.instructions != fast.result.instructions) {
        differences += "instructions " + std::to_string(reference.result.instructions) + " / " +
                       std::to_string(fast.result.instructions) + "\n";
    }
    if (reference.result.thread_pointer_reads != fast.result.thread_pointer_reads) {
        differences += "thread pointer reads differ\n";
    }
    // The lists are compared element by element, so the same patches asked for in another order
    // count as a difference.
    if (reference.result.patched != fast.result.patched || reference.patches != fast.patches) {
        differences += "patches differ\n";
    }
    // Both copies come from the same code and have equal length, so the end of the first also
    // bounds the second. Only the first differing offset is reported.
    const auto mismatch =
        std::mismatch(reference.bytes.begin(), reference.bytes.end(), fast.bytes.begin());
    if (mismatch.first != reference.bytes.end()) {
        differences +=
            "bytes differ from offset " + std::to_string(mismatch.first - reference.bytes.begin());
    }
    return differences;
}

// The executable segments of this process: compiled code of every kind.
std::vector<std::span<const u8>> LoadedCode() {
    std::vector<std::span<const u8>> segments;
    // Visits the program itself and each shared library loaded into the process. The callback is a
    // plain function, so the result vector travels through the data pointer.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& out = *static_cast<std::vector<std::span<const u8>>*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                // Segments of 64 KiB or less are left out, so a window, which is at most 0x6FFF
                // bytes, fits into any that remain.
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0 && ph.p_memsz > 0x10000) {
                    // The span looks at the live code of the process. Users must copy from it
                    // before they change anything, as the window test does.
                    out.emplace_back(reinterpret_cast<const u8*>(info->dlpi_addr + ph.p_vaddr),
                                     ph.p_memsz);
                }
            }
            // Zero keeps the iteration going; any other value would stop it at this object.
            return 0;
        },
        &segments);
    return segments;
}

TEST(CodeRewriteEquivalence, WindowsOfCompiledCodeWithStrewnStartsAndRewrites) {
    const auto segments = LoadedCode();
    ASSERT_FALSE(segments.empty());
    constexpr u8 FsRead[] = {0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0}; // mov rax, fs:[0]
    constexpr u8 Extrq[] = {0x66, 0x0F, 0x79, 0xC1};                    // extrq xmm0, xmm1
    constexpr u8 Insertq[] = {0xF2, 0x0F, 0x78, 0xC1, 16, 8};           // insertq xmm0, xmm1, 16, 8
    const Loader::ScanDecoder decoder;
    // A fixed seed gives the same random sequence in every run, though the windows still depend on
    // the code that is loaded.
    std::mt19937_64 random(20261217);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const auto& segment = segments[random() % segments.size()];
        // Windows run from 0x1000 to 0x6FFF bytes. The start may be anywhere that fits, including
        // the one where the window ends with the segment, hence the + 1 below.
        const u64 size = std::min<u64>(segment.size(), 0x1000 + random() % 0x6000);
        const u64 from = random() % (segment.size() - size + 1);
        std::vector<u8> code(segment.begin() + from, segment.begin() + from + size);

        // Instruction boundaries from a linear walk: most starts land on them, some do not.
        std::vector<u64> boundaries;
        for (u64 at = 0; at < size;) {
            Loader::ScanInstruction instruction;
            // The window may begin in the middle of an instruction or hold data. A failed decode
            // moves on one byte until the walk finds its feet again.
            if (!decoder.DecodeFully(code.data() + at, size - at, at, &instruction)) {
                ++at;
                continue;
            }
            boundaries.push_back(at);
            at += instruction.length;
        }
        ASSERT_FALSE(boundaries.empty());
        // One draw in four is any offset up to size + 7, so some starts and pointers fall inside
        // an instruction or past the end of the window.
        const auto somewhere = [&] {
            return random() % 4 == 0 ? random() % (size + 8)
                                     : boundaries[random() % boundaries.size()];
        };
        // Rewritable instructions over whole instructions.
        for (int i = 0, n = static_cast<int>(random() % 12); i < n; ++i) {
            const u64 at = boundaries[random() % boundaries.size()];
            const auto put = [&](std::span<const u8> bytes) {
                // An instruction that would run over the end of the window is dropped, not cut.
                // The boundary list is not rebuilt afterwards, so starts drawn later can fall
                // inside bytes written here.
                if (at + bytes.size() <= size) {
                    std::copy(bytes.begin(), bytes.end(), code.begin() + at);
                }
            };
            switch (random() % 3) {
            case 0:
                put(FsRead);
                break;
            case 1:
                put(Extrq);
                break;
            default:
                put(Insertq);
                break;
            }
        }
        Loader::CodeScanInput input;
        for (int i = 0, n = 1 + static_cast<int>(random() % 40); i < n; ++i) {
            const u64 at = somewhere();
            u64 length = 0;
            // Lengths are zero, short, up to another drawn position, or anything up to size +
            // 0xFF, which can reach far past the window. A position that is not later than the
            // start gives zero.
            switch (random() % 4) {
            case 0:
                break;
            case 1:
                length = random() % 0x400;
                break;
            case 2: { // to a later boundary, as a frame description gives it
                const u64 end = somewhere();
                length = end > at ? end - at : 0;
                break;
            }
            default:
                length = random() % (size + 0x100);
                break;
            }
            input.functions.push_back({at, length, random() % 5 == 0});
            // The same function can be named by a frame description and by a symbol, so the passes
            // must take duplicate starts.
            if (random() % 6 == 0) {
                input.functions.push_back(input.functions.back()); // frames and a symbol
            }
        }
        for (int i = 0, n = static_cast<int>(random() % 30); i < n; ++i) {
            // One pointer in fifty is the largest 64-bit value, where adding anything to the
            // offset would wrap around.
            input.code_pointers.push_back(random() % 50 == 0 ? ~u64{0} : somewhere());
        }
        EXPECT_EQ(CompareOnCopies(code, input), "");
        // Stops at the first round that differs, so the log shows that round's number and not
        // hundreds of follow-on failures.
        if (HasFailure()) {
            return;
        }
    }
}

// A module file's image as mapping lays it out, with what the loader hands the code pass.
struct ModuleImage {
    // An index into this vector is a segment's virtual address in the file, so headers and symbols
    // can be used on it directly.
    std::vector<u8> bytes; // from offset 0 of the image
    Loader::DynamicInfo dynamic;
    std::vector<Loader::ProgramHeader> headers;
    u64 entry = 0;
    bool executable = false;
    // Stays 0 for modules of other types, whose frames are then read from the start of the image.
    u64 mapped_low = 0; // a fixed-address executable is mapped from its lowest segment's page
};

std::optional<ModuleImage> ReadImage(const std::filesystem::path& path) {
    Loader::Elf elf;
    if (!elf.Open(path)) {
        return std::nullopt;
    }
    auto dynamic = elf.ReadDynamicInfo();
    if (!dynamic) {
        return std::nullopt;
    }
    ModuleImage image;
    image.dynamic = std::move(*dynamic);
    image.headers.assign(elf.GetProgramHeaders().begin(), elf.GetProgramHeaders().end());
    image.entry = elf.GetElfHeader().entry;
    // Any type but a dynamic library counts as executable here, while mapped_low below is set for
    // kElfTypeExec alone.
    image.executable = elf.GetElfHeader().type != Loader::kElfTypeDynLib;
    // The image must reach the highest end of any loaded segment, counted with its size in memory,
    // not in the file.
    u64 end = 0;
    u64 lowest = ~u64{0};
    for (const auto& header : image.headers) {
        if (header.type == Loader::kPtLoad || header.type == Loader::kPtRelro) {
            end = std::max(end, header.vaddr + header.memsz);
            lowest = std::min(lowest, header.vaddr);
        }
    }
    if (elf.GetElfHeader().type == Loader::kElfTypeExec) {
        image.mapped_low = lowest / Core::GuestPageSize * Core::GuestPageSize;
    }
    // Zero filling covers what the file does not supply: a segment with 0x100 bytes in the file
    // and 0x300 in memory keeps 0x200 zero bytes at its end.
    image.bytes.assign(end, 0);
    for (const auto& header : image.headers) {
        if ((header.type == Loader::kPtLoad || header.type == Loader::kPtRelro) &&
            header.filesz != 0 &&
            !elf.TryLoadSegment(image.bytes.data() + header.vaddr, header.offset, header.filesz)) {
            return std::nullopt;
        }
    }
    return image;
}

// The starts and pointers of one code segment, gathered as the loader first gathered them.
Loader::CodeScanInput ReferenceInput(const ModuleImage& image,
                                     const std::vector<Loader::FrameFunction>& frames,
                                     const Loader::ProgramHeader& header, u64 size) {
    const u64 begin = header.vaddr;
    const u64 end = header.vaddr + size;
    // The end is exclusive. Starts and pointers outside this segment are dropped, and the rest
    // become offsets from its beginning: with a segment at 0x4000, a function at 0x4120 is
    // recorded as 0x120.
    const auto inside = [&](u64 offset) { return offset >= begin && offset < end; };
    Loader::CodeScanInput input;
    const auto add_start = [&](u64 offset, u64 length, bool pads) {
        if (inside(offset)) {
            input.functions.push_back({offset - begin, length, pads});
        }
    };
    // Nothing is sorted or merged here. A function that has both a frame and a symbol is listed
    // twice, and the code pass has to cope with that.
    for (const auto& function : frames) {
        add_start(function.start, function.size, function.has_landing_pads);
    }
    // In a library an entry of 0 means that there is none, but in an executable 0 is taken as a
    // real address.
    if (image.executable || image.entry != 0) {
        add_start(image.entry, 0, false);
    }
    if (image.dynamic.init) {
        add_start(*image.dynamic.init, 0, false);
    }
    if (image.dynamic.fini) {
        add_start(*image.dynamic.fini, 0, false);
    }
    for (const auto& symbol : image.dynamic.symbols) {
        if (symbol.IsDefined() && symbol.type == Loader::kSttFunc) {
            add_start(symbol.value, symbol.size, false);
        }
    }
    for (const auto& rel : image.dynamic.relocations) {
        // For a relative relocation the addend is the target's offset in the image, so one that
        // falls into this segment marks code whose address is stored somewhere.
        const auto target = static_cast<u64>(rel.addend);
        if (rel.type == Loader::kRelRelative && inside(target)) {
            input.code_pointers.push_back(target - begin);
        }
    }
    return input;
}

// The export list as first built: owned strings, in symbol order.
struct ReferenceExport {
    std::string nid;
    std::string name;
    std::string library;
    std::string module;
    Loader::SymbolType type;
    u64 value;
};

std::vector<ReferenceExport> ReferenceExports(const Loader::DynamicInfo& dynamic) {
    std::vector<ReferenceExport> exports;
    const std::string own_module = dynamic.module_info ? dynamic.module_info->name : std::string{};
    for (const auto& symbol : dynamic.symbols) {
        // Exports are defined symbols with a valid name and global or weak binding. Skipped
        // symbols leave no gap, so positions in this list are not symbol indexes.
        if (!symbol.IsDefined() || !symbol.name_valid ||
            (symbol.bind != Loader::kStbGlobal && symbol.bind != Loader::kStbWeak)) {
            continue;
        }
        const auto encoded = Loader::DecodeSymbolName(symbol.name);
        if (!encoded) {
            continue;
        }
        ReferenceExport entry;
        entry.nid = encoded->nid;
        // Not every NID has a known readable name; without one the name stays empty, and lookups
        // by name must pass over such an entry.
        if (const char* readable = Core::AeroLib::FindName(entry.nid)) {
            entry.name = readable;
        }
        // The first library with the encoded id wins. If none has it, the library stays empty and
        // the export is still listed.
        for (const auto& lib : dynamic.export_libs) {
            if (lib.id == encoded->library_id) {
                entry.library = lib.name;
                break;
            }
        }
        entry.module = own_module;
        switch (symbol.type) {
        case Loader::kSttFunc:
            entry.type = Loader::SymbolType::Function;
            break;
        case Loader::kSttObject:
            entry.type = Loader::SymbolType::Object;
            break;
        case Loader::kSttTls:
            entry.type = Loader::SymbolType::Tls;
            break;
        default:
            entry.type = Loader::SymbolType::NoType;
            break;
        }
        entry.value = symbol.value;
        exports.push_back(std::move(entry));
    }
    return exports;
}

// Loads the module (under a name the loader gives no special meaning) and checks its code and
// exports against the reference pass and list made from the file.
void ExpectLoadMatchesReference(const std::filesystem::path& file) {
    SCOPED_TRACE(file.string());
    const auto image = ReadImage(file);
    // A fatal check returns from this helper only, so the caller goes on to its next module.
    ASSERT_TRUE(image);
    ::Test::TempDir tmp;
    // Not "eboot.bin" nor "*.elf": the first such module is recorded as the game's.
    const auto link = tmp.path() / "module_under_test.bin";
    // The link lies in another directory, where a relative target would be resolved wrongly, so
    // the path is made absolute first.
    std::filesystem::create_symlink(std::filesystem::absolute(file), link);
    const auto module = Core::Module::LoadHost(link);
    ASSERT_NE(module, nullptr);

    // Stays empty when the module has no readable frame table; the starts then come from the
    // entry, init, fini and symbols alone.
    std::vector<Loader::FrameFunction> frames;
    for (const auto& header : image->headers) {
        if (header.type == Loader::kPtGnuEhFrame) {
            const u64 mapped_low = image->mapped_low;
            // The span begins at the lowest mapped page and that address is passed along as its
            // base, so the header's address still refers to the whole image.
            const std::span<const u8> mapped(image->bytes.data() + mapped_low,
                                             image->bytes.size() - mapped_low);
            if (auto read =
                    Loader::ReadExceptionFrames(mapped, mapped_low, header.vaddr, header.memsz)) {
                frames = std::move(read->functions);
            }
            break;
        }
    }

    // The reference pass rewrites this copy, while the image keeps the file's bytes for the
    // comparison with a second read at the end.
    auto reference = image->bytes;
    std::size_t reads = 0;
    std::size_t segments = 0;
    for (const auto& header : image->headers) {
        // Only bytes that come from the file are scanned; a zero-filled tail in memory holds no
        // code.
        const u64 size = std::min(header.filesz, header.memsz);
        if (header.type != Loader::kPtLoad || (header.flags & Loader::kPfExec) == 0 || size == 0) {
            continue;
        }
        ++segments;
        const auto input = ReferenceInput(*image, frames, header, size);
        g_patch_base = reference.data() + header.vaddr;
        g_patch_calls.clear();
        const auto result = LoaderTest::ReferenceRewriteCode(reference.data() + header.vaddr, size,
                                                             input, &RecordPatch);
        // RecordPatch writes other bytes than the loader's patcher would, so the comparison below
        // means something only if no patch was asked for.
        EXPECT_TRUE(g_patch_calls.empty()) << "the module holds instructions to patch: compare "
                                              "them with a patch area of the same layout";
        reads += result.thread_pointer_reads;
        const auto* loaded = reinterpret_cast<const u8*>(module->base_virtual_addr + header.vaddr);
        EXPECT_TRUE(std::equal(loaded, loaded + size, reference.data() + header.vaddr))
            << "code segment at " << header.vaddr;
    }
    // Without this check a module with no code segment would pass with nothing compared.
    EXPECT_GT(segments, 0u);
    // The module reports one total, so the reads are summed over all its code segments.
    EXPECT_EQ(module->GetThreadPointerSites(), reads);
    // Code mapped from the file is the module's own copy once written: the file stays as it was.
    const auto again = ReadImage(file);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->bytes == image->bytes);

    const auto expected = ReferenceExports(image->dynamic);
    const auto exports = module->GetExports();
    // The sizes must match before the loop, which uses one index for both lists.
    ASSERT_EQ(exports.size(), expected.size());
    const auto address_of = [&](std::size_t i) {
        return module->base_virtual_addr + expected[i].value;
    };
    // The first export as a scan in export order finds it: by NID and library, and by name as
    // dlsym looks it up.
    const auto first = [&](auto&& matches) -> std::optional<std::size_t> {
        const auto it = std::find_if(expected.begin(), expected.end(), matches);
        return it == expected.end() ? std::nullopt
                                    : std::optional<std::size_t>(it - expected.begin());
    };
    for (std::size_t i = 0; i < exports.size(); ++i) {
        SCOPED_TRACE(expected[i].nid);
        EXPECT_EQ(exports[i].nid, expected[i].nid);
        EXPECT_EQ(exports[i].name, expected[i].name);
        EXPECT_EQ(exports[i].library, expected[i].library);
        EXPECT_EQ(exports[i].module, expected[i].module);
        EXPECT_EQ(exports[i].type, expected[i].type);
        EXPECT_EQ(exports[i].value, expected[i].value);
        EXPECT_EQ(exports[i].address, address_of(i));

        // The search cannot come back empty, since entry i matches itself. If entries 3 and 7
        // share NID and library, a lookup for either must give the address of entry 3.
        const auto same_export = *first([&](const ReferenceExport& e) {
            return e.nid == expected[i].nid && e.library == expected[i].library;
        });
        // An empty module name puts no condition on the module, so it must find the same export as
        // the module's own name does.
        for (const std::string& in_module : {std::string{}, expected[i].module}) {
            const auto found = module->FindExport(expected[i].nid, expected[i].library, in_module);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->address, address_of(same_export));
            EXPECT_EQ(found->type, expected[same_export].type);
        }
        EXPECT_FALSE(module->FindExport(expected[i].nid, expected[i].library, "someOtherModule"));

        // Each export is looked up by its NID and, where one is known, by its readable name.
        std::vector<std::string> names{expected[i].nid};
        if (!expected[i].name.empty()) {
            names.push_back(expected[i].name);
        }
        for (const std::string& name : names) {
            // A name is first turned into a NID and compared with NIDs and readable names alike.
            // Only if that finds nothing is the text itself tried as a NID, so the first rule wins
            // when both could match.
            const std::string nid = Core::AeroLib::NidFromName(name);
            auto found = first([&](const ReferenceExport& e) {
                return e.nid == nid || (!e.name.empty() && e.name == name);
            });
            if (!found) {
                found = first([&](const ReferenceExport& e) { return e.nid == name; });
            }
            // FindByName reports a missing export as address 0, so that is what a failed reference
            // search stands for.
            EXPECT_EQ(module->FindByName(name), found ? address_of(*found) : 0) << name;
        }
    }
    EXPECT_EQ(module->FindByName("noSuchExportAnywhere"), 0u);
}

// The directory is set by a build definition, so the converted modules are found whatever the
// working directory is.
const std::filesystem::path kGuestDir = ORVANE_GUEST_DIR;

TEST(CodeRewriteEquivalence, ConvertedModules) {
    for (const char* name : {"loader_exe.elf", "loader_lib.prx", "link_exe.elf", "link_lib.sprx",
                             "real_code_lib.prx"}) {
        ExpectLoadMatchesReference(kGuestDir / name);
    }
}

TEST(CodeRewriteEquivalence, HomebrewTitle) {
    // This title is optional: without the fixture the test is skipped and does not fail.
    const auto eboot = ::Test::Fixture("homebrew-2048/eboot.bin");
    if (!eboot) {
        GTEST_SKIP() << "fixture homebrew-2048/eboot.bin is absent";
    }
    ExpectLoadMatchesReference(*eboot);
}

} // namespace
