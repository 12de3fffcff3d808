// The process-wide linker: loads guest modules, binds their imports by NID to served
// functions, to other modules' exports or to logging stubs, and keeps the module list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/loader/symbols_resolver.h"
#include "core/module.h"

namespace Core::Devtools {

// One row of the module list shown by the developer tools.
struct ModuleRecord {
    std::string name;
    bool system_module = false;
    bool lle = false;
};

// The process-wide list, in load order; never shrinks.
std::vector<ModuleRecord> GetModuleRecords();

} // namespace Core::Devtools

namespace Core {

// Whether the console is the enhanced model, as Execute sizes direct memory by it. The kernel
// library installs its own answer; until then the "neo_mode" setting decides.
using EnhancedModelQuery = bool (*)();
void SetEnhancedModelQuery(EnhancedModelQuery query);

class Linker {
public:
    // Created on first use, never destroyed; its creation also installs the fault handler that
    // patches guest instructions the host lacks.
    static Linker& Instance();

    Linker();
    ~Linker();
    Linker(const Linker&) = delete;
    Linker& operator=(const Linker&) = delete;

    // Loads and maps a module file; its handle, or -1 (logged). Nothing is relocated yet.
    std::int32_t LoadModule(std::string_view guest_path, std::uint32_t flags = 0);
    std::int32_t LoadHostModule(const std::filesystem::path& host_path);

    // A module already listed under that path gives its handle and starts nothing. Otherwise
    // loads a library through the mount table (-1 when that fails or the file is an
    // executable), relocates, checks the module
    // parameter block, runs the start routine with the arguments on this thread and stores its
    // result when `result` is not null.
    std::int32_t LoadAndStartModule(std::string_view guest_path, std::int32_t args,
                                    const void* argp, std::int32_t* result);

    // Applies both relocation tables again, resolving every import anew. False (logged) when
    // an entry is refused; the entries before it stay applied.
    bool Relocate(Module* module);
    bool RelocateAll();

    Module* FindByAddress(VAddr address);
    // Null for a handle that is negative, past the list or an empty slot.
    Module* GetModule(std::int32_t handle);
    std::size_t GetModuleCount();
    // Slot 0 when it holds a module.
    Module* GetExecutable() {
        return GetModule(0);
    }

    // Host address of a symbol of a module, as the kernel's dlsym looks it up; 0 when none.
    VAddr DlSym(std::int32_t handle, std::string_view symbol_name);

    Loader::SymbolsResolver& GetHLESymbols() {
        return resolver;
    }
    const Loader::SymbolsResolver& GetHLESymbols() const {
        return resolver;
    }

    // The address an import resolves to: served functions, then loaded modules' exports,
    // then a stub.
    VAddr ResolveImport(std::string_view import_name, std::string_view nid,
                        std::string_view library, std::string_view module);

    // Relocates every loaded module, sizes the console memory regions (the console model and
    // development-kit settings, the flexible budget the executable's process parameters ask
    // for, plus the extra settings) and starts "Game:Main" on the executable's entry with `args`.
    // False (logged) when there is no executable, a module cannot be linked, the regions cannot be
    // set up or the thread cannot start; nothing is started then.
    bool Execute(std::span<const std::string> args);
    // What Execute registers into the served functions before it links the game's modules:
    // the C library internals, which are served above the loader.
    static void SetLibcInternalRegistration(void (*register_lib)(Loader::SymbolsResolver* sym));

    std::recursive_mutex& GetMutex() {
        return mutex;
    }

private:
    // -1 for a module that did not load.
    std::int32_t AddModule(std::unique_ptr<Module> module);
    std::int32_t LoadGuestModule(std::string_view guest_path, bool libraries_only);
    void NoteServedLibrary(std::string_view library);

    std::recursive_mutex mutex;
    std::vector<std::unique_ptr<Module>> modules;
    Loader::SymbolsResolver resolver;
    std::vector<std::string> served_libraries_listed;
};

} // namespace Core
