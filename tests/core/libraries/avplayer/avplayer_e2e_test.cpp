// Guest code playing movies through the AV player's imports: a converted executable calls the
// exports by NID and hands the player its own allocator, file and event functions, which pass
// every call on to this test. The movies are made at test time with ffmpeg and checked against
// ffmpeg's own decode of the same file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/file_sys/fs.h"
#include "core/game_check/arrival_hang.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::AvPlayer;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Kept as signed 32-bit values, the type in which the guest functions return their status, so the
// comparisons need no casts.
constexpr std::int32_t InvalidParams = ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
constexpr std::int32_t OperationFailed = ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
constexpr std::int32_t NotSupported = ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED;
// The states and WarningId are both values of the event callback's event_id, so Game::Count takes
// either kind.
constexpr std::int32_t StateStop = 1;
constexpr std::int32_t StateReady = 2;
constexpr std::int32_t StatePlay = 3;
constexpr std::int32_t StatePause = 4;
constexpr std::int32_t StateBuffering = 5;
constexpr std::int32_t WarningId = 0x20;

// The movies: 200x100 pictures at 25 frames per second for one second, with a 48 kHz stereo
// tone where they have sound.
constexpr int Width = 200;
// Both sizes must agree with the size=200x100 in the ffmpeg commands below. Crop and the reference
// readers derive from them that an NV12 picture has 200 * 100 * 3 / 2 = 30000 bytes.
constexpr int Height = 100;

// True only for exit status 0, so a missing program and a failed encode look the same to the
// caller. The command goes through a shell, which is why the paths are put in single quotes.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, not an error; the callers notice it by
// comparing sizes or contents.
Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One call of the event callback. The warning code is filled in for WarningId events that carry
// data and is 0 otherwise.
struct Event {
    std::int32_t id;
    std::uint32_t warning;
};

// What a game would do in its callbacks, recorded for the test. The player calls these from its
// own threads.
struct Game {
    // Taken by the hooks, which run on the player's threads, and by the accessors below. It is not
    // recursive: code that holds it must not call Events, Count or Outstanding.
    std::mutex mutex;
    // The blocks the player holds now, by address, with the size it asked for. Empty means
    // everything was given back.
    std::map<void*, std::uint32_t> allocations;
    // Counts refused calls too, because HookAllocate increments it before deciding whether to
    // refuse.
    std::uint32_t allocation_calls = 0;
    std::uint32_t texture_allocations = 0;
    // Counting from 1, the allocation call that gets null; 0 for none.
    std::uint32_t refuse_allocation = 0;
    // In the order of arrival, which lets a test check what came first as well as how often.
    std::vector<Event> events;
    // Each name exactly as the player passed it, recorded even when the open is then refused.
    std::vector<std::string> opened;
    std::uint32_t size_calls = 0;
    std::uint32_t closes = 0;
    // Position and length as the player asked for them, not the shorter count it may have got.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;
    // The whole movie that the file hooks serve. While it is empty, HookOpen reports failure,
    // which is how a test makes a source impossible to open.
    Bytes file;
    // Makes HookRead give half of what it could, so the player has to ask again for the rest.
    bool short_reads = false;
    // While set, every read waits: the player starves for data.
    bool hold_reads = false;
    std::condition_variable reads_released;
    // Called on every event, on the thread that sent it.
    std::function<void(std::int32_t)> on_event;

    std::size_t Outstanding() {
        std::scoped_lock lock{mutex};
        return allocations.size();
    }
    // Returns a copy, so the caller can go through it while the player's threads add more events.
    std::vector<Event> Events() {
        std::scoped_lock lock{mutex};
        return events;
    }
    // Works on the copy from Events and takes no lock itself: locking the mutex here first would
    // deadlock inside Events.
    std::size_t Count(std::int32_t id) {
        const std::vector<Event> all = Events();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [id](const Event& e) { return e.id == id; }));
    }
};

// The Game of the running test, owned by GuestPlayer::owned_game. The player gets the same pointer
// as its callback object, and the hooks reach the Game through this global, so it has to outlive
// each player that was opened with it.
Game* game = nullptr;

// Serves both the plain and the texture allocator of the guest; the last argument tells them apart
// and only affects the count.
void* HookAllocate(void* object, std::uint32_t alignment, std::uint32_t size, int texture) {
    EXPECT_EQ(object, game);
    std::scoped_lock lock{game->mutex};
    ++game->allocation_calls;
    // The counter is already at 1 for the first call, so a refuse_allocation of 0 matches none,
    // and 3 lets two calls through and refuses the third.
    if (game->allocation_calls == game->refuse_allocation) {
        return nullptr;
    }
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 32 become (100 + 31) / 32 * 32 = 128.
    void* const memory = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    game->allocations[memory] = size;
    game->texture_allocations += texture != 0 ? 1 : 0;
    return memory;
}

// The texture flag is ignored, so returning a block through the other deallocator goes unnoticed
// here.
void HookDeallocate(void* object, void* memory, int) {
    EXPECT_EQ(object, game);
    std::scoped_lock lock{game->mutex};
    // erase returns 1 only for an address that is still outstanding, which exposes a second free
    // as well as a pointer the game never handed out.
    EXPECT_EQ(game->allocations.erase(memory), 1u) << "freed twice or never given";
    std::free(memory);
}

int HookOpen(void* object, const char* name) {
    EXPECT_EQ(object, game);
    std::scoped_lock lock{game->mutex};
    game->opened.emplace_back(name);
    // The 3 stands for success and is no real descriptor: the read, size and close hooks get only
    // the object and work on Game::file.
    return game->file.empty() ? -1 : 3;
}

int HookClose(void*) {
    std::scoped_lock lock{game->mutex};
    ++game->closes;
    return 0;
}

// Answers like a positioned read on Game::file: the number of bytes copied, less than asked near
// the end, and 0 at or past the end.
int HookRead(void*, unsigned char* buffer, std::uint64_t position, std::uint32_t length) {
    std::unique_lock lock{game->mutex};
    // The wait gives up the mutex while it sleeps, so the other hooks and the test's own Count
    // calls keep working while a read is held back.
    game->reads_released.wait(lock, [] { return !game->hold_reads; });
    game->reads.emplace_back(position, length);
    if (position >= game->file.size()) {
        return 0;
    }
    // The minimum is taken in 64 bits before narrowing. With a file of 10000 bytes, a read of 4096
    // at position 8192 gets 10000 - 8192 = 1808.
    std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(length, game->file.size() - position));
    // A count of 1 is not halved: it would become 0, which the player would take for the end of
    // the file.
    if (game->short_reads && count > 1) {
        count /= 2;
    }
    std::memcpy(buffer, game->file.data() + position, count);
    return static_cast<int>(count);
}

std::uint64_t HookSize(void*) {
    std::scoped_lock lock{game->mutex};
    ++game->size_calls;
    return game->file.size();
}

// Records the event first and then runs the test's own action, so a Count made inside that action
// already includes the event.
void HookEvent(void* object, std::int32_t event_id, std::int32_t, void* data) {
    EXPECT_EQ(object, game);
    std::function<void(std::int32_t)> action;
    {
        std::scoped_lock lock{game->mutex};
        std::uint32_t warning = 0;
        // Only warnings are read through the data pointer, and exactly four bytes of it; for other
        // events it is left alone.
        if (event_id == WarningId && data != nullptr) {
            std::memcpy(&warning, data, 4);
        }
        game->events.push_back({event_id, warning});
        // The action is copied under the lock and called after the lock is gone. It may call back
        // into the player, which can send another event on this same thread, and that event would
        // wait forever for a mutex its own thread holds.
        action = game->on_event;
    }
    if (action) {
        action(event_id);
    }
}

// The table is handed to the guest module by SetHooks as a bare pointer, so the order and the
// signatures of these fields are an agreement with the guest code. Changing one side alone would
// make the guest call the wrong function.
struct Hooks {
    void* (*allocate)(void*, std::uint32_t, std::uint32_t, int) = &HookAllocate;
    void (*deallocate)(void*, void*, int) = &HookDeallocate;
    int (*open)(void*, const char*) = &HookOpen;
    int (*close)(void*) = &HookClose;
    int (*read)(void*, unsigned char*, std::uint64_t, std::uint32_t) = &HookRead;
    std::uint64_t (*size)(void*) = &HookSize;
    void (*event)(void*, std::int32_t, std::int32_t, void*) = &HookEvent;
};

