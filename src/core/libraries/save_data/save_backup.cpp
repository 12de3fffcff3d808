/*
 * Copies save folders into a backup subfolder on one worker thread and puts such a backup back on
 * request. NewRequest queues a folder and wakes the worker, which copies it, stores the outcome as
 * an event and hands it to the registered callback. Backups, restores and repairs of a
 * half-finished rotation share one lock, so no two of them change folders at the same time.
 * StartThread must come before NewRequest, which refuses work unless the worker is waiting or
 * running.
 */
#include "core/libraries/save_data/save_backup.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "core/libraries/kernel/kernel_thread.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/save_data/save_instance.h"

namespace Libraries::SaveData {

namespace {

// The value does not fit a signed 32-bit integer, so it is written unsigned and cast; the result
// is negative. A request carries it once its backup has thrown.
constexpr std::int32_t ErrorInternal = static_cast<std::int32_t>(0x809F000Bu);
// When a 21st event arrives, the oldest one is dropped, so events nobody fetches cannot pile up.
constexpr std::size_t MaxQueuedEvents = 20;

// The lock is recursive because a callback runs with it held and may itself change or clear the
// callback on the same thread.
struct CallbackState {
    std::recursive_mutex lock;
    SaveDataEventCallback callback = nullptr;
    void* user_data = nullptr;
};

CallbackState& Callback() {
    // Left alive at exit: the worker may still deliver while static objects go.
    static auto* const state = new CallbackState();
    return *state;
}

// One flag per thread: it tells a function called from inside the callback that it runs there,
// while other threads still read false.
thread_local bool t_in_callback = false;

// The destination must hold max_chars + 1 bytes. With a limit of 31, a 40-character name keeps its
// first 31 characters and the NUL lands at index 31.
void CopyCut(char* destination, const std::string& text, std::size_t max_chars) {
    const std::size_t length = std::min(text.size(), max_chars);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

} // namespace

// The caller gets the lock already held. While it keeps it, no other thread can deliver an event,
// and taking it waits for a delivery in progress to end.
std::unique_lock<std::recursive_mutex> LockEventCallback() {
    return std::unique_lock{Callback().lock};
}

// Takes no lock itself. Hold the one from LockEventCallback around the call, or a delivery could
// pair the new callback with the old user_data.
void SetEventCallback(SaveDataEventCallback callback, void* user_data) {
    Callback().callback = callback;
    Callback().user_data = user_data;
}

void ClearEventCallback() {
    SetEventCallback(nullptr, nullptr);
}

bool InEventCallback() {
    return t_in_callback;
}

// The lock stays held through the call, so a thread that replaces the callback under that lock
// knows the former one is no longer running when it gets the lock.
void DispatchBackupEvent(const BackupRequest& request) {
    const auto lock = LockEventCallback();
    CallbackState& state = Callback();
    if (state.callback == nullptr) {
        return;
    }
    SaveDataEvent event{};
    event.type = static_cast<std::uint32_t>(request.origin);
    event.error_code = request.result;
    event.user_id = request.user_id;
    CopyCut(event.title_id, request.title_id, 9);
    CopyCut(event.dir_name, request.dir_name, 31);
    LOG_INFO(Lib_SaveData, "Delivering backup event: type={}, error={}, dir={}", event.type,
             event.error_code, request.dir_name);
    // The former value is put back afterwards instead of false, so a delivery nested in another
    // leaves the flag set for the outer one.
    const bool was_in_callback = std::exchange(t_in_callback, true);
    state.callback(&event, state.user_data);
    t_in_callback = was_in_callback;
}

} // namespace Libraries::SaveData

namespace Libraries::SaveData::Backup {

namespace {

// Files go through this much memory at a time, whatever their size.
constexpr std::size_t CopyChunkSize = 1u << 20;
constexpr auto PauseAfterBackup = std::chrono::seconds{5};
// The files the library replaces through "<name>.new" (WriteFileDurably).
constexpr std::array<std::string_view, 3> ReplacedFiles{"memory.dat", "param.sfo", "icon0.png"};

// One instance shared by the worker and its callers. queue_lock covers requests, events and
// next_serial, hook_lock covers before_copy, and wait_lock ties changes of stop to wait_cv. The
// atomics can be read without a lock.
struct WorkerState {
    // Start and stop, one at a time.
    std::mutex control;
    Kernel::Thread thread;
    std::atomic<WorkerStatus> status{WorkerStatus::NotStarted};
    std::atomic<bool> stop{false};

