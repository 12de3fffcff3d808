#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/textures/movies.h"

namespace {

using namespace Orvane::Movies;
using Orvane::Hooks::WrapArguments;

std::map<std::uint64_t, FrameInfo> g_frames;
std::uint32_t g_now = 1000;

bool Frames(std::uint64_t player, FrameInfo& info) {
    const auto it = g_frames.find(player);
    if (it == g_frames.end()) {
        return false;
    }
    info = it->second;
    return true;
}
std::uint32_t TestClock() {
    return g_now;
}

std::uint64_t Address(const void* p) {
    return reinterpret_cast<std::uint64_t>(p);
}

// A game texture object with its key, and a movie object showing it.
struct Texture {
    explicit Texture(std::uint64_t k, std::uint16_t game_value = 3) : key(k) {
        const std::uint64_t pointer = Address(&key);
        std::memcpy(bytes + 0x28, &pointer, 8);
        std::memcpy(bytes + 0x1A, &game_value, 2);
    }
    std::uint64_t key;
    std::uint8_t bytes[0x30]{};
};
struct Movie {
    Movie(std::uint64_t player, const Texture* shows, const Texture* other = nullptr) {
        std::memcpy(bytes + 0x08, &player, 8);
        const std::uint64_t t = Address(shows ? shows->bytes : nullptr);
        const std::uint64_t o = Address(other ? other->bytes : nullptr);
        std::memcpy(bytes + 0x90, &t, 8);
        std::memcpy(bytes + 0xA0, &o, 8);
    }
    WrapArguments Args() const {
        WrapArguments a{};
        a.rdi = Address(bytes);
        return a;
    }
    std::uint8_t bytes[0xB0]{};
};

// Frames whose every byte tells which frame and plane it is.
struct Frame {
    Frame(std::uint32_t pitch, std::uint32_t height, std::uint8_t mark)
        : bytes(std::size_t{pitch} * height * 3 / 2) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(mark + (i < std::size_t{pitch} * height ? 0 : 1));
        }
        info = FrameInfo{bytes.data(), height, 0, 0, 0, 0, pitch};
    }
    std::vector<std::uint8_t> bytes;
    FrameInfo info;
};

class MoviesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetFrameSource(&Frames);
        SetClock(&TestClock);
    }
    void SetUp() override {
        g_frames.clear();
        // Records live for the process: let every spare buffer of earlier tests go first.
        Drain();
    }
    // Frees everything: every record to another key first, then all of it released.
    static void Drain() {
        g_now += 100;
        Collect();
        g_now += 100;
        Collect();
    }
    static void Show(const Movie& movie, std::uint64_t result = 1) {
        const WrapArguments a = movie.Args();
        OnUpdate(0, &a, result);
    }
};

TEST_F(MoviesTest, LiveFramesAreCopiedAndViewed) {
    Texture texture(0x5000);
    Frame frame(1920, 1080, 10);
    frame.info.crop_bottom = 8;
    g_frames[7] = frame.info;
    Movie movie(7, &texture);

    Show(movie, 0x100); // result byte 0: no new frame
    EXPECT_FALSE(Find(0x5000).has_frame);

    Show(movie);
    FrameView view = Find(0x5000);
    ASSERT_TRUE(view.has_frame);
    EXPECT_EQ(view.constants, (Constants{3, 1920, 1072, 1920, 1080, 0, 0}));
    EXPECT_EQ(view.data[0], 10);
    EXPECT_EQ(view.data[3110400 - 1], 11);
    EXPECT_EQ(view.data[3110400], 0) << "a 1920 x 1080 frame copies 3,110,400 bytes";
    EXPECT_EQ(ReadState(view.slot).key, 0x5000u);

    // The next frame goes into the other buffer; the view follows it.
    Frame next(1920, 1080, 20);
    g_frames[7] = next.info;
    Show(movie);
    const FrameView second = Find(0x5000);
    EXPECT_NE(second.data, view.data);
    EXPECT_EQ(second.data[0], 20);
    EXPECT_GT(second.frame_number, view.frame_number);
    EXPECT_EQ(second.slot, view.slot);

    // Too large for a buffer: the record is written, without a frame.
    Frame huge(2048, 1088, 30);
    g_frames[7] = huge.info;
    Show(movie);
    EXPECT_FALSE(Find(0x5000).has_frame);
    EXPECT_EQ(Find(0x5000).slot, view.slot);
    EXPECT_GT(Find(0x5000).frame_number, second.frame_number);

    // No texture key, no player frame: nothing.
    Texture keyless(0);
    Movie nothing(7, &keyless);
    Movie silent(99, &texture);
    const std::uint32_t before = Find(0x5000).frame_number;
    Show(nothing);
    Show(silent);
    EXPECT_EQ(Find(0x5000).frame_number, before);
}

TEST_F(MoviesTest, ThirtyThirdMovieTakesTheOldestChosenRecord) {
    Frame frame(64, 32, 1);
    std::vector<std::unique_ptr<Texture>> textures;
    for (std::uint32_t i = 0; i <= LiveRecords; ++i) {
        textures.push_back(std::make_unique<Texture>(0x9000 + i));
        g_frames[100 + i] = frame.info;
        Movie movie(100 + i, textures.back().get());
        Show(movie);
    }
    const FrameView first = Find(0x9000);
    EXPECT_FALSE(first.has_frame) << "its record went to the 33rd texture";
    const FrameView last = Find(0x9000 + LiveRecords);
    ASSERT_TRUE(last.has_frame);
    EXPECT_EQ(Find(0x9001).has_frame, true);
}

