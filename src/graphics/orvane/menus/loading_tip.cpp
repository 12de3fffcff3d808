/*
 * Draws a line of advice under the game's loading icon and builds the text record for it. Install
 * wraps the icon's draw so that OnIconDrawn runs with it; that watches two game values to notice a
 * loading, then draws while the icon is showing. Text answers lookups for the tip's id from a
 * cached record and passes other ids to the lookup it is given.
 */
#include "graphics/orvane/menus/loading_tip.h"

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "core/memory.h"
#include "graphics/orvane/menus/menu_text.h"

namespace Orvane::LoadingTip {

namespace {

constexpr std::uint64_t LoadingA = 0x1EEE798;
constexpr std::uint64_t LoadingB = 0x1EEE820;
constexpr int LayoutBytes = 768;
constexpr std::string_view English =
    "TIP: if the display looks blurry, make sure the monitor resolution setting in System Menu > "
    "Graphics matches your monitor resolution";

// Guards g_text alone; the draw state below is not covered by it.
std::mutex g_mutex;
std::vector<std::uint8_t> g_text;
// Written only by the thread that draws the interface.
std::int32_t g_seen[2] = {0, 0};
bool g_pending = false;
bool g_shown = false;

std::optional<std::int32_t> Field(const void* at) {
    if (at == nullptr || !Core::GuestCanRead(at, sizeof(std::int32_t))) {
        return std::nullopt;
    }
    return Common::Load<std::int32_t>(at);
}

std::optional<std::int32_t> IconField(std::uint64_t icon, std::uint64_t offset) {
    // The second test makes sure that the address plus offset and four bytes cannot wrap around.
    if (icon == 0 || icon > ~std::uint64_t{0} - offset - sizeof(std::int32_t)) {
        return std::nullopt;
    }
    return Field(reinterpret_cast<const void*>(icon + offset));
}

template <typename T>
void Store(MenuText::TextStyle& style, std::size_t at, T value) {
    std::memcpy(style.bytes + at, &value, sizeof(T));
}

} // namespace

void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    if (Hooks::Wrap(base, IconDraw, generator, capacity, &OnIconDrawn, 0) >= Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the loading icon's draw is not the expected code");
    }
}

// Game values that cannot be read are skipped, and a field of the icon that cannot be read ends
// the call without drawing.
void OnIconDrawn(std::uint32_t, const Hooks::WrapArguments* arguments, std::uint64_t) {
    const std::uint64_t states[2] = {LoadingA, LoadingB};
    for (int i = 0; i < 2; ++i) {
        const auto state = Field(MenuText::GamePointer(states[i]));
        if (!state) {
            continue;
        }
        // Only the step from below 2 to 2 or more asks for a tip, so a value that stays at 2 does
        // not ask again.
        if (g_seen[i] < 2 && *state >= 2) {
            g_pending = true;
        }
        g_seen[i] = *state;
    }
    if (!g_pending || arguments == nullptr) {
        return;
    }
    const std::uint64_t icon = arguments->rdi;
    const auto hidden = IconField(icon, 0x5C);
    if (!hidden) {
        return;
    }
    // A hidden icon ends the request only if it was shown before. If it has not appeared yet, the
    // tip keeps waiting for it.
    if (*hidden < 0) {
        g_pending = !g_shown;
        g_shown = false;
        return;
    }
    g_shown = true;
    const auto count = IconField(icon, 0x58);
    const auto a = IconField(icon, 0x64);
    const auto b = IconField(icon, 0x70);
    if (!count || !a || !b || !(*a == 0 || *b != 0) || *count <= 0) {
        return;
    }
    MenuText::TextStyle style = MenuText::FontStyle(1.0f);
    std::array<char, LayoutBytes> buffer{};
    const char* text = MenuText::FormatText(&style, TipId, buffer.data(), LayoutBytes);
    if (text == nullptr) {
        return;
    }
    Store<std::uint64_t>(style, 8, 1);
    MenuText::DrawText(&style, text, 960.0f, 950.0f, 0.85f);
}

// The record is built once and then kept, so the returned pointer stays valid until ResetForTests.
// A failed build leaves the cache empty, and the next call tries again.
const void* Text(const void* table, const char* id, Lookup lookup) {
    if (lookup == nullptr) {
        return nullptr;
    }
    if (id == nullptr || std::string_view{id} != TipId) {
        return lookup(table, id);
    }
    std::scoped_lock lock{g_mutex};
    if (g_text.empty()) {
        if (const void* record = lookup(table, "ui_loading_01")) {
            g_text = MenuText::MakeText(record, MenuText::Text(English));
        }
    }
    return g_text.empty() ? nullptr : g_text.data();
}

bool Pending() {
    return g_pending;
}

void ResetForTests() {
    std::scoped_lock lock{g_mutex};
    g_text.clear();
    g_seen[0] = g_seen[1] = 0;
    g_pending = false;
    g_shown = false;
}

} // namespace Orvane::LoadingTip
