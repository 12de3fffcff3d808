#include "core/loader/code_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "common/logging/log.h"
#include "core/cpu_patches.h"
#include "core/loader/scan_decoder.h"
#include "core/tls_rewrite.h"

namespace Core::Loader {

// The pass's parts; named rather than anonymous, as the workspace declared in the header holds
// them.
namespace CodeScanDetail {

using u8 = std::uint8_t;
using u64 = std::uint64_t;

constexpr u64 MaxInstructionLength = 15;
constexpr u8 Int3 = 0xCC;

// A bit per byte of code. Ranges as short as an instruction are read and written as one
// unaligned word: the storage ends with a spare word so that such a read never runs past it.
class Bits {
public:
    void Reset(u64 count) {
        words.assign(count / 64 + 2, 0);
    }
    bool Test(u64 i) const {
        return (words[i / 64] >> (i % 64)) & 1;
    }
    void Set(u64 i) {
        words[i / 64] |= u64{1} << (i % 64);
    }
    void Clear(u64 i) {
        words[i / 64] &= ~(u64{1} << (i % 64));
    }
    void OrWord(u64 index, u64 bits) {
        words[index] |= bits;
    }
    // [begin, end) of at most MaxShort bits.
    bool AnyShort(u64 begin, u64 end) const {
        return (Window(begin) & Mask(end - begin)) != 0;
    }
    void SetShort(u64 begin, u64 end) {
        u64 word = Load(begin / 8);
        word |= Mask(end - begin) << (begin % 8);
        Store(begin / 8, word);
    }
    void ClearShort(u64 begin, u64 end) {
        u64 word = Load(begin / 8);
        word &= ~(Mask(end - begin) << (begin % 8));
        Store(begin / 8, word);
    }
    void SetRange(u64 begin, u64 end) {
        while (begin < end) {
            const u64 bit = begin % 64;
            const u64 count = std::min<u64>(64 - bit, end - begin);
            words[begin / 64] |= (count == 64 ? ~u64{0} : Mask(count)) << bit;
            begin += count;
        }
    }
    bool Any(u64 begin, u64 end) const {
        while (begin < end) {
            const u64 bit = begin % 64;
            const u64 count = std::min<u64>(64 - bit, end - begin);
            if ((words[begin / 64] & ((count == 64 ? ~u64{0} : Mask(count)) << bit)) != 0) {
                return true;
            }
            begin += count;
        }
        return false;
    }
    // The first set bit in [from, limit), or `limit`.
    u64 Next(u64 from, u64 limit) const {
        if (from >= limit) {
            return limit;
        }
        u64 index = from / 64;
        u64 word = words[index] & (~u64{0} << (from % 64));
        while (word == 0) {
            ++index;
            if (index * 64 >= limit) {
                return limit;
            }
            word = words[index];
        }
        return std::min(index * 64 + static_cast<u64>(std::countr_zero(word)), limit);
    }
    std::size_t Capacity() const {
        return words.capacity() * sizeof(u64);
    }

    static constexpr u64 MaxShort = 57;

private:
    static u64 Mask(u64 count) {
        return (u64{1} << count) - 1;
    }
    u64 Load(u64 byte) const {
        u64 value;
        std::memcpy(&value, reinterpret_cast<const u8*>(words.data()) + byte, sizeof(value));
        return value;
    }
    void Store(u64 byte, u64 value) {
        std::memcpy(reinterpret_cast<u8*>(words.data()) + byte, &value, sizeof(value));
    }
    u64 Window(u64 begin) const {
        return Load(begin / 8) >> (begin % 8);
    }

    std::vector<u64> words;
};
static_assert(MaxInstructionLength <= Bits::MaxShort);

struct Extent {
    u64 begin;
    u64 end;
    bool landing_pads;
    bool computed_jump;
};

// What a walk that may be undone marked, found and wants followed: kept aside until it holds.
struct Walk {
    std::vector<std::pair<u64, u8>> recorded;
    std::vector<u64> fs_sites;
    std::vector<u64> patch_sites;
    std::vector<u64> branch_targets;
    std::vector<u64> addresses;

