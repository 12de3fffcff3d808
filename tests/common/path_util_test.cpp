#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace Common::FS;

// A relaunched copy of this program only reports how it was started, then ends.
const bool relaunch_probe_done = [] {
    const char* probe = std::getenv("ORVANE_TEST_RELAUNCH_PROBE");
    if (probe == nullptr) {
        return false;
    }
    std::error_code ec;
    const std::string cmdline = ::Test::ReadFile("/proc/self/cmdline");
    const std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
    ::Test::WriteFile(probe, exe + '\n' + cmdline);
    std::_Exit(0);
}();

const char* const MarkerName = "global_userdata.txt";

// One start-up scenario: the executable's folder "app" (portable root "app/userdata") and the
// global root "share/Orvane", both inside a temp folder.
class UserRootTest : public ::testing::Test {
protected:
    fs::path App() const {
        return tmp / "app";
    }
    fs::path Portable() const {
        return tmp / "app" / "userdata";
    }
    fs::path Global() const {
        return tmp / "share" / "Orvane";
    }
    void SetUp() override {
        fs::create_directories(App());
    }
    UserRootSetup Run(std::optional<std::string> env) const {
        return SetUpUserRoot({App(), Global(), std::move(env)});
    }
    // A root with a file of its own, so a move can be followed.
    static void MakeRoot(const fs::path& root, const std::string& tag, bool marker = false) {
        fs::create_directories(root / "data");
        ASSERT_TRUE(::Test::WriteFile(root / "data" / "tag.txt", tag));
        if (marker) {
            ASSERT_TRUE(::Test::WriteFile(root / MarkerName, "old marker"));
        }
    }
    static void ExpectFolders(const UserRootSetup& setup, const fs::path& root) {
        ASSERT_TRUE(setup.ok) << setup.error;
        ASSERT_EQ(setup.folders.size(), 7u);
        EXPECT_EQ(setup.folders[0], std::make_pair(PathType::UserDir, root));
        for (std::uint32_t i = 1; i < 7; ++i) {
            EXPECT_EQ(setup.folders[i].first, static_cast<PathType>(i));
            EXPECT_EQ(setup.folders[i].second, root / UserFolderNames[i]);
            EXPECT_TRUE(fs::is_directory(setup.folders[i].second)) << setup.folders[i].second;
        }
    }

    ::Test::TempDir tmp;
};

TEST_F(UserRootTest, DetectsTheRootInUse) {
    enum Where { Portable_, Global_ };
    const struct {
        const char* what;
        bool portable;
        bool global;
        bool global_marker;
        Where expected;
    } cases[] = {
        {"nothing yet", false, false, false, Portable_},
        {"both, no marker", true, true, false, Portable_},
        {"only global, no marker", false, true, false, Global_},
        {"marker wins over portable", true, true, true, Global_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp / "app");
        fs::remove_all(tmp / "share");
        fs::create_directories(App());
        if (c.portable) {
            MakeRoot(Portable(), "P");
        }
        if (c.global) {
            MakeRoot(Global(), "G", c.global_marker);
        }
        const UserRootSetup setup = Run(std::nullopt);
        EXPECT_EQ(setup.global, c.expected == Global_);
        EXPECT_EQ(setup.move_result, UserFolderMoveResult::None);
        ExpectFolders(setup, c.expected == Global_ ? Global() : Portable());
        EXPECT_EQ(fs::exists(Portable()), c.portable || c.expected == Portable_);
        EXPECT_EQ(fs::exists(Global()), c.global) << "never created unless in use";
    }
}

TEST_F(UserRootTest, MarkerBesideTheExecutableMovesIntoTheGlobalRoot) {
    MakeRoot(Portable(), "P");
    ASSERT_TRUE(::Test::WriteFile(App() / MarkerName, "placed by hand"));
    const UserRootSetup setup = Run(std::nullopt);
    EXPECT_TRUE(setup.global);
    ExpectFolders(setup, Global());
    EXPECT_FALSE(fs::exists(App() / MarkerName));
    EXPECT_EQ(::Test::ReadFile(Global() / MarkerName), GlobalMarkerText);
    EXPECT_EQ(::Test::ReadFile(Portable() / "data" / "tag.txt"), "P") << "left alone";
}

