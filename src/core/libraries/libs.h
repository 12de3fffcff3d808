// Registration of the served console libraries with the loader's symbol registry.
//
// Each served library lives in its own folder under core/libraries and offers
//     void RegisterLib(Core::Loader::SymbolsResolver* sym);
// at the end of the file that holds the export bodies. It registers its exports through
// LibExports, one call per export, in the library's registration order; a call that names
// several libraries adds a row under each, in that order:
//     const LibExports add{sym, "libSceZlib"};
//     add("m1YErdIXCp4", sceZlibInitialize);
// tests/core/loader/data/registry_rows.txt lists every row; a new export adds its line there.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "common/logging/log.h"
#include "core/loader/symbols_resolver.h"

// An export that does no work of its own: a call logs under the export's name and answers 0.
// `params` is its parenthesised parameter list; the rest is the log line and its arguments.
#define LIB_STUB_LOGGED(log_class, name, params, ...)                                              \
    std::int32_t name params {                                                                     \
        LOG_ERROR(log_class, __VA_ARGS__);                                                         \
        return 0;                                                                                  \
    }

#define LIB_STUB(log_class, name) LIB_STUB_LOGGED(log_class, name, (), "(STUBBED) called")

namespace Libraries {

using RegisterLibFunc = void (*)(Core::Loader::SymbolsResolver* sym);

struct HleLibrary {
    std::string_view file_name;
    RegisterLibFunc register_lib; // null until the library is served
};

// The served libraries, registered in row order at start-up.
extern const std::span<const HleLibrary> kHleLibraries;

// The system modules whose library is served only once the game loads the module: the module
// loader registers a row's library then. Rows without a function have no library here.
extern const std::span<const HleLibrary> kSysmoduleLibraries;

// Once, on the main thread, before the executable loads.
void InitHLELibs(Core::Loader::SymbolsResolver* sym);

// A RegisterLib's rows: each call adds its rows to the registry, in call order, under the
// library, version and module given here; a call may name other libraries of the same module.
class LibExports {
public:
    // A library of version 1 in the module of the same name.
    LibExports(Core::Loader::SymbolsResolver* sym, const char* name)
        : LibExports{sym, name, 1, name} {}
    LibExports(Core::Loader::SymbolsResolver* sym, const char* library, int version,
               const char* module)
        : sym_{sym}, library_{library}, version_{version}, module_{module} {}

    template <typename Function>
    void operator()(const char* nid, Function function) const {
        Add(nid, library_, reinterpret_cast<std::uint64_t>(function),
            Core::Loader::SymbolType::Function);
    }
    template <typename Function>
    void operator()(const char* nid, const char* library, Function function) const {
        Add(nid, library, reinterpret_cast<std::uint64_t>(function),
            Core::Loader::SymbolType::Function);
    }
    // The same export under each of `libraries`, a row each.
    template <typename Function>
    void operator()(const char* nid, std::initializer_list<const char*> libraries,
                    Function function) const {
        for (const char* const library : libraries) {
            (*this)(nid, library, function);
        }
    }
    // A variable the game reads or writes in place.
    template <typename T>
    void Object(const char* nid, T* object) const {
        Add(nid, library_, reinterpret_cast<std::uint64_t>(object),
            Core::Loader::SymbolType::Object);
    }

private:
    void Add(const char* nid, const char* library, std::uint64_t address,
             Core::Loader::SymbolType type) const {
        sym_->AddSymbol(nid, library, version_, module_, address, type);
    }

    Core::Loader::SymbolsResolver* sym_;
    const char* library_;
    int version_;
    const char* module_;
};

} // namespace Libraries
