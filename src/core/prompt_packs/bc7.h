// BC7 blocks (BPTC, unsigned normalised) for the prompt textures: a decoder of all eight modes
// to 8-bit RGBA and an encoder that writes mode 6, or mode 7 when a two-subset partition fits
// better. Pixels are 16 RGBA quadruples in raster order within the block (pixel i at column
// i % 4, row i / 4). The encoder's steps are public so each can be checked on its own.
#pragma once

#include <array>
#include <cstdint>

namespace PromptPacks {

using Bc7Block = std::array<std::uint8_t, 16>;
using Bc7Pixels = std::array<std::uint8_t, 64>;

Bc7Pixels DecodeBc7Block(const std::uint8_t* block);
Bc7Block EncodeBc7Block(const std::uint8_t* pixels);

struct Bc7Endpoint {
    // Reconstructed bytes.
    std::array<std::uint8_t, 4> rgba{};
    // The stored values, without the p-bit.
    std::array<std::int32_t, 4> quantized{};
    std::uint8_t pbit = 0;
};

struct Bc7SubsetFit {
    Bc7Endpoint endpoint0;
    Bc7Endpoint endpoint1;
    // One per pixel; only the pixels of the subset mean anything.
    std::array<std::uint8_t, 16> indices{};
    std::uint64_t error = 0;
};

// A mask has bit i set for pixel i.
Bc7SubsetFit FitBc7Subset(const std::uint8_t* pixels, std::uint16_t mask, int endpoint_bits,
                          int index_bits);
Bc7Endpoint QuantizeBc7Endpoint(const std::array<float, 4>& rgba, int endpoint_bits);
void AssignBc7Indices(Bc7SubsetFit& fit, const std::uint8_t* pixels, std::uint16_t mask,
                      const Bc7Endpoint& endpoint0, const Bc7Endpoint& endpoint1, int index_bits);
// Less than the error of any fit of the masked pixels, whatever its endpoints and index bits:
// fits whose floor leaves them no chance against the best so far are skipped.
double Bc7ErrorFloor(const std::uint8_t* pixels, std::uint16_t mask);
// Swaps the endpoints and mirrors the indices when the anchor pixel's index has its top bit set.
void FlipBc7Anchor(Bc7SubsetFit& fit, std::uint16_t mask, int anchor, int index_bits);

// The format's fixed tables: the subset of pixel i in partition p for two and three subsets,
// and the anchors of the second (and third) subset.
std::uint8_t Bc7Subset2(int partition, int pixel);
std::uint8_t Bc7Subset3(int partition, int pixel);
std::uint8_t Bc7Anchor2(int partition);
std::uint8_t Bc7Anchor3Second(int partition);
std::uint8_t Bc7Anchor3Third(int partition);
// Interpolation weight (0 to 64) of an index of 2, 3 or 4 bits.
std::uint8_t Bc7Weight(int index_bits, int index);

} // namespace PromptPacks
