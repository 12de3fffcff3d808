/*
 * Patches the loaded game image with a pack's bytes and puts the originals back on request.
 * ApplyCodePatches gets the packs from LoadPacks, turns each linked address into a pointer with
 * PlaceOf and moves a Pending pack to Applied or Refused. RevertCodePatches restores a place only
 * while it still holds the replacement. Both work on the image from CurrentImage, where one set by
 * SetGameImageForTest takes precedence; g_image_mutex guards that override.
 */
#include <cstring>
#include <mutex>

#include "common/logging/log.h"
#include "common/memory_patcher.h"
#include "core/prompt_packs/prompt_packs.h"
#include "core/recompiled.h"

namespace PromptPacks {

namespace {

std::mutex g_image_mutex;
std::optional<GameImage> g_test_image;

GameImage CurrentImage() {
    std::scoped_lock lock{g_image_mutex};
    if (g_test_image) {
        return *g_test_image;
    }
    return GameImage{static_cast<std::uint64_t>(MemoryPatcher::g_image_base),
                     MemoryPatcher::g_image_size};
}

// Where the patch's bytes lie in the mapped image; null when they are not all inside it.
std::uint8_t* PlaceOf(const GameImage& image, const CodePatch& patch) {
    // The subtraction wraps for an address below LinkedBase, so the offset means nothing until the
    // first test below has passed. The length is compared with the space left, which avoids an
    // overflowing sum: in an image of 0x1000 bytes, 16 bytes at offset 0xFF8 exceed the 8 left and
    // give null.
    const std::uint64_t offset = patch.address - LinkedBase;
    if (patch.address < LinkedBase || offset > image.size ||
        patch.orig.size() > image.size - offset || image.base + offset == 0) {
        return nullptr;
    }
    return reinterpret_cast<std::uint8_t*>(image.base + offset);
}

} // namespace

void SetGameImageForTest(std::optional<GameImage> image) {
    std::scoped_lock lock{g_image_mutex};
    g_test_image = image;
}

void ApplyCodePatches() {
    PackSet& set = LoadPacks();
    const GameImage image = CurrentImage();
    for (Pack& pack : set.packs) {
        // Without this a second call would compare an applied pack's original bytes with its own
        // replacements and refuse it.
        if (pack.code_state != CodeState::Pending) {
            continue;
        }
        // Every place is compared before the first is written: all or nothing per pack.
        const bool matches = [&] {
            for (const CodePatch& patch : pack.code) {
                const std::uint8_t* place = PlaceOf(image, patch);
                if (place == nullptr ||
                    std::memcmp(place, patch.orig.data(), patch.orig.size()) != 0) {
                    LOG_ERROR(Loader,
                              "Prompt packs: the code at {:#x} is not the version the {} pack "
                              "was made for",
                              patch.address, pack.name);
                    return false;
                }
            }
            return true;
        }();
        if (!matches) {
            pack.code_state = CodeState::Refused;
            continue;
        }
        for (const CodePatch& patch : pack.code) {
            std::memcpy(PlaceOf(image, patch), patch.replacement.data(),
                        patch.replacement.size());
        }
        pack.code_state = CodeState::Applied;
        LOG_INFO(Loader, "Prompt packs: applied {} code patches of the {} pack", pack.code.size(),
                 pack.name);
    }
}

void RevertCodePatches(const Pack& pack) {
    const GameImage image = CurrentImage();
    for (const CodePatch& patch : pack.code) {
        std::uint8_t* place = PlaceOf(image, patch);
        if (place == nullptr ||
            std::memcmp(place, patch.replacement.data(), patch.replacement.size()) != 0) {
            LOG_ERROR(Loader, "Prompt packs: the code at {:#x} changed, the {} pack leaves it",
                      patch.address, pack.name);
            // Reverting works patch by patch: one changed place is left alone and the pack's other
            // patches are still undone.
            continue;
        }
        Core::Recompiled::BeginCodeWrite(place, patch.orig.size());
        std::memcpy(place, patch.orig.data(), patch.orig.size());
        Core::Recompiled::EndCodeWrite(place, patch.orig.size());
    }
}

} // namespace PromptPacks
