// A guest module placed in memory: its segments mapped into the guest address space, its
// dynamic-linking tables read, and the records the kernel hands to the game about it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/address_space.h"
#include "core/loader/elf.h"
#include "core/loader/exception_frames.h"
#include "core/loader/symbols_resolver.h"

namespace Core::FileSys {
class IFile;
}

namespace Core {

constexpr std::size_t MaxModuleSegments = 4;
constexpr std::size_t ModuleNameSize = 256;
constexpr std::size_t ModuleFingerprintSize = 20;
// Largest image a module may ask for; anything bigger is a broken or hostile file.
constexpr std::uint64_t MaxModuleImageSize = 0x100000000;
// Module parameter blocks smaller than this are refused.
constexpr std::uint64_t MinModuleParamSize = 24;

// One mapped segment as the guest sees it (protection in console bits: read 1, write 2, exec 4).
struct OrbisKernelModuleSegmentInfo {
    std::uint64_t address;
    std::uint32_t size;
    std::int32_t prot;
};
static_assert(sizeof(OrbisKernelModuleSegmentInfo) == 16);

// The 352-byte module record, prepared once at load.
struct OrbisKernelModuleInfo {
    std::uint64_t st_size;
    char name[ModuleNameSize];
    OrbisKernelModuleSegmentInfo segments[MaxModuleSegments];
    std::uint32_t num_segments;
    std::uint8_t fingerprint[ModuleFingerprintSize];
};
static_assert(sizeof(OrbisKernelModuleInfo) == 352);

// The 424-byte extended record, built on request.
struct OrbisKernelModuleInfoEx {
    std::uint64_t st_size;
    char name[ModuleNameSize];
    std::uint32_t id;
    std::uint32_t tls_index;
    std::uint64_t tls_init_addr;
    std::uint32_t tls_init_size;
    std::uint32_t tls_size;
    std::uint32_t tls_offset;
    std::uint32_t tls_align;
    std::uint64_t init_proc_addr;
    std::uint64_t fini_proc_addr;
    std::uint64_t reserved1;
    std::uint64_t reserved2;
    std::uint64_t eh_frame_hdr_addr;
    std::uint64_t eh_frame_addr;
    std::uint32_t eh_frame_hdr_size;
    std::uint32_t eh_frame_size;
    OrbisKernelModuleSegmentInfo segments[MaxModuleSegments];
    std::uint32_t segment_count;
    std::uint32_t ref_count; // not written by the kernel
};
static_assert(sizeof(OrbisKernelModuleInfoEx) == 424);

// Thread-local storage of a module. The image fields are read at load; the linker gets `index`
// (from 1) and `offset` (distance of the static block below the thread pointer, 0 for none)
// from the TLS area when it adds the module.
struct ModuleTls {
    std::uint32_t index = 0;        // 0: the module has no TLS
    VAddr image_virtual_addr = 0;   // initial image in guest memory
    std::uint64_t image_size = 0;   // bytes copied from the image
    std::uint64_t memory_size = 0;  // whole block before alignment
    std::uint64_t aligned_size = 0; // block rounded up to `align`
    std::uint64_t offset = 0;       // static block at thread pointer - offset
    std::uint64_t align = 1;
};

// A symbol the module defines for others. The texts lie in the module's own tables (and the
// readable names in the NID table): they live as long as the module.
struct ModuleExport {
    std::string_view nid;
    std::string_view name; // readable name when the NID table knows it
    std::string_view library;
    std::string_view module;
    Loader::SymbolType type = Loader::SymbolType::Unknown;
    std::uint64_t value = 0; // offset in the image (in the TLS block for TLS symbols)
    VAddr address = 0;       // base + value
};

// What the executable hands to the steps that follow its mapping. Each hook may be null.
struct PostMapHooks {
    void (*apply_code_patches)() = nullptr;          // once, for the executable
    void (*install_hooks)(VAddr base) = nullptr;     // every module
    void (*flush_patch_sites)(VAddr base) = nullptr; // every module
};
void SetPostMapHooks(const PostMapHooks& hooks);
// Tells the loader that code in the range was rewritten. Guest code runs natively from the
// mapped image, so nothing holds a copy that could go stale.
void InvalidateGuestCode(VAddr address, std::uint64_t size);

class Module {
public:
    // Opens the file through the mount table, or from the host; null, logged, on failure.
    // `libraries_only` refuses an executable before anything of it is mapped.
    static std::unique_ptr<Module> LoadGuest(std::string_view guest_path,
                                             bool libraries_only = false);
    static std::unique_ptr<Module> LoadHost(const std::filesystem::path& host_path);
    // From a file already open; `path` names it in the module's records and log lines.
    static std::unique_ptr<Module> LoadFile(std::unique_ptr<FileSys::IFile> file,
                                            std::string_view path, bool libraries_only = false);

    // Gives the module's memory back: only for a module nothing runs or refers to any more.
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& GetName() const {
        return name;
    }
    // The path the module was loaded from (guest path, or host path for host files).
    const std::string& GetPath() const {
        return path;
    }
    std::int32_t handle = -1;
    VAddr base_virtual_addr = 0;

