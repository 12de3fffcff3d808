#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include "common/logging/log_file_sink.h"
#include "support/test_support.h"

namespace {

using Common::Log::LogFileSink;

// A line of exactly `size` bytes once the sink adds its line feed.
void WriteLine(LogFileSink& sink, std::size_t size, char fill = 'x',
               spdlog::level::level_enum level = spdlog::level::info) {
    const std::string payload(size - 1, fill);
    sink.log(spdlog::details::log_msg{"t", level, payload});
}

std::size_t CountOf(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size())) {
        ++n;
    }
    return n;
}

constexpr std::string_view kNotice = "[Log] <Warning> Orvane: the log is cut here: ";

class LogFileSinkTest : public ::testing::Test {
protected:
    std::unique_ptr<LogFileSink> Make(std::uint64_t limit, bool armed, bool append = true) {
        auto sink = std::make_unique<LogFileSink>(path, limit);
        sink->set_pattern("%v");
        if (armed) {
            sink->Reopen(path, append, limit, true);
        }
        return sink;
    }

    ::Test::TempDir dir;
    std::filesystem::path path = dir / "log" / "log.txt";
};

TEST_F(LogFileSinkTest, ArmedCapKeepsHeadAndOneNotice) {
    auto sink = Make(1000, true);
    for (int i = 0; i < 3; ++i) {
        WriteLine(*sink, 100, 'h');
    }
    for (int i = 0; i < 8; ++i) {
        WriteLine(*sink, 100, 't');
    }
    sink->flush();
    std::string text = ::Test::ReadFile(path);
    // The eleventh line took the file past the limit: cut back to the 300-byte head.
    ASSERT_EQ(text.substr(0, 300), std::string(99, 'h') + "\n" + std::string(99, 'h') + "\n" +
                                       std::string(99, 'h') + "\n");
    EXPECT_EQ(text.substr(300),
              std::string(kNotice) + "0.0 MB of lines left out to keep it under 0.0 MB\n");
    EXPECT_EQ(sink->Written(), text.size());

    // Keep writing through a second cut: still exactly one notice, behind the same head.
    for (int i = 0; i < 12; ++i) {
        WriteLine(*sink, 100, 'n');
    }
    sink->flush();
    text = ::Test::ReadFile(path);
    EXPECT_EQ(CountOf(text, kNotice), 1u);
    EXPECT_EQ(text.substr(0, 300).find('t'), std::string::npos);
    EXPECT_LE(text.size(), 1000u + 100u);
}

TEST_F(LogFileSinkTest, HeadFixedBeforeLineThatJumpsPastHalf) {
    auto sink = Make(1000, true);
    WriteLine(*sink, 100);
    WriteLine(*sink, 500); // 100 -> 600: crosses a quarter and a half at once
    for (int i = 0; i < 5; ++i) {
        WriteLine(*sink, 100);
    }
    sink->flush();
    const std::string text = ::Test::ReadFile(path);
    EXPECT_EQ(text.find(kNotice), 100u);
}

TEST_F(LogFileSinkTest, UnarmedStopsAtLimitWithoutNotice) {
    auto sink = Make(1000, false);
    for (int i = 0; i < 9; ++i) {
        WriteLine(*sink, 100);
    }
    WriteLine(*sink, 50);       // now at 950
    WriteLine(*sink, 100, 'w'); // starts below the limit: written whole
    WriteLine(*sink, 100, 'd'); // dropped
    sink->flush();
    const std::string text = ::Test::ReadFile(path);
    EXPECT_EQ(text.size(), 1050u);
    EXPECT_NE(text.find('w'), std::string::npos);
    EXPECT_EQ(text.find('d'), std::string::npos);
    EXPECT_EQ(text.find(kNotice), std::string::npos);
}

TEST_F(LogFileSinkTest, ReopenAppendsOrTruncates) {
    struct Case {
        std::size_t old_size;
        bool append;
        bool keeps_old;
    };
    const Case cases[] = {
        {600, true, false}, // armed and more than half the limit: starts anew
        {500, true, true},  // at most half: appended, counted
        {100, false, false},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(::Test::WriteFile(path, std::string(c.old_size, 'o')));
        auto sink = Make(1000, true, c.append);
        EXPECT_EQ(sink->Written(), c.keeps_old ? c.old_size : 0u) << c.old_size;
        WriteLine(*sink, 10, 'n');
        sink->flush();
        EXPECT_EQ(::Test::ReadFile(path).size(), (c.keeps_old ? c.old_size : 0u) + 10u);
    }
}

