// The registry of served functions and variables that guest imports bind to by NID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Core::Loader {

enum class SymbolType : std::uint32_t {
    Unknown = 0,
    Function = 1,
    Object = 2,
    Tls = 3,
    NoType = 4,
};

struct SymbolRecord {
    std::string nid;
    std::string name; // readable name; empty for registrations
    std::string library;
    std::uint16_t library_version = 0;
    std::string module;
    SymbolType type = SymbolType::Unknown;
    std::uint64_t virtual_address = 0; // host address of the function or variable
};

class SymbolsResolver {
public:
    // Appends a record; repeated registrations are kept (the first one wins look-ups).
    void AddSymbol(const char* nid, const char* library, int library_version, const char* module,
                   std::uint64_t address, SymbolType type);

    // The first record, in registration order, with that NID, library and module; version and
    // type are not compared. Null when none matches. Records never move once added.
    const SymbolRecord* FindSymbol(std::string_view nid, std::string_view library,
                                   std::string_view module) const;

    // The registered function whose code holds `address`: the one that starts nearest below it,
    // within `reach` bytes. Null when none does. A walk over every record, for fault reports.
    const SymbolRecord* FunctionContaining(std::uint64_t address,
                                           std::uint64_t reach = 64 * 1024) const;

    std::size_t Size() const {
        return symbols.size();
    }
    // The record registered `index`-th; `index` below Size().
    const SymbolRecord& At(std::size_t index) const {
        return symbols.at(index);
    }

private:
    std::deque<SymbolRecord> symbols;
    // Positions of the records of each NID, in registration order.
    std::unordered_map<std::string, std::vector<std::size_t>> by_nid;
};

} // namespace Core::Loader
