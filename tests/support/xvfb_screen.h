// The private X server's screen as Xvfb keeps it in its framebuffer file, for tests that look
// at what reached the window.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace Test {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// The X server's screen, as Xvfb keeps it in its framebuffer file (XWD, 32 bits a pixel).
class Screen {
public:
    bool Read() {
        const char* path = std::getenv("ORVANE_TEST_FRAMEBUFFER");
        if (path == nullptr) {
            return false;
        }
        std::ifstream file{path, std::ios::binary};
        bytes.assign(std::istreambuf_iterator<char>(file), {});
        if (bytes.size() < 100) {
            return false;
        }
        const std::uint32_t header = Word(0);
        width = Word(16);
        height = Word(20);
        little_endian = Word(28) == 0;
        bits = Word(44);
        stride = Word(48);
        const std::uint32_t colours = Word(76);
        data = header + colours * 12;
        return bits == 32 && bytes.size() >= data + static_cast<std::size_t>(stride) * height;
    }

    Rgb At(std::uint32_t x, std::uint32_t y) const {
        const std::size_t at = data + static_cast<std::size_t>(y) * stride + x * 4;
        const auto byte = [&](std::size_t i) { return static_cast<int>(bytes[at + i]); };
        return little_endian ? Rgb{byte(2), byte(1), byte(0)} : Rgb{byte(1), byte(2), byte(3)};
    }

    std::uint32_t width = 0;
    std::uint32_t height = 0;

private:
    std::uint32_t Word(std::size_t at) const {
        return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
               (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    }
    std::vector<std::uint8_t> bytes;
    std::size_t data = 0;
    std::uint32_t stride = 0;
    std::uint32_t bits = 0;
    bool little_endian = true;
};

inline bool Near(Rgb a, Rgb b, int by = 3) {
    return std::abs(a.r - b.r) <= by && std::abs(a.g - b.g) <= by && std::abs(a.b - b.b) <= by;
}

} // namespace Test
