/*
 * Turns text keys into texts of the current language, using one JSON table per language id; a
 * table can name a base that fills its gaps. Current, Set and Translate share one locked state,
 * whose cache holds the merged texts of the current language and is filled from the settings on
 * first use. Lookup and DisplayName leave that state alone and parse tables afresh on each call.
 * SetTableSource changes where tables come from and resets the state.
 */
#include "core/language/language.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "resources/embedded_fs.h"

namespace Orvane::Language {

namespace {

using Json = nlohmann::json;

// Text keys looked up by view, without making a string first.
struct KeyHash {
    using is_transparent = void;
    // Stored strings are hashed through here as views too, so a key and a view of the same text
    // get the same hash. The lookup by view also needs the transparent std::equal_to<> below.
    std::size_t operator()(std::string_view key) const {
        return std::hash<std::string_view>{}(key);
    }
};
using Cache = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

constexpr std::int32_t kUnitedStates = 1;
constexpr std::int32_t kUnitedKingdom = 18;
// A language, its base and the base's base; a chain that loops ends there too.
constexpr int kChainTables = 3;

struct State {
    std::mutex mutex;
    // Negative means the settings have not been read yet.
    std::int32_t current = -1;
    Cache cache;
};

// Never freed, so code still running while static objects are destroyed at exit finds the state
// intact.
State& TheState() {
    static State* state = new State;
    return *state;
}

std::optional<std::string_view> EmbeddedTable(const std::string& path) {
    const Resources::EmbeddedFilesystem tables = Resources::LanguagesFilesystem();
    const Resources::Node* node = tables.Find(path);
    if (node == nullptr || !node->is_file) {
        return std::nullopt;
    }
    const Resources::FileView bytes = tables.Open(path);
    // A view, not a copy: the bytes must outlive the local `tables`, because ReadTable parses them
    // after this returns.
    return std::string_view{reinterpret_cast<const char*>(bytes.begin), bytes.size()};
}

// Atomic because Lookup and DisplayName reach ReadTable without holding the state's mutex.
std::atomic<TableSource> g_source{nullptr};

// The parsed table of one language, or nothing when there is none or it is damaged.
std::optional<Json> ReadTable(std::int32_t id) {
    const std::string path = fmt::format("src/resources/languages/{}.json", id);
    const TableSource source = g_source.load();
    // When a source is set its answer is final; the embedded table is not tried after it returns
    // nothing.
    const std::optional<std::string_view> bytes =
        source != nullptr ? source(path) : EmbeddedTable(path);
    if (!bytes) {
        return std::nullopt;
    }
    // With exceptions off, damaged text gives a discarded value, which is no object and so ends in
    // the error below. Comments in a table count as damage.
    Json table = Json::parse(bytes->begin(), bytes->end(), nullptr, false, false);
    if (!table.is_object()) {
        LOG_ERROR(Loader, "Orvane: the language table {} is not a JSON object", path);
        return std::nullopt;
    }
    return table;
}

// "base" when it is an integer naming a possible language id.
std::optional<std::int32_t> BaseOf(const Json& table) {
    const auto base = table.find("base");
    if (base == table.end() || !base->is_number_integer()) {
        return std::nullopt;
    }
    // Large values must be checked unsigned: 18446744073709551615 read as a signed 64-bit number
    // would be -1 and pass the range check below.
    if (base->is_number_unsigned()) {
        const std::uint64_t value = base->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT32_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(value);
    }
    const std::int64_t value = base->get<std::int64_t>();
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// Merges a language and its bases into the cache, bases first so the language's own texts win.
void Load(State& state, std::int32_t id, int depth) {
    const std::optional<Json> table = ReadTable(id);
    if (!table) {
        return;
    }
    // Depths 0, 1 and 2 are loaded and then the chain stops, so a table that names itself as base
    // is read three times. A base without a table adds nothing, and the texts below still go in.
    if (const auto base = BaseOf(*table); base && depth + 1 < kChainTables) {
        Load(state, *base, depth + 1);
    }
    const auto strings = table->find("strings");
    if (strings == table->end() || !strings->is_object()) {
        return;
    }
    for (const auto& [key, value] : strings->items()) {
        if (value.is_string()) {
            // Overwrites what a base put there. A value that is not a string is skipped, so the
            // base's text for that key stays.
            state.cache.insert_or_assign(key, value.get<std::string>());
        }
    }
}

// Called with the mutex held.
void ReadCurrentFromSettings(State& state) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    state.current = settings->general.console_language.Get(settings->config_mode);
    state.cache.clear();
    Load(state, state.current, 0);
}

} // namespace

// Two ids have fixed names and need no table. The others use the table's own "name", without
// asking its base, and fall back to the number as text.
std::string DisplayName(std::int32_t id) {
    if (id == kUnitedKingdom) {
        return "English (United Kingdom)";
    }
    if (id == kUnitedStates) {
        return "English (United States)";
    }
    if (const std::optional<Json> table = ReadTable(id)) {
        const auto name = table->find("name");
        if (name != table->end() && name->is_string()) {
            return name->get<std::string>();
        }
    }
    return std::to_string(id);
}

std::int32_t Current() {
    State& state = TheState();
    std::scoped_lock lock{state.mutex};
    if (state.current < 0) {
        ReadCurrentFromSettings(state);
    }
    return state.current;
}

void Set(std::int32_t id) {
    State& state = TheState();
    std::scoped_lock lock{state.mutex};
    // Keeps the cache when nothing changes. Before first use `current` is -1, so setting an id of
    // 0 or more loads it and the settings are not consulted.
    if (id == state.current) {
        return;
    }
    state.current = id;
    state.cache.clear();
    Load(state, id, 0);
}

std::string Translate(std::string_view key, const std::vector<std::string>& arguments) {
    State& state = TheState();
    std::string text;
    {
        // The text is copied out under the lock, so a Set on another thread can clear the cache
        // while the arguments are filled in.
        std::scoped_lock lock{state.mutex};
        if (state.current < 0) {
            ReadCurrentFromSettings(state);
        }
        const auto found = state.cache.find(key);
        text = found != state.cache.end() ? found->second : std::string{key};
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Doubled braces stand for single ones, so index 0 gives "{0}".
        const std::string placeholder = fmt::format("{{{}}}", i);
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at)) {
            text.replace(at, placeholder.size(), arguments[i]);
            // Steps past the inserted text; an argument that itself contains "{0}" would otherwise
            // be found again without end.
            at += arguments[i].size();
        }
    }
    return text;
}

std::string Lookup(std::int32_t id, std::string_view key) {
    std::int32_t language = id;
    // Walks from the language towards its bases and takes the first hit, which gives the same
    // preference as the cache. A key found in none of the three tables is returned as it is.
    for (int tries = 0; tries < kChainTables; ++tries) {
        const std::optional<Json> table = ReadTable(language);
        if (!table) {
            break;
        }
        const auto strings = table->find("strings");
        if (strings != table->end() && strings->is_object()) {
            const auto text = strings->find(key);
            if (text != strings->end() && text->is_string()) {
                return text->get<std::string>();
            }
        }
        const std::optional<std::int32_t> base = BaseOf(*table);
        if (!base) {
            break;
        }
        language = *base;
    }
    return std::string{key};
}

void SetTableSource(TableSource source) {
    State& state = TheState();
    // Held over the swap and the reset together, so no Translate can fill the cache from the old
    // source in between. A language chosen with Set is forgotten, and the next use reads the
    // settings.
    std::scoped_lock lock{state.mutex};
    g_source.store(source);
    state.current = -1;
    state.cache.clear();
}

} // namespace Orvane::Language
