// Reads arbitrary bytes as the language tables: every table the lookup asks for (the language's
// own and its bases) is the input. Switches to a language, translates texts with placeholders,
// looks them up directly and asks the language's own name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/language/language.h"

namespace {

std::string_view g_table;

std::optional<std::string_view> Table(const std::string&) {
    return g_table;
}

// Texts of the built-in tables, so seeds made from them reach the translated path.
constexpr std::string_view Keys[] = {"Progress: {0}% ({1}/{2})", "Trophies", "listing the GPUs",
                                     "Quillon could not start its graphics: an error while {0}: {1}"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_table = {reinterpret_cast<const char*>(data), size};
    Orvane::Language::SetTableSource(&Table);
    Orvane::Language::Set(2);
    const std::vector<std::string> arguments{"{1}", "a{0}b", "", "{2}{2}"};
    for (const std::string_view key : Keys) {
        (void)Orvane::Language::Translate(key, arguments);
        (void)Orvane::Language::Lookup(2, key);
    }
    (void)Orvane::Language::DisplayName(2);
    (void)Orvane::Language::Current();
    Orvane::Language::SetTableSource(nullptr);
    return 0;
}
