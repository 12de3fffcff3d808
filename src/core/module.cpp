/*
 * Turns an ELF file into a module in guest memory. The loading entry points meet in one path,
 * which checks the file type, reads the dynamic tables, maps and fills the segments, sorts the
 * exports, rewrites the code and runs the post-map hooks. That order matters: nothing is mapped
 * until the cheap checks pass, and the code pass needs both the mapped bytes and the dynamic
 * tables. Symbol lookups later use the sorted export list and add the base address to a symbol's
 * offset. Hooks and the record of the main executable are shared by all modules under one mutex.
 */
#include "core/module.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

#include "common/logging/log.h"
#include "common/memory_patcher.h"
#include "common/string_util.h"
#include "core/aerolib/aerolib.h"
#include "core/cpu_patches.h"
#include "core/file_sys/file.h"
#include "core/file_sys/fs.h"
#include "core/loader/code_scan.h"
#include "core/memory.h"
#include "core/tls_area.h"

namespace Core {

namespace {

// Guards both the hook table and the flag below it, so that modules loaded on different threads
// cannot both claim to be the main executable.
std::mutex g_post_map_mutex;
PostMapHooks g_post_map_hooks;
bool g_executable_recorded = false;

// Rounds up by division, so the alignment need not be a power of two; 0 and 1 return the value
// unchanged, which also keeps a zero from being divided by. For example 0x4001 aligned to 0x4000
// gives 0x8000. The sum can wrap near the top of 64 bits, so callers check the ranges first.
constexpr std::uint64_t ModAlignUp(std::uint64_t value, std::uint64_t align) {
    return align <= 1 ? value : (value + align - 1) / align * align;
}

// ELF and console flags put read and execute at opposite ends, so the bits are translated one by
// one: read and write is 6 in the file and 3 here. The result goes into the module record alone;
// the mapping itself is made readable, writable and executable as a whole.
std::int32_t ModSegmentProt(std::uint32_t flags) {
    std::int32_t prot = 0;
    if (flags & Loader::kPfRead) {
        prot |= static_cast<std::int32_t>(MemoryProt::CpuRead);
    }
    if (flags & Loader::kPfWrite) {
        prot |= static_cast<std::int32_t>(MemoryProt::CpuWrite);
    }
    if (flags & Loader::kPfExec) {
        prot |= static_cast<std::int32_t>(MemoryProt::CpuExec);
    }
    return prot;
}

// Fills the pages a segment's bytes go to in one call instead of one fault per page. Only a
// speed-up: an old kernel without the request leaves them to fault in as they are written.
void ModPrefault(void* dest, std::uint64_t size) {
    if (size == 0) {
        return;
    }
    // madvise wants a page-aligned start, so it is rounded down. Populating a page keeps what it
    // holds, so an earlier segment's bytes on a shared first page survive. The call's result is
    // ignored because the copy works without it.
    const auto start = reinterpret_cast<std::uintptr_t>(dest) / GuestPageSize * GuestPageSize;
    const auto end = reinterpret_cast<std::uintptr_t>(dest) + size;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

bool ModIsLoadable(const Loader::ProgramHeader& header) {
    return header.type == Loader::kPtLoad || header.type == Loader::kPtRelro;
}

// An export's NID: its name up to the first '#'.
std::string_view ModNidOf(std::string_view name) {
    return name.substr(0, name.find('#'));
}

// The first eight characters of a NID as a number that orders as the text does (a shorter
// NID is padded with zeros, which no character of a name is).
std::uint64_t ModNidKey(std::string_view nid) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        // The first character lands in the highest byte, which is what makes numbers compare as
        // text does: "AB" becomes 0x4142000000000000. The cast to an unsigned byte keeps a
        // character of 0x80 or more from being sign-extended over the ones already shifted in.
        key = (key << 8) | (i < nid.size() ? static_cast<std::uint8_t>(nid[i]) : 0u);
    }
    return key;
}

} // namespace

