/*
 * Drives the per-frame refresh of converted textures on a real command buffer and compares image
 * texels with the bytes put into game memory. The fixture gives a surface a slot, converts it once
 * into an image, writes new random bytes and runs one refresh; the image read back then shows
 * whether that frame copied it. Surfaces reach a refresh through the captured slot list, queued
 * text jobs, movie updates and kept movie frames, and the last tests cover reloads, which go
 * through the conversion path instead. The refresh state, the movie frame source and the frame map
 * are process-wide, so setup and teardown reset them. Conversions and refreshes share one rising
 * frame counter.
 */
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graphics/orvane/textures/movies.h"
#include "graphics/orvane/textures/texture_gpu_fixture.h"
#include "graphics/orvane/textures/texture_objects.h"
#include "graphics/orvane/textures/texture_refresh.h"
#include "graphics/orvane/textures/texture_reload.h"
#include "graphics/orvane/textures/texture_slots.h"
#include "graphics/orvane/textures/texture_tiler.h"
#include "graphics/orvane/textures/textures.h"

namespace {

namespace T = Orvane::Textures;
namespace Movies = Orvane::Movies;
using Bytes = std::vector<std::uint8_t>;

// Movie surfaces are the movie records' keys, which live for the process: every test gets
// memory at addresses no earlier test used.
std::uint64_t g_pages_made = 0;
// 16 MiB a test. The highest offset used below is 0x400000, and the 65 surfaces of the text limit
// test, 0x4000 apart, end near 0x104000, so they all fit.
constexpr std::uint64_t PagesBytes = 16 << 20;

// The movie frames each player shows.
std::map<std::uint64_t, Movies::FrameInfo> g_frames;

// Stands in for the movie players once SetUp installs it. A player that has not been given a frame
// by Play answers false, which is how the tests express a movie that has shown nothing yet.
bool Frames(std::uint64_t player, Movies::FrameInfo& info) {
    const auto it = g_frames.find(player);
    if (it == g_frames.end()) {
        return false;
    }
    info = it->second;
    return true;
}

std::uint64_t AddressOf(const void* p) {
    return reinterpret_cast<std::uint64_t>(p);
}

// A game texture object naming a surface, and a movie object playing into the texture.
struct MovieObjects {
    // Links the objects by address: the movie holds the player at 0x08 and the texture's address
    // at 0x90, and the texture holds at 0x28 a pointer to `surface`, not the surface address
    // itself. The pointers lead into this very object, so a copy would still point at the members
    // of the one it was copied from.
    MovieObjects(std::uint64_t player, std::uint64_t surface_address) : surface(surface_address) {
        const std::uint64_t key = AddressOf(&surface);
        std::memcpy(texture.data() + 0x28, &key, 8);
        std::memcpy(movie.data() + 0x08, &player, 8);
        const std::uint64_t shows = AddressOf(texture.data());
        std::memcpy(movie.data() + 0x90, &shows, 8);
    }
    // The movie object travels in rdi, the first integer argument of the System V calling
    // convention; the other registers stay zero.
    Orvane::Hooks::WrapArguments Arguments() const {
        Orvane::Hooks::WrapArguments a{};
        a.rdi = AddressOf(movie.data());
        return a;
    }
    std::uint64_t surface;
    alignas(8) std::array<std::uint8_t, 0x30> texture{};
    alignas(8) std::array<std::uint8_t, 0xB0> movie{};
};

// A movie frame of `pitch` x `rows` luma rows and half as many chroma rows: the bytes an
// 8-bit surface of pitch x rows x 3 / 2 texels shows of it.
struct MovieFrame {
    // `bytes` is declared before `info` and so is filled first, which `info` needs to take its
    // pointer. A 64 x 32 frame has 2048 luma bytes and 1024 chroma bytes, 3072 in all, the size of
    // a 64 x 48 surface of 8-bit texels.
    MovieFrame(std::uint32_t pitch, std::uint32_t rows, std::uint32_t seed)
        : bytes(::Test::RandomBytes(std::size_t{pitch} * rows * 3 / 2, seed)),
          info{bytes.data(), rows, 0, 0, 0, 0, pitch} {}
    // `info` points into this vector and Play copies only `info`, so a frame has to outlive the
    // refreshes that may read it.
    Bytes bytes;
    Movies::FrameInfo info;
};

// What a test needs to draw into a surface and find its image. Slot 0 means that no slot was
// found.
struct Surface {
    std::uint32_t slot = 0;
    std::uint64_t address = 0;
    T::Layout layout;
};

class TextureRefreshTest : public TextureGpu::TextureGpuTest {
public:
    // Public because MakeObject, outside the fixture, builds its descriptor from the same fields.
    // The image is linear with a pitch equal to its width and a single level unless the caller
    // changes last_level.
    static T::DescriptorFields Fields(std::uint64_t address, std::uint32_t bits,
                                      std::uint32_t width, std::uint32_t height) {
        T::DescriptorFields f;
        f.address = address;
        f.data_format = ::Test::DataFormatOf(bits);
        f.number_format = 4;
        f.width = f.pitch = width;
        f.height = height;
        f.selects = {4, 5, 6, 7};
        f.tile_mode = T::LinearTileMode;
        f.type = T::Type2D;
        f.depth = 1;
        return f;
    }

protected:
    void SetUp() override {
        TextureGpuTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the rest would run on a fixture that is not set up.
        if (HasFatalFailure()) {
            return;
        }
        Orvane::TexturesDetail::ResetRefresh();
        Movies::SetFrameSource(&Frames);
        g_frames.clear();
        // Counted up before use, so the first test's pages start 16 MiB above GuestBase and the
        // next test's another 16 MiB higher.
        ++g_pages_made;
        pages = std::make_unique<TextureGpu::GuestPages>(PagesBytes,
                                                     TextureGpu::GuestBase + g_pages_made * PagesBytes);
        ASSERT_NE(pages->data(), nullptr);
    }
    // The movie callback and the frame source go first, since both can lead to objects of the
    // finished test. The pages go last, after the refresh state and the base fixture have let go
    // of the surfaces in them.
    void TearDown() override {
        Orvane::TexturesDetail::SetMovieCopied(nullptr);
        Movies::SetFrameSource(nullptr);
        Orvane::TexturesDetail::ResetRefresh();
        TextureGpuTest::TearDown();
        pages.reset();
    }