// What a played movie gave the game.
struct Played {
    // The records keep the player's own data pointers. Pixels should be compared through
    // `pictures`, which holds copies, because a buffer can be filled again later.
    std::vector<OrbisAvPlayerFrameInfoEx> frames;
    std::vector<Bytes> pictures; // each picture's luma and chroma, cropped to the movie's size
    Bytes audio;
    std::vector<std::uint64_t> audio_timestamps;
    // True when the player went inactive with nothing left to take; false when Play ran into its
    // time limit.
    bool ended = false;
};

// The fixture loads the guest executable and makes the movies once for the suite, then gives each
// test a fresh Game. A test builds its player with Open, drives it through the guest's exported
// functions by name, and collects the output with Play for comparison with ffmpeg's.
class GuestPlayer : public ::Test::LoggedTest {
protected:
    // An ASSERT that fails in here returns at once and leaves `made` false, so SetUp then fails
    // each test before it uses a module or a movie that is not there.
    static void SetUpTestSuite() {
        Core::Linker& linker = Core::Linker::Instance();
        Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
        // The module loader is not served yet: register the player as it would.
        Libraries::AvPlayer::RegisterLib(sym);
        Libraries::InitHLELibs(sym);
        handle = linker.LoadHostModule(std::string(ORVANE_GUEST_DIR) + "/avplayer_exe.elf");
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(linker.Relocate(linker.GetModule(handle)));
        media = new ::Test::TempDir;
        const auto& dir = media->path();
        // One second at 25 pictures a second gives 25 pictures of 40 ms each, the step that
        // ExpectMatchesFfmpeg checks.
        const std::string inputs = "-f lavfi -i testsrc=size=200x100:rate=25:duration=1 "
                                   "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 ";
        // The commands are chained with &&, so the first failure skips the rest and shows up as
        // `made` being false. The movies are H.264 and HEVC with AAC sound, a two-second H.264
        // movie without sound, and an MPEG-2 with AC-3 one that the player is expected not to
        // play.
        made = Shell("ffmpeg -v error -y " + inputs +
                   "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -b:a 96k "
                   "-movflags +faststart '" +
                   (dir / "movie.mp4").string() + "'") &&
               Shell("ffmpeg -v error -y " + inputs +
                   "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p -c:a aac -ac 2 '" +
                   (dir / "hevc.mp4").string() + "'") &&
               Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=200x100:rate=25:duration=2 "
                   "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                   (dir / "video_only.mp4").string() + "'") &&
               Shell("ffmpeg -v error -y " + inputs + "-c:v mpeg2video -c:a ac3 '" +
                   (dir / "unplayable.mp4").string() + "'");
        // The reference files hold ffmpeg's raw output: NV12 pictures and interleaved 16-bit
        // sound. passthrough keeps ffmpeg from repeating or dropping pictures, and ignoring the
        // edit list keeps the samples it would cut, such as the lead-in of the AAC encoder.
        // Without both, the byte-for-byte comparison would not hold.
        for (const char* name : {"movie", "hevc"}) {
            const auto movie = dir / (std::string(name) + ".mp4");
            made = made &&
                   Shell("ffmpeg -v error -y -ignore_editlist 1 -i '" + movie.string() +
                       "' -f rawvideo -pix_fmt nv12 -fps_mode passthrough '" +
                       (dir / (std::string(name) + ".nv12")).string() + "'") &&
                   Shell("ffmpeg -v error -y -ignore_editlist 1 -i '" + movie.string() +
                       "' -f s16le -acodec pcm_s16le '" +
                       (dir / (std::string(name) + ".pcm")).string() + "'");
        }
        // Two sound tracks in two languages.
        made = made &&
               Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=200x100:rate=25:duration=1 "
                     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
                     "-f lavfi -i sine=frequency=880:sample_rate=48000:duration=1 "
                     "-map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                     "-c:a aac -ac 2 -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra '" +
                     (dir / "languages.mp4").string() + "'");
        // The tracks carry different tones, 440 Hz for eng and 880 Hz for fra, so a wrong choice
        // of track shows in the decoded bytes.
        for (const char* track : {"0", "1"}) {
            made = made && Shell("ffmpeg -v error -y -ignore_editlist 1 -i '" +
                                 (dir / "languages.mp4").string() + "' -map 0:a:" + track +
                                 " -f s16le -acodec pcm_s16le '" +
                                 (dir / (std::string("language") + track + ".pcm")).string() +
                                 "'");
        }
        // A game archive holding the movie, and a folder holding it.
        std::filesystem::create_directories(dir / "archived" / "movies");
        std::filesystem::copy_file(dir / "movie.mp4", dir / "archived" / "movies" / "movie.mp4");
        // The archive is made from inside the `archived` folder, so once mounted at /app0 the
        // movie's guest path is /app0/movies/movie.mp4.
        made = made && Shell("zarchive '" + (dir / "archived").string() + "' '" +
                           (dir / "game.zar").string() + "' > /dev/null");
        // movie.mp4 was written with +faststart, which puts the index at the front. Keeping the
        // first two thirds therefore cuts picture and sound data but leaves a header that can be
        // read, so this file can be added and fails only later.
        const Bytes movie = ReadBytes(dir / "movie.mp4");
        std::ofstream(dir / "truncated.mp4", std::ios::binary)
            .write(reinterpret_cast<const char*>(movie.data()),
                   static_cast<std::streamsize>(movie.size() * 2 / 3));
        Bytes garbage(50000);
        // A fixed seed and a simple generator give the same bytes on each run, so a failure on
        // this file can be repeated.
        std::uint32_t seed = 12345;
        for (std::uint8_t& byte : garbage) {
            seed = seed * 1103515245 + 12345;
            byte = static_cast<std::uint8_t>(seed >> 16);
        }
        std::ofstream(dir / "garbage.mp4", std::ios::binary)
            .write(reinterpret_cast<const char*>(garbage.data()),
                   static_cast<std::streamsize>(garbage.size()));
        // A playlist dressed as a movie: playing it would mean opening the file it names.
        std::ofstream(dir / "playlist.mp4")
            << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nmovie.mp4\n"
               "#EXT-X-ENDLIST\n";
        // The same movie is thus reachable in two ways: as a plain host file below /hostmovies and
        // out of the archive below /app0.
        auto* const mounts = Core::FileSys::MntPoints::GetInstance();
        mounts->Mount(dir, "/hostmovies", true);
        mounts->Mount(dir / "game.zar", "/app0", true);
    }

    // Tests with several cases call this again for each case to start with zeroed counters.
    // Assigning owned_game destroys the previous Game, so the players of the earlier case have to
    // be closed by then.
    void SetUp() override {
        ASSERT_TRUE(made) << "ffmpeg could not make the movies";
        LoggedTest::SetUp();
        // Many tests check the log for particular messages, so the filter has to let through Info
        // and above for every class.
        Common::Log::UpdateLogLevels("*:Info");
        owned_game = std::make_unique<Game>();
        game = owned_game.get();
        Hooks hooks;
        Guest<void(const Hooks*)>("SetHooks")(&hooks);
    }

    void TearDown() override {
        LoggedTest::TearDown();
    }

    // Looks up an export of the guest module and returns it ready to call, with Fn as the plain
    // function type. An unknown name is reported by name, but the null address is still returned.
    template <typename Fn>
    static Fn* Guest(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        EXPECT_NE(address, 0u) << name;
        return reinterpret_cast<Fn*>(address);
    }
    // Unlike Guest, Fn is already a pointer type here, and the result is not for the test to call
    // but to be stored in the player's init data.
    template <typename Fn>
    static Fn GuestFunction(const char* name) {
        return reinterpret_cast<Fn>(Core::Linker::Instance().DlSym(handle, name));
    }

    // The defaults describe the simplest game: the player opens files itself, sends events and
    // starts on its own. Tests name only the members they change.
    struct Options {
        bool file_callbacks = false;
        bool event_callback = true;
        bool auto_start = true;
        std::int32_t buffers = 4;
        const char* language = nullptr;
    };

    // The game pointer goes in as the object of each callback group, which is what the hooks
    // compare against.
    static OrbisAvPlayerInitData InitData(const Options& options) {
        OrbisAvPlayerInitData data{};
        data.memory_replacement = {game, GuestFunction<AvPlayerAllocate>("GameAllocate"),
                                   GuestFunction<AvPlayerDeallocate>("GameDeallocate"),
                                   GuestFunction<AvPlayerAllocate>("GameAllocateTexture"),
                                   GuestFunction<AvPlayerDeallocate>("GameDeallocateTexture")};
        // Without this option the group stays zeroed from the initialiser above, and the player
        // opens the path through the emulated file system instead.
        if (options.file_callbacks) {
            data.file_replacement = {game, GuestFunction<AvPlayerOpenFile>("GameOpen"),
                                     GuestFunction<AvPlayerCloseFile>("GameClose"),
                                     GuestFunction<AvPlayerReadOffsetFile>("GameReadOffset"),
                                     GuestFunction<AvPlayerSizeFile>("GameSize")};
        }
        if (options.event_callback) {
            data.event_replacement = {game, GuestFunction<AvPlayerEventCallback>("GameEvent")};
        }
        data.num_output_video_framebuffers = options.buffers;
        data.auto_start = options.auto_start;
        data.default_language = options.language;
        return data;
    }

    // Returns null when Init refuses the data. The player has no source yet, so even with auto
    // start nothing plays before AddSource.
    static void* Open(const Options& options) {
        OrbisAvPlayerInitData data = InitData(options);
        return Guest<void*(void*)>("Init")(&data);
    }

    // For the exports that take only the player and return a status or a count.
    static std::int32_t Call(const char* name, void* player) {
        return Guest<int(void*)>(name)(player);
    }

    // The host path, for reading the files directly; the guest reaches the same files below
    // /hostmovies.
    static std::filesystem::path Media(const char* name) {
        return media->path() / name;
    }

    // Takes frames as a game loop does until the player is no longer active or `limit` passed;
    // pictures are copied out before the next one is taken.
    static Played Play(void* player, std::chrono::milliseconds limit = 10s) {
        Played played;
        const auto video = Guest<int(void*, OrbisAvPlayerFrameInfoEx*)>("GetVideoDataEx");
        const auto audio = Guest<int(void*, OrbisAvPlayerFrameInfo*)>("GetAudioData");
        const auto active = Guest<int(void*)>("IsActive");
        // The limit keeps a player that never ends from hanging the test. The looping test uses it
        // on purpose to cut off an endless movie.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            bool took = false;
            OrbisAvPlayerFrameInfoEx frame{};
            // Each turn takes at most one picture and one block of sound, so neither stream is
            // left waiting while the other is drained.
            if (video(player, &frame) != 0) {
                took = true;
                played.frames.push_back(frame);
                played.pictures.push_back(Crop(frame));
            }
            OrbisAvPlayerFrameInfo sound{};
            if (audio(player, &sound) != 0) {
                took = true;
                const auto* const data = static_cast<const std::uint8_t*>(sound.data);
                // The blocks are joined into one stream, so the comparison with the reference does
                // not depend on how the player cuts up the sound.
                played.audio.insert(played.audio.end(), data, data + sound.details.audio.size);
                played.audio_timestamps.push_back(sound.timestamp);
            }
            // IsActive is asked only after a turn that yielded nothing, so whatever is still
            // queued when the player reports activity is taken before the loop can end.
            if (!took) {
                if (active(player) == 0) {
                    played.ended = true;
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
        }
        return played;
    }

    // The visible picture of a handed-out NV12 frame: luma rows, then interleaved chroma rows.
    static Bytes Crop(const OrbisAvPlayerFrameInfoEx& frame) {
        // Copies 100 luma rows and 50 chroma rows of 200 bytes each, 30000 bytes in all, which is
        // the layout of one picture in the .nv12 reference files.
        const auto& v = frame.details.video;
        const auto* const data = static_cast<const std::uint8_t*>(frame.data);
        Bytes picture;
        for (int y = 0; y < Height; ++y) {
            // Rows lie `pitch` bytes apart, not `Width`: with a pitch of 256, row 2 starts at byte
            // 512 and its last 56 bytes are left out.
            picture.insert(picture.end(), data + y * v.pitch, data + y * v.pitch + Width);
        }
        // The chroma follows all the rows of the buffer, not just the visible ones: with a pitch
        // of 256 and 112 rows it starts at 28672. Using Height here would read padding rows as
        // colour.
        const std::uint8_t* const chroma = data + std::size_t{v.pitch} * v.height;
        // Chroma has half the rows, but each holds 100 pairs of two bytes, so the copied width is
        // again 200.
        for (int y = 0; y < Height / 2; ++y) {
            picture.insert(picture.end(), chroma + y * v.pitch, chroma + y * v.pitch + Width);
        }
        return picture;
    }

    // Cuts one picture out of the reference: index 0 is bytes 0 to 29999, index 1 the next 30000.
    // The index must lie within the file, as nothing here checks it.
    static Bytes ReferencePicture(const char* name, std::size_t index) {
        const Bytes reference = ReadBytes(Media((std::string(name) + ".nv12").c_str()));
        const std::size_t picture = Width * Height * 3 / 2;
        return Bytes(reference.begin() + static_cast<std::ptrdiff_t>(index * picture),
                     reference.begin() + static_cast<std::ptrdiff_t>((index + 1) * picture));
    }

    // The ASSERTs in here leave only this helper, so a caller goes on with its own checks after a
    // mismatch.
    static void ExpectMatchesFfmpeg(const Played& played, const char* name, bool with_audio) {
        const Bytes reference = ReadBytes(Media((std::string(name) + ".nv12").c_str()));
        const std::size_t picture = Width * Height * 3 / 2;
        // A remainder would mean that the reference was made with another size or pixel format,
        // and each later picture would be compared at a shifted position.
        ASSERT_EQ(reference.size() % picture, 0u);
        const std::size_t frames = reference.size() / picture;
        ASSERT_EQ(played.pictures.size(), frames) << "every picture, the last ones included";
        for (std::size_t i = 0; i < frames; ++i) {
            // The pixels have to be identical, with no tolerance.
            ASSERT_TRUE(std::equal(played.pictures[i].begin(), played.pictures[i].end(),
                                   reference.begin() + static_cast<std::ptrdiff_t>(i * picture)))
                << "picture " << i;
            // Timestamps are in milliseconds and compared relative to the first picture, so a
            // constant offset at the start is allowed. At 25 pictures a second, picture 24 has to
            // come 960 after picture 0.
            EXPECT_EQ(played.frames[i].timestamp - played.frames[0].timestamp, i * 40)
                << "picture " << i;
        }
        if (with_audio) {
            const Bytes pcm = ReadBytes(Media((std::string(name) + ".pcm").c_str()));
            // The size is checked apart from the contents, to tell missing or surplus sound from
            // sound that was decoded differently.
            EXPECT_EQ(played.audio.size(), pcm.size());
            EXPECT_TRUE(played.audio == pcm) << "the sound as ffmpeg decodes it";
        }
    }

    // Every test runs in a process of its own: the media made for it goes with it.
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    // The module handle that Guest and GuestFunction resolve names in; like the two members below
    // it is shared by all tests of the suite.
    static inline std::int32_t handle = -1;
    static inline ::Test::TempDir* media = nullptr;
    // Stays false until every ffmpeg and archive command has succeeded; SetUp refuses to run a
    // test otherwise.
    static inline bool made = false;
    std::unique_ptr<Game> owned_game;
};

