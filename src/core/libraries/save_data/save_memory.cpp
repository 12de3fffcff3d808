#include "core/libraries/save_data/save_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/logging/log.h"
#include "core/file_format/psf.h"
#include "core/file_sys/fs.h"
#include "core/libraries/save_data/save_backup.h"
#include "core/libraries/save_data/save_instance.h"
#include "core/libraries/save_data/savedata.h"
#include "core/libraries/system/msgdialog_ui.h"

namespace Libraries::SaveData::SaveMemory {

namespace {

constexpr std::string_view MemoryFileName = "memory.dat";
constexpr int PersistAttempts = 10;

struct SaveMemorySlot {
    std::int32_t user_id = 0;
    std::string title_id;
    std::filesystem::path folder;
    PSF params;
    std::vector<std::uint8_t> memory;
    bool loaded = false;
    std::uint64_t memory_size = 0;
    // The set-up did not finish: reads and writes are refused until the next set-up.
    bool setup_failed = false;
};

struct Slots {
    // Held across a write with its retries and failure dialog: other save-memory calls wait.
    // Taken before the backup worker's locks.
    std::mutex lock;
    std::unordered_map<std::uint32_t, SaveMemorySlot> slots;
    std::chrono::milliseconds retry_pause{1000};
};

struct FailureDialog {
    std::mutex lock;
    std::function<void(const std::string&)> show;
};

FailureDialog& Failure() {
    static FailureDialog dialog;
    return dialog;
}

Slots& Table() {
    static Slots table;
    return table;
}

bool Exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::filesystem::path IconPathOf(const SaveMemorySlot& slot) {
    return slot.folder / "sce_sys" / "icon0.png";
}

// Not even a link: a link that leads nowhere is no missing file.
bool Missing(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() ==
           std::filesystem::file_type::not_found;
}

// Whether a regular file (or a link to one) stands at "memory.dat"; false when nothing does.
// Anything else throws filesystem_error: the memory is neither read from it nor written over it,
// which would replace whatever a link leads to.
bool FileOrNothing(const std::filesystem::path& memory) {
    if (Missing(memory)) {
        return false;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(memory, ec);
    if (ec) {
        throw std::filesystem::filesystem_error("Failed to read memory.dat", memory, ec);
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw std::filesystem::filesystem_error(
            "memory.dat is not a regular file", memory,
            std::make_error_code(std::filesystem::is_directory(status)
                                     ? std::errc::is_a_directory
                                     : std::errc::invalid_argument));
    }
    return true;
}

// The length of "memory.dat", 0 when there is none. What the memory's load would refuse is
// refused here, before the game takes its set-up as done.
std::uint64_t MemoryFileSize(const std::filesystem::path& memory) {
    if (!FileOrNothing(memory)) {
        return 0;
    }
    const std::uint64_t size = std::filesystem::file_size(memory);
    if (size > MaxMemorySize) {
        throw std::filesystem::filesystem_error("memory.dat is larger than any save memory", memory,
                                                std::make_error_code(std::errc::file_too_large));
    }
    return size;
}

// Loads "memory.dat" into a memory of the declared size, or of the file's when the memory grew
// past it, so the next write keeps every byte; a missing or shorter file leaves the rest zero.
// False, with the reason logged, for a file that is not a regular one or larger than any save
// memory: taking it as zeros would overwrite it with them.
bool Load(SaveMemorySlot& slot) {
    if (slot.loaded) {
        return true;
    }
    const auto path = slot.folder / MemoryFileName;
    std::optional<FileHead> head;
    if (!Missing(path)) {
        std::string error;
        head = ReadFileHead(path, MaxMemorySize, error, MaxMemorySize);
        if (!head) {
            LOG_ERROR(Lib_SaveData, "Failed to load save memory from {}: {}", path.string(), error);
            return false;
        }
    }
    slot.memory.assign(std::max(slot.memory_size, head ? head->size : 0), 0);
    if (head) {
        std::copy(head->bytes.begin(), head->bytes.end(), slot.memory.begin());
    }
    slot.loaded = true;
    return true;
}

// False when "memory.dat" is not written and the player could not be told either.
bool PersistLocked(Slots& table, SaveMemorySlot& slot) {
    const auto path = slot.folder / MemoryFileName;
    std::string last_error;
    for (int attempt = 0; attempt < PersistAttempts; ++attempt) {
        try {
            std::filesystem::create_directories(slot.folder);
            FileOrNothing(path);
            WriteFileDurably(path, slot.memory);
            return true;
        } catch (const std::filesystem::filesystem_error& e) {
            last_error = e.what();
        }
        std::this_thread::sleep_for(table.retry_pause);
    }
    LOG_ERROR(Lib_SaveData, "Failed to persist save memory: {} at {}", last_error, path.string());
    // The bytes stay in memory: the next write or sync writes them all again.
    return ShowFailure("Failed to persist save memory:\n" + last_error + "\nat " + path.string());
}

SaveMemorySlot* Find(Slots& table, std::uint32_t slot) {
    const auto found = table.slots.find(slot);
    return found == table.slots.end() ? nullptr : &found->second;
}

} // namespace

std::string MemoryDirName(std::uint32_t slot) {
    return slot == 0 ? std::string("sce_sdmemory") : "sce_sdmemory" + std::to_string(slot);
}

std::filesystem::path MemoryFolder(std::int32_t user_id, std::uint32_t slot,
                                   std::string_view title_id) {
    return SaveFolder(user_id, title_id, MemoryDirName(slot));
}

std::uint64_t SetupSaveMemory(std::int32_t user_id, std::uint32_t slot, std::string title_id,
                              std::uint64_t memory_size) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    SaveMemorySlot entry;
    entry.user_id = user_id;
    entry.folder = MemoryFolder(user_id, slot, title_id);
    entry.title_id = std::move(title_id);
    entry.memory_size = memory_size;
    WriteDefaultParams(entry.params, MemoryDirName(slot), entry.title_id);
    const std::filesystem::path folder = entry.folder;
    const std::filesystem::path param_sfo = ParamSfoPath(folder);
    PSF& params = (table.slots[slot] = std::move(entry)).params;