// Replaces the whole table, so a hook left null in the new one is switched off. Modules that are
// already loaded do not get the new hooks run on them.
void SetPostMapHooks(const PostMapHooks& hooks) {
    std::scoped_lock lk{g_post_map_mutex};
    g_post_map_hooks = hooks;
}

void InvalidateGuestCode(VAddr, std::uint64_t) {}

Module::Module() = default;

Module::~Module() {
    Unmap();
}

// Runs on a failed mapping and again from the destructor; the flag and the zeroed size make the
// second call do nothing. The patch area is unregistered first because it lies inside the memory
// that is then given back.
void Module::Unmap() {
    if (patch_area_registered) {
        UnregisterPatchArea(reinterpret_cast<void*>(patch_area));
        patch_area_registered = false;
    }
    if (mapping_size != 0) {
        MemoryManager::Instance().UnmapMemory(mapping, mapping_size);
        mapping_size = 0;
    }
}

std::unique_ptr<Module> Module::LoadGuest(std::string_view guest_path, bool libraries_only) {
    auto file =
        FileSys::MntPoints::GetInstance()->OpenFile(guest_path, Common::FS::FileAccessMode::Read);
    if (!file) {
        LOG_ERROR(Core_Linker, "Cannot open module {}", guest_path);
        return nullptr;
    }
    return LoadFile(std::move(file), guest_path, libraries_only);
}

std::unique_ptr<Module> Module::LoadFile(std::unique_ptr<FileSys::IFile> file,
                                         std::string_view path, bool libraries_only) {
    auto elf = std::make_unique<Loader::Elf>();
    if (!elf->Open(std::move(file))) {
        LOG_ERROR(Core_Linker, "Cannot read module {}", path);
        return nullptr;
    }
    const auto slash = path.rfind('/');
    // The module's name is what follows the last slash: "/app0/libs/a.prx" gives "a.prx", and a
    // path without a slash is used whole. The name matters beyond logging, as the post-map steps
    // recognise the main executable by it.
    return FromElf(std::move(elf), std::string(path),
                   std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)),
                   libraries_only);
}

std::unique_ptr<Module> Module::LoadHost(const std::filesystem::path& host_path) {
    auto elf = std::make_unique<Loader::Elf>();
    if (!elf->Open(host_path)) {
        LOG_ERROR(Core_Linker, "Cannot read module {}", host_path.string());
        return nullptr;
    }
    // Host files are loaded with the library restriction off, so an executable is accepted here.
    return FromElf(std::move(elf), host_path.string(), host_path.filename().string(), false);
}

std::unique_ptr<Module> Module::FromElf(std::unique_ptr<Loader::Elf> elf, std::string path,
                                        std::string name, bool libraries_only) {
    // The constructor is private, so make_unique cannot reach it. Ownership starts at once: when
    // Load fails, the return below destroys the module and its destructor gives back whatever had
    // been mapped.
    std::unique_ptr<Module> module(new Module());
    module->path = std::move(path);
    module->name = std::move(name);
    if (!module->Load(std::move(elf), libraries_only)) {
        return nullptr;
    }
    return module;
}

bool Module::IsSharedLib() const {
    return elf->GetElfHeader().type == Loader::kElfTypeDynLib;
}