TEST_F(GuestPlayer, AutoStartPlaysPicturesAndSoundAsFfmpegDecodesThem) {
    for (const char* name : {"movie", "hevc"}) {
        SCOPED_TRACE(name);
        SetUp();
        void* const player = Open({});
        ASSERT_NE(player, nullptr);
        // In mode 1 the pictures are not held back until their time has come, so the movie can be
        // taken as fast as it is decoded. Most tests that compare whole movies rely on it.
        ASSERT_EQ(Guest<int(void*, std::uint32_t)>("SetAvSyncMode")(player, 1), 0);
        const std::string path = "/hostmovies/" + std::string(name) + ".mp4";
        ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, path.c_str()), 0);
        const Played played = Play(player);
        ASSERT_TRUE(played.ended);
        ExpectMatchesFfmpeg(played, name, true);

        // 200x100 in buffers of pitch 256 and 112 rows.
        const auto& video = played.frames.front().details.video;
        // Width and height are the picture's rounded up to a multiple of 16: 200 becomes 208 and
        // 100 becomes 112. The right crop counts from the pitch and not from the width, 256 - 200
        // = 56, and the bottom crop is 112 - 100 = 12.
        EXPECT_EQ(video.width, 208u);
        EXPECT_EQ(video.height, 112u);
        EXPECT_EQ(video.pitch, 256u);
        EXPECT_EQ(video.crop_left_offset, 0u);
        EXPECT_EQ(video.crop_right_offset, 56u);
        EXPECT_EQ(video.crop_top_offset, 0u);
        EXPECT_EQ(video.crop_bottom_offset, 12u);
        EXPECT_EQ(video.luma_bit_depth, 8);
        // One texture for each of the four buffers that Options asks for by default; the sound
        // buffers come from the plain allocator and are not in this count.
        EXPECT_EQ(game->texture_allocations, 4u);
        // Rows below the picture repeat its last row.
        const auto* const luma = static_cast<const std::uint8_t*>(played.frames.back().data);
        // Row 99 is the last visible row and row 111 the last one in the buffer; only the 200
        // visible bytes of each are compared.
        EXPECT_EQ(std::memcmp(luma + 111 * 256, luma + 99 * 256, 200), 0);

        // Auto start sends StatePlay but never StateReady; the end is announced once.
        EXPECT_EQ(game->Count(StateReady), 0u);
        EXPECT_GE(game->Count(StatePlay), 1u);
        // The stop event can arrive a little after IsActive turns to 0, so it is waited for. The
        // short sleep that follows gives a wrong second one time to show up.
        ASSERT_TRUE(::Test::WaitUntil([] { return game->Count(StateStop) == 1; }));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(game->Count(StateStop), 1u);
        // The movie lasts one second, so the clock has to have reached at least 1000 ms by its
        // end.
        EXPECT_GE(Guest<std::uint64_t(void*)>("CurrentTime")(player), 1000u);
        // The movie ended on its own: there is nothing left to stop.
        EXPECT_EQ(Call("Stop", player), OperationFailed);
        EXPECT_TRUE(LoggedContains("Could not stop playback: already stopped."));
        // The refused Stop must not announce a second StateStop.
        EXPECT_EQ(game->Count(StateStop), 1u);
        EXPECT_TRUE(LoggedContains("directly from host path"));

        // The allocations are counted only after Close, since the player may keep its buffers
        // until then.
        EXPECT_EQ(Call("Close", player), 0);
        EXPECT_EQ(game->Outstanding(), 0u) << "every buffer went back to the game";
    }
}

