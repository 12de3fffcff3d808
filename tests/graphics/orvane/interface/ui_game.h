// The game's interface drawing as the item readers and the capture meet it: a synthetic game
// image with the UI hooks' places and the game values, tables and objects at their offsets
// (work, screen, back and copy targets, stream lists, blend states, shader sets, techniques),
// the three draw-item arenas, and draw items of every kind whose draw operation (virtual slot 2)
// is a real function of the image.
#pragma once

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <xbyak/xbyak.h>

#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/hud_items.h"
#include "graphics/orvane/interface/ui_capture.h"
#include "graphics/orvane/interface/ui_items.h"
#include "graphics/orvane/interface/ui_records.h"
#include "graphics/orvane/photo/photo_ui.h"
#include "graphics/orvane/synthetic_game.h"
#include "graphics/orvane/textures/texture_objects.h"
#include "support/logged_test.h"

namespace UiTest {

using namespace Orvane;
using UiCapture::Item;
namespace G = UiItems::GameAddress;
namespace L = UiItems::Layout;

template <typename T>
void PutAt(std::uint64_t address, T value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(T));
}
template <typename T>
T At(std::uint64_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}
inline std::uint64_t Address(const void* p) {
    return reinterpret_cast<std::uint64_t>(p);
}

// Writes a render-target object at `at`: its size, its GPU address (the capture's key) in its
// texture descriptor, memory and an image descriptor unless asked otherwise, and a sampler that
// clamps with a linear magnification filter.
inline void MakeTarget(std::uint64_t at, std::uint16_t width, std::uint16_t height,
                       std::uint64_t gpu, bool memory = true, bool image = true) {
    std::memset(reinterpret_cast<void*>(at), 0, 96);
    PutAt<std::uint64_t>(at + L::TargetMemory, memory ? 0xDEAD0000 : 0);
    PutAt<std::uint16_t>(at + L::TargetWidth, width);
    PutAt<std::uint16_t>(at + L::TargetHeight, height);
    PutAt<std::uint32_t>(at + 48, static_cast<std::uint32_t>(gpu >> 8));
    PutAt<std::uint8_t>(at + 52, static_cast<std::uint8_t>(gpu >> 40));
    PutAt<std::uint32_t>(at + 56, (height - 1u) << 14 | (width - 1u));
    PutAt<std::int32_t>(at + L::TargetImageWord, image ? -0x7FFFFFFF : 0x10);
    PutAt<std::uint8_t>(at + L::TargetSampler, 2);
    PutAt<std::uint8_t>(at + L::TargetSampler + 10, 0x10);
}

// Game objects of the tests, in host memory, zeroed and 16-byte aligned.
class Objects {
public:
    std::uint64_t Make(std::size_t size) {
        auto& bytes = blocks.emplace_back((size + 31) / 16 + 1);
        return (Address(bytes.data()) + 15) & ~std::uint64_t{15};
    }
    std::uint64_t Target(std::uint16_t width, std::uint16_t height, std::uint64_t gpu,
                         bool memory = true, bool image = true) {
        const std::uint64_t at = Make(280);
        MakeTarget(at, width, height, gpu, memory, image);
        return at;
    }

private:
    struct alignas(16) Chunk {
        std::uint8_t bytes[16];
    };
    std::deque<std::vector<Chunk>> blocks;
};

// A stream descriptor of the game: address, stride, fourth word, record count.
inline void PutDescriptor(std::uint64_t at, std::uint64_t address, std::uint32_t stride,
                          std::uint32_t word3, std::uint32_t count) {
    PutAt<std::uint64_t>(at, address | std::uint64_t{stride & 0x3FFF} << 48);
    PutAt<std::uint64_t>(at + 8, std::uint64_t{word3} << 32 | count);
}

class UiGameTest : public Test::LoggedTest {
protected:
    // The game in the guest memory manager's space, where the hook installer finds room for its
    // stubs; otherwise anywhere.
    explicit UiGameTest(bool in_guest_memory = false)
        : owned(in_guest_memory ? std::make_unique<OrvaneTest::SyntheticGame>(
                                      OrvaneTest::SyntheticGame::InGuestMemory{})
                                : std::make_unique<OrvaneTest::SyntheticGame>()),
          game(*owned) {}

    static constexpr std::uint64_t DrawOperation = 0x1C00000;
    static constexpr std::uint64_t ArenaBytes = 0x10000;
    // GPU addresses of the game's targets.
    static constexpr std::uint64_t ScreenGpu = 0x12'0000'0000;
    static constexpr std::uint64_t BackGpu = 0x12'1000'0000;
    static constexpr std::uint64_t WorkGpu = 0x12'2000'0000; // + k * 0x100000
    static constexpr std::uint64_t Copy1620Gpu = 0x12'3000'0000;
    static constexpr std::uint64_t OtherCopyGpu = 0x12'4000'0000;
    static constexpr std::uint64_t ResolveGpu = 0x12'5000'0000;

