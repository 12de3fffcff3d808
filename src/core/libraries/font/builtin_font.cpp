#include "core/libraries/font/builtin_font.h"

#include <mutex>

#include "common/io_file.h"
#include "common/logging/log.h"

namespace {

constexpr std::string_view NotoSansName = "@builtin/NotoSans-Regular.ttf";
constexpr const char* NotoSansFile = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";

} // namespace

std::shared_ptr<const std::vector<std::uint8_t>> LoadBuiltinFont(std::string_view path,
                                                                 std::uint32_t* face_index) {
    if (path != NotoSansName) {
        return nullptr;
    }
    static std::mutex cache_mutex;
    static std::shared_ptr<const std::vector<std::uint8_t>> cached;
    std::scoped_lock lock{cache_mutex};
    if (!cached) {
        Common::FS::IOFile file{std::filesystem::path{NotoSansFile}, Common::FS::FileAccessMode::Read};
        std::vector<std::uint8_t> bytes(file.IsOpen() ? file.GetSize() : 0);
        if (bytes.empty() || file.ReadRaw(bytes.data(), bytes.size()) != bytes.size()) {
            LOG_ERROR(Lib_Font, "The built-in font {} cannot be read from {}", path, NotoSansFile);
            return nullptr;
        }
        cached = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    }
    if (face_index != nullptr) {
        *face_index = 0;
    }
    return cached;
}
