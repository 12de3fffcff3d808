// The save memory: per slot, a block of bytes the game reads and writes by offset without
// mounting anything. Each slot lives in memory and in "memory.dat" of a save folder of its own
// ("sce_sdmemory", or "sce_sdmemory" and the slot number), with that folder's "param.sfo" and
// icon. Every write replaces "memory.dat" whole and durably, then queues a backup that reports no
// event.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Libraries::SaveData {
struct SaveDataParam;
}

namespace Libraries::SaveData::SaveMemory {

// The largest memory a slot may declare or grow to: what the largest save may hold.
constexpr std::uint64_t MaxMemorySize = 32768ull * 32768ull;

std::string MemoryDirName(std::uint32_t slot);
std::filesystem::path MemoryFolder(std::int32_t user_id, std::uint32_t slot,
                                   std::string_view title_id);

// Puts a new entry for the slot in place of any earlier one and answers the length of the
// existing "memory.dat" (0 when there is none). A damaged folder is restored from its backup
// first. Throws filesystem_error when the host refuses.
std::uint64_t SetupSaveMemory(std::int32_t user_id, std::uint32_t slot, std::string title_id,
                              std::uint64_t memory_size);
bool IsSaveMemorySetup(std::uint32_t slot);
// A set-up that failed leaves its slot refusing reads and writes until the next set-up.
void MarkSetupFailed(std::uint32_t slot);
bool SetupFailed(std::uint32_t slot);

// Parameters of a slot that is set up; false otherwise.
bool GetParams(std::uint32_t slot, SaveDataParam& param);
bool SetParams(std::uint32_t slot, const SaveDataParam& param);

// The memory is loaded from "memory.dat" at the first read or write; a file that is not a regular
// one, or larger than MaxMemorySize, is refused (logged) and nothing is read or written.

// Copies what lies from `offset` on, at most `size` bytes; the count copied, or nothing when the
// memory cannot be loaded.
std::optional<std::uint64_t> ReadMemory(std::uint32_t slot, void* buffer, std::uint64_t size,
                                        std::uint64_t offset);
// Copies the bytes in, lengthening the memory when needed (offset + size must not pass
// MaxMemorySize), writes "memory.dat" and queues a backup without an event. False when the
// memory cannot be loaded, or the file was not written and the player could not be told.
bool WriteMemory(std::uint32_t slot, const void* buffer, std::uint64_t size, std::uint64_t offset);
// Writes "memory.dat"; a file that cannot be written is retried, then shown to the player.
// False as WriteMemory.
bool PersistMemory(std::uint32_t slot);

// Without bytes the game's own default icon is copied in, when it has one.
void SetIcon(std::uint32_t slot, std::optional<std::span<const std::uint8_t>> bytes);
// The first `limit` bytes of the icon and the icon's whole size; nothing when there is none.
std::optional<std::pair<std::vector<std::uint8_t>, std::uint64_t>> ReadIcon(std::uint32_t slot,
                                                                            std::uint64_t limit);
// Writes the slot's "param.sfo"; throws filesystem_error "Failed to write param.sfo".
void SaveSFO(std::uint32_t slot);

// Shows the failure to the player and waits for the answer; false at once, with the text logged,
// when no picture is shown to put it on.
bool ShowFailure(std::string text);

namespace Detail {
// Tests: the pause between two attempts to write "memory.dat", and what shows a failure.
void SetRetryPause(std::chrono::milliseconds pause);
void SetFailureDialog(std::function<void(const std::string&)> show);
// Forgets every slot, as a new process would start.
void Reset();
} // namespace Detail

} // namespace Libraries::SaveData::SaveMemory
