// A look-up index kept beside an ordered map of address areas. Finding the area that holds an
// address in a tree of many thousand areas walks a node per level, scattered through memory;
// here the keys sit in sorted blocks of at most BlockSize, so a look-up is two binary searches
// over contiguous keys. A change shifts the entries of one block, and the short list of blocks
// only when a block splits, joins its neighbour or empties.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Core {

template <typename Value>
class AreaIndex {
public:
    static constexpr std::size_t BlockSize = 64;

    // Adds `key` with its value; the key must not be in the index yet.
    void Insert(std::uint64_t key, Value value) {
        if (blocks.empty()) {
            blocks.push_back(std::make_unique<Block>());
            firsts.push_back(key);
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
            firsts[b] = key;
        }
        if (block.count == BlockSize) {
            // Full: the upper half becomes a block of its own, so the next insert has room.
            auto upper = std::make_unique<Block>();
            const std::size_t half = BlockSize / 2;
            std::copy(block.keys.begin() + half, block.keys.end(), upper->keys.begin());
            std::copy(block.values.begin() + half, block.values.end(), upper->values.begin());
            upper->count = BlockSize - half;
            block.count = half;
            firsts.insert(firsts.begin() + static_cast<std::ptrdiff_t>(b + 1), upper->keys[0]);
            blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(upper));
        }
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
        --count;
        if (block.count == 0) {
            firsts.erase(firsts.begin() + static_cast<std::ptrdiff_t>(b));
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b));
            return true;
        }
        firsts[b] = block.keys[0];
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

    // The value of the greatest key not above `key`; null when every key is above it.
    const Value* FindNotAbove(std::uint64_t key) const {
        if (firsts.empty() || key < firsts[0]) {
            return nullptr;
        }
        const Block& block = *blocks[LastNotAbove(firsts.data(), firsts.size(), key)];
        // The block's first key is not above `key`.
        return &block.values[LastNotAbove(block.keys.data(), block.count, key)];
    }

    std::size_t Size() const {
        return count;
    }

private:
    // The position of the last of n sorted keys not above `key`, the first of them being not
    // above it. The halving takes no branch on the keys: the look-ups of a game go where its
    // code goes, an order no predictor learns, and a wrong guess at each level costs more than
    // the compare.
    static std::size_t LastNotAbove(const std::uint64_t* keys, std::size_t n, std::uint64_t key) {
        const std::uint64_t* base = keys;
        while (n > 1) {
            const std::size_t half = n / 2;
            base = base[half] <= key ? base + half : base;
            n -= half;
        }
        return static_cast<std::size_t>(base - keys);
    }

    struct Block {
        // Ahead of the keys, on the line of the first of them: a look-up reads the count first.
        std::size_t count = 0;
        std::array<std::uint64_t, BlockSize> keys{};
        std::array<Value, BlockSize> values{};

        std::size_t LowerBound(std::uint64_t key) const {
            return static_cast<std::size_t>(
                std::lower_bound(keys.begin(), keys.begin() + count, key) - keys.begin());
        }
    };

    // The block a key belongs in: the last whose first key is not above it, else the first.
    std::size_t BlockOf(std::uint64_t key) const {
        const auto after = std::upper_bound(firsts.begin(), firsts.end(), key);
        return after == firsts.begin() ? 0 : static_cast<std::size_t>(after - firsts.begin()) - 1;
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
        firsts.erase(firsts.begin() + static_cast<std::ptrdiff_t>(b + 1));
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b + 1));
        return true;
    }

    // firsts[i] is the smallest key of blocks[i]; no block is empty.
    std::vector<std::uint64_t> firsts;
    std::vector<std::unique_ptr<Block>> blocks;
    std::size_t count = 0;
};

} // namespace Core