    void Clear() {
        recorded.clear();
        fs_sites.clear();
        patch_sites.clear();
        branch_targets.clear();
        addresses.clear();
    }
    std::size_t Capacity() const {
        return recorded.capacity() * sizeof(recorded[0]) +
               (fs_sites.capacity() + patch_sites.capacity() + branch_targets.capacity() +
                addresses.capacity()) *
                   sizeof(u64);
    }
};

} // namespace CodeScanDetail

// The pass's maps and lists. One is kept between passes, so that loading module after module
// does not fault in fresh pages for them each time; a large one is let go.
class ScanWorkspace {
public:
    void Reset(std::uint64_t size) {
        starts.Reset(size + 1);
        covered.Reset(size + 1);
        targets.Reset(size + 1);
        in_extent.Reset(size + 1);
        extents.clear();
        fs_sites.clear();
        patch_sites.clear();
        reliable_work.clear();
        maybe.clear();
        continuations.clear();
        code_pointers.clear();
        batch.clear();
        pending.clear();
        walk.Clear();
    }
    std::size_t Capacity() const {
        return starts.Capacity() + covered.Capacity() + targets.Capacity() + in_extent.Capacity() +
               extents.capacity() * sizeof(CodeScanDetail::Extent) +
               (fs_sites.capacity() + patch_sites.capacity() + reliable_work.capacity() +
                maybe.capacity() + continuations.capacity() + code_pointers.capacity() +
                batch.capacity()) *
                   sizeof(std::uint64_t) +
               pending.capacity() * sizeof(pending[0]) + walk.Capacity();
    }

    ScanDecoder decoder;
    CodeScanDetail::Bits starts;
    CodeScanDetail::Bits covered;
    CodeScanDetail::Bits targets;
    CodeScanDetail::Bits in_extent;
    std::vector<CodeScanDetail::Extent> extents;
    std::vector<std::uint64_t> fs_sites;
    std::vector<std::uint64_t> patch_sites;
    std::vector<std::uint64_t> reliable_work;
    std::vector<std::uint64_t> maybe;         // addresses that may be code
    std::vector<std::uint64_t> continuations; // after jumps through registers
    std::vector<std::uint64_t> code_pointers; // from the module's data, taken after the sure code
    std::vector<std::uint64_t> batch; // the round of `maybe` or `continuations` being followed
    std::vector<std::pair<std::uint64_t, bool>> pending;
    CodeScanDetail::Walk walk;
};

namespace CodeScanDetail {

// Kept workspaces hold at most this much: the maps of about 3 MiB of code.
constexpr std::size_t MaxKeptWorkspace = 2 << 20;

std::mutex g_workspace_mutex;
std::unique_ptr<ScanWorkspace> g_kept_workspace;

std::unique_ptr<ScanWorkspace> TakeWorkspace() {
    {
        std::scoped_lock lock{g_workspace_mutex};
        if (g_kept_workspace) {
            return std::move(g_kept_workspace);
        }
    }
    return std::make_unique<ScanWorkspace>();
}

void KeepWorkspace(std::unique_ptr<ScanWorkspace> workspace) {
    if (workspace == nullptr || workspace->Capacity() > MaxKeptWorkspace) {
        return;
    }
    std::scoped_lock lock{g_workspace_mutex};
    if (!g_kept_workspace) {
        g_kept_workspace = std::move(workspace);
    }
}

class Scanner {
public:
    Scanner(u8* code, u64 size, ScanWorkspace& w, PatchInstruction patch)
        : code(code), size(size), w(w), decoder(w.decoder), starts(w.starts), covered(w.covered),
          targets(w.targets), in_extent(w.in_extent), patch(patch) {}