TEST_F(GuestPlayer, ManualStartThroughTheGamesFileCallbacks) {
    game->file = ReadBytes(Media("movie.mp4"));
    // The halved reads make sure that the player puts a block together from several answers
    // instead of taking a short one for the end.
    game->short_reads = true;
    void* const player = Open({.file_callbacks = true, .auto_start = false});
    ASSERT_NE(player, nullptr);
    Guest<int(void*, std::uint32_t)>("SetAvSyncMode")(player, 1);
    // The archive mounted at /app0 holds no file of this name, so playing it can only work through
    // the callbacks.
    ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/app0/movies/Movie.M4V"), 0);
    // Reading the file goes on after AddSource has returned. The streams are asked for only once
    // the ready event says that they are known.
    ASSERT_TRUE(::Test::WaitUntil([] { return game->Count(StateReady) == 1; }));
    EXPECT_EQ(game->Count(StatePlay), 0u) << "without auto start the game starts";

    ASSERT_EQ(Call("StreamCount", player), 2);
    OrbisAvPlayerStreamInfo video{};
    OrbisAvPlayerStreamInfo audio{};
    const auto info = Guest<int(void*, std::uint32_t, OrbisAvPlayerStreamInfo*)>("GetStreamInfo");
    ASSERT_EQ(info(player, 0, &video), 0);
    ASSERT_EQ(info(player, 1, &audio), 0);
    // An index past the last stream is a failed operation, whereas a null result pointer is an
    // invalid argument; the two codes must not be swapped.
    EXPECT_EQ(info(player, 2, &audio), OperationFailed);
    EXPECT_EQ(info(player, 0, nullptr), InvalidParams);
    EXPECT_EQ(video.type, OrbisAvPlayerStreamType::Video);
    // The size reported is the rounded one of the buffers, but the aspect ratio comes from the
    // visible picture: 200 / 100 = 2.0, where 208 / 112 would give about 1.86.
    EXPECT_EQ(video.details.video.width, 208u);
    EXPECT_EQ(video.details.video.height, 112u);
    EXPECT_FLOAT_EQ(video.details.video.aspect_ratio, 2.0f);
    EXPECT_EQ(audio.type, OrbisAvPlayerStreamType::Audio);
    EXPECT_EQ(audio.details.audio.channel_count, 2u);
    EXPECT_EQ(audio.details.audio.sample_rate, 48000u);
    // The tolerance leaves room for sound frames of fixed length, which need not add up to exactly
    // one second.
    EXPECT_NEAR(static_cast<double>(video.duration), 1000.0, 50.0);

    // Without auto start no stream is chosen for the game: it enables each one itself before
    // Start.
    const auto enable = Guest<int(void*, std::uint32_t)>("EnableStream");
    EXPECT_EQ(enable(player, 0), 0);
    EXPECT_EQ(enable(player, 1), 0);
    EXPECT_EQ(enable(player, 7), OperationFailed);
    ASSERT_EQ(Call("Start", player), 0);
    const Played played = Play(player);
    ASSERT_TRUE(played.ended);
    ExpectMatchesFfmpeg(played, "movie", true);

    // The game's own path, opened once, read in blocks of at most 4096 bytes.
    std::scoped_lock lock{game->mutex};
    // The player is still open and its threads may call the hooks, so the lists are read under the
    // lock. Nothing below may call Count or Events.
    ASSERT_EQ(game->opened.size(), 1u);
    EXPECT_EQ(game->opened[0], "/app0/movies/Movie.M4V");
    EXPECT_EQ(game->size_calls, 1u);
    for (const auto& [position, length] : game->reads) {
        EXPECT_LE(length, 4096u);
        // Together with the length limit this shows that the player knows the size and does not
        // probe past the end of the file.
        EXPECT_LT(position, game->file.size());
    }
}

// The movie lies inside an archive and has no host file of its own, so its bytes have to come
// through the emulated file system. The log line checked at the end shows that this way was really
// taken.
TEST_F(GuestPlayer, AMovieInsideAGameArchivePlaysThroughTheGuestFileSystem) {
    void* const player = Open({});
    Guest<int(void*, std::uint32_t)>("SetAvSyncMode")(player, 1);
    ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/app0/movies/movie.mp4"), 0);
    const Played played = Play(player);
    ASSERT_TRUE(played.ended);
    ExpectMatchesFfmpeg(played, "movie", true);
    EXPECT_TRUE(LoggedContains("Opening /app0/movies/movie.mp4 through a non-host backend handle"));
    EXPECT_EQ(Call("Close", player), 0);
}

TEST_F(GuestPlayer, AutoStartPicksTheSoundOfTheDefaultLanguage) {
    struct Case {
        const char* language;
        const char* expected;
    };
    // Only `fra` names the second track. A language that no track has, like `deu`, and no language
    // at all both fall back to the first one.
    for (const Case c : {Case{"fra", "language1.pcm"}, Case{nullptr, "language0.pcm"},
                         Case{"deu", "language0.pcm"}, Case{"", "language0.pcm"}}) {
        SCOPED_TRACE(c.language != nullptr ? c.language : "no language");
        SetUp();
        void* const player = Open({.language = c.language});
        Guest<int(void*, std::uint32_t)>("SetAvSyncMode")(player, 1);
        ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/languages.mp4"),
                  0);
        const Played played = Play(player);
        ASSERT_TRUE(played.ended);
        // One picture stream and two sound streams: the tracks that were not chosen are counted as
        // well.
        EXPECT_EQ(Call("StreamCount", player), 3);
        EXPECT_TRUE(played.audio == ReadBytes(Media(c.expected)));
        EXPECT_EQ(Call("Close", player), 0);
    }
}