TEST_F(MoviesTest, KeptFrames) {
    Texture shown(0x6000);
    Texture keeper(0x6100);
    Frame frame(128, 64, 40);
    g_frames[8] = frame.info;
    Movie movie(8, &shown);

    // Nothing shown yet: the kept record has its source but no frame.
    const WrapArguments args = movie.Args();
    OnKeep(0, &args, Address(keeper.bytes));
    KeptView kept = Update(0x6100);
    EXPECT_EQ(kept.source, 0x6000u);
    EXPECT_FALSE(kept.frame.has_frame);

    Show(movie);
    OnKeep(0, &args, Address(keeper.bytes));
    kept = Update(0x6100);
    EXPECT_EQ(kept.source, 0x6000u);
    ASSERT_TRUE(kept.frame.has_frame);
    EXPECT_EQ(kept.frame.data[0], 40);
    EXPECT_EQ(kept.frame.constants[1], 128);

    // The same texture object at both offsets: nothing kept.
    Texture other(0x6200);
    Movie same(8, &shown, &shown);
    const WrapArguments same_args = same.Args();
    OnKeep(0, &same_args, Address(other.bytes));
    EXPECT_EQ(Update(0x6200).source, 0u);

    // A texture that starts showing live frames leaves the kept table, and back.
    Movie into_keeper(8, &keeper);
    Show(into_keeper);
    EXPECT_EQ(Update(0x6100).source, 0u);
    EXPECT_TRUE(Find(0x6100).has_frame);
    OnKeep(0, &args, Address(keeper.bytes));
    EXPECT_FALSE(Find(0x6100).has_frame);
    EXPECT_EQ(Update(0x6100).source, 0x6000u);
}

TEST_F(MoviesTest, CopyPlanesTakesTheVisibleRows) {
    Texture texture(0x7000);
    // A 16 x 8 frame of pitch 16 with one column and one row cropped at the left and top.
    std::vector<std::uint8_t> bytes(16 * 8 * 3 / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    g_frames[9] = FrameInfo{bytes.data(), 8, 1, 1, 2, 0, 16};
    Movie movie(9, &texture);
    Show(movie);
    const FrameView view = Find(0x7000);
    ASSERT_TRUE(view.has_frame);
    EXPECT_EQ(view.constants, (Constants{3, 14, 6, 16, 8, 1, 2}));

    std::vector<std::uint8_t> out(32 * 9, 0xEE);
    CopyPlanes(view, out.data(), 32, 9);
    // Six luma rows, then three chroma rows.
    for (std::size_t r = 0; r < 6; ++r) {
        EXPECT_EQ(out[r * 32], bytes[1 + (2 + r) * 16]);
        EXPECT_EQ(out[r * 32 + 13], bytes[14 + (2 + r) * 16]);
        EXPECT_EQ(out[r * 32 + 14], 0xEE);
    }
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(out[(6 + r) * 32], bytes[16 * 8 + 1 + (1 + r) * 16]);
    }
    // A destination shorter than the visible height: luma only.
    std::vector<std::uint8_t> shorter(32 * 4, 0xEE);
    CopyPlanes(view, shorter.data(), 32, 4);
    EXPECT_EQ(shorter[3 * 32], bytes[1 + 5 * 16]);
}

TEST_F(MoviesTest, CollectReleasesBuffersLate) {
    Texture texture(0x8000);
    Frame frame(64, 32, 1);
    g_frames[10] = frame.info;
    Movie movie(10, &texture);
    Show(movie);
    Show(movie); // both buffers of its record are in use now
    const std::size_t before = BuffersHeld() - 2;
    g_now += 29;
    Collect();
    EXPECT_EQ(BuffersHeld(), before + 2);
    g_now += 1; // 30 seconds without a copy: the spare buffer retires, the current one stays
    Collect();
    EXPECT_TRUE(Find(0x8000).has_frame);
    g_now += 4;
    Collect();
    EXPECT_EQ(BuffersHeld(), before + 2) << "retired 4 seconds ago: still held";
    g_now += 1;
    Collect();
    EXPECT_EQ(BuffersHeld(), before + 1);
    EXPECT_EQ(Find(0x8000).data[0], 1);
}

// Two movie threads and a reader: every stable read shows a key with the frame number its
// writer gave, and no record is ever taken by both threads at once.
TEST_F(MoviesTest, ThreadsAndReaders) {
    Frame frame(64, 16, 5);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> bad{0};
    g_frames[20] = frame.info;
    g_frames[21] = frame.info;
    std::thread reader([&] {
        while (!done.load()) {
            for (std::uint32_t i = 0; i < LiveRecords; ++i) {
                const State s = ReadState(i);
                const bool ours = s.key >= 0xA000 && s.key < 0xA000 + 2 * 64;
                if (ours && s.frame_number == 0) {
                    ++bad;
                }
            }
        }
    });
    const auto writer = [&](std::uint64_t player, std::uint64_t first) {
        for (int round = 0; round < 300; ++round) {
            for (std::uint64_t k = 0; k < 64; ++k) {
                Texture texture(first + k);
                Movie movie(player, &texture);
                const WrapArguments a = movie.Args();
                OnUpdate(0, &a, 1);
            }
        }
    };
    std::thread one(writer, 20, 0xA000);
    std::thread two(writer, 21, 0xA000 + 64);
    one.join();
    two.join();
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0u);
    // Every record is stable and names one key only once.
    std::map<std::uint64_t, int> seen;
    for (std::uint32_t i = 0; i < LiveRecords; ++i) {
        const State s = ReadState(i);
        EXPECT_EQ(++seen[s.key], 1) << s.key;
    }
}

} // namespace
