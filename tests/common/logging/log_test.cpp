#include <string>
#include <thread>

#include "common/thread.h"
#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "support/test_support.h"

namespace {

using namespace Common::Log;

// Logging is process-wide: each test points the log folder at a fresh temp folder, installs
// its own settings and starts the loggers anew.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Common::FS::SetUserPath(Common::FS::PathType::LogDir, dir.path());
        Start();
    }
    void TearDown() override {
        Shutdown();
        SetSettingsSource(nullptr);
        for (auto& level : class_levels) {
            level.store(Level::Trace);
        }
    }
    void Start() {
        SetSettingsSource([this] { return settings; });
        Initialize("log.txt");
    }
    std::string Text() {
        Flush();
        return ::Test::ReadFile(dir / "log.txt");
    }

    ::Test::TempDir dir;
    Settings settings = [] {
        Settings s;
        s.skip_duplicate = false;
        return s;
    }();
};

TEST(LogNames, ClassAndLevelNames) {
    EXPECT_EQ(GetLogClassName(Class::Log), "Log");
    EXPECT_EQ(GetLogClassName(Class::Render_Vulkan), "Render.Vulkan");
    EXPECT_EQ(GetLogClassName(static_cast<Class>(103)), "Render.Vulkan");
    EXPECT_EQ(GetLogClassName(static_cast<Class>(110)), "Tty");
    EXPECT_EQ(GetLogClassName(static_cast<Class>(111)), "Count");
    EXPECT_EQ(GetLogClassName(static_cast<Class>(112)), "Unknown");
    EXPECT_EQ(GetLogClassName(static_cast<Class>(255)), "Unknown");
    EXPECT_EQ(GetLevelName(Level::Warning), "Warning");
}

TEST(LogNames, ParseLevel) {
    const std::pair<const char*, Level> cases[] = {
        {"trace", Level::Trace},  {"DEBUG", Level::Debug}, {"Info", Level::Info},
        {"warn", Level::Warning}, {"err", Level::Error},   {"critical", Level::Critical},
        {"off", Level::Off},      {"", Level::Off},        {"verbose", Level::Off},
    };
    for (const auto& [name, level] : cases) {
        EXPECT_EQ(ParseLevel(name), level) << name;
    }
}

TEST(LogNames, NoLoggersNoOutputAndNoFormatting) {
    Shutdown();
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    LOG_INFO(Core, "before start-up {}", count());
    EXPECT_EQ(evaluated, 1); // level allows it: the arguments are evaluated, nothing is written
    class_levels[static_cast<std::size_t>(Class::Core)] = Level::Off;
    LOG_CRITICAL(Core, "filtered {}", count());
    EXPECT_EQ(evaluated, 1);
    class_levels[static_cast<std::size_t>(Class::Core)] = Level::Trace;
}

TEST_F(LogTest, LineFormat) {
    Common::SetCurrentThreadName("LineFormatT");
    const std::string long_message(600, 'm');
    FmtLogMessage(Class::Lib_Kernel, Level::Warning, "/a/b/c/file.cpp", 42, "operator()", "{}",
                  long_message);
    FmtLogMessage(Class::Core, Level::Info, "plain.cpp", 7, "operator()extra", "x");
    FmtLogMessage(Class::Core, Level::Info, "dir/", 8, "Fn", "y");
    const std::string text = Text();
    EXPECT_NE(text.find("[Lib.Kernel] <Warning> (LineFormatT) file.cpp:42 lambda: " + long_message +
                        "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Core] <Info> (LineFormatT) plain.cpp:7 operator()extra: x\n"),
              std::string::npos);
    EXPECT_NE(text.find("[Core] <Info> (LineFormatT) :8 Fn: y\n"), std::string::npos);
}

TEST_F(LogTest, FilterSetsLevels) {
    settings.filter = "Render.Vulkan:debug *:warning Core:CRITICAL core:trace Input:";
    Configure("log.txt", false);
    EXPECT_EQ(class_levels[static_cast<std::size_t>(Class::Render_Vulkan)], Level::Debug);
    EXPECT_EQ(class_levels[static_cast<std::size_t>(Class::Core)], Level::Critical);
    EXPECT_EQ(class_levels[static_cast<std::size_t>(Class::Input)], Level::Off);
    EXPECT_EQ(class_levels[static_cast<std::size_t>(Class::Loader)], Level::Warning);

    LOG_DEBUG(Render_Vulkan, "at its level");
    LOG_TRACE(Render_Vulkan, "one below");
    LOG_ERROR(Core, "below critical");
    const std::string text = Text();
    EXPECT_NE(text.find("at its level"), std::string::npos);
    EXPECT_EQ(text.find("one below"), std::string::npos);
    EXPECT_EQ(text.find("below critical"), std::string::npos);
}

TEST_F(LogTest, BadFilterPiecesAreReportedOnce) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"Core", 1}, {"Core:a:b", 1}, {"Core:info ", 1}, {"Core:info  Loader:info", 1}, {"", 0},
    };
    for (const auto& [filter, bad] : cases) {
        const std::size_t before = Text().size();
        UpdateLogLevels(filter);
        const std::string text = Text().substr(before);
        std::size_t found = 0;
        for (auto pos = text.find("bad log filter provided"); pos != std::string::npos;
             pos = text.find("bad log filter provided", pos + 1)) {
            ++found;
        }
        EXPECT_EQ(found, bad) << '"' << filter << '"';
    }
}

