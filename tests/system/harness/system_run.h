// The system tests' harness: the built program started as a player or a front end starts it,
// on a private X server, with a user folder of its own, on Mesa's software Vulkan driver with
// the validation layer on; and what a person does and sees on that screen (xdotool keys and
// clicks, screenshots of the root window).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/test_support.h"
#include "support/xvfb_screen.h"

namespace SystemRun {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The synthetic release that the test build writes, and what its release.json says of it.
struct Release {
    fs::path folder; // holds the base game and its update side by side
    nlohmann::json description;

    std::string TitleId() const;
    fs::path Base() const;
    fs::path Update() const;
};
// Empty folder when the test build did not make it.
const Release& TheRelease();

// Mesa's software driver's manifest alone, so that no other driver on the machine answers;
// nothing when it is not installed.
std::optional<std::string> SoftwareDriver();

// Every file below `folder` with its size and contents' digest, to tell that nothing changed.
std::map<std::string, std::string> Snapshot(const fs::path& folder);
// A copy of the release to change: files are copied, folders made anew.
fs::path CopyRelease(const fs::path& into);

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

using Test::Near;
using Test::Rgb;

// An RGB picture read from a PNG or JPEG file.
class Picture {
public:
    static std::optional<Picture> Load(const fs::path& png);

    int Width() const {
        return width;
    }
    int Height() const {
        return height;
    }
    Rgb At(int x, int y) const;
    Rgb Mean(Rect r) const;
    // The share of the rectangle's pixels within `by` of `colour` in every channel.
    double Share(Rect r, Rgb colour, int by) const;
    // The share of its pixels whose every channel is at least `level`.
    double BrightShare(Rect r, int level) const;
    // The largest difference of any channel from the rectangle's mean.
    int Spread(Rect r) const;
    // The smallest rectangle around the pixels whose every channel is at least `level`; empty
    // (width 0) when there are none.
    Rect BrightBounds(Rect r, int level) const;
    // The same around the pixels within `by` of `colour` in every channel.
    Rect Bounds(Rect r, Rgb colour, int by) const;
    // The lines of light text in the rectangle: each run of rows with pixels of at least
    // `level` in every channel, with their bounds, top to bottom.
    std::vector<Rect> BrightLines(Rect r, int level) const;

private:
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

struct Window {
    std::string id;
    Rect rect; // on the root window
    bool viewable = false;
};

// A private X server of its own size, with the tools that act on it.
class Screen {
public:
    // `name` names the folder the screenshots are kept in. Without `core_fonts` the server has
    // only the two fonts built into it, as a bare X server has.
    Screen(int width, int height, std::string name, bool core_fonts = true);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool Up() const {
        return !display.empty();
    }
    const std::string& Display() const {
        return display;
    }
    int Width() const {
        return width;
    }
    int Height() const {
        return height;
    }
    // The environment a program on this screen gets.
    std::map<std::string, std::optional<std::string>> Environment() const;

    // The first viewable window of that name, once it shows; nothing after the limit (a hang
    // guard).
    std::optional<Window> FindWindow(const std::string& name,
                                     std::chrono::seconds limit = 120s) const;
    // The window as it is now; nothing when it is gone.
    std::optional<Window> Describe(const std::string& id) const;
    // Whether a window of that name is viewable now.
    bool AnyWindow(const std::string& name) const;
    // The windows of that name, viewable or not.
    std::vector<std::string> WindowsNamed(const std::string& name) const;

    // Keys as xdotool names them ("ctrl+F10", "Return"), `delay` apart as xdotool sends them
    // (12 ms unless said); held keys go down and up apart.
    bool Key(const std::string& keys, std::chrono::milliseconds delay = 12ms) const;
    bool KeyDown(const std::string& key) const;
    bool KeyUp(const std::string& key) const;
    // Gives the window the keyboard, as a window manager gives it to a new dialog.
    bool Focus(const Window& window) const;
    // Makes the window that size, as a player dragging its corner does.
    bool Resize(const Window& window, int width, int height) const;
    bool MoveMouse(int x, int y) const;
    // Motion by an amount, as a mouse gives it; a move to a place arrives without any.
    bool MoveMouseBy(int dx, int dy) const;
    bool Click(int x, int y) const;