    // A restore that a crash stopped is finished before anything reads the folder.
    bool fresh =
        (Backup::IsRestorePending(folder) && !Backup::Restore(folder)) || !Exists(param_sfo);
    if (!fresh && (!ReadParamSfo(params, param_sfo) || Exists(folder / "corrupted"))) {
        fresh = !Backup::Restore(folder);
    }
    // Checked for a fresh memory too: its first read or write loads whatever file is there.
    const std::uint64_t size = MemoryFileSize(folder / MemoryFileName);
    return fresh ? 0 : size;
}

bool IsSaveMemorySetup(std::uint32_t slot) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    return table.slots.contains(slot);
}

void MarkSetupFailed(std::uint32_t slot) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    if (SaveMemorySlot* entry = Find(table, slot)) {
        entry->setup_failed = true;
    }
}

bool SetupFailed(std::uint32_t slot) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    const SaveMemorySlot* entry = Find(table, slot);
    return entry != nullptr && entry->setup_failed;
}

bool GetParams(std::uint32_t slot, SaveDataParam& param) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    const SaveMemorySlot* entry = Find(table, slot);
    if (entry == nullptr) {
        return false;
    }
    ParamFromPsf(param, entry->params);
    return true;
}

bool SetParams(std::uint32_t slot, const SaveDataParam& param) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    SaveMemorySlot* entry = Find(table, slot);
    if (entry == nullptr) {
        return false;
    }
    ParamToPsf(param, entry->params);
    return true;
}