    // A linear surface at `offset` in the pages, given its descriptor slot the way the capture
    // does; not converted yet.
    Surface Describe(std::uint64_t offset, std::uint32_t bits = 32, std::uint32_t width = 64,
                     std::uint32_t height = 16) {
        Surface s;
        s.address = pages->address() + offset;
        const T::Descriptor d = ::Test::MakeDescriptor(Fields(s.address, bits, width, height));
        EXPECT_TRUE(T::Describe(&s.layout, d, 0));
        bool linear = false;
        // Asking for the handle is what creates the slot. The answer is 0 because no image is
        // bound yet, so the slot itself has to be looked up by address.
        EXPECT_EQ(T::HandleOf(d.data(), &linear), 0u);
        s.slot = T::FindSlot(s.address);
        EXPECT_NE(s.slot, 0u) << "no slot for " << std::hex << s.address;
        return s;
    }

    // Starts converting the slot's game bytes into a new image.
    static T::Begun StartConversion(std::uint32_t slot) {
        T::Source source;
        std::uint32_t generation;
        {
            // The source and its generation are read under one lock so that they belong to the
            // same use of the slot. The lock is released before the upload starts.
            std::scoped_lock lock{T::SlotMutex()};
            source = T::Lists().sources[slot];
            generation = static_cast<std::uint32_t>(T::Lists().generation[slot]);
        }
        return T::StartUpload(slot, source, generation, 0, false, false, false);
    }
    // Converts the surfaces' game bytes into their first images.
    void Convert(std::initializer_list<const Surface*> surfaces) {
        // All uploads are started before the single FinishConversions, so one command buffer
        // records them together. The assertions only leave this function: a caller goes on after a
        // failure, with the test marked as failed.
        for (const Surface* s : surfaces) {
            ASSERT_EQ(StartConversion(s->slot), T::Begun::Started) << Logged();
        }
        FinishConversions();
        for (const Surface* s : surfaces) {
            ASSERT_NE(T::SlotAt(s->slot).ready.load(), 0);
        }
    }
    Surface Converted(std::uint64_t offset, std::uint32_t bits = 32, std::uint32_t width = 64,
                      std::uint32_t height = 16) {
        Surface s = Describe(offset, bits, width, height);
        Convert({&s});
        return s;
    }
    void FinishConversions() {
        // The copies of game bytes must be done before the conversions that read them are
        // recorded.
        Orvane::TexturesDetail::WaitForCopies();
        const std::uint64_t frame = ++frame_number;
        RunCommands([frame](vk::CommandBuffer cmd) { T::RecordConversions(cmd, frame); });
        // Names the frame just run as finished, which lets images replaced in earlier frames be
        // released.
        T::ReleaseOld(frame + 1, frame);
    }