    std::mutex queue_lock;
    // The request being worked on stays at the front until its backup ends, so lookups still find
    // it. A request with an empty save_folder tells the worker to end.
    std::deque<BackupRequest> requests;
    std::deque<BackupRequest> events;
    // Lets the worker recognise its own request at the front after a stop may have cleared the
    // queue.
    std::uint64_t next_serial = 1;
    // Released once per queued request but acquired only when the queue is empty, so its count can
    // exceed the requests left.
    std::counting_semaphore<> wake{0};

    std::mutex wait_lock;
    std::condition_variable wait_cv;

    // Percent of the top-level entries copied, 0 to 100. It keeps its last value until the next
    // backup starts or ClearProgress runs.
    std::atomic<std::int32_t> progress{0};

    std::mutex hook_lock;
    std::function<void(const std::filesystem::path&)> before_copy;
};

WorkerState& Worker() {
    // Never destroyed: a worker a host thread gave up on may outlive the static objects.
    static auto* const state = new WorkerState();
    return *state;
}

// Held for a whole backup or restore, and while CheckBackup repairs a rotation. It is not
// recursive, so code running under it must not call Restore.
std::mutex& RunningLock() {
    static auto* const lock = new std::mutex();
    return *lock;
}

// Waiting and Running are set by the worker itself; a stop that came meanwhile wins.
void SetStatusUnlessStopping(WorkerStatus status) {
    WorkerStatus current = Worker().status.load();
    // A failed exchange reloads `current`, so a Stopping stored in between is seen on the next
    // pass and left in place.
    while (current != WorkerStatus::Stopping &&
           !Worker().status.compare_exchange_weak(current, status)) {
    }
}

// A crash between the two renames of a backup leaves the previous backup only in
// "sce_backup_old": put it back before anything would remove it.
void RecoverRotation(const std::filesystem::path& save_folder) {
    const auto backup = save_folder / BackupFolderName;
    const auto old = save_folder / BackupOldFolderName;
    // If both folders exist, the crash came after the second rename: the new backup is complete
    // and the old one is only a leftover.
    if (!EntryExists(backup) && std::filesystem::is_directory(old)) {
        LOG_WARNING(Lib_SaveData, "Recovering the previous backup of {}", save_folder.string());
        std::filesystem::rename(old, backup);
        Common::FS::SyncFolder(save_folder);
    }
}

void SyncFile(std::FILE* file, const std::filesystem::path& path) {
    // Both steps are needed, in this order: fflush passes the stream's buffer to the system, and
    // fsync then forces the data to disk.
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        throw FsError("backup destination write failed", path, EIO);
    }
}

// A "<name>.new" of a replace in progress is not the save's yet: the replace ends by renaming
// it over the file, which the copy then takes whole. After a crash it is a leftover.
bool IsReplaceTemp(const std::filesystem::path& name) {
    const std::string text = name.string();
    constexpr std::string_view suffix = ".new";
    if (!text.ends_with(suffix)) {
        return false;
    }
    // For "memory.dat.new" the stem is "memory.dat", which is listed, so the entry is skipped. A
    // game's own "level1.new" has the stem "level1" and is copied.
    const std::string_view stem(text.data(), text.size() - suffix.size());
    return std::find(ReplacedFiles.begin(), ReplacedFiles.end(), stem) != ReplacedFiles.end();
}

// The entries of a folder a copy takes, in listing order.
std::vector<std::filesystem::path> CopiedEntries(const std::filesystem::path& folder,
                                                 std::string_view left_out = {}) {
    // The names are gathered before any copying starts, so folders created later in the same place
    // do not turn up in the list.
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename();
        if (name != left_out && !IsReplaceTemp(name)) {
            entries.push_back(entry.path());
        }
    }
    return entries;
}

// Closes the descriptor on every way out of the copy, including the throws.
struct SourceFd {
    int fd = -1;
    ~SourceFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Copies one entry, folders with everything in them, flushing every file to disk. Only regular
// files are copied, each whole as it was when opened (writers replace files, never change them in
// place); a pipe or device is not waited on. A source that vanished since it was listed is not
// part of the copy. A link is not followed into a folder, so a link to a parent cannot loop.
void CopyShareReadWrite(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    // symlink_status looks at the link itself. A link to a folder is therefore not walked; it is
    // opened below, found not to be a regular file, and fails the copy.
    const auto type = std::filesystem::symlink_status(from, ec);
    if (std::filesystem::is_directory(type)) {
        std::filesystem::create_directories(to);
        for (const auto& entry : CopiedEntries(from)) {
            CopyShareReadWrite(entry, to / entry.filename());
        }
        Common::FS::SyncFolder(to);
        return;
    }
    // O_NONBLOCK keeps the open of a pipe from waiting for a writer; the file type check after it
    // then rejects the pipe.
    SourceFd source{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (source.fd < 0) {
        if (errno == ENOENT) {
            return;
        }
        LOG_ERROR(Lib_SaveData, "Backup: failed to open source {}", from.string());
        throw FsError("backup source open failed", from, EIO);
    }
    struct stat info {};
    if (::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        LOG_ERROR(Lib_SaveData, "Backup: {} is not a regular file", from.string());
        throw FsError("backup source is not a regular file", from, EINVAL);
    }
    // The size is fixed here, so bytes appended later are not copied.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    Common::FS::IOFile destination;
    if (destination.Open(to, Common::FS::FileAccessMode::Create) != 0) {
        LOG_ERROR(Lib_SaveData, "Backup: failed to open destination {}", to.string());
        throw FsError("backup destination open failed", to, EIO);
    }
    // A 300-byte file gets a 300-byte buffer; a 2.5 MiB file goes through 1 MiB in pieces of 1, 1
    // and 0.5 MiB. The minimum of 1 only matters for an empty file, whose loop never runs but
    // whose destination has already been created.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(size, 1), CopyChunkSize)));
    std::uint64_t copied = 0;
    while (copied < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, buffer.size()));
        const ssize_t got = ::read(source.fd, buffer.data(), want);
        // A signal interrupted the read before it delivered anything, so the same piece is asked
        // for again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero here means the file ended before the size taken at the start. Failing keeps a
        // shortened copy from passing as a whole one.
        if (got <= 0) {
            throw FsError("backup source read failed", from, EIO);
        }
        const auto count = static_cast<std::size_t>(got);
        if (destination.WriteRaw(buffer.data(), count) != count) {
            throw FsError("backup destination write failed", to, EIO);
        }
        copied += count;
    }
    SyncFile(destination.GetStream(), to);
}

// The backup of a save, as a restore finds it.
BackupState StateOf(const std::filesystem::path& backup) {
    std::error_code ec;
    const auto param_sfo = ParamSfoPath(backup);
    if (!std::filesystem::is_directory(backup, ec) || !EntryExists(param_sfo)) {
        return BackupState::Missing;
    }
    PSF params;
    return ReadParamSfo(params, param_sfo) ? BackupState::Usable : BackupState::Broken;
}

bool IsDamaged(const std::filesystem::path& save_folder) {
    // An ordinary save keeps its marker in "sce_sys", a save memory beside its file.
    return EntryExists(save_folder / "sce_sys" / "corrupted") ||
           EntryExists(save_folder / "corrupted");
}

// Builds the copy in a temporary folder, then swaps it in by renames. Any failure before the first
// rename leaves the previous backup untouched.
void BackupFolder(const std::filesystem::path& save_folder) {
    const std::lock_guard running{RunningLock()};
    if (!std::filesystem::exists(save_folder)) {
        throw FsError("backup source directory missing", save_folder, ENOENT);
    }
    // Copying either over the backup would replace the last good state with a broken one.
    if (IsRestorePending(save_folder)) {
        throw FsError("backup source is half restored", save_folder, EBUSY);
    }
    if (IsDamaged(save_folder)) {
        throw FsError("backup source is marked damaged", save_folder, EILSEQ);
    }
    // Must run before the removals below: after a crash, the old folder may hold the only backup
    // there is.
    RecoverRotation(save_folder);
    const auto backup = save_folder / BackupFolderName;
    const auto tmp = save_folder / BackupTmpFolderName;
    const auto old = save_folder / BackupOldFolderName;
    std::filesystem::remove_all(tmp);
    std::filesystem::remove_all(old);

    // Listed after the leftovers are gone and before the temporary folder exists, so neither of
    // them is copied into the new backup.
    const std::vector<std::filesystem::path> entries = CopiedEntries(save_folder, BackupFolderName);
    WorkerState& worker = Worker();
    std::function<void(const std::filesystem::path&)> before_copy;
    {
        const std::lock_guard hook{worker.hook_lock};
        // Copied out so that the hook runs without hook_lock, and replacing it meanwhile does not
        // disturb this call.
        before_copy = worker.before_copy;
    }
    if (before_copy) {
        before_copy(save_folder);
    }
    worker.progress = 0;
    std::filesystem::create_directory(tmp);
    const auto count = static_cast<std::int32_t>(entries.size());
    for (std::int32_t i = 0; i < count; ++i) {
        const auto& from = entries[static_cast<std::size_t>(i)];
        CopyShareReadWrite(from, tmp / from.filename());
        // Counts entries, not bytes: three entries give 33, 66 and 100. With no entries the loop
        // is skipped, so there is no division by zero.
        worker.progress = 100 * (i + 1) / count;
    }
    // The copied names must be on disk before the folder takes the backup's name, or a crash could
    // leave an incomplete backup under it.
    Common::FS::SyncFolder(tmp);

    const bool had_backup = EntryExists(backup);
    if (had_backup) {
        // The former backup is moved aside, not deleted, so one complete copy exists at each
        // moment of the swap. RecoverRotation undoes this step if the next rename never happens.
        std::filesystem::rename(backup, old);
    }
    std::filesystem::rename(tmp, backup);
    Common::FS::SyncFolder(save_folder);
    if (had_backup) {
        std::filesystem::remove_all(old);
    }
}

// Handles one request per pass until stop is set or the empty request reaches the front.
void BackupThreadBody(std::stop_token) {
    Common::SetCurrentThreadName("Orvane:SaveData:BackupThread");
    WorkerState& worker = Worker();
    while (!worker.stop) {
        SetStatusUnlessStopping(WorkerStatus::Waiting);
        BackupRequest request;
        {
            std::unique_lock lock{worker.queue_lock};
            if (worker.requests.empty()) {
                lock.unlock();
                worker.wake.acquire();
                lock.lock();
                // The wake-up may be a leftover count, or a stop may have cleared the queue, so
                // the queue is checked again and the loop looks at stop once more.
                if (worker.requests.empty()) {
                    continue;
                }
            }
            // Copied, not removed: the entry must stay visible in the queue while the backup runs.
            request = worker.requests.front();
        }
        if (request.save_folder.empty()) {
            break;
        }
        SetStatusUnlessStopping(WorkerStatus::Running);
        LOG_INFO(Lib_SaveData, "Backing up the following directory: {}",
                 request.save_folder.string());
        // A failed backup must not end the thread. The error goes into the request, and the event
        // is still stored and delivered.
        try {
            BackupFolder(request.save_folder);
        } catch (const std::exception& e) {
            request.result = ErrorInternal;
            LOG_ERROR(Lib_SaveData, "Failed to backup {}: {}", request.save_folder.string(),
                      e.what());
        }
        LOG_INFO(Lib_SaveData, "Backup finished: {}, error={}", request.save_folder.string(),
                 request.result);
        {
            const std::lock_guard lock{worker.queue_lock};
            // A stop from a host thread may have emptied the queue meanwhile.
            if (!worker.requests.empty() && worker.requests.front().serial == request.serial) {
                worker.requests.front().done = true;
                worker.requests.pop_front();
            }
            // A request with origin NoEvent ends silently: it is neither stored as an event nor
            // passed to the callback.
            if (request.origin != SaveDataEventType::NoEvent) {
                worker.events.push_back(request);
                if (worker.events.size() > MaxQueuedEvents) {
                    worker.events.pop_front();
                }
            }
        }
        if (request.origin != SaveDataEventType::NoEvent) {
            // Called after queue_lock is released, so the callback can queue a backup or fetch an
            // event without a deadlock.
            DispatchBackupEvent(request);
        }
        std::unique_lock wait{worker.wait_lock};
        // New requests wait in the queue during this pause. A stop ends it early, because the
        // predicate reads the flag.
        worker.wait_cv.wait_until(wait, std::chrono::steady_clock::now() + PauseAfterBackup,
                                  [&worker] { return worker.stop.load(); });
    }
    // The worker's last step: a stopping host thread polls for this value, and StartThread does
    // nothing until it is set.
    worker.status = WorkerStatus::NotStarted;
}

} // namespace

