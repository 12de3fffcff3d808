// A picture grid of what the motion tests saw: each row the pictures one test compares (the
// reference first), side by side. Written as a PNG into the folder ORVANE_TEST_PICTURES names,
// when it names one, after every row added; nothing otherwise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb_image_write.h>

namespace Test::Grid {

inline void Add(const std::string& name, const std::vector<std::vector<float>>& pictures,
                std::uint32_t w, std::uint32_t h) {
    const char* folder = std::getenv("ORVANE_TEST_PICTURES");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    constexpr std::uint32_t Columns = 4, Gap = 2;
    static std::vector<std::uint8_t> grid;
    static std::uint32_t rows = 0;
    const std::uint32_t width = Columns * (w + Gap);
    grid.resize(std::size_t{rows + 1} * (h + Gap) * width * 3, 255);
    for (std::uint32_t k = 0; k < pictures.size() && k < Columns; ++k) {
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::size_t at =
                    ((std::size_t{rows} * (h + Gap) + y) * width + k * (w + Gap) + x) * 3;
                for (int c = 0; c < 3; ++c) {
                    const float v = pictures[k][(std::size_t{y} * w + x) * 4 + c];
                    grid[at + c] =
                        static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
                }
            }
        }
    }
    ++rows;
    const std::string path = std::string(folder) + "/bridge_motion_grid.png";
    stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(rows * (h + Gap)), 3,
                   grid.data(), static_cast<int>(width * 3));
}

} // namespace Test::Grid
