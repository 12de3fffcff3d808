// The user folders: where the user root is (portable beside the executable, or global in the
// user's data folder), its standard sub-folders, the switch between the two roots, and the
// small path helpers that go with them. The root is fixed on first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Common::FS {

enum class PathType : std::uint32_t {
    UserDir = 0,     // the root itself
    LogDir = 1,      // "log"
    ShaderDir = 2,   // "shader"
    DataDir = 3,     // "data"
    CacheDir = 4,    // "cache"
    TrophyDir = 5,   // "trophy"
    SaveDataDir = 6, // "savedata"
};

enum class UserFolderMoveResult : std::uint32_t {
    None = 0,          // nothing asked, nothing needed, or the move worked
    TargetExisted = 1, // the asked-for root was already there; nothing moved
    Failed = 2,        // the move failed, or the asked-for root is still not in use
};

// Index 0 is the portable root's name, 1..6 the sub-folders, 7 the marker file.
inline constexpr std::string_view UserFolderNames[] = {
    "userdata", "log", "shader", "data", "cache", "trophy", "savedata", "global_userdata.txt",
};
inline constexpr std::string_view GlobalMarkerName = UserFolderNames[7];
inline constexpr std::string_view GlobalMarkerText =
    "Orvane keeps its files in this folder. The Paths tab of the launcher's Options brings them "
    "back beside the game.\n";

// Fixes the root (moving it when asked) and creates its folders; the first call of this or of
// any reader does it, later calls do nothing. Writes no log line. When no user root can be
// created at all, it prints one message to stderr and exits with 1.
void InitUserPaths();

// Throws std::out_of_range for a value that is not in the table (a programming error).
const std::filesystem::path& GetUserPath(PathType type);
std::string GetUserPathString(PathType type);
// Only for an existing directory; otherwise logs and keeps the old entry. Not thread-safe.
void SetUserPath(PathType type, const std::filesystem::path& new_path);

bool IsGlobalUserFolder();
UserFolderMoveResult GetUserFolderMoveResult();
// Why the portable root beside the executable was passed over for the global one; empty when
// it was not.
std::string GetPortableRootProblem();

// Asks the next start (see RelaunchSelf) to move the root: ORVANE_USER_FOLDER=global|portable.
void SetUserFolderModeEnv(bool global);
// Replaces this process by a new run of the same executable and arguments, without
// `dropped_option` and its value when one is named; false on failure.
bool RelaunchSelf(std::string_view dropped_option = {});

// The started file: the application image when APPIMAGE names one that holds this process's
// executable, else "/proc/self/exe"; empty when neither can be read.
std::filesystem::path GetExecutablePath();
// The executable's folder, or the outer folder of an unpacked application image.
std::filesystem::path GetExecutableDir();
// "Orvane" in XDG_DATA_HOME, else in $HOME/.local/share; empty when neither is usable.
std::filesystem::path GetGlobalDataDir();
// Creates `dir` with its parents and (re)writes the marker file in it; true when written.
bool WriteGlobalMarker(const std::filesystem::path& dir);

std::string PathToUtf8String(const std::filesystem::path& path);
// The path as a player reads it: inside `home` it starts with "~" instead. The one-argument
// form takes the HOME variable's folder.
std::string PathForDisplay(const std::filesystem::path& path, const std::filesystem::path& home);
std::string PathForDisplay(const std::filesystem::path& path);
// False, with a log line, for an empty path or one of 1024 bytes or more.
bool ValidatePath(const std::filesystem::path& path);

// The pieces of start-up, taking their inputs as arguments so they can be driven with any
// environment and folders.

// GetExecutablePath with given inputs: `appimage` is APPIMAGE's value (null when unset) and
// `running_exe` the target of "/proc/self/exe".
std::filesystem::path ExecutablePathFrom(const char* appimage,
                                         const std::filesystem::path& running_exe);
// GetExecutableDir for a given executable path (empty: the current folder).
std::filesystem::path ExecutableDirFor(const std::filesystem::path& exe_path);
// GetGlobalDataDir with given values of XDG_DATA_HOME and HOME (null when unset).
std::filesystem::path GlobalDataDirFrom(const char* xdg_data_home, const char* home);
// RelaunchSelf's argument list: `exe_path`, then every argument after the first of the
// zero-separated `cmdline`.
std::vector<std::string> RelaunchArguments(std::string_view cmdline,
                                           const std::filesystem::path& exe_path);
// `args` (the program first) without each `option VALUE` and `option=VALUE` before the first
// "--"; what comes after "--" is the game's.
std::vector<std::string> WithoutOption(std::vector<std::string> args, std::string_view option);

struct UserRootInputs {
    std::filesystem::path exe_dir;         // GetExecutableDir()
    std::filesystem::path global_root;     // GetGlobalDataDir(); empty: no global root
    std::optional<std::string> folder_env; // ORVANE_USER_FOLDER, when it was set
};

struct UserRootSetup {
    bool ok = false;
    bool global = false;
    UserFolderMoveResult move_result = UserFolderMoveResult::None;
    // The root and its six folders in table order; filled when ok.
    std::vector<std::pair<PathType, std::filesystem::path>> folders;
    // Why no root could be set up; empty when ok.
    std::string error;
    // Why the portable root could not be created, when the global one is used in its place.
    std::string portable_problem;
};

// Reads the executable's folder, the global root and, only when there is a global root,
// ORVANE_USER_FOLDER, which it then removes from the environment.
UserRootInputs ReadUserRootInputs();

// Picks the root (moving it when `folder_env` asks for the other one), then creates it and its
// folders. When the portable root cannot be created, the global root is used instead and
// `portable_problem` says why.
UserRootSetup SetUpUserRoot(const UserRootInputs& inputs);

} // namespace Common::FS