bool Module::Load(std::unique_ptr<Loader::Elf> file, bool libraries_only) {
    elf = std::move(file);
    if (!elf->IsElfFile()) {
        LOG_ERROR(Core_Linker, "{} is not a console module", name);
        return false;
    }
    const std::uint16_t type = elf->GetElfHeader().type;
    if (type != Loader::kElfTypeExec && type != Loader::kElfTypeExecAslr &&
        type != Loader::kElfTypeDynLib) {
        LOG_ERROR(Core_Linker, "{} has the unsupported module type {:#x}", name, type);
        return false;
    }
    // Both executable types count as executables here, but just the plain one is mapped at fixed
    // addresses later; the ASLR type is placed like a library.
    is_executable = type != Loader::kElfTypeDynLib;
    if (libraries_only && is_executable) {
        LOG_ERROR(Core_Linker, "{} is an executable: only libraries are loaded and started", name);
        return false;
    }
    auto info_read = elf->ReadDynamicInfo();
    if (!info_read) {
        LOG_ERROR(Core_Linker, "{} has no usable dynamic tables", name);
        return false;
    }
    dynamic = std::move(*info_read);
    // The TLS check comes first because it needs the program headers alone: a refused template
    // then leaves no mapping to undo.
    if (!CheckTlsTemplate() || !MapSegments()) {
        return false;
    }
    // A missing routine is stored as offset 0, so the extended record shows the base address for
    // it. Code that must tell "none" from "at offset 0" has to ask the optional in the dynamic
    // tables, as the code pass does.
    init_offset = dynamic.init.value_or(0);
    fini_offset = dynamic.fini.value_or(0);
    ReadExports();
    RewriteCode();

    info.st_size = sizeof(OrbisKernelModuleInfo);
    // The record starts zeroed and at most 255 characters are copied, so the last byte stays 0 and
    // a longer name is cut but still terminated. A fingerprint shorter than 20 bytes likewise
    // leaves zeros behind it.
    std::strncpy(info.name, name.c_str(), ModuleNameSize - 1);
    std::copy_n(dynamic.fingerprint.begin(),
                std::min(dynamic.fingerprint.size(), ModuleFingerprintSize), info.fingerprint);

    RunPostMapSteps();
    return true;
}

bool Module::CheckTlsTemplate() {
    const auto* header = elf->FindProgramHeader(Loader::kPtTls);
    if (header == nullptr || header->memsz == 0) {
        return true;
    }
    // The limits on alignment and size are tested before the rounding, which therefore works on
    // values already known to be in range. The last test catches a block that fits by itself but
    // not once rounded up to its alignment.
    if (header->filesz > header->memsz || header->align > MaxTlsAlign ||
        header->memsz > MaxTlsBlockSize ||
        ModAlignUp(header->memsz, header->align) > MaxTlsBlockSize) {
        LOG_ERROR(Core_Linker,
                  "{}: refusing a thread-local block of {:#x} bytes ({:#x} from the file) "
                  "aligned to {:#x}",
                  name, header->memsz, header->filesz, header->align);
        return false;
    }
    return true;
}

