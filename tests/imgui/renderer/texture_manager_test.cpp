#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "graphics/orvane/interface/imgui_relay.h"
#include "imgui/renderer/texture_manager.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using ImGui::RefCountedTexture;
namespace Manager = ImGui::TextureManager;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> png;
};

Picture MakePng(int width, int height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        picture.pixels[i] = static_cast<std::uint8_t>(i * 7 + width);
    }
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            out->insert(out->end(), bytes, bytes + size);
        },
        &picture.png, width, height, 4, picture.pixels.data(), width * 4);
    return picture;
}

class TextureManagerTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Manager::ResetForTests();
        Manager::StartWorker();
        relay_before = Orvane::ImguiRelayDetail::TextureCount();
    }
    void TearDown() override {
        Manager::StopWorker();
        LoggedTest::TearDown();
    }

    // Waits until the worker has handed `count` more images to the relay.
    void WaitForUploads(std::size_t count) {
        ASSERT_TRUE(::Test::WaitUntil(
            [&] { return Orvane::ImguiRelayDetail::TextureCount() >= relay_before + count; }));
    }

    std::size_t relay_before = 0;
};

TEST_F(TextureManagerTest, ImagesPublishAtALaterFrameOnePerFrame) {
    const Picture small = MakePng(4, 3);
    const Picture square = MakePng(2, 2);
    const auto file = tmp / "icon.png";
    ASSERT_TRUE(::Test::WriteFile(file, std::string(square.png.begin(), square.png.end())));

    RefCountedTexture from_bytes = RefCountedTexture::DecodePngBytes(small.png);
    RefCountedTexture from_file = RefCountedTexture::DecodePngFile(file);
    WaitForUploads(2);
    EXPECT_FALSE(from_bytes) << "decoded, but not published before a frame";
    EXPECT_FALSE(from_file);
    EXPECT_EQ(from_bytes.GetTexture().texture_id, nullptr);

    Manager::Submit();
    EXPECT_NE(static_cast<bool>(from_bytes), static_cast<bool>(from_file)) << "one image per frame";
    Manager::Submit();
    ASSERT_TRUE(from_bytes);
    ASSERT_TRUE(from_file);

    const ImGui::TextureImage image = from_bytes.GetTexture();
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 3u);
    const auto relayed = Orvane::ImguiRelayDetail::FindTexture(image.texture_id);
    ASSERT_TRUE(relayed.has_value());
    EXPECT_EQ(relayed->pixels, small.pixels);
    EXPECT_EQ(from_file.GetTexture().width, 2u);
    EXPECT_EQ(Orvane::ImguiRelayDetail::FindTexture(from_file.GetTexture().texture_id)->pixels,
              square.pixels);
}

TEST_F(TextureManagerTest, HandlesShareCopyAndMove) {
    RefCountedTexture first = RefCountedTexture::DecodePngBytes(MakePng(3, 3).png);
    RefCountedTexture second = RefCountedTexture::DecodePngBytes(MakePng(5, 5).png);
    WaitForUploads(2);
    Manager::Submit();
    Manager::Submit();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);

    RefCountedTexture copy{first};
    EXPECT_EQ(copy.GetTexture().texture_id, first.GetTexture().texture_id);
    EXPECT_EQ(copy.GetTexture().width, 3u);

    // The copy that held the other image lets go of it: gone three frames later.
    const ImTextureID second_id = second.GetTexture().texture_id;
    RefCountedTexture other{second};
    second = first;
    other = copy;
    EXPECT_EQ(other.GetTexture().texture_id, first.GetTexture().texture_id);
    for (int n = 0; n < 2; ++n) {
        Manager::Submit();
        EXPECT_TRUE(Orvane::ImguiRelayDetail::FindTexture(second_id).has_value()) << n;
    }
    Manager::Submit();
    EXPECT_FALSE(Orvane::ImguiRelayDetail::FindTexture(second_id).has_value());

    RefCountedTexture moved{std::move(copy)};
    EXPECT_FALSE(copy);
    EXPECT_EQ(copy.GetTexture().texture_id, nullptr);
    EXPECT_TRUE(moved);
    RefCountedTexture& self = moved;
    moved = self;
    moved = std::move(self);
    EXPECT_TRUE(moved);
    RefCountedTexture empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.GetTexture().width, 0u);
}