TEST_F(LogFileSinkTest, ErrorLinesReachTheFileAtOnce) {
    auto sink = Make(1000, false);
    WriteLine(*sink, 20, 'c', spdlog::level::critical);
    // No flush call: the critical line must already be on the way to disk.
    EXPECT_EQ(::Test::ReadFile(path).size(), 20u);
}

TEST_F(LogFileSinkTest, UnopenableFileDropsLinesAndSaysWhereOnce) {
    ASSERT_TRUE(::Test::WriteFile(dir / "log", "a file where the folder should be"));
    ::testing::internal::CaptureStderr();
    auto sink = Make(1000, false);
    EXPECT_FALSE(sink->IsOpen());
    WriteLine(*sink, 100);
    EXPECT_EQ(sink->Written(), 0u);
    // The game's reopen fails the same way: said once only.
    sink->Reopen(path, false, 1000, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Orvane: the log cannot be written to " + path.string() + ": Not a directory\n");
}

TEST_F(LogFileSinkTest, APipeIsRefusedWithoutWaitingForItsReader) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(::Test::MakeFifo(path));
    const std::string said =
        "Orvane: the log cannot be written to " + path.string() + ": not a regular file\n";
    for (const bool with_reader : {false, true}) {
        SCOPED_TRACE(with_reader ? "something reads it" : "nothing reads it");
        // A reader that never reads: each line would wait once the pipe is full.
        const int reader = with_reader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ::testing::internal::CaptureStderr();
        std::unique_ptr<LogFileSink> sink;
        EXPECT_TRUE(::Test::RunsWithoutWaitingOn({path}, [&] { sink = Make(1000, true); }));
        EXPECT_FALSE(sink->IsOpen());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), said);
        if (reader >= 0) {
            ::close(reader);
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(path));
}

TEST_F(LogFileSinkTest, EarlyWarningsComeFirstInAFreshFile) {
    auto sink = Make(1000, false);
    WriteLine(*sink, 10, 'i');
    WriteLine(*sink, 10, 'w', spdlog::level::warn);
    WriteLine(*sink, 10, 'e', spdlog::level::err);
    // The game's reopen starts the file afresh: the warning and the error are written again.
    sink->Reopen(path, false, 1000, true);
    EXPECT_EQ(sink->Written(), 20u);
    WriteLine(*sink, 10, 'n');
    sink->flush();
    const std::string kept = std::string(9, 'w') + "\n" + std::string(9, 'e') + "\n";
    EXPECT_EQ(::Test::ReadFile(path), kept + std::string(9, 'n') + "\n");

    // Only once: a later reopen does not repeat them, and lines written once armed are not
    // kept for it.
    WriteLine(*sink, 10, 'x', spdlog::level::err);
    sink->Reopen(path, false, 1000, true);
    sink->flush();
    EXPECT_EQ(::Test::ReadFile(path), "");

    // Appending keeps them where they are, without a second copy.
    std::filesystem::remove(path);
    auto appending = Make(1000, false);
    WriteLine(*appending, 10, 'w', spdlog::level::warn);
    appending->Reopen(path, true, 1000, true);
    appending->flush();
    EXPECT_EQ(::Test::ReadFile(path), std::string(9, 'w') + "\n");
}

TEST_F(LogFileSinkTest, AFileThatCannotBeCutStopsTheWriting) {
    // A device takes the lines, but cannot be truncated to the head.
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink("/dev/null", path);
    auto sink = Make(1000, true, false);
    ASSERT_TRUE(sink->IsOpen());
    for (int i = 0; i < 10; ++i) {
        WriteLine(*sink, 100);
    }
    EXPECT_TRUE(sink->IsOpen());
    WriteLine(*sink, 100); // past the limit: the cut fails
    EXPECT_FALSE(sink->IsOpen());
    WriteLine(*sink, 100);
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path)));
}

} // namespace