bool Module::MapSegments() {
    const auto headers = elf->GetProgramHeaders();
    std::uint64_t end = 0;
    std::uint64_t lowest = ~std::uint64_t{0};
    for (const auto& header : headers) {
        if (!ModIsLoadable(header)) {
            continue;
        }
        // The size is bounded first so that the subtraction cannot wrap, and the subtraction
        // stands in for a sum that could. With a size of 0x1000 the highest accepted address is
        // 0xFFFFF000, which ends exactly at the 4 GiB limit.
        if (header.filesz > header.memsz || header.memsz > MaxModuleImageSize ||
            header.vaddr > MaxModuleImageSize - header.memsz) {
            LOG_ERROR(Core_Linker, "{}: segment at {:#x} of {:#x} bytes is out of range", name,
                      header.vaddr, header.memsz);
            return false;
        }
        // An alignment of 0 means none in ELF and is treated as 1, which passes the power-of-two
        // test.
        const std::uint64_t align = std::max<std::uint64_t>(header.align, 1);
        if (!std::has_single_bit(align) || align > MaxModuleImageSize) {
            LOG_ERROR(Core_Linker, "{}: segment alignment {:#x} is invalid", name, header.align);
            return false;
        }
        end = std::max(end, ModAlignUp(header.vaddr + header.memsz, align));
        lowest = std::min(lowest, header.vaddr);
    }
    // The end is checked again because rounding to the segment's alignment may have pushed it past
    // the limit the loop tested. It is 0 when no loadable segment was found.
    if (end == 0 || end > MaxModuleImageSize) {
        LOG_ERROR(Core_Linker, "{} has no loadable segment or is too large", name);
        return false;
    }
    image_size = end;
    mapped_size = ModAlignUp(image_size, GuestPageSize);

    // Fixed-address executables are linked at their addresses; every other module is placed
    // where the memory manager finds room, with its patch area right behind it.
    const bool fixed = elf->GetElfHeader().type == Loader::kElfTypeExec;
    // For a fixed executable the offsets are addresses, and the pages below its lowest segment are
    // not asked for. With 0x4000-byte pages, a lowest segment at 0x401000 and an end at 0x523410
    // give a low of 0x400000 and a mapped size of 0x524000, so 0x124000 bytes plus the patch area
    // are mapped.
    const VAddr low = fixed ? lowest / GuestPageSize * GuestPageSize : 0;

    // Execution starts in the module's code: an entry elsewhere would run whatever lies there.
    const std::uint64_t entry = elf->GetElfHeader().entry;
    // An entry of 0 in a library means it has none and is let through; an executable's entry is
    // checked whatever its value. Comparing with the segment's start first keeps the subtraction
    // from wrapping.
    if (is_executable || entry != 0) {
        const bool in_code = std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
            return h.type == Loader::kPtLoad && (h.flags & Loader::kPfExec) != 0 &&
                   entry >= h.vaddr && entry - h.vaddr < h.memsz;
        });
        if (!in_code) {
            LOG_ERROR(Core_Linker, "{}: the entry {:#x} lies outside its code", name, entry);
            return false;
        }
    }

    // A fixed range must not take the place of memory that is in use.
    auto& memory = MemoryManager::Instance();
    VAddr mapped = 0;
    const auto prot = MemoryProt::CpuReadWrite | MemoryProt::CpuExec;
    const std::int32_t status = memory.MapMemory(
        &mapped, {.address = low,
                  .size = mapped_size - low + PatchAreaSize,
                  .prot = prot,
                  .flags = fixed ? MemoryMapFlags::Fixed | MemoryMapFlags::NoOverwrite
                                 : MemoryMapFlags::NoFlags,
                  .type = VirtualAreaType::Code,
                  .name = name});
    if (status != 0) {
        LOG_ERROR(Core_Linker, "Cannot map {:#x} bytes for {}{}: {:#x}", mapped_size - low, name,
                  fixed ? fmt::format(" at {:#x}", low) : std::string{},
                  static_cast<std::uint32_t>(status));
        return false;
    }
    // Recorded before any segment is read, so that Unmap can give back the whole range, patch area
    // included, if a read fails below.
    mapping = mapped;
    mapping_size = mapped_size - low + PatchAreaSize;
    // With a base of 0 for fixed executables, base plus offset gives the right address for both
    // kinds of module, and the rest of the code need not tell them apart.
    base_virtual_addr = fixed ? 0 : mapped;
    mapped_low = low;
    patch_area = base_virtual_addr + mapped_size;

    std::uint32_t count = 0;
    for (const auto& header : headers) {
        if (!ModIsLoadable(header)) {
            continue;
        }
        auto* dest = reinterpret_cast<std::uint8_t*>(base_virtual_addr + header.vaddr);
        // Code is mapped from the file where it can be: the code pass reads it, and only what
        // is rewritten gets a page of its own. Data, which relocation writes all over, is copied.
        bool loaded = true;
        if ((header.flags & Loader::kPfExec) != 0) {
            loaded =
                header.filesz == 0 || elf->LoadSegmentMapped(dest, header.offset, header.filesz,
                                                             PROT_READ | PROT_WRITE | PROT_EXEC);
        } else {
            ModPrefault(dest, header.filesz);
            loaded = header.filesz == 0 || elf->TryLoadSegment(dest, header.offset, header.filesz);
        }
        if (!loaded) {
            LOG_ERROR(Core_Linker, "{}: cannot read the segment at {:#x}", name, header.vaddr);
            Unmap();
            return false;
        }
        // The rest up to memsz is already zero: the mapping is fresh.
        if (count < MaxModuleSegments) {
            // A relro start need not be page aligned in every file.
            const VAddr start = header.vaddr / GuestPageSize * GuestPageSize;
            // The start moved down to its page, so the size grows by the same amount and the end
            // stays put: with 0x4000-byte pages, 0x200 bytes at 0x5010 are listed as 0x1210 bytes
            // at 0x4000.
            const std::uint64_t size = header.vaddr + header.memsz - start;
            info.segments[count] = {base_virtual_addr + start, static_cast<std::uint32_t>(size),
                                    ModSegmentProt(header.flags)};
            ++count;
        }
    }
    info.num_segments = count;

    // Both blocks start with their size: at least that must be readable where they point.
    if (const auto* param = elf->FindProgramHeader(Loader::kPtProcParam)) {
        if (HoldsImageRange(param->vaddr, 8)) {
            proc_param_virtual_addr = base_virtual_addr + param->vaddr;
        }
    }
    if (const auto* param = elf->FindProgramHeader(Loader::kPtModuleParam)) {
        if (HoldsImageRange(param->vaddr, 8)) {
            module_param_virtual_addr = base_virtual_addr + param->vaddr;
        }
    }
    if (const auto* header = elf->FindProgramHeader(Loader::kPtTls);
        header != nullptr && header->memsz != 0) {
        // Each new thread copies the image: it must lie in what is mapped.
        if (header->filesz != 0 && !HoldsImageRange(header->vaddr, header->filesz)) {
            LOG_ERROR(Core_Linker, "{}: thread-local image at {:#x} ({:#x} bytes) is not mapped",
                      name, header->vaddr, header->filesz);
            Unmap();
            return false;
        }
        const TlsModuleInfo made =
            MakeTlsModuleInfo(base_virtual_addr + header->vaddr, header->vaddr, header->filesz,
                              header->memsz, header->align);
        tls.image_virtual_addr = made.image_addr;
        tls.image_size = made.image_size;
        tls.memory_size = header->memsz;
        tls.aligned_size = made.aligned_size;
        tls.align = made.align;
    }
    // Done after the last step that can fail here, so the error paths above have no registration
    // to take back, and before the code pass starts rewriting instructions.
    RegisterPatchArea(reinterpret_cast<void*>(patch_area), PatchAreaSize);
    patch_area_registered = true;
    return true;
}

