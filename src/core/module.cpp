#include "core/module.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

#include "common/logging/log.h"
#include "common/memory_patcher.h"
#include "core/aerolib/aerolib.h"
#include "core/cpu_patches.h"
#include "core/file_sys/file.h"
#include "core/file_sys/fs.h"
#include "core/memory.h"
#include "core/tls_area.h"
#include "core/tls_rewrite.h"

namespace Core {

namespace {

std::mutex g_post_map_mutex;
PostMapHooks g_post_map_hooks;
bool g_executable_recorded = false;

constexpr std::uint64_t ModAlignUp(std::uint64_t value, std::uint64_t align) {
    return align <= 1 ? value : (value + align - 1) / align * align;
}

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
    const auto start = reinterpret_cast<std::uintptr_t>(dest) / GuestPageSize * GuestPageSize;
    const auto end = reinterpret_cast<std::uintptr_t>(dest) + size;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

bool ModIsLoadable(const Loader::ProgramHeader& header) {
    return header.type == Loader::kPtLoad || header.type == Loader::kPtRelro;
}

std::string ModLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Reads one pointer of the frame-header encodings used in practice (absolute or relative to the
// field or to the header, 4 or 8 bytes). False when the encoding is unknown or out of range.
bool ModReadEncoded(const std::uint8_t* image, std::uint64_t image_size, std::uint64_t at,
                    std::uint8_t encoding, std::uint64_t header, std::uint64_t* out) {
    std::int64_t value = 0;
    switch (encoding & 0x0F) {
    case 0x00:   // absptr
    case 0x04:   // udata8
    case 0x0C: { // sdata8
        if (at + 8 > image_size) {
            return false;
        }
        std::memcpy(&value, image + at, 8);
        break;
    }
    case 0x03: { // udata4
        if (at + 4 > image_size) {
            return false;
        }
        std::uint32_t v;
        std::memcpy(&v, image + at, 4);
        value = v;
        break;
    }
    case 0x0B: { // sdata4
        if (at + 4 > image_size) {
            return false;
        }
        std::int32_t v;
        std::memcpy(&v, image + at, 4);
        value = v;
        break;
    }
    default:
        return false;
    }
    switch (encoding & 0x70) {
    case 0x00:
        break;
    case 0x10: // pcrel
        value += static_cast<std::int64_t>(at);
        break;
    case 0x30: // datarel
        value += static_cast<std::int64_t>(header);
        break;
    default:
        return false;
    }
    *out = static_cast<std::uint64_t>(value);
    return true;
}

} // namespace

void SetPostMapHooks(const PostMapHooks& hooks) {
    std::scoped_lock lk{g_post_map_mutex};
    g_post_map_hooks = hooks;
}

Module::Module() = default;

Module::~Module() = default;

std::unique_ptr<Module> Module::LoadGuest(std::string_view guest_path) {
    auto file =
        FileSys::MntPoints::GetInstance()->OpenFile(guest_path, Common::FS::FileAccessMode::Read);
    if (!file) {
        LOG_ERROR(Core_Linker, "Cannot open module {}", guest_path);
        return nullptr;
    }
    auto elf = std::make_unique<Loader::Elf>();
    if (!elf->Open(std::move(file))) {
        LOG_ERROR(Core_Linker, "Cannot read module {}", guest_path);
        return nullptr;
    }
    std::unique_ptr<Module> module(new Module());
    module->path = std::string(guest_path);
    const auto slash = guest_path.rfind('/');
    module->name =
        std::string(slash == std::string_view::npos ? guest_path : guest_path.substr(slash + 1));
    if (!module->Load(std::move(elf))) {
        return nullptr;
    }
    return module;
}

std::unique_ptr<Module> Module::LoadHost(const std::filesystem::path& host_path) {
    auto elf = std::make_unique<Loader::Elf>();
    if (!elf->Open(host_path)) {
        LOG_ERROR(Core_Linker, "Cannot read module {}", host_path.string());
        return nullptr;
    }
    std::unique_ptr<Module> module(new Module());
    module->path = host_path.string();
    module->name = host_path.filename().string();
    if (!module->Load(std::move(elf))) {
        return nullptr;
    }
    return module;
}

bool Module::IsSharedLib() const {
    return elf->GetElfHeader().type == Loader::kElfTypeDynLib;
}

bool Module::Load(std::unique_ptr<Loader::Elf> file) {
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
    is_executable = type != Loader::kElfTypeDynLib;
    auto info_read = elf->ReadDynamicInfo();
    if (!info_read) {
        LOG_ERROR(Core_Linker, "{} has no usable dynamic tables", name);
        return false;
    }
    dynamic = std::move(*info_read);
    if (!MapSegments()) {
        return false;
    }
    init_offset = dynamic.init.value_or(0);
    fini_offset = dynamic.fini.value_or(0);
    ReadExceptionFrames();
    ReadExports();

    info.st_size = sizeof(OrbisKernelModuleInfo);
    std::strncpy(info.name, name.c_str(), ModuleNameSize - 1);
    std::memcpy(info.fingerprint, dynamic.fingerprint.data(),
                std::min(dynamic.fingerprint.size(), ModuleFingerprintSize));

    RunPostMapSteps();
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
        if (header.filesz > header.memsz || header.memsz > MaxModuleImageSize ||
            header.vaddr > MaxModuleImageSize - header.memsz) {
            LOG_ERROR(Core_Linker, "{}: segment at {:#x} of {:#x} bytes is out of range", name,
                      header.vaddr, header.memsz);
            return false;
        }
        const std::uint64_t align = std::max<std::uint64_t>(header.align, 1);
        if (!std::has_single_bit(align) || align > MaxModuleImageSize) {
            LOG_ERROR(Core_Linker, "{}: segment alignment {:#x} is invalid", name, header.align);
            return false;
        }
        end = std::max(end, ModAlignUp(header.vaddr + header.memsz, align));
        lowest = std::min(lowest, header.vaddr);
    }
    if (end == 0 || end > MaxModuleImageSize) {
        LOG_ERROR(Core_Linker, "{} has no loadable segment or is too large", name);
        return false;
    }
    image_size = end;
    mapped_size = ModAlignUp(image_size, GuestPageSize);

