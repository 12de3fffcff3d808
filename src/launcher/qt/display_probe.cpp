/*
 * Tries the platforms Qt would pick from, one after another, by opening and at once closing a
 * connection to each display server. The first one that answers, or that needs no such server,
 * ends the search with no reason; each failed try adds its reason to one sentence. RequireDisplay
 * turns that sentence into the end of the process, so it has to run before a Qt application is
 * created.
 */
#include "launcher/qt/display_probe.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include "sdl_window/sdl_window.h"

namespace Orvane::Launcher {

std::optional<std::string> UnreachableDisplay() {
    const auto value = [](const char* name) -> std::string {
        const char* set = std::getenv(name);
        return set != nullptr ? set : "";
    };
    // The platforms Qt tries, in its order; unset, it takes the one of the session.
    std::vector<std::string> platforms;
    const std::string asked = value("QT_QPA_PLATFORM");
    // Splits at semicolons: in "wayland;xcb" the first pass takes 0 to 7 and goes on at 8, where
    // no semicolon is left, so the end is clamped to 11 and the next start, 12, stops the loop.
    for (std::size_t at = 0; at <= asked.size() && !asked.empty();) {
        const std::size_t end = std::min(asked.find(';', at), asked.size());
        std::string name = asked.substr(at, end - at);
        // "name:options"
        name = name.substr(0, name.find(':'));
        if (!name.empty()) {
            platforms.push_back(std::move(name));
        }
        at = end + 1;
    }
    if (platforms.empty()) {
        platforms = {"xcb", "wayland"};
    }
    std::string reasons;
    const auto add = [&reasons](const std::string& reason) {
        reasons += (reasons.empty() ? "" : ", and ") + reason;
    };
    for (const std::string& platform : platforms) {
        if (platform == "xcb") {
            const std::string display = value("DISPLAY");
            if (display.empty()) {
                add("DISPLAY is not set");
                continue;
            }
            xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
            // xcb_connect hands back an object even when it fails, so the error is asked for
            // separately and the disconnect is due in both cases.
            const bool answered = xcb_connection_has_error(connection) == 0;
            xcb_disconnect(connection);
            if (answered) {
                return std::nullopt;
            }
            add("the X server of DISPLAY=" + display + " cannot be reached");
        } else if (platform.rfind("wayland", 0) == 0) {
            // A socket handed down is the compositor's; taking it here would leave Qt none.
            if (!value("WAYLAND_SOCKET").empty()) {
                return std::nullopt;
            }
            const std::string display = value("WAYLAND_DISPLAY");
            // Checked first because wl_display_connect would otherwise fall back to a default
            // socket name.
            if (display.empty()) {
                add("WAYLAND_DISPLAY is not set");
                continue;
            }
            if (wl_display* connection = wl_display_connect(nullptr)) {
                wl_display_disconnect(connection);
                return std::nullopt;
            }
            add("the Wayland compositor of WAYLAND_DISPLAY=" + display + " cannot be reached");
        } else {
            // Drawn without a display server (offscreen and the like), or Qt's own business.
            return std::nullopt;
        }
    }
    // Reached when each platform in the list has failed; with neither variable set it reads
    // "DISPLAY is not set, and WAYLAND_DISPLAY is not set".
    return reasons;
}

void RequireDisplay() {
    if (const auto reason = UnreachableDisplay()) {
        Frontend::EndWithoutDisplay("the launcher has no display to show its window on: " +
                                    *reason);
    }
}

} // namespace Orvane::Launcher
