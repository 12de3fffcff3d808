// The export tables of the NP libraries: rows by name that register under a library name and an
// older alias (every row under the first, the marked rows again, same NID and function, under
// the alias), and rows by NID that each name their library.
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

struct NidExportRow {
    const char* nid;
    const char* library;
    std::uint64_t function;
};

template <typename Function>
NidExportRow MakeNidExportRow(const char* nid, Function* function, const char* library) {
    return NidExportRow{nid, library, reinterpret_cast<std::uint64_t>(function)};
}

inline void RegisterNidExportRows(Core::Loader::SymbolsResolver* sym,
                                  std::span<const NidExportRow> rows, const char* module) {
    for (const NidExportRow& row : rows) {
        sym->AddSymbol(row.nid, row.library, 1, module, row.function,
                       Core::Loader::SymbolType::Function);
    }
}

} // namespace Libraries::Np