// The sync mode is left alone here, so the movie runs against the clock, which is what the test
// measures. It checks that wrong transitions are refused, that the clock and both outputs stand
// still, and that playing then goes on.
TEST_F(GuestPlayer, PauseHoldsTheClockAndResumeGoesOn) {
    void* const player = Open({});
    ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/movie.mp4"), 0);
    ASSERT_TRUE(::Test::WaitUntil([] { return game->Count(StatePlay) == 1; }));
    const auto video = Guest<int(void*, OrbisAvPlayerFrameInfoEx*)>("GetVideoDataEx");
    const auto audio = Guest<int(void*, OrbisAvPlayerFrameInfo*)>("GetAudioData");
    const auto time = Guest<std::uint64_t(void*)>("CurrentTime");
    OrbisAvPlayerFrameInfo sound{};
    // Waiting for the first sound makes sure that playback is really under way before the clock is
    // examined.
    ASSERT_TRUE(::Test::WaitUntil([&] { return audio(player, &sound) != 0; }));

    EXPECT_EQ(Call("Resume", player), OperationFailed) << "not paused";
    EXPECT_TRUE(LoggedContains("Could not resume playback."));
    // Counted before the pause, so the check after Resume needs a new StatePlay and cannot be
    // satisfied by an old one.
    const std::size_t plays = game->Count(StatePlay);
    ASSERT_EQ(Call("Pause", player), 0);
    EXPECT_EQ(Call("Pause", player), OperationFailed);
    EXPECT_TRUE(LoggedContains("Could not pause playback."));
    const std::uint64_t held = time(player);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(time(player), held) << "the clock stands still while paused";
    OrbisAvPlayerFrameInfoEx frame{};
    // While paused both calls answer that there is nothing, even if decoded data is waiting.
    EXPECT_EQ(video(player, &frame), 0);
    EXPECT_EQ(audio(player, &sound), 0);
    // Taken before Resume, so `since` covers at least the time for which the clock can have run
    // again.
    const auto resuming = std::chrono::steady_clock::now();
    ASSERT_EQ(Call("Resume", player), 0);
    const std::uint64_t resumed = time(player);
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - resuming)
                           .count();
    // The paused time is not counted: the clock goes on from where it stood.
    EXPECT_GE(resumed, held);
    // The extra 1 allows for rounding down to milliseconds: a clock at 100.9 reads 100, and 5.9 ms
    // later it stands at 106.8 and reads 106, while `since` is only 5.
    EXPECT_LE(resumed, held + static_cast<std::uint64_t>(since) + 1);
    EXPECT_EQ(game->Count(StatePause), 1u);
    // The state before the pause is announced again: play, or buffering when the pause found
    // the player waiting for data, and then play once it has them.
    EXPECT_TRUE(::Test::WaitUntil([&] { return game->Count(StatePlay) >= plays + 1; }));
    const Played played = Play(player);
    EXPECT_TRUE(played.ended);
    EXPECT_GT(played.frames.size(), 0u);
    EXPECT_EQ(Call("Close", player), 0);
    EXPECT_EQ(game->Outstanding(), 0u);
}

// Holding back the reads makes the player starve right after Start, so that the pause is certain
// to hit it while buffering. Resume must then lead back to buffering and not straight to play.
TEST_F(GuestPlayer, APauseTakenWhileBufferingEndsAtResume) {
    game->file = ReadBytes(Media("movie.mp4"));
    void* const player = Open({.file_callbacks = true, .auto_start = false});
    ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/app0/movies/Movie.M4V"), 0);
    ASSERT_TRUE(::Test::WaitUntil([] { return game->Count(StateReady) == 1; }));
    {
        std::scoped_lock lock{game->mutex};
        // Set only after StateReady, because adding the source needs reads of its own, and before
        // Start, so that playing begins without data.
        game->hold_reads = true;
    }
    const auto enable = Guest<int(void*, std::uint32_t)>("EnableStream");
    ASSERT_EQ(enable(player, 0), 0);
    ASSERT_EQ(enable(player, 1), 0);
    // The flag is cleared under the mutex and the waiters are woken afterwards. Without the lock,
    // a read that has just tested the flag but not yet gone to sleep could miss the wake-up and
    // wait forever.
    const auto release = [] {
        {
            std::scoped_lock lock{game->mutex};
            game->hold_reads = false;
        }
        game->reads_released.notify_all();
    };
    ASSERT_EQ(Call("Start", player), 0);
    const bool buffering = ::Test::WaitUntil([] { return game->Count(StateBuffering) >= 1; });
    // The ASSERT below would leave the test with a player thread still stuck in HookRead, so the
    // reads are let go first.
    if (!buffering) {
        release();
    }
    ASSERT_TRUE(buffering) << "no data, so the player waits for it";

    ASSERT_EQ(Call("Pause", player), 0);
    ASSERT_EQ(Call("Resume", player), 0);
    EXPECT_FALSE(LoggedContains("Invalid state transition"));
    // One from the starved start and one from Resume.
    EXPECT_EQ(game->Count(StateBuffering), 2u) << "the resume announces the buffering again";
    // Taken before the reads are let go, so only a StatePlay caused by the arriving data counts.
    const std::size_t plays = game->Count(StatePlay);
    release();
    EXPECT_TRUE(::Test::WaitUntil([&] { return game->Count(StatePlay) > plays; }))
        << "once the data come the player plays";
    const Played played = Play(player);
    EXPECT_TRUE(played.ended);
    EXPECT_EQ(Call("Close", player), 0);
    EXPECT_EQ(game->Outstanding(), 0u);
}

TEST_F(GuestPlayer, ClosingWhilePlayingGivesEveryBufferBack) {
    // One request below the allowed range and one above it: 1 is raised to 2 and 40 is lowered to
    // 16.
    for (const std::int32_t buffers : {1, 40}) {
        SCOPED_TRACE(buffers);
        SetUp();
        void* const player = Open({.buffers = buffers});
        ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/movie.mp4"), 0);
        // The buffers are allocated as part of starting, so the counts below are final only once
        // StatePlay has been sent.
        ASSERT_TRUE(::Test::WaitUntil([] { return game->Count(StatePlay) == 1; }));
        // The requested number of pictures, kept to 2..16, and twice as many sound buffers.
        const std::uint32_t pictures = buffers < 2 ? 2 : 16;
        EXPECT_EQ(game->texture_allocations, pictures);
        // For 2 pictures that makes 2 + 4 = 6 allocations, for 16 pictures 16 + 32 = 48.
        EXPECT_EQ(game->allocation_calls, 3 * pictures);
        OrbisAvPlayerFrameInfoEx frame{};
        // One picture is taken and not followed by another, so Close happens while the game still
        // has a buffer in use; that one has to come back too.
        ASSERT_TRUE(::Test::WaitUntil([&] {
            return Guest<int(void*, OrbisAvPlayerFrameInfoEx*)>("GetVideoDataEx")(player, &frame) != 0;
        }));
        EXPECT_EQ(Call("Close", player), 0);
        EXPECT_EQ(game->Outstanding(), 0u);
    }
}

// The callback answers the first StatePlay with three calls into the player, on the thread that is
// sending the event. A lock held by the player while it sends would block here for good.
TEST_F(GuestPlayer, AStopFromInsideTheEventCallbackDoesNotDeadlock) {
    void* const player = Open({});
    // Resume announces StatePlay again and so leads back into this callback. The exchange lets
    // only the first one through, which keeps the answer from nesting without end.
    static std::atomic<bool> answered;
    answered = false;
    // Set before the source is added, because with auto start the first StatePlay can arrive at
    // any time after that.
    game->on_event = [player](std::int32_t id) {
        if (id == StatePlay && !answered.exchange(true)) {
            // The game answers the start on the thread that sent it.
            EXPECT_EQ(Call("Pause", player), 0);
            EXPECT_EQ(Call("Resume", player), 0);
            EXPECT_EQ(Call("Stop", player), 0);
        }
    };
    ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/movie.mp4"), 0);
    ASSERT_TRUE(::Test::WaitUntil([] { return game->Count(StateStop) == 1; }));
    game->on_event = nullptr;
    EXPECT_TRUE(LoggedContains("Sending event to the game: id = StatePause"));
    EXPECT_TRUE(LoggedContains("Sending event to the game: id = StateStop"));
    // Stopped, a pause is refused with both states named.
    EXPECT_EQ(Call("Pause", player), OperationFailed);
    EXPECT_TRUE(LoggedContains("Invalid state transition: Stop -> Pause"));
    // A start from Stop plays again from the beginning.
    ASSERT_EQ(Call("Start", player), 0);
    Guest<int(void*, std::uint32_t)>("SetAvSyncMode")(player, 1);
    const Played played = Play(player);
    EXPECT_TRUE(played.ended);
    ASSERT_FALSE(played.pictures.empty());
    // Comparing with the very first reference picture proves that the start after Stop went back
    // to the beginning instead of going on where the movie was halted.
    EXPECT_TRUE(played.pictures.front() == ReferencePicture("movie", 0));
    EXPECT_EQ(Call("Close", player), 0);
    EXPECT_EQ(game->Outstanding(), 0u);
}

