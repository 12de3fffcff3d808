/*
 * Runs the program under test on an X server of its own and watches it from outside. A Screen
 * starts Xvfb and passes the display to tools and programs through its Environment(); a UserFolder
 * does the same for data and home folders inside a temporary folder. A Program merges both sets of
 * variables into its child's environment, so the screen must be up and the user folder filled
 * before it is built. Windows are found, input is sent and screenshots are taken by running
 * command-line tools, and a shot becomes a Picture whose measures work on rectangles of pixels.
 */
#include "system/harness/system_run.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <sched.h>
#include <stb_image.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SystemRun {

namespace {

// A program on PATH, by its full path; empty when there is none.
fs::path Which(const std::string& tool) {
    // An unset PATH falls back to the two usual folders. Empty entries, as in "/bin::/usr/bin",
    // are skipped below and do not stand for the current folder.
    const char* path = std::getenv("PATH");
    std::stringstream folders{path != nullptr ? path : "/usr/bin:/bin"};
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path{folder} / tool;
        std::error_code error;
        // The error_code overload makes a missing or unreadable folder a plain mismatch, so the
        // search goes on to the next one.
        if (!folder.empty() && fs::is_regular_file(candidate, error) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// The folder is made on the first call and the same path is returned from then on. A failure to
// create it is ignored here; the path comes back all the same.
fs::path DriverCache() {
    static const fs::path folder = [] {
        const fs::path made{ORVANE_SYSTEM_DRIVER_CACHE};
        std::error_code error;
        fs::create_directories(made, error);
        return made;
    }();
    return folder;
}

// Folds each byte in by xor and then multiplication, wrapping at 64 bits, so the order of the
// bytes counts as well as their values. An empty file gives the starting value.
std::uint64_t Digest(const fs::path& file) {
    std::ifstream in{file, std::ios::binary};
    std::uint64_t hash = 1469598103934665603ull;
    char buffer[1 << 16];
    // The last read usually comes up short and fails, yet still delivers bytes, hence the gcount
    // test. A file of 70000 bytes is taken as 65536 and then 4464; the next read delivers none and
    // ends the loop.
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
        }
    }
    return hash;
}

// Reads the number after the first occurrence of the label: "Width: 1280" gives 1280, as atoi
// skips the spaces. A missing label gives -1.
int Field(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

} // namespace

std::string Release::TitleId() const {
    return description.value("title_id", "");
}

// Without a "base" entry the result names the release folder itself, since only an empty path is
// appended.
fs::path Release::Base() const {
    return folder / description.value("base", "");
}

fs::path Release::Update() const {
    return folder / description.value("update", "");
}

// Looks for Mesa's software Vulkan driver, lavapipe. Only the start of the file name is compared
// because the rest can carry the architecture, as in lvp_icd.x86_64.json. A folder that does not
// exist gives an empty iteration, so the next one is tried.
std::optional<std::string> SoftwareDriver() {
    for (const char* folder : {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().filename().string().starts_with("lvp_icd")) {
                return entry.path().string();
            }
        }
    }
    return std::nullopt;
}

// Read once and shared by the whole test process, so tests that change files work on CopyRelease
// instead. When release.json yields no text, folder stays empty; malformed JSON throws.
const Release& TheRelease() {
    static const Release release = [] {
        Release made;
        const fs::path folder{ORVANE_SYNTHETIC_RELEASE};
        const std::string text = Test::ReadFile(folder / "release.json");
        if (!text.empty()) {
            made.folder = folder;
            made.description = nlohmann::json::parse(text);
        }
        return made;
    }();
    return release;
}

// Maps each relative path to its size and digest, or to "folder" for what is not a regular file.
// Two snapshots compare equal only if no path was added, removed or altered in content; times and
// permissions are not looked at.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        files[relative] = entry.is_regular_file() ? std::to_string(entry.file_size()) + " " +
                                                        std::to_string(Digest(entry.path()))
                                                  : "folder";
    }
    return files;
}

// Gives a test a copy it may damage, as the dump check test does when it removes the update. Use
// it once per target folder: fs::copy throws on a file that already exists, and on other errors
// too.
fs::path CopyRelease(const fs::path& into) {
    const fs::path copy = into / "synthetic-release";
    fs::create_directories(into);
    fs::copy(TheRelease().folder, copy, fs::copy_options::recursive);
    return copy;
}

