/*
 * Decides whether user data lives beside the executable or in the per-user data folder, creates
 * that root with its subfolders, and moves it between the two places on request. The first access
 * to a user path does all of this once and keeps the result in one process-wide state; if no root
 * can be made, the process ends there. The getters read that state and SetUserPath changes its
 * table, without a lock. A change of place travels in an environment variable that survives
 * RelaunchSelf, and the next start carries it out before it builds its table.
 */
#include "common/path_util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_map>

#include <unistd.h>

#include "common/logging/log.h"

namespace Common::FS {

namespace {

namespace stdfs = std::filesystem;

// Set by SetUserFolderModeEnv, then read and removed by ReadUserRootInputs in the next start.
constexpr const char* UserFolderEnv = "ORVANE_USER_FOLDER";

// After construction only `table` changes, through SetUserPath; the other fields record how the
// start went.
struct UserPathState {
    std::unordered_map<PathType, stdfs::path> table;
    bool global = false;
    UserFolderMoveResult move_result = UserFolderMoveResult::None;
    std::string portable_problem;
};

// "Exists" as start-up means it: a status that cannot be read counts as absent.
bool UserPathPresent(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::exists(path, ec);
}

// Follows symbolic links; a path that cannot be examined counts as not being a regular file.
bool IsRegularFileNoThrow(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::is_regular_file(path, ec);
}

// The executable sits in "usr/bin" of an unpacked application image whose top holds "AppRun".
std::optional<stdfs::path> ImageTopOf(const stdfs::path& exe_path) {
    // For example, "/x/usr/bin/app" gives "/x" when "/x/AppRun" is a regular file. The names alone
    // are not enough, because a program installed in "/usr/bin" has the same shape.
    const stdfs::path bin = exe_path.parent_path();
    const stdfs::path usr = bin.parent_path();
    const stdfs::path top = usr.parent_path();
    if (bin.filename() == "bin" && usr.filename() == "usr" &&
        IsRegularFileNoThrow(top / "AppRun")) {
        return top;
    }
    return std::nullopt;
}

// The marker in the global root wins even when a portable folder exists. Without it an existing
// portable folder wins, then an existing global one; when neither exists the answer is portable.
// MoveUserRoot relies on this order when it writes or removes the marker.
bool DetectGlobalRoot(const stdfs::path& portable, const stdfs::path& global) {
    if (UserPathPresent(global / GlobalMarkerName)) {
        return true;
    }
    if (UserPathPresent(portable)) {
        return false;
    }
    return UserPathPresent(global);
}

// Resolves links in the part of the path that exists, so a target not made yet can be compared
// too. Without this, a link could hide that one root lies inside the other.
stdfs::path ResolvedForCompare(const stdfs::path& path) {
    std::error_code ec;
    stdfs::path resolved = stdfs::weakly_canonical(path, ec);
    if (ec) {
        resolved = stdfs::absolute(path, ec).lexically_normal();
    }
    return resolved;
}

// Compares whole path components: "/a/b/c" is inside "/a/b", but "/a/bc" is not. Equal paths count
// as inside.
bool IsSameOrInside(const stdfs::path& inner, const stdfs::path& outer) {
    auto it = inner.begin();
    for (auto part = outer.begin(); part != outer.end(); ++part, ++it) {
        if (part->empty()) {
            continue; // trailing separator
        }
        if (it == inner.end() || *it != *part) {
            return false;
        }
    }
    return true;
}

// Every entry of `source` has a twin of the same kind in `target`, files of the same size.
bool CopiedTreeMatches(const stdfs::path& source, const stdfs::path& target) {
    std::error_code ec;
    stdfs::recursive_directory_iterator it(source, ec);
    if (ec) {
        return false;
    }
    for (const stdfs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            return false;
        }
        const stdfs::path twin = target / it->path().lexically_relative(source);
        // Links are examined as links, because the copy keeps them as links. Neither a link's
        // destination nor a file's content is compared.
        const stdfs::file_status from = it->symlink_status(ec);
        if (ec) {
            return false;
        }
        const stdfs::file_status to = stdfs::symlink_status(twin, ec);
        if (ec || from.type() != to.type()) {
            return false;
        }
        if (stdfs::is_regular_file(from)) {
            const auto from_size = stdfs::file_size(it->path(), ec);
            if (ec) {
                return false;
            }
            const auto to_size = stdfs::file_size(twin, ec);
            if (ec || from_size != to_size) {
                return false;
            }
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check; the error is still in `ec` here.
    return !ec;
}

// NotStarted means the target was not made here and must be left alone. Failed means a partial
// copy made here remains for the caller to remove. Done means the copy was compared with the
// source, which may then be deleted.
enum class TreeCopy { NotStarted, Failed, Done };

// `target` must not exist yet; only a target made here is ever removed by the caller.
TreeCopy CopyUserTree(const stdfs::path& source, const stdfs::path& target) {
    std::error_code ec;
    // create_directory returns false for a folder that is already there, so one that appeared
    // after the caller's check is neither filled nor removed.
    if (!stdfs::create_directory(target, ec) || ec) {
        return TreeCopy::NotStarted;
    }
    stdfs::copy(source, target, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks,
                ec);
    if (ec || !CopiedTreeMatches(source, target)) {
        return TreeCopy::Failed;
    }
    return TreeCopy::Done;
}

// Moves the detected root to the wanted place; returns the global flag afterwards.
bool MoveUserRoot(const stdfs::path& portable, const stdfs::path& global, bool detected,
                  bool wanted, UserFolderMoveResult& result) {
    // `wanted` true means the global root, so the data goes from portable to global; false
    // reverses the direction.
    const stdfs::path& source = wanted ? portable : global;
    const stdfs::path& target = wanted ? global : portable;
    std::error_code ec;

    // An existing target is never merged or overwritten: both trees stay as they are, and only the
    // marker changes below. When neither root exists, nothing moves and `result` keeps its value.
    if (UserPathPresent(target)) {
        result = UserFolderMoveResult::TargetExisted;
    } else if (UserPathPresent(source)) {
        const stdfs::path source_real = ResolvedForCompare(source);
        const stdfs::path target_real = ResolvedForCompare(target);
        if (IsSameOrInside(target_real, source_real) || IsSameOrInside(source_real, target_real)) {
            // One root inside the other cannot be moved without eating itself.
            result = UserFolderMoveResult::Failed;
            return detected;
        }
        // An error here is overwritten by that of the rename, which fails as well if the parent is
        // missing.
        stdfs::create_directories(target.parent_path(), ec);
        stdfs::rename(source, target, ec);
        // A rename cannot cross file systems, so a failure falls back to copying. The source is
        // deleted only after the copy has been checked.
        if (ec) {
            switch (CopyUserTree(source, target)) {
            case TreeCopy::Done:
                stdfs::remove_all(source, ec);
                break;
            case TreeCopy::Failed:
                // The target was created by CopyUserTree, so removing it touches no earlier data;
                // the source is still complete.
                stdfs::remove_all(target, ec);
                [[fallthrough]];
            case TreeCopy::NotStarted:
                result = UserFolderMoveResult::Failed;
                return detected;
            }
        }
    }

    if (wanted) {
        WriteGlobalMarker(global);
    } else {
        // If the global root stays because the target existed, its marker would keep winning over
        // the portable folder.
        stdfs::remove(global / GlobalMarkerName, ec);
        // A move out of the global root carries the marker along, so it is removed from the
        // portable side too.
        stdfs::remove(portable / GlobalMarkerName, ec);
    }

    // Asks again what a start would pick instead of assuming success. If both roots exist and the
    // marker could not be written, the portable one still wins and the result becomes Failed.
    const bool now_global = DetectGlobalRoot(portable, global);
    if (now_global != wanted) {
        result = UserFolderMoveResult::Failed;
    }
    return now_global;
}

std::string UserFolderError(const stdfs::path& path, const std::error_code& ec) {
    return "\"" + path.string() + "\" (" + ec.message() + ")";
}

// Creates the root (with its parents when asked) and its six folders; empty on success.
std::string CreateUserFolders(const stdfs::path& root, bool with_parents,
                              std::vector<std::pair<PathType, stdfs::path>>& folders) {
    // SetUpUserRoot may call this a second time for another root; entries from the first attempt
    // must not remain.
    folders.clear();
    auto make = [](const stdfs::path& dir, bool parents) -> std::string {
        std::error_code ec;
        if (!UserPathPresent(dir)) {
            if (parents) {
                stdfs::create_directories(dir, ec);
            } else {
                stdfs::create_directory(dir, ec);
            }
            if (ec) {
                return UserFolderError(dir, ec);
            }
        }
        // Also catches a plain file in the folder's place. `ec` holds no error then, so the
        // message gets "not a directory" instead.
        if (!stdfs::is_directory(dir, ec)) {
            return UserFolderError(dir, ec ? ec : std::make_error_code(std::errc::not_a_directory));
        }
        return {};
    };
    if (std::string error = make(root, with_parents); !error.empty()) {
        return error;
    }
    folders.emplace_back(PathType::UserDir, root);
    // Relies on UserFolderNames being indexed by the PathType value, with the root's own name at 0
    // and SaveDataDir as the last folder to create.
    for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(PathType::SaveDataDir); ++i) {
        const stdfs::path dir = root / UserFolderNames[i];
        if (std::string error = make(dir, false); !error.empty()) {
            return error;
        }
        folders.emplace_back(static_cast<PathType>(i), dir);
    }
    return {};
}

UserPathState BuildUserPathState() {
    UserRootSetup setup = SetUpUserRoot(ReadUserRootInputs());
    if (!setup.ok) {
        // No log exists yet, and nothing can run without a user folder.
        std::fprintf(stderr, "Orvane: cannot create the user folder: %s\n", setup.error.c_str());
        std::exit(EXIT_FAILURE);
    }
    UserPathState state;
    state.global = setup.global;
    state.move_result = setup.move_result;
    state.portable_problem = std::move(setup.portable_problem);
    for (auto& [type, path] : setup.folders) {
        state.table.emplace(type, std::move(path));
    }
    return state;
}

// The static is built on first use, and the language lets one thread build it while others wait.
// That covers construction only, not later changes to the table.
UserPathState& UserPaths() {
    static UserPathState state = BuildUserPathState();
    return state;
}

} // namespace

UserRootInputs ReadUserRootInputs() {
    UserRootInputs inputs;
    inputs.exe_dir = GetExecutableDir();
    inputs.global_root = GetGlobalDataDir();
    // Without a global root there is nothing to switch to, so a request is not read and stays in
    // the environment.
    if (!inputs.global_root.empty()) {
        if (const char* value = std::getenv(UserFolderEnv)) {
            inputs.folder_env = value;
            ::unsetenv(UserFolderEnv); // a request is served once
        }
    }
    return inputs;
}

// Picks the root, carries out a requested move, then creates the folders. A failure, exceptions
// included, comes back in `error` and not as a throw, with no half-filled folder list.
UserRootSetup SetUpUserRoot(const UserRootInputs& inputs) {
    UserRootSetup setup;
    try {
        const stdfs::path portable = inputs.exe_dir / UserFolderNames[0];
        const stdfs::path& global = inputs.global_root;
        bool use_global = false;

        if (!global.empty()) {
            const stdfs::path exe_marker = inputs.exe_dir / GlobalMarkerName;
            // A marker beside the executable selects the global root. It is deleted only after its
            // twin has been written there, so a failed write leaves the choice for the next start.
            if (UserPathPresent(exe_marker) && WriteGlobalMarker(global)) {
                std::error_code ec;
                stdfs::remove(exe_marker, ec);
            }
            const bool detected = DetectGlobalRoot(portable, global);
            use_global = detected;
            if (inputs.folder_env) {
                // Any other text, even an empty one, asks for the portable root.
                const bool wanted = *inputs.folder_env == "global";
                if (wanted != detected) {
                    use_global =
                        MoveUserRoot(portable, global, detected, wanted, setup.move_result);
                }
            }
        }

        // No parents are created here: a global root chosen by now was seen to exist, and the
        // portable one hangs below the executable's folder.
        std::string error = CreateUserFolders(use_global ? global : portable, false, setup.folders);
        if (!error.empty() && !use_global && !global.empty()) {
            // A read-only install folder: the global root still works.
            const std::string fallback_error = CreateUserFolders(global, true, setup.folders);
            // On success the first error moves to `portable_problem`, so the start counts as good
            // but the reason for the fallback stays available. If both roots fail, the message
            // names both.
            if (fallback_error.empty()) {
                use_global = true;
                setup.portable_problem = std::move(error);
                error.clear();
            } else {
                error += ", nor " + fallback_error;
            }
        }
        setup.global = use_global;
        setup.ok = error.empty();
        setup.error = std::move(error);
        if (!setup.ok) {
            setup.folders.clear();
        }
    } catch (const std::exception& e) {
        setup = UserRootSetup{};
        setup.error = e.what();
    }
    return setup;
}

void InitUserPaths() {
    (void)UserPaths();
}

// The reference points into the table, so a later SetUserPath for the same type changes what its
// holder sees. A type without an entry makes `at` throw.
const std::filesystem::path& GetUserPath(PathType type) {
    return UserPaths().table.at(type);
}

std::string GetUserPathString(PathType type) {
    return PathToUtf8String(GetUserPath(type));
}

// The folder must exist already; otherwise the old entry stays and the error is only logged. The
// path is stored as given, so a relative one depends on the current folder.
void SetUserPath(PathType type, const std::filesystem::path& new_path) {
    std::error_code ec;
    if (!stdfs::is_directory(new_path, ec)) {
        LOG_ERROR(Common_Filesystem, "Filesystem object at new_path={} is not a directory",
                  PathToUtf8String(new_path));
        return;
    }
    UserPaths().table.insert_or_assign(type, new_path);
}

bool IsGlobalUserFolder() {
    return UserPaths().global;
}

UserFolderMoveResult GetUserFolderMoveResult() {
    return UserPaths().move_result;
}

std::string GetPortableRootProblem() {
    return UserPaths().portable_problem;
}

// Takes effect in the next start, because execv in RelaunchSelf passes the changed environment on.
// setenv must not run while another thread reads the environment.
void SetUserFolderModeEnv(bool global) {
    ::setenv(UserFolderEnv, global ? "global" : "portable", 1);
}

// Splits the NUL-separated command line and puts `exe_path` in place of its first entry. Empty
// arguments survive: "a", "", "b" becomes the executable's path, "", "b".
std::vector<std::string> RelaunchArguments(std::string_view cmdline,
                                           const std::filesystem::path& exe_path) {
    std::vector<std::string> args{exe_path.string()};
    bool first = true;
    std::size_t pos = 0;
    while (pos < cmdline.size()) {
        std::size_t end = cmdline.find('\0', pos);
        if (end == std::string_view::npos) {
            end = cmdline.size();
        }
        if (!first) {
            args.emplace_back(cmdline.substr(pos, end - pos));
        }
        first = false;
        pos = end + 1;
    }
    return args;
}

// Removes both spellings, "option value" and "option=value", up to "--". For "-p", the list app,
// -p, a.xml, -p=b, --, -p becomes app, --, -p. The index stays put after an erase, since the next
// argument has moved into that place.
std::vector<std::string> WithoutOption(std::vector<std::string> args, std::string_view option) {
    if (option.empty()) {
        return args;
    }
    const std::string joined = std::string{option} + "=";
    for (std::size_t i = 1; i < args.size();) {
        if (args[i] == "--") {
            break;
        }
        if (args[i] == option) {
            // Its value, unless the game's arguments begin there.
            const bool value = i + 1 < args.size() && args[i + 1] != "--";
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i + (value ? 2 : 1)));
        } else if (args[i].rfind(joined, 0) == 0) {
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return args;
}

// Replaces the running process, so it returns only on failure, and then with false. After a
// successful execv no destructors or exit handlers of this process run.
bool RelaunchSelf(std::string_view dropped_option) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const stdfs::path exe = GetExecutablePath();
    if (exe.empty()) {
        return false;
    }
    std::vector<std::string> args = WithoutOption(RelaunchArguments(cmdline, exe), dropped_option);
    // The pointers borrow the strings in `args`, which must stay alive and unchanged until execv.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // execv discards buffered stdio output, so it is written out first.
    std::fflush(nullptr);
    ::execv(exe.c_str(), argv.data());
    return false;
}

