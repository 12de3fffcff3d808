/*
 * Decodes PNG images on a worker thread and gives them out as reference-counted textures. A
 * request waits in the decode queue until the worker takes it, decodes it, uploads the pixels to
 * the relay and puts the texture in the upload queue. Submit takes records from that queue one
 * call at a time and publishes the texture's id; until then its handles report an empty image.
 * Dropping the last reference sends the relay image through the same queue again, this time to be
 * released.
 */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "common/assert.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/png_image.h"
#include "common/thread.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "imgui/renderer/texture_manager.h"

namespace ImGui {

// Owned jointly by the handles and by the request that fills it. The request's reference moves on
// to the upload record, so the texture still exists when Submit publishes it, even if the handles
// are gone by then.
struct SharedTexture {
    std::atomic<std::int32_t> count{0};
    // Written once by the overlay thread when the image is published.
    std::atomic<ImTextureID> texture_id{nullptr};
    // Set by the worker before the image is queued for publishing.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The address of this byte is the image's identity in the relay and later becomes texture_id.
    // It stays null when decoding fails, so there is then nothing to release.
    std::uint8_t* relay_handle = nullptr;
};

namespace TextureDetail {

// At this limit a decoded RGBA picture takes 8192 x 8192 x 4 bytes, which is 256 MiB.
constexpr std::uint32_t MaxSide = 8192;
// A PNG of 8192 x 8192 that does not compress at all, with room for its chunk framing.
constexpr std::uint64_t MaxFileBytes = 512ull << 20;

struct DecodeRequest {
    SharedTexture* texture = nullptr;
    std::vector<std::uint8_t> bytes;
    std::filesystem::path path;
};

// With `texture` set, the record publishes that texture; with it null, the record releases
// `relay_handle`. `delay` counts the turns at the front of the queue that it still sits out.
struct UploadRecord {
    SharedTexture* texture = nullptr;
    std::uint8_t* relay_handle = nullptr;
    int delay = 0;
};

struct Manager {
    std::mutex decode_lock;
    std::condition_variable_any decode_wake;
    std::deque<DecodeRequest> decode_queue;
    std::mutex upload_lock;
    std::deque<UploadRecord> upload_queue;
    std::mutex worker_lock;
    bool running = false;
    // Declared last: at exit the worker is stopped and joined before the queues go.
    std::jthread worker;
};

Manager& Textures() {
    static Manager manager;
    return manager;
}

// Drops one reference; fetch_sub returns the count before the drop, so 1 means this was the last.
// The caller must not hold upload_lock, which is taken here and is not recursive. With a delay of
// 2 and nothing else queued, two Submit calls count the record down to 0 and the third releases
// the image.
void Release(SharedTexture* texture) {
    if (texture->count.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (texture->relay_handle != nullptr) {
        Manager& m = Textures();
        std::scoped_lock guard{m.upload_lock};
        m.upload_queue.push_back({nullptr, texture->relay_handle, 2});
    }
    delete texture;
}

// Uses up the request's reference: a failure drops it, a success passes it to the upload record.
// After a failure texture_id stays null for good, so handles remain empty and only the log tells
// why.
void Process(DecodeRequest& request) {
    SharedTexture* texture = request.texture;
    if (!request.path.empty()) {
        const auto contents = Common::FS::ReadRegularFile(request.path, MaxFileBytes);
        if (!contents) {
            LOG_ERROR(ImGui, "Failed to open PNG file: {} ({})",
                      Common::FS::PathToUtf8String(request.path), contents.error.Text());
            Release(texture);
            return;
        }
        request.bytes.assign(contents.bytes.begin(), contents.bytes.end());
    }
    std::string error;
    const std::optional<Common::PngImage::Picture> picture =
        Common::PngImage::DecodeRgba(request.bytes, MaxSide, error);
    if (!picture) {
        if (!request.path.empty()) {
            error = Common::FS::PathToUtf8String(request.path) + ": " + error;
        }
        LOG_ERROR(ImGui, "Failed to decode a PNG texture: {}", error);
        Release(texture);
        return;
    }
    auto* handle = new std::uint8_t{0};
    Orvane::ImguiRelay::UploadTexture(handle, picture->rgba.data(), picture->width,
                                      picture->height);
    texture->relay_handle = handle;
    texture->width = picture->width;
    texture->height = picture->height;
    Manager& m = Textures();
    std::scoped_lock guard{m.upload_lock};
    m.upload_queue.push_back({texture, nullptr, 0});
}

void WorkerLoop(std::stop_token stop) {
    Common::SetCurrentThreadName("Orvane:ImGuiTextureManager");
    Manager& m = Textures();
    for (;;) {
        {
            std::unique_lock guard{m.decode_lock};
            // Wakes for a queued request or for a stop, so the stop has to be checked afterwards
            // before touching the queue.
            m.decode_wake.wait(guard, stop, [&m] { return !m.decode_queue.empty(); });
        }
        // Each worker answers to its own stop request only: a later start never keeps an old
        // worker waiting.
        if (stop.stop_requested()) {
            return;
        }
        for (;;) {
            DecodeRequest request;
            {
                std::scoped_lock guard{m.decode_lock};
                // What is left waits for the next worker, so a stop never waits for a queue.
                if (m.decode_queue.empty() || stop.stop_requested()) {
                    break;
                }
                // Taken out under the lock but processed outside it, so Queue never waits for a
                // decode.
                request = std::move(m.decode_queue.front());
                m.decode_queue.pop_front();
            }
            Process(request);
        }
    }
}

// Works without a running worker too: the request stays in the queue until one is started.
SharedTexture* Queue(std::vector<std::uint8_t> bytes, std::filesystem::path path) {
    auto* texture = new SharedTexture();
    // One reference for the request, one for the handle.
    texture->count.store(2, std::memory_order_relaxed);
    Manager& m = Textures();
    {
        std::scoped_lock guard{m.decode_lock};
        m.decode_queue.push_back({texture, std::move(bytes), std::move(path)});
    }
    m.decode_wake.notify_one();
    return texture;
}

} // namespace TextureDetail

using namespace TextureDetail;

// Takes over a reference that is already counted, the second of the two set in Queue, so it adds
// none.
RefCountedTexture::RefCountedTexture(SharedTexture* shared) : texture{shared} {}

RefCountedTexture::RefCountedTexture(const RefCountedTexture& other) : texture{other.texture} {
    if (texture != nullptr) {
        texture->count.fetch_add(1, std::memory_order_relaxed);
    }
}

RefCountedTexture::RefCountedTexture(RefCountedTexture&& other) noexcept
    : texture{std::exchange(other.texture, nullptr)} {}

RefCountedTexture& RefCountedTexture::operator=(const RefCountedTexture& other) {
    if (this == &other) {
        return *this;
    }
    if (other.texture != nullptr) {
        other.texture->count.fetch_add(1, std::memory_order_relaxed);
    }
    if (texture != nullptr) {
        Release(texture);
    }
    texture = other.texture;
    return *this;
}

RefCountedTexture& RefCountedTexture::operator=(RefCountedTexture&& other) noexcept {
    if (this != &other) {
        // The old texture moves into `other` and keeps its reference until that handle is
        // destroyed or assigned again.
        std::swap(texture, other.texture);
    }
    return *this;
}

RefCountedTexture::~RefCountedTexture() {
    if (texture != nullptr) {
        Release(texture);
    }
}

RefCountedTexture RefCountedTexture::DecodePngBytes(std::vector<std::uint8_t> bytes) {
    return RefCountedTexture{Queue(std::move(bytes), {})};
}

RefCountedTexture RefCountedTexture::DecodePngFile(std::filesystem::path path) {
    return RefCountedTexture{Queue({}, std::move(path))};
}

TextureImage RefCountedTexture::GetTexture() const {
    if (texture == nullptr) {
        return {};
    }
    // The size is known only once the image is published.
    const ImTextureID id = texture->texture_id.load(std::memory_order_acquire);
    if (id == nullptr) {
        return {};
    }
    return {id, texture->width, texture->height};
}

RefCountedTexture::operator bool() const {
    return texture != nullptr && texture->texture_id.load(std::memory_order_acquire) != nullptr;
}

namespace TextureManager {

void StartWorker() {
    Manager& m = Textures();
    std::scoped_lock guard{m.worker_lock};
    ASSERT_MSG(!m.running, "The overlay's texture worker is started twice");
    m.running = true;
    // Replacing the stored worker asks the old one to stop and joins it.
    m.worker = std::jthread(&WorkerLoop);
}

void StopWorker() {
    Manager& m = Textures();
    std::scoped_lock guard{m.worker_lock};
    ASSERT_MSG(m.running, "The overlay's texture worker is stopped while not running");
    m.running = false;
    // Joined here: a worker still decoding after the overlay is gone would upload into a relay
    // that is being torn down, or outlive it at exit.
    m.worker.request_stop();
    if (m.worker.joinable()) {
        // The worker takes only the decode and upload locks, so holding worker_lock while joining
        // cannot block it.
        m.worker.join();
    }
}

// Handles at most one record a call, so three decoded images need at least three calls. A delayed
// record goes to the back and does not hold up those behind it.
void Submit() {
    Manager& m = Textures();
    UploadRecord record;
    {
        std::scoped_lock guard{m.upload_lock};
        if (m.upload_queue.empty()) {
            return;
        }
        record = m.upload_queue.front();
        m.upload_queue.pop_front();
        if (record.delay > 0) {
            --record.delay;
            m.upload_queue.push_back(record);
            return;
        }
    }
    if (record.texture != nullptr) {
        // Pairs with the acquire load in GetTexture: a thread that sees the id also sees the width
        // and height written before it.
        record.texture->texture_id.store(record.texture->relay_handle, std::memory_order_release);
        // Runs after upload_lock is let go, because if no handle is left this queues the image's
        // release under that same lock.
        Release(record.texture);
        return;
    }
    Orvane::ImguiRelay::ReleaseTexture(record.relay_handle);
    delete record.relay_handle;
}

void ResetForTests() {
    Manager& m = Textures();
    {
        std::scoped_lock guard{m.worker_lock};
        ASSERT_MSG(!m.running, "The overlay's texture worker is reset while running");
        if (m.worker.joinable()) {
            m.worker.join();
        }
    }
    std::deque<DecodeRequest> requests;
    {
        std::scoped_lock guard{m.decode_lock};
        requests.swap(m.decode_queue);
    }
    for (DecodeRequest& request : requests) {
        Release(request.texture);
    }
    // Delays are cleared on each pass because publishing a texture without handles queues a new
    // release record with a delay of 2. With the delay at 0, each Submit finishes a record, so the
    // queue runs empty.
    for (;;) {
        {
            std::scoped_lock guard{m.upload_lock};
            if (m.upload_queue.empty()) {
                return;
            }
            for (UploadRecord& record : m.upload_queue) {
                record.delay = 0;
            }
        }
        Submit();
    }
}

} // namespace TextureManager

} // namespace ImGui