    // One frame of refreshing with the capture's list.
    void Refresh(std::vector<std::uint32_t> captured = {}) {
        const std::uint64_t frame = ++frame_number;
        RunCommands([&](vk::CommandBuffer cmd) { T::Refresh(cmd, frame, captured); });
        T::ReleaseOld(frame + 1, frame);
    }

    // New random game bytes in the surface; returns the texels its image should show.
    Bytes Draw(const Surface& s, std::uint32_t seed) {
        const T::Layout& l = s.layout;
        const Bytes game = ::Test::RandomBytes(l.first_bytes, seed);
        std::memcpy(reinterpret_cast<void*>(s.address), game.data(), game.size());
        const std::uint32_t texel = l.bits_per_element / 8;
        Bytes shown;
        for (std::uint32_t y = 0; y < l.height; ++y) {
            // Rows start a pitch apart in game memory, while only `width` texels of each are kept.
            const auto* row = game.data() + std::uint64_t{y} * l.level[0].pitch * texel;
            shown.insert(shown.end(), row, row + std::uint64_t{l.width} * texel);
        }
        return shown;
    }

    // The texels of the slot's image, row after row.
    Bytes Shown(const Surface& s) {
        const Orvane::Image& image = T::PlanOf(s.slot).image;
        EXPECT_TRUE(image.image);
        const std::uint64_t bytes = std::uint64_t{image.extent.width} * image.extent.height *
                                    (s.layout.bits_per_element / 8);
        Orvane::Buffer read = memory().CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst,
                                                    Orvane::Placement::Readback);
        using S = vk::PipelineStageFlagBits2;
        using A = vk::AccessFlagBits2;
        // Waits for all earlier commands and makes their writes visible before the layout changes.
        // Queue ownership stays as it is.
        const auto move = [&](vk::ImageLayout from, vk::ImageLayout to) {
            return vk::ImageMemoryBarrier2{
                S::eAllCommands,
                A::eMemoryWrite,
                S::eAllCommands,
                A::eMemoryRead,
                from,
                to,
                VK_QUEUE_FAMILY_IGNORED,
                VK_QUEUE_FAMILY_IGNORED,
                image.image,
                vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        };
        const auto& d = device().dispatch;
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto src = vk::ImageLayout::eTransferSrcOptimal;
            const auto sampled = vk::ImageLayout::eShaderReadOnlyOptimal;
            const auto to_read = move(sampled, src);
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_read}, d);
            // A row length and image height of 0 tell Vulkan that the buffer is tightly packed,
            // matching the bytes Draw returns.
            const vk::BufferImageCopy region{
                0,  0,
                0,  vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                {}, vk::Extent3D{image.extent.width, image.extent.height, 1}};
            cmd.copyImageToBuffer(image.image, src, read.buffer, region, d);
            const auto back = move(src, sampled);
            // Makes the copied bytes visible to the CPU before they are read through the mapping.
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, back}, d);
        });
        // The texels are copied out before the buffer and its mapping are destroyed.
        Bytes out(read.mapped, read.mapped + bytes);
        memory().Destroy(read);
        return out;
    }

    // The game's text job drawing into the surface at `address`.
    void TextJob(std::uint64_t address, std::uint32_t width, std::uint32_t height) {
        auto& job = text_jobs.emplace_back(std::make_unique<std::array<std::uint8_t, 0xE0>>());
        std::uint8_t* bytes = job->data();
        std::memcpy(bytes + T::Game::TextWidth, &width, 4);
        std::memcpy(bytes + T::Game::TextHeight, &height, 4);
        const std::uint64_t place = AddressOf(bytes + T::Game::TextJobBytes);
        std::memcpy(bytes + T::Game::TextSurface, &place, 8);
        std::memcpy(bytes + T::Game::TextJobBytes, &address, 8);
        T::OnTextJob(AddressOf(bytes));
    }
    // The queued text jobs, left queued.
    static std::vector<T::TextJob> QueuedTextJobs() {
        std::vector<T::TextJob> jobs = T::TakeTextJobs();
        T::RequeueTextJobs(jobs);
        return jobs;
    }

    // Changes the frame the source answers with before reporting the update, so that an update
    // handler asking for the frame gets the new one.
    static void Play(const MovieObjects& movie, const MovieFrame& frame) {
        std::uint64_t player;
        std::memcpy(&player, movie.movie.data() + 0x08, 8);
        g_frames[player] = frame.info;
        const Orvane::Hooks::WrapArguments a = movie.Arguments();
        Movies::OnUpdate(0, &a, 1);
    }
    // The game keeps the frame its movie shows into the texture of `keeper`.
    static void Keep(const MovieObjects& movie, const MovieObjects& keeper) {
        const Orvane::Hooks::WrapArguments a = movie.Arguments();
        Movies::OnKeep(0, &a, AddressOf(keeper.texture.data()));
    }

    // Counts occurrences of the text, which equals the number of lines as long as the text stands
    // once in a line.
    std::size_t LinesWith(const std::string& text) {
        const std::string logged = Logged();
        std::size_t lines = 0;
        for (auto at = logged.find(text); at != std::string::npos; at = logged.find(text, at + 1)) {
            ++lines;
        }
        return lines;
    }

    std::unique_ptr<TextureGpu::GuestPages> pages;
    // Number of the last frame run. Conversions and refreshes both advance it, and a test that
    // calls the texture functions directly has to advance it too.
    std::uint64_t frame_number = 0;
    // Keeps the job blocks alive for the rest of the test.
    std::vector<std::unique_ptr<std::array<std::uint8_t, 0xE0>>> text_jobs;
};

