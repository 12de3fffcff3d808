// Automatic mode over one archive, for the overlay and layout-switching tests: a texture every
// layout draws differently, a text that one layout grows, and a member no pack touches; with
// virtual pads and the SDL events that switch layouts.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include <SDL.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/prompt_packs/pack_maker.h"
#include "core/prompt_packs/prompt_packs.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/texture_objects.h"
#include "graphics/orvane/textures/texture_slots.h"
#include "input/controller.h"
#include "support/logged_test.h"
#include "support/memory_file.h"

namespace Test::PromptPacksFixture {

using namespace Test;
using nlohmann::json;

// Header included, so 7936 bytes are pixels. At the fixture's block size of 4096 a texture spans
// exactly two blocks.
constexpr std::uint32_t TextureSize = 8192;
// A name's position is the layout number that Fill takes, so reordering the list changes which
// pixels belong to which layout.
inline const std::vector<std::string> PackNames{"playstation", "xbox",           "switch",
                                         "steamdeck",   "steamcontroller", "keyboard"};

// A GNF texture whose pixels are `fill`; the header is the same for every layout.
inline Bytes Texture(std::uint8_t fill) {
    // Everything is filled first, then the first 256 bytes are cleared for the header. The size
    // goes in little-endian: 8192 is 0x2000, so byte 12 is 0 and byte 13 is 0x20.
    Bytes bytes(TextureSize, fill);
    std::fill(bytes.begin(), bytes.begin() + 256, 0);
    std::copy_n("GNF ", 4, bytes.begin());
    bytes[12] = TextureSize & 0xFF;
    bytes[13] = TextureSize >> 8;
    return bytes;
}

// Gives '1' for xbox at position 1 and '5' for keyboard at 5. None equals the 'o' of the original
// texture, so one pixel byte tells which version was read.
inline std::uint8_t Fill(std::size_t layout) {
    return static_cast<std::uint8_t>('0' + layout);
}

// Game texture objects as the prompt packs are told of them, each holding a texture slot of its
// own; what a layout switch asks to convert again is read back from the slots' reload list.
class TextureObjects {
public:
    // The slots are global state, so they are reset on both ends to keep one test's slots out of
    // the next.
    TextureObjects() {
        Orvane::TexturesDetail::ResetSlots();
    }
    ~TextureObjects() {
        Orvane::TexturesDetail::ResetSlots();
    }
    // The destructor of a copy would reset the shared slots while the other object still relied on
    // them.
    TextureObjects(const TextureObjects&) = delete;
    TextureObjects& operator=(const TextureObjects&) = delete;