    // The root window as a picture, kept as `name`.png in the screenshot folder.
    std::optional<Picture> Shot(const std::string& name) const;
    fs::path ShotFolder() const {
        return shots;
    }

    // Runs a tool (found on PATH) against this screen; its standard output when it ended
    // with 0.
    std::optional<std::string> Tool(const std::string& tool,
                                    const std::vector<std::string>& args) const;

private:
    int width = 0;
    int height = 0;
    std::string display;
    fs::path shots;
    std::unique_ptr<Test::ChildProcess> server;
};

// A user folder of one's own: the global one of a private $XDG_DATA_HOME, with its $HOME.
class UserFolder {
public:
    UserFolder();
    const fs::path& Root() const {
        return root;
    }
    fs::path Log() const {
        return root / "log" / "log.txt";
    }
    // Writes config.json from `settings` before the program reads it.
    void Configure(const nlohmann::json& settings) const;
    std::map<std::string, std::optional<std::string>> Environment() const;

private:
    Test::TempDir temp;
    fs::path root;
};

// The built program, started on a screen with a user folder.
class Program {
public:
    using Variables = std::map<std::string, std::optional<std::string>>;
    Program(const Screen& screen, const UserFolder& user, const std::vector<std::string>& args,
            bool control_channel = false);
    // With `variables` over the harness's environment (a test-only switch, for one); `program`
    // in place of the built one (a copy of it elsewhere, say).
    Program(const Screen& screen, const UserFolder& user, const std::vector<std::string>& args,
            const Variables& variables, const fs::path& program = ORVANE_PROGRAM);
    // Over the harness's environment for a first start on the machine: the driver's shader
    // cache empty, in the user's own cache folder, so that every shader is compiled.
    static Variables FirstStart() {
        return {{"MESA_SHADER_CACHE_DIR", std::nullopt}};
    }

    // Polls the log until it holds `text`; false when the program ended or the limit passed.
    bool WaitForLog(std::string_view text, std::chrono::seconds limit = 120s);
    std::string Log() const;
    // The exit code, or minus the signal; kills the program after the limit (a hang guard).
    int Wait(std::chrono::seconds limit = 120s);
    bool Killed() const {
        return child.Killed();
    }
    bool Running();
    void Signal(int signal);
    // A line to the control channel on standard input.
    void Send(std::string_view line) {
        child.Send(line);
    }
    std::string Stdout() {
        return child.Stdout();
    }
    std::string Stderr() {
        return child.Stderr();
    }
    // The validation layer's errors in everything the program wrote.
    int ValidationErrors();
    // The most resident memory the running program has had, in KiB (0 when it is gone); also
    // recorded as the test's property "peak_memory_kib".
    long PeakMemoryKiB();
    // The resident memory now, in KiB (0 when the program is gone).
    long ResidentMemoryKiB() const;
    pid_t Pid() const {
        return child.Pid();
    }

private:
    // A field of /proc/<pid>/status given in kB.
    long StatusKiB(std::string_view field) const;

    const UserFolder& user;
    Test::ChildProcess child;
};

// A full or read-only user folder, as a player's disk gives one: a small file system in memory
// mounted over a folder, in a mount namespace of the calling thread's own that every program it
// starts afterwards shares (so a running program sees the mounts made later). Own the namespace
// before the program starts; false where the machine does not let the test make one (outside
// the user namespace the system tests run in).
bool OwnMountNamespace();
// `bytes` of room over `folder` (which must exist), empty; false when it cannot be mounted.
bool MountSmall(const fs::path& folder, std::size_t bytes);
bool RemountReadOnly(const fs::path& folder);
bool Unmount(const fs::path& folder);

// Whether a program of that name is on PATH.
bool HaveTool(const std::string& tool);

// How many times `text` occurs in `in`.
std::size_t Count(std::string_view in, std::string_view text);

} // namespace SystemRun
