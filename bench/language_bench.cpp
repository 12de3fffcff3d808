// Translate of a key that the current language's cache holds, against a plain hash-map lookup
// of the same key with the same copy of its text (the baseline). The trophy list translates its
// labels on every frame.
#include <string>
#include <string_view>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "core/language/language.h"

namespace {

constexpr std::string_view Key = "Show Not Earned Trophies";
constexpr std::string_view Text = "Afficher les trophées non obtenus";

std::optional<std::string_view> OneTable(const std::string& path) {
    static const std::string table = std::string{R"({"name": "Bench", "strings": {")"} +
                                     std::string{Key} + R"(": ")" + std::string{Text} +
                                     R"(", "Trophies": "Trophées"}})";
    if (path == "src/resources/languages/2.json") {
        return std::string_view{table};
    }
    return std::nullopt;
}

void BM_HashMapLookup(benchmark::State& state) {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };
    const std::unordered_map<std::string, std::string, Hash, std::equal_to<>> map{
        {std::string{Key}, std::string{Text}}, {"Trophies", "Trophées"}};
    for (auto _ : state) {
        const auto found = map.find(Key);
        std::string text = found != map.end() ? found->second : std::string{Key};
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_HashMapLookup);

void BM_TranslateCachedKey(benchmark::State& state) {
    Orvane::Language::SetTableSource(&OneTable);
    Orvane::Language::Set(2);
    if (Orvane::Language::Translate(Key) != Text) {
        state.SkipWithError("the table did not load");
        return;
    }
    for (auto _ : state) {
        std::string text = Orvane::Language::Translate(Key);
        benchmark::DoNotOptimize(text.data());
    }
    Orvane::Language::SetTableSource(nullptr);
}
BENCHMARK(BM_TranslateCachedKey);

} // namespace
