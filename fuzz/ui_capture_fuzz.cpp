// Interface item records as readers could leave them, their fields taken from the input and their
// pointers aimed into a guest arena that holds the rest of the input (or left as they are: mostly
// unmapped), written by the capture into a slot that ends right before an inaccessible page.
// Nothing may crash or write past the slot, and the header's counts must agree with the
// sections: runs that cover every draw once in order, indirect commands that name their draw,
// addresses inside the data area, targets and handles within their tables.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "core/memory.h"
#include "graphics/orvane/interface/ui_capture.h"
#include "graphics/orvane/interface/ui_items.h"
#include "graphics/orvane/interface/ui_records.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/textures/texture_slots.h"

// The prompt packs hear of every texture the texture hooks see; none are installed here.
namespace PromptPacks {
void NoteTexture(std::uint64_t, std::uint8_t*) {}
void ForgetTexture(std::uint64_t) {}
} // namespace PromptPacks

namespace {

using namespace Orvane;
using UiCapture::Item;
namespace H = UiCapture::HeaderField;

constexpr std::uint64_t ArenaBytes = 1 << 16;
constexpr std::uint64_t Page = 4096;
constexpr std::uint64_t Gpu = 0x4000'0000'0000;
constexpr std::uint32_t MaxItems = 24;

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

struct World {
    std::uint8_t* arena = nullptr;
    std::uint8_t* slot = nullptr;
    Scene::Room room{};
    UiCapture::Sections sections{};
};

World& TheWorld() {
    static World world = [] {
        World w;
        Core::VAddr at = 0;
        Check(
            Core::MemoryManager::Instance().MapMemory(&at, {.size = ArenaBytes,
                                                            .prot = Core::MemoryProt::CpuReadWrite,
                                                            .type = Core::VirtualAreaType::Flexible,
                                                            .name = "fuzz arena"}) == 0);
        w.arena = reinterpret_cast<std::uint8_t*>(at);
        w.room[UiCapture::RoomWord::Draws] = 12;
        w.room[UiCapture::RoomWord::Runs] = 6;
        w.room[UiCapture::RoomWord::Refresh] = 3;
        w.room[UiCapture::RoomWord::Data] = 3000;
        w.sections = UiCapture::SectionsOf(w.room);
        const std::uint64_t bytes = SceneRing::RoomBytes(w.room);
        const std::uint64_t mapped = (bytes + Page - 1) / Page * Page + Page;
        void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        Check(p != MAP_FAILED);
        auto* start = static_cast<std::uint8_t*>(p);
        Check(mprotect(start + mapped - Page, Page, PROT_NONE) == 0);
        w.slot = start + mapped - Page - bytes;
        return w;
    }();
    return world;
}

// A pointer field: aimed into the arena by its low bits, unless its top byte says to keep it
// (within the guest space, where the memory manager knows every page's protection).
std::uint64_t Aim(std::uint64_t raw, const World& w) {
    if ((raw >> 56) == 0xFF) {
        return raw & 0x7F'FFFF'FFFF;
    }
    return reinterpret_cast<std::uint64_t>(w.arena) + raw % ArenaBytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint32_t runs = 0;
    if (++runs % 20000 == 0) {
        TexturesDetail::ResetSlots();
    }
    World& w = TheWorld();
    if (size < 1) {
        return 0;
    }
    const std::uint32_t count = std::min<std::uint32_t>(
        data[0] % (MaxItems + 1), static_cast<std::uint32_t>((size - 1) / sizeof(Item)));
    const std::uint8_t* rest = data + 1 + std::size_t{count} * sizeof(Item);
    const std::size_t rest_size = size - 1 - std::size_t{count} * sizeof(Item);
    std::memset(w.arena, 0, ArenaBytes);
    std::memcpy(w.arena, rest, std::min<std::size_t>(rest_size, ArenaBytes));

    UiItems::Reset();
    auto& records = UiRecords::List().records;
    for (std::uint32_t i = 0; i < count; ++i) {
        Item item;
        std::memcpy(&item, data + 1 + std::size_t{i} * sizeof(Item), sizeof(Item));
        // Small programs and primitives most of the time, so that the later steps are reached.
        item.vertex_program %= (item.flags & 0x100) != 0 ? 0xFFFFFFFF : 10;
        item.pixel_program %= (item.flags & 0x200) != 0 ? 0xFFFFFFFF : 17;
        if ((item.flags & 0x400) == 0) {
            item.primitive = (item.primitive & 1) != 0 ? 4 : 6;
        }
        if (item.target != 0) {
            item.target = Aim(item.target, w);
        }
        for (UiCapture::Stream& stream : item.streams) {
            stream.address = Aim(stream.address, w);
        }
        for (std::uint64_t* p :
             {&item.indices, &item.vertex_constants, &item.palette, &item.pixel_constants,
              &item.texture, &item.sampler, &item.texture2, &item.sampler2}) {
            if (*p != 0) {
                *p = Aim(*p, w);
            }
        }
        records.push_back(item);
    }

    Scene::Header header{};
    header.room = w.room;
    header.frame = runs;
    header.screen_capture = data[0] >> 7;
    UiCapture::Capture(w.slot, Gpu, header, 0);

    const auto field = [&](std::size_t offset) {
        std::uint32_t value;
        std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&header) + offset, 4);
        return value;
    };
    const std::uint32_t draws = field(H::Draws);
    const std::uint32_t run_count = field(H::Runs);
    const std::uint32_t targets = field(H::Targets);
    Check(draws <= w.room[UiCapture::RoomWord::Draws]);
    Check(run_count <= w.room[UiCapture::RoomWord::Runs]);
    Check(field(H::Refresh) <= w.room[UiCapture::RoomWord::Refresh]);
    Check(targets <= UiCapture::MaxTargets);
    Check(draws + field(H::Dropped) + field(H::NotPorted) <= count);
    Check((run_count == 0) == (draws == 0));
    Check(UiItems::Records().empty());

    const std::uint64_t data_start = Gpu + w.sections.data;
    const std::uint64_t data_end = data_start + w.room[UiCapture::RoomWord::Data];
    const auto inside = [&](std::uint64_t address) {
        return address == 0 || (address >= data_start && address < data_end);
    };
    std::uint32_t covered = 0;
    for (std::uint32_t r = 0; r < run_count; ++r) {
        UiCapture::Run run;
        std::memcpy(&run, w.slot + w.sections.runs + sizeof(run) * r, sizeof(run));
        Check(run.first_draw == covered && run.draw_count >= 1);
        Check(run.target < targets);
        Check(run.vertex_program < 9 && run.pixel_program < 16);
        Check(run.primitive == 4 || run.primitive == 6);
        covered += run.draw_count;
    }
    Check(covered == draws);
    for (std::uint32_t d = 0; d < draws; ++d) {
        UiCapture::IndirectCommand a, b;
        std::memcpy(&a, w.slot + w.sections.list_a + 16 * d, 16);
        std::memcpy(&b, w.slot + w.sections.list_b + 16 * d, 16);
        Check(a.instance_count == 1 && a.first_instance == d && a.first_vertex == 0);
        Check(b.instance_count == 1 && b.first_instance == d);
        UiCapture::UiDraw record;
        std::memcpy(&record, w.slot + w.sections.draws + sizeof(record) * d, sizeof(record));
        Check(inside(record.indices) && inside(record.vertex_constants) &&
              inside(record.vertex_palette) && inside(record.pixel_constants));
        for (const UiCapture::Attribute& attribute : record.attributes) {
            Check(inside(attribute.address));
        }
        Check(record.index_bits == 0 || record.index_bits == 16 || record.index_bits == 32);
        Check(record.first_index == 0);
        for (const std::uint32_t handle : record.draw_textures) {
            Check(handle < UiCapture::FirstTargetHandle ||
                  handle < UiCapture::FirstTargetHandle + targets);
        }
        for (const std::uint32_t sampler : record.draw_samplers) {
            Check(sampler < 4);
        }
    }
    return 0;
}