    std::uint64_t GetImageSize() const {
        return image_size;
    }
    // In the mapped part of the image (a fixed-address executable leaves the pages below its
    // lowest segment unmapped).
    bool ContainsAddress(VAddr addr) const {
        return HoldsRange(addr, 1);
    }
    // [address, address + size) lies wholly in the mapped part of the image.
    bool HoldsRange(VAddr address, std::uint64_t size) const {
        return address >= base_virtual_addr && HoldsImageRange(address - base_virtual_addr, size);
    }
    // The same for offsets in the image, as the module's tables give them.
    bool HoldsImageRange(std::uint64_t offset, std::uint64_t size) const {
        return offset >= mapped_low && offset <= image_size && size <= image_size - offset;
    }
    bool IsExecutable() const {
        return is_executable;
    }
    bool IsSharedLib() const;
    VAddr GetEntryAddress() const {
        return base_virtual_addr + elf->GetElfHeader().entry;
    }
    // Base plus the process-parameter segment's address; 0 when the module has none.
    VAddr GetProcParam() const {
        return proc_param_virtual_addr;
    }
    VAddr GetModuleParam() const {
        return module_param_virtual_addr;
    }
    VAddr GetPatchArea() const {
        return patch_area;
    }
    std::uint64_t GetInitOffset() const {
        return init_offset;
    }
    std::uint64_t GetFiniOffset() const {
        return fini_offset;
    }

    ModuleTls tls;

    const OrbisKernelModuleInfo& GetModuleInfo() const {
        return info;
    }
    OrbisKernelModuleInfoEx GetModuleInfoEx() const;

    const Loader::DynamicInfo& GetDynamicInfo() const {
        return dynamic;
    }
    // The symbols the module defines for others, in the order of its symbol table.
    std::vector<ModuleExport> GetExports() const;
    // The first export with this NID of that library (and module, when not empty); nothing
    // when none.
    std::optional<ModuleExport> FindExport(std::string_view nid, std::string_view library,
                                           std::string_view module) const;
    // Host address of a symbol looked up as the kernel's dlsym does: the name's NID against
    // the export NIDs or the name against their readable names, then the name as a NID.
    // 0 when none matches.
    VAddr FindByName(std::string_view symbol_name) const;

    std::uint64_t GetEhFrameHdrOffset() const {
        return eh_frame_hdr_offset;
    }
    std::uint64_t GetEhFrameHdrSize() const {
        return eh_frame_hdr_size;
    }
    std::uint64_t GetEhFrameOffset() const {
        return eh_frame_offset;
    }
    std::uint64_t GetEhFrameSize() const {
        return eh_frame_size;
    }
    // Instructions moved from FS to GS when the module was mapped.
    std::size_t GetThreadPointerSites() const {
        return thread_pointer_sites;
    }

private:
    Module();
    static std::unique_ptr<Module> FromElf(std::unique_ptr<Loader::Elf> elf, std::string path,
                                           std::string name, bool libraries_only);
    bool Load(std::unique_ptr<Loader::Elf> file, bool libraries_only);
    void Unmap();
    bool CheckTlsTemplate();
    bool MapSegments();
    void ReadExports();
    // Reads the exception frames too: the functions they describe go straight to the code pass.
    void RewriteCode();
    void RunPostMapSteps();

    std::unique_ptr<Loader::Elf> elf;
    std::string name;
    std::string path;
    bool is_executable = false;
    Loader::DynamicInfo dynamic;
    // An export as small as it goes: where the symbol table has it. A module may export
    // thousands of symbols, and most are never looked up.
    struct ExportSlot {
        std::uint64_t key;     // the NID's first eight characters, as the NID orders
        std::uint32_t symbol;  // in the dynamic symbols
        std::uint16_t library; // in the export libraries; NoExportLibrary when none
        std::uint8_t type;     // Loader::SymbolType
    };
    static constexpr std::uint16_t NoExportLibrary = 0xFFFF;
    std::string_view ExportNid(const ExportSlot& slot) const;
    ModuleExport MakeExport(const ExportSlot& slot) const;
    // The exports of one NID, in symbol order.
    std::span<const ExportSlot> ExportsOf(std::string_view nid) const;

    std::vector<ExportSlot> exports; // by NID, then by symbol
    std::uint64_t image_size = 0;
    std::uint64_t mapped_size = 0; // image rounded to pages, without the patch area
    std::uint64_t mapped_low = 0;  // first mapped offset: the lowest segment's page when fixed
    VAddr patch_area = 0;
    bool patch_area_registered = false;
    VAddr mapping = 0; // what the memory manager mapped for the module
    std::uint64_t mapping_size = 0;
    VAddr proc_param_virtual_addr = 0;
    VAddr module_param_virtual_addr = 0;
    std::uint64_t init_offset = 0;
    std::uint64_t fini_offset = 0;
    std::uint64_t eh_frame_hdr_offset = 0;
    std::uint64_t eh_frame_hdr_size = 0;
    std::uint64_t eh_frame_offset = 0;
    std::uint64_t eh_frame_size = 0;
    std::size_t thread_pointer_sites = 0;
    OrbisKernelModuleInfo info{};
};

} // namespace Core