TEST_F(UserRootTest, MovesToTheAskedForRoot) {
    // To the global root: one rename, marker written.
    MakeRoot(Portable(), "P");
    UserRootSetup setup = Run("global");
    EXPECT_TRUE(setup.global);
    EXPECT_EQ(setup.move_result, UserFolderMoveResult::None);
    ExpectFolders(setup, Global());
    EXPECT_FALSE(fs::exists(Portable()));
    EXPECT_EQ(::Test::ReadFile(Global() / "data" / "tag.txt"), "P");
    EXPECT_EQ(::Test::ReadFile(Global() / MarkerName), GlobalMarkerText);

    // And back: every value but exactly "global" asks for the portable root.
    for (const char* value : {"Global", "portable", "", "anything"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(fs::exists(Global() / MarkerName));
        setup = Run(value);
        EXPECT_FALSE(setup.global);
        EXPECT_EQ(setup.move_result, UserFolderMoveResult::None);
        ExpectFolders(setup, Portable());
        EXPECT_FALSE(fs::exists(Global()));
        EXPECT_FALSE(fs::exists(Portable() / MarkerName)) << "the marker that came along";
        EXPECT_EQ(::Test::ReadFile(Portable() / "data" / "tag.txt"), "P");
        ASSERT_TRUE(Run("global").global);
    }
}

TEST_F(UserRootTest, AskedForRootAlreadyThere) {
    // Global asked, both exist without marker (portable in use): nothing moves.
    MakeRoot(Portable(), "P");
    MakeRoot(Global(), "G");
    UserRootSetup setup = Run("global");
    EXPECT_TRUE(setup.global);
    EXPECT_EQ(setup.move_result, UserFolderMoveResult::TargetExisted);
    EXPECT_EQ(::Test::ReadFile(Portable() / "data" / "tag.txt"), "P");
    EXPECT_EQ(::Test::ReadFile(Global() / "data" / "tag.txt"), "G");
    EXPECT_EQ(::Test::ReadFile(Global() / MarkerName), GlobalMarkerText);

    // Portable asked while the global root is in use: the marker goes, nothing moves.
    setup = Run("portable");
    EXPECT_FALSE(setup.global);
    EXPECT_EQ(setup.move_result, UserFolderMoveResult::TargetExisted);
    EXPECT_FALSE(fs::exists(Global() / MarkerName));
    EXPECT_EQ(::Test::ReadFile(Portable() / "data" / "tag.txt"), "P");
    EXPECT_EQ(::Test::ReadFile(Global() / "data" / "tag.txt"), "G");
}

TEST_F(UserRootTest, RootAlreadyInUseTouchesNothing) {
    MakeRoot(Global(), "G", true);
    const auto before = fs::last_write_time(Global() / MarkerName);
    UserRootSetup setup = Run("global");
    EXPECT_TRUE(setup.global);
    EXPECT_EQ(setup.move_result, UserFolderMoveResult::None);
    EXPECT_EQ(::Test::ReadFile(Global() / MarkerName), "old marker");
    EXPECT_EQ(fs::last_write_time(Global() / MarkerName), before);
    EXPECT_FALSE(fs::exists(Portable()));

    // Nothing anywhere: the asked-for global root is simply started with its marker.
    fs::remove_all(tmp / "share");
    setup = Run("global");
    EXPECT_TRUE(setup.global);
    EXPECT_EQ(setup.move_result, UserFolderMoveResult::None);
    ExpectFolders(setup, Global());
    EXPECT_FALSE(fs::exists(Portable()));
}

TEST_F(UserRootTest, NoGlobalRootMeansPortable) {
    ASSERT_TRUE(::Test::WriteFile(App() / MarkerName, "x"));
    const UserRootSetup setup = SetUpUserRoot({App(), {}, "global"});
    EXPECT_FALSE(setup.global);
    EXPECT_EQ(setup.move_result, UserFolderMoveResult::None);
    ExpectFolders(setup, Portable());
    EXPECT_TRUE(fs::exists(App() / MarkerName)) << "no global root to move it to";
}

TEST_F(UserRootTest, NestedRootsAreNotMoved) {
    // The global root inside the portable one: a move would copy the folder into itself.
    const fs::path inner = Portable() / "nested" / "Orvane";
    MakeRoot(Portable(), "P");
    const UserRootSetup setup = SetUpUserRoot({App(), inner, "global"});
    EXPECT_FALSE(setup.global);
    EXPECT_EQ(setup.move_result, UserFolderMoveResult::Failed);
    ExpectFolders(setup, Portable());
    EXPECT_EQ(::Test::ReadFile(Portable() / "data" / "tag.txt"), "P");
    EXPECT_FALSE(fs::exists(inner));
}

// A temp folder on another file system than the system temp folder, when there is one.
class OtherFileSystem {
public:
    OtherFileSystem() {
        struct stat tmp_st {
        }, shm_st{};
        if (::stat(fs::temp_directory_path().c_str(), &tmp_st) != 0 ||
            ::stat("/dev/shm", &shm_st) != 0 || tmp_st.st_dev == shm_st.st_dev) {
            return;
        }
        std::string pattern = "/dev/shm/orvane-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            root = pattern;
        }
    }
    ~OtherFileSystem() {
        std::error_code ec;
        if (!root.empty()) {
            fs::remove_all(root, ec);
        }
    }
    fs::path root;
};

