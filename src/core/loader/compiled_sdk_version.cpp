// Common::ElfInfo::ReadCompiledSdkVersion lives here, above the foundation: it needs the mount
// table and the ELF reader.
#include <cstring>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "core/file_sys/fs.h"
#include "core/loader/elf.h"

namespace Common {

std::uint32_t ElfInfo::ReadCompiledSdkVersion(const std::filesystem::path& path) {
    const std::string text = path.string();
    Core::Loader::Elf elf;
    auto* mounts = Core::FileSys::MntPoints::GetInstance();
    // Every absolute host path starts with '/' too: only paths under a guest mount are guest
    // paths.
    if (!text.empty() && text.front() == '/' && mounts->FindMount(text) != nullptr) {
        auto file = mounts->OpenFile(text, Common::FS::FileAccessMode::Read);
        if (file == nullptr || !elf.Open(std::move(file))) {
            return 0;
        }
    } else {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec) || !elf.Open(path)) {
            return 0;
        }
    }
    if (!elf.IsElfFile()) {
        return 0;
    }
    const auto* header = elf.FindProgramHeader(Core::Loader::kPtProcParam);
    if (header == nullptr) {
        return 0;
    }
    const auto data = elf.ReadProgramData(*header);
    const std::size_t offset = Core::Loader::kProcParamSdkVersionOffset;
    if (!data || data->size() < offset + sizeof(std::uint32_t)) {
        LOG_WARNING(Loader, "The process parameters of {} are too short for an SDK version", text);
        return 0;
    }
    std::uint32_t version = 0;
    std::memcpy(&version, data->data() + offset, sizeof(version)); // little-endian host
    return version;
}

} // namespace Common
