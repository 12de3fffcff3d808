#include "core/libraries/qln_photo/photo_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/mman.h>
#include <unistd.h>

#include <stb_image_write.h>

#include "common/path_util.h"
#include "core/file_sys/fs.h"
#include "core/libraries/qln_photo/photo_gallery.h"
#include "support/test_support.h"

namespace PhotoTest {

std::vector<std::uint8_t> Pattern(int width, int height, int components, int seed) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                pixels[(std::size_t(y) * width + x) * components + c] =
                    static_cast<std::uint8_t>((x * (c + 1) * 7 + y * 5 + seed * 31) & 0xFF);
            }
        }
    }
    return pixels;
}

std::vector<std::uint8_t> StbJpeg(int width, int height, int components, int quality, int seed) {
    const std::vector<std::uint8_t> pixels = Pattern(width, height, components, seed);
    std::vector<std::uint8_t> out;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(context);
            o->insert(o->end(), static_cast<std::uint8_t*>(data),
                      static_cast<std::uint8_t*>(data) + size);
        },
        &out, width, height, components, pixels.data(), quality);
    return out;
}

std::vector<std::uint8_t> MagickJpeg(int width, int height, const std::string& options) {
    Test::TempDir dir;
    const std::filesystem::path file = dir / "made.jpg";
    const std::string command = "convert -size " + std::to_string(width) + "x" +
                                std::to_string(height) + " gradient:red-blue " + options + " '" +
                                file.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

Guarded::Guarded(std::size_t size, std::uint8_t fill) : length(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (size + page - 1) / page + 1;
    mapping_size = pages * page;
    void* p =
        mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mapping = static_cast<std::uint8_t*>(p);
    // Unmapped rather than protected: the memory checks ask whether a page is mapped.
    munmap(mapping + mapping_size - page, page);
    mapping_size -= page;
    start = mapping + mapping_size - size;
    std::memset(start, fill, size);
}

Guarded::~Guarded() {
    munmap(mapping, mapping_size);
}

void GalleryTest::SetUp() {
    LoggedTest::SetUp();
    Libraries::QlnPhoto::GalleryDetail::Reset();
    std::filesystem::remove_all(Folder());
}

void GalleryTest::TearDown() {
    Libraries::QlnPhoto::GalleryDetail::SetTime(0);
    Libraries::QlnPhoto::GalleryDetail::Reset();
    Core::FileSys::MntPoints::GetInstance()->Unmount("/screenshot");
    std::error_code ec;
    std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(Folder().parent_path(), ec);
    LoggedTest::TearDown();
}

std::filesystem::path GalleryTest::Folder() {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "Capture Gallery" / "Quillon";
}

void GalleryTest::Touch(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace PhotoTest