TEST_F(GuestPlayer, AStartWhoseAllocatorGivesNullFailsAndReturnsWhatItTook) {
    // Starting with the default 4 buffers takes 12 allocations, three for each picture buffer, so
    // all of these numbers fail partway: once with nothing taken yet, and twice with blocks that
    // have to be returned.
    for (const std::uint32_t refused : {1u, 3u, 6u}) {
        SCOPED_TRACE(refused);
        SetUp();
        game->refuse_allocation = refused;
        void* const player = Open({.auto_start = false});
        ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/movie.mp4"), 0);
        ASSERT_TRUE(::Test::WaitUntil([] { return game->Count(StateReady) == 1; }));
        ASSERT_EQ(Guest<int(void*, std::uint32_t)>("EnableStream")(player, 0), 0);
        ASSERT_EQ(Guest<int(void*, std::uint32_t)>("EnableStream")(player, 1), 0);
        EXPECT_EQ(Call("Start", player), OperationFailed);
        // Checked before Close: the failed Start itself has to give back what it took.
        EXPECT_EQ(game->Outstanding(), 0u);
        EXPECT_TRUE(LoggedContains("The game's allocator gave no"));
        EXPECT_EQ(Call("Close", player), 0);
    }
}

// Adding the file succeeds because it can be opened and read; that none of its streams can be
// played is reported later, by an event.
TEST_F(GuestPlayer, AFileWithoutPlayableStreamsWarnsAndEndsInError) {
    void* const player = Open({});
    ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/unplayable.mp4"),
              0);
    ASSERT_TRUE(::Test::WaitUntil([] { return game->Count(WarningId) == 1; }));
    const std::vector<Event> events = game->Events();
    // The warning has to be the first event of all, so no state was announced before it.
    EXPECT_EQ(events.front().warning, 0x806A0004u);
    EXPECT_EQ(game->Count(StateReady), 0u);
    EXPECT_EQ(Call("IsActive", player), 0);
    EXPECT_EQ(Call("Start", player), OperationFailed);
    EXPECT_EQ(Call("Close", player), 0);
}

TEST_F(GuestPlayer, BrokenMoviesEndInErrorWithoutACrash) {
    struct Case {
        const char* path;
        bool added;
    };
    // Garbage and a missing file are refused when added. The truncated movie still has its index
    // at the front, so it is accepted and runs out of data while playing.
    for (const Case c : {Case{"/hostmovies/garbage.mp4", false},
                         Case{"/hostmovies/truncated.mp4", true},
                         Case{"/hostmovies/missing.mp4", false}}) {
        SCOPED_TRACE(c.path);
        SetUp();
        void* const player = Open({});
        Guest<int(void*, std::uint32_t)>("SetAvSyncMode")(player, 1);
        EXPECT_EQ(Guest<int(void*, const char*)>("AddSource")(player, c.path),
                  c.added ? 0 : OperationFailed);
        // Where the source was refused, the player is not active and this returns at once; the
        // truncated movie plays what it has. Either way it must end before the limit.
        const Played played = Play(player, 5s);
        EXPECT_TRUE(played.ended);
        EXPECT_EQ(Call("Close", player), 0);
        EXPECT_EQ(game->Outstanding(), 0u);
    }
}

TEST_F(GuestPlayer, AMovieCannotMakeTheDemuxerOpenAnotherFile) {
    for (const bool callbacks : {false, true}) {
        SCOPED_TRACE(callbacks ? "through the file callbacks" : "by host path");
        SetUp();
        game->file = ReadBytes(Media("playlist.mp4"));
        void* const player = Open({.file_callbacks = callbacks});
        // The player may refuse the playlist at once or accept it and give a warning later. The
        // test allows both, as long as it never becomes ready or plays.
        const std::int32_t added =
            Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/playlist.mp4");
        if (added == 0) {
            ASSERT_TRUE(::Test::WaitUntil([] { return game->Count(WarningId) == 1; }));
        }
        // The refusal is expected in the log only for the host path.
        if (!callbacks) {
            EXPECT_TRUE(LoggedContains("Refused to open file:"));
        }
        EXPECT_EQ(game->Count(StateReady), 0u);
        EXPECT_EQ(game->Count(StatePlay), 0u);
        EXPECT_EQ(Call("Close", player), 0);
    }
}

TEST_F(GuestPlayer, ALoopingMovieWarnsOnEveryRewindAndNeverStops) {
    void* const player = Open({});
    ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/video_only.mp4"), 0);
    // Set after the source was added, because a player without one refuses SetLooping.
    ASSERT_EQ(Guest<int(void*, int)>("SetLooping")(player, 1), 0);
    Guest<int(void*, std::uint32_t)>("SetAvSyncMode")(player, 1);
    // Two seconds of video are taken in less time than they last, which works only because sync
    // mode 1 does not hold pictures back for the clock.
    const Played played = Play(player, 1500ms);
    EXPECT_FALSE(played.ended);
    // Two seconds at 25 pictures are 50, so the 51st can only come from a second pass.
    EXPECT_GT(played.frames.size(), 50u) << "more than one pass through the 50 pictures";
    const std::vector<Event> events = game->Events();
    // Rewinds share the event id with other warnings, so the code in the event data has to be
    // compared as well.
    const auto rewinds = std::count_if(events.begin(), events.end(), [](const Event& e) {
        return e.id == WarningId && e.warning == 0x806A00A1u;
    });
    EXPECT_GE(rewinds, 1);
    EXPECT_EQ(game->Count(StateStop), 0u);
    EXPECT_EQ(Call("Close", player), 0);
}

