// The application-content library: the game's own parameters, and the add-on content that the
// user keeps in the add-on folder, found at initialisation and mounted read-only on request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::AppContent {

#include "core/libraries/app_content/app_content_errors.inc"

// Add-ons the table holds at most.
constexpr std::size_t kMaxAddcontItems = 2500;
// Service labels 0 (the game's own add-ons) to 7.
constexpr std::uint32_t kServiceLabelCount = 8;
// Characters of a label; its field holds them and a NUL.
constexpr std::size_t kLabelLength = 16;
// An add-on's label is its content id from this position on.
constexpr std::size_t kLabelOffset = 20;
// Always: every recorded add-on counts as installed.
constexpr std::uint32_t kStatusInstalled = 4;
// The system-service event that tells the game add-on content is there.
constexpr std::uint32_t kEventAddcontInstalled = 0x10000003;
// A second initialisation is refused from this SDK version on.
constexpr std::uint32_t kSingleInitSdkVersion = 0x01500000;
// KiB that the space queries answer.
constexpr std::uint64_t kAvailableSpaceKb = 0x100000;

struct OrbisAppContentAddcontLabel {
    char data[17];
    std::uint8_t padding[3];
};
static_assert(sizeof(OrbisAppContentAddcontLabel) == 20);

struct OrbisAppContentMountPoint {
    char data[16];
};

struct OrbisAppContentAddcontInfo {
    char label[17];
    std::uint8_t padding[3];
    std::uint32_t status;
};
static_assert(sizeof(OrbisAppContentAddcontInfo) == 24);

std::int32_t sceAppContentInitialize(const void* init_param, void* boot_param);
std::int32_t sceAppContentAppParamGetInt(std::uint32_t param_id, std::int32_t* value);
std::int32_t sceAppContentGetAddcontInfoList(std::uint32_t service_label,
                                             OrbisAppContentAddcontInfo* list,
                                             std::uint32_t list_num, std::uint32_t* hit_num);
std::int32_t sceAppContentGetAddcontInfo(std::uint32_t service_label,
                                         const OrbisAppContentAddcontLabel* label,
                                         OrbisAppContentAddcontInfo* info);
std::int32_t sceAppContentAddcontMount(std::uint32_t service_label,
                                       const OrbisAppContentAddcontLabel* label,
                                       OrbisAppContentMountPoint* mount_point);
std::int32_t sceAppContentAddcontUnmount(const OrbisAppContentMountPoint* mount_point);
std::int32_t sceAppContentTemporaryDataMount2(std::uint32_t option,
                                              OrbisAppContentMountPoint* mount_point);
std::int32_t sceAppContentTemporaryDataMount(OrbisAppContentMountPoint* mount_point);
std::int32_t sceAppContentTemporaryDataUnmount(const OrbisAppContentMountPoint* mount_point);
std::int32_t sceAppContentDownloadDataGetAvailableSpaceKb(const void* mount_point,
                                                          std::uint64_t* available_kb);
std::int32_t sceAppContentTemporaryDataGetAvailableSpaceKb(const void* mount_point,
                                                           std::uint64_t* available_kb);

// Keeps the game's compiled SDK version (fatal when it cannot be read) and adds the exports.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

// Not initialised and nothing scanned, as in a fresh process. For test programs, which run many
// cases in one process.
void ResetForTests();

} // namespace Libraries::AppContent
