/*
 * Checks the reason given when Qt would find no display to draw on, or none when it would find
 * one. Each case sets four environment variables, asks UnreachableDisplay and compares the answer.
 * The variables belong to the whole process, so a guard object saves them before each case and
 * restores them after it.
 */
#include "launcher/qt/display_probe.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using Orvane::Launcher::UnreachableDisplay;

// The variables the probe reads, set as a case says and put back afterwards.
class DisplayEnvironment {
public:
    static constexpr std::array<const char*, 4> Names{"QT_QPA_PLATFORM", "DISPLAY",
                                                      "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    DisplayEnvironment() {
        for (std::size_t i = 0; i < Names.size(); ++i) {
            if (const char* value = std::getenv(Names[i])) {
                // Copied into a string, because a later setenv may invalidate the pointer from
                // getenv. An unset variable stays an empty optional, which Set later turns back
                // into unset.
                kept[i] = value;
            }
        }
    }
    ~DisplayEnvironment() {
        for (std::size_t i = 0; i < Names.size(); ++i) {
            Set(Names[i], kept[i]);
        }
    }
    // A copy would restore the same variables a second time when destroyed.
    DisplayEnvironment(const DisplayEnvironment&) = delete;
    DisplayEnvironment& operator=(const DisplayEnvironment&) = delete;

    static void Set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    std::array<std::optional<std::string>, Names.size()> kept;
};

TEST(DisplayProbeTest, NamesWhatEachPlatformQtWouldTryLacks) {
    struct Case {
        const char* what;
        std::optional<std::string> platform;
        std::optional<std::string> display;
        std::optional<std::string> wayland;
        std::optional<std::string> socket;
        std::optional<std::string> reason; // none: Qt would find a display
    };
    // Platforms are tried in order and one that can draw is enough, so "xcb;offscreen" gives no
    // reason. Otherwise the reasons are joined with ", and ". With no platform named, X and then
    // Wayland are tried; options after a colon are ignored.
    const Case cases[] = {
        {"drawn without a server", "offscreen", {}, {}, {}, {}},
        {"X asked, nothing set", "xcb", {}, {}, {}, "DISPLAY is not set"},
        {"both asked, nothing set", "xcb;wayland", {}, {}, {},
         "DISPLAY is not set, and WAYLAND_DISPLAY is not set"},
        {"the session's, an X server that is not there", {}, ":4242", {}, {},
         "the X server of DISPLAY=:4242 cannot be reached, and WAYLAND_DISPLAY is not set"},
        {"options after the name", "wayland-egl:scale=2", {}, "orvane-no-compositor", {},
         "the Wayland compositor of WAYLAND_DISPLAY=orvane-no-compositor cannot be reached"},
        {"a socket handed down", "wayland", {}, {}, "3", {}},
        {"the first that can draw", "xcb;offscreen", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the Set calls, or it would save the case's values instead of the
        // session's.
        const DisplayEnvironment kept;
        DisplayEnvironment::Set("QT_QPA_PLATFORM", c.platform);
        DisplayEnvironment::Set("DISPLAY", c.display);
        DisplayEnvironment::Set("WAYLAND_DISPLAY", c.wayland);
        DisplayEnvironment::Set("WAYLAND_SOCKET", c.socket);
        EXPECT_EQ(UnreachableDisplay(), c.reason);
    }
}

} // namespace