    void SetUp() override {
        LoggedTest::SetUp();
        ResetUnits();
        for (auto& arena : arenas) {
            arena.assign(ArenaBytes, 0);
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            Put<std::uint64_t>(G::ArenaStarts + 8 * k, Address(arenas[k].data()));
        }
        MakeTarget(Game(G::ScreenTarget), 64, 36, ScreenGpu);
        back = objects.Target(64, 36, BackGpu);
        Put<std::uint64_t>(G::BackTarget, back);
        for (std::uint64_t k = 0; k < 5; ++k) {
            MakeTarget(Game(G::WorkTargets + G::WorkTargetBytes * k), 32, 18,
                       WorkGpu + 0x100000 * k);
        }
        MakeTarget(Game(G::CopyTarget1620), 1920, 1620, Copy1620Gpu);
        MakeTarget(Game(G::OtherCopyTarget), 64, 36, OtherCopyGpu);
        MakeTarget(Game(G::ResolveTarget), 64, 36, ResolveGpu);
        for (std::uint32_t i = 0; i < 6; ++i) {
            sets[i] = objects.Make(64);
            Put<std::uint64_t>(G::ShaderSets + 8 * i, sets[i]);
        }
        for (std::uint32_t i = 0; i < 16; ++i) {
            techniques[i] = objects.Make(0x300);
            Put<std::uint64_t>(G::Techniques + 8 * i, techniques[i]);
        }
        // The three stream lists: two, three and one descriptors.
        const std::uint64_t lists[] = {G::QuadStreams, G::BlurStreams, G::FillStreams};
        for (std::uint32_t l = 0; l < 3; ++l) {
            const std::uint64_t list = Game(lists[l]);
            PutAt<std::uint16_t>(list, static_cast<std::uint16_t>(l == 0 ? 2 : l == 1 ? 3 : 1));
            for (std::uint32_t i = 0; i < 3; ++i) {
                PutDescriptor(list + 0x48 + 16 * i, 0xA000'0000 + 0x1000 * (4 * l + i), 16 + i,
                              0x77FAC + i, 4);
            }
        }
        // Blend state 1: colour op 1 with factors 4 and 5, alpha op 2 with 6 and 7.
        Put<std::uint32_t>(G::BlendIndex, 1);
        const std::uint64_t state = Game(G::BlendStates + G::BlendStateBytes);
        PutAt<std::uint8_t>(state, 1);
        const std::uint32_t fields[] = {1, 2, 4, 5, 6, 7};
        std::memcpy(reinterpret_cast<void*>(state + 4), fields, sizeof(fields));
        // The game's exponential function.
        Xbyak::CodeGenerator exp(64, game.Bytes(G::Exponential));
        float (*const exponential)(float) = [](float x) { return std::exp(x); };
        exp.mov(exp.rax, reinterpret_cast<std::uint64_t>(exponential));
        exp.jmp(exp.rax);
        // Every kind's virtual table draws with the same operation.
        game.GameFunction(DrawOperation, &draw);
        for (const auto list : {UiItems::ItemList(), UiItems::MeshList(), UiItems::TargetList()}) {
            for (const UiItems::LinkedKind& kind : list) {
                Put<std::uint64_t>(kind.table + 16, game.Running(DrawOperation));
            }
        }
        InstallPlaces();
    }
    void TearDown() override {
        ResetUnits();
        LoggedTest::TearDown();
    }
    virtual void InstallPlaces() {
        for (const std::uint64_t place : {0x150ABA0, 0x161B3E0}) {
            game.RecordingFunction(Hooks::Prologue(place), &hooked);
        }
        UiItems::Install(game.Base(), game.Generator(), Hooks::StubCapacity);
    }
    static void ResetUnits() {
        UiItems::ResetForTests();
        UiCapture::ResetForTests();
        HudItems::ResetForTests();
        PhotoUi::ResetForTests();
        TexturesDetail::ResetSlots();
    }

    std::uint64_t Game(std::uint64_t linked) {
        return game.Running(linked);
    }
    template <typename T>
    void Put(std::uint64_t linked, T value) {
        PutAt(Game(linked), value);
    }
    template <typename T>
    T Get(std::uint64_t linked) {
        return At<T>(Game(linked));
    }
    // The slot the draw thread draws: the game's current slot is two behind it.
    void SetDrawSlot(std::uint32_t slot) {
        Put<std::uint32_t>(G::CurrentSlot, (slot + 1) % 3);
    }
    // A draw item of the kind (its virtual table as linked) in the slot's arena.
    std::uint64_t MakeItem(std::uint64_t table, std::uint32_t slot = 0, std::size_t size = 256) {
        const auto used = Get<std::uint32_t>(G::ArenaUsed + 4 * slot);
        const std::uint64_t item = Address(arenas[slot].data()) + used;
        std::memset(reinterpret_cast<void*>(item), 0, size);
        PutAt<std::uint64_t>(item, Game(table));
        Put<std::uint32_t>(G::ArenaUsed + 4 * slot, used + static_cast<std::uint32_t>(size));
        return item;
    }
    void Run(std::uint64_t item, std::uint8_t mark = 0) {
        UiItems::RunItem(item, mark);
    }
    // The records of the frame so far.
    std::vector<Item> Records() {
        const auto records = UiItems::Records();
        return {records.begin(), records.end()};
    }
    std::uint64_t Screen() {
        return Game(G::ScreenTarget);
    }
    std::uint64_t Work(std::uint64_t k) {
        return Game(G::WorkTargets + G::WorkTargetBytes * k);
    }

    std::unique_ptr<OrvaneTest::SyntheticGame> owned;
    OrvaneTest::SyntheticGame& game;
    OrvaneTest::GameCall draw;
    OrvaneTest::CallRecord hooked{};
    Objects objects;
    std::vector<std::uint8_t> arenas[3];
    std::uint64_t back = 0;
    std::uint64_t sets[6]{};
    std::uint64_t techniques[16]{};
};

} // namespace UiTest