std::optional<Picture> Picture::Load(const fs::path& png) {
    int w = 0;
    int h = 0;
    int channels = 0;
    // The final 3 makes stb_image deliver RGB whatever the file holds, so three bytes per pixel is
    // right below; `channels` gets the file's own count and is not used.
    unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &channels, 3);
    if (pixels == nullptr) {
        return std::nullopt;
    }
    Picture picture;
    picture.width = w;
    picture.height = h;
    picture.rgb.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 3);
    stbi_image_free(pixels);
    return picture;
}

// Outside the picture each channel is -1000, far from any real value of 0 to 255, so callers need
// not clip their rectangles before reading.
Rgb Picture::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return {-1000, -1000, -1000};
    }
    // Rows lie one after another, three bytes a pixel: in a picture 1280 wide, (2, 1) starts at
    // (1280 + 2) * 3 = 3846.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

// Averages only the pixels inside the picture and drops the fraction: reds of 10 and 13 give 11. A
// rectangle with no pixel inside gives -1000 in each channel.
Rgb Picture::Mean(Rect r) const {
    long sums[3] = {};
    long count = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            const Rgb c = At(x, y);
            if (c.r < 0) {
                continue;
            }
            sums[0] += c.r;
            sums[1] += c.g;
            sums[2] += c.b;
            ++count;
        }
    }
    if (count == 0) {
        return {-1000, -1000, -1000};
    }
    return {static_cast<int>(sums[0] / count), static_cast<int>(sums[1] / count),
            static_cast<int>(sums[2] / count)};
}

// Pixels outside the picture stay in the total here, unlike in Mean. An empty rectangle gives 0.
double Picture::Share(Rect r, Rgb colour, int by) const {
    long near = 0;
    long count = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            near += Near(At(x, y), colour, by) ? 1 : 0;
            ++count;
        }
    }
    return count == 0 ? 0.0 : static_cast<double>(near) / static_cast<double>(count);
}

// All three channels must reach the level, so pure red is not bright at 200. With such a level, a
// 10 by 10 rectangle half outside the picture gives at most 0.5.
double Picture::BrightShare(Rect r, int level) const {
    long bright = 0;
    long count = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            const Rgb c = At(x, y);
            bright += (c.r >= level && c.g >= level && c.b >= level) ? 1 : 0;
            ++count;
        }
    }
    return count == 0 ? 0.0 : static_cast<double>(bright) / static_cast<double>(count);
}

// The largest distance of a single channel from the rectangle's mean; an even area gives 0. Keep
// the rectangle inside the picture: Mean skips pixels outside it but this loop does not, and one
// of them adds a distance of 1000 or more.
int Picture::Spread(Rect r) const {
    const Rgb mean = Mean(r);
    int spread = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            const Rgb c = At(x, y);
            spread = std::max(
                {spread, std::abs(c.r - mean.r), std::abs(c.g - mean.g), std::abs(c.b - mean.b)});
        }
    }
    return spread;
}