TEST_F(UserRootTest, MoveAcrossFileSystemsCopies) {
    OtherFileSystem other;
    if (other.root.empty()) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const fs::path global = other.root / "share" / "Orvane";
    MakeRoot(Portable(), "P");
    fs::create_directories(Portable() / "savedata" / "deep" / "er");
    ASSERT_TRUE(::Test::WriteFile(Portable() / "savedata" / "deep" / "er" / "save.bin",
                                  std::string(200000, 's')));
    fs::create_symlink("data/tag.txt", Portable() / "link");

    const UserRootSetup setup = SetUpUserRoot({App(), global, "global"});
    EXPECT_TRUE(setup.global);
    EXPECT_EQ(setup.move_result, UserFolderMoveResult::None);
    ExpectFolders(setup, global);
    EXPECT_FALSE(fs::exists(Portable()));
    EXPECT_EQ(::Test::ReadFile(global / "data" / "tag.txt"), "P");
    EXPECT_EQ(fs::file_size(global / "savedata" / "deep" / "er" / "save.bin"), 200000u);
    EXPECT_EQ(fs::read_symlink(global / "link"), "data/tag.txt");
    EXPECT_EQ(::Test::ReadFile(global / MarkerName), GlobalMarkerText);
}

TEST_F(UserRootTest, FailedCopyKeepsTheSourceAndRemovesThePartialTarget) {
    OtherFileSystem other;
    if (other.root.empty()) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const fs::path global = other.root / "share" / "Orvane";
    MakeRoot(Portable(), "P");
    ASSERT_TRUE(::Test::WriteFile(Portable() / "a-first.bin", "copied before the failure"));
    // A pipe cannot be copied, so the copy stops part-way.
    ASSERT_EQ(::mkfifo((Portable() / "data" / "pipe").c_str(), 0600), 0);

    const UserRootSetup setup = SetUpUserRoot({App(), global, "global"});
    EXPECT_FALSE(setup.global);
    EXPECT_EQ(setup.move_result, UserFolderMoveResult::Failed);
    ExpectFolders(setup, Portable());
    EXPECT_EQ(::Test::ReadFile(Portable() / "data" / "tag.txt"), "P");
    EXPECT_EQ(::Test::ReadFile(Portable() / "a-first.bin"), "copied before the failure");
    EXPECT_TRUE(fs::is_fifo(Portable() / "data" / "pipe"));
    EXPECT_FALSE(fs::exists(global));
}

TEST_F(UserRootTest, UncreatablePortableRootFallsBackToGlobal) {
    // A file where the portable root belongs (a read-only install folder looks the same).
    ASSERT_TRUE(::Test::WriteFile(Portable(), "not a folder"));
    UserRootSetup setup = Run(std::nullopt);
    EXPECT_TRUE(setup.global);
    ExpectFolders(setup, Global());
    EXPECT_EQ(::Test::ReadFile(Portable()), "not a folder");
    // Said, so that the player knows the portable settings and saves are not the ones in use.
    EXPECT_NE(setup.portable_problem.find("\"" + Portable().string() + "\""), std::string::npos)
        << setup.portable_problem;

    // A file in place of one of the six folders counts the same.
    fs::remove(Portable());
    fs::remove_all(tmp / "share");
    MakeRoot(Portable(), "P");
    ASSERT_TRUE(::Test::WriteFile(Portable() / "shader", "in the way"));
    setup = Run(std::nullopt);
    EXPECT_TRUE(setup.global);
    ExpectFolders(setup, Global());
    EXPECT_EQ(::Test::ReadFile(Portable() / "data" / "tag.txt"), "P");
    EXPECT_NE(setup.portable_problem.find((Portable() / "shader").string()), std::string::npos)
        << setup.portable_problem;

    // A portable root in use says nothing.
    fs::remove(Portable() / "shader");
    EXPECT_EQ(Run(std::nullopt).portable_problem, "");
}