    CodeScanResult Run();

private:
    [[gnu::always_inline]] bool Decode(u64 at, ScanStep* out) const {
        return decoder.Step(code + at, size - at, at, out);
    }
    // Marks the instruction's bytes; false (nothing marked) when it overlaps known code.
    template <bool Undoable>
    bool Record(u64 at, u64 length) {
        const u64 end = at + length;
        if (end > size || covered.AnyShort(at, end)) {
            return false;
        }
        starts.Set(at);
        covered.SetShort(at, end);
        if constexpr (Undoable) {
            w.walk.recorded.emplace_back(at, static_cast<u8>(length));
        } else {
            span_begin = std::min(span_begin, at);
            span_end = std::max(span_end, end);
        }
        ++instructions;
        return true;
    }
    // What sure code found goes straight to the lists.
    static constexpr u8 Noted = StepRewriteFs | StepPatch | StepBranch | StepAddress;
    void NoteSure(u64 at, const ScanStep& step) {
        if ((step.flags & Noted) == 0) {
            return;
        }
        if ((step.flags & StepRewriteFs) != 0) {
            w.fs_sites.push_back(at);
        }
        if ((step.flags & StepPatch) != 0) {
            w.patch_sites.push_back(at);
        }
        if ((step.flags & StepBranch) != 0 && step.target < size) {
            targets.Set(step.target);
            w.reliable_work.push_back(step.target);
        }
        if ((step.flags & StepAddress) != 0) {
            w.maybe.push_back(step.target);
        }
    }
    void NoteMaybe(u64 at, const ScanStep& step) {
        Walk& walk = w.walk;
        if ((step.flags & StepRewriteFs) != 0) {
            walk.fs_sites.push_back(at);
        }
        if ((step.flags & StepPatch) != 0) {
            walk.patch_sites.push_back(at);
        }
        if ((step.flags & StepBranch) != 0) {
            walk.branch_targets.push_back(step.target);
        }
        if ((step.flags & StepAddress) != 0) {
            walk.addresses.push_back(step.target);
        }
    }
    void CommitMaybe();
    void UndoMaybe();

    void DecodeExtent(Extent& extent);
    // Follows the code from `start` through branches and calls. `Speculative`: any sign that
    // it is not code undoes the whole walk. `linear`: the first run goes on past jumps and
    // returns up to padding or known code (the rest of a function after a jump through a
    // table). True when the walk was kept.
    template <bool Speculative>
    bool Follow(u64 start, bool linear);
    const Extent* FindExtent(u64 at) const;

    void ApplyRewrites(CodeScanResult& result);