std::filesystem::path ExecutablePathFrom(const char* appimage,
                                         const std::filesystem::path& running_exe) {
    if (appimage != nullptr && *appimage != '\0' && !running_exe.empty()) {
        // A stale APPIMAGE inherited from some other image must not redirect us elsewhere.
        const stdfs::path image{appimage};
        std::error_code ec;
        // The image file is taken only if it is the running file itself or the running program
        // sits in an unpacked image layout.
        if (image.is_absolute() && IsRegularFileNoThrow(image) &&
            (stdfs::equivalent(image, running_exe, ec) || ImageTopOf(running_exe))) {
            return image;
        }
    }
    return running_exe;
}

// An unreadable link gives an empty path; RelaunchSelf then gives up and ExecutableDirFor uses the
// current folder.
std::filesystem::path GetExecutablePath() {
    std::error_code ec;
    stdfs::path running = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        running.clear();
    }
    return ExecutablePathFrom(std::getenv("APPIMAGE"), running);
}

std::filesystem::path ExecutableDirFor(const std::filesystem::path& exe_path) {
    if (exe_path.empty()) {
        std::error_code ec;
        return stdfs::current_path(ec);
    }
    // Inside an unpacked image the top folder counts, not its "usr/bin", so portable data lands
    // beside "AppRun".
    if (auto top = ImageTopOf(exe_path)) {
        return *top;
    }
    return exe_path.parent_path();
}