std::string_view WorkerStatusName(WorkerStatus status) {
    switch (status) {
    case WorkerStatus::NotStarted:
        return "NotStarted";
    case WorkerStatus::Waiting:
        return "Waiting";
    case WorkerStatus::Running:
        return "Running";
    case WorkerStatus::Stopping:
        return "Stopping";
    }
    return "Unknown";
}

void StartThread() {
    WorkerState& worker = Worker();
    const std::lock_guard control{worker.control};
    if (worker.status != WorkerStatus::NotStarted) {
        return;
    }
    // A stop from a host thread does not join, so the ended worker may still have to be joined
    // before the thread object is used again.
    if (worker.thread.Joinable()) {
        worker.thread.Join();
    }
    // Drops wake-ups left from the previous run, which would only send the new worker round its
    // loop for nothing.
    while (worker.wake.try_acquire()) {
    }
    {
        const std::lock_guard wait{worker.wait_lock};
        worker.stop = false;
    }
    LOG_DEBUG(Lib_SaveData, "Starting backup thread");
    // Set before the thread runs, so a NewRequest right after this function is accepted even if
    // the worker has not been scheduled yet.
    worker.status = WorkerStatus::Waiting;
    worker.thread.Run(BackupThreadBody);
}

void StopThread() {
    WorkerState& worker = Worker();
    const std::lock_guard control{worker.control};
    const WorkerStatus status = worker.status;
    if (status == WorkerStatus::NotStarted || status == WorkerStatus::Stopping) {
        return;
    }
    LOG_DEBUG(Lib_SaveData, "Stopping backup thread");
    // Before the flag: once the worker sees the flag it may end and mark itself NotStarted at
    // once, and a later Stopping would then never be cleared.
    worker.status = WorkerStatus::Stopping;
    {
        // With the lock, the flag cannot change between the worker's check of it and its going to
        // sleep, so the notification is not lost.
        const std::lock_guard wait{worker.wait_lock};
        worker.stop = true;
    }
    worker.wait_cv.notify_all();
    {
        const std::lock_guard lock{worker.queue_lock};
        // The empty request and the release below wake a worker that is blocked on an empty queue.
        worker.requests.push_back(BackupRequest{});
    }
    worker.wake.release();
    // A thread unknown to the emulated kernel polls instead of joining: 100 rounds of 50 ms, about
    // 5 seconds. After that it goes on even if the worker is still copying.
    if (Kernel::current_thread != nullptr) {
        worker.thread.Join();
    } else {
        for (int i = 0; i < 100 && worker.status != WorkerStatus::NotStarted; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        }
    }
    const std::lock_guard lock{worker.queue_lock};
    // Requests not yet started are dropped without an event.
    worker.requests.clear();
}

