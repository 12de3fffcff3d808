/*
 * Ties the game's texture objects to slots. After the game has set a texture up, OnInit reads its
 * descriptor out of guest memory and, if it can be converted, takes a slot and writes the slot's
 * number into the object; before the game destroys it, OnDestroy gives the slot back. The number
 * in the object and the owner in the slot must name each other, as the capture trusts neither
 * alone. Slots change under SlotMutex(). Text jobs take a separate path: OnTextJob records them in
 * a list with its own mutex, which TakeTextJobs empties and RequeueTextJobs refills.
 */
#include <cstring>
#include <limits>

#include "common/logging/log.h"
#include "core/memory.h"
#include "core/prompt_packs/prompt_packs.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/host_load.h"
#include "graphics/orvane/textures/texture_slots.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::Textures {

namespace {

constexpr Hooks::Place InitPlace = Hooks::Prologue(0x1618CA0);
constexpr Hooks::Place DestroyPlace = Hooks::Prologue(0x16182A0);
constexpr Hooks::Place TextJobPlace = Hooks::Prologue(0x17C8BE0);

constexpr const char* NotSingleImage = "not a single 2D image or cube";
constexpr const char* TilingOrFormat = "tiling or format";

std::mutex g_text_mutex;
std::vector<TextJob> g_text_jobs;

using Host::Load;

// Atomic because the capture threads load this word without a lock. The offset 0x6c keeps it
// 4-byte aligned for the 8-byte aligned objects that callers check for first.
std::atomic_ref<std::uint32_t> SlotField(std::uint64_t object) {
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(object + Game::ObjectSlot));
}

// The field alone proves nothing, as it may hold whatever the memory held before, so the slot has
// to name the object back. Slot 0 stands for none.
bool Owns(std::uint32_t number, std::uint64_t object) {
    return number != 0 && number < SlotCount && Owner(SlotAt(number)) == object;
}

// Past the texture's file data, or 0 when the header cannot be read or its sizes run off the
// end of the address space.
std::uint64_t DataEnd(std::uint64_t gnf) {
    if (gnf == 0 || !Core::GuestCanRead(reinterpret_cast<const void*>(gnf), Game::GnfHeaderBytes)) {
        return 0;
    }
    // Summed in 64 bits: two sizes of 0xFFFFFFFF and the 8 make 0x200000006, which 32 bits would
    // cut to 6.
    const std::uint64_t size = 8 + std::uint64_t{Load<std::uint32_t>(gnf + Game::GnfContentsSize)} +
                               Load<std::uint32_t>(gnf + Game::GnfStreamSize);
    if (gnf > std::numeric_limits<std::uint64_t>::max() - size) {
        return 0;
    }
    return gnf + size;
}

// Depth counts whole cubes for a cube (SliceCount multiplies it by six), so a depth of 1 also
// rules out cube arrays.
bool SingleImage(const DescriptorFields& f) {
    return (f.type == Type2D || f.type == TypeCube) && f.depth == 1 && f.base_level == 0 &&
           f.address != 0 && !f.alternate_tile_mode;
}

// Called with SlotMutex() held. The field must become 0, or a stale number would stay in the
// object.
void Refuse(std::uint64_t object, const Descriptor& d, std::atomic<std::uint32_t>& counter,
            const char* reason) {
    counter.fetch_add(1, std::memory_order_relaxed);
    LogSkip(object, d, reason);
    SlotField(object).store(0, std::memory_order_release);
}

void AfterInit(std::uint32_t, const Hooks::WrapArguments* arguments, std::uint64_t) {
    OnInit(arguments->rdi);
}

void BeforeDestroy(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    OnDestroy(registers->rdi);
}

void AfterTextJob(std::uint32_t, const Hooks::WrapArguments* arguments, std::uint64_t) {
    OnTextJob(arguments->rdi);
}

} // namespace