std::filesystem::path GetExecutableDir() {
    return ExecutableDirFor(GetExecutablePath());
}

// An absolute XDG_DATA_HOME comes first, then ".local/share" below an absolute HOME. An empty
// result means that there is no global root, and SetUpUserRoot then considers only the portable
// one.
std::filesystem::path GlobalDataDirFrom(const char* xdg_data_home, const char* home) {
    // Relative values are ignored, as the XDG rules say: they would move with the current folder.
    if (xdg_data_home != nullptr && *xdg_data_home != '\0') {
        const stdfs::path data_home{xdg_data_home};
        if (data_home.is_absolute()) {
            return data_home / "Orvane";
        }
    }
    if (home != nullptr && *home != '\0') {
        const stdfs::path home_dir{home};
        if (home_dir.is_absolute()) {
            return home_dir / ".local" / "share" / "Orvane";
        }
    }
    return {};
}

std::filesystem::path GetGlobalDataDir() {
    return GlobalDataDirFrom(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

// Returns true only when the whole text was written, flushed and closed without error, since a
// full disk may show only at the flush or close. SetUpUserRoot deletes the other marker on the
// strength of this.
bool WriteGlobalMarker(const std::filesystem::path& dir) {
    if (dir.empty()) {
        return false; // would land in the current folder
    }
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    const stdfs::path marker = dir / GlobalMarkerName;
    std::FILE* out = std::fopen(marker.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const std::size_t written =
        std::fwrite(GlobalMarkerText.data(), 1, GlobalMarkerText.size(), out);
    const bool flushed = std::fflush(out) == 0;
    const bool ok = written == GlobalMarkerText.size() && flushed && std::ferror(out) == 0;
    // fclose stands first so that the file is closed even when `ok` is already false.
    return std::fclose(out) == 0 && ok;
}

std::string PathToUtf8String(const std::filesystem::path& path) {
    return path.string();
}

// With home "/home/u", "/home/u/a/../b" becomes "~/b" and "/home/u" becomes "~". "/home/user2"
// gives "../user2" as its relative form and is returned unchanged. A home of "/" is refused, as it
// would shorten every absolute path.
std::string PathForDisplay(const std::filesystem::path& path, const std::filesystem::path& home) {
    const std::filesystem::path lexical = path.lexically_normal();
    const std::filesystem::path base = home.lexically_normal();
    if (base.empty() || !base.is_absolute() || base == base.root_path()) {
        return PathToUtf8String(path);
    }
    const std::filesystem::path inside = lexical.lexically_relative(base);
    if (inside.empty() || *inside.begin() == "..") {
        return PathToUtf8String(path);
    }
    return inside == "." ? std::string{"~"} : "~/" + PathToUtf8String(inside);
}

std::string PathForDisplay(const std::filesystem::path& path) {
    const char* home = std::getenv("HOME");
    return PathForDisplay(path,
                          home != nullptr ? std::filesystem::path{home} : std::filesystem::path{});
}

// Checks only the path's text, not whether anything exists there.
bool ValidatePath(const std::filesystem::path& path) {
    if (path.empty()) {
        LOG_ERROR(Common_Filesystem, "Input path is empty, path={}", PathToUtf8String(path));
        return false;
    }
    // The size counts bytes, not characters: 1023 pass, 1024 do not.
    if (path.native().size() >= 1024) {
        LOG_ERROR(Common_Filesystem, "Input path is too long, path={}", PathToUtf8String(path));
        return false;
    }
    return true;
}

} // namespace Common::FS
