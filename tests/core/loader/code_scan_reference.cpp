#include "core/loader/code_scan_reference.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/loader/scan_decoder.h"
#include "core/tls_rewrite.h"

namespace LoaderTest {

namespace ReferenceScan {

using u8 = std::uint8_t;
using u64 = std::uint64_t;

constexpr u64 MaxInstructionLength = 15;
constexpr u8 Int3 = 0xCC;

class Bits {
public:
    explicit Bits(u64 count) : words((count + 63) / 64) {}
    bool Test(u64 i) const {
        return (words[i / 64] >> (i % 64)) & 1;
    }
    void Set(u64 i) {
        words[i / 64] |= u64{1} << (i % 64);
    }
    void Clear(u64 i) {
        words[i / 64] &= ~(u64{1} << (i % 64));
    }
    void SetRange(u64 begin, u64 end) {
        ForWords(begin, end, [this](u64 word, u64 mask) { words[word] |= mask; });
    }
    void ClearRange(u64 begin, u64 end) {
        ForWords(begin, end, [this](u64 word, u64 mask) { words[word] &= ~mask; });
    }
    bool Any(u64 begin, u64 end) const {
        bool any = false;
        ForWords(begin, end, [&](u64 word, u64 mask) { any |= (words[word] & mask) != 0; });
        return any;
    }
    // The first set bit in [from, limit), or `limit`.
    u64 Next(u64 from, u64 limit) const {
        for (u64 i = from; i < limit; ++i) {
            if (Test(i)) {
                return i;
            }
        }
        return limit;
    }

private:
    // Calls apply(word index, mask of the bits in range) for each word [begin, end) touches.
    template <typename F>
    static void ForWords(u64 begin, u64 end, F apply) {
        while (begin < end) {
            const u64 bit = begin % 64;
            const u64 count = std::min<u64>(64 - bit, end - begin);
            const u64 mask = (count == 64 ? ~u64{0} : (u64{1} << count) - 1) << bit;
            apply(begin / 64, mask);
            begin += count;
        }
    }

    std::vector<u64> words;
};

using Instruction = Core::Loader::ScanInstruction;

struct Extent {
    u64 begin;
    u64 end;
    bool landing_pads;
    bool computed_jump;
};

class Scanner {
public:
    Scanner(u8* code, u64 size, Core::Loader::PatchInstruction patch)
        : code(code), size(size), starts(size + 1), covered(size + 1), targets(size + 1),
          in_extent(size + 1), patch(patch) {}

    Core::Loader::CodeScanResult Run(const Core::Loader::CodeScanInput& input);

private:
    // A walk that may be undone: what it marked, found and wants followed.
    struct Walk {
        bool undoable = false;
        std::vector<std::pair<u64, u8>> recorded; // what an undoable walk marked
        std::vector<u64> fs_sites;
        std::vector<u64> patch_sites;
        std::vector<u64> branch_targets;
        std::vector<u64> addresses;
        std::vector<u64> continuations;
    };

    bool Decode(u64 at, Instruction* out) const;
    // Marks the instruction's bytes; false (nothing marked) when it overlaps known code.
    bool Record(u64 at, const Instruction& instruction, Walk& walk);
    void Note(u64 at, const Instruction& instruction, Walk& walk);
    void Commit(Walk& walk, bool reliable);
    void Undo(Walk& walk);

    void DecodeExtent(Extent& extent);
    // Follows the code from `start` through branches and calls. `speculative`: any sign that
    // it is not code undoes the whole walk. `linear`: the first run goes on past jumps and
    // returns up to padding or known code (the rest of a function after a jump through a
    // table). True when the walk was kept.
    bool Follow(u64 start, bool speculative, bool linear);
    const Extent* FindExtent(u64 at) const;

    void ApplyRewrites(Core::Loader::CodeScanResult& result);