TEST_F(LogTest, MistypedLevelsKeepTheDefaultAndWarn) {
    settings.filter = "*:inof Core:debug Loader:warnign";
    settings.flush_level = "sometimes";
    Configure("log.txt", false);
    EXPECT_EQ(class_levels[static_cast<std::size_t>(Class::Core)], Level::Debug);
    EXPECT_EQ(class_levels[static_cast<std::size_t>(Class::Loader)], Level::Info);
    EXPECT_EQ(class_levels[static_cast<std::size_t>(Class::Input)], Level::Info);
    LOG_INFO(Input, "still heard");
    const std::string text = Text();
    for (const char* expected :
         {"unknown log level \"inof\" in the log filter; \"*\" keeps its level",
          "unknown log level \"warnign\" in the log filter; \"Loader\" keeps its level",
          "unknown log flush level \"sometimes\"", "still heard"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    EXPECT_EQ(LevelFromName("verbose"), std::nullopt);
    EXPECT_EQ(LevelFromName("WARN"), Level::Warning);
}

TEST_F(LogTest, TellUserPrintsOnceAndLogsToTheFileOnly) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    TellUser(Class::Loader, Level::Critical, "dir/start.cpp", 12, "Begin", "the folder is gone");
    LOG_ERROR(Loader, "an ordinary line");
    class_levels[static_cast<std::size_t>(Class::Loader)] = Level::Off;
    UpdateLogLevels("Loader:off");
    TellUser(Class::Loader, Level::Critical, "start.cpp", 13, "Begin", "filtered from the file");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "the folder is gone\nfiltered from the file\n");
    EXPECT_EQ(out.find("the folder is gone"), std::string::npos) << out;
    EXPECT_NE(out.find("an ordinary line"), std::string::npos) << out;
    const std::string text = Text();
    EXPECT_NE(text.find("[Loader] <Critical> ("), std::string::npos) << text;
    EXPECT_NE(text.find(") start.cpp:12 Begin: the folder is gone\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("filtered from the file"), std::string::npos) << text;
}

TEST_F(LogTest, ErrorCaptureCollectsThisThreadsErrors) {
    ErrorCapture outer;
    LOG_ERROR(Loader, "outer {}", 1);
    {
        ErrorCapture inner;
        LOG_WARNING(Loader, "only a warning");
        LOG_CRITICAL(Core, "inner {}", 2);
        std::thread([] { LOG_ERROR(Loader, "another thread"); }).join();
        EXPECT_EQ(inner.Messages(), std::vector<std::string>{"inner 2"});
    }
    LOG_ERROR(Loader, "outer again");
    EXPECT_EQ(outer.Messages(), (std::vector<std::string>{"outer 1", "outer again"}));
}

TEST_F(LogTest, DisabledSilencesEverythingWithoutReports) {
    settings.enable = false;
    settings.filter = "bogus";
    Configure("log.txt", false);
    for (const auto& level : class_levels) {
        EXPECT_EQ(level.load(), Level::Off);
    }
    LOG_CRITICAL(Core, "nothing");
    EXPECT_EQ(Text(), "");
}

TEST_F(LogTest, EffectiveSizeLimit) {
    const std::pair<unsigned long long, std::uint64_t> cases[] = {
        {0, 8388608}, {8388608, 8388608}, {104857600, 8388608}, {4096, 4096}, {4194304, 4194304}};
    for (const auto& [setting, limit] : cases) {
        settings.size_limit = setting;
        EXPECT_EQ(EffectiveSizeLimit(), limit) << setting;
    }
}

TEST_F(LogTest, ConfigureTruncatesUnlessAppending) {
    LOG_INFO(Core, "written before configure");
    Configure("log.txt", false);
    EXPECT_EQ(Text().find("written before configure"), std::string::npos);

    LOG_INFO(Core, "kept line");
    Configure("log.txt", true);
    LOG_INFO(Core, "after");
    const std::string text = Text();
    EXPECT_LT(text.find("kept line"), text.find("after"));
}

TEST_F(LogTest, DuplicateFilterHoldsRepeats) {
    settings.skip_duplicate = true;
    settings.max_skip_duration = 60000;
    AttachSinks();
    for (int i = 0; i < 3; ++i) {
        FmtLogMessage(Class::Core, Level::Warning, "f.cpp", 1, "F", "same");
    }
    FmtLogMessage(Class::Core, Level::Info, "f.cpp", 2, "F", "different");
    const std::string text = Text();
    const auto first = text.find("F: same");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("F: same", first + 1), std::string::npos);
    EXPECT_NE(text.find("Skipped 2 duplicate messages..\n[Core] <Info>"), std::string::npos)
        << text;
}

TEST_F(LogTest, AsyncStageDeliversInOrder) {
    settings.sync = false;
    AttachSinks();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 3000; ++i) {
                LOG_INFO(Core, "t{} n{}", t, i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Releasing the stage drains its queue.
    Shutdown();
    const std::string text = ::Test::ReadFile(dir / "log.txt");
    for (int t = 0; t < 4; ++t) {
        std::size_t last = 0;
        for (int i = 0; i < 3000; i += 997) {
            const auto pos = text.find(fmt::format("t{} n{}\n", t, i));
            ASSERT_NE(pos, std::string::npos) << t << ' ' << i;
            EXPECT_GE(pos, last);
            last = pos;
        }
    }
}

TEST_F(LogTest, FlushLevelFlushesWarnings) {
    settings.flush_level = "warn";
    Configure("log.txt", true);
    LOG_WARNING(Core, "flushed at once");
    // Read without Flush(): the logger flushed its sinks itself.
    EXPECT_NE(::Test::ReadFile(dir / "log.txt").find("flushed at once"), std::string::npos);
}

} // namespace