    u8* code;
    u64 size;
    ScanWorkspace& w;
    const ScanDecoder& decoder;
    Bits& starts;
    Bits& covered;
    Bits& targets;
    Bits& in_extent;
    PatchInstruction patch;
    u64 span_begin = ~u64{0}; // of code reached for sure
    u64 span_end = 0;
    u64 instructions = 0;
    u64 speculative_budget = 0;
};

void Scanner::CommitMaybe() {
    Walk& walk = w.walk;
    w.fs_sites.insert(w.fs_sites.end(), walk.fs_sites.begin(), walk.fs_sites.end());
    w.patch_sites.insert(w.patch_sites.end(), walk.patch_sites.begin(), walk.patch_sites.end());
    for (const u64 target : walk.branch_targets) {
        if (target < size) {
            targets.Set(target);
        }
    }
    w.maybe.insert(w.maybe.end(), walk.addresses.begin(), walk.addresses.end());
}

void Scanner::UndoMaybe() {
    for (const auto& [at, length] : w.walk.recorded) {
        starts.Clear(at);
        covered.ClearShort(at, at + length);
    }
    instructions -= w.walk.recorded.size();
}

void Scanner::DecodeExtent(Extent& extent) {
    targets.Set(extent.begin);
    ScanStep step;
    if (!covered.Any(extent.begin, extent.end)) {
        // Nothing decoded there yet, the common case: no instruction can meet known code, and
        // the bytes are marked once at the end.
        u64 at = extent.begin;
        u64 count = 0;
        u8 seen = 0;
        // The starts of one word of the map gather in a register.
        u64 word = at / 64;
        u64 word_starts = 0;
        while (at < extent.end) {
            if (!Decode(at, &step) || at + step.length > extent.end) {
                LOG_DEBUG(Core_Linker,
                          "Code at {:#x} does not decode: the rest of {:#x}..{:#x} left", at,
                          extent.begin, extent.end);
                break;
            }
            if (at / 64 != word) {
                starts.OrWord(word, word_starts);
                word = at / 64;
                word_starts = 0;
            }
            word_starts |= u64{1} << (at % 64);
            ++count;
            seen |= step.flags;
            NoteSure(at, step);
            at += step.length;
        }
        starts.OrWord(word, word_starts);
        instructions += count;
        extent.computed_jump |= (seen & StepComputedJump) != 0;
        if (at != extent.begin) {
            covered.SetRange(extent.begin, at);
            span_begin = std::min(span_begin, extent.begin);
            span_end = std::max(span_end, at);
        }
        return;
    }
    for (u64 at = extent.begin; at < extent.end; at += step.length) {
        if (starts.Test(at)) {
            // Another description covers these bytes too and decoded them the same way.
            if (!Decode(at, &step) || at + step.length > extent.end) {
                break;
            }
            extent.computed_jump |= (step.flags & StepComputedJump) != 0;
            continue;
        }
        if (!Decode(at, &step) || at + step.length > extent.end ||
            !Record<false>(at, step.length)) {
            LOG_DEBUG(Core_Linker, "Code at {:#x} does not decode: the rest of {:#x}..{:#x} left",
                      at, extent.begin, extent.end);
            break;
        }
        extent.computed_jump |= (step.flags & StepComputedJump) != 0;
        NoteSure(at, step);
    }
}

const Extent* Scanner::FindExtent(u64 at) const {
    // Extents rarely overlap: a few steps back from the last one starting at or before `at`.
    auto it = std::upper_bound(w.extents.begin(), w.extents.end(), at,
                               [](u64 value, const Extent& e) { return value < e.begin; });
    for (int step = 0; step < 8 && it != w.extents.begin(); ++step) {
        --it;
        if (at < it->end) {
            return &*it;
        }
    }
    return nullptr;
}

template <bool Speculative>
bool Scanner::Follow(u64 start, bool linear) {
    const auto plausible = [&](u64 at) {
        return at < size && (!Speculative || (at >= span_begin && at < span_end));
    };
    if (!plausible(start) || covered.Test(start) || in_extent.Test(start)) {
        return false;
    }
    if constexpr (Speculative) {
        w.walk.Clear();
    }
    auto& pending = w.pending;
    pending.clear();
    pending.emplace_back(start, linear);
    ScanStep step;
    while (!pending.empty()) {
        auto [at, run_linear] = pending.back();
        pending.pop_back();
        // Each run ends at known code or where the flow ends. A speculative walk that meets
        // anything but code is undone; a walk from a sure start keeps what it reached.
        bool bad = false;
        while (true) {
            if (!plausible(at)) {
                bad = true;
                break;
            }
            if (starts.Test(at) || in_extent.Test(at)) {
                break;
            }
            if (covered.Test(at)) {
                bad = true; // inside a known instruction
                break;
            }
            if (run_linear && code[at] == Int3) {
                break; // padding after the function
            }
            if constexpr (Speculative) {
                if (speculative_budget == 0) {
                    bad = true;
                    break;
                }
                --speculative_budget;
            }
            if (!Decode(at, &step)) {
                bad = true;
                break;
            }
            if (in_extent.AnyShort(at + 1, at + step.length) ||
                !Record<Speculative>(at, step.length)) {
                bad = true;
                break;
            }
            if constexpr (Speculative) {
                NoteMaybe(at, step);
                if ((step.flags & StepBranch) != 0) {
                    const u64 target = step.target;
                    if (!plausible(target) || (covered.Test(target) && !starts.Test(target))) {
                        bad = true;
                        break;
                    }
                    pending.emplace_back(target, false);
                }
                if ((step.flags & StepComputedJump) != 0) {
                    pending.emplace_back(at + step.length, true);
                }
            } else {
                NoteSure(at, step);
                if ((step.flags & StepComputedJump) != 0) {
                    w.continuations.push_back(at + step.length);
                }
            }
            at += step.length;
            if ((step.flags & StepEnds) != 0 && !run_linear) {
                break;
            }
        }
        if constexpr (Speculative) {
            if (bad) {
                UndoMaybe();
                return false;
            }
        }
    }
    targets.Set(start);
    if constexpr (Speculative) {
        CommitMaybe();
    }
    return true;
}

void Scanner::ApplyRewrites(CodeScanResult& result) {
    auto& fs_sites = w.fs_sites;
    std::sort(fs_sites.begin(), fs_sites.end());
    fs_sites.erase(std::unique(fs_sites.begin(), fs_sites.end()), fs_sites.end());
    for (const u64 at : fs_sites) {
        result.thread_pointer_reads += RewriteThreadPointerRead(code + at, size - at) ? 1 : 0;
    }
    auto& patch_sites = w.patch_sites;
    std::sort(patch_sites.begin(), patch_sites.end());
    patch_sites.erase(std::unique(patch_sites.begin(), patch_sites.end()), patch_sites.end());
    ScanStep instruction;
    for (const u64 at : patch_sites) {
        // Decoded again: a patch before it may have taken these bytes along.
        if (!Decode(at, &instruction)) {
            continue;
        }
        // A short instruction's jump may take the next ones along only inside a function whose
        // every way in is known: no jump through a table, no landing pad for the unwinder,
        // and no branch to them.
        u64 available = instruction.length;
        const Extent* extent = FindExtent(at);
        if (extent != nullptr && !extent->computed_jump && !extent->landing_pads) {
            const u64 limit = std::min(extent->end, at + instruction.length + MaxInstructionLength);
            available = targets.Next(at + 1, limit) - at;
        }
        if (patch(code + at, available) != 0) {
            ++result.patched;
        }
    }
}

CodeScanResult Scanner::Run() {
    CodeScanResult result;
    auto& extents = w.extents;
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
    for (const Extent& extent : extents) {
        in_extent.SetRange(extent.begin, extent.end);
    }
    for (std::size_t i = 0; i < extents.size(); ++i) {
        Extent& extent = extents[i];
        // A function the frames and the symbol table both describe is decoded once: a second
        // walk over the same bytes would only find its own instructions again.
        const Extent* same = nullptr;
        for (std::size_t j = i; j-- > 0 && extents[j].begin == extent.begin;) {
            if (extents[j].end == extent.end) {
                same = &extents[j];
                break;
            }
        }
        if (same != nullptr) {
            extent.computed_jump = same->computed_jump;
            continue;
        }
        DecodeExtent(extent);
    }
    for (const Extent& extent : extents) {
        targets.Set(extent.begin);
        span_begin = std::min(span_begin, extent.begin);
        span_end = std::max(span_end, extent.end);
    }
    auto& reliable_work = w.reliable_work;
    while (!reliable_work.empty()) {
        const u64 at = reliable_work.back();
        reliable_work.pop_back();
        Follow<false>(at, false);
    }

    // Where code only may be: kept where it holds together, inside the span of sure code.
    speculative_budget = size;
    w.maybe.insert(w.maybe.end(), w.code_pointers.begin(), w.code_pointers.end());
    auto& batch = w.batch;
    while (!w.maybe.empty() || !w.continuations.empty()) {
        batch.clear();
        batch.swap(w.continuations);
        for (const u64 at : batch) {
            Follow<true>(at, true);
        }
        batch.clear();
        batch.swap(w.maybe);
        for (const u64 at : batch) {
            Follow<true>(at, false);
        }
    }
    if (speculative_budget == 0) {
        LOG_DEBUG(Core_Linker, "Stopped following addresses that may be code: too many");
    }
    result.instructions = instructions;
    ApplyRewrites(result);
    return result;
}

} // namespace CodeScanDetail

CodeScan::CodeScan(std::uint8_t* code, std::uint64_t size)
    : code{code}, size{size}, workspace{CodeScanDetail::TakeWorkspace()} {
    workspace->Reset(size);
}

CodeScan::~CodeScan() {
    CodeScanDetail::KeepWorkspace(std::move(workspace));
}

void CodeScan::AddFunction(std::uint64_t offset, std::uint64_t length, bool has_landing_pads) {
    if (offset >= size) {
        return;
    }
    if (length != 0 && length <= size - offset) {
        workspace->extents.push_back({offset, offset + length, has_landing_pads, false});
    } else {
        workspace->reliable_work.push_back(offset);
    }
}

void CodeScan::AddCodePointer(std::uint64_t offset) {
    workspace->code_pointers.push_back(offset);
}

CodeScanResult CodeScan::Run(PatchInstruction patch) {
    if (code == nullptr || size == 0) {
        return {};
    }
    CodeScanDetail::Scanner scanner(code, size, *workspace, patch != nullptr ? patch : &TryPatch);
    return scanner.Run();
}

CodeScanResult RewriteCode(std::uint8_t* code, std::uint64_t size, const CodeScanInput& input,
                           PatchInstruction patch) {
    if (code == nullptr || size == 0) {
        return {};
    }
    CodeScan scan(code, size);
    for (const CodeStart& function : input.functions) {
        scan.AddFunction(function.offset, function.size, function.has_landing_pads);
    }
    for (const std::uint64_t pointer : input.code_pointers) {
        scan.AddCodePointer(pointer);
    }
    return scan.Run(patch);
}

} // namespace Core::Loader
