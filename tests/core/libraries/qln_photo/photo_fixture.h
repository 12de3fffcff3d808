// What the photo layer's tests share: JPEG files made by stb_image_write and by ImageMagick,
// guest-sized buffers that end at an unmapped page, and a fresh gallery in the
// temporary user folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/logged_test.h"

namespace PhotoTest {

// The encoder's request record, for RGBA rows at quality 90 unless changed.
struct alignas(8) EncodeParam {
    const void* source = nullptr;
    void* output = nullptr;
    std::uint32_t source_size = 0, output_size = 0, width = 0, height = 0, pitch = 0;
    std::uint16_t format = 0, word38 = 0, colour = 1;
    std::uint8_t byte42 = 1, quality = 90;
    std::uint32_t word44 = 0;
};
static_assert(sizeof(EncodeParam) == 48);

// RGB or grey pixels, a pattern of `seed`.
std::vector<std::uint8_t> Pattern(int width, int height, int components, int seed);
// A JPEG of stb_image_write.
std::vector<std::uint8_t> StbJpeg(int width, int height, int components, int quality = 90,
                                  int seed = 1);
// A JPEG of ImageMagick's convert from the arguments (e.g. "-interlace Plane"); empty when
// convert is not there.
std::vector<std::uint8_t> MagickJpeg(int width, int height, const std::string& options);

// `size` bytes that end right before an unmapped page.
class Guarded {
public:
    explicit Guarded(std::size_t size, std::uint8_t fill = 0);
    ~Guarded();
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    std::uint8_t* data() const {
        return start;
    }
    std::size_t size() const {
        return length;
    }

private:
    std::uint8_t* mapping = nullptr;
    std::size_t mapping_size = 0;
    std::uint8_t* start = nullptr;
    std::size_t length = 0;
};

// The gallery at its start state, its folder (and "/screenshot") gone after each test.
class GalleryTest : public Test::LoggedTest {
protected:
    void SetUp() override;
    void TearDown() override;
    static std::filesystem::path Folder();
    static void Touch(const std::filesystem::path& path, const std::string& bytes = "x");
};

} // namespace PhotoTest