void Module::ReadExports() {
    // Local symbols, undefined ones (the module's imports) and those with unreadable names are not
    // offered to other modules.
    const auto is_candidate = [](const Loader::Symbol& symbol) {
        return symbol.IsDefined() && symbol.name_valid &&
               (symbol.bind == Loader::kStbGlobal || symbol.bind == Loader::kStbWeak);
    };
    // Sized once, for every symbol the file holds: the list is never regrown.
    exports.reserve(dynamic.symbols.size());
    for (std::uint32_t index = 0; index < dynamic.symbols.size(); ++index) {
        const auto& symbol = dynamic.symbols[index];
        if (!is_candidate(symbol)) {
            continue;
        }
        const auto encoded = Loader::DecodeSymbolName(symbol.name);
        if (!encoded) {
            continue;
        }
        ExportSlot slot{ModNidKey(encoded->nid), index, NoExportLibrary, 0};
        // The first library with the matching id wins. Stopping short of 0xFFFF keeps a real index
        // from being mistaken for the "no library" mark; a symbol whose id matches nothing is
        // still exported, with that mark.
        for (std::size_t lib = 0; lib < dynamic.export_libs.size() && lib < NoExportLibrary;
             ++lib) {
            if (dynamic.export_libs[lib].id == encoded->library_id) {
                slot.library = static_cast<std::uint16_t>(lib);
                break;
            }
        }
        switch (symbol.type) {
        case Loader::kSttFunc:
            slot.type = static_cast<std::uint8_t>(Loader::SymbolType::Function);
            break;
        case Loader::kSttObject:
            slot.type = static_cast<std::uint8_t>(Loader::SymbolType::Object);
            break;
        case Loader::kSttTls:
            slot.type = static_cast<std::uint8_t>(Loader::SymbolType::Tls);
            break;
        default:
            slot.type = static_cast<std::uint8_t>(Loader::SymbolType::NoType);
            break;
        }
        exports.push_back(slot);
    }
    // Imports are looked up by NID: keep those lookups off a scan of every export. Equal NIDs
    // keep symbol order, which is export order.
    std::sort(exports.begin(), exports.end(), [&](const ExportSlot& a, const ExportSlot& b) {
        if (a.key != b.key) {
            return a.key < b.key;
        }
        const int order = ExportNid(a).compare(ExportNid(b));
        return order < 0 || (order == 0 && a.symbol < b.symbol);
    });
}