    // Fixed-address executables are linked at their addresses; every other module is placed
    // where the memory manager finds room, with its patch area right behind it.
    const bool fixed = elf->GetElfHeader().type == Loader::kElfTypeExec;
    const VAddr low = fixed ? lowest / GuestPageSize * GuestPageSize : 0;
    auto& memory = MemoryManager::Instance();
    VAddr mapped = 0;
    const auto prot = MemoryProt::CpuReadWrite | MemoryProt::CpuExec;
    const std::int32_t status = memory.MapMemory(
        &mapped, low, mapped_size - low + PatchAreaSize, prot,
        fixed ? MemoryMapFlags::Fixed : MemoryMapFlags::NoFlags, VirtualAreaType::Code, name);
    if (status != 0) {
        LOG_ERROR(Core_Linker, "Cannot map {:#x} bytes for {}: {:#x}", mapped_size, name,
                  static_cast<std::uint32_t>(status));
        return false;
    }
    base_virtual_addr = fixed ? 0 : mapped;
    mapped_low = low;
    patch_area = base_virtual_addr + mapped_size;
    RegisterPatchArea(reinterpret_cast<void*>(patch_area), PatchAreaSize);

    std::uint32_t count = 0;
    for (const auto& header : headers) {
        if (!ModIsLoadable(header)) {
            continue;
        }
        auto* dest = reinterpret_cast<std::uint8_t*>(base_virtual_addr + header.vaddr);
        ModPrefault(dest, header.filesz);
        if (header.filesz != 0 && !elf->TryLoadSegment(dest, header.offset, header.filesz)) {
            LOG_ERROR(Core_Linker, "{}: cannot read the segment at {:#x}", name, header.vaddr);
            memory.UnmapMemory(mapped, mapped_size - low + PatchAreaSize);
            return false;
        }
        // The rest up to memsz is already zero: the mapping is fresh.
        if (count < MaxModuleSegments) {
            // A relro start need not be page aligned in every file.
            const VAddr start = header.vaddr / GuestPageSize * GuestPageSize;
            const std::uint64_t size = header.vaddr + header.memsz - start;
            info.segments[count] = {base_virtual_addr + start, static_cast<std::uint32_t>(size),
                                    ModSegmentProt(header.flags)};
            ++count;
        }
    }
    info.num_segments = count;

    for (const auto& header : headers) {
        if (header.type != Loader::kPtLoad || !(header.flags & Loader::kPfExec) ||
            header.memsz == 0) {
            continue;
        }
        void* code = reinterpret_cast<void*>(base_virtual_addr + header.vaddr);
        const std::size_t rewritten = RewriteThreadPointerReads(code, header.memsz);
        thread_pointer_sites += rewritten;
        LOG_INFO(Core_Linker, "{}: {} thread pointer reads moved to GS", name, rewritten);
        const std::size_t patched = PrePatchInstructions(code, header.memsz);
        if (patched != 0) {
            LOG_INFO(Core_Linker, "{}: {} instructions patched", name, patched);
        }
    }