TEST_F(TextureRefreshTest, CapturedLinearSurfacesAreCopiedEveryFrameTheyAreListed) {
    const Surface s = Describe(0);
    const Surface other = Describe(0x10000, 8, 256, 8);
    Draw(other, 9);
    const Bytes first = Draw(s, 1);
    Convert({&s, &other});
    ASSERT_EQ(Shown(s), first);

    // The capture's values carry the image half in bit 15; a slot listed twice is copied once.
    const Bytes second = Draw(s, 2);
    Refresh({s.slot | 0x8000, s.slot});
    EXPECT_EQ(Shown(s), second);

    // Both surfaces get new bytes but only `other` is listed, so `s` must keep its second drawing.
    // Its third one appears only in the next refresh, which lists it.
    const Bytes third = Draw(s, 3);
    const Bytes other_now = Draw(other, 10);
    Refresh({other.slot});
    EXPECT_EQ(Shown(s), second) << "not listed this frame";
    EXPECT_EQ(Shown(other), other_now);
    Refresh({s.slot});
    EXPECT_EQ(Shown(s), third);
}

TEST_F(TextureRefreshTest, SurfacesThatNoLongerMatchTheirImageAreSkipped) {
    const Surface s = Converted(0);
    const Bytes shown = Shown(s);
    // Lies 1 MiB above `s`, so unmapping its memory leaves the bytes of `s` readable.
    const Surface unreadable = Converted(0x100000);
    const Bytes unreadable_shown = Shown(unreadable);
    // The game freed the surface's memory; the slot still names it.
    ASSERT_EQ(munmap(reinterpret_cast<void*>(unreadable.address), 0x100000), 0);
    // The descriptor now says another size, or mip levels.
    auto taller = Fields(s.address, 32, 64, 32);
    auto levels = Fields(s.address, 32, 64, 16);
    levels.last_level = 2;
    for (const auto& fields : {taller, levels}) {
        {
            std::scoped_lock lock{T::SlotMutex()};
            // Replaces the descriptor behind the slot while the image made from the old one stays
            // bound.
            T::Lists().sources[s.slot].descriptor = ::Test::MakeDescriptor(fields);
        }
        // Fresh bytes are in memory before the refresh, so a copy made in spite of the mismatch
        // would show. They are laid out for the original size.
        Draw(s, 5);
        Refresh({s.slot, unreadable.slot});
        EXPECT_EQ(Shown(s), shown);
    }
    EXPECT_EQ(Shown(unreadable), unreadable_shown);
}