    u8* code;
    u64 size;
    Core::Loader::ScanDecoder decoder;
    Bits starts;
    Bits covered;
    Bits targets;
    Bits in_extent;
    std::vector<Extent> extents;
    std::vector<u64> fs_sites;
    std::vector<u64> patch_sites;
    std::vector<u64> reliable_work;
    std::vector<u64> maybe;         // addresses that may be code
    std::vector<u64> continuations; // after jumps through registers
    u64 span_begin = ~u64{0};       // of code reached for sure
    u64 span_end = 0;
    u64 instructions = 0;
    u64 speculative_budget = 0;
    Core::Loader::PatchInstruction patch;
};

bool Scanner::Decode(u64 at, Instruction* out) const {
    return decoder.DecodeFully(code + at, size - at, at, out);
}

bool Scanner::Record(u64 at, const Instruction& instruction, Walk& walk) {
    const u64 end = at + instruction.length;
    if (end > size || covered.Any(at, end)) {
        return false;
    }
    starts.Set(at);
    covered.SetRange(at, end);
    if (walk.undoable) {
        walk.recorded.emplace_back(at, instruction.length);
    } else {
        span_begin = std::min(span_begin, at);
        span_end = std::max(span_end, end);
    }
    ++instructions;
    return true;
}

void Scanner::Note(u64 at, const Instruction& instruction, Walk& walk) {
    if (instruction.rewrite_fs) {
        walk.fs_sites.push_back(at);
    }
    if (instruction.patch) {
        walk.patch_sites.push_back(at);
    }
    if (instruction.has_branch) {
        walk.branch_targets.push_back(instruction.branch);
    }
    if (instruction.has_address) {
        walk.addresses.push_back(instruction.address);
    }
}

void Scanner::Commit(Walk& walk, bool reliable) {
    fs_sites.insert(fs_sites.end(), walk.fs_sites.begin(), walk.fs_sites.end());
    patch_sites.insert(patch_sites.end(), walk.patch_sites.begin(), walk.patch_sites.end());
    for (const u64 target : walk.branch_targets) {
        if (target < size) {
            targets.Set(target);
            if (reliable) {
                reliable_work.push_back(target);
            }
        }
    }
    maybe.insert(maybe.end(), walk.addresses.begin(), walk.addresses.end());
    continuations.insert(continuations.end(), walk.continuations.begin(), walk.continuations.end());
}

void Scanner::Undo(Walk& walk) {
    for (const auto& [at, length] : walk.recorded) {
        starts.Clear(at);
        covered.ClearRange(at, at + length);
    }
    instructions -= walk.recorded.size();
}

void Scanner::DecodeExtent(Extent& extent) {
    Walk walk;
    targets.Set(extent.begin);
    Instruction instruction;
    for (u64 at = extent.begin; at < extent.end; at += instruction.length) {
        if (starts.Test(at)) {
            // Another description covers these bytes too and decoded them the same way.
            if (!Decode(at, &instruction) || at + instruction.length > extent.end) {
                break;
            }
            extent.computed_jump |= instruction.computed_jump;
            continue;
        }
        if (!Decode(at, &instruction) || at + instruction.length > extent.end ||
            !Record(at, instruction, walk)) {
            break;
        }
        extent.computed_jump |= instruction.computed_jump;
        Note(at, instruction, walk);
    }
    Commit(walk, true);
}

const Extent* Scanner::FindExtent(u64 at) const {
    // Extents rarely overlap: a few steps back from the last one starting at or before `at`.
    auto it = std::upper_bound(extents.begin(), extents.end(), at,
                               [](u64 value, const Extent& e) { return value < e.begin; });
    for (int step = 0; step < 8 && it != extents.begin(); ++step) {
        --it;
        if (at < it->end) {
            return &*it;
        }
    }
    return nullptr;
}

bool Scanner::Follow(u64 start, bool speculative, bool linear) {
    const auto plausible = [&](u64 at) {
        return at < size && (!speculative || (at >= span_begin && at < span_end));
    };
    if (!plausible(start) || covered.Test(start) || in_extent.Test(start)) {
        return false;
    }
    Walk walk;
    walk.undoable = speculative;
    std::vector<std::pair<u64, bool>> pending{{start, linear}};
    Instruction instruction;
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
            if (speculative) {
                if (speculative_budget == 0) {
                    bad = true;
                    break;
                }
                --speculative_budget;
            }
            if (!Decode(at, &instruction)) {
                bad = true;
                break;
            }
            if (in_extent.Any(at + 1, at + instruction.length) || !Record(at, instruction, walk)) {
                bad = true;
                break;
            }
            Note(at, instruction, walk);
            if (speculative && instruction.has_branch) {
                const u64 target = instruction.branch;
                if (!plausible(target) || (covered.Test(target) && !starts.Test(target))) {
                    bad = true;
                    break;
                }
                pending.emplace_back(target, false);
            }
            if (instruction.computed_jump) {
                if (speculative) {
                    pending.emplace_back(at + instruction.length, true);
                } else {
                    walk.continuations.push_back(at + instruction.length);
                }
            }
            at += instruction.length;
            if (instruction.ends_flow && !run_linear) {
                break;
            }
        }
        if (bad && speculative) {
            Undo(walk);
            return false;
        }
    }
    targets.Set(start);
    Commit(walk, !speculative);
    return true;
}