// Returns as soon as the request is queued; true says nothing about the outcome, which comes later
// as an event unless the origin is NoEvent.
bool NewRequest(std::int32_t user_id, std::string_view title_id, std::string_view dir_name,
                SaveDataEventType origin) {
    WorkerState& worker = Worker();
    auto save_folder = SaveFolder(user_id, title_id, dir_name);
    const WorkerStatus status = worker.status;
    if (worker.stop || (status != WorkerStatus::Waiting && status != WorkerStatus::Running)) {
        LOG_ERROR(Lib_SaveData, "Called backup while status is {}. Backup request to {} ignored",
                  WorkerStatusName(status), save_folder.string());
        return false;
    }
    {
        const std::lock_guard lock{worker.queue_lock};
        for (const BackupRequest& queued : worker.requests) {
            if (queued.dir_name == dir_name) {
                return false;
            }
        }
        BackupRequest request;
        request.user_id = user_id;
        request.title_id = title_id;
        request.dir_name = dir_name;
        request.origin = origin;
        request.save_folder = std::move(save_folder);
        request.serial = worker.next_serial++;
        worker.requests.push_back(std::move(request));
    }
    worker.wake.release();
    return true;
}

// True from the moment a request is queued, not only while its files are being copied.
bool IsBackupExecutingFor(const std::filesystem::path& save_folder) {
    WorkerState& worker = Worker();
    const std::lock_guard lock{worker.queue_lock};
    for (const BackupRequest& queued : worker.requests) {
        if (queued.save_folder == save_folder) {
            return !queued.done;
        }
    }
    return false;
}