std::string_view Module::ExportNid(const ExportSlot& slot) const {
    return ModNidOf(dynamic.symbols[slot.symbol].name);
}

// Builds the full entry on demand from the small slot. Its texts are views into the dynamic tables
// and the NID table, not copies, and parts that are unknown stay empty.
ModuleExport Module::MakeExport(const ExportSlot& slot) const {
    const auto& symbol = dynamic.symbols[slot.symbol];
    ModuleExport entry;
    entry.nid = ExportNid(slot);
    if (const char* readable = AeroLib::FindName(entry.nid)) {
        entry.name = readable;
    }
    if (slot.library != NoExportLibrary) {
        entry.library = dynamic.export_libs[slot.library].name;
    }
    if (dynamic.module_info) {
        entry.module = dynamic.module_info->name;
    }
    entry.type = static_cast<Loader::SymbolType>(slot.type);
    entry.value = symbol.value;
    entry.address = base_virtual_addr + symbol.value;
    return entry;
}

std::span<const Module::ExportSlot> Module::ExportsOf(std::string_view nid) const {
    const std::uint64_t key = ModNidKey(nid);
    // Finds the first slot not ordered before the NID, then the loop extends the range over its
    // equals. The text is checked as well as the key, since two NIDs may share eight characters.
    // An absent NID gives an empty range.
    const auto first = std::lower_bound(
        exports.begin(), exports.end(), nid, [&](const ExportSlot& slot, std::string_view n) {
            return slot.key < key || (slot.key == key && ExportNid(slot) < n);
        });
    auto last = first;
    while (last != exports.end() && last->key == key && ExportNid(*last) == nid) {
        ++last;
    }
    return {first, last};
}

std::vector<ModuleExport> Module::GetExports() const {
    // The stored list is in NID order, so pointers to its slots are sorted back into symbol order
    // and the list itself is left as the lookups need it.
    std::vector<const ExportSlot*> order;
    order.reserve(exports.size());
    for (const auto& slot : exports) {
        order.push_back(&slot);
    }
    std::sort(order.begin(), order.end(),
              [](const ExportSlot* a, const ExportSlot* b) { return a->symbol < b->symbol; });
    std::vector<ModuleExport> list;
    list.reserve(order.size());
    for (const ExportSlot* slot : order) {
        list.push_back(MakeExport(*slot));
    }
    return list;
}