TEST_F(TextureRefreshTest, ATextSurfaceWaitsForItsSlotAndIsCopiedInTheFirstFrameAfter) {
    const std::uint64_t address = pages->address();
    // Queued while the address has no slot yet, so the three refreshes below can only count a try
    // and keep the job.
    TextJob(address, 64, 16);
    for (std::uint32_t frame = 1; frame <= 3; ++frame) {
        Refresh();
        const auto queued = QueuedTextJobs();
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].tries, frame);
    }
    // Seen by the capture, converted, then drawn into again.
    const Surface s = Converted(0);
    // Drawn after the conversion, so the image can get these bytes only from the waiting text job.
    const Bytes drawn = Draw(s, 7);
    Refresh();
    EXPECT_EQ(Shown(s), drawn);
    EXPECT_TRUE(QueuedTextJobs().empty());

    // A job of another size than the image is dropped.
    Draw(s, 8);
    // The image has 16 rows and the job names 32. Unlike a job without a slot, it leaves the queue
    // at once.
    TextJob(address, 64, 32);
    Refresh();
    EXPECT_TRUE(QueuedTextJobs().empty());
    EXPECT_EQ(Shown(s), drawn);
}

TEST_F(TextureRefreshTest, ARecordIsTriedSixHundredTimesThenDropped) {
    // A surface that never gets a slot, and one whose slot comes after 600 frames.
    const std::uint64_t never = pages->address() + 0x100000;
    // Queued first, so it is queued[0] below; the surface that gets its slot late is queued[1].
    TextJob(never, 64, 16);
    TextJob(pages->address(), 64, 16);
    for (int frame = 0; frame < 600; ++frame) {
        // Nothing is recorded while no surface has an image.
        T::Refresh(vk::CommandBuffer{}, ++frame_number, {});
    }
    auto queued = QueuedTextJobs();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].tries, 600u);
    EXPECT_EQ(queued[1].tries, 600u);

    // Both records have used 600 tries. The slot now exists before the 601st, so that try still
    // succeeds for this surface.
    const Surface late = Converted(0);
    const Bytes drawn = Draw(late, 3);
    Refresh();
    EXPECT_EQ(Shown(late), drawn);
    EXPECT_TRUE(QueuedTextJobs().empty()) << "the 601st try drops the other record";
}

