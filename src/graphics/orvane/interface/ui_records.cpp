/*
 * Collects the interface draws of a frame and the data they point to, in one shared list. AddItem
 * stamps each record from the list's current item, so that must be set before a draw is added.
 * CopyToBlock takes its space from Place, which moves a single offset forward through the block.
 */
#include "graphics/orvane/interface/ui_records.h"

#include "common/logging/log.h"
#include "core/memory.h"

namespace Orvane::UiRecords {

namespace {
// The draw thread's own; a plain global, so that its many look-ups pay no guard.
ItemList g_list;
} // namespace

ItemList& List() {
    return g_list;
}

std::uint8_t* Place(std::uint32_t length) {
    ItemList& list = List();
    // The sum is made in 64 bits so that a huge length cannot wrap round and seem to fit.
    if (list.block.empty() || std::uint64_t{list.offset} + length > UiCapture::BlockBytes) {
        return nullptr;
    }
    std::uint8_t* at = list.block.data() + list.offset;
    // Rounds the next offset up to 16: 20 bytes placed at 0 leave it at 32. The mask keeps the bit
    // of 0x200000, so a full block stays full instead of starting over at 0.
    list.offset = static_cast<std::uint32_t>((std::uint64_t{list.offset} + length + 15) & 0x7FFFF0);
    return at;
}

} // namespace Orvane::UiRecords

namespace Orvane::UiCapture {

using UiRecords::List;

Sections SectionsOf(const Scene::Room& room) {
    const Scene::Arrays a = Scene::ArraysOf(room);
    return Sections{
        Scene::RenderTargets,    a.screen_runs,     a.screen_draws, a.screen_draw_extras[0],
        a.screen_draw_extras[1], a.screen_textures, a.screen_data,  a.end};
}

void AddItem(const Item& item) {
    UiRecords::ItemList& list = List();
    if (list.records.size() >= MaxRecords) {
        // Counts every record left out but logs only when the count was still zero.
        if (list.left_out++ == 0) {
            LOG_ERROR(Render_Vulkan,
                      "Orvane UI: more than {} interface draws in a frame; the rest are left out",
                      MaxRecords);
        }
        return;
    }
    // Whatever the reader put in these three fields is overwritten.
    Item& added = list.records.emplace_back(item);
    added.photo_mark = list.current.mark;
    added.hud = list.current.hud;
    added.game_item_table = list.current.kind;
}

std::uint64_t CopyToBlock(const void* source, std::uint32_t length) {
    if (length == 0) {
        return 0;
    }
    std::uint8_t* at = UiRecords::Place(length);
    if (at == nullptr) {
        return 0;
    }
    std::memcpy(at, source, length);
    return reinterpret_cast<std::uint64_t>(at);
}

std::uint64_t CurrentTarget() {
    return List().target;
}

void SetCurrentTarget(std::uint64_t target) {
    List().target = target;
}

// A target of 1280 by 720 gives {640, 640, -360, 360}. A null or unreadable target leaves both
// sizes at zero, and so the whole viewport.
std::array<float, 4> TargetViewport(std::uint64_t target) {
    std::uint16_t size[2] = {0, 0};
    if (target != 0) {
        Peek(target + 20, size);
    }
    const float width = size[0];
    const float height = size[1];
    return {width * 0.5f, width * 0.5f, height * -0.5f, height * 0.5f};
}

std::uint32_t BlendWord(std::uint32_t mode) {
    static constexpr std::uint32_t Words[] = {0x65000501, 0x61000101, 0x61000508,
                                              0x61000509, 0x61000109, 0x61000309};
    return mode >= 1 && mode <= 6 ? Words[mode - 1] : 0;
}

bool Readable(std::uint64_t address, std::uint64_t size) {
    // Rejects a range whose end would wrap past the top of the address space before the guest
    // check sees it.
    if (address == 0 || address > ~std::uint64_t{0} - size) {
        return false;
    }
    return Core::GuestCanRead(reinterpret_cast<const void*>(address), size);
}

} // namespace Orvane::UiCapture
