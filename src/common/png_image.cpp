#include "common/png_image.h"

#include <png.h>

#include <fmt/format.h>

namespace Common::PngImage {

namespace {

// Deflate packs at most 1032 bytes into one (runs of 258-byte matches), so a file's bytes bound
// how many rows of pixel data it can hold.
constexpr std::uint64_t DeflateMostRatio = 1032;

// Frees libpng's state on every way out.
struct ImageReader {
    png_image image{};
    ImageReader() {
        image.version = PNG_IMAGE_VERSION;
    }
    ~ImageReader() {
        png_image_free(&image);
    }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    std::string Message() const {
        return image.message[0] != '\0' ? std::string{image.message} : "it cannot be decoded";
    }
};

} // namespace

std::optional<Picture> DecodeRgba(std::span<const std::uint8_t> bytes, std::uint32_t max_side,
                                  std::string& error) {
    constexpr std::size_t SignatureBytes = 8;
    if (bytes.size() < SignatureBytes || png_sig_cmp(bytes.data(), 0, SignatureBytes) != 0) {
        error = "not a PNG file";
        return std::nullopt;
    }
    ImageReader reader;
    png_image& image = reader.image;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        error = reader.Message();
        return std::nullopt;
    }
    if (image.width == 0 || image.height == 0 || image.width > max_side ||
        image.height > max_side) {
        error =
            fmt::format("{}x{} pixels, more than {} a side", image.width, image.height, max_side);
        return std::nullopt;
    }
    // Each row holds its filter byte and at least one bit a pixel.
    const std::uint64_t least_data =
        std::uint64_t{image.height} * (1 + (std::uint64_t{image.width} + 7) / 8);
    if (least_data > DeflateMostRatio * bytes.size()) {
        error = fmt::format("{}x{} pixels do not fit in {} bytes", image.width, image.height,
                            bytes.size());
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    // Sixteen-bit channels are taken as they are stored, not as linear light.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
        error = reader.Message();
        return std::nullopt;
    }
    return picture;
}

} // namespace Common::PngImage
