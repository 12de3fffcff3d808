// Helpers of the video decoder libraries that the AV player shares: the copy of a decoded NV12
// picture into a game buffer.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVFrame;

namespace Libraries::Videodec {

// The game buffer's layout for a picture: pitch = width aligned up to 64, rows = height aligned
// up to 16; luma first, chroma at pitch * rows.
struct Nv12Layout {
    std::uint32_t pitch;
    std::uint32_t rows;

    static Nv12Layout Of(std::uint32_t width, std::uint32_t height);
    std::size_t Size() const {
        return std::size_t{pitch} * rows * 3 / 2;
    }
};

// Copies a decoded NV12 frame into `dst`; rows below the picture repeat the last row of their
// plane. A destination smaller than the layout's size is fatal.
void CopyNV12Frame(std::uint8_t* dst, std::size_t dst_size, const AVFrame* frame);

} // namespace Libraries::Videodec
