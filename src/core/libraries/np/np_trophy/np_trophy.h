// The console trophy library: trophy contexts (one per user and service label) and handles, the
// registration that ties a context to its title's trophy files, the unlock-state file those
// files record unlocks in, and the library's registration with the loader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/libraries/error_codes.h"
#include "core/libraries/np/np_handler/np_handler.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np {
// One row of a trophy sync list: a trophy id and its unlock time stamp, carried unchanged.
using TrophySyncEntry = NpHandler::TrophyRecord;
} // namespace Libraries::Np

namespace Libraries::Np::NpTrophy {

#include "core/libraries/np/np_trophy/np_trophy_errors.inc"

inline constexpr std::size_t MaxContexts = 8;
inline constexpr std::size_t MaxHandles = 4;
// Trophy documents are a few hundred KiB at most; a larger file is treated as not loadable.
inline constexpr std::uint64_t MaxTrophyFileBytes = 16ULL << 20;

struct TrophyContext {
    std::int32_t context_id = 0;
    std::uint32_t service_label = 0;
    std::int32_t user_id = 0;
    bool registered = false;
    std::filesystem::path trophy_text_file;
    std::filesystem::path xml_folder;
    std::filesystem::path unlock_state_file;
    std::filesystem::path icons_folder;
};

// The records the game passes in, in the game's layout. The game and group records share their
// counts and texts under the same names, which one filler writes.
#define TROPHY_COUNT_FIELDS                                                                        \
    std::uint32_t trophy_count;                                                                    \
    std::uint32_t platinum_count;                                                                  \
    std::uint32_t gold_count;                                                                      \
    std::uint32_t silver_count;                                                                    \
    std::uint32_t bronze_count;                                                                    \
    char title[128];                                                                               \
    char description[1024];
#define TROPHY_UNLOCKED_FIELDS                                                                     \
    std::uint32_t unlocked_count;                                                                  \
    std::uint32_t unlocked_platinum;                                                               \
    std::uint32_t unlocked_gold;                                                                   \
    std::uint32_t unlocked_silver;                                                                 \
    std::uint32_t unlocked_bronze;                                                                 \
    std::uint32_t progress_percent;
struct OrbisNpTrophyGameDetails {
    std::uint64_t size;
    std::uint32_t group_count;
    TROPHY_COUNT_FIELDS
};
struct OrbisNpTrophyGameData {
    std::uint64_t size;
    TROPHY_UNLOCKED_FIELDS
};
struct OrbisNpTrophyGroupDetails {
    std::uint64_t size;
    std::int32_t group_id;
    TROPHY_COUNT_FIELDS
};
struct OrbisNpTrophyGroupData {
    std::uint64_t size;
    std::int32_t group_id;
    TROPHY_UNLOCKED_FIELDS
    std::uint8_t reserved[4];
};
#undef TROPHY_COUNT_FIELDS
#undef TROPHY_UNLOCKED_FIELDS
struct OrbisNpTrophyDetails {
    std::uint64_t size;
    std::int32_t trophy_id;
    std::uint32_t grade;
    std::int32_t group_id;
    std::uint8_t hidden;
    std::uint8_t reserved[3];
    char name[128];
    char description[1024];
};
struct OrbisNpTrophyData {
    std::uint64_t size;
    std::int32_t trophy_id;
    std::uint8_t unlocked;
    std::uint8_t reserved[3];
    std::uint64_t timestamp;
};
// Trophy n is bit n % 32 of word n / 32.
struct OrbisNpTrophyFlagArray {
    std::uint32_t bits[4];
};
static_assert(sizeof(OrbisNpTrophyGameDetails) == 1184);
static_assert(sizeof(OrbisNpTrophyGameData) == 32);
static_assert(sizeof(OrbisNpTrophyGroupDetails) == 1184);
static_assert(sizeof(OrbisNpTrophyGroupData) == 40);
static_assert(sizeof(OrbisNpTrophyDetails) == 1176);
static_assert(sizeof(OrbisNpTrophyData) == 24);
static_assert(sizeof(OrbisNpTrophyFlagArray) == 16);

// 1 platinum, 2 gold, 3 silver, 4 bronze, 0 for any other letter.
std::uint32_t TrophyGradeFromLetter(char letter);

std::int32_t sceNpTrophyCreateContext(std::int32_t* context, std::int32_t user_id,
                                      std::uint32_t service_label, std::uint64_t options);
std::int32_t sceNpTrophyCreateHandle(std::int32_t* handle);
std::int32_t sceNpTrophyDestroyContext(std::int32_t context);
std::int32_t sceNpTrophyDestroyHandle(std::int32_t handle);
// Refuses a context whose title's unlock-state file cannot be readied (ReadyUnlockState) with
// 0x80551614.
std::int32_t sceNpTrophyRegisterContext(std::int32_t context, std::int32_t handle,
                                        std::uint64_t options);

std::int32_t sceNpTrophyGetGameInfo(std::int32_t context, std::int32_t handle,
                                    OrbisNpTrophyGameDetails* details, OrbisNpTrophyGameData* data);
std::int32_t sceNpTrophyGetGroupInfo(std::int32_t context, std::int32_t handle,
                                     std::int32_t group_id, OrbisNpTrophyGroupDetails* details,
                                     OrbisNpTrophyGroupData* data);
std::int32_t sceNpTrophyGetTrophyInfo(std::int32_t context, std::int32_t handle,
                                      std::int32_t trophy_id, OrbisNpTrophyDetails* details,
                                      OrbisNpTrophyData* data);
std::int32_t sceNpTrophyGetTrophyUnlockState(std::int32_t context, std::int32_t handle,
                                             OrbisNpTrophyFlagArray* flags, std::uint32_t* count);
std::int32_t sceNpTrophyGetGameIcon(std::int32_t context, std::int32_t handle, void* buffer,
                                    std::uint64_t* size);
std::int32_t sceNpTrophyGetTrophyIcon(std::int32_t context, std::int32_t handle,
                                      std::int32_t trophy_id, void* buffer, std::uint64_t* size);
// Records the unlock (and the platinum it completes) in the unlock-state file, then mirrors it;
// *platinum_id is the platinum unlocked with it, or -1. An unlock that cannot be recorded (the
// save failed, or the unlock-state file cannot be read nor started again from the title's
// configuration) answers 0x80551614. A missing or broken unlock-state file, or something there
// that is no file, is kept aside and started again from the configuration.
std::int32_t sceNpTrophyUnlockTrophy(std::int32_t context, std::int32_t handle,
                                     std::int32_t trophy_id, std::int32_t* platinum_id);

// At registration: marks and saves the platinum of a set whose linked trophies are all unlocked
// (by unlocks or merges before), then mirrors it.
void CheckAndUnlockPlatinum(const TrophyContext& record);

// Whether the id names a live handle.
bool HandleIsLive(std::int32_t handle);

// A copy of the live context's record; nothing for an id that names none.
std::optional<TrophyContext> FindContext(std::int32_t context);

// The trophy text file of a title's "Xml" folder for console language `language`: the localized
// file when the language is 0 to 30 and the title has it, else "TROP.XML".
std::filesystem::path TrophyTextFile(const std::filesystem::path& xml_folder,
                                     std::int32_t language);

// Whether the title's unlock-state file is a regular file to record unlocks in; when it is
// not, whatever is there is moved aside and a copy of the title's configuration ("TROPCONF.XML"
// in `xml_folder`) takes its place. False, with the reason in `why`, when that cannot be done.
// Holds the file's lock.
bool ReadyUnlockState(const std::filesystem::path& unlock_state_file,
                      const std::filesystem::path& xml_folder, std::string& why);

// The lock every read-modify-write of one unlock-state file holds, from the load to the
// replacement, so that unlocks, the platinum check and merges never lose one another's marks.
std::mutex& UnlockStateFileLock(const std::filesystem::path& file);

enum class ApplyResult {
    Saved,
    LoadFailed, // nothing written
    SaveFailed, // the old file is left whole
};

// Marks the trophy `trophy_id` (and, with `with_platinum`, the trophy `platinum_id`) unlocked at
// its time stamp in the unlock-state file and replaces the file. Holds the file's lock.
ApplyResult ApplyUnlockToXmlFile(const std::filesystem::path& file, std::int32_t trophy_id,
                                 std::uint64_t timestamp, bool with_platinum,
                                 std::int32_t platinum_id, std::uint64_t platinum_timestamp);

// The unlocked trophies of the unlock-state file in document order; empty when it does not load.
std::vector<TrophySyncEntry> CollectLocalUnlocks(const std::filesystem::path& file);

// Marks the trophies that the file holds locked and the server holds unlocked, with the first
// server row's time stamp, and saves the file when any changed; the count changed. Unlocks the
// file already records are never touched. Holds the file's lock.
std::uint32_t ApplyServerTrophies(const std::filesystem::path& file,
                                  const std::vector<TrophySyncEntry>& rows);

// Uploads the registered title's unlocks and merges the server's answer into its file on the
// online client's reader thread; skipped (with the NP handler's line) when offline.
void StartTrophySync(const TrophyContext& record);

// Forgets every context and handle.
void ResetForTest();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpTrophy
