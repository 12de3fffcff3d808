/*
 * Decides at which size game textures are held on the host so that their images stay near a memory
 * budget. Plan runs once per frame: it releases what finished frames no longer need, records
 * finished conversions, starts new ones, and then may replace images with smaller or larger
 * versions. A timed planning step derives the budget from device memory, adds up what the textures
 * would take at each quality, and picks a quality that the later stages read. State lives in one
 * shared planner whose records are indexed by slot; the slot lists shared with other code are
 * touched under SlotMutex, while the planner itself has no lock.
 */
#include "graphics/orvane/textures/texture_plan.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/textures/texture_conversion.h"
#include "graphics/orvane/textures/texture_reload.h"
#include "graphics/orvane/textures/texture_slots.h"

namespace Orvane::Textures {

namespace {

// One tick of texture age. The tick moves at most once per Plan call, so when frames take longer
// than 125 ms a tick is as long as a frame.
constexpr std::uint64_t StepNs = 125'000'000;
constexpr std::uint64_t Mebibyte = 1 << 20;
constexpr std::uint64_t Floor = 64 * Mebibyte;
// Taken off the budget in BudgetFor and added back as the limit for new textures in StartNewSlots,
// so a first conversion may overrun the budget where a larger version may not.
constexpr std::uint64_t Margin = 128 * Mebibyte;
constexpr std::uint64_t Hysteresis = 64 * Mebibyte;
constexpr std::uint32_t MaxCandidates = 512;
constexpr std::uint32_t MaxVersions = 64;
constexpr std::uint32_t SmallSet = 32768;

// A copy of what StartUpload needs, taken under SlotMutex so that uploads can start after the lock
// is released.
struct Candidate {
    std::uint32_t slot = 0; // 0: nothing to start
    Source source{};
    std::uint32_t generation = 0;
    bool reducible = false;
    bool in_use = false;
};

// A slot and the level its image should start at, counted in the full texture's levels. last_use
// is a copy, so the order in MakeLarger cannot shift while the slot's atomic changes.
struct Version {
    std::uint32_t slot = 0;
    std::uint32_t level = 0;
    std::uint32_t last_use = 0;
};

// ChooseVersions fills in the version alone; MakeLarger reads the rest under SlotMutex, after
// cutting the list to the entries it will try.
struct Larger {
    Version version;
    Source source{};
    std::uint32_t generation = 0;
    bool has_object = false;
};

struct Release {
    Buffer buffer{};
    std::uint64_t frame = 0;
};

// The loops over slots run from 1 to below seen, which StartNewSlots refreshes from the slot
// lists. The budget starts at the maximum value, so nothing is held back before the first planning
// step.
struct Planner {
    std::array<SlotPlan, SlotCount> records{};
    Counts counts;
    // Bytes of bound and replaced images together: a replaced image counts until DestroyCounted
    // removes it, so during a swap both versions are included.
    std::uint64_t held = 0;
    std::uint64_t last_step = 0;
    std::uint32_t quality = 0;
    std::uint64_t budget = ~0ull;
    double scale = 1.0;
    std::uint32_t seen = 1;
    // From the last planning step: textures unused for a minute above the 128 px cap.
    std::uint32_t large_idle = 0;
    std::uint32_t capacity = 0; // 0: the set's
    std::uint64_t (*clock)() = nullptr;
    std::vector<Candidate> candidates;
    std::vector<Version> smaller;
    std::vector<Larger> larger;
    std::vector<std::uint32_t> replaced;
    std::vector<Retiring> retiring;
    std::vector<Release> release;
};

// Allocated once and not deleted, so the references handed out by PlanOf, TheCounts and HeldBytes
// stay usable during static destruction.
Planner& ThePlanner() {
    static auto* planner = new Planner;
    return *planner;
}

std::uint64_t Now(const Planner& p) {
    if (p.clock != nullptr) {
        return p.clock();
    }
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::uint32_t SetCapacity(const Planner& p) {
    return p.capacity != 0 ? p.capacity : Capacity();
}

// Clamps at the maximum instead of wrapping. With the initial budget of ~0, a plain sum with
// Margin would wrap to just under 128 MiB and hold back new textures.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t SaturatingSub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// Unsigned subtraction keeps the age right when the tick wraps: tick 2 and last use 0xFFFFFFFF
// give 3.
std::uint32_t AgeOf(std::uint32_t slot) {
    return Tick().load(std::memory_order_relaxed) -
           SlotAt(slot).last_use.load(std::memory_order_relaxed);
}

// The first level whose longest side is within the cap.
std::uint32_t LevelFor(std::uint32_t width, std::uint32_t height, std::uint32_t last,
                       std::uint32_t cap) {
    // The last level ends the search even if it is still above the cap. For 2048x1024 and a cap of
    // 512, levels 0 and 1 have long sides 2048 and 1024, so the result is level 2.
    std::uint32_t level = 0;
    while (level < last && std::max(width, height) >> level > cap) {
        ++level;
    }
    return level;
}

// Returns an index into CapPixels, not a size in pixels. An idle texture gets at least index
// IdleCap, and keeps a later index if the quality already asks for one.
std::uint32_t WantedCap(std::uint32_t quality, std::uint32_t age) {
    const QualityCaps caps = QualityTable[quality];
    std::uint32_t cap = age < InUseTicks ? caps.in_use : caps.others;
    if (age > IdleTicks) {
        cap = std::max(cap, IdleCap);
    }
    return cap;
}

std::uint64_t Scaled(std::uint64_t bytes, double scale) {
    return static_cast<std::uint64_t>(static_cast<double>(bytes) * scale);
}

void LogQuality(const Planner& p, const Memory& memory, std::uint64_t wanted) {
    const QualityCaps caps = QualityTable[p.quality];
    LOG_INFO(Render_Vulkan,
             "Orvane textures: quality {} (textures in use up to {} px, others {} px): budget {} "
             "MB, held {} MB, wanted {:.0f} MB, {} MB of the process's {} MB is not textures",
             p.quality, CapPixels[caps.in_use], CapPixels[caps.others], p.budget / Mebibyte,
             p.held / Mebibyte, static_cast<double>(wanted) / static_cast<double>(Mebibyte),
             SaturatingSub(memory.used, p.held) / Mebibyte, memory.used / Mebibyte);
}

// Advances the tick, then rebuilds the budget, the per-quality totals and the quality from the
// records. The results stay in the planner, so frames between two steps work with the last ones.
void PlanningStep(Planner& p, std::uint64_t now) {
    p.last_step = now;
    const std::uint32_t tick = Tick().fetch_add(1, std::memory_order_relaxed) + 1;
    const Memory* memory = TextureMemory();
    const std::uint64_t used = memory != nullptr ? memory->used : 0;
    const std::uint64_t device_budget = memory != nullptr ? memory->budget : 0;
    // The memory in use includes the textures themselves, so BudgetFor takes held out of it;
    // otherwise the budget would shrink as textures fill it.
    p.budget = BudgetFor(device_budget, used, p.held);

    std::array<std::uint64_t, QualityCount> totals{};
    std::uint32_t in_use = 0;
    std::uint32_t fewer_levels = 0;
    std::uint32_t large_idle = 0;
    std::uint64_t in_use_full = 0;
    std::uint64_t all_full = 0;
    std::uint64_t held_sum = 0;
    for (std::uint32_t slot = 1; slot < p.seen; ++slot) {
        const SlotPlan& r = p.records[slot];
        if (!r.image.image) {
            continue;
        }
        const std::uint64_t full = r.bytes[0];
        const std::uint64_t bound = r.bytes[r.first_level];
        // Bytes the texture would take if its image started at the first level within the given
        // cap.
        const auto at = [&r](std::uint32_t cap) -> std::uint64_t {
            return r.bytes[r.cap_level[cap]];
        };
        // The size of such a texture does not depend on quality, so its present bytes go into each
        // total as a fixed cost.
        if (!r.reducible) {
            for (std::uint64_t& total : totals) {
                total += bound;
            }
        } else {
            fewer_levels += r.first_level != 0;
            const std::uint32_t age = tick - SlotAt(slot).last_use.load(std::memory_order_relaxed);
            if (age > IdleTicks) {
                // Counts idle textures whose image is still larger than the idle cap. Plan reads
                // this to know that there is something to shrink even at quality 0.
                large_idle += r.first_level < r.cap_level[IdleCap];
                // The caps for textures not in use are written out here and in the branch below,
                // while WantedCap takes them from QualityTable. A change to the table's others
                // column has to be carried over, or the totals stop matching the sizes really
                // chosen.
                for (std::uint32_t q = 0; q < 8; ++q) {
                    totals[q] += at(IdleCap);
                }
                totals[8] += at(7);
            } else {
                totals[0] += at(0);
                if (age < InUseTicks) {
                    ++in_use;
                    in_use_full += full;
                    for (std::uint32_t q = 1; q < QualityCount; ++q) {
                        totals[q] += at(QualityTable[q].in_use);
                    }
                } else {
                    for (std::uint32_t q = 1; q < 8; ++q) {
                        totals[q] += at(IdleCap);
                    }
                    totals[8] += at(7);
                }
            }
        }
        all_full += full;
        held_sum += bound;
    }
    // The records count texels only; the images' real sizes include the driver's padding.
    const std::uint64_t published = p.counts.texture_bytes;
    p.scale = held_sum != 0 && published < held_sum
                  ? static_cast<double>(published) / static_cast<double>(held_sum)
                  : 1.0;
    p.large_idle = large_idle;

    const std::uint32_t quality =
        SetCapacity(p) == SmallSet ? 0 : ChooseQuality(totals, p.scale, p.budget, p.quality);
    if (quality != p.quality) {
        p.quality = quality;
        if (memory != nullptr) {
            LogQuality(p, *memory, Scaled(totals[quality], p.scale));
        }
    }
    Counts& c = p.counts;
    c.budget = p.budget;
    c.held_bytes = p.held;
    c.quality = p.quality;
    c.read_recently = in_use;
    c.read_full_bytes = in_use_full;
    c.all_full_bytes = all_full;
    c.fewer_levels = fewer_levels;
}

// Takes the new slots from the front of the list and starts their conversions at the level
// the quality allows, while the held bytes stay within the budget and staging has room.
void StartNewSlots(Planner& p) {
    p.candidates.clear();
    {
        std::scoped_lock lock{SlotMutex()};
        SlotLists& lists = Lists();
        const std::uint32_t tick = Tick().load(std::memory_order_relaxed);
        for (const std::uint32_t slot : lists.fresh) {
            // Bounds the work done under the lock; the remaining slots stay on the list for a
            // later frame.
            if (p.candidates.size() == MaxCandidates) {
                break;
            }
            const SlotPlan& r = p.records[slot];
            // A slot without an object, with an image or with a conversion under way needs no
            // start. It still gets an empty candidate, because the list is later trimmed by count
            // and the positions must match.
            if (SlotAt(slot).object.load(std::memory_order_relaxed) == 0 || r.image.image ||
                r.converting) {
                p.candidates.push_back(Candidate{});
                continue;
            }
            p.candidates.push_back(Candidate{
                slot, lists.sources[slot], static_cast<std::uint32_t>(lists.generation[slot]),
                KeyAt(slot).descriptor_slot.load(std::memory_order_relaxed) == 0,
                tick - SlotAt(slot).last_use.load(std::memory_order_relaxed) < InUseTicks});
        }
        p.seen = lists.next;
    }

    // New textures may go up to Margin past the budget: with a budget of 1000 MiB they start until
    // held exceeds 1128 MiB. MakeLarger has no such allowance.
    const std::uint64_t limit = SaturatingAdd(p.budget, Margin);
    const QualityCaps caps = QualityTable[p.quality];
    std::size_t handled = 0;
    for (const Candidate& c : p.candidates) {
        if (c.slot != 0) {
            if (p.held > limit) {
                break;
            }
            std::uint32_t level = 0;
            // A texture that is not reducible starts at level 0 whatever the quality. A reducible
            // one of 4096x2048 under a cap of 1024 starts at level 2.
            if (c.reducible) {
                const DescriptorFields fields = ReadFields(c.source.descriptor);
                const std::uint32_t cap = CapPixels[c.in_use ? caps.in_use : caps.others];
                level = LevelFor(fields.width, fields.height, LevelCount(fields) - 1, cap);
            }
            // NoRoom alone stops the loop and leaves this slot at the front for the next frame.
            // Other results count as handled, and the slot leaves the list.
            if (StartUpload(c.slot, c.source, c.generation, level, true, c.reducible, false) ==
                Begun::NoRoom) {
                break;
            }
        }
        ++handled;
    }
    std::scoped_lock lock{SlotMutex()};
    SlotLists& lists = Lists();
    // Trimming by count relies on nothing else removing or reordering the front of the list
    // between the two locked sections; appending meanwhile does no harm.
    lists.fresh.erase(lists.fresh.begin(),
                      lists.fresh.begin() + static_cast<std::ptrdiff_t>(handled));
    Counts& counts = p.counts;
    counts.waiting = static_cast<std::uint32_t>(lists.fresh.size());
    const SlotCounts& slots = TheSlotCounts();
    counts.not_single_image = slots.not_single_image.load(std::memory_order_relaxed);
    counts.tiling_or_format = slots.tiling_or_format.load(std::memory_order_relaxed);
    counts.missed_destroys = slots.missed_destroys.load(std::memory_order_relaxed);
}

// Sorts resident reducible textures into those larger and those smaller than they should be now. A
// slot that is converting or still has a replaced image waits, since its record has room for one
// replaced image.
void ChooseVersions(Planner& p, std::uint64_t frame) {
    p.smaller.clear();
    p.larger.clear();
    const QualityCaps caps = QualityTable[p.quality];
    for (std::uint32_t slot = 1; slot < p.seen; ++slot) {
        const SlotPlan& r = p.records[slot];
        if (!r.reducible || r.converting || r.replaced.image || r.frame == frame ||
            !r.image.image || SlotAt(slot).object.load(std::memory_order_relaxed) == 0) {
            continue;
        }
        const std::uint32_t age = AgeOf(slot);
        const std::uint32_t wanted = r.cap_level[WantedCap(p.quality, age)];
        const Version version{slot, wanted, SlotAt(slot).last_use.load(std::memory_order_relaxed)};
        // This list is cut off at MaxVersions in slot order, and the rest follow in later frames.
        // The larger list is collected whole, because MakeLarger must sort before it cuts.
        if (r.first_level < wanted && p.smaller.size() < MaxVersions) {
            p.smaller.push_back(version);
        }
        // A texture last used 3 or more ticks ago grows only if its image is below even the cap
        // for textures not in use. This keeps uploads for those being read now.
        if (r.first_level > wanted && (age < 3 || r.first_level > r.cap_level[caps.others])) {
            p.larger.push_back(Larger{version});
        }
    }
}

// Copies the wanted levels of the bound images into new, smaller images within the frame.
void MakeSmaller(Planner& p, vk::CommandBuffer cmd, std::uint64_t frame) {
    Memory* memory = TextureMemory();
    if (p.smaller.empty() || memory == nullptr) {
        return;
    }
    struct Made {
        std::uint32_t slot;
        std::uint32_t level;
        Image image;
        std::uint32_t levels;
    };
    std::vector<Made> made;
    for (const Version& v : p.smaller) {
        const SlotPlan& r = p.records[v.slot];
        const std::uint32_t width = std::max(1u, r.width >> v.level);
        const std::uint32_t height = std::max(1u, r.height >> v.level);
        // A full chain down to one texel, limited to the levels the texture has left. A 512x256
        // image can have bit_width(512) = 10 levels, but gets 4 if the texture has 6 levels and
        // starts at level 2.
        const std::uint32_t levels =
            std::min<std::uint32_t>(std::bit_width(std::max(width, height)), r.levels - v.level);
        const auto& m = r.mapping;
        Image image = memory->CreateTexture(
            static_cast<vk::Format>(r.format), vk::Extent2D{width, height}, levels, r.layers == 6,
            vk::ComponentMapping{
                static_cast<vk::ComponentSwizzle>(m[0]), static_cast<vk::ComponentSwizzle>(m[1]),
                static_cast<vk::ComponentSwizzle>(m[2]), static_cast<vk::ComponentSwizzle>(m[3])},
            r.bytes[v.level] >= LargeImageBytes);
        // If creation fails, the slot keeps its current image and can be chosen again in a later
        // frame.
        if (image.image) {
            made.push_back(Made{v.slot, v.level, image, levels});
        }
    }
    if (made.empty()) {
        return;
    }
    const auto& d = memory->device->dispatch;
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    using L = vk::ImageLayout;
    const vk::PipelineStageFlags2 shaders =
        S::eVertexShader | S::eFragmentShader | S::eComputeShader;
    const auto range = [](std::uint32_t levels, std::uint32_t layers) {
        return vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, levels, 0, layers};
    };
    std::vector<vk::ImageMemoryBarrier2> barriers;
    for (const Made& m : made) {
        const SlotPlan& r = p.records[m.slot];
        // Earlier shader access was reading, so the barrier has no writes to make available and
        // just waits for those stages before the layout changes.
        barriers.push_back(Transition(r.image.image,
                                      ImageUse{L::eShaderReadOnlyOptimal, shaders, A::eNone},
                                      Use::CopySource, range(VK_REMAINING_MIP_LEVELS, r.layers)));
        barriers.push_back(Transition(m.image.image, Use::Undefined(), Use::CopyTarget,
                                      range(m.levels, r.layers)));
    }
    ImageBarriers(*memory->device, cmd, barriers);
    std::vector<vk::ImageCopy> regions;
    for (const Made& m : made) {
        const SlotPlan& r = p.records[m.slot];
        regions.clear();
        for (std::uint32_t level = 0; level < m.levels; ++level) {
            // Mip 0 of the bound image is the texture's first_level, so texture levels are shifted
            // by it. With first_level 1 and a new image starting at level 3, mips 2, 3 and on are
            // copied to 0, 1 and on. ChooseVersions ensures that the new level is the higher one,
            // so this cannot go below zero.
            const vk::ImageSubresourceLayers from{vk::ImageAspectFlagBits::eColor,
                                                  level + m.level - r.first_level, 0, r.layers};
            const vk::ImageSubresourceLayers to{vk::ImageAspectFlagBits::eColor, level, 0,
                                                r.layers};
            const vk::Extent3D extent{std::max(1u, m.image.extent.width >> level),
                                      std::max(1u, m.image.extent.height >> level), 1};
            regions.push_back(vk::ImageCopy{from, {}, to, {}, extent});
        }
        cmd.copyImage(r.image.image, L::eTransferSrcOptimal, m.image.image, L::eTransferDstOptimal,
                      regions, d);
    }
    // Rewrites the first batch of barriers in place. The old layout tells sources from new images,
    // so it must be read before the entry is overwritten. Sources return to the sampled layout
    // too, as they outlive this frame until ReleaseOld destroys them.
    for (vk::ImageMemoryBarrier2& b : barriers) {
        const bool source = b.oldLayout == L::eShaderReadOnlyOptimal;
        const ImageUse copied =
            source ? ImageUse{L::eTransferSrcOptimal, S::eCopy, A::eNone} : Use::CopyTarget;
        b = Transition(b.image, copied, Use::Sampled(shaders), b.subresourceRange);
    }
    ImageBarriers(*memory->device, cmd, barriers);
    for (const Made& m : made) {
        p.held += m.image.bytes;
        ++p.counts.made_smaller;
        Publish(m.slot, m.image, m.level, frame);
    }
}

// Starts conversions of the most recently used textures at the larger size they want, as far as
// the budget goes.
void MakeLarger(Planner& p) {
    if (p.larger.empty()) {
        return;
    }
    // Most recently used first; at equal age the one that needs fewer bytes goes first, so that
    // more textures fit in the budget.
    std::sort(p.larger.begin(), p.larger.end(), [&p](const Larger& a, const Larger& b) {
        const std::uint32_t tick = Tick().load(std::memory_order_relaxed);
        const std::uint32_t age_a = tick - a.version.last_use;
        const std::uint32_t age_b = tick - b.version.last_use;
        if (age_a != age_b) {
            return age_a < age_b;
        }
        return p.records[a.version.slot].bytes[a.version.level] <
               p.records[b.version.slot].bytes[b.version.level];
    });
    if (p.larger.size() > MaxVersions) {
        p.larger.resize(MaxVersions);
    }
    {
        std::scoped_lock lock{SlotMutex()};
        for (Larger& l : p.larger) {
            l.source = Lists().sources[l.version.slot];
            l.generation = static_cast<std::uint32_t>(Lists().generation[l.version.slot]);
            l.has_object = SlotAt(l.version.slot).object.load(std::memory_order_relaxed) != 0;
        }
    }
    for (const Larger& l : p.larger) {
        const SlotPlan& r = p.records[l.version.slot];
        const double wanted = p.scale * static_cast<double>(r.bytes[l.version.level]);
        // The whole new size is added to held, because the present image stays until the new one
        // has replaced it. With 900 MiB held, a budget of 1000 MiB and 120 MiB wanted, the loop
        // ends, even if a later entry would fit, so recent use keeps its priority.
        if (static_cast<double>(p.held) + wanted > static_cast<double>(p.budget)) {
            break;
        }
        if (l.has_object && StartUpload(l.version.slot, l.source, l.generation, l.version.level,
                                        false, r.reducible, false) == Begun::NoRoom) {
            break;
        }
    }
}

// For images that were added to held. The subtraction stops at zero, since a wrapped count would
// look like a full budget and block new conversions.
void DestroyCounted(Planner& p, Image& image) {
    p.held -= std::min(p.held, image.bytes);
    TextureMemory()->DestroyImage(image);
}

} // namespace

SlotPlan& PlanOf(std::uint32_t slot) {
    return ThePlanner().records[slot % SlotCount];
}

Counts& TheCounts() {
    return ThePlanner().counts;
}

std::uint64_t& HeldBytes() {
    return ThePlanner().held;
}

std::uint32_t Quality() {
    return ThePlanner().quality;
}

// What remains of the device budget after other memory, the streaming minimum and Margin, but at
// least Floor. With a device budget of 8192 MiB, 3000 used and 1000 of that held, 2000 belong to
// others, leaving 6064 MiB less the streaming minimum. A device budget of 0 gives 64 MiB.
std::uint64_t BudgetFor(std::uint64_t device_budget, std::uint64_t used, std::uint64_t held) {
    const std::uint64_t others = SaturatingSub(used, held);
    return std::max(
        Floor, SaturatingSub(device_budget,
                             SaturatingAdd(others, TextureStreaming::MinimumBudget() + Margin)));
}

// Returns the first quality whose scaled total fits, where lower numbers are better. Moving to a
// better one needs 64 MiB to spare, which stops flicker between two: at quality 2 with a budget of
// 1000 MiB, a total of 950 for quality 1 is refused (1014) and 930 is accepted (994). If nothing
// fits, the last quality is used.
std::uint32_t ChooseQuality(const std::array<std::uint64_t, QualityCount>& totals, double scale,
                            std::uint64_t budget, std::uint32_t current) {
    for (std::uint32_t q = 0; q < QualityCount; ++q) {
        if (budget >= SaturatingAdd(Scaled(totals[q], scale), q < current ? Hysteresis : 0)) {
            return q;
        }
    }
    return QualityCount - 1;
}

void NoteReplaced(std::uint32_t slot) {
    ThePlanner().replaced.push_back(slot);
}

void FillPlan(SlotPlan& r, const Layout& layout, bool reducible) {
    r.format = layout.format;
    r.mapping = layout.mapping;
    r.width = layout.width;
    r.height = layout.height;
    r.levels = std::min(layout.levels, MaxLevels);
    r.layers = layout.layers;
    r.reducible = reducible;
    const std::uint64_t element = layout.bits_per_element / 8;
    const auto side = [&layout](std::uint32_t size, std::uint32_t level) -> std::uint64_t {
        const std::uint32_t texels = std::max(1u, size >> level);
        return layout.block_compressed ? (texels + 3) / 4 : texels;
    };
    // From the last level up, each start adds its own level to the ones after it.
    std::uint64_t sum = 0;
    r.bytes.fill(0);
    // bytes[level] covers that level and those after it, which is the size of an image starting
    // there. For an 8x8 block texture with 64 bits per element, 4 levels and 1 layer, the levels
    // take 32, 8, 8 and 8 bytes, so the entries are 56, 24, 16 and 8. Entries that do not fit in
    // 32 bits are clamped.
    for (std::uint32_t level = r.levels; level-- > 0;) {
        sum += element * side(layout.width, level) * side(layout.height, level) * layout.layers;
        r.bytes[level] = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
    }
    for (std::uint32_t cap = 0; cap < CapCount; ++cap) {
        // The max keeps a layout with no levels from wrapping the last level to a huge number.
        r.cap_level[cap] = static_cast<std::uint8_t>(
            LevelFor(layout.width, layout.height, std::max(1u, r.levels) - 1, CapPixels[cap]));
    }
}

// The order matters: releasing first lowers held before new work is measured against the budget,
// and the planning step comes before the stages that use its quality.
void Plan(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t finished) {
    Planner& p = ThePlanner();
    ClearDefaultOnce(cmd);
    ReleaseOld(frame, finished);
    RecordConversions(cmd, frame);
    Reconvert();
    const std::uint64_t now = Now(p);
    if (now - p.last_step >= StepNs) {
        PlanningStep(p, now);
    }
    StartNewSlots(p);
    // Resizing is skipped for the small slot set, and when the last step found full quality, no
    // reduced texture and no oversized idle one.
    if (SetCapacity(p) == SmallSet ||
        (p.quality == 0 && p.counts.fewer_levels == 0 && p.large_idle == 0)) {
        return;
    }
    ChooseVersions(p, frame);
    MakeSmaller(p, cmd, frame);
    MakeLarger(p);
}

// Destroys replaced images, retired slots and buffers once the frames that could use them have
// finished. Newly forgotten slots are queued even when no frame has finished yet.
void ReleaseOld(std::uint64_t frame, std::uint64_t finished) {
    Planner& p = ThePlanner();
    // The first frames have no finished frame before them.
    const bool any_finished = finished < frame;
    if (any_finished) {
        std::erase_if(p.replaced, [&p, finished](std::uint32_t slot) {
            SlotPlan& r = p.records[slot];
            if (r.replaced_frame + ReplacedFrames > finished) {
                return false;
            }
            // The index is pointed at the default before the image is destroyed, so that it does
            // not refer to a dead image.
            BindDefault(r.replaced_index);
            DestroyCounted(p, r.replaced);
            return true;
        });
    }
    std::vector<std::uint32_t> forgotten;
    {
        std::scoped_lock lock{SlotMutex()};
        // Swapping empties the shared list in one short locked section. Retire locks SlotMutex
        // itself, so the lock is given up before it runs.
        forgotten.swap(Lists().forgotten);
    }
    for (const std::uint32_t slot : forgotten) {
        p.retiring.push_back(Retiring{slot, frame + 1});
    }
    if (!any_finished) {
        return;
    }
    std::erase_if(p.retiring,
                  [finished](const Retiring& entry) { return Retire(finished, entry); });
    std::erase_if(p.release, [finished](Release& r) {
        if (r.frame > finished) {
            return false;
        }
        TextureMemory()->Destroy(r.buffer);
        return true;
    });
}

// Returns false to keep the entry queued, as long as its frame is unfinished, a conversion is
// under way or a replaced image still waits for ReleaseOld, which needs the record.
bool Retire(std::uint64_t finished, const Retiring& entry) {
    Planner& p = ThePlanner();
    SlotPlan& r = p.records[entry.slot];
    if (entry.frame > finished || r.converting || r.replaced.image) {
        return false;
    }
    Slot& slot = SlotAt(entry.slot);
    if (r.image.image) {
        BindDefault(slot.index.load(std::memory_order_relaxed));
        p.counts.texture_bytes -= std::min(p.counts.texture_bytes, r.image.bytes);
        DestroyCounted(p, r.image);
        p.counts.textures -= std::min(p.counts.textures, 1u);
    }
    r = SlotPlan{};
    std::scoped_lock lock{SlotMutex()};
    // The slot's next texture starts without an image of its own.
    slot.ready.store(0, std::memory_order_relaxed);
    // Comes last, since a slot on the free list can be given to another texture; by now its record
    // is cleared and ready is 0.
    Lists().free.push_back(entry.slot);
    return true;
}

// An empty buffer is ignored; others are destroyed by the first ReleaseOld that sees this frame
// finished.
void ReleaseAfter(const Buffer& buffer, std::uint64_t frame) {
    if (buffer.buffer) {
        ThePlanner().release.push_back(Release{buffer, frame});
    }
}

void TakeCounts(Counts& out) {
    Counts& c = ThePlanner().counts;
    const SlotCounts& slots = TheSlotCounts();
    c.not_single_image = slots.not_single_image.load(std::memory_order_relaxed);
    c.tiling_or_format = slots.tiling_or_format.load(std::memory_order_relaxed);
    c.missed_destroys = slots.missed_destroys.load(std::memory_order_relaxed);
    out = c;
    // Added to the copy and not to the stored count, so that the next call does not add it a
    // second time.
    out.larger_than_data += UnreadableCopies();
    // These count activity since the previous call and restart here; the other counts carry on.
    c.uploaded_bytes = 0;
    c.data_bytes = 0;
    c.made_smaller = 0;
    c.made_larger = 0;
    c.resize_uploaded_bytes = 0;
}

bool MemoryIsShort() {
    return SetCapacity(ThePlanner()) == 65536 && ThePlanner().quality >= 2;
}

} // namespace Orvane::Textures

