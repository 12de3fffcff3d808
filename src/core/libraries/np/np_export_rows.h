// The export tables of the NP libraries: rows by name (or by NID) that register under a library
// name and an older alias (every row under the first, the marked rows again, same NID and
// function, under the alias), rows by NID that each name their library, and the exports
// accepted without being served.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/logging/log.h"
#include "core/aerolib/aerolib.h"
#include "core/loader/symbols_resolver.h"

// An export accepted without being served: it logs its call under its own name and answers
// with a fixed result.
#define NP_STUB_EXPORT(log_class, name, result)                                                    \
    std::int32_t name() {                                                                          \
        LOG_ERROR(log_class, "(STUBBED) called");                                                  \
        return result;                                                                             \
    }

namespace Libraries::Np {

// `name` is the export's name, or its NID where the library knows it by NID alone.
struct ExportRow {
    const char* name;
    std::uint64_t function;
    bool compat;
    bool by_nid = false;
};

template <typename Function>
ExportRow MakeExportRow(const char* name, Function* function, bool compat = false) {
    return ExportRow{name, reinterpret_cast<std::uint64_t>(function), compat};
}

template <typename Function>
ExportRow MakeExportRowByNid(const char* nid, Function* function, bool compat = false) {
    return ExportRow{nid, reinterpret_cast<std::uint64_t>(function), compat, true};
}

inline void RegisterExportRows(Core::Loader::SymbolsResolver* sym, std::span<const ExportRow> rows,
                               const char* library, const char* compat_library,
                               const char* module) {
    const auto nid_of = [](const ExportRow& row) {
        return row.by_nid ? std::string{row.name} : Core::AeroLib::NidFromName(row.name);
    };
    for (const ExportRow& row : rows) {
        sym->AddSymbol(nid_of(row).c_str(), library, 1, module, row.function,
                       Core::Loader::SymbolType::Function);
    }
    for (const ExportRow& row : rows) {
        if (row.compat) {
            sym->AddSymbol(nid_of(row).c_str(), compat_library, 1, module, row.function,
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