void Scanner::ApplyRewrites(Core::Loader::CodeScanResult& result) {
    std::sort(fs_sites.begin(), fs_sites.end());
    fs_sites.erase(std::unique(fs_sites.begin(), fs_sites.end()), fs_sites.end());
    for (const u64 at : fs_sites) {
        result.thread_pointer_reads += Core::RewriteThreadPointerRead(code + at, size - at) ? 1 : 0;
    }
    std::sort(patch_sites.begin(), patch_sites.end());
    patch_sites.erase(std::unique(patch_sites.begin(), patch_sites.end()), patch_sites.end());
    Instruction instruction;
    for (const u64 at : patch_sites) {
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

Core::Loader::CodeScanResult Scanner::Run(const Core::Loader::CodeScanInput& input) {
    Core::Loader::CodeScanResult result;
    for (const Core::Loader::CodeStart& function : input.functions) {
        if (function.offset >= size) {
            continue;
        }
        if (function.size != 0 && function.size <= size - function.offset) {
            extents.push_back({function.offset, function.offset + function.size,
                               function.has_landing_pads, false});
        } else {
            reliable_work.push_back(function.offset);
        }
    }
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
    for (const Extent& extent : extents) {
        in_extent.SetRange(extent.begin, extent.end);
    }
    for (Extent& extent : extents) {
        DecodeExtent(extent);
    }
    for (const Extent& extent : extents) {
        targets.Set(extent.begin);
        span_begin = std::min(span_begin, extent.begin);
        span_end = std::max(span_end, extent.end);
    }
    while (!reliable_work.empty()) {
        const u64 at = reliable_work.back();
        reliable_work.pop_back();
        Follow(at, false, false);
    }

    // Where code only may be: kept where it holds together, inside the span of sure code.
    speculative_budget = size;
    maybe.insert(maybe.end(), input.code_pointers.begin(), input.code_pointers.end());
    while (!maybe.empty() || !continuations.empty()) {
        std::vector<u64> next_continuations;
        next_continuations.swap(continuations);
        for (const u64 at : next_continuations) {
            Follow(at, true, true);
        }
        std::vector<u64> next_maybe;
        next_maybe.swap(maybe);
        for (const u64 at : next_maybe) {
            Follow(at, true, false);
        }
    }
    result.instructions = instructions;
    ApplyRewrites(result);
    return result;
}

} // namespace ReferenceScan

Core::Loader::CodeScanResult ReferenceRewriteCode(std::uint8_t* code, std::uint64_t size,
                                                  const Core::Loader::CodeScanInput& input,
                                                  Core::Loader::PatchInstruction patch) {
    if (code == nullptr || size == 0) {
        return {};
    }
    ReferenceScan::Scanner scanner(code, size, patch);
    return scanner.Run(input);
}

} // namespace LoaderTest