// Collects every known place where code starts, then runs one scan per executable segment. All
// starts must be added before the scans run. The sources overlap, so the same start may be handed
// over more than once.
void Module::RewriteCode() {
    // Each code segment with its pass; starts are handed to every segment they lie in.
    struct CodeSegment {
        std::uint64_t begin;
        std::uint64_t end;
        std::unique_ptr<Loader::CodeScan> scan;
        std::size_t starts = 0;
    };
    std::vector<CodeSegment> segments;
    for (const auto& header : elf->GetProgramHeaders()) {
        // Past the file's bytes a segment holds zeros only: no code to find.
        const std::uint64_t size = std::min(header.filesz, header.memsz);
        if (header.type != Loader::kPtLoad || (header.flags & Loader::kPfExec) == 0 || size == 0) {
            continue;
        }
        auto* code = reinterpret_cast<std::uint8_t*>(base_virtual_addr + header.vaddr);
        segments.push_back(
            {header.vaddr, header.vaddr + size, std::make_unique<Loader::CodeScan>(code, size)});
    }
    // The tables give offsets in the image while a scan counts from its segment's first byte: an
    // offset of 0x4120 in a segment beginning at 0x4000 is passed on as 0x120. An offset outside
    // the code is dropped. Callers pass a length of 0 where the file states none.
    const auto add_start = [&](std::uint64_t offset, std::uint64_t length, bool pads) {
        for (auto& segment : segments) {
            if (offset >= segment.begin && offset < segment.end) {
                segment.scan->AddFunction(offset - segment.begin, length, pads);
                ++segment.starts;
            }
        }
    };

    if (const auto* header = elf->FindProgramHeader(Loader::kPtGnuEhFrame)) {
        // The view begins at the lowest mapped offset, since a fixed executable has nothing mapped
        // below it, and that offset is passed along so that image offsets can be matched to it.
        const std::span<const std::uint8_t> mapped(
            reinterpret_cast<const std::uint8_t*>(base_virtual_addr + mapped_low),
            image_size - mapped_low);
        const auto frames = Loader::ReadExceptionFrames(
            mapped, mapped_low, header->vaddr, header->memsz,
            [&](const Loader::FrameFunction& function) {
                add_start(function.start, function.size, function.has_landing_pads);
            });
        if (frames) {
            eh_frame_hdr_offset = frames->header_offset;
            eh_frame_hdr_size = frames->header_size;
            eh_frame_offset = frames->frames_offset;
            eh_frame_size = frames->frames_size;
        } else {
            // Not fatal: the frame fields stay 0 and the other sources of starts are still used.
            LOG_WARNING(Core_Linker, "{}: exception frame header at {:#x} is unusable, ignored",
                        name, header->vaddr);
        }
    }
    if (is_executable || elf->GetElfHeader().entry != 0) {
        add_start(elf->GetElfHeader().entry, 0, false);
    }
    if (dynamic.init) {
        add_start(*dynamic.init, 0, false);
    }
    if (dynamic.fini) {
        add_start(*dynamic.fini, 0, false);
    }
    // Local functions count here too, unlike in the export list: they are code to scan even if no
    // other module can import them.
    for (const auto& symbol : dynamic.symbols) {
        if (symbol.IsDefined() && symbol.type == Loader::kSttFunc) {
            add_start(symbol.value, symbol.size, false);
        }
    }
    // Function pointers in data (tables of callbacks, init arrays) are relocated as offsets.
    for (const auto& rel : dynamic.relocations) {
        // A negative addend turns into a huge unsigned value that lies in no segment and is
        // skipped. Matches go in as code pointers, not functions, and are left out of the start
        // count in the debug line.
        const auto target = static_cast<std::uint64_t>(rel.addend);
        if (rel.type != Loader::kRelRelative) {
            continue;
        }
        for (auto& segment : segments) {
            if (target >= segment.begin && target < segment.end) {
                segment.scan->AddCodePointer(target - segment.begin);
            }
        }
    }

    std::size_t patched = 0;
    for (auto& segment : segments) {
        const auto result = segment.scan->Run();
        thread_pointer_sites += result.thread_pointer_reads;
        patched += result.patched;
        LOG_DEBUG(Core_Linker, "{}: {} instructions from {} function starts in {:#x} bytes of code",
                  name, result.instructions, segment.starts, segment.end - segment.begin);
    }
    LOG_INFO(Core_Linker, "{}: {} thread pointer reads moved to GS", name, thread_pointer_sites);
    if (patched != 0) {
        LOG_INFO(Core_Linker, "{}: {} instructions patched", name, patched);
    }
}

void Module::RunPostMapSteps() {
    PostMapHooks hooks;
    bool record = false;
    {
        std::scoped_lock lk{g_post_map_mutex};
        // The table is copied so that the hooks run without the lock. The mutex is not recursive:
        // a hook that loaded another module or set new hooks would otherwise deadlock.
        hooks = g_post_map_hooks;
        const std::string lower = Common::ToLower(std::string_view{name});
        // The main executable is recognised by name and not by its ELF type: "Game.ELF" matches
        // after lowering. The first match claims the role for the life of the process, as the flag
        // is never cleared, so later matches get the per-module hooks alone.
        if (!g_executable_recorded &&
            (lower == "eboot.bin" || (lower.size() >= 4 && lower.ends_with(".elf")))) {
            g_executable_recorded = true;
            record = true;
        }
    }
    if (record) {
        // The globals are filled before the calls below, which can then rely on them. Code patches
        // go in before the install and flush hooks.
        MemoryPatcher::g_image_base = base_virtual_addr;
        MemoryPatcher::g_image_size = image_size;
        MemoryPatcher::g_executable_name = name;
        MemoryPatcher::OnExecutableLoaded();
        if (hooks.apply_code_patches != nullptr) {
            hooks.apply_code_patches();
        }
    }
    if (hooks.install_hooks != nullptr) {
        hooks.install_hooks(base_virtual_addr);
    }
    if (hooks.flush_patch_sites != nullptr) {
        hooks.flush_patch_sites(base_virtual_addr);
    }
}

