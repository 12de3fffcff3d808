// A look-up index kept beside an ordered map of address areas. Finding the area that holds an
// address in a tree of many thousand areas walks a node per level, scattered through memory;
// here the keys sit in sorted blocks of at most BlockSize, with the blocks' first keys summed up
// in a few short levels of every Fan-th key, and each block's line-first keys in one line of a
// dense list beside them. A look-up reads one line per level, the block's line of line-firsts,
// the one line of keys it needs and then the value; where a line holds the values of a line of
// keys, it asks for both lines at once. The small lists stay in the core's cache as the areas
// grow, where a binary search through a block would wait for a miss on each line in turn. A change
// shifts the entries of one block, and rebuilds the levels only when a block splits, joins its
// neighbour or empties.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace Core {

template <typename Value>
class AreaIndex {
public:
    // Keys per cache line: a level's search and a block's second step count within one line.
    static constexpr std::size_t Fan = 8;
    static constexpr std::size_t BlockSize = Fan * Fan;

    // Adds `key` with its value; the key must not be in the index yet.
    void Insert(std::uint64_t key, Value value) {
        if (blocks.empty()) {
            blocks.push_back(std::make_unique<Block>());
            lines.emplace_back();
            firsts.push_back(key);
            Rebuild();
        }
        const std::size_t b = BlockOf(key);
        Block& block = *blocks[b];
        const std::size_t at = block.LowerBound(key);
        std::copy_backward(block.keys.begin() + at, block.keys.begin() + block.count,
                           block.keys.begin() + block.count + 1);
        std::copy_backward(block.values.begin() + at, block.values.begin() + block.count,
                           block.values.begin() + block.count + 1);
        block.keys[at] = key;
        block.values[at] = value;
        ++block.count;
        ++count;
        if (at == 0) {
            SetFirst(b, key);
        }
        if (block.count < BlockSize) {
            lines[b] = block.LineFirsts();
            return;
        }
        // Full: the upper part becomes a block of its own, so the next insert has room. Areas
        // are mostly added above the others; then the lower block stays full.
        auto upper = std::make_unique<Block>();
        const std::size_t kept = at == BlockSize - 1 ? BlockSize - 1 : BlockSize / 2;
        std::copy(block.keys.begin() + kept, block.keys.end(), upper->keys.begin());
        std::copy(block.values.begin() + kept, block.values.end(), upper->values.begin());
        std::fill(block.keys.begin() + kept, block.keys.end(), Past);
        upper->count = BlockSize - kept;
        block.count = kept;
        lines[b] = block.LineFirsts();
        const auto after = static_cast<std::ptrdiff_t>(b + 1);
        lines.insert(lines.begin() + after, upper->LineFirsts());
        firsts.insert(firsts.begin() + after, upper->keys[0]);
        blocks.insert(blocks.begin() + after, std::move(upper));
        Rebuild();
    }

    // Removes `key`; false when it is not in the index.
    bool Erase(std::uint64_t key) {
        if (blocks.empty()) {
            return false;
        }
        const std::size_t b = BlockOf(key);
        Block& block = *blocks[b];
        const std::size_t at = block.LowerBound(key);
        if (at == block.count || block.keys[at] != key) {
            return false;
        }
        std::copy(block.keys.begin() + at + 1, block.keys.begin() + block.count,
                  block.keys.begin() + at);
        std::copy(block.values.begin() + at + 1, block.values.begin() + block.count,
                  block.values.begin() + at);
        --block.count;
        block.keys[block.count] = Past;
        --count;
        if (block.count == 0) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(b));
            firsts.erase(firsts.begin() + static_cast<std::ptrdiff_t>(b));
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b));
            Rebuild();
            return true;
        }
        SetFirst(b, block.keys[0]);
        lines[b] = block.LineFirsts();
        // Nearly empty blocks join a neighbour, so the number of blocks follows the keys.
        if (block.count < BlockSize / 4) {
            if (b + 1 < blocks.size() && Join(b)) {
                return true;
            }
            if (b > 0) {
                Join(b - 1);
            }
        }
        return true;
    }

    // The value of the greatest key not above `key`, and that key when `found` is given; null
    // when every key is above it.
    const Value* FindNotAbove(std::uint64_t key, std::uint64_t* found = nullptr) const {
        if (firsts.empty() || key < firsts[0]) {
            return nullptr;
        }
        const std::size_t b = BlockOf(key);
        const Block& block = *blocks[b];
        const std::size_t place = block.Find(lines[b], key);
        if (found != nullptr) {
            *found = block.keys[place];
        }
        return &block.values[place];
    }
    Value* FindNotAbove(std::uint64_t key) {
        return const_cast<Value*>(std::as_const(*this).FindNotAbove(key));
    }

    std::size_t Size() const {
        return count;
    }