TEST_F(GuestPlayer, VideoFollowsThePlayingTimeInSyncMode0) {
    void* const player = Open({});
    // Started before the source is added, so the measured time is never shorter than the playing
    // time and a slow machine cannot make the check below fail.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/video_only.mp4"), 0);
    const auto video = Guest<int(void*, OrbisAvPlayerFrameInfoEx*)>("GetVideoDataEx");
    OrbisAvPlayerFrameInfoEx frame{};
    std::vector<std::pair<std::uint64_t, std::chrono::steady_clock::duration>> taken;
    while (taken.size() < 6 && std::chrono::steady_clock::now() - start < 10s) {
        if (video(player, &frame) != 0) {
            // The time is taken right after the picture was handed out. For the sixth picture,
            // stamped 200 when the first is at 0, at least 200 ms must have gone by.
            taken.emplace_back(frame.timestamp, std::chrono::steady_clock::now() - start);
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_EQ(taken.size(), 6u);
    for (const auto& [timestamp, when] : taken) {
        // Never before its time has passed since the start.
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(when).count(),
                  static_cast<std::int64_t>(timestamp));
    }
    EXPECT_EQ(Call("Close", player), 0);
}

TEST_F(GuestPlayer, LastVideoFrameKeepsTheLastExRecord) {
    // LastVideoFrame is called directly on the host side and not through the guest, so the pointer
    // is converted to the handle type it takes.
    const auto player = static_cast<SceAvPlayerHandle>(Open({}));
    Guest<int(void*, std::uint32_t)>("SetAvSyncMode")(player, 1);
    OrbisAvPlayerFrameInfoEx last{};
    // Before any picture was taken there is no record to give.
    EXPECT_FALSE(LastVideoFrame(player, &last));
    ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/movie.mp4"), 0);
    OrbisAvPlayerFrameInfoEx frame{};
    ASSERT_TRUE(::Test::WaitUntil([&] {
        return Guest<int(void*, OrbisAvPlayerFrameInfoEx*)>("GetVideoDataEx")(player, &frame) != 0;
    }));
    ASSERT_TRUE(LastVideoFrame(player, &last));
    // The whole record has to match byte for byte, pointers and crop offsets included.
    EXPECT_EQ(std::memcmp(&last, &frame, sizeof(frame)), 0);
    // The short form does not change it.
    OrbisAvPlayerFrameInfo short_frame{};
    ASSERT_TRUE(::Test::WaitUntil([&] {
        return Guest<int(void*, OrbisAvPlayerFrameInfo*)>("GetVideoData")(player, &short_frame) != 0;
    }));
    // The short form hands out the next picture, so the timestamps differ. That is what lets the
    // check below tell which of the two was remembered.
    EXPECT_NE(short_frame.timestamp, frame.timestamp);
    ASSERT_TRUE(LastVideoFrame(player, &last));
    EXPECT_EQ(last.timestamp, frame.timestamp);
    EXPECT_EQ(Call("Close", reinterpret_cast<void*>(player)), 0);
}

TEST_F(GuestPlayer, ArgumentsAreChecked) {
    const auto add = Guest<int(void*, const char*)>("AddSource");
    for (const char* name : {"Start", "Stop", "Pause", "Resume", "Close", "StreamCount"}) {
        EXPECT_EQ(Call(name, nullptr), InvalidParams) << name;
    }
    EXPECT_EQ(add(nullptr, "/hostmovies/movie.mp4"), InvalidParams);
    // The time is returned as 64 bits, so the 32-bit error code arrives sign-extended, with the
    // upper half all ones.
    EXPECT_EQ(Guest<std::uint64_t(void*)>("CurrentTime")(nullptr), 0xFFFFFFFF806A0001ull);
    EXPECT_EQ(Call("IsActive", nullptr), 0);
    // The functions that hand out frames have no error code: 0 means that there is no frame, and a
    // null player looks the same.
    EXPECT_EQ(Guest<int(void*, OrbisAvPlayerFrameInfoEx*)>("GetVideoDataEx")(nullptr, nullptr), 0);

    // Every allocator is needed.
    OrbisAvPlayerInitData data = InitData({});
    // Only one of the four allocator functions is removed, which has to be enough for a refusal.
    data.memory_replacement.allocate_texture = nullptr;
    EXPECT_EQ(Guest<void*(void*)>("Init")(&data), nullptr);
    EXPECT_TRUE(LoggedContains("All allocators are required for AvPlayer Initialisation."));
    OrbisAvPlayerInitDataEx ex{};
    ex.memory_replacement = data.memory_replacement;
    // A value that no player can have: finding it unchanged shows that a refused InitEx does not
    // write its result.
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(Guest<int(const void*, void**)>("InitEx")(&ex, &out), InvalidParams);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(Guest<void*(void*)>("Init")(nullptr), nullptr);

    // The extended form gives the same player.
    ex.memory_replacement = InitData({}).memory_replacement;
    ex.event_replacement = InitData({}).event_replacement;
    ex.num_output_video_framebuffers = 3;
    ex.auto_start = false;
    ASSERT_EQ(Guest<int(const void*, void**)>("InitEx")(&ex, &out), 0);
    void* const player = out;
    EXPECT_EQ(add(player, nullptr), InvalidParams);
    OrbisAvPlayerPostInitData post{};
    EXPECT_EQ(Guest<int(void*, void*)>("PostInit")(player, &post), 0);
    EXPECT_EQ(Guest<int(void*, void*)>("PostInit")(player, nullptr), InvalidParams);
    // Without a source the player is valid but the operation cannot be done, hence the other error
    // code; jumping and trick speed are accepted all the same.
    EXPECT_EQ(Call("StreamCount", player), OperationFailed) << "no source yet";
    EXPECT_EQ(Guest<int(void*, int)>("SetLooping")(player, 1), OperationFailed);
    EXPECT_EQ(Guest<int(void*, std::uint64_t)>("JumpToTime")(player, 500), 0);
    EXPECT_EQ(Guest<int(void*, int)>("SetTrickSpeed")(player, 2), 0);

    // One call of AddSourceEx and the status it must give.
    struct SourceCase {
        const char* uri;
        std::uint32_t uri_type;
        std::uint32_t source_type;
        std::int32_t status;
    };
    const auto add_ex = Guest<int(void*, std::uint32_t, OrbisAvPlayerSourceDetails*)>("AddSourceEx");
    // The third address ends in .mp4, but only in its query: the file type must be taken from the
    // path before the question mark. The fourth shows that the extension is matched without regard
    // to case.
    for (const SourceCase c : {SourceCase{"/hostmovies/movie.mp4", 1, 0, InvalidParams},
                               SourceCase{"/hostmovies/movie.mp4", 0, 8, NotSupported},
                               SourceCase{"http://host/a/list.m3u8?x=1.mp4", 0, 0, NotSupported},
                               SourceCase{"/hostmovies/list.M3U8", 0, 0, NotSupported}}) {
        OrbisAvPlayerSourceDetails details{};
        details.uri = c.uri;
        details.uri_length = static_cast<std::uint32_t>(std::strlen(c.uri));
        details.source_type = c.source_type;
        EXPECT_EQ(add_ex(player, c.uri_type, &details), c.status) << c.uri;
    }
    EXPECT_EQ(add_ex(player, 0, nullptr), InvalidParams);
    OrbisAvPlayerSourceDetails too_long{};
    too_long.uri = "/hostmovies/movie.mp4";
    // The smallest length that no longer fits a signed 32-bit number; taken as signed it would be
    // negative and could slip under an upper limit.
    too_long.uri_length = 0x80000000u;
    EXPECT_EQ(add_ex(player, 0, &too_long), InvalidParams);
    EXPECT_TRUE(LoggedContains("HTTP Live Streaming is not implemented"));
    // A path without a '.' proceeds: it names no file here.
    EXPECT_EQ(add(player, "/hostmovies/noextension"), OperationFailed);
    EXPECT_EQ(add(player, ""), OperationFailed);
    EXPECT_TRUE(LoggedContains("File path is empty."));
    {
        // A name with no end runs up to an unreadable page: it is refused, never read past.
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Readable bytes up to a page boundary, for example 12288 with pages of 4096, so that the
        // page behind them can be protected on its own.
        const std::size_t bytes = 2 * page + 4096;
        auto* const area = static_cast<char*>(mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE,
                                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(area, MAP_FAILED);
        // From here on a read even one byte past the text ends the program, so a search for the
        // terminator that goes too far cannot pass unnoticed.
        ASSERT_EQ(mprotect(area + bytes, page, PROT_NONE), 0);
        std::memset(area, 'a', bytes);
        EXPECT_EQ(add(player, area), InvalidParams);
        // A name of the longest length is one like any other: it names no file here.
        std::memset(area, 'a', 4096);
        // 4096 characters and then the terminator. The result is OperationFailed and not
        // InvalidParams, which shows that the name was accepted and only the file was not found.
        area[4096] = '\0';
        EXPECT_EQ(add(player, area), OperationFailed);
        munmap(area, bytes + page);
    }

    // None of the refused sources above may have stayed attached, or this would be turned down as
    // the second one.
    ASSERT_EQ(add(player, "/hostmovies/movie.mp4"), 0);
    EXPECT_EQ(add(player, "/hostmovies/movie.mp4"), OperationFailed);
    EXPECT_TRUE(LoggedContains("Only one source is supported."));
    EXPECT_EQ(Call("Close", player), 0);
}

// Each export is called with a handle that was valid once and with one that never was. Both must
// be recognised by looking the handle up, because examining the memory behind it would mean
// reading a freed player.
TEST_F(GuestPlayer, AClosedOrMadeUpHandleFindsNoPlayer) {
    void* const player = Open({});
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/movie.mp4"), 0);
    ASSERT_EQ(Call("Close", player), 0);
    EXPECT_EQ(game->Outstanding(), 0u);

    // The closed handle, and one the game made up, name no player: a second close would free
    // the player twice.
    int made_up = 0;
    // The loop variable hides the fixture's module handle inside this body; Guest and Call still
    // resolve names with the module's.
    for (void* const handle : {player, static_cast<void*>(&made_up)}) {
        for (const char* name : {"Close", "Start", "Stop", "Pause", "Resume", "StreamCount"}) {
            EXPECT_EQ(Call(name, handle), InvalidParams) << name;
        }
        EXPECT_EQ(Guest<int(void*, const char*)>("AddSource")(handle, "/hostmovies/movie.mp4"),
                  InvalidParams);
        OrbisAvPlayerSourceDetails details{};
        details.uri = "/hostmovies/movie.mp4";
        details.uri_length = static_cast<std::uint32_t>(std::strlen(details.uri));
        EXPECT_EQ(Guest<int(void*, std::uint32_t, OrbisAvPlayerSourceDetails*)>("AddSourceEx")(
                      handle, 0, &details),
                  InvalidParams);
        for (const char* name : {"EnableStream", "DisableStream", "SetAvSyncMode"}) {
            EXPECT_EQ(Guest<int(void*, std::uint32_t)>(name)(handle, 0), InvalidParams) << name;
        }
        EXPECT_EQ(Guest<int(void*, int)>("SetLooping")(handle, 1), InvalidParams);
        EXPECT_EQ(Guest<int(void*, int)>("SetTrickSpeed")(handle, 2), InvalidParams);
        EXPECT_EQ(Guest<int(void*, std::uint64_t)>("JumpToTime")(handle, 5), InvalidParams);
        OrbisAvPlayerPostInitData post{};
        EXPECT_EQ(Guest<int(void*, void*)>("PostInit")(handle, &post), InvalidParams);
        OrbisAvPlayerStreamInfo info{};
        EXPECT_EQ(Guest<int(void*, std::uint32_t, OrbisAvPlayerStreamInfo*)>("GetStreamInfo")(
                      handle, 0, &info),
                  InvalidParams);
        EXPECT_EQ(Guest<std::uint64_t(void*)>("CurrentTime")(handle), 0xFFFFFFFF806A0001ull);
        EXPECT_EQ(Call("IsActive", handle), 0);
        OrbisAvPlayerFrameInfoEx frame{};
        OrbisAvPlayerFrameInfo sound{};
        // Here too a handle without a player gives 0, the same answer as when no frame is ready.
        EXPECT_EQ(Guest<int(void*, OrbisAvPlayerFrameInfoEx*)>("GetVideoDataEx")(handle, &frame),
                  0);
        EXPECT_EQ(Guest<int(void*, OrbisAvPlayerFrameInfo*)>("GetVideoData")(handle, &sound), 0);
        EXPECT_EQ(Guest<int(void*, OrbisAvPlayerFrameInfo*)>("GetAudioData")(handle, &sound), 0);
        // The renderer's movie hook takes its handle from the game's memory too.
        EXPECT_FALSE(LastVideoFrame(static_cast<SceAvPlayerHandle>(handle), &frame));
    }
}

TEST_F(GuestPlayer, WildPointersAreRefusedWithTheInvalidArgumentCode) {
    // Nothing is mapped at these: followed, they would end the program.
    auto* const wild = reinterpret_cast<void*>(0x1000);
    // The same address under the type of a string, for the path and language arguments.
    const auto* const wild_text = static_cast<const char*>(wild);
    EXPECT_EQ(Guest<void*(void*)>("Init")(wild), nullptr);
    void* out = nullptr;
    OrbisAvPlayerInitDataEx ex{};
    ex.memory_replacement = InitData({}).memory_replacement;
    EXPECT_EQ(Guest<int(const void*, void**)>("InitEx")(wild, &out), InvalidParams);
    // The init data is valid this time and the place for the result is not; the signature takes
    // void* so that such a pointer can be passed.
    EXPECT_EQ(Guest<int(const void*, void*)>("InitEx")(&ex, wild), InvalidParams);
    // A bad pointer inside a readable structure: checking the structure alone does not cover what
    // it points to.
    ex.default_language = wild_text;
    EXPECT_EQ(Guest<int(const void*, void**)>("InitEx")(&ex, &out), InvalidParams);
    OrbisAvPlayerInitData data = InitData({});
    data.default_language = wild_text;
    EXPECT_EQ(Guest<void*(void*)>("Init")(&data), nullptr);
    // The refused calls must not have taken memory from the game.
    EXPECT_EQ(game->Outstanding(), 0u);

    void* const player = Open({.auto_start = false});
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(Guest<int(void*, const char*)>("AddSource")(player, wild_text), InvalidParams);
    const auto add_ex = Guest<int(void*, std::uint32_t, void*)>("AddSourceEx");
    EXPECT_EQ(add_ex(player, 0, wild), InvalidParams);
    OrbisAvPlayerSourceDetails details{};
    details.uri = wild_text;
    // With an explicit length the text is not searched for a terminator, so this takes another way
    // through the checks than AddSource does.
    details.uri_length = 10;
    EXPECT_EQ(add_ex(player, 0, &details), InvalidParams);
    EXPECT_EQ(Guest<int(void*, void*)>("PostInit")(player, wild), InvalidParams);
    ASSERT_EQ(Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/movie.mp4"), 0);
    // GetStreamInfo needs a source whose streams are known; otherwise it could fail for that
    // reason and not because of the pointer.
    ASSERT_TRUE(::Test::WaitUntil([] { return game->Count(StateReady) == 1; }));
    EXPECT_EQ(Guest<int(void*, std::uint32_t, void*)>("GetStreamInfo")(player, 0, wild),
              InvalidParams);
    ASSERT_EQ(Guest<int(void*, std::uint32_t)>("EnableStream")(player, 0), 0);
    ASSERT_EQ(Guest<int(void*, std::uint32_t)>("EnableStream")(player, 1), 0);
    ASSERT_EQ(Call("Start", player), 0);
    for (const char* name : {"GetVideoDataEx", "GetVideoData", "GetAudioData"}) {
        EXPECT_EQ(Guest<int(void*, void*)>(name)(player, wild), 0) << name;
    }
    EXPECT_EQ(Call("Close", player), 0);
    EXPECT_EQ(game->Outstanding(), 0u);
}

// Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
// here, so the player has to notice the file type without waiting.
TEST_F(GuestPlayer, AMovieThatIsAPipeIsRefusedWithoutWaitingForAWriter) {
    const std::filesystem::path pipe = Media("pipe.mp4");
    // A pipe left under this name would make creating the new one fail.
    std::filesystem::remove(pipe);
    ASSERT_TRUE(::Test::MakeFifo(pipe));
    void* const player = Open({});
    std::int32_t added = 0;
    // The call runs under a helper that is given the pipe, so a player that does wait shows up as
    // a failed check instead of a hanging test.
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn({pipe}, [&] {
        added = Guest<int(void*, const char*)>("AddSource")(player, "/hostmovies/pipe.mp4");
    }));
    EXPECT_EQ(added, OperationFailed);
    // The message names both the guest path and the host path it was mapped to.
    EXPECT_TRUE(LoggedContains("Could not open /hostmovies/pipe.mp4: " + pipe.string() +
                               ": not a regular file"));
    EXPECT_EQ(Call("Close", player), 0);
    std::filesystem::remove(pipe);
}

// The arrival watch hears of each source the game added, with the game's own path, and of each
// player that is closed; a source that could not be added is not heard of.
TEST_F(GuestPlayer, TheArrivalWatchHearsOfAddedSourcesAndClosedPlayers) {
    namespace ArrivalHang = Orvane::ArrivalHang;
    const Bytes movie = ReadBytes(Media("movie.mp4"));
    struct Case {
        const char* name;
        bool title_menu_playing;
        bool file_opens;
        bool watching;
    };
    // Watching begins when a movie that was added is closed, unless the title menu's movie is open
    // at that moment or the movie never opened.
    for (const Case c : {Case{"the watched movie closes", false, true, true},
                         Case{"the title menu's movie plays meanwhile", true, true, false},
                         Case{"the movie could not be added", false, false, false}}) {
        SCOPED_TRACE(c.name);
        // The state of the watch is global and outlives the players, so each case has to start
        // from a clean one.
        ArrivalHang::ResetForTests();
        // This loop does not call SetUp, so the file that a case may have emptied is filled again
        // here.
        game->file = movie;
        const auto add = Guest<int(void*, const char*)>("AddSource");
        void* title_menu = nullptr;
        if (c.title_menu_playing) {
            // Opened while the file is still there, so the title menu's movie is always added,
            // whatever the case does to the second one.
            title_menu = Open({.file_callbacks = true, .auto_start = false});
            ASSERT_EQ(add(title_menu, "mp4/hud/hud_title_menu.mp4"), 0);
        }
        if (!c.file_opens) {
            // An empty file makes HookOpen return -1, and AddSource fails.
            game->file.clear();
        }
        void* const player = Open({.file_callbacks = true, .auto_start = false});
        EXPECT_EQ(add(player, "mp4/eps05_00100m.mp4") == 0, c.file_opens);
        // Adding the movie alone must not start the watch; only closing it does.
        EXPECT_FALSE(ArrivalHang::WatchingForTests());
        EXPECT_EQ(Call("Close", player), 0);
        EXPECT_EQ(ArrivalHang::WatchingForTests(), c.watching);
        if (title_menu != nullptr) {
            // Closed only after the check, so that the title menu's movie was still open when the
            // other one ended.
            EXPECT_EQ(Call("Close", title_menu), 0);
        }
    }
    // Leaves no watch running after the test.
    ArrivalHang::ResetForTests();
}

} // namespace