    // Object `number`, given its slot on first use.
    std::uint64_t operator[](std::size_t number) {
        // The map creates a null pointer for a new number, which marks first use. Later calls with
        // that number return the same address.
        auto& object = objects[number];
        if (!object) {
            object = std::make_unique<TextureTest::Object>();
            std::scoped_lock lock{Orvane::Textures::SlotMutex()};
            const std::uint32_t slot = Orvane::Textures::TakeSlot();
            object->SetSlotField(slot);
            // Records the object's address as the slot's owner; Reloaded turns slot numbers back
            // into addresses through it.
            Orvane::Textures::Own(slot, object->Address(), false);
        }
        return object->Address();
    }
    // The objects queued for conversion since the last call, by address.
    std::vector<std::uint64_t> Reloaded() {
        std::vector<std::uint64_t> reloads;
        {
            std::scoped_lock lock{Orvane::Textures::SlotMutex()};
            // Takes the list and leaves an empty one in a single step under the mutex, so the next
            // call sees only newer requests.
            reloads = std::exchange(Orvane::Textures::Lists().reloads, {});
        }
        std::vector<std::uint64_t> reloaded;
        for (const std::uint64_t entry : reloads) {
            // The slot number is the low 32 bits of an entry; the cast drops the rest.
            const auto slot = static_cast<std::uint32_t>(entry);
            reloaded.push_back(Orvane::Textures::Owner(Orvane::Textures::SlotAt(slot)));
        }
        // Sorted by address, so a test can compare without depending on the order of the queue.
        std::sort(reloaded.begin(), reloaded.end());
        return reloaded;
    }

private:
    std::map<std::size_t, std::unique_ptr<TextureTest::Object>> objects;
};

// Virtual pads of chosen vendor and product ids.
class VirtualPads {
public:
    VirtualPads() {
        // SDL drops joystick input while the application has no focus, and a test has no focused
        // window. The hint lets the events through.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        started = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    }
    ~VirtualPads() {
        for (const int id : ids) {
            // Detaching takes a device index, but ids holds instance ids. Indexes shift when a
            // device goes away, so each id is looked up afresh.
            for (int index = 0; index < SDL_NumJoysticks(); ++index) {
                if (SDL_JoystickGetDeviceInstanceID(index) == id) {
                    SDL_JoystickDetachVirtual(index);
                    break;
                }
            }
        }
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // Returns the instance id, which is what SDL events carry in their which field, and not the
    // device index.
    std::int32_t Add(std::uint16_t vendor, std::uint16_t product) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = "Test Pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        const std::int32_t id = SDL_JoystickGetDeviceInstanceID(index);
        ids.push_back(id);
        return id;
    }
    // False when SDL's controller subsystem did not start. The constructor reports that nowhere
    // else.
    bool started = false;

private:
    std::vector<std::int32_t> ids;
};

// Automatic mode over one archive: a texture every layout draws differently, a text that one
// layout grows, and a member no pack touches.
class AutomaticOverlayTest : public LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
        PromptPacks::ResetForTest();
        auto& info = Common::ElfInfo::Instance();
        info.game_serial = "CUSA00001";
        info.initialized = true;
        Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.prompts = "auto"; });

        original = Texture('o');
        text = ToBytes(std::string(100, 't'));
        plain = ToBytes(std::string(5000, 'p'));
        // With 4096-byte blocks the texture takes two blocks, the text one, and plain.bin two, of
        // 4096 and 904 bytes.
        archive = MakePsarc(
            {{"gui/prompt.gnf", original}, {"text/english.txb", text}, {"gui/plain.bin", plain}},
            {.block_size = 4096});
        for (std::size_t l = 0; l < PackNames.size(); ++l) {
            const Bytes version = Texture(Fill(l));
            json members = json::array(
                {MemberJson("Quillarc_Chunk0.psarc", "gui/prompt.gnf", original, version, "p.gpd")});
            const Bytes longer = ToBytes(std::string(120, 'T'));
            // Only the xbox pack lists the text, growing it from 100 to 120 bytes. The other
            // folders hold t.gpd too, but their packs do not mention it.
            if (PackNames[l] == "xbox") {
                members.push_back(
                    MemberJson("Quillarc_Chunk0.psarc", "text/english.txb", text, longer, "t.gpd"));
            }
            const auto folder = WritePack(user.path(), "QLN", PackNames[l],
                                          LayoutPack("QLN", PackNames[l], members));
            WriteBytes(folder / "p.gpd", WholeDelta(original, version));
            WriteBytes(folder / "t.gpd", WholeDelta(text, longer));
        }
        // The packs have to be on disk before LoadPacks, and its result goes into BuildOverlays.
        // The game file is passed as a bare pointer, so the fixture keeps it as a member.
        game = std::make_unique<MemoryFile>(archive.data(), archive.size());
        const auto& set = PromptPacks::LoadPacks();
        ASSERT_EQ(set.layouts.size(), 6u);
        overlays = PromptPacks::BuildOverlays("/app0/Quillarc_Chunk0.psarc",
                                              "quillarc_chunk0.psarc", game.get(), set);
        ASSERT_EQ(overlays.size(), 1u);
        overlay = overlays.begin()->second;
    }

    void TearDown() override {
        // Runs while the fixture's members still exist, before their destructors remove the user
        // folder and the texture objects.
        PromptPacks::ResetForTest();
        LoggedTest::TearDown();
    }

    std::unique_ptr<PromptPacks::OverlayFile> Open() {
        // Each call makes a new file over the same archive bytes, but all of them share the one
        // overlay.
        return std::make_unique<PromptPacks::OverlayFile>(
            std::make_unique<MemoryFile>(archive.data(), archive.size()), overlay);
    }

    Bytes Image() {
        auto file = Open();
        // Sized by the overlay file itself and not by the original archive, then filled with a
        // single read that must return every byte.
        Bytes image(file->GetSize());
        EXPECT_EQ(file->ReadAt(0, image.data(), image.size()),
                  static_cast<std::int64_t>(image.size()));
        return image;
    }

    // Parses the image from scratch, as a reader of the file would. The path must be in the image:
    // otherwise its number stays 0, which is the entry of the path list.
    std::optional<Bytes> Member(const Bytes& image, const std::string& path) {
        MemoryFile file{image.data(), image.size()};
        PromptPacks::Archive index;
        index.file = &file;
        index.names = {{path, 0}};
        if (!PromptPacks::IndexArchive(index)) {
            return std::nullopt;
        }
        return PromptPacks::ReadMember(index, index.names[path]);
    }

    TempDir user;
    Bytes original, text, plain, archive;
    std::unique_ptr<MemoryFile> game;
    PromptPacks::OverlayMap overlays;
    std::shared_ptr<PromptPacks::Overlay> overlay;
    TextureObjects objects;
};

// The id is one that VirtualPads::Add returned. The button stays at zero, SDL's A button, and the
// caller picks the timestamp.
inline SDL_Event PadButton(std::int32_t id, std::uint32_t time) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.which = id;
    event.cbutton.timestamp = time;
    return event;
}

// The axis stays at zero, the left stick's horizontal one, and the timestamp is zero too.
inline SDL_Event Axis(std::int32_t id, std::int16_t value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.which = id;
    event.caxis.value = value;
    return event;
}

} // namespace Test::PromptPacksFixture
