/*
 * Answers questions about displays and audio by passing them to SDL and converting the results to
 * plain types. The functions keep no state of their own, and a failed query comes back as an empty
 * optional, string or list, or as false.
 */
#include "sdl_window/launcher_sources.h"

#include <SDL.h>

namespace Frontend::LauncherSources {

std::optional<std::vector<std::uint32_t>> Displays() {
    // A negative count is an error and gives no list, while zero gives an empty one.
    const int count = SDL_GetNumVideoDisplays();
    if (count < 0) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(static_cast<std::uint32_t>(i));
    }
    return ids;
}

std::uint32_t PrimaryDisplay() {
    // SDL2 names no primary display; its first one is the primary.
    return 0;
}

std::optional<Bounds> DisplayBounds(std::uint32_t id) {
    SDL_Rect rect{};
    if (SDL_GetDisplayBounds(static_cast<int>(id), &rect) != 0) {
        return std::nullopt;
    }
    return Bounds{rect.x, rect.y, rect.w, rect.h};
}

std::string DisplayName(std::uint32_t id) {
    const char* name = SDL_GetDisplayName(static_cast<int>(id));
    return name != nullptr ? name : "";
}

std::vector<Mode> FullscreenModes(std::uint32_t id) {
    std::vector<Mode> modes;
    const int count = SDL_GetNumDisplayModes(static_cast<int>(id));
    // An error count is negative and skips the loop; a mode that cannot be read is left out.
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(static_cast<int>(id), i, &mode) == 0) {
            modes.push_back({mode.w, mode.h, static_cast<float>(mode.refresh_rate)});
        }
    }
    return modes;
}

std::optional<Mode> CurrentMode(std::uint32_t id) {
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(static_cast<int>(id), &mode) != 0) {
        return std::nullopt;
    }
    return Mode{mode.w, mode.h, static_cast<float>(mode.refresh_rate)};
}

bool StartAudio() {
    // SDL counts subsystem starts, so each successful start needs one StopAudio.
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void StopAudio() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace Frontend::LauncherSources