TEST_F(UserRootTest, NoUsableRootIsAnError) {
    ASSERT_TRUE(::Test::WriteFile(Portable(), "not a folder"));
    ASSERT_TRUE(::Test::WriteFile(tmp / "share", "not a folder either"));
    UserRootSetup setup = Run(std::nullopt);
    EXPECT_FALSE(setup.ok);
    EXPECT_TRUE(setup.folders.empty());
    EXPECT_NE(setup.error.find(Portable().string()), std::string::npos) << setup.error;
    EXPECT_NE(setup.error.find(Global().string()), std::string::npos) << setup.error;

    // The global root in use but broken: no fallback to a portable root the player left.
    fs::remove(Portable());
    fs::remove(tmp / "share");
    MakeRoot(Global(), "G", true);
    ASSERT_TRUE(::Test::WriteFile(Global() / "cache", "in the way"));
    setup = Run(std::nullopt);
    EXPECT_FALSE(setup.ok);
    EXPECT_NE(setup.error.find((Global() / "cache").string()), std::string::npos) << setup.error;
    EXPECT_FALSE(fs::exists(Portable()));
}

TEST_F(UserRootTest, ReadOnlyInstallFolder) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    fs::permissions(App(), fs::perms::owner_read | fs::perms::owner_exec);
    const UserRootSetup setup = Run(std::nullopt);
    fs::permissions(App(), fs::perms::owner_all);
    EXPECT_TRUE(setup.global);
    ExpectFolders(setup, Global());
}

