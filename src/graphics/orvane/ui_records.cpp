#include "graphics/orvane/ui_records.h"

#include "common/logging/log.h"
#include "core/libraries/kernel/threads/guest_access.h"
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
    if (list.block.empty() || std::uint64_t{list.offset} + length > UiCapture::BlockBytes) {
        return nullptr;
    }
    std::uint8_t* at = list.block.data() + list.offset;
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
        if (list.left_out++ == 0) {
            LOG_ERROR(Render_Vulkan,
                      "Orvane UI: more than {} interface draws in a frame; the rest are left out",
                      MaxRecords);
        }
        return;
    }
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

namespace {

// Guest pages found readable while the memory map has not been written since. The capture
// reads many small pieces of a few game buffers; unlike the kernel's per-page memory, a stretch
// of several pages is remembered whole.
struct Known {
    const Core::MemoryManager* manager = nullptr;
    std::uint64_t writes = 0;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};
constexpr std::size_t KnownStretches = 4;
thread_local Known t_known[KnownStretches];
thread_local std::size_t t_next = 0;
thread_local std::size_t t_last = 0;

} // namespace

bool Readable(std::uint64_t address, std::uint64_t size) {
    if (address == 0 || address > ~std::uint64_t{0} - size) {
        return false;
    }
    const Core::MemoryManager* manager = Core::MemoryManager::Current();
    // Host memory can change behind the manager's back: asked about every time.
    if (manager == nullptr || address < manager->GetLowestAddress() ||
        address + size > manager->GetHighestAddress()) {
        return Libraries::Kernel::GuestCanUse(reinterpret_cast<const void*>(address), size, false);
    }
    // Read before asking: a change made meanwhile leaves the entry stale, never wrong.
    const std::uint64_t writes = manager->MapWriteCount();
    for (std::size_t i = 0; i < KnownStretches; ++i) {
        const Known& known = t_known[(t_last + i) % KnownStretches];
        if (known.manager == manager && known.writes == writes && known.low <= address &&
            address + size <= known.high) {
            t_last = (t_last + i) % KnownStretches;
            return true;
        }
    }
    if (!Core::GuestCanRead(reinterpret_cast<const void*>(address), size)) {
        return false;
    }
    // Protection goes by host pages: a page the range touches is readable whole.
    constexpr std::uint64_t page = 4096;
    t_known[t_next++ % KnownStretches] = {manager, writes, address & ~(page - 1),
                                          (address + size + page - 1) & ~(page - 1)};
    return true;
}

} // namespace Orvane::UiCapture
