/*
 * Reload turns object addresses into slot numbers tagged with the slot's generation and queues
 * them under the slot mutex. Reconvert takes the whole queue at once, drops entries whose slot was
 * forgotten since, and starts an upload into the image at its current first level. Entries that
 * cannot start yet go back to the queue.
 */
#include "graphics/orvane/textures/texture_reload.h"

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "graphics/orvane/textures/texture_conversion.h"
#include "graphics/orvane/textures/texture_plan.h"
#include "graphics/orvane/textures/texture_slots.h"

namespace Orvane::Textures {

void Reload(const std::uint64_t* objects, std::uint64_t count) {
    if (objects == nullptr) {
        return;
    }
    std::scoped_lock lock{SlotMutex()};
    SlotLists& lists = Lists();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t object = objects[i];
        const auto* field = reinterpret_cast<const void*>(object + Game::ObjectSlot);
        // The object may have been freed since it was noted.
        if (object == 0 || (object & 7) != 0 || !Core::GuestCanRead(field, 4)) {
            continue;
        }
        std::uint32_t number;
        std::memcpy(&number, field, sizeof(number));
        // The number comes from the game's memory, so it counts only if that slot still names this
        // object as its owner.
        if (number == 0 || number >= SlotCount || Owner(SlotAt(number)) != object) {
            continue;
        }
        // Generation 3 of slot 5 becomes 0x0000000300000005. Forget raises the generation, so
        // Reconvert can tell a reused slot from the one meant here.
        const auto generation = static_cast<std::uint32_t>(lists.generation[number]);
        lists.reloads.push_back(std::uint64_t{generation} << 32 | number);
    }
}

void Reconvert() {
    std::vector<std::uint64_t> entries;
    {
        std::scoped_lock lock{SlotMutex()};
        // Swapped out so that the lock is not held while uploads start.
        entries = std::exchange(Lists().reloads, {});
    }
    if (entries.empty()) {
        return;
    }
    std::vector<std::uint64_t> kept;
    for (const std::uint64_t entry : entries) {
        const auto number = static_cast<std::uint32_t>(entry);
        const auto generation = static_cast<std::uint32_t>(entry >> 32);
        Source source;
        {
            std::scoped_lock lock{SlotMutex()};
            if (static_cast<std::uint32_t>(Lists().generation[number]) != generation) {
                continue;
            }
            source = Lists().sources[number];
        }
        const SlotPlan& image = PlanOf(number);
        if (image.converting) {
            kept.push_back(entry);
        } else if (image.image.image &&
                   StartUpload(number, source, generation, image.first_level, false,
                               image.reducible, true) == Begun::NoRoom) {
            kept.push_back(entry);
        }
        // Without an image the slot reads the new bytes when it is first converted.
    }
    if (!kept.empty()) {
        std::scoped_lock lock{SlotMutex()};
        std::vector<std::uint64_t>& reloads = Lists().reloads;
        // Put in front, so older requests stay ahead of those queued meanwhile.
        reloads.insert(reloads.begin(), kept.begin(), kept.end());
    }
}

} // namespace Orvane::Textures
