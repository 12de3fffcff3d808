/*
 * Keeps the list of loaded modules, links them to each other and to the emulator's own functions,
 * and starts the game. Modules enter through AddModule, which gives them their handle and TLS
 * slot; Relocate then fills in their addresses, with ResolveImport choosing who serves each
 * import. Execute links everything, sizes the guest's memory from the game's request and the
 * settings, and enters the executable, while LoadAndStartModule does the load, link and start for
 * a module requested later. The list is shared under one mutex that these methods take again while
 * already holding it, so it has to be recursive. Emptied list slots stay in place, which keeps
 * handles valid as indices.
 */
#include "core/linker.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/aerolib/aerolib.h"
#include "core/cpu_patches.h"
#include "core/emulator_settings.h"
#include "core/entry.h"
#include "core/file_sys/fs.h"
#include "core/loader/symbol_stubs.h"
#include "core/memory.h"
#include "core/signals.h"
#include "core/tls_area.h"

namespace Core::Devtools {

namespace {
// Separate from the linker's mutex, so a reader of the records does not wait for a link in
// progress.
std::mutex g_module_records_mutex;
std::vector<ModuleRecord> g_module_records;

void AppendModuleRecord(ModuleRecord record) {
    std::scoped_lock lk{g_module_records_mutex};
    g_module_records.push_back(std::move(record));
}
} // namespace

std::vector<ModuleRecord> GetModuleRecords() {
    std::scoped_lock lk{g_module_records_mutex};
    // Returns a copy made under the lock, so the caller can walk it while modules are still being
    // added.
    return g_module_records;
}

} // namespace Core::Devtools

