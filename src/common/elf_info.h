// The running game's identity: serial, title, versions, attributes, folder, splash picture and
// the NP communication ids of its trophy sets. The start-up fills it once before guest code runs;
// afterwards everyone reads it without a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Common {

class ElfInfo {
public:
    // "SYSTEM_VER" keeps only its major and minor digits under this mask.
    static constexpr std::uint32_t FirmwareVersionMask = 0xFFF00000;

    // The process-wide identity, created empty on first use and never freed.
    static ElfInfo& Instance();

    // These stop the program with a fatal assertion until `initialized` is set.
    std::string_view GameSerial() const;
    std::string_view Title() const;
    std::uint32_t FirmwareVer() const;
    std::uint32_t CompiledSdkVer() const;
    std::uint32_t GetPSFAttributes() const;

    // Stores "SYSTEM_VER" as given and masked.
    void SetFirmwareVersion(std::uint32_t system_ver);

    // The SDK version compiled into an executable: the 32-bit word at byte 16 of its
    // process-parameter segment. A path with a guest mount ("/app0/...") is read through the
    // mount table, anything else as a host path. 0 for a missing or foreign file and for an
    // executable without that segment. Its body lives in the loader library
    // (core/loader/compiled_sdk_version.cpp), which sees the mount table and the ELF reader.
    static std::uint32_t ReadCompiledSdkVersion(const std::filesystem::path& path);

    bool initialized = false;
    std::string game_serial;
    std::string title;
    std::string app_version;
    std::uint32_t firmware_version = 0;
    std::uint32_t raw_firmware_version = 0;
    std::uint32_t compiled_sdk_version = 0;
    std::uint32_t psf_attributes = 0;
    std::vector<std::uint8_t> splash_image;
    std::filesystem::path game_folder;
    std::vector<std::string> np_comm_ids;
    std::map<int, std::string> trophy_np_comm_ids;
};

} // namespace Common
