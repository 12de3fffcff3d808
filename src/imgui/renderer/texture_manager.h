// Images for the overlay's layers. A layer hands over PNG bytes or a file path and gets a handle
// at once; the worker thread "Orvane:ImGuiTextureManager" decodes the image and gives the pixels
// to the UI relay, and a later overlay frame publishes it to every handle made from the request.
// The relay's copy goes no sooner than the third overlay frame after the last handle let go.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <imgui.h>

namespace ImGui {

struct SharedTexture;

// What a handle shows: all zero for an empty handle, the ID zero while not ready.
struct TextureImage {
    ImTextureID texture_id = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class RefCountedTexture {
public:
    RefCountedTexture() = default;
    RefCountedTexture(const RefCountedTexture& other);
    RefCountedTexture(RefCountedTexture&& other) noexcept;
    RefCountedTexture& operator=(const RefCountedTexture& other);
    RefCountedTexture& operator=(RefCountedTexture&& other) noexcept;
    virtual ~RefCountedTexture();

    // Any thread. Images larger than 8192 pixels a side, and anything that is not a PNG, are
    // refused: the handle then never becomes ready.
    static RefCountedTexture DecodePngBytes(std::vector<std::uint8_t> bytes);
    static RefCountedTexture DecodePngFile(std::filesystem::path path);

    TextureImage GetTexture() const;
    // Ready to draw.
    explicit operator bool() const;

private:
    explicit RefCountedTexture(SharedTexture* shared);

    SharedTexture* texture = nullptr;
};

namespace TextureManager {
// Starting a running manager and stopping a stopped one are fatal.
void StartWorker();
void StopWorker();
// The overlay thread, once per overlay frame: handles at most one finished image or release.
void Submit();
// For tests, while the manager is stopped: waits for the stopped worker to end, then publishes
// or releases everything still queued, so that the next test's frames find nothing of this one.
void ResetForTests();
} // namespace TextureManager

} // namespace ImGui