// Takes the oldest stored event, so repeated calls return them in the order the backups ended.
// Delivery to the callback does not remove an event from here.
std::optional<BackupRequest> PopLastEvent() {
    WorkerState& worker = Worker();
    const std::lock_guard lock{worker.queue_lock};
    if (worker.events.empty()) {
        return std::nullopt;
    }
    BackupRequest event = std::move(worker.events.front());
    worker.events.pop_front();
    return event;
}

// The event goes behind those already stored; if that makes 21, the oldest is dropped.
void PushLastEvent(BackupRequest event) {
    WorkerState& worker = Worker();
    const std::lock_guard lock{worker.queue_lock};
    worker.events.push_back(std::move(event));
    if (worker.events.size() > MaxQueuedEvents) {
        worker.events.pop_front();
    }
}

// Turns the percentage into a fraction: 66 becomes 0.66.
float GetProgress() {
    return static_cast<float>(Worker().progress.load()) / 100.0f;
}

void ClearProgress() {
    Worker().progress = 0;
}

WorkerStatus GetWorkerStatus() {
    return Worker().status;
}

std::filesystem::path MakeBackupPath(const std::filesystem::path& save_folder) {
    return save_folder / BackupFolderName;
}

BackupState CheckBackup(const std::filesystem::path& save_folder) {
    const auto backup = MakeBackupPath(save_folder);
    // Only a rotation left half done needs the worker out of the way.
    if (!EntryExists(backup) && EntryExists(save_folder / BackupOldFolderName)) {
        // A running backup looks the same between its two renames. Waiting for the lock lets it
        // finish, and RecoverRotation then checks again and finds nothing to do.
        const std::lock_guard running{RunningLock()};
        try {
            RecoverRotation(save_folder);
        } catch (const std::filesystem::filesystem_error& e) {
            LOG_ERROR(Lib_SaveData, "Failed to recover the backup of {}: {}",
                      save_folder.string(), e.what());
        }
    }
    return StateOf(backup);
}