void OnInit(std::uint64_t object) {
    if (object == 0) {
        return;
    }
    auto* fields = reinterpret_cast<std::uint8_t*>(object + Game::ObjectDescriptor);
    // Refuse would write the slot field, which may be the very thing that cannot be written, so
    // this path only counts. The alignment matters because a slot's owner word keeps the low three
    // bits of the address for marks.
    if ((object & 7) != 0 ||
        !Core::GuestCanRead(fields, Game::ObjectBytes - Game::ObjectDescriptor) ||
        !Core::GuestCanWrite(fields + (Game::ObjectSlot - Game::ObjectDescriptor), 4)) {
        TheSlotCounts().not_single_image.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto d = Load<Descriptor>(object + Game::ObjectDescriptor);
    const auto gnf = Load<std::uint64_t>(object + Game::ObjectGnf);
    const std::uint64_t end = DataEnd(gnf);
    PromptPacks::NoteTexture(object, end != 0 ? reinterpret_cast<std::uint8_t*>(gnf) : nullptr);

    std::scoped_lock lock{SlotMutex()};
    const std::uint32_t held = SlotField(object).load(std::memory_order_acquire);
    // The object still owns a slot from an earlier init, so no destroy was seen for it. Without
    // this, two slots would name the same owner.
    if (Owns(held, object)) {
        Forget(held);
        TheSlotCounts().missed_destroys.fetch_add(1, std::memory_order_relaxed);
    }
    const std::uint64_t key = AddressKey(d);
    const std::uint32_t bare = FindSlot(key);
    // A slot already keyed to this address but made for a descriptor slot gives way to the object.
    // This happens before the checks below, so a refused texture drops it too.
    if (bare != 0 && KeyAt(bare).descriptor_slot.load(std::memory_order_relaxed) != 0) {
        Forget(bare);
    }
    const DescriptorFields shape = ReadFields(d);
    if (!SingleImage(shape)) {
        Refuse(object, d, TheSlotCounts().not_single_image, NotSingleImage);
        return;
    }
    if (end == 0 || !IsConvertible(d)) {
        Refuse(object, d, TheSlotCounts().tiling_or_format, TilingOrFormat);
        return;
    }
    const std::uint32_t number = TakeSlot();
    if (number == 0) {
        SlotField(object).store(0, std::memory_order_release);
        return;
    }
    SlotLists& lists = Lists();
    // The order matters: the slot's source and key data are filled in and its owner set before the
    // release store of the number, so a capture thread that loads the number finds the slot
    // already owned.
    lists.sources[number] = Source{d, end};
    KeyAt(number).descriptor_slot.store(0, std::memory_order_relaxed);
    KeyAt(number).linear.store(0, std::memory_order_relaxed);
    Own(number, object, shape.type == TypeCube);
    SetKey(number, key);
    lists.fresh.push_back(number);
    SlotField(object).store(number, std::memory_order_release);
}

void OnDestroy(std::uint64_t object) {
    if (object == 0) {
        return;
    }
    PromptPacks::ForgetTexture(object);
    auto* field = reinterpret_cast<void*>(object + Game::ObjectSlot);
    if ((object & 7) != 0 || !Core::GuestCanRead(field, 4)) {
        return;
    }
    // A first look without the lock, so that destroying an object without a slot does not wait. It
    // is repeated under the lock, as the slot may have changed hands in between.
    if (!Owns(SlotField(object).load(std::memory_order_acquire), object)) {
        return;
    }
    std::scoped_lock lock{SlotMutex()};
    const std::uint32_t number = SlotField(object).load(std::memory_order_acquire);
    if (Owns(number, object)) {
        Forget(number);
    }
}

void OnTextJob(std::uint64_t job) {
    if (job == 0 ||
        !Core::GuestCanRead(reinterpret_cast<const void*>(job + Game::TextWidth),
                            Game::TextJobBytes - Game::TextWidth)) {
        return;
    }
    // The job holds a pointer to a pointer to the surface, so each step is checked before it is
    // followed.
    const auto place = Load<std::uint64_t>(job + Game::TextSurface);
    if (place == 0 || !Core::GuestCanRead(reinterpret_cast<const void*>(place), 8)) {
        return;
    }
    const auto surface = Load<std::uint64_t>(place);
    if (surface == 0) {
        return;
    }
    const TextJob record{surface, Load<std::uint32_t>(job + Game::TextWidth),
                         Load<std::uint32_t>(job + Game::TextHeight), 0};
    std::scoped_lock lock{g_text_mutex};
    // Nobody took them for long: the oldest are stale anyway.
    if (g_text_jobs.size() >= TextJobLimit) {
        g_text_jobs.clear();
    }
    g_text_jobs.push_back(record);
}

std::vector<TextJob> TakeTextJobs() {
    std::scoped_lock lock{g_text_mutex};
    return std::exchange(g_text_jobs, {});
}

void RequeueTextJobs(std::vector<TextJob> jobs) {
    std::scoped_lock lock{g_text_mutex};
    // Returned jobs go in front of those recorded since, which keeps the recording order: A and B
    // handed back after C arrived give A, B, C.
    jobs.insert(jobs.end(), g_text_jobs.begin(), g_text_jobs.end());
    g_text_jobs = std::move(jobs);
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    // All three are tried before the verdict, so a false return can still leave some of them in
    // place.
    const bool init = Hooks::Went(Hooks::Wrap(base, InitPlace, generator, capacity, &AfterInit, 0));
    const bool destroy =
        Hooks::Went(Hooks::Hook(base, DestroyPlace, generator, capacity, &BeforeDestroy, 0));
    const bool text =
        Hooks::Went(Hooks::Wrap(base, TextJobPlace, generator, capacity, &AfterTextJob, 0));
    if (init && destroy && text) {
        return true;
    }
    LOG_ERROR(Render_Vulkan, "Orvane: the texture init, the texture destroy or the text job is "
                             "not the expected code");
    return false;
}

} // namespace Orvane::Textures
