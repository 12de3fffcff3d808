#include "common/elf_info.h"
#include "common/assert.h"

namespace Common {

ElfInfo& ElfInfo::Instance() {
    // Leaked on purpose: threads that outlive main still read it.
    static ElfInfo* const instance = new ElfInfo();
    return *instance;
}

std::string_view ElfInfo::GameSerial() const {
    ASSERT(initialized);
    return game_serial;
}

std::string_view ElfInfo::Title() const {
    ASSERT(initialized);
    return title;
}

std::uint32_t ElfInfo::FirmwareVer() const {
    ASSERT(initialized);
    return firmware_version;
}

std::uint32_t ElfInfo::CompiledSdkVer() const {
    ASSERT(initialized);
    return compiled_sdk_version;
}

std::uint32_t ElfInfo::GetPSFAttributes() const {
    ASSERT(initialized);
    return psf_attributes;
}

void ElfInfo::SetFirmwareVersion(std::uint32_t system_ver) {
    raw_firmware_version = system_ver;
    firmware_version = system_ver & FirmwareVersionMask;
}

} // namespace Common