namespace Orvane::TexturesDetail {

// Null returns to the steady clock.
void SetClock(std::uint64_t (*now)()) {
    Textures::ThePlanner().clock = now;
}

// 0 returns to the capacity of the slot set.
void SetCapacity(std::uint32_t capacity) {
    Textures::ThePlanner().capacity = capacity;
}

// Destroys images and buffers at once without looking at frame numbers, so the GPU must be done
// with them. The slot lists are left as they are.
void ResetPlan() {
    using namespace Textures;
    Planner& p = ThePlanner();
    Memory* memory = TextureMemory();
    for (SlotPlan& r : p.records) {
        if (memory != nullptr && r.image.image) {
            memory->DestroyImage(r.image);
        }
        if (memory != nullptr && r.replaced.image) {
            memory->DestroyImage(r.replaced);
        }
        r = SlotPlan{};
    }
    for (Release& r : p.release) {
        if (memory != nullptr) {
            memory->Destroy(r.buffer);
        }
    }
    auto* clock = p.clock;
    const std::uint32_t capacity = p.capacity;
    // Rebuilt in the same storage, so references from ThePlanner remain valid. The clock and
    // capacity set from outside are saved above and put back.
    p.~Planner();
    new (&p) Planner;
    p.clock = clock;
    p.capacity = capacity;
}

} // namespace Orvane::TexturesDetail