namespace {

// The smallest rectangle around the pixels of `r` that `wanted` takes; empty when none.
template <typename Wanted>
Rect BoundsOf(const Picture& picture, Rect r, Wanted&& wanted) {
    // The bounds start inside out, left and top past the far edges, right and bottom before the
    // near ones. The first match therefore sets all four, and with no match right stays below
    // left, which is the test after the loops.
    int left = r.x + r.width, top = r.y + r.height, right = r.x - 1, bottom = r.y - 1;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            if (wanted(picture.At(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < left) {
        return {r.x, r.y, 0, 0};
    }
    // Both ends are included, hence the + 1: matches in columns 5 to 9 give a width of 5.
    return {left, top, right - left + 1, bottom - top + 1};
}

} // namespace

Rect Picture::BrightBounds(Rect r, int level) const {
    return BoundsOf(*this, r,
                    [level](Rgb c) { return c.r >= level && c.g >= level && c.b >= level; });
}

Rect Picture::Bounds(Rect r, Rgb colour, int by) const {
    return BoundsOf(*this, r, [colour, by](Rgb c) { return Near(c, colour, by); });
}

// Joins bright rows that touch into one rectangle each, from top to bottom. Bright rows 10 to 21
// and 30 to 41 give two rectangles of height 12; a single dark row is enough to split a line.
std::vector<Rect> Picture::BrightLines(Rect r, int level) const {
    std::vector<Rect> lines;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const Rect row = BrightBounds({r.x, y, r.width, 1}, level);
        if (row.width == 0) {
            continue;
        }
        if (!lines.empty() && lines.back().y + lines.back().height == y) {
            Rect& line = lines.back();
            // The right edge is worked out before line.x moves, because the old width counts from
            // the old x.
            const int right = std::max(line.x + line.width, row.x + row.width);
            line.x = std::min(line.x, row.x);
            line.width = right - line.x;
            ++line.height;
        } else {
            lines.push_back(row);
        }
    }
    return lines;
}

// Clears the shots of an earlier run under the same name, so names must differ between screens
// whose pictures should be kept. If Xvfb is not found, or names no display within 30 seconds,
// display is left unassigned; tests check Up() before going on.
Screen::Screen(int width_, int height_, std::string name, bool core_fonts)
    : width(width_), height(height_) {
    shots = fs::path{ORVANE_SYSTEM_SHOTS} / name;
    std::error_code error;
    fs::remove_all(shots, error);
    fs::create_directories(shots, error);
    const fs::path xvfb = Which("Xvfb");
    if (xvfb.empty()) {
        return;
    }
    // The server picks a free display itself and names it on its standard output once it
    // takes connections.
    std::vector<std::string> args{"-displayfd",
                                  "1",
                                  "-screen",
                                  "0",
                                  std::to_string(width) + "x" + std::to_string(height) + "x24",
                                  "-nolisten",
                                  "tcp",
                                  "-noreset"};
    // The built-in font path frees the server from depending on the fonts installed on the
    // machine.
    if (!core_fonts) {
        args.insert(args.end(), {"-fp", "built-ins"});
    }
    server = std::make_unique<Test::ChildProcess>(
        xvfb, args, std::map<std::string, std::optional<std::string>>{});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = server->Stdout();
        // Waits for the whole line, since the number could arrive in parts: "12" without its
        // newline may be the start of "120".
        if (const auto end = out.find('\n'); end != std::string::npos) {
            display = ":" + out.substr(0, end);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

Screen::~Screen() {
    // There is no server to stop when Xvfb was not found. SIGTERM lets it remove its lock and
    // socket, and the wait collects the process.
    if (server) {
        ::kill(server->Pid(), SIGTERM);
        server->Wait(10s);
    }
}

std::map<std::string, std::optional<std::string>> Screen::Environment() const {
    return {{"DISPLAY", display}, {"XAUTHORITY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
}

// Gives the tool's output only if it exited with status 0; a tool that is absent, killed or
// failing gives nothing. Success with no output is an empty string, so callers test has_value()
// and not the text.
std::optional<std::string> Screen::Tool(const std::string& tool,
                                        const std::vector<std::string>& args) const {
    const fs::path program = Which(tool);
    if (program.empty()) {
        return std::nullopt;
    }
    Test::ChildProcess child(program, args, Environment());
    const int status = child.Wait(60s);
    if (child.Killed() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return child.Stdout();
}

// A window can vanish between being listed and being asked about; xwininfo then fails and the
// result is empty. Viewable means that the window and all its ancestors are mapped.
std::optional<Window> Screen::Describe(const std::string& id) const {
    const auto info = Tool("xwininfo", {"-id", id});
    if (!info) {
        return std::nullopt;
    }
    Window window;
    window.id = id;
    window.rect = {Field(*info, "Absolute upper-left X:"), Field(*info, "Absolute upper-left Y:"),
                   Field(*info, "Width:"), Field(*info, "Height:")};
    window.viewable = info->find("Map State: IsViewable") != std::string::npos;
    return window;
}

std::vector<std::string> Screen::WindowsNamed(const std::string& name) const {
    // xwininfo, not xdotool's search: that one misses names kept as UTF-8 text, as SDL's
    // message boxes keep theirs.
    std::vector<std::string> ids;
    const auto tree = Tool("xwininfo", {"-root", "-tree"});
    if (!tree) {
        return ids;
    }
    std::stringstream lines{*tree};
    std::string line;
    // The quotes and colon force a match on the whole title: "Orvane" does not match a window
    // titled "Orvane Settings".
    const std::string quoted = "\"" + name + "\":";
    while (std::getline(lines, line)) {
        const auto id_start = line.find("0x");
        if (id_start == std::string::npos) {
            continue;
        }
        const auto id_end = line.find(' ', id_start);
        if (id_end != std::string::npos && line.compare(id_end + 1, quoted.size(), quoted) == 0) {
            ids.push_back(line.substr(id_start, id_end - id_start));
        }
    }
    return ids;
}

// Passes over windows that exist but are not yet mapped and looks again every 100 ms. The limit is
// checked between rounds, so a slow tool can overrun it, and a limit of zero looks at nothing.
std::optional<Window> Screen::FindWindow(const std::string& name,
                                         std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& id : WindowsNamed(name)) {
            if (auto window = Describe(id); window && window->viewable) {
                return window;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// A single look without waiting. It is also false when xwininfo fails, so a wait for a window to
// go relies on the server being up.
bool Screen::AnyWindow(const std::string& name) const {
    for (const std::string& id : WindowsNamed(name)) {
        if (auto window = Describe(id); window && window->viewable) {
            return true;
        }
    }
    return false;
}

bool Screen::Key(const std::string& keys, std::chrono::milliseconds delay) const {
    return Tool("xdotool", {"key", "--delay", std::to_string(delay.count()), keys}).has_value();
}

// The key stays held on the server until KeyUp is called with the same name.
bool Screen::KeyDown(const std::string& key) const {
    return Tool("xdotool", {"keydown", key}).has_value();
}

bool Screen::KeyUp(const std::string& key) const {
    return Tool("xdotool", {"keyup", key}).has_value();
}

// windowfocus sets the input focus directly, without the help of a window manager; Screen starts
// none.
bool Screen::Focus(const Window& window) const {
    return Tool("xdotool", {"windowfocus", window.id}).has_value();
}

bool Screen::Resize(const Window& window, int width, int height) const {
    return Tool("xdotool", {"windowsize", window.id, std::to_string(width), std::to_string(height)})
        .has_value();
}

bool Screen::MoveMouse(int x, int y) const {
    return Tool("xdotool", {"mousemove", std::to_string(x), std::to_string(y)}).has_value();
}

bool Screen::MoveMouseBy(int dx, int dy) const {
    // The "--" ends the options, so that a negative distance such as -5 is not read as one.
    return Tool("xdotool", {"mousemove_relative", "--", std::to_string(dx), std::to_string(dy)})
        .has_value();
}

// The click lands wherever the pointer is, so it is sent only once the move has succeeded. Button
// 1 is the left one.
bool Screen::Click(int x, int y) const {
    return MoveMouse(x, y) && Tool("xdotool", {"click", "1"}).has_value();
}

// Takes the whole screen through its root window, so picture coordinates equal screen coordinates
// and match Window::rect. The file stays in the shots folder.
std::optional<Picture> Screen::Shot(const std::string& name) const {
    const fs::path file = shots / (name + ".png");
    if (!Tool("import", {"-display", display, "-window", "root", file.string()})) {
        return std::nullopt;
    }
    return Picture::Load(file);
}

// The "xdg" part of root must agree with the XDG_DATA_HOME given in Environment(), or tests would
// prepare one folder while the program is pointed at another.
UserFolder::UserFolder() : root(temp / "xdg" / "Orvane") {
    fs::create_directories(root);
    fs::create_directories(temp / "home");
    // The marker makes the private global folder the one in use.
    Test::WriteFile(root / "global_userdata.txt", "system test\n");
}

void UserFolder::Configure(const nlohmann::json& settings) const {
    Test::WriteFile(root / "config.json", settings.dump(2));
}

std::map<std::string, std::optional<std::string>> UserFolder::Environment() const {
    return {{"XDG_DATA_HOME", (temp / "xdg").string()},
            {"HOME", (temp / "home").string()},
            {"XDG_CACHE_HOME", std::nullopt},
            {"ORVANE_USER_FOLDER", std::nullopt}};
}

namespace {

// Built in layers, each replacing the one before: the screen, the user folder, the fixed settings,
// then the caller's variables.
std::map<std::string, std::optional<std::string>>
ProgramEnvironment(const Screen& screen, const UserFolder& user, bool control_channel,
                   const Program::Variables& variables = {}) {
    auto env = screen.Environment();
    for (const auto& [name, value] : user.Environment()) {
        env[name] = value;
    }
    // SDL and Qt are both held to X11, where the Screen's tools can see their windows, and the
    // dummy audio driver needs no sound device.
    env["SDL_VIDEODRIVER"] = "x11";
    env["SDL_AUDIODRIVER"] = "dummy";
    env["QT_QPA_PLATFORM"] = "xcb";
    env["ORVANE_VALIDATION"] = "1";
    env["ORVANE_GPU_TRACE"] = std::nullopt;
    env["ORVANE_CATCHER_TEST"] = std::nullopt;
    env["ORVANE_ENABLE_IPC"] = control_channel ? std::optional<std::string>{"true"} : std::nullopt;
    // The driver's shader cache stays between runs, as it stays in a player's cache folder from
    // one start to the next: a run finds the shaders compiled that an earlier one compiled.
    env["MESA_SHADER_CACHE_DIR"] = DriverCache().string();
    // Both names are set because newer Vulkan loaders prefer VK_DRIVER_FILES while older ones know
    // only VK_ICD_FILENAMES. Without the software driver the loader is left to its own choice.
    if (const auto driver = SoftwareDriver()) {
        env["VK_ICD_FILENAMES"] = *driver;
        env["VK_DRIVER_FILES"] = *driver;
    }
    // Last on purpose, so that a test can override any setting above.
    for (const auto& [name, value] : variables) {
        env[name] = value;
    }
    return env;
}

} // namespace

Program::Program(const Screen& screen, const UserFolder& user_,
                 const std::vector<std::string>& args, bool control_channel)
    : user(user_), child(ORVANE_PROGRAM, args, ProgramEnvironment(screen, user_, control_channel)) {
}

Program::Program(const Screen& screen, const UserFolder& user_,
                 const std::vector<std::string>& args, const Variables& variables,
                 const fs::path& program)
    : user(user_), child(program, args, ProgramEnvironment(screen, user_, false, variables)) {}

bool Program::WaitForLog(std::string_view text, std::chrono::seconds limit) {
    return child.WaitForText(user.Log(), text, limit);
}

std::string Program::Log() const {
    return Test::ReadFile(user.Log());
}

// Turns the raw wait status into one number; the stop signal test expects an end by signal as its
// negative, -15 for SIGTERM.
int Program::Wait(std::chrono::seconds limit) {
    return Test::ExitCodeOf(child.Wait(limit));
}

// With WNOHANG, waitid succeeds and leaves si_pid 0 while the child still runs; info is zeroed
// first for that test. Once the child has been reaped the call fails, which also reads as not
// running.
bool Program::Running() {
    siginfo_t info{};
    // Looked at, not reaped: the wait of the child process reaps it.
    return ::waitid(P_PID, static_cast<id_t>(child.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid == 0;
}

void Program::Signal(int signal) {
    ::kill(child.Pid(), signal);
}

// A message that reaches both the error output and the log counts twice, so compare the result
// with zero rather than with an exact number.
int Program::ValidationErrors() {
    const std::string everything = Stdout() + Stderr() + Log();
    return static_cast<int>(Count(everything, "Validation Error"));
}

// Call it before the mount helpers below. It needs the right to administer the system, and it
// moves the calling process itself, which stays in the new namespace and passes it on to children
// started later.
bool OwnMountNamespace() {
    // Private, so that nothing mounted here reaches the namespace the test came from.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A tmpfs with a size limit stands in for a small disk: once it is full, writes fail with ENOSPC.
// For 65536 bytes the options read "size=65536,mode=0755".
bool MountSmall(const fs::path& folder, std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return ::mount("orvane-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) ==
           0;
}

// A remount replaces the mount's flags, so MountSmall's are repeated to keep them. It fails while
// a file there is open for writing.
bool RemountReadOnly(const fs::path& folder) {
    return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   nullptr) == 0;
}

// MNT_DETACH takes the folder out of the tree at once even if files in it are open; the file
// system itself goes when the last of them closes.
bool Unmount(const fs::path& folder) {
    return ::umount2(folder.c_str(), MNT_DETACH) == 0;
}

bool HaveTool(const std::string& tool) {
    return !Which(tool).empty();
}

// The line reads like "VmRSS:   20480 kB", which gives 20480; the + 1 steps over the colon. The
// result is 0 when the field is absent, as it is for a process that has ended.
long Program::StatusKiB(std::string_view field) const {
    const std::string status = Test::ReadFile("/proc/" + std::to_string(child.Pid()) + "/status");
    const auto at = status.find(std::string{field} + ":");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + field.size() + 1);
}

long Program::ResidentMemoryKiB() const {
    return StatusKiB("VmRSS");
}

// VmHWM is the kernel's high-water mark, so one call late in the run is enough, but it must come
// before the program ends. After that the peak reads 0 and nothing is recorded.
long Program::PeakMemoryKiB() {
    const long peak = StatusKiB("VmHWM");
    if (peak > 0) {
        ::testing::Test::RecordProperty("peak_memory_kib", std::to_string(peak));
        std::printf("The program's peak resident memory: %ld KiB\n", peak);
    }
    return peak;
}

// Moves on by one character after each match, so overlaps count: "aa" is found twice in "aaa". An
// empty text matches at every position, the end included, and gives the length plus one.
std::size_t Count(std::string_view in, std::string_view text) {
    std::size_t n = 0;
    for (auto at = in.find(text); at != std::string_view::npos; at = in.find(text, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace SystemRun