bool IsRestorePending(const std::filesystem::path& save_folder) {
    return EntryExists(save_folder / RestoreMarkerName);
}

// Replaces the save's contents with its backup and keeps the backup. If it fails after the marker
// is made, the marker stays: BackupFolder refuses the save, and calling Restore again starts the
// replacement over.
bool Restore(const std::filesystem::path& save_folder) {
    LOG_INFO(Lib_SaveData, "Restoring backup for {}", save_folder.string());
    const std::lock_guard running{RunningLock()};
    try {
        if (!std::filesystem::is_directory(save_folder)) {
            return false;
        }
        RecoverRotation(save_folder);
        const auto backup = MakeBackupPath(save_folder);
        // A backup without a save in it would take the save's own "param.sfo" with it.
        switch (StateOf(backup)) {
        case BackupState::Missing:
            return false;
        case BackupState::Broken:
            LOG_ERROR(Lib_SaveData, "Not restoring {}: the backup's param.sfo is damaged",
                      save_folder.string());
            return false;
        case BackupState::Usable:
            break;
        }
        // From here until the backup is wholly back, the marker says the save is half restored.
        const auto marker = save_folder / RestoreMarkerName;
        // A marker left by an interrupted restore is kept and serves this attempt too.
        if (!EntryExists(marker)) {
            Common::FS::IOFile created;
            if (const int error = created.Open(marker, Common::FS::FileAccessMode::Create);
                error != 0) {
                throw FsError("Failed to mark the restore", marker, error);
            }
            created.Close();
            // The marker must be on disk before the first file is deleted, or a crash could leave
            // a half-emptied save that looks normal.
            Common::FS::SyncFolder(save_folder);
        }
        // Collected first because removing entries while iterating over the same folder makes it
        // unspecified which ones the iterator still returns.
        std::vector<std::filesystem::path> doomed;
        for (const auto& entry : std::filesystem::directory_iterator(save_folder)) {
            const auto name = entry.path().filename();
            // Everything else goes, including temporary and old backup folders left by an earlier
            // backup.
            if (name != BackupFolderName && name != RestoreMarkerName) {
                doomed.push_back(entry.path());
            }
        }
        for (const auto& path : doomed) {
            std::filesystem::remove_all(path);
        }
        for (const auto& entry : CopiedEntries(backup)) {
            CopyShareReadWrite(entry, save_folder / entry.filename());
        }
        // The restored entries must be on disk before the marker goes; in the other order, a crash
        // could lose files with nothing left to show it.
        Common::FS::SyncFolder(save_folder);
        std::filesystem::remove(marker);
        Common::FS::SyncFolder(save_folder);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR(Lib_SaveData, "Failed to restore the backup of {}: {}", save_folder.string(),
                  e.what());
        return false;
    }
}

namespace Detail {

// The hook runs on the worker after the entries are listed and before the first is copied, with
// RunningLock held, so it must not call Restore. An exception from it fails that backup. An empty
// function removes the hook.
void SetBeforeCopy(std::function<void(const std::filesystem::path&)> hook) {
    WorkerState& worker = Worker();
    const std::lock_guard lock{worker.hook_lock};
    worker.before_copy = std::move(hook);
}

} // namespace Detail

} // namespace Libraries::SaveData::Backup
