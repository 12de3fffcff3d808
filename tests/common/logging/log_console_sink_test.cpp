#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logging/log_console_sink.h"
#include "common/logging/log_file_sink.h"
#include "support/test_support.h"

namespace {

using Common::Log::ConsoleSink;

// The bytes that reached the host file behind `stream`, whatever the stream still buffers.
std::string Delivered(std::FILE* stream) {
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    if (::pread(::fileno(stream), bytes.data(), bytes.size(), 0) !=
        static_cast<ssize_t>(bytes.size())) {
        return {};
    }
    return bytes;
}

void Log(spdlog::sinks::sink& sink, std::string_view text,
         spdlog::level::level_enum level = spdlog::level::info) {
    sink.log(spdlog::details::log_msg{"t", level, text});
}

class ConsoleSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        sink = std::make_shared<ConsoleSink>(stream);
        sink->set_pattern("%^%v%$");
        sink->set_color(spdlog::level::info, "\033[0;37m");
        sink->set_color(spdlog::level::err, "\033[1;31m");
    }
    void TearDown() override {
        sink.reset();
        std::fclose(stream);
    }

    std::FILE* stream = nullptr;
    std::shared_ptr<ConsoleSink> sink;
};

// A file or a pipe gets plain lines that wait in the stream until a flush, in their order.
TEST_F(ConsoleSinkTest, AFileGetsPlainLinesAtTheFlush) {
    EXPECT_FALSE(sink->Colours());
    EXPECT_FALSE(sink->FlushesEachLine());
    Log(*sink, "first");
    Log(*sink, "second");
    EXPECT_EQ(Delivered(stream), "");
    sink->flush();
    EXPECT_EQ(Delivered(stream), "first\nsecond\n");
}

// An error leaves at once, with everything before it, so a crash right after loses nothing.
TEST_F(ConsoleSinkTest, ErrorsAndWorseLeaveAtOnce) {
    Log(*sink, "before");
    Log(*sink, "broken", spdlog::level::err);
    EXPECT_EQ(Delivered(stream), "before\nbroken\n");
    Log(*sink, "after");
    Log(*sink, "fatal", spdlog::level::critical);
    EXPECT_EQ(Delivered(stream), "before\nbroken\nafter\nfatal\n");
    Log(*sink, "warned", spdlog::level::warn);
    EXPECT_EQ(Delivered(stream), "before\nbroken\nafter\nfatal\n");
}

// Lines still buffered when the sink goes (the shutdown, or before an exec) are written.
TEST_F(ConsoleSinkTest, TheLastLinesAreWrittenWhenTheSinkGoes) {
    Log(*sink, "last");
    sink.reset();
    EXPECT_EQ(Delivered(stream), "last\n");
}

// The log file's flusher flushes the console too, within about a second.
TEST_F(ConsoleSinkTest, TheFileFlusherFlushesTheConsole) {
    const ::Test::TempDir dir;
    auto file = std::make_shared<Common::Log::LogFileSink>(dir / "log.txt", 1u << 20);
    file->FlushAlongside(sink);
    Log(*sink, "waiting");
    EXPECT_EQ(Delivered(stream), "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Delivered(stream).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Delivered(stream), "waiting\n");
    file.reset();
}

} // namespace