TEST_F(TextureManagerTest, TheRelayLetsGoNoSoonerThanTheThirdFrameAfterTheLastHandle) {
    struct Case {
        const char* name;
        // Submits after the last handle went before the image is gone from the relay.
        bool drop_before_decoding;
        int frames_until_gone;
    };
    for (const Case c :
         {Case{"dropped once ready", false, 3}, Case{"dropped before it was decoded", true, 4}}) {
        const std::size_t before = Orvane::ImguiRelayDetail::TextureCount();
        ImTextureID id = nullptr;
        {
            RefCountedTexture handle = RefCountedTexture::DecodePngBytes(MakePng(6, 2).png);
            if (!c.drop_before_decoding) {
                ASSERT_TRUE(::Test::WaitUntil(
                    [&] { return Orvane::ImguiRelayDetail::TextureCount() == before + 1; }));
                Manager::Submit();
                ASSERT_TRUE(handle) << c.name;
                id = handle.GetTexture().texture_id;
            }
        }
        ASSERT_TRUE(::Test::WaitUntil(
            [&] { return Orvane::ImguiRelayDetail::TextureCount() == before + 1; }));
        for (int frame = 1; frame < c.frames_until_gone; ++frame) {
            Manager::Submit();
            EXPECT_EQ(Orvane::ImguiRelayDetail::TextureCount(), before + 1)
                << c.name << ": released early, at frame " << frame;
        }
        Manager::Submit();
        EXPECT_EQ(Orvane::ImguiRelayDetail::TextureCount(), before) << c.name;
        if (id != nullptr) {
            EXPECT_FALSE(Orvane::ImguiRelayDetail::FindTexture(id).has_value());
        }
    }
}

TEST_F(TextureManagerTest, BadImagesStayNotReady) {
    const Picture good = MakePng(8, 8);
    std::vector<std::uint8_t> truncated(good.png.begin(), good.png.begin() + good.png.size() / 2);
    std::vector<std::uint8_t> not_png = MakePng(2, 2).png;
    not_png[1] = 'Q';
    // A valid image of another kind is not a PNG either.
    const std::vector<std::uint8_t> bitmap = [] {
        std::vector<std::uint8_t> out;
        const std::uint8_t pixels[4 * 4] = {};
        stbi_write_bmp_to_func(
            [](void* context, void* data, int size) {
                auto* bytes = static_cast<std::uint8_t*>(data);
                static_cast<std::vector<std::uint8_t>*>(context)->insert(
                    static_cast<std::vector<std::uint8_t>*>(context)->end(), bytes, bytes + size);
            },
            &out, 2, 2, 4, pixels);
        return out;
    }();
    const auto empty_file = tmp / "empty.png";
    ASSERT_TRUE(::Test::WriteFile(empty_file, ""));
    struct Case {
        const char* name;
        RefCountedTexture handle;
        const char* line;
    };
    std::vector<Case> cases;
    cases.push_back({"missing file", RefCountedTexture::DecodePngFile(tmp / "none.png"),
                     "Failed to open PNG file: "});
    cases.push_back(
        {"folder", RefCountedTexture::DecodePngFile(tmp.path()), "Failed to open PNG file: "});
    cases.push_back({"empty file", RefCountedTexture::DecodePngFile(empty_file),
                     "Failed to decode a PNG texture"});
    cases.push_back({"no bytes and no path", RefCountedTexture::DecodePngBytes({}),
                     "Failed to decode a PNG texture"});
    cases.push_back({"truncated", RefCountedTexture::DecodePngBytes(truncated),
                     "Failed to decode a PNG texture"});
    cases.push_back({"not a PNG", RefCountedTexture::DecodePngBytes(not_png),
                     "Failed to decode a PNG texture"});
    cases.push_back(
        {"a bitmap", RefCountedTexture::DecodePngBytes(bitmap), "Failed to decode a PNG texture"});
    cases.push_back({"wider than 8192", RefCountedTexture::DecodePngBytes(MakePng(8193, 1).png),
                     "Failed to decode a PNG texture"});
    cases.push_back({"taller than 8192", RefCountedTexture::DecodePngBytes(MakePng(1, 8193).png),
                     "Failed to decode a PNG texture"});
    // Some 60 bytes that ask for 256 MiB of pixels.
    cases.push_back({"more pixels than its bytes hold",
                     RefCountedTexture::DecodePngBytes(::Test::PngDeclaring(8192, 8192)),
                     "Failed to decode a PNG texture: 8192x8192 pixels do not fit in "});
    RefCountedTexture widest = RefCountedTexture::DecodePngBytes(MakePng(8192, 1).png);
    WaitForUploads(1);
    for (int n = 0; n < 16; ++n) {
        Manager::Submit();
    }
    EXPECT_TRUE(widest) << "8192 pixels a side are allowed";
    EXPECT_EQ(Orvane::ImguiRelayDetail::TextureCount(), relay_before + 1);
    const std::string log = Logged();
    for (const Case& c : cases) {
        EXPECT_FALSE(c.handle) << c.name;
        EXPECT_EQ(c.handle.GetTexture().texture_id, nullptr) << c.name;
    }
    EXPECT_NE(log.find("Failed to open PNG file: " + (tmp / "none.png").string()),
              std::string::npos);
    std::size_t decode_errors = 0;
    for (auto at = log.find("Failed to decode a PNG texture"); at != std::string::npos;
         at = log.find("Failed to decode a PNG texture", at + 1)) {
        ++decode_errors;
    }
    EXPECT_EQ(decode_errors, 8u);
    EXPECT_NE(log.find("Failed to decode a PNG texture: 8192x8192 pixels do not fit in "),
              std::string::npos);
    EXPECT_NE(log.find("Failed to decode a PNG texture: " + empty_file.string() + ": "),
              std::string::npos);
}

