/*
 * Keeps the prompt textures in the game's memory in step with the input device in use. NoteTexture
 * recognises a texture by its size and the CRC of its data, brings it to the current layout and
 * records it under its handle, and ForgetTexture drops that record. ShowLayout turns an input
 * event into a wanted layout, rewrites the recorded textures from the Live store and passes their
 * handles to Reload. One mutex guards the records.
 */
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/logging/log.h"
#include "core/memory.h"
#include "core/prompt_packs/prompt_packs.h"
#include "core/prompt_packs/prompt_packs_internal.h"
#include "graphics/orvane/textures/texture_reload.h"
#include "sdl_window/input_glue.h"

namespace PromptPacks {

namespace Glue = Frontend::InputGlue;

namespace {

// After a pad event at 10000 ms, mouse motion counts for nothing until 12000 ms, so a nudged mouse
// does not take the prompts from a pad in use.
constexpr std::uint64_t PadQuietMs = 2000;
constexpr float MouseDistance = 64.0f;
constexpr std::int32_t StickThreshold = 0x4000;
constexpr std::uint32_t TouchMouseId = 0xFFFFFFFFu;

// `crc` covers the data without the header, as last recorded; ShowLayout compares it with memory
// to tell whether the game has replaced the data.
struct Recorded {
    std::uint8_t* data = nullptr;
    std::uint32_t record = 0;
    std::uint32_t crc = 0;
};

struct Switching {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, Recorded> textures;
    // Main thread only.
    std::unordered_map<std::int32_t, std::uint32_t> pad_layouts;
    float mouse_sum = 0;
    std::optional<std::uint64_t> last_pad_ms;
};

// Never destroyed, so a call during program exit still finds a usable mutex.
Switching& State() {
    static Switching* state = new Switching;
    return *state;
}


// Bytes 256 to the end of the texture in `layout`'s version of its member.
void CopyVersion(const Live& live, const TextureRecord& record, std::uint32_t layout,
                 std::uint8_t* data) {
    // The sizes are unsigned, so a smaller record would make the subtraction below wrap. The
    // header is not copied because BuildLive takes only textures whose header is the same in every
    // layout.
    if (record.size <= GnfHeaderSize) {
        return;
    }
    live.Read(record.member, layout, record.offset + GnfHeaderSize, data + GnfHeaderSize,
              record.size - GnfHeaderSize);
}

// Looks a pad up once and keeps the answer under its id. An empty name becomes "off", and a name
// that LayoutIndex does not know gives layout 0.
std::optional<std::uint32_t> PadLayout(Switching& state, std::int32_t id) {
    if (const auto found = state.pad_layouts.find(id); found != state.pad_layouts.end()) {
        return found->second;
    }
    std::string name = LayoutOfPad(id);
    if (name.empty()) {
        name = "off";
    }
    const std::uint32_t index = LayoutIndex(name).value_or(0);
    state.pad_layouts.emplace(id, index);
    return index;
}

std::optional<std::uint32_t> WantedLayout(Switching& state, const Glue::EventData& event) {
    constexpr std::uint32_t keyboard = 5;
    switch (event.type) {
    case Glue::EventKeyDown:
        return keyboard;
    case Glue::EventMouseButtonDown:
        return event.which != TouchMouseId ? std::optional{keyboard} : std::nullopt;
    case Glue::EventMouseWheel:
        return Glue::HasKeyboardFocus() ? std::optional{keyboard} : std::nullopt;
    case Glue::EventMouseMotion: {
        if (event.which == TouchMouseId || !Glue::HasKeyboardFocus()) {
            return std::nullopt;
        }
        if (state.last_pad_ms && event.timestamp_ms < *state.last_pad_ms + PadQuietMs) {
            state.mouse_sum = 0;
            return std::nullopt;
        }
        // Motion adds up across events: xrel 3 and yrel -4 add 7, and the event that brings the
        // sum to 64 switches to the keyboard.
        state.mouse_sum += std::fabs(event.xrel) + std::fabs(event.yrel);
        if (state.mouse_sum >= MouseDistance) {
            state.mouse_sum = 0;
            return keyboard;
        }
        return std::nullopt;
    }
    case Glue::EventGamepadAxisMotion:
        // A small deflection returns before last_pad_ms is set, so a drifting stick neither
        // changes the prompts nor holds off the mouse.
        if (std::abs(static_cast<std::int32_t>(event.axis_value)) < StickThreshold) {
            return std::nullopt;
        }
        [[fallthrough]];
    case Glue::EventGamepadButtonDown:
    case Glue::EventGamepadTouchpadDown: {
        const auto layout = PadLayout(state, static_cast<std::int32_t>(event.which));
        state.last_pad_ms = event.timestamp_ms;
        state.mouse_sum = 0;
        return layout;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

void ResetSwitchingForTest() {
    Switching& state = State();
    std::scoped_lock lock{state.mutex};
    state.textures.clear();
    state.pad_layouts.clear();
    state.mouse_sum = 0;
    state.last_pad_ms.reset();
}

void ShowLayout(const SDL_Event& sdl_event) {
    const std::shared_ptr<Live> live = LiveStore();
    if (!live) {
        return;
    }
    Switching& state = State();
    const auto wanted = WantedLayout(state, Glue::Decode(sdl_event));
    if (!wanted || *wanted == CurrentLayout()) {
        return;
    }
    std::vector<std::uint64_t> listed;
    {
        std::scoped_lock lock{state.mutex};
        // Set under the mutex that NoteTexture holds while it reads the current layout: a new
        // texture is either recorded in time for this loop or sees the new layout itself.
        SetCurrentLayout(*wanted);
        for (auto it = state.textures.begin(); it != state.textures.end();) {
            Recorded& texture = it->second;
            const TextureRecord& record = live->textures[texture.record];
            if (!Core::GuestCanWrite(texture.data, record.size)) {
                it = state.textures.erase(it);
                continue;
            }
            const std::uint32_t current =
                Crc32(texture.data + GnfHeaderSize, record.size - GnfHeaderSize);
            const std::uint32_t target = record.crc[*wanted];
            // Memory still holds what was recorded. A texture that looks the same in both layouts
            // has `current` equal to `target` and is neither copied nor reloaded.
            if (current == texture.crc) {
                if (current != target) {
                    CopyVersion(*live, record, *wanted, texture.data);
                    texture.crc = target;
                    listed.push_back(it->first);
                }
            } else if (current != target) {
                // The game has put something else there since.
                it = state.textures.erase(it);
                continue;
            } else {
                texture.crc = target;
                listed.push_back(it->first);
            }
            ++it;
        }
    }
    Orvane::Textures::Reload(listed.data(), listed.size());
    const std::string_view name = *wanted == 0 ? "playstation" : LayoutTable[*wanted];
    LOG_INFO(Loader, "Prompt packs: the prompts of {}, {} textures drawn again", name,
             listed.size());
}

void NoteTexture(std::uint64_t texture, std::uint8_t* data) {
    const std::shared_ptr<Live> live = LiveStore();
    if (!live || data == nullptr || std::memcmp(data, "GNF ", 4) != 0) {
        return;
    }
    const std::uint32_t size = ReadLittle32(data + 12);
    // BuildLive lists only sizes above GnfHeaderSize, so a match here also keeps the subtraction
    // below from wrapping.
    const auto [first, last] = live->textures_by_size.equal_range(size);
    if (first == last) {
        return;
    }
    // The size comes from the game's header: its data may end before it does.
    if (!Core::GuestCanWrite(data, size)) {
        return;
    }
    Switching& state = State();
    std::scoped_lock lock{state.mutex};
    const std::uint32_t crc = Crc32(data + GnfHeaderSize, size - GnfHeaderSize);
    std::optional<std::uint32_t> chosen;
    for (auto it = first; it != last; ++it) {
        const TextureRecord& record = live->textures[it->second];
        if (std::find(record.crc.begin(), record.crc.end(), crc) == record.crc.end()) {
            continue;
        }
        // Two records can share this data yet differ in another layout. Nothing tells which is
        // meant, so the texture is left alone; records with equal CRCs throughout are
        // interchangeable.
        if (chosen && live->textures[*chosen].crc != record.crc) {
            return;
        }
        chosen = it->second;
    }
    if (!chosen) {
        return;
    }
    const TextureRecord& record = live->textures[*chosen];
    const std::uint32_t layout = CurrentLayout();
    if (crc != record.crc[layout]) {
        CopyVersion(*live, record, layout, data);
    }
    state.textures.insert_or_assign(texture, Recorded{data, *chosen, record.crc[layout]});
}

void ForgetTexture(std::uint64_t texture) {
    if (!LiveStore()) {
        return;
    }
    Switching& state = State();
    std::scoped_lock lock{state.mutex};
    state.textures.erase(texture);
}

} // namespace PromptPacks