private:
    // Fills the places past the last key, so that a search counts every place of a line
    // without knowing how many of them hold keys.
    static constexpr std::uint64_t Past = std::numeric_limits<std::uint64_t>::max();

    // How many of the Fan keys of a line are not above `key`. Counted without a branch on the
    // keys: the look-ups of a game go where its code goes, an order no predictor learns.
    static std::size_t CountNotAbove(const std::uint64_t* keys, std::uint64_t key) {
        std::size_t n = 0;
#pragma GCC unroll 8
        for (std::size_t i = 0; i < Fan; ++i) {
            n += keys[i] <= key ? 1 : 0;
        }
        return n;
    }

    // The first key of each line of a block's keys, Past for lines past its last key.
    struct alignas(64) Line {
        std::array<std::uint64_t, Fan> keys;
    };

    struct alignas(64) Block {
        // Unused places hold Past; keys[0] is always a key.
        std::array<std::uint64_t, BlockSize> keys;
        std::array<Value, BlockSize> values{};
        std::size_t count = 0;

        Block() {
            keys.fill(Past);
        }

        std::size_t LowerBound(std::uint64_t key) const {
            return static_cast<std::size_t>(
                std::lower_bound(keys.begin(), keys.begin() + count, key) - keys.begin());
        }

        Line LineFirsts() const {
            Line firsts;
            for (std::size_t i = 0; i < Fan; ++i) {
                firsts.keys[i] = keys[i * Fan];
            }
            return firsts;
        }

        // The place of the last key not above `key`, the first key being not above it: the
        // line-firsts pick the line, then that line's keys the place.
        std::size_t Find(const Line& firsts, std::uint64_t key) const {
            const std::size_t line = CountNotAbove(firsts.keys.data(), key) - 1;
            const std::uint64_t* at = keys.data() + line * Fan;
            // Both lines at once, where a line holds the values of a line of keys: the place
            // the keys give only picks a value within it.
            if constexpr (sizeof(Value) * Fan <= 64) {
                __builtin_prefetch(&values[line * Fan]);
            }
            // Past counts too when `key` is the greatest there is: then the last key answers.
            const std::size_t place = line * Fan + CountNotAbove(at, key) - 1;
            return std::min(place, count - 1);
        }
    };

    // The block a key belongs in: the last whose first key is not above it, else the first.
    // levels[0] is firsts padded with Past to whole lines, each level above holds every Fan-th
    // key of the one below, and the top one fits in one line.
    std::size_t BlockOf(std::uint64_t key) const {
        if (key < firsts[0]) {
            return 0;
        }
        // Past itself would count the padding, and lead a level below into lines it lacks.
        if (key == Past) {
            return firsts.size() - 1;
        }
        std::size_t at = 0;
        for (std::size_t level = levels.size(); level-- > 0;) {
            const std::uint64_t* line = levels[level].data() + at * Fan;
            at = at * Fan + CountNotAbove(line, key) - 1;
        }
        return at;
    }

    void SetFirst(std::size_t b, std::uint64_t key) {
        firsts[b] = key;
        for (std::vector<std::uint64_t>& level : levels) {
            level[b] = key;
            if (b % Fan != 0) {
                return;
            }
            b /= Fan;
        }
    }

    void Rebuild() {
        levels.clear();
        levels.reserve(8);
        const std::vector<std::uint64_t>* below = &firsts;
        std::size_t step = 1;
        do {
            std::vector<std::uint64_t> level;
            const std::size_t n = (below->size() + step - 1) / step;
            level.reserve((n + Fan - 1) / Fan * Fan);
            for (std::size_t i = 0; i < below->size(); i += step) {
                level.push_back((*below)[i]);
            }
            level.resize((n + Fan - 1) / Fan * Fan, Past);
            levels.push_back(std::move(level));
            below = &levels.back();
            step = Fan;
        } while (levels.back().size() > Fan);
    }

    // Moves block b + 1 into block b when both fit in one; whether it did.
    bool Join(std::size_t b) {
        Block& low = *blocks[b];
        Block& high = *blocks[b + 1];
        if (low.count + high.count >= BlockSize) {
            return false;
        }
        std::copy(high.keys.begin(), high.keys.begin() + high.count, low.keys.begin() + low.count);
        std::copy(high.values.begin(), high.values.begin() + high.count,
                  low.values.begin() + low.count);
        low.count += high.count;
        lines[b] = low.LineFirsts();
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(b + 1));
        firsts.erase(firsts.begin() + static_cast<std::ptrdiff_t>(b + 1));
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b + 1));
        Rebuild();
        return true;
    }

    // firsts[i] is the smallest key of blocks[i] and lines[i] its line-firsts; no block is
    // empty.
    std::vector<std::uint64_t> firsts;
    std::vector<Line> lines;
    std::vector<std::vector<std::uint64_t>> levels;
    std::vector<std::unique_ptr<Block>> blocks;
    std::size_t count = 0;
};

} // namespace Core