OrbisKernelModuleInfoEx Module::GetModuleInfoEx() const {
    // Starting from zeros leaves the reserved fields and the reference count at 0. The handle, TLS
    // index and TLS offset are read at the time of the call, so a record built before the linker
    // has set them shows the defaults, with the handle of -1 as 0xFFFFFFFF.
    OrbisKernelModuleInfoEx ex{};
    ex.st_size = sizeof(OrbisKernelModuleInfoEx);
    std::memcpy(ex.name, info.name, ModuleNameSize);
    ex.id = static_cast<std::uint32_t>(handle);
    ex.tls_index = tls.index;
    ex.tls_init_addr = tls.image_virtual_addr;
    ex.tls_init_size = static_cast<std::uint32_t>(tls.image_size);
    ex.tls_size = static_cast<std::uint32_t>(tls.aligned_size);
    ex.tls_offset = static_cast<std::uint32_t>(tls.offset);
    ex.tls_align = static_cast<std::uint32_t>(tls.align);
    ex.init_proc_addr = base_virtual_addr + init_offset;
    ex.fini_proc_addr = base_virtual_addr + fini_offset;
    ex.eh_frame_hdr_addr = base_virtual_addr + eh_frame_hdr_offset;
    ex.eh_frame_addr = base_virtual_addr + eh_frame_offset;
    ex.eh_frame_hdr_size = static_cast<std::uint32_t>(eh_frame_hdr_size);
    ex.eh_frame_size = static_cast<std::uint32_t>(eh_frame_size);
    std::memcpy(ex.segments, info.segments, sizeof(ex.segments));
    ex.segment_count = info.num_segments;
    return ex;
}

std::optional<ModuleExport> Module::FindExport(std::string_view nid, std::string_view library,
                                               std::string_view module) const {
    // Every export carries the module's own name.
    const std::string_view own_module =
        dynamic.module_info ? std::string_view(dynamic.module_info->name) : std::string_view{};
    // An empty module name matches this module, but the library name below is always compared: an
    // empty one finds just exports whose library name is empty or unknown.
    if (!module.empty() && module != own_module) {
        return std::nullopt;
    }
    for (const ExportSlot& slot : ExportsOf(nid)) {
        const std::string_view lib = slot.library == NoExportLibrary
                                         ? std::string_view{}
                                         : std::string_view(dynamic.export_libs[slot.library].name);
        if (lib == library) {
            return MakeExport(slot);
        }
    }
    return std::nullopt;
}

VAddr Module::FindByName(std::string_view symbol_name) const {
    // The NID table holds each name under its own NID, so an export whose readable name is
    // `symbol_name` is one whose NID is the name's: one lookup answers both. The first in
    // export order wins.
    if (const auto matches = ExportsOf(AeroLib::NidFromName(symbol_name)); !matches.empty()) {
        return base_virtual_addr + dynamic.symbols[matches.front().symbol].value;
    }
    // The text may already be a NID. It was hashed like any name above, and is now looked up as it
    // stands. Neither lookup considers the library, so a NID exported by several libraries
    // resolves to the lowest symbol index.
    if (const auto matches = ExportsOf(symbol_name); !matches.empty()) {
        return base_virtual_addr + dynamic.symbols[matches.front().symbol].value;
    }
    return 0;
}

} // namespace Core
