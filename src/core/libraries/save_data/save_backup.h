// Backups of save folders: one worker thread copies a save into "sce_backup" inside its own
// folder, rotating the previous backup out through "sce_backup_tmp" and "sce_backup_old", and
// turns every finished request into a save-data event (queued for polling and handed to the
// game's callback). Restores run on the caller's thread. One running lock keeps a backup and a
// restore from ever overlapping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Libraries::SaveData {

enum class SaveDataEventType : std::int32_t {
    UmountBackup = 1,
    Backup = 2,
    SaveDataMemorySync = 3,
    NoEvent = 1000000, // a backup after a save-memory write: no event at all
};

// One queued backup request and, once finished, one queued event.
struct BackupRequest {
    bool done = false;
    std::int32_t result = 0; // 0 or 0x809F000B
    std::int32_t user_id = 0;
    std::string title_id;
    std::string dir_name;
    SaveDataEventType origin = SaveDataEventType::NoEvent;
    std::filesystem::path save_folder; // empty: the worker's stop marker
    std::uint64_t serial = 0;          // tells a request from a later one of the same save
};

// The game's event record.
struct SaveDataEvent {
    std::uint32_t type;
    std::int32_t error_code;
    std::int32_t user_id;
    std::uint8_t padding[4];
    char title_id[16];
    char dir_name[32];
    std::uint8_t reserved[40];
};
static_assert(sizeof(SaveDataEvent) == 104);

// A guest function; it runs on the backup worker's thread.
using SaveDataEventCallback = void (*)(const SaveDataEvent* event, void* user_data);

// The callback and its user data live under this recursive lock, held across every call of the
// callback, so a registration from another thread waits for a running callback.
std::unique_lock<std::recursive_mutex> LockEventCallback();
// Both need the lock held.
void SetEventCallback(SaveDataEventCallback callback, void* user_data);
void ClearEventCallback();
// Whether the calling thread is inside the game's event callback.
bool InEventCallback();
// Hands a finished request to the registered callback, if any. Worker thread, no lock held.
void DispatchBackupEvent(const BackupRequest& request);

} // namespace Libraries::SaveData

namespace Libraries::SaveData::Backup {

inline constexpr std::string_view BackupFolderName = "sce_backup";
inline constexpr std::string_view BackupTmpFolderName = "sce_backup_tmp";
inline constexpr std::string_view BackupOldFolderName = "sce_backup_old";
// Present from the start of a restore until it has put the whole backup back: a save holding it
// is finished from its backup before anything else touches it, and never backed up.
inline constexpr std::string_view RestoreMarkerName = "sce_backup_restoring";

enum class WorkerStatus : std::uint32_t {
    NotStarted = 0,
    Waiting = 1,
    Running = 2,
    Stopping = 3,
};

std::string_view WorkerStatusName(WorkerStatus status);

// Starts the worker unless one runs. Joins a worker that an earlier host-thread stop gave up on.
void StartThread();
// Stops the worker and drops every queued request. A guest thread waits for the worker to end; a
// host thread waits at most 5 s.
void StopThread();
// Queues a backup of the save; false when the worker does not take requests or the directory
// name is already queued.
bool NewRequest(std::int32_t user_id, std::string_view title_id, std::string_view dir_name,
                SaveDataEventType origin);
// Whether the first queued request for this save folder is not finished yet.
bool IsBackupExecutingFor(const std::filesystem::path& save_folder);
std::optional<BackupRequest> PopLastEvent();
// Keeps at most 20 events, dropping the oldest.
void PushLastEvent(BackupRequest event);
// 0.0 to 1.0 for the backup in hand, or the last one.
float GetProgress();
void ClearProgress();
WorkerStatus GetWorkerStatus();

std::filesystem::path MakeBackupPath(const std::filesystem::path& save_folder);

enum class BackupState {
    Missing, // no backup, or one without its "param.sfo": no save to put back
    Broken,  // its "param.sfo" does not read
    Usable,
};
// What the save's backup is worth; one that a crash left only in "sce_backup_old" is put back
// first.
BackupState CheckBackup(const std::filesystem::path& save_folder);
// Puts a usable backup in place of the save's contents, on the calling thread; false, leaving
// the save as it is, when there is no save folder or usable backup; false too when a host error
// stopped it (a stopped restore is finished by the next one, which the next mount runs).
bool Restore(const std::filesystem::path& save_folder);
bool IsRestorePending(const std::filesystem::path& save_folder);

namespace Detail {
// Tests: runs on the worker once a backup has listed what it copies, before the first copy.
void SetBeforeCopy(std::function<void(const std::filesystem::path& save_folder)> hook);
} // namespace Detail

} // namespace Libraries::SaveData::Backup
