/*
 * Keeps the records in registration order and indexes their positions by NID. AddSymbol appends to
 * both containers, FindSymbol goes through the index and compares library and module, and
 * FunctionContaining walks the records themselves. There is no locking here, so callers must not
 * add while others look up.
 */
#include "core/loader/symbols_resolver.h"

namespace Core::Loader {

namespace {
std::string ResolverCopyName(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}
} // namespace

void SymbolsResolver::AddSymbol(const char* nid, const char* library, int library_version,
                                const char* module, std::uint64_t address, SymbolType type) {
    symbols.push_back(SymbolRecord{
        .nid = ResolverCopyName(nid),
        .name = {},
        .library = ResolverCopyName(library),
        .library_version = static_cast<std::uint16_t>(library_version),
        .module = ResolverCopyName(module),
        .type = type,
        .virtual_address = address,
    });
    // Positions rather than pointers; the record just appended is the last, so with three records
    // already held it gets position 3.
    by_nid[symbols.back().nid].push_back(symbols.size() - 1);
}

const SymbolRecord* SymbolsResolver::FindSymbol(std::string_view nid, std::string_view library,
                                                std::string_view module) const {
    const auto it = by_nid.find(std::string(nid));
    if (it == by_nid.end()) {
        return nullptr;
    }
    for (const std::size_t index : it->second) {
        const SymbolRecord& record = symbols[index];
        if (record.library == library && record.module == module) {
            return &record;
        }
    }
    return nullptr;
}

const SymbolRecord* SymbolsResolver::FunctionContaining(std::uint64_t address,
                                                        std::uint64_t reach) const {
    const SymbolRecord* best = nullptr;
    for (const SymbolRecord& record : symbols) {
        // The first comparison must come before the subtraction, which would wrap for a function
        // above the address. With functions at 0x1000 and 0x1800, address 0x1900 yields the
        // second.
        if (record.type == SymbolType::Function && record.virtual_address <= address &&
            address - record.virtual_address < reach &&
            (best == nullptr || record.virtual_address > best->virtual_address)) {
            best = &record;
        }
    }
    return best;
}

} // namespace Core::Loader
