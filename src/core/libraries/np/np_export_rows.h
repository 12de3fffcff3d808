// The export tables of the NP libraries that register under a library name and an older alias:
// every row under the first, the marked rows again, same NID and function, under the alias.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/aerolib/aerolib.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Np {

struct ExportRow {
    const char* name;
    std::uint64_t function;
    bool compat;
};

template <typename Function>
ExportRow MakeExportRow(const char* name, Function* function, bool compat = false) {
    return ExportRow{name, reinterpret_cast<std::uint64_t>(function), compat};
}

inline void RegisterExportRows(Core::Loader::SymbolsResolver* sym, std::span<const ExportRow> rows,
                               const char* library, const char* compat_library,
                               const char* module) {
    for (const ExportRow& row : rows) {
        const std::string nid = Core::AeroLib::NidFromName(row.name);
        sym->AddSymbol(nid.c_str(), library, 1, module, row.function,
                       Core::Loader::SymbolType::Function);
    }
    for (const ExportRow& row : rows) {
        if (row.compat) {
            const std::string nid = Core::AeroLib::NidFromName(row.name);
            sym->AddSymbol(nid.c_str(), compat_library, 1, module, row.function,
                           Core::Loader::SymbolType::Function);
        }
    }
}

} // namespace Libraries::Np