TEST_F(TextureRefreshTest, SixtyFourTextSurfacesJoinAFrameAndAListedOneDoesNotCount) {
    // One more than the 64 text surfaces a frame takes, so exactly one job is left over when none
    // is listed.
    constexpr std::uint32_t Count = 65;
    constexpr std::uint64_t Stride = 0x4000;
    std::vector<Surface> surfaces;
    for (std::uint32_t i = 0; i < Count; ++i) {
        surfaces.push_back(Describe(i * Stride, 32, 8, 8));
    }
    for (const Surface& s : surfaces) {
        Convert({&s});
    }
    struct Case {
        const char* what;
        std::vector<std::uint32_t> captured;
        // How many of the 65 surfaces the first refresh must copy.
        std::uint32_t refreshed_first;
    };
    // A listed surface is copied on the capture's account, leaving 64 text surfaces that just fill
    // the limit: 64 + 1 = 65. Listing the first and then the last shows that its place in the
    // queue does not matter.
    const std::vector<Case> cases{
        {"none listed", {}, 64},
        {"the first listed", {surfaces.front().slot}, Count},
        {"the last listed", {surfaces.back().slot}, Count},
    };
    std::uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> drawn;
        for (const Surface& s : surfaces) {
            // The seed rises for every surface and case, so an image left from an earlier case is
            // not mistaken for a refreshed one.
            drawn.push_back(Draw(s, ++seed));
            TextJob(s.address, 8, 8);
        }
        Refresh(c.captured);
        std::uint32_t refreshed = 0;
        for (std::uint32_t i = 0; i < Count; ++i) {
            // Adds 1 for an image that shows its new drawing and 0 for one that does not.
            refreshed += Shown(surfaces[i]) == drawn[i];
        }
        EXPECT_EQ(refreshed, c.refreshed_first);
        EXPECT_EQ(QueuedTextJobs().size(), Count - c.refreshed_first);
        // With none listed, 65 - 64 = 1 job stayed queued, and this refresh takes it. In the other
        // cases the queue is already empty and the images stay as they are.
        Refresh();
        EXPECT_EQ(Shown(surfaces.back()), drawn.back());
        EXPECT_TRUE(QueuedTextJobs().empty());
    }
}

TEST_F(TextureRefreshTest, AMovieSurfaceShowsEveryNewFrameAndDropsOneThatChangedWhileCopied) {
    // 64 x 32 luma texels and 64 x 16 of chroma.
    const Surface s = Converted(0, 8, 64, 48);
    MovieObjects movie(7, s.address);
    const MovieFrame first(64, 32, 1);
    Play(movie, first);
    Refresh({s.slot});
    EXPECT_EQ(Shown(s), first.bytes);

    // Listed by its movie from now on, each new frame once.
    const MovieFrame second(64, 32, 2);
    Play(movie, second);
    Refresh();
    EXPECT_EQ(Shown(s), second.bytes);

    // The callback below captures nothing, so it reaches the frame and the movie of this test
    // through static pointers.
    static const MovieFrame* g_during;
    static MovieObjects* g_playing;
    const MovieFrame third(64, 32, 3);
    const MovieFrame fourth(64, 32, 4);
    g_during = &fourth;
    g_playing = &movie;
    Play(movie, third);
    // Runs in the middle of the refresh that copies the third frame and plays the fourth. It then
    // removes itself, so the next refresh copies the fourth frame undisturbed.
    Orvane::TexturesDetail::SetMovieCopied([] {
        Play(*g_playing, *g_during);
        Orvane::TexturesDetail::SetMovieCopied(nullptr);
    });
    Refresh();
    EXPECT_EQ(Shown(s), second.bytes) << "the third frame changed while it was copied";
    Refresh();
    EXPECT_EQ(Shown(s), fourth.bytes);

    // The slot, retired and taken again for a new texture at that address, is no longer the
    // movie's: only the capture lists it.
    {
        std::scoped_lock lock{T::SlotMutex()};
        T::Forget(s.slot);
    }
    // Retired once the frame after the one that noticed it has finished.
    T::ReleaseOld(frame_number + 1, frame_number);
    T::ReleaseOld(frame_number + 3, frame_number + 2);
    // The calls above used numbers up to 8, so the next frame becomes 9 and the numbers keep
    // rising.
    frame_number += 3;
    const Surface again = Converted(0, 8, 64, 48);
    ASSERT_EQ(again.slot, s.slot);
    const Bytes drawn = Shown(again);
    // The movie still plays at this address, but the new texture in the slot has not been tied to
    // it. The refresh without a list must leave the image alone, and listing the slot brings the
    // frame in.
    Play(movie, first);
    Refresh();
    EXPECT_EQ(Shown(again), drawn);
    Refresh({again.slot});
    EXPECT_EQ(Shown(again), first.bytes);
}