std::optional<std::uint64_t> ReadMemory(std::uint32_t slot, void* buffer, std::uint64_t size,
                                        std::uint64_t offset) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    SaveMemorySlot* entry = Find(table, slot);
    if (entry == nullptr || !Load(*entry)) {
        return std::nullopt;
    }
    if (offset >= entry->memory.size()) {
        return 0;
    }
    const std::uint64_t count = std::min<std::uint64_t>(size, entry->memory.size() - offset);
    std::memcpy(buffer, entry->memory.data() + offset, count);
    return count;
}

bool WriteMemory(std::uint32_t slot, const void* buffer, std::uint64_t size, std::uint64_t offset) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    SaveMemorySlot* entry = Find(table, slot);
    if (entry == nullptr || offset > MaxMemorySize || size > MaxMemorySize - offset ||
        !Load(*entry)) {
        return false;
    }
    if (entry->memory.size() < offset + size) {
        entry->memory.resize(offset + size, 0);
    }
    if (size != 0) {
        std::memcpy(entry->memory.data() + offset, buffer, size);
    }
    const bool persisted = PersistLocked(table, *entry);
    Backup::NewRequest(entry->user_id, entry->title_id, MemoryDirName(slot),
                       SaveDataEventType::NoEvent);
    return persisted;
}

bool PersistMemory(std::uint32_t slot) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    SaveMemorySlot* entry = Find(table, slot);
    if (entry == nullptr || !Load(*entry)) {
        return false;
    }
    return PersistLocked(table, *entry);
}

void SetIcon(std::uint32_t slot, std::optional<std::span<const std::uint8_t>> bytes) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    const SaveMemorySlot* entry = Find(table, slot);
    if (entry == nullptr) {
        return;
    }
    const auto path = IconPathOf(*entry);
    std::filesystem::create_directories(path.parent_path());
    if (bytes) {
        WriteFileDurably(path, *bytes);
        return;
    }
    const auto icon =
        Core::FileSys::MntPoints::GetInstance()->ReadWholeFile("/app0/sce_sys/save_data.png");
    if (icon) {
        WriteFileDurably(path, *icon);
    } else {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
}

std::optional<std::pair<std::vector<std::uint8_t>, std::uint64_t>> ReadIcon(std::uint32_t slot,
                                                                            std::uint64_t limit) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    const SaveMemorySlot* entry = Find(table, slot);
    if (entry == nullptr) {
        return std::nullopt;
    }
    std::string error;
    auto head = ReadFileHead(IconPathOf(*entry), limit, error);
    if (!head) {
        return std::nullopt;
    }
    return std::pair{std::move(head->bytes), head->size};
}

void SaveSFO(std::uint32_t slot) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    SaveMemorySlot* entry = Find(table, slot);
    if (entry == nullptr) {
        return;
    }
    const auto path = ParamSfoPath(entry->folder);
    std::filesystem::create_directories(path.parent_path());
    WriteParamSfo(entry->params, path);
}

bool ShowFailure(std::string text) {
    std::function<void(const std::string&)> show;
    {
        FailureDialog& dialog = Failure();
        const std::lock_guard lock{dialog.lock};
        show = dialog.show;
    }
    if (show) {
        show(text);
        return true;
    }
    // The dialog returns at once without a picture as well, with an answer that reads like the
    // player's.
    if (!MsgDialog::PictureShown()) {
        LOG_ERROR(Lib_SaveData, "Nobody to tell: {}", text);
        return false;
    }
    MsgDialog::MsgDialogState::UserState user;
    user.buttonType = 0;
    user.msg = std::move(text);
    MsgDialog::ShowMsgDialog(MsgDialog::MsgDialogState(std::move(user)), true);
    return true;
}

namespace Detail {

void SetRetryPause(std::chrono::milliseconds pause) {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    table.retry_pause = pause;
}

void SetFailureDialog(std::function<void(const std::string&)> show) {
    FailureDialog& dialog = Failure();
    const std::lock_guard lock{dialog.lock};
    dialog.show = std::move(show);
}

void Reset() {
    Slots& table = Table();
    const std::lock_guard lock{table.lock};
    table.slots.clear();
}

} // namespace Detail

} // namespace Libraries::SaveData::SaveMemory