// A worker stopped and started again at once must not keep the old worker waiting: the start
// joins it.
TEST_F(TextureManagerTest, RestartingTheWorkerNeverHangs) {
    std::atomic<bool> finished{false};
    std::thread restarts{[&] {
        for (int n = 0; n < 200; ++n) {
            Manager::StopWorker();
            Manager::StartWorker();
        }
        finished = true;
    }};
    restarts.detach();
    ASSERT_TRUE(::Test::WaitUntil([&] { return finished.load(); }))
        << "a restart waits for a worker that never ends";
    RefCountedTexture still = RefCountedTexture::DecodePngBytes(MakePng(2, 2).png);
    WaitForUploads(1);
    Manager::Submit();
    EXPECT_TRUE(still);
}

// Once the worker is stopped nothing reaches the relay any more: an overlay shut down, or a
// process at exit, must not race a decode still running.
TEST_F(TextureManagerTest, AStoppedWorkerUploadsNothingMore) {
    const Picture big = MakePng(512, 512);
    std::vector<RefCountedTexture> textures;
    for (int n = 0; n < 24; ++n) {
        textures.push_back(RefCountedTexture::DecodePngBytes(big.png));
    }
    WaitForUploads(1);
    Manager::StopWorker();
    const std::size_t at_stop = Orvane::ImguiRelayDetail::TextureCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Orvane::ImguiRelayDetail::TextureCount(), at_stop);
    EXPECT_LT(at_stop, relay_before + textures.size()) << "the stop waited for the whole queue";
    Manager::StartWorker();
    WaitForUploads(textures.size());
}

// Any thread makes, copies and drops handles while the overlay's frames publish and release.
TEST_F(TextureManagerTest, HandlesComeAndGoOnManyThreadsDuringFrames) {
    const std::vector<std::uint8_t> png = MakePng(16, 16).png;
    std::atomic<bool> done{false};
    std::thread frames{[&] {
        while (!done) {
            Manager::Submit();
            std::this_thread::yield();
        }
    }};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&] {
            std::vector<RefCountedTexture> kept;
            for (int n = 0; n < 50; ++n) {
                RefCountedTexture made = RefCountedTexture::DecodePngBytes(png);
                kept.push_back(made);
                if (n % 3 == 0) {
                    kept.erase(kept.begin());
                }
                RefCountedTexture copy;
                copy = made;
                (void)static_cast<bool>(copy);
                (void)copy.GetTexture();
            }
        });
    }
    for (std::thread& user : users) {
        user.join();
    }
    // Every handle is gone: in the end the relay holds nothing of them.
    ASSERT_TRUE(::Test::WaitUntil(
        [&] { return Orvane::ImguiRelayDetail::TextureCount() == relay_before; }));
    done = true;
    frames.join();
}

} // namespace