TEST_F(TextureRefreshTest, KeptMovieSurfacesAreFilledFromTheirCopyTheirSourceOrLater) {
    const Surface kept = Converted(0, 8, 64, 48);
    MovieObjects keeper(1, kept.address);
    // Its surface has no slot until `shown` is converted below, so at first there is no source
    // image to fill from.
    MovieObjects source(2, pages->address() + 0x100000);
    const std::string later =
        fmt::format("Orvane movies: kept surface {:#x} filled later", kept.address);
    const std::string from_source = fmt::format(
        "Orvane movies: kept surface {:#x} filled from its source's image", kept.address);

    // Kept before the source showed a frame, and with no slot for the source surface.
    Keep(source, keeper);
    Refresh({kept.slot});
    EXPECT_EQ(LinesWith(later), 1u);

    // The source's image does not hold its movie's frame yet.
    const Surface shown = Converted(0x100000, 8, 64, 48);
    const MovieFrame frame(64, 32, 11);
    // The player now has a frame, but the source's image has not been refreshed with it. Filling
    // from that image now would keep old texels, so the kept surface waits once more.
    Play(source, frame);
    Refresh({kept.slot});
    EXPECT_EQ(LinesWith(later), 2u);
    // Brings the movie's frame into the source image, which is what the next refresh of the kept
    // surface needs.
    Refresh({shown.slot});
    ASSERT_EQ(Shown(shown), frame.bytes);
    Refresh({kept.slot});
    EXPECT_EQ(LinesWith(from_source), 1u);
    EXPECT_EQ(Shown(kept), frame.bytes);
    Refresh({kept.slot});
    EXPECT_EQ(LinesWith(from_source), 1u) << "the kept frame is filled once";

    // Kept while the source showed a frame: that copy fills it, whatever the source does next.
    const Surface copied = Converted(0x200000, 8, 64, 48);
    MovieObjects copy_keeper(3, copied.address);
    // This time the source is showing a frame, so the keep can copy it at once. The next frame is
    // played before the surface is refreshed, and the kept one must still win.
    Keep(source, copy_keeper);
    const MovieFrame next(64, 32, 12);
    Play(source, next);
    Refresh({copied.slot});
    EXPECT_EQ(Shown(copied), frame.bytes);
    EXPECT_TRUE(LoggedContains(
        fmt::format("Orvane movies: kept surface {:#x} filled from the frame copied at the keep",
                    copied.address)))
        << Logged();

    // A surface that cannot be filled tries every frame; the line shows 16 times a run.
    const Surface waiting = Converted(0x300000, 8, 64, 48);
    MovieObjects waiting_keeper(4, waiting.address);
    // Player 5 has no frame and its surface gets no slot, so neither a copy from the keep nor a
    // source image can turn up.
    const MovieObjects unseen(5, pages->address() + 0x400000);
    Keep(unseen, waiting_keeper);
    for (int frame_count = 0; frame_count < 20; ++frame_count) {
        Refresh({waiting.slot});
    }
    // The text matches all three kinds of line. Four were logged above, two for later, one from
    // the source's image and one from the copy, so 12 of these 20 tries add a line.
    EXPECT_EQ(LinesWith("Orvane movies: kept surface"), 16u);
}

// A game texture object of the 64 x 16 linear surface at `address`, holding a slot of its own.
struct ObjectSlot {
    TextureTest::Object object;
    std::uint32_t slot = 0;
};