    // Both blocks start with their size: at least that must be readable where they point.
    if (const auto* param = elf->FindProgramHeader(Loader::kPtProcParam)) {
        if (param->vaddr < image_size && HoldsRange(base_virtual_addr + param->vaddr, 8)) {
            proc_param_virtual_addr = base_virtual_addr + param->vaddr;
        }
    }
    if (const auto* param = elf->FindProgramHeader(Loader::kPtModuleParam)) {
        if (param->vaddr < image_size && HoldsRange(base_virtual_addr + param->vaddr, 8)) {
            module_param_virtual_addr = base_virtual_addr + param->vaddr;
        }
    }
    if (const auto* header = elf->FindProgramHeader(Loader::kPtTls)) {
        if (header->filesz <= header->memsz && header->vaddr <= image_size &&
            header->filesz <= image_size - header->vaddr && header->memsz < MaxModuleImageSize) {
            const TlsModuleInfo made =
                MakeTlsModuleInfo(base_virtual_addr + header->vaddr, header->vaddr, header->filesz,
                                  header->memsz, header->align);
            tls.image_virtual_addr = made.image_addr;
            tls.image_size = made.image_size;
            tls.memory_size = header->memsz;
            tls.aligned_size = made.aligned_size;
            tls.align = made.align;
        } else {
            LOG_WARNING(Core_Linker, "{}: TLS template out of range, ignored", name);
        }
    }
    return true;
}

void Module::ReadExceptionFrames() {
    const auto* header = elf->FindProgramHeader(Loader::kPtGnuEhFrame);
    if (header == nullptr || header->vaddr >= image_size || header->memsz < 4 ||
        header->memsz > image_size - header->vaddr) {
        return;
    }
    eh_frame_hdr_offset = header->vaddr;
    eh_frame_hdr_size = header->memsz;
    const auto* image = reinterpret_cast<const std::uint8_t*>(base_virtual_addr);
    const std::uint8_t* hdr = image + header->vaddr;
    std::uint64_t frames = 0;
    if (hdr[0] != 1 ||
        !ModReadEncoded(image, image_size, header->vaddr + 4, hdr[1], header->vaddr, &frames) ||
        frames >= image_size) {
        return;
    }
    eh_frame_offset = frames;
    // The frame section runs until a zero length or the end of the image.
    std::uint64_t at = frames;
    while (at + 4 <= image_size) {
        std::uint32_t length;
        std::memcpy(&length, image + at, 4);
        if (length == 0) {
            at += 4;
            break;
        }
        if (length == 0xFFFFFFFF || length > image_size - at - 4) {
            break;
        }
        at += 4 + std::uint64_t{length};
    }
    eh_frame_size = at - frames;
}

void Module::ReadExports() {
    const std::string own_module = dynamic.module_info ? dynamic.module_info->name : std::string{};
    for (const auto& symbol : dynamic.symbols) {
        if (!symbol.IsDefined() || !symbol.name_valid ||
            (symbol.bind != Loader::kStbGlobal && symbol.bind != Loader::kStbWeak)) {
            continue;
        }
        const auto encoded = Loader::DecodeSymbolName(symbol.name);
        if (!encoded) {
            continue;
        }
        ModuleExport entry;
        entry.nid = encoded->nid;
        if (const char* readable = AeroLib::FindName(entry.nid)) {
            entry.name = readable;
        }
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
        entry.address = base_virtual_addr + symbol.value;
        exports.push_back(std::move(entry));
    }
    // Imports are looked up by NID once each: keep those lookups off a scan of every export.
    exports_by_nid.resize(exports.size());
    for (std::uint32_t i = 0; i < exports_by_nid.size(); ++i) {
        exports_by_nid[i] = i;
    }
    std::stable_sort(
        exports_by_nid.begin(), exports_by_nid.end(),
        [&](std::uint32_t a, std::uint32_t b) { return exports[a].nid < exports[b].nid; });
}

void Module::RunPostMapSteps() {
    PostMapHooks hooks;
    bool record = false;
    {
        std::scoped_lock lk{g_post_map_mutex};
        hooks = g_post_map_hooks;
        const std::string lower = ModLower(name);
        if (!g_executable_recorded &&
            (lower == "eboot.bin" || (lower.size() >= 4 && lower.ends_with(".elf")))) {
            g_executable_recorded = true;
            record = true;
        }
    }
    if (record) {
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

const ModuleExport* Module::FindExport(std::string_view nid, std::string_view library,
                                       std::string_view module) const {
    // The first match in export order: equal NIDs keep that order in the index.
    auto it = std::lower_bound(
        exports_by_nid.begin(), exports_by_nid.end(), nid,
        [&](std::uint32_t index, std::string_view key) { return exports[index].nid < key; });
    for (; it != exports_by_nid.end() && exports[*it].nid == nid; ++it) {
        const auto& entry = exports[*it];
        if (entry.library == library && (module.empty() || entry.module == module)) {
            return &entry;
        }
    }
    return nullptr;
}

VAddr Module::FindByName(std::string_view symbol_name) const {
    const std::string nid = AeroLib::NidFromName(symbol_name);
    for (const auto& entry : exports) {
        if (entry.nid == nid || (!entry.name.empty() && entry.name == symbol_name)) {
            return entry.address;
        }
    }
    for (const auto& entry : exports) {
        if (entry.nid == symbol_name) {
            return entry.address;
        }
    }
    return 0;
}

} // namespace Core