// Runs a copy of this program with the given environment assignments; the user root is set up
// at its first use, which the one test run makes.
int RunCopy(const fs::path& copy, const std::string& env, std::string& err) {
    const fs::path err_file = copy.parent_path() / "stderr.txt";
    const std::string command = "env -u APPIMAGE -u XDG_DATA_HOME -u ORVANE_USER_FOLDER " + env +
                                " '" + copy.string() +
                                "' --gtest_filter=UserPaths.ProcessTableAfterStart >/dev/null 2>'" +
                                err_file.string() + "'";
    const int status = std::system(command.c_str());
    err = ::Test::ReadFile(err_file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(UserRootTest, StartWithoutAnyUsableRootExitsWithOneMessage) {
    const fs::path copy = App() / "program";
    fs::copy_file("/proc/self/exe", copy);
    fs::permissions(copy, fs::perms::owner_all);
    ASSERT_TRUE(::Test::WriteFile(Portable(), "not a folder"));
    ASSERT_TRUE(::Test::WriteFile(tmp / "home", "not a folder either"));

    std::string err;
    EXPECT_EQ(RunCopy(copy, "HOME='" + (tmp / "home").string() + "'", err), 1);
    EXPECT_EQ(err.rfind("Orvane: cannot create the user folder: \"" + Portable().string(), 0), 0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // With a home folder the same start falls back to the global root.
    fs::remove(tmp / "home");
    fs::create_directory(tmp / "home");
    EXPECT_EQ(RunCopy(copy, "HOME='" + (tmp / "home").string() + "'", err), 0) << err;
    EXPECT_TRUE(fs::is_directory(tmp / "home" / ".local" / "share" / "Orvane" / "savedata"));
}

TEST(UserRootInputsTest, TheRequestIsConsumedOnlyWithAGlobalRoot) {
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& v) {
        v ? ::setenv(name, v->c_str(), 1) : ::unsetenv(name);
    };
    const auto home = saved("HOME");
    const auto xdg = saved("XDG_DATA_HOME");

    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    SetUserFolderModeEnv(true);
    UserRootInputs inputs = ReadUserRootInputs();
    EXPECT_TRUE(inputs.global_root.empty());
    EXPECT_FALSE(inputs.folder_env);
    ASSERT_NE(std::getenv("ORVANE_USER_FOLDER"), nullptr);
    EXPECT_STREQ(std::getenv("ORVANE_USER_FOLDER"), "global");

    ::setenv("XDG_DATA_HOME", "", 1);
    ::setenv("HOME", "/home/someone", 1);
    SetUserFolderModeEnv(false);
    inputs = ReadUserRootInputs();
    EXPECT_EQ(inputs.global_root, fs::path("/home/someone/.local/share/Orvane"));
    EXPECT_EQ(inputs.folder_env, "portable");
    EXPECT_EQ(std::getenv("ORVANE_USER_FOLDER"), nullptr);
    EXPECT_EQ(inputs.exe_dir, GetExecutableDir());

    restore("HOME", home);
    restore("XDG_DATA_HOME", xdg);
}

TEST(GlobalDataDir, FromTheEnvironment) {
    const struct {
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/data", "/home/u", "/data/Orvane"},
        {"", "/home/u", "/home/u/.local/share/Orvane"},
        {nullptr, "/home/u", "/home/u/.local/share/Orvane"},
        {"relative/data", "/home/u", "/home/u/.local/share/Orvane"},
        {"/data", nullptr, "/data/Orvane"},
        {nullptr, nullptr, ""},
        {"", "", ""},
        {nullptr, "relative-home", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GlobalDataDirFrom(c.xdg, c.home), fs::path(c.expected))
            << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
    }
}

TEST(ExecutablePath, ApplicationImageIsTrustedOnlyWhenItHoldsTheExecutable) {
    ::Test::TempDir tmp;
    // An unpacked image: top/AppRun and top/usr/bin/orvane.
    const fs::path top = tmp / "mount";
    fs::create_directories(top / "usr" / "bin");
    ASSERT_TRUE(::Test::WriteFile(top / "AppRun", "#!"));
    ASSERT_TRUE(::Test::WriteFile(top / "usr" / "bin" / "orvane", "elf"));
    const fs::path in_image = top / "usr" / "bin" / "orvane";
    const fs::path image = tmp / "Orvane.AppImage";
    ASSERT_TRUE(::Test::WriteFile(image, "image"));
    fs::create_directories(tmp / "plain");
    const fs::path plain = tmp / "plain" / "orvane";
    ASSERT_TRUE(::Test::WriteFile(plain, "elf"));

    const std::string image_text = image.string();
    const std::string folder_text = tmp.path().string();
    const std::string missing_text = (tmp / "gone.AppImage").string();
    const struct {
        const char* what;
        const char* appimage;
        fs::path running;
        fs::path expected;
    } cases[] = {
        {"unset", nullptr, plain, plain},
        {"empty", "", in_image, in_image},
        {"image holding us", image_text.c_str(), in_image, image},
        {"stale: we do not run from an image", image_text.c_str(), plain, plain},
        {"the image file is us", image_text.c_str(), image, image},
        {"missing file", missing_text.c_str(), in_image, in_image},
        {"a folder", folder_text.c_str(), in_image, in_image},
        {"relative", "Orvane.AppImage", in_image, in_image},
        {"nothing running", image_text.c_str(), fs::path{}, fs::path{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExecutablePathFrom(c.appimage, c.running), c.expected) << c.what;
    }
}

TEST(ExecutablePath, FolderOfTheExecutable) {
    ::Test::TempDir tmp;
    fs::create_directories(tmp / "img" / "usr" / "bin");
    ASSERT_TRUE(::Test::WriteFile(tmp / "img" / "AppRun", "#!"));
    fs::create_directories(tmp / "dirrun" / "usr" / "bin");
    fs::create_directories(tmp / "dirrun" / "AppRun");
    fs::create_directories(tmp / "case" / "Usr" / "bin");
    ASSERT_TRUE(::Test::WriteFile(tmp / "case" / "AppRun", "#!"));
    fs::create_directories(tmp / "linked" / "usr" / "bin");
    ASSERT_TRUE(::Test::WriteFile(tmp / "apprun-target", "#!"));
    fs::create_symlink(tmp / "apprun-target", tmp / "linked" / "AppRun");

    EXPECT_EQ(ExecutableDirFor(tmp / "img" / "usr" / "bin" / "orvane"), tmp / "img");
    EXPECT_EQ(ExecutableDirFor(tmp / "linked" / "usr" / "bin" / "orvane"), tmp / "linked");
    EXPECT_EQ(ExecutableDirFor(tmp / "dirrun" / "usr" / "bin" / "orvane"),
              tmp / "dirrun" / "usr" / "bin");
    EXPECT_EQ(ExecutableDirFor(tmp / "case" / "Usr" / "bin" / "orvane"),
              tmp / "case" / "Usr" / "bin");
    EXPECT_EQ(ExecutableDirFor(tmp / "Orvane.AppImage"), tmp.path());
    EXPECT_EQ(ExecutableDirFor({}), fs::current_path());

    // This program has no image around it.
    EXPECT_EQ(GetExecutablePath(), fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(GetExecutableDir(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(Relaunch, ArgumentList) {
    using namespace std::string_literals;
    const fs::path exe = "/opt/orvane/orvane";
    EXPECT_EQ(RelaunchArguments("old-name\0-a\0\0two words\0"s, exe),
              (std::vector<std::string>{exe.string(), "-a", "", "two words"}));
    EXPECT_EQ(RelaunchArguments("old-name\0last-unterminated"s, exe),
              (std::vector<std::string>{exe.string(), "last-unterminated"}));
    EXPECT_EQ(RelaunchArguments("old-name\0"s, exe), (std::vector<std::string>{exe.string()}));
    EXPECT_EQ(RelaunchArguments("", exe), (std::vector<std::string>{exe.string()}));
}

TEST(Relaunch, AnOptionIsDroppedWithItsValueBeforeTheGamesArguments) {
    using List = std::vector<std::string>;
    struct Case {
        List args;
        List left;
    };
    const Case cases[] = {
        {{"orvane", "--game", "/g", "-f", "true"}, {"orvane", "-f", "true"}},
        {{"orvane", "--game=/g", "--game", "/h"}, {"orvane"}},
        // A name that only begins the same is another option.
        {{"orvane", "--gamepad", "1", "--game-x=2"}, {"orvane", "--gamepad", "1", "--game-x=2"}},
        // The game's own arguments stay, whatever they look like.
        {{"orvane", "--", "--game", "/g"}, {"orvane", "--", "--game", "/g"}},
        // An option without its value goes alone.
        {{"orvane", "-nolauncher", "--game"}, {"orvane", "-nolauncher"}},
        {{"orvane", "--game", "--", "x"}, {"orvane", "--", "x"}},
        // The program's own path is never an option.
        {{"--game", "--game", "/g"}, {"--game"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithoutOption(c.args, "--game"), c.left) << c.args.size();
    }
    EXPECT_EQ(WithoutOption({"orvane", "--game", "/g"}, ""), (List{"orvane", "--game", "/g"}));
}

TEST(Relaunch, ReplacesTheProcessWithTheSameProgramAndArguments) {
    ::Test::TempDir tmp;
    const fs::path probe = tmp / "probe.txt";
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::setenv("ORVANE_TEST_RELAUNCH_PROBE", probe.c_str(), 1);
        RelaunchSelf();
        std::_Exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string seen = ::Test::ReadFile(probe);
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string cmdline = ::Test::ReadFile("/proc/self/cmdline");
    const std::string args_after_first = cmdline.substr(cmdline.find('\0'));
    EXPECT_EQ(seen, exe + '\n' + exe + args_after_first);
}

TEST(UserPaths, ProcessTableAfterStart) {
    const fs::path& root = GetUserPath(PathType::UserDir);
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(IsGlobalUserFolder(), root == GetGlobalDataDir());
    EXPECT_EQ(GetUserFolderMoveResult(), UserFolderMoveResult::None);
    EXPECT_EQ(GetUserPath(PathType::SaveDataDir), root / "savedata");
    EXPECT_EQ(GetUserPathString(PathType::CacheDir), (root / "cache").string());
    for (auto type : {PathType::ShaderDir, PathType::DataDir, PathType::TrophyDir}) {
        EXPECT_TRUE(fs::is_directory(GetUserPath(type)));
        EXPECT_EQ(GetUserPath(type).parent_path(), root);
    }
    EXPECT_THROW(GetUserPath(static_cast<PathType>(7)), std::out_of_range);
    InitUserPaths(); // a second call changes nothing
    EXPECT_EQ(&GetUserPath(PathType::UserDir), &root);
}

class PathLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_log_dir = GetUserPath(PathType::LogDir);
        SetUserPath(PathType::LogDir, logs.path());
        Common::Log::SetSettingsSource([] {
            Common::Log::Settings s;
            s.skip_duplicate = false;
            return s;
        });
        Common::Log::Initialize("log.txt");
    }
    void TearDown() override {
        Common::Log::Shutdown();
        Common::Log::SetSettingsSource(nullptr);
        SetUserPath(PathType::LogDir, old_log_dir);
    }
    std::string Logged() {
        Common::Log::Flush();
        return ::Test::ReadFile(logs / "log.txt");
    }

    fs::path old_log_dir;
    ::Test::TempDir logs;
    ::Test::TempDir tmp;
};

TEST_F(PathLogTest, SetUserPathTakesOnlyFolders) {
    const fs::path old_shader = GetUserPath(PathType::ShaderDir);
    SetUserPath(PathType::ShaderDir, tmp.path());
    EXPECT_EQ(GetUserPath(PathType::ShaderDir), tmp.path());

    ASSERT_TRUE(::Test::WriteFile(tmp / "file", "x"));
    SetUserPath(PathType::ShaderDir, tmp / "file");
    SetUserPath(PathType::ShaderDir, tmp / "missing");
    EXPECT_EQ(GetUserPath(PathType::ShaderDir), tmp.path());
    const std::string text = Logged();
    EXPECT_NE(text.find("[Common.Filesystem] <Error>"), std::string::npos) << text;
    EXPECT_NE(text.find("Filesystem object at new_path=" + (tmp / "file").string() +
                        " is not a directory"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("new_path=" + (tmp / "missing").string()), std::string::npos);

    SetUserPath(PathType::ShaderDir, old_shader);
}

TEST_F(PathLogTest, ValidatePathLength) {
    const std::string long_1023 = "/" + std::string(1022, 'a');
    const std::string long_1024 = "/" + std::string(1023, 'a');
    EXPECT_TRUE(ValidatePath(long_1023));
    EXPECT_FALSE(ValidatePath(long_1024));
    EXPECT_FALSE(ValidatePath(fs::path{}));
    EXPECT_TRUE(ValidatePath("relative/ok"));
    const std::string text = Logged();
    EXPECT_NE(text.find("Input path is too long, path=" + long_1024 + "\n"), std::string::npos);
    EXPECT_NE(text.find("Input path is empty, path=\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(long_1023 + "\n"), std::string::npos);
}

TEST(GlobalMarker, WritesTheNote) {
    ::Test::TempDir tmp;
    const fs::path dir = tmp / "a" / "b" / "Orvane";
    EXPECT_TRUE(WriteGlobalMarker(dir));
    EXPECT_EQ(::Test::ReadFile(dir / "global_userdata.txt"), GlobalMarkerText);
    ASSERT_TRUE(::Test::WriteFile(dir / "global_userdata.txt", std::string(500, 'x')));
    EXPECT_TRUE(WriteGlobalMarker(dir));
    EXPECT_EQ(::Test::ReadFile(dir / "global_userdata.txt"), GlobalMarkerText);

    ASSERT_TRUE(::Test::WriteFile(tmp / "file", "x"));
    EXPECT_FALSE(WriteGlobalMarker(tmp / "file"));
    EXPECT_FALSE(WriteGlobalMarker(tmp / "file" / "below"));
    EXPECT_FALSE(WriteGlobalMarker({}));
    EXPECT_FALSE(fs::exists("global_userdata.txt"));
}

TEST(UserFolderModeEnv, SetsTheRequest) {
    SetUserFolderModeEnv(true);
    EXPECT_STREQ(std::getenv("ORVANE_USER_FOLDER"), "global");
    SetUserFolderModeEnv(false);
    EXPECT_STREQ(std::getenv("ORVANE_USER_FOLDER"), "portable");
    ::unsetenv("ORVANE_USER_FOLDER");
}

TEST(PathForDisplay, TheHomeFolderIsATilde) {
    const struct {
        const char* path;
        const char* home;
        const char* shown;
    } cases[] = {
        {"/home/ann/.local/share/Orvane/screenshots", "/home/ann",
         "~/.local/share/Orvane/screenshots"},
        {"/home/ann/", "/home/ann", "~"},
        {"/home/ann/x", "/home/ann/", "~/x"},
        // Only whole folder names: another user beside, or outside the home folder.
        {"/home/anna/x", "/home/ann", "/home/anna/x"},
        {"/tmp/x", "/home/ann", "/tmp/x"},
        // No home to speak of.
        {"/home/ann/x", "", "/home/ann/x"},
        {"/home/ann/x", "/", "/home/ann/x"},
        {"/home/ann/x", "relative", "/home/ann/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathForDisplay(c.path, c.home), c.shown) << c.path << " in " << c.home;
    }
}

} // namespace