// Builds a slot owned by a texture object, where Describe makes one for a bare descriptor. Reloads
// name objects, so their tests need this kind. The surface is filled in for Draw and Shown, and
// the slot still has to be converted.
std::unique_ptr<ObjectSlot> MakeObject(std::uint64_t address, Surface& surface) {
    const T::Descriptor d = ::Test::MakeDescriptor(TextureRefreshTest::Fields(address, 32, 64, 16));
    surface.address = address;
    EXPECT_TRUE(T::Describe(&surface.layout, d, 0));
    // On the heap because the slot records the object's address as its owner, so the object must
    // not move.
    auto made = std::make_unique<ObjectSlot>();
    // Held from taking the slot until it has its source and owner, so nobody who takes the lock
    // sees it half filled.
    std::scoped_lock lock{T::SlotMutex()};
    made->slot = T::TakeSlot();
    made->object.SetSlotField(made->slot);
    T::Lists().sources[made->slot] = T::Source{d, address + surface.layout.total_size};
    T::Own(made->slot, made->object.Address(), false);
    surface.slot = made->slot;
    return made;
}

TEST_F(TextureRefreshTest, AReloadWaitsForAConversionInFlightThenRefills) {
    Surface s;
    const auto texture = MakeObject(pages->address(), s);
    Draw(s, 1);
    Convert({&s});
    const std::uint16_t index = T::SlotAt(s.slot).index.load();

    // A new conversion is under way when the prompts are redrawn.
    const Bytes converted = Draw(s, 2);
    // Left in flight on purpose: FinishConversions is not called until the reload has been
    // requested.
    ASSERT_EQ(StartConversion(s.slot), T::Begun::Started);
    const std::uint64_t object = texture->object.Address();
    T::Reload(&object, 1);
    T::Reconvert();
    // The one pending conversion is the one already in flight; the reload is held back rather than
    // started beside it.
    EXPECT_EQ(T::PendingConversions(), 1u);
    FinishConversions();
    ASSERT_EQ(Shown(s), converted);
    // A full conversion publishes a new image under the slot's other index: slot 1, for example,
    // goes from 1 to 32769.
    const std::uint16_t replaced = T::SlotAt(s.slot).index.load();
    EXPECT_NE(replaced, index);

    const Bytes redrawn = Draw(s, 3);
    // No second Reload is made. The one held back starts now and reads the bytes just drawn.
    T::Reconvert();
    EXPECT_EQ(T::PendingConversions(), 1u);
    FinishConversions();
    EXPECT_EQ(Shown(s), redrawn);
    EXPECT_EQ(T::SlotAt(s.slot).index.load(), replaced) << "a refill keeps the image";
    // The reload was used up by the refill, so there is nothing more to start.
    T::Reconvert();
    EXPECT_EQ(T::PendingConversions(), 0u);
}

TEST_F(TextureRefreshTest, ReloadsOfObjectsWithoutTheirSlotAreDropped) {
    Surface s;
    Surface other;
    const auto destroyed = MakeObject(pages->address(), s);
    Convert({&s});
    const auto unconverted = MakeObject(pages->address(), other);
    // An object naming a slot that belongs to another.
    TextureTest::Object stranger;
    // The field names a valid slot, but that slot's owner is `unconverted`, so the object has no
    // claim to it.
    stranger.SetSlotField(unconverted->slot);
    TextureTest::Object no_slot;
    // One past the highest slot number, so there is no slot to look at.
    no_slot.SetSlotField(T::SlotCount);

    // Only the first two objects own the slot they name. The others name a foreign slot, a slot
    // out of range, no object at all, and an address four bytes into an object.
    const std::vector<std::uint64_t> objects{destroyed->object.Address(),
                                             unconverted->object.Address(),
                                             stranger.Address(),
                                             no_slot.Address(),
                                             0,
                                             stranger.Address() + 4};
    T::Reload(objects.data(), objects.size());
    {
        std::scoped_lock lock{T::SlotMutex()};
        EXPECT_EQ(T::Lists().reloads.size(), 2u);
        // Destroyed before the next frame.
        T::Forget(destroyed->slot);
    }
    // The first reload lost its texture after it was queued, and the second has no image to
    // refill. Both are removed without starting a conversion.
    T::Reconvert();
    EXPECT_EQ(T::PendingConversions(), 0u);
    std::scoped_lock lock{T::SlotMutex()};
    EXPECT_TRUE(T::Lists().reloads.empty())
        << "a slot without an image reads the new bytes when it is converted";
}

} // namespace
