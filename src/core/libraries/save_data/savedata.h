// The console's save-data library "libSceSaveData": initialisation, mounting saves under
// "/savedata0".."/savedata15", their parameters and icons, search and delete, backups and their
// events, and the save memory. Every export answers 0 or one of the status codes below and
// never lets an exception out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/libraries/error_codes.h"
#include "core/libraries/save_data/save_backup.h"

namespace Core::Loader {
class SymbolsResolver;
}

class PSF;

namespace Libraries::SaveData {

#include "core/libraries/save_data/savedata_errors.inc"

enum OrbisSaveDataMountMode : std::uint32_t {
    ORBIS_SAVE_DATA_MOUNT_MODE_READ_ONLY = 1,
    ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE = 2,
    ORBIS_SAVE_DATA_MOUNT_MODE_CREATE = 4,
    ORBIS_SAVE_DATA_MOUNT_MODE_DESTRUCT_OFF = 8, // no damage check
    ORBIS_SAVE_DATA_MOUNT_MODE_COPY_ICON = 16,
    ORBIS_SAVE_DATA_MOUNT_MODE_CREATE2 = 32, // create when missing, else open
};

enum class SaveDataParamType : std::uint32_t {
    ALL = 0,
    TITLE = 1,
    SUB_TITLE = 2,
    DETAIL = 3,
    USER_PARAM = 4,
    MTIME = 5,
};

// The game's records. Only the fields named here are read or written.

struct SaveDataMount {
    std::int32_t user_id;
    std::int32_t pad;
    const char* title_id; // not read
    const char* dir_name;
    const void* fingerprint; // not read
    std::uint64_t blocks;
    std::uint32_t mount_mode;
};
static_assert(offsetof(SaveDataMount, dir_name) == 16 && offsetof(SaveDataMount, blocks) == 32 &&
              offsetof(SaveDataMount, mount_mode) == 40);

struct SaveDataMount2 {
    std::int32_t user_id;
    std::int32_t pad;
    const char* dir_name;
    std::uint64_t blocks;
    std::uint32_t mount_mode;
};
static_assert(offsetof(SaveDataMount2, dir_name) == 8 && offsetof(SaveDataMount2, blocks) == 16 &&
              offsetof(SaveDataMount2, mount_mode) == 24);

struct SaveDataTransferringMount {
    std::int32_t user_id;
    std::int32_t pad;
    const char* title_id;
    const char* dir_name;
    const void* fingerprint; // not read
};

struct SaveDataMountResult {
    char mount_point[16];
    std::uint64_t required_blocks;
    std::uint32_t unused;
    std::uint32_t mount_status;
};
static_assert(offsetof(SaveDataMountResult, required_blocks) == 16 &&
              offsetof(SaveDataMountResult, mount_status) == 28);

struct SaveDataMountPoint {
    char data[16];
};

struct SaveDataMountInfo {
    std::uint64_t blocks;
    std::uint64_t free_blocks;
};

struct SaveDataParam {
    char title[128];
    char sub_title[128];
    char detail[1024];
    std::uint32_t user_param;
    std::uint32_t padding;
    std::int64_t mtime;
    std::uint8_t reserved[32];
};
static_assert(sizeof(SaveDataParam) == 1328 && offsetof(SaveDataParam, mtime) == 1288);

struct SaveDataIcon {
    void* buf;
    std::uint64_t buf_size;
    std::uint64_t data_size;
    std::uint8_t reserved[32];
};
static_assert(sizeof(SaveDataIcon) == 56);

struct SaveDataDirName {
    char data[32];
};

struct SaveDataDirNameSearchCond {
    std::int32_t user_id;
    std::int32_t pad;
    const char* title_id;
    const char* dir_name; // pattern
    std::uint32_t sort_key;
    std::uint32_t sort_order;
};
static_assert(offsetof(SaveDataDirNameSearchCond, sort_key) == 24 &&
              offsetof(SaveDataDirNameSearchCond, sort_order) == 28);

struct SaveDataSearchInfo {
    std::uint64_t blocks;
    std::uint64_t free_blocks;
    std::uint8_t reserved[32];
};
static_assert(sizeof(SaveDataSearchInfo) == 48);

struct SaveDataDirNameSearchResult {
    std::uint32_t hit_num;
    std::uint32_t pad;
    SaveDataDirName* dir_names;
    std::uint32_t dir_names_num;
    std::uint32_t set_num;
    SaveDataParam* params;
    SaveDataSearchInfo* infos;
};
static_assert(offsetof(SaveDataDirNameSearchResult, set_num) == 20 &&
              offsetof(SaveDataDirNameSearchResult, infos) == 32);

struct SaveDataDelete {
    std::int32_t user_id;
    std::int32_t pad;
    const char* title_id; // not read
    const char* dir_name;
};
static_assert(offsetof(SaveDataDelete, dir_name) == 16);

// The head shared by the backup and restore requests.
struct SaveDataBackup {
    std::int32_t user_id;
    std::int32_t pad;
    const char* title_id; // null: the game's own
    const char* dir_name;
};
using SaveDataRestoreBackupData = SaveDataBackup;

struct SaveDataCheckBackupData {
    std::int32_t user_id;
    std::int32_t pad;
    const char* title_id;
    const char* dir_name;
    SaveDataParam* param;
    SaveDataIcon* icon;
};
static_assert(offsetof(SaveDataCheckBackupData, icon) == 32);

struct SaveDataEventParam; // not read

struct SaveDataMemoryData {
    void* buf;
    std::uint64_t buf_size;
    std::int64_t offset;
    std::uint8_t reserved[40];
};
static_assert(sizeof(SaveDataMemoryData) == 64);

struct SaveDataMemoryGet2 {
    std::int32_t user_id;
    std::int32_t pad;
    SaveDataMemoryData* data;
    SaveDataParam* param;
    SaveDataIcon* icon;
    std::uint32_t slot_id;
};
static_assert(offsetof(SaveDataMemoryGet2, slot_id) == 32);

struct SaveDataMemorySet2 {
    std::int32_t user_id;
    std::int32_t pad;
    const SaveDataMemoryData* data;
    const SaveDataParam* param;
    const SaveDataIcon* icon;
    std::uint32_t data_num;
    std::uint32_t slot_id;
};
static_assert(offsetof(SaveDataMemorySet2, data_num) == 32 &&
              offsetof(SaveDataMemorySet2, slot_id) == 36);

struct SaveDataMemorySetup2 {
    std::uint32_t option; // not read
    std::int32_t user_id;
    std::uint64_t memory_size;
    std::uint64_t icon_memory_size; // not read
    const SaveDataParam* init_param;
    const SaveDataIcon* init_icon;
    std::uint32_t slot_id;
};
static_assert(offsetof(SaveDataMemorySetup2, memory_size) == 8 &&
              offsetof(SaveDataMemorySetup2, init_param) == 24 &&
              offsetof(SaveDataMemorySetup2, slot_id) == 40);

struct SaveDataMemorySetupResult {
    std::uint64_t existed_memory_size;
    std::uint8_t reserved[16];
};

struct SaveDataMemorySync {
    std::int32_t user_id;
    std::uint32_t slot_id;
};

// Conversions between the game's parameter record and a save's "param.sfo".
void ParamFromPsf(SaveDataParam& param, const PSF& psf);
void ParamToPsf(const SaveDataParam& param, PSF& psf);
// Reads an icon file into the game's record: 0, or 0x809F000B with an Error line.
std::int32_t LoadIcon(SaveDataIcon& icon, const std::filesystem::path& path);

// The state that the save-memory calls need, read under the library's lock: nothing when the
// library is not initialised (then `not_initialized` holds the status to answer).
struct LibrarySnapshot {
    std::uint32_t firmware_version = 0;
    std::string default_title;
};
std::optional<LibrarySnapshot> SnapshotForSaveMemory(std::int32_t& not_initialized);
// Whether a mount slot holds a save whose folder is `save_folder`; under the library's lock.
bool IsFolderMounted(const std::filesystem::path& save_folder);

std::int32_t sceSaveDataInitialize(const void* param);
std::int32_t sceSaveDataInitialize2(const void* param);
std::int32_t sceSaveDataInitialize3(const void* param);
std::int32_t sceSaveDataTerminate();
std::int32_t sceSaveDataMount(const SaveDataMount* mount, SaveDataMountResult* result);
std::int32_t sceSaveDataMount2(const SaveDataMount2* mount, SaveDataMountResult* result);
std::int32_t sceSaveDataTransferringMount(const SaveDataTransferringMount* mount,
                                          SaveDataMountResult* result);
std::int32_t sceSaveDataUmount(const SaveDataMountPoint* mount_point);
std::int32_t sceSaveDataUmountWithBackup(const SaveDataMountPoint* mount_point);
std::int32_t sceSaveDataGetMountInfo(const SaveDataMountPoint* mount_point,
                                     SaveDataMountInfo* info);
std::int32_t sceSaveDataGetParam(const SaveDataMountPoint* mount_point, SaveDataParamType type,
                                 void* buffer, std::uint64_t buffer_size,
                                 std::uint64_t* got_size);
std::int32_t sceSaveDataSetParam(const SaveDataMountPoint* mount_point, SaveDataParamType type,
                                 const void* buffer, std::uint64_t buffer_size);
std::int32_t sceSaveDataLoadIcon(const SaveDataMountPoint* mount_point, SaveDataIcon* icon);
std::int32_t sceSaveDataSaveIcon(const SaveDataMountPoint* mount_point, const SaveDataIcon* icon);
std::int32_t sceSaveDataDirNameSearch(const SaveDataDirNameSearchCond* cond,
                                      SaveDataDirNameSearchResult* result);
std::int32_t sceSaveDataDelete(const SaveDataDelete* del);
std::int32_t sceSaveDataBackup(const SaveDataBackup* backup);
std::int32_t sceSaveDataCheckBackupData(const SaveDataCheckBackupData* check);
std::int32_t sceSaveDataRestoreBackupData(const SaveDataRestoreBackupData* restore);
std::int32_t sceSaveDataRegisterEventCallback(SaveDataEventCallback callback, void* user_data);
std::int32_t sceSaveDataUnregisterEventCallback(const void* param);
std::int32_t sceSaveDataGetEventResult(const SaveDataEventParam* param, SaveDataEvent* event);
std::int32_t sceSaveDataGetProgress(float* progress);
std::int32_t sceSaveDataClearProgress();
std::int32_t sceSaveDataSetupSaveDataMemory(std::int32_t user_id, std::uint64_t memory_size,
                                            const SaveDataParam* param);
std::int32_t sceSaveDataSetupSaveDataMemory2(const SaveDataMemorySetup2* setup,
                                             SaveDataMemorySetupResult* result);
std::int32_t sceSaveDataGetSaveDataMemory(std::int32_t user_id, void* buffer, std::uint64_t size,
                                          std::int64_t offset);
std::int32_t sceSaveDataGetSaveDataMemory2(const SaveDataMemoryGet2* get);
std::int32_t sceSaveDataSetSaveDataMemory(std::int32_t user_id, const void* buffer,
                                          std::uint64_t size, std::int64_t offset);
std::int32_t sceSaveDataSetSaveDataMemory2(const SaveDataMemorySet2* set);
std::int32_t sceSaveDataSyncSaveDataMemory(const SaveDataMemorySync* sync);

// Registers the 95 exports. Once, before the game runs.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

namespace Detail {
// The bytes a new save may take on the file system of `folder`; throws filesystem_error when
// the host cannot tell. Tests put a full disk here; null goes back to asking the host.
using FreeSpaceQuery = std::uint64_t (*)(const std::filesystem::path& folder);
void SetFreeSpaceQuery(FreeSpaceQuery query);
} // namespace Detail

} // namespace Libraries::SaveData