namespace Core {

namespace {

// A relocation's symbol after resolution: where it lives and, for TLS, which module owns it.
struct LinkSymbol {
    VAddr address = 0;
    std::uint64_t value = 0; // offset in the owner's TLS block for TLS symbols
    // Null for an import answered by ResolveImport. The TLS relocations read through it, and each
    // path that serves them sets it.
    const Module* owner = nullptr;
};

bool LinkIsTlsType(std::uint32_t type) {
    return type == Loader::kRelDtpMod64 || type == Loader::kRelDtpOff64 ||
           type == Loader::kRelTpOff64;
}

// The relocation kinds whose value comes from a symbol.
bool LinkNeedsSymbol(std::uint32_t type) {
    // Relative relocations are absent because they need only the module's base and the addend.
    return type == Loader::kRel64 || type == Loader::kRelGlobDat || type == Loader::kRelJumpSlot ||
           LinkIsTlsType(type);
}

constexpr std::uint64_t LinkMiB = 1024 * 1024;

// Direct memory of a development kit's "large" mode (a public figure, like the others).
constexpr std::uint64_t LinkDevKitDirectMemorySize = 0x150000000; // 5.25 GiB
// A flexible budget beyond the console's whole memory is a damaged block, not a request.
constexpr std::uint64_t LinkMaxFlexibleMemorySize = 0x200000000; // 8 GiB

// Process parameters: the magic after the size, the pointer to the kernel memory parameters,
// and in those (size first) the pointer to the flexible memory size.
constexpr std::uint64_t LinkProcParamMagicOffset = 8;
constexpr std::uint64_t LinkProcParamKernelMemOffset = 0x40;
constexpr std::uint64_t LinkKernelMemFlexibleOffset = 0x10;

// A u64 of the module's mapped image; false when it does not lie wholly inside.
bool LinkReadImageU64(const Module& module, VAddr address, std::uint64_t* out) {
    // The whole eight bytes must fit: an address in the last seven bytes of the image is refused
    // rather than read past its end.
    if (!module.HoldsRange(address, sizeof(std::uint64_t))) {
        return false;
    }
    std::memcpy(out, reinterpret_cast<const void*>(address), sizeof(*out));
    return true;
}

// The flexible budget the executable's process parameters ask for; nothing when they ask for
// none (older, shorter blocks, null pointers) or cannot be read (logged). Read after relocation:
// the pointers are filled by it.
std::optional<std::uint64_t> LinkRequestedFlexibleSize(const Module& executable) {
    const VAddr param = executable.GetProcParam();
    std::uint64_t size = 0;
    // The block starts with its own size, which tells below which fields it is long enough to
    // have.
    if (param == 0 || !LinkReadImageU64(executable, param, &size)) {
        return std::nullopt;
    }
    // The pointer at 0x40 takes eight bytes, so a block shorter than 0x48 does not contain it.
    if (size < LinkProcParamKernelMemOffset + sizeof(std::uint64_t)) {
        LOG_DEBUG(Core_Linker, "Process parameters of {:#x} bytes hold no memory parameters", size);
        return std::nullopt;
    }
    std::uint64_t magic = 0;
    // Eight bytes are read but only the low four are the magic; the upper half is ignored.
    if (!LinkReadImageU64(executable, param + LinkProcParamMagicOffset, &magic) ||
        static_cast<std::uint32_t>(magic) != Loader::kProcParamMagic) {
        LOG_WARNING(Core_Linker, "Process parameters without their magic: default memory sizes");
        return std::nullopt;
    }
    std::uint64_t kernel_mem = 0;
    if (!LinkReadImageU64(executable, param + LinkProcParamKernelMemOffset, &kernel_mem)) {
        LOG_WARNING(Core_Linker, "Process parameters of {:#x} bytes run past the image", size);
        return std::nullopt;
    }
    if (kernel_mem == 0) {
        return std::nullopt;
    }
    std::uint64_t kernel_mem_size = 0;
    std::uint64_t flexible_at = 0;
    // The pointer at 0x10 is read only if the block's own size reaches 0x18. A shorter block is
    // not an error here and is sorted out quietly below.
    if (!LinkReadImageU64(executable, kernel_mem, &kernel_mem_size) ||
        (kernel_mem_size >= LinkKernelMemFlexibleOffset + sizeof(std::uint64_t) &&
         !LinkReadImageU64(executable, kernel_mem + LinkKernelMemFlexibleOffset, &flexible_at))) {
        LOG_WARNING(Core_Linker, "Kernel memory parameters at {:#x} lie outside the executable",
                    kernel_mem);
        return std::nullopt;
    }
    // Too short a block or a null pointer means that the game made no request, so nothing is
    // logged.
    if (kernel_mem_size < LinkKernelMemFlexibleOffset + sizeof(std::uint64_t) || flexible_at == 0) {
        return std::nullopt;
    }
    std::uint64_t flexible = 0;
    if (!LinkReadImageU64(executable, flexible_at, &flexible)) {
        LOG_WARNING(Core_Linker, "Flexible memory size at {:#x} lies outside the executable",
                    flexible_at);
        return std::nullopt;
    }
    // Zero and anything above 8 GiB fall back to the default. The upper limit also keeps the
    // rounding below from overflowing.
    if (flexible == 0 || flexible > LinkMaxFlexibleMemorySize) {
        LOG_WARNING(Core_Linker, "Ignoring the requested flexible memory size {:#x}", flexible);
        return std::nullopt;
    }
    // Rounds up to whole guest pages: an exact multiple stays as it is, and one byte more adds a
    // page.
    return (flexible + GuestPageSize - 1) / GuestPageSize * GuestPageSize;
}

// A negative extra would wrap the region size: it counts as none.
std::uint64_t LinkExtraBytes(int mbytes, const char* key) {
    if (mbytes < 0) {
        LOG_WARNING(Core_Linker, "Ignoring negative {} = {}", key, mbytes);
        return 0;
    }
    // Widened before multiplying, because the product can exceed 32 bits: 4096 gives 0x100000000.
    return static_cast<std::uint64_t>(mbytes) * LinkMiB;
}

// Null until SetEnhancedModelQuery is called, in which case Execute takes the neo_mode setting
// instead.
std::atomic<EnhancedModelQuery> g_enhanced_model_query{nullptr};

// The "debug_dump" setting's record of what the game starts with, one line a module.
void LinkDumpModules(const std::vector<std::unique_ptr<Module>>& modules) {
    for (const auto& module : modules) {
        if (module) {
            LOG_INFO(Core_Linker, "Module {} from {}: {:#x} bytes at {:#x}, entry {:#x}",
                     module->GetName(), module->GetPath(), module->GetImageSize(),
                     module->base_virtual_addr, module->GetEntryAddress());
        }
    }
}

} // namespace

// Execute reads this once, so it has to be set before the game starts to have an effect.
void SetEnhancedModelQuery(EnhancedModelQuery query) {
    g_enhanced_model_query.store(query);
}

namespace {

// Lets the fault report reach the linker without calling Instance(), which could start
// constructing it in the middle of a fault.
std::atomic<const Linker*> g_linker_for_faults{nullptr};

// For the report of a fault the guest's call to a served function ran into.
bool NameServedCall(std::uint64_t host_address, char* text, std::size_t size) {
    // Pairs with the release store in Instance(), so a non-null pointer leads to a fully
    // constructed linker.
    const Linker* const linker = g_linker_for_faults.load(std::memory_order_acquire);
    const Loader::SymbolRecord* const record =
        linker != nullptr ? linker->GetHLESymbols().FunctionContaining(host_address) : nullptr;
    // The zero size is refused here because `size - 1` below would wrap to a huge limit.
    if (record == nullptr || size == 0) {
        return false;
    }
    const char* const name = AeroLib::FindName(record->nid);
    // At most `size - 1` characters are written and `end.out` points just behind them, which
    // leaves room for the terminator. With a size of 8, seven characters of the text survive.
    const auto end =
        fmt::format_to_n(text, size - 1, "{} ({}, NID {})", name != nullptr ? name : "unnamed",
                         record->library, record->nid);
    *end.out = '\0';
    return true;
}

} // namespace

Linker& Linker::Instance() {
    // The initialiser runs once even if several threads arrive together, and the object is not
    // destroyed at exit.
    static Linker* instance = [] {
        // What the load pass leaves of the instructions the host lacks is patched, or run, when
        // it first faults.
        RegisterIllegalInstructionPatcher();
        auto* const made = new Linker();
        // Published before the namer is registered, so the namer finds a linker from its first
        // call on.
        g_linker_for_faults.store(made, std::memory_order_release);
        SignalDispatch::SetServedCallNamer(&NameServedCall);
        return made;
    }();
    return *instance;
}

Linker::Linker() = default;

Linker::~Linker() = default;

// Takes ownership of the module and returns its handle, or -1 for null, which is how a failed load
// reaches the callers.
std::int32_t Linker::AddModule(std::unique_ptr<Module> module) {
    if (!module) {
        return -1;
    }
    // Copied now because `module` is moved into the list before the name is needed again.
    const std::string name = module->GetName();
    std::int32_t handle = 0;
    {
        std::scoped_lock lk{mutex};
        // Modules without thread-local data get no index or offset. For the others both must be
        // known before any relocation refers to the module's TLS.
        if (module->tls.aligned_size != 0) {
            TlsModuleInfo info;
            info.image_addr = module->tls.image_virtual_addr;
            info.image_size = module->tls.image_size;
            info.aligned_size = module->tls.aligned_size;
            info.align = module->tls.align;
            TlsArea::Instance().RegisterModule(info);
            module->tls.index = info.index;
            module->tls.offset = info.offset;
        }
        // The handle is the position in the list. Taking the size and appending happen under one
        // lock, so two loads cannot receive the same handle.
        handle = static_cast<std::int32_t>(modules.size());
        module->handle = handle;
        modules.push_back(std::move(module));
    }
    // The executable itself is left out of the module records.
    if (name != "eboot.bin") {
        Devtools::AppendModuleRecord({name, false, true});
    }
    return handle;
}

std::int32_t Linker::LoadModule(std::string_view guest_path, std::uint32_t flags) {
    (void)flags;
    return LoadGuestModule(guest_path, false);
}

std::int32_t Linker::LoadGuestModule(std::string_view guest_path, bool libraries_only) {
    return AddModule(Module::LoadGuest(guest_path, libraries_only));
}

std::int32_t Linker::LoadHostModule(const std::filesystem::path& host_path) {
    return AddModule(Module::LoadHost(host_path));
}

// Returns the module's handle, or -1 if it could not be loaded or linked. A path that is already
// loaded gets its existing handle, and neither its start routine nor `result` is touched.
std::int32_t Linker::LoadAndStartModule(std::string_view guest_path, std::int32_t args,
                                        const void* argp, std::int32_t* result) {
    Module* module = nullptr;
    {
        // Held from the search to the end of linking, so two threads asking for the same path
        // cannot both load it.
        std::scoped_lock lk{mutex};
        for (const auto& loaded : modules) {
            // Paths are compared literally, so another spelling of the same file counts as a
            // different module.
            if (loaded && loaded->GetPath() == guest_path) {
                return loaded->handle;
            }
        }
        // The executable is started by Execute, never as a module.
        const std::int32_t handle = LoadGuestModule(guest_path, true);
        if (handle < 0) {
            return -1;
        }
        module = modules[handle].get();
        if (!Relocate(module)) {
            LOG_ERROR(Core_Linker, "Module {} could not be linked", guest_path);
            // Empties the slot but does not erase it: erasing would shift later modules and break
            // their handles. This is why loops over the list test for null.
            modules[handle].reset();
            return -1;
        }
        if (const VAddr param = module->GetModuleParam(); param != 0) {
            std::uint64_t size = 0;
            std::memcpy(&size, reinterpret_cast<const void*>(param), sizeof(size));
            // The parameter block begins with its size; one below the minimum stops the program
            // here instead of failing the load.
            ASSERT_MSG(size >= MinModuleParamSize, "Invalid module param size: {}", size);
        }
    }
    // The start routine may load or look up modules itself: run it without the list lock.
    std::int32_t start_result = 0;
    // An entry equal to the image base means that the module has no start routine; the result then
    // stays 0.
    if (module->GetEntryAddress() != module->base_virtual_addr) {
        using StartFunc = int (*)(std::size_t, const void*);
        const auto start = reinterpret_cast<StartFunc>(module->GetEntryAddress());
        start_result = start(static_cast<std::size_t>(args), argp);
    }
    if (result != nullptr) {
        *result = start_result;
    }
    return module->handle;
}

// Records each served library once, however many imports are bound to it.
void Linker::NoteServedLibrary(std::string_view library) {
    std::scoped_lock lk{mutex};
    const std::string file = std::string(library) + ".prx";
    if (std::find(served_libraries_listed.begin(), served_libraries_listed.end(), file) !=
        served_libraries_listed.end()) {
        return;
    }
    served_libraries_listed.push_back(file);
    // Whether the game ships its own file of that name goes into the record; it does not affect
    // which one is used.
    const bool in_game = FileSys::MntPoints::GetInstance()->Exists("/app0/sce_module/" + file);
    Devtools::AppendModuleRecord({file, !in_game, false});
}

// Served functions come first, then the exports of loaded modules, then a stub. The order is what
// makes the emulator's version win when a loaded module exports the same symbol.
VAddr Linker::ResolveImport(std::string_view import_name, std::string_view nid,
                            std::string_view library, std::string_view module) {
    if (const auto* record = resolver.FindSymbol(nid, library, module)) {
        LOG_DEBUG(Core_Linker, "Linker: {} bound to the served {} (lib: {}, mod: {})", import_name,
                  AeroLib::ReadableName(nid), library, module);
        NoteServedLibrary(library);
        return record->virtual_address;
    }
    {
        std::scoped_lock lk{mutex};
        // Searched in load order, so the module loaded earliest wins if several export the symbol.
        for (const auto& loaded : modules) {
            if (!loaded) {
                continue;
            }
            if (const auto entry = loaded->FindExport(nid, library, module)) {
                return entry->address;
            }
        }
    }
    // An import nobody provides does not fail the link; it is bound to whatever the stub lookup
    // returns.
    return Loader::ResolveToStub(import_name, nid, library, module);
}

// Writes final addresses into the module's image. It stops at the first entry it cannot handle and
// returns false, with earlier entries already written, so a module that failed must not be
// started.
bool Linker::Relocate(Module* module) {
    std::scoped_lock lk{mutex};
    const auto& dynamic = module->GetDynamicInfo();
    const VAddr base = module->base_virtual_addr;
    const std::uint64_t image_size = module->GetImageSize();
    const std::string& name = module->GetName();

    // Finds the module that exports a TLS symbol.
    const auto find_tls_owner = [&](std::string_view nid, std::string_view library,
                                    std::string_view mod, LinkSymbol* out) {
        for (const auto& loaded : modules) {
            if (!loaded) {
                continue;
            }
            const auto entry = loaded->FindExport(nid, library, mod);
            // The type must be TLS as well, since `value` is then an offset into the owner's
            // block: with the image at 0x900000 and a value of 0x20, the address is 0x900020 and
            // the offset stays 0x20.
            if (entry && entry->type == Loader::SymbolType::Tls) {
                *out = {loaded->tls.image_virtual_addr + entry->value, entry->value, loaded.get()};
                return true;
            }
        }
        return false;
    };

    // Many places name the same import: resolve each import once per pass. TLS relocations
    // resolve differently from others naming the same symbol, so they keep their own answers.
    // A module's own symbols need no lookup, and the lists are made on the first import only.
    std::vector<std::optional<LinkSymbol>> resolved;
    std::vector<std::optional<LinkSymbol>> resolved_tls;
    const auto resolve_uncached = [&](const Loader::Relocation& rel, LinkSymbol* out) {
        // Symbol 0 names nothing, and the module itself is the owner. A module asks for its own
        // TLS index in this way.
        if (rel.symbol == 0) {
            *out = {0, 0, module};
            return true;
        }
        if (rel.symbol >= dynamic.symbols.size()) {
            LOG_ERROR(Core_Linker, "{}: relocation at {:#x} names symbol {} of {}", name,
                      rel.offset, rel.symbol, dynamic.symbols.size());
            return false;
        }
        const auto& symbol = dynamic.symbols[rel.symbol];
        // Defined in this module: the symbol's value is an offset from the base, and no other
        // module is consulted.
        if (symbol.IsDefined()) {
            *out = {base + symbol.value, symbol.value, module};
            return true;
        }
        if (!symbol.name_valid) {
            LOG_ERROR(Core_Linker, "{}: relocation at {:#x} names the nameless symbol {}", name,
                      rel.offset, rel.symbol);
            return false;
        }
        std::string nid;
        std::string library;
        std::string mod;
        if (const auto encoded = Loader::DecodeSymbolName(symbol.name)) {
            nid = encoded->nid;
            // The name carries only short ids for library and module; this module's own import
            // tables turn them into names. An id not found leaves the name blank and the lookup
            // goes on.
            if (const auto* lib =
                    dynamic.FindImportLib(static_cast<std::uint16_t>(encoded->library_id))) {
                library = lib->name;
            }
            if (const auto* needed =
                    dynamic.FindNeededModule(static_cast<std::uint16_t>(encoded->module_id))) {
                mod = needed->name;
            }
        } else {
            // A name that is not in the encoded form is taken as plain text and converted to an
            // NID, with library and module left blank.
            nid = AeroLib::NidFromName(symbol.name);
        }
        // TLS imports can come only from a loaded module, and a missing one is an error, unlike a
        // function import, because no stub can supply an owner.
        if (LinkIsTlsType(rel.type) || symbol.type == Loader::kSttTls) {
            if (find_tls_owner(nid, library, mod, out)) {
                return true;
            }
            LOG_ERROR(Core_Linker, "{}: TLS import {} (lib: {}, mod: {}) is not served", name,
                      symbol.name, library, mod);
            return false;
        }
        *out = {ResolveImport(symbol.name, nid, library, mod), 0, nullptr};
        return true;
    };
    const auto resolve = [&](const Loader::Relocation& rel, LinkSymbol* out) {
        if (rel.symbol == 0 || rel.symbol >= dynamic.symbols.size() ||
            dynamic.symbols.IsDefined(rel.symbol)) {
            // These cases skip the cache, which also means that the index used below is known to
            // be in range.
            return resolve_uncached(rel, out); // no lookup, or refused there with its log line
        }
        auto& cache = LinkIsTlsType(rel.type) ? resolved_tls : resolved;
        // Sized to the whole symbol table so that the symbol's number can serve as the index.
        if (cache.empty()) {
            cache.resize(dynamic.symbols.size());
        }
        auto& cached = cache[rel.symbol];
        if (cached) {
            *out = *cached;
            return true;
        }
        if (!resolve_uncached(rel, out)) {
            return false;
        }
        // Only successes are remembered; a failure ends the pass anyway.
        cached = *out;
        return true;
    };

    // The new value is computed from the table's addend and the symbol, never from what the slot
    // holds, so an entry can be applied again without adding up.
    const auto apply = [&](const Loader::RelocationTable& table) {
        for (const auto& rel : table) {
            if (rel.type == Loader::kRelNone) {
                continue;
            }
            // Every supported kind writes eight bytes, so one test covers them all before any
            // write.
            if (!module->HoldsImageRange(rel.offset, sizeof(std::uint64_t))) {
                LOG_ERROR(Core_Linker, "{}: relocation at {:#x} lies outside the image ({:#x})",
                          name, rel.offset, image_size);
                return false;
            }
            std::uint64_t value = 0;
            LinkSymbol symbol;
            if (LinkNeedsSymbol(rel.type) && !resolve(rel, &symbol)) {
                return false;
            }
            switch (rel.type) {
            case Loader::kRelRelative:
                // With a base of 0x800000000 and an addend of 0x1234 the slot receives
                // 0x800001234.
                value = base + rel.addend;
                break;
            case Loader::kRel64:
                value = symbol.address + rel.addend;
                break;
            case Loader::kRelGlobDat:
            case Loader::kRelJumpSlot:
                // These two kinds take the plain address and ignore the addend. Jump slots are
                // filled now, so no function is looked up lazily at its first call.
                value = symbol.address;
                break;
            case Loader::kRelDtpMod64:
                // The owner is set here: a TLS kind gets this module or the exporting one, or
                // resolve has already failed.
                value = symbol.owner->tls.index;
                break;
            case Loader::kRelDtpOff64:
                // An offset inside the owner's block, which is why LinkSymbol keeps `value` apart
                // from the address.
                value = symbol.value + rel.addend;
                break;
            case Loader::kRelTpOff64:
                // Only a module with a static block can be reached from the thread pointer.
                if (symbol.owner->tls.offset == 0) {
                    LOG_ERROR(Core_Linker, "{}: TPOFF64 at {:#x} into a module without static TLS",
                              name, rel.offset);
                    return false;
                }
                // The static block lies below the thread pointer, so the result is normally
                // negative, held as a wrapped 64-bit number. A value of 0x10 with addend 0 and
                // block offset 0x100 gives -0xF0, stored as 0xFFFFFFFFFFFFFF10.
                value = symbol.value + rel.addend - symbol.owner->tls.offset;
                break;
            default:
                LOG_CRITICAL(Core_Linker, "{}: unsupported relocation type {} at {:#x}", name,
                             rel.type, rel.offset);
                return false;
            }
            // Copied bytewise because a relocated slot need not be aligned.
            std::memcpy(reinterpret_cast<void*>(base + rel.offset), &value, sizeof(value));
        }
        return true;
    };

    // Both tables must succeed; the PLT entries are not tried once the first table has failed.
    return apply(dynamic.relocations) && apply(dynamic.plt_relocations);
}

bool Linker::RelocateAll() {
    std::scoped_lock lk{mutex};
    bool ok = true;
    for (const auto& module : modules) {
        // Goes on after a failure so that the log names the trouble in every module, not just the
        // first.
        if (module && !Relocate(module.get())) {
            ok = false;
        }
    }
    return ok;
}

namespace {
std::atomic<void (*)(Loader::SymbolsResolver*)> g_libc_internal_registration{nullptr};
} // namespace

// Execute runs the stored function just before linking, so it must be set by then.
void Linker::SetLibcInternalRegistration(void (*register_lib)(Loader::SymbolsResolver* sym)) {
    g_libc_internal_registration = register_lib;
}

// Returns true only if the game was started and its main ended with 0. A missing executable, a
// failed link or a failed memory setup returns false before any guest entry code runs.
bool Linker::Execute(std::span<const std::string> args) {
    VAddr entry = 0;
    std::optional<std::uint64_t> requested_flexible;
    {
        // Covers linking and reading the modules. It is released before the game starts, because
        // game threads need the same mutex to load or look up modules.
        std::scoped_lock lk{mutex};
        const Module* const executable = GetExecutable();
        if (executable == nullptr) {
            LOG_CRITICAL(Core_Linker, "No executable is loaded");
            return false;
        }
        // Must come before RelocateAll: functions registered later would not be found when the
        // imports are bound.
        if (const auto register_lib = g_libc_internal_registration.load()) {
            register_lib(&resolver);
        }
        if (!RelocateAll()) {
            LOG_CRITICAL(Core_Linker, "The game's modules could not be linked");
            return false;
        }
        entry = executable->GetEntryAddress();
        requested_flexible = LinkRequestedFlexibleSize(*executable);
        const auto settings = EmulatorSettingsImpl::GetInstance();
        if (settings->debug.debug_dump.Get(settings->config_mode)) {
            LinkDumpModules(modules);
        }
    }

    const auto settings = EmulatorSettingsImpl::GetInstance();
    const ConfigMode mode = settings->config_mode;
    const EnhancedModelQuery enhanced = g_enhanced_model_query.load();
    // A registered query overrides the neo_mode setting.
    const bool neo = enhanced != nullptr ? enhanced() : settings->general.neo_mode.Get(mode);
    const bool dev_kit = settings->general.dev_kit_mode.Get(mode);
    std::uint64_t model_direct = neo ? EnhancedDirectMemorySize : RetailDirectMemorySize;
    if (dev_kit) {
        // Development kit mode can only raise the amount; a model that already has more keeps it.
        model_direct = std::max(model_direct, LinkDevKitDirectMemorySize);
    }
    if (requested_flexible) {
        LOG_INFO(Core_Linker, "The game asks for {:#x} bytes of flexible memory",
                 *requested_flexible);
    }
    const std::uint64_t direct_size =
        model_direct +
        LinkExtraBytes(settings->general.extra_dmem_in_mbytes.Get(mode), "extra_dmem_in_mbytes");
    // The extra megabytes come on top of the game's own request as well as of the default.
    const std::uint64_t flexible_size =
        requested_flexible.value_or(DefaultFlexibleMemorySize) +
        LinkExtraBytes(settings->general.extra_fmem_in_mbytes.Get(mode), "extra_fmem_in_mbytes");
    // Has to succeed before the game is entered, since its code may allocate memory from its first
    // instructions.
    if (!MemoryManager::Instance().SetupMemoryRegions(direct_size, flexible_size)) {
        LOG_CRITICAL(Core_Linker,
                     "Unable to set up {:#x} bytes of direct and {:#x} of flexible memory",
                     direct_size, flexible_size);
        return false;
    }
    LOG_INFO(Core_Linker, "Direct memory {:#x}, flexible memory {:#x}", direct_size, flexible_size);

    return StartGameMain(entry, args) == 0;
}

Module* Linker::FindByAddress(VAddr address) {
    std::scoped_lock lk{mutex};
    for (const auto& module : modules) {
        if (module && module->ContainsAddress(address)) {
            return module.get();
        }
    }
    return nullptr;
}

// Null for a handle out of range and also for a slot emptied after a failed link. The pointer is
// not protected once the lock is released.
Module* Linker::GetModule(std::int32_t handle) {
    std::scoped_lock lk{mutex};
    if (handle < 0 || static_cast<std::size_t>(handle) >= modules.size()) {
        return nullptr;
    }
    return modules[handle].get();
}

std::size_t Linker::GetModuleCount() {
    std::scoped_lock lk{mutex};
    // Counts emptied slots too, so it is the upper bound for handles rather than the number of
    // usable modules.
    return modules.size();
}

// Searches the one module given by the handle, not the whole list, and gives 0 for an invalid
// handle.
VAddr Linker::DlSym(std::int32_t handle, std::string_view symbol_name) {
    Module* module = GetModule(handle);
    return module != nullptr ? module->FindByName(symbol_name) : 0;
}

} // namespace Core
