/*
 * Answers the save data calls a game makes, from mounting and parameters to search, backup, events
 * and save memory, and hands them to the loader as one library. A single shared record holds the
 * initialised flag, the game's title, its firmware version and the mounted saves; initialising
 * fills it and terminating empties its slots. Mount, parameter and backup calls work under that
 * record's lock, while save memory calls copy what they need from it and go on without the lock.
 * Names from the game are checked before a host path is built from them. A standard exception ends
 * as an error code instead of passing into the game.
 */
#include "core/libraries/save_data/savedata.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/string_util.h"
#include "core/file_format/psf.h"
#include "core/libraries/libs.h"
#include "core/libraries/save_data/save_instance.h"
#include "core/libraries/save_data/save_memory.h"

namespace Libraries::SaveData {

namespace {

// From this version on, terminating with a save still mounted answers BUSY and leaves the mounts
// alone. Below it, terminating unmounts them itself.
constexpr std::uint32_t FwTerminateRefusesMounts = 0x4000000;
// Gates more than the CREATE2 mount flag: the mount status in a mount's result, and the initial
// parameters, initial icon and existing size of a save memory set-up also depend on it.
constexpr std::uint32_t FwCreateOrOpen = 0x4500000;
// Games older than this are mounted as if they had asked to ignore damage, whatever mode they
// pass.
constexpr std::uint32_t FwDamageCheck = 0x1600000;
// From this version on a search reports the total and the returned number separately and may fill
// in parameters. Older games get the returned number in hit_num, and set_num and params are not
// touched.
constexpr std::uint32_t FwSearchSetCount = 0x1700000;
// Below this version a call without initialisation answers the general internal error, see
// NotInitializedStatus.
constexpr std::uint32_t FwLegacyNotInitialized = 0x2000000;
// Splits the legacy from the current "not initialised" code, and also decides whether a search
// fills in the block counts of the saves it lists.
constexpr std::uint32_t FwNotInitialized = 0x2500000;
// From this version on a game can name a save memory slot and write several ranges in one call.
// Older games work on slot 0 with one range, and neither slot_id nor data_num is read for them.
constexpr std::uint32_t FwSaveMemorySlots = 0x5000001;

// The state shared by the calls, reached through State(). Everything but the mutex may be read or
// changed only with the lock held, and functions that take a Library reference expect their caller
// to hold it already.
struct Library {
    // Serialises the state and the mount slots. Taken after the event-callback lock and before
    // the save-memory and backup locks.
    std::mutex lock;
    // Cleared by a successful terminate, while the title and the firmware version below keep their
    // last values until the next initialise.
    bool initialized = false;
    // The title used when a request names none. It comes from the game's own data, so it is
    // checked as a folder name wherever a path is built from it.
    std::string default_title;
    // 0 until the first initialise. A game that calls in before that is therefore treated as the
    // oldest one and gets ORBIS_SAVE_DATA_ERROR_INTERNAL from NotInitializedStatus, since 0 is
    // below FwLegacyNotInitialized.
    std::uint32_t firmware_version = 0;
    // Destroyed at exit, which unmounts what is still mounted.
    std::array<std::optional<SaveInstance>, MountSlotCount> slots;
};

// The function-local static is built on first use, and the language makes that safe when several
// threads arrive at once. It also means the record exists before any call locks it, whatever order
// the program's other globals start in.
Library& State() {
    static Library library;
    return library;
}

// Free bytes for an ordinary user of the volume that holds the folder. It throws filesystem_error
// when the folder does not exist, so the mount creates the save root before it asks.
std::uint64_t HostFreeSpace(const std::filesystem::path& folder) {
    return std::filesystem::space(folder).available;
}

// Atomic because SetFreeSpaceQuery can replace it without the library lock while a mount on
// another thread loads it. It never holds null: clearing the query puts HostFreeSpace back.
std::atomic<Detail::FreeSpaceQuery> g_free_space{&HostFreeSpace};

// Picks the "not initialised" code that the game's version knows. For example, 0x1700000 gives the
// internal error, 0x2000000 the legacy code, and 0x2500000 or more the current one; each bound
// belongs to the newer side.
std::int32_t NotInitializedStatus(std::uint32_t firmware) {
    if (firmware < FwLegacyNotInitialized) {
        return ORBIS_SAVE_DATA_ERROR_INTERNAL;
    }
    if (firmware < FwNotInitialized) {
        return ORBIS_SAVE_DATA_ERROR_LEGACY_NOT_INITIALIZED;
    }
    return ORBIS_SAVE_DATA_ERROR_NOT_INITIALIZED;
}

// The text the game points to, when it ends within the host's limit for a name.
std::optional<std::string_view> GuestText(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    // One byte more than the limit is scanned, which tells a name of exactly MaxNameLength
    // characters, accepted, from a longer one or one without an end, refused. No byte past that is
    // read.
    const std::size_t length = ::strnlen(text, MaxNameLength + 1);
    if (length > MaxNameLength) {
        return std::nullopt;
    }
    // The view points into the game's own memory, so code that keeps the name beyond the call has
    // to copy it into a string first.
    return std::string_view(text, length);
}

// A title id or directory name that names one folder, or nothing.
std::optional<std::string_view> GuestName(const char* text) {
    // The length is checked before the content, so IsPlainComponent sees a bounded text. A null
    // pointer, an endless text and a name that is not one plain component all come back as
    // nothing, and callers turn that into the parameter error.
    const auto name = GuestText(text);
    if (!name || !IsPlainComponent(*name)) {
        return std::nullopt;
    }
    return name;
}

// Stops at the first NUL or at the end of the field, so a record the game filled to the last byte
// is not read past its end. The view lives only as long as the record.
std::string_view MountPointText(const SaveDataMountPoint& point) {
    return {point.data, ::strnlen(point.data, sizeof(point.data))};
}

// Looks for the mounted save with this mount point; null when there is none. The pointer leads to
// the slot rather than to the save, so an unmount can empty the slot through it. It is good only
// while the library lock is held.
std::optional<SaveInstance>* FindSlot(Library& library, std::string_view mount_point) {
    for (auto& slot : library.slots) {
        if (slot && slot->MountPoint() == mount_point) {
            return &slot;
        }
    }
    return nullptr;
}

// Copies at most `max_chars` bytes of `text` and a NUL.
void CopyText(char* destination, std::string_view text, std::size_t max_chars) {
    // The destination needs max_chars + 1 bytes, which is why callers pass the field's size minus
    // one. With "SAVE01" and max_chars 4, "SAVE" is copied and the NUL goes to index 4.
    const std::size_t length = std::min(text.size(), max_chars);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

// What is left of a save's limit, counted in whole blocks, with a started block not counted as
// used. With a limit of 96, a folder holding 90 blocks leaves 6, and one holding 100 leaves 0;
// without the comparison the unsigned subtraction would wrap to a huge number.
std::uint64_t FreeBlocks(std::uint64_t limit, const std::filesystem::path& save_folder) {
    const std::uint64_t used = Common::FS::GetDirectorySize(save_folder) / BlockSize;
    // Backups count, so a save can hold more than its limit.
    return used >= limit ? 0 : limit - used;
}

// Only for the log. There is no default case, so a value outside the enumeration falls through to
// the empty text below.
std::string_view ParamTypeName(SaveDataParamType type) {
    switch (type) {
    case SaveDataParamType::ALL:
        return "ALL";
    case SaveDataParamType::TITLE:
        return "TITLE";
    case SaveDataParamType::SUB_TITLE:
        return "SUB_TITLE";
    case SaveDataParamType::DETAIL:
        return "DETAIL";
    case SaveDataParamType::USER_PARAM:
        return "USER_PARAM";
    case SaveDataParamType::MTIME:
        return "MTIME";
    }
    return "";
}

// The key in param.sfo for one of the three text parameters. DETAIL is the default case, so a
// caller must first sort out the types that are not text, as the get and set calls do with their
// switches.
std::string_view ParamTextKey(SaveDataParamType type) {
    switch (type) {
    case SaveDataParamType::TITLE:
        return "MAINTITLE";
    case SaveDataParamType::SUB_TITLE:
        return "SUBTITLE";
    default:
        return "DETAIL";
    }
}

// Whole seconds since the clock's epoch; the fraction is dropped. Search order and the time
// reported to the game both go through here, so they agree.
std::int64_t ModificationSeconds(const PSF& psf) {
    return std::chrono::duration_cast<std::chrono::seconds>(psf.GetLastWrite().time_since_epoch())
        .count();
}

// What every export answers to an exception that nothing else caught.
std::int32_t Unexpected(const char* function, const std::exception& e) {
    // The message is logged through the logger's function with the name handed in, so the line
    // shows the export that failed instead of this helper.
    Common::Log::FmtLogMessage(Common::Log::Class::Lib_SaveData, Common::Log::Level::Error,
                               __FILE__, __LINE__, function, "Failed: {}", e.what());
    return ORBIS_SAVE_DATA_ERROR_INTERNAL;
}

// Leaves the calling function, so it fits only in functions that return a status code, and the
// library lock must be held when it reads the flag. The do-while makes it one statement that takes
// a semicolon, even under an if without braces.
#define SAVE_DATA_NOT_INITIALIZED(library)                                                         \
    do {                                                                                           \
        if (!(library).initialized) {                                                              \
            LOG_INFO(Lib_SaveData, "called without initialize");                                   \
            return NotInitializedStatus((library).firmware_version);                               \
        }                                                                                          \
    } while (0)

// Logs and leaves the calling function with the parameter error. Code after it can rely on the
// tested condition, such as a pointer not being null.
#define SAVE_DATA_INVALID_PARAMETER()                                                              \
    do {                                                                                           \
        LOG_INFO(Lib_SaveData, "called with invalid parameter");                                   \
        return ORBIS_SAVE_DATA_ERROR_PARAMETER;                                                    \
    } while (0)

// Takes the game's title and firmware version into the shared record, then starts the backup
// worker. Calling it again reads both anew and leaves mounted saves as they are.
void Initialize() {
    Library& library = State();
    {
        const std::lock_guard lock{library.lock};
        library.initialized = true;
        const Common::ElfInfo& game = Common::ElfInfo::Instance();
        const auto install_dir = PSF::Instance().GetString("INSTALL_DIR_SAVEDATA");
        // The INSTALL_DIR_SAVEDATA entry wins over the game's serial, so a game that sets it keeps
        // its saves under that title instead of its own.
        library.default_title =
            install_dir ? std::string(*install_dir) : std::string(game.GameSerial());
        library.firmware_version = game.FirmwareVer();
    }
    // Outside the lock: a worker that an earlier stop gave up on may still want it.
    Backup::StartThread();
}

// What the mount calls have in common, so that one body serves them. dir_name is still the game's
// raw pointer and is checked in MountSave, not before.
struct MountRequest {
    std::int32_t user_id;
    const char* dir_name;
    std::uint64_t blocks;
    std::uint32_t mode;
};

// The common body of the mounts; the library's lock is held.
std::int32_t MountSave(Library& library, const MountRequest& request, SaveDataMountResult& result,
                       std::string_view title_id) {
    // The checks run from cheap to costly and nothing on the host changes until they have passed:
    // user, names, a running backup, flags, slots, existence, free space. Only then is the save
    // set up and mounted, and the slot is filled as the last step, so an error on the way leaves
    // the library's slots as they were.
    if (request.user_id < 0) {
        return ORBIS_SAVE_DATA_ERROR_INVALID_USER;
    }
    if (request.dir_name == nullptr) {
        LOG_INFO(Lib_SaveData, "called without dirName");
        return ORBIS_SAVE_DATA_ERROR_PARAMETER;
    }
    // The directory name is checked here for both the game's own mounts and transferring mounts.
    // The title is checked as well because it may be the default title, which no earlier step has
    // looked at.
    const auto dir_name = GuestName(request.dir_name);
    if (!dir_name || !IsPlainComponent(title_id)) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    const std::uint32_t firmware = library.firmware_version;
    const auto save_folder = SaveFolder(request.user_id, title_id, *dir_name);
    // A save whose backup is being made is not mounted, since the game could change files while
    // they are copied. A firmware version of 0 skips this test.
    if (firmware != 0 && Backup::IsBackupExecutingFor(save_folder)) {
        return ORBIS_SAVE_DATA_ERROR_BACKUP_BUSY;
    }
    const bool create = (request.mode & ORBIS_SAVE_DATA_MOUNT_MODE_CREATE) != 0;
    // Older games have the CREATE2 flag ignored instead of refused. If they set it without CREATE,
    // the mount counts as a plain open and a missing save answers NOT_FOUND.
    const bool create_or_open =
        (request.mode & ORBIS_SAVE_DATA_MOUNT_MODE_CREATE2) != 0 && firmware >= FwCreateOrOpen;
    // The two flags contradict each other: CREATE fails on an existing save, CREATE2 opens it. For
    // older games CREATE2 has already been dropped above, so the pair acts as CREATE alone.
    if (create && create_or_open) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    const bool ignore_damage =
        (request.mode & ORBIS_SAVE_DATA_MOUNT_MODE_DESTRUCT_OFF) != 0 || firmware < FwDamageCheck;

    // The pass goes over every slot even after a free one is found, because the directory may be
    // mounted in a later slot. BUSY therefore wins over MOUNT_FULL, and the lowest free slot is
    // used.
    std::optional<std::size_t> free_slot;
    for (std::size_t i = 0; i < library.slots.size(); ++i) {
        const auto& slot = library.slots[i];
        if (slot && slot->DirName() == *dir_name) {
            return ORBIS_SAVE_DATA_ERROR_BUSY;
        }
        if (!slot && !free_slot) {
            free_slot = i;
        }
    }
    if (!free_slot) {
        return ORBIS_SAVE_DATA_ERROR_MOUNT_FULL;
    }

    // Built as a local first. When a later step returns or throws, this object goes away and the
    // slot in the library is still empty.
    SaveInstance instance(static_cast<std::int32_t>(*free_slot), request.user_id,
                          std::string(title_id), std::string(*dir_name),
                          static_cast<std::int32_t>(static_cast<std::uint32_t>(request.blocks)));
    if (instance.Mounted()) {
        UNREACHABLE_MSG("Save instance should not be mounted");
    }
    // Read before the mount sets the save up. The answer is needed again at the end, when the
    // folder would exist either way, to tell a created save from an opened one.
    const bool existed = instance.Exists();
    // With CREATE an existing save is an error, with CREATE2 both cases go on, and with neither
    // flag the save has to exist already.
    if (create || create_or_open) {
        if (create && existed) {
            return ORBIS_SAVE_DATA_ERROR_EXISTS;
        }
    } else if (!existed) {
        return ORBIS_SAVE_DATA_ERROR_NOT_FOUND;
    }
    if (!existed) {
        if (request.blocks < static_cast<std::uint64_t>(MinBlocks) ||
            request.blocks > static_cast<std::uint64_t>(MaxBlocks)) {
            LOG_INFO(Lib_SaveData, "called with invalid block size");
        }
        // The free space is asked of the save root, so the root is created first; on a fresh
        // installation it may not be there yet and the query would throw.
        const auto root = SaveDataRoot();
        std::filesystem::create_directories(root);
        const std::uint64_t available = g_free_space.load()(root);
        // A new save needs room for its whole limit, not only for what it holds at first. With a
        // limit of 100 blocks and 60 blocks free, the game is told that 40 more are required.
        const std::uint64_t needed = static_cast<std::uint64_t>(instance.BlockLimit()) * BlockSize;
        if (needed > available) {
            result.required_blocks = (needed - available) / BlockSize;
            return ORBIS_SAVE_DATA_ERROR_NO_SPACE_FS;
        }
    }
    const bool read_only = (request.mode & ORBIS_SAVE_DATA_MOUNT_MODE_READ_ONLY) != 0;
    try {
        instance.SetupAndMount(read_only,
                               (request.mode & ORBIS_SAVE_DATA_MOUNT_MODE_COPY_ICON) != 0,
                               ignore_damage, false);
    } catch (const std::filesystem::filesystem_error& e) {
        // This code is how a damaged save is told apart from other host errors. The comparison
        // with std::errc goes through the error condition, so it holds whatever category the code
        // comes from. Other exceptions than filesystem_error pass on to the export's own handler.
        if (e.code() == std::errc::illegal_byte_sequence) {
            LOG_ERROR(Lib_SaveData, "Corrupted save data");
            return ORBIS_SAVE_DATA_ERROR_BROKEN;
        }
        if (e.code() == std::errc::no_space_on_device) {
            return ORBIS_SAVE_DATA_ERROR_NO_SPACE_FS;
        }
        LOG_ERROR(Lib_SaveData, "Failed to mount save data: {}", e.what());
        return ORBIS_SAVE_DATA_ERROR_INTERNAL;
    }
    // The mount point is copied out before the instance is moved into its slot below, after which
    // this local must not be used.
    CopyText(result.mount_point, instance.MountPoint(), sizeof(result.mount_point) - 1);
    // 1 means that CREATE2 made the save, 0 that an existing one was opened or that another mode
    // was used. For older games the field is left untouched.
    if (firmware >= FwCreateOrOpen) {
        result.mount_status = create_or_open && !existed ? 1 : 0;
    }
    // From here on the save counts as mounted: FindSlot finds it by its mount point, and its
    // directory name answers BUSY to another mount or a delete.
    library.slots[*free_slot] = std::move(instance);
    return ORBIS_OK;
}

// Unmounts, queues the backup if asked, then empties the slot, in that order. The save is closed
// before its backup is requested, and the request takes the user, title and directory from the
// instance, which the reset destroys.
std::int32_t UmountSave(const SaveDataMountPoint* mount_point, bool backup) {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    SAVE_DATA_NOT_INITIALIZED(library);
    if (mount_point == nullptr) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    const std::string_view text = MountPointText(*mount_point);
    LOG_DEBUG(Lib_SaveData, "Umount mountPoint:{}", text);
    auto* const slot = FindSlot(library, text);
    if (slot == nullptr) {
        return ORBIS_SAVE_DATA_ERROR_NOT_FOUND;
    }
    SaveInstance& instance = **slot;
    try {
        instance.Umount();
    } catch (const std::filesystem::filesystem_error& e) {
        // Still mounted with everything the game set: a later unmount may succeed.
        LOG_ERROR(Lib_SaveData, "Failed to unmount {}: {}", text, e.what());
        return ORBIS_SAVE_DATA_ERROR_INTERNAL;
    }
    if (backup) {
        // The worker is started before the request is queued. This runs with the library lock
        // held, which the lock order allows: the backup's locks come after the library's.
        Backup::StartThread();
        Backup::NewRequest(instance.UserId(), instance.TitleId(), instance.DirName(),
                           SaveDataEventType::UmountBackup);
    }
    slot->reset();
    return ORBIS_OK;
}

// The title of a request, its own or the game's, when it names one folder.
std::optional<std::string> RequestTitle(const Library& library, const char* title_id) {
    // Without a title of its own the request means the running game. The default title gets the
    // same check as one from the game, so both ways give a single folder name or nothing. The
    // result is a copy and does not depend on the game's memory.
    if (title_id == nullptr) {
        if (!IsPlainComponent(library.default_title)) {
            return std::nullopt;
        }
        return library.default_title;
    }
    const auto title = GuestName(title_id);
    if (!title) {
        return std::nullopt;
    }
    return std::string(*title);
}

// Compares whole folder paths, so the same directory name under another user or title does not
// count. The caller holds the library lock, and the answer holds only for that long.
bool FolderMounted(const Library& library, const std::filesystem::path& save_folder) {
    return std::any_of(library.slots.begin(), library.slots.end(),
                       [&](const auto& slot) { return slot && slot->SaveFolder() == save_folder; });
}

// The one range of the first save memory calls, as the later calls take it.
SaveDataMemoryData SingleRange(void* buffer, std::uint64_t size, std::int64_t offset) {
    // The record is zeroed first, so fields not set here are 0. The old calls build their one
    // range with it and then pass through the same range checks as the new ones.
    SaveDataMemoryData data{};
    data.buf = buffer;
    data.buf_size = size;
    data.offset = offset;
    return data;
}

// The folder and title a backup call names, read from the game's record.
struct BackupTarget {
    // Both are copies taken after the checks, so later steps do not read the game's pointers again
    // for them.
    std::string dir_name;
    std::string title;
};

// The first steps of every backup call: an initialised library and a record naming one folder
// and title. OK, or the code the call answers. The caller holds the library lock.
template <typename Request>
std::int32_t ReadBackupTarget(const Library& library, const Request* request,
                              BackupTarget& target) {
    // The macros return from this function, not from the export, so the export has to pass on any
    // status other than OK. The target is filled only when OK is returned.
    SAVE_DATA_NOT_INITIALIZED(library);
    if (request == nullptr || request->dir_name == nullptr) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    const auto dir_name = GuestName(request->dir_name);
    const auto title = RequestTitle(library, request->title_id);
    if (!dir_name || !title) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    target = {std::string(*dir_name), *title};
    return ORBIS_OK;
}

// What stands between a backup call and a usable backup of an unmounted, idle save: OK, or the
// code the call answers.
std::int32_t BackupReachable(const Library& library, const std::filesystem::path& save_folder) {
    // The order matters. A mounted save and a running backup are ruled out before the backup is
    // looked at, so that one still being written is not judged as damaged. The caller keeps the
    // library lock, so no mount can slip in between this answer and the restore that follows it.
    if (FolderMounted(library, save_folder)) {
        return ORBIS_SAVE_DATA_ERROR_BUSY;
    }
    if (Backup::IsBackupExecutingFor(save_folder)) {
        return ORBIS_SAVE_DATA_ERROR_BACKUP_BUSY;
    }
    switch (Backup::CheckBackup(save_folder)) {
    case Backup::BackupState::Missing:
        return ORBIS_SAVE_DATA_ERROR_NOT_FOUND;
    case Backup::BackupState::Broken:
        LOG_ERROR(Lib_SaveData, "The backup of {} is damaged", save_folder.string());
        return ORBIS_SAVE_DATA_ERROR_BROKEN;
    case Backup::BackupState::Usable:
        break;
    }
    return ORBIS_OK;
}

// '_' matches one byte, '%' any run; both texts are already lower-cased. Backtracks only to
// the last '%', so hostile patterns stay linear in practice and quadratic at worst.
bool MatchDirName(std::string_view name, std::string_view pattern) {
    std::size_t n = 0;
    std::size_t p = 0;
    // Where the last '%' stands in the pattern, and in star_name how far into the name its run
    // reaches. On a mismatch the run grows by one byte and matching resumes just after the '%'.
    std::optional<std::size_t> star_pattern;
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            star_pattern = p++;
            star_name = n;
        } else if (p < pattern.size() && (pattern[p] == '_' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star_pattern) {
            // Take "save12" against "s%2". After 's' the '%' is noted with its run empty, then '2'
            // fails on 'a', 'v', 'e' and '1', each time lengthening the run by one. At the last
            // byte it matches, and name and pattern end together.
            p = *star_pattern + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern can only match nothing. "save" fits
    // "save%", as the trailing '%' is skipped, but not "save_", where '_' still wants a byte.
    while (p < pattern.size() && pattern[p] == '%') {
        ++p;
    }
    return p == pattern.size();
}

// One save found by a search, with its parameters already read, so that sorting and filling in the
// game's arrays need no further file access.
struct Listed {
    std::string name;
    PSF params;
    std::int32_t blocks = 0;
    std::uint64_t free_blocks = 0;
};

void SortListed(std::vector<Listed>& list, std::uint32_t key) {
    // Sorts ascending by whatever the given function takes from an entry. The sort is stable, so
    // saves that compare equal stay in the order in which they were read; descending order is made
    // afterwards by the caller, who reverses the list.
    const auto by = [&list](auto projection) {
        std::stable_sort(list.begin(), list.end(), [&](const Listed& a, const Listed& b) {
            return projection(a) < projection(b);
        });
    };
    switch (key) {
    case 0:
        by([](const Listed& save) -> const std::string& { return save.name; });
        break;
    case 1:
        by([](const Listed& save) {
            // The stored number is unsigned but compared as signed, so a value of 0x80000000 or
            // more sorts before 0.
            return static_cast<std::int32_t>(
                save.params.GetInteger("SAVEDATA_LIST_PARAM").value_or(0));
        });
        break;
    case 2:
        by([](const Listed& save) { return save.blocks; });
        break;
    case 3:
        by([](const Listed& save) { return ModificationSeconds(save.params); });
        break;
    case 5:
        by([](const Listed& save) { return save.free_blocks; });
        break;
    // Keys without a case, such as 4, which the search accepts, leave the saves in the order the
    // host listed them.
    default:
        break;
    }
}

} // namespace

namespace Detail {
// Replaces how the mount measures free space; null brings the host's own query back, so the
// pointer that the mount calls through is never empty.
void SetFreeSpaceQuery(FreeSpaceQuery query) {
    g_free_space = query != nullptr ? query : &HostFreeSpace;
}
} // namespace Detail

// Clears the whole record first, so padding and the bytes behind each text are zero and nothing
// stale reaches the game. Texts too long for their field are cut with room kept for the NUL. A
// save without a main title shows as "Unknown", and the other missing values become empty or 0.
void ParamFromPsf(SaveDataParam& param, const PSF& psf) {
    std::memset(&param, 0, sizeof(param));
    CopyText(param.title, psf.GetString("MAINTITLE").value_or("Unknown"), sizeof(param.title) - 1);
    CopyText(param.sub_title, psf.GetString("SUBTITLE").value_or(""), sizeof(param.sub_title) - 1);
    CopyText(param.detail, psf.GetString("DETAIL").value_or(""), sizeof(param.detail) - 1);
    param.user_param = psf.GetInteger("SAVEDATA_LIST_PARAM").value_or(0);
    param.mtime = ModificationSeconds(psf);
}

// The reverse of ParamFromPsf, except that the time is not stored: it is reported from the PSF's
// own last write. The texts are measured within their fields, so a field the game filled without a
// NUL is still read only to its end.
void ParamToPsf(const SaveDataParam& param, PSF& psf) {
    const auto text = [](const char* field, std::size_t width) {
        return std::string_view(field, ::strnlen(field, width));
    };
    psf.AddString("MAINTITLE", text(param.title, sizeof(param.title)), true);
    psf.AddString("SUBTITLE", text(param.sub_title, sizeof(param.sub_title)), true);
    psf.AddString("DETAIL", text(param.detail, sizeof(param.detail)), true);
    psf.AddInteger("SAVEDATA_LIST_PARAM", param.user_param, true);
}

// Fills the buffer with as much of the file as fits, but reports the whole file's size. With a
// 1000-byte buffer and a 4000-byte icon, 1000 bytes are copied and data_size says 4000, from which
// the game can see that its buffer was too small.
std::int32_t LoadIcon(SaveDataIcon& icon, const std::filesystem::path& path) {
    std::string error;
    const auto head = ReadFileHead(path, icon.buf_size, error);
    if (!head) {
        LOG_ERROR(Lib_SaveData, "Failed to load icon: {}: {}", path.string(), error);
        return ORBIS_SAVE_DATA_ERROR_INTERNAL;
    }
    std::memcpy(icon.buf, head->bytes.data(), head->bytes.size());
    icon.data_size = head->size;
    return ORBIS_OK;
}

// Copies what the save memory calls need and gives the library lock back at once. A save memory
// write can wait through many retries and a dialog, and mounts on other threads are not held up
// meanwhile. When it returns nothing, not_initialized holds the code to answer; otherwise that
// parameter is left alone.
std::optional<LibrarySnapshot> SnapshotForSaveMemory(std::int32_t& not_initialized) {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    if (!library.initialized) {
        not_initialized = NotInitializedStatus(library.firmware_version);
        return std::nullopt;
    }
    return LibrarySnapshot{library.firmware_version, library.default_title};
}

// Takes the library lock itself, so it must not be called by code that holds it: the mutex is not
// recursive. Code under the lock uses FolderMounted.
bool IsFolderMounted(const std::filesystem::path& save_folder) {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    return FolderMounted(library, save_folder);
}

// The function-level try, used by most exports here, covers the whole body including the locks,
// which are released before the handler runs. The handler then turns the exception into a code,
// because the game's code cannot deal with it.
std::int32_t sceSaveDataInitialize(const void*) try {
    LOG_DEBUG(Lib_SaveData, "called");
    Initialize();
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataInitialize2(const void* param) {
    return sceSaveDataInitialize(param);
}

std::int32_t sceSaveDataInitialize3(const void* param) {
    return sceSaveDataInitialize(param);
}

// Runs in three stages: refuse when called from the event callback, then release the mounts and
// clear the state under both locks, and last stop the worker with the locks given back. A refusal
// or a failed unmount leaves the library initialised.
std::int32_t sceSaveDataTerminate() try {
    LOG_DEBUG(Lib_SaveData, "called");
    // The callback runs on the worker, which termination would have to stop.
    if (InEventCallback()) {
        return ORBIS_SAVE_DATA_ERROR_BUSY;
    }
    {
        // The callback lock is taken first and the library lock second, the order given at
        // Library::lock. Taking them the other way round here could deadlock with a thread that
        // registers a callback.
        const auto callback_lock = LockEventCallback();
        Library& library = State();
        const std::lock_guard lock{library.lock};
        SAVE_DATA_NOT_INITIALIZED(library);
        for (auto& slot : library.slots) {
            if (!slot) {
                continue;
            }
            // The first occupied slot ends the call for newer games, so nothing has been unmounted
            // yet when they get BUSY.
            if (library.firmware_version >= FwTerminateRefusesMounts) {
                return ORBIS_SAVE_DATA_ERROR_BUSY;
            }
            // Each save is unmounted and its slot emptied before the next is tried. If one fails,
            // the earlier ones stay unmounted, this one keeps its slot, and the game can call
            // terminate again.
            try {
                slot->Umount();
            } catch (const std::filesystem::filesystem_error& e) {
                LOG_ERROR(Lib_SaveData, "Failed to unmount {}: {}", slot->MountPoint(), e.what());
                return ORBIS_SAVE_DATA_ERROR_INTERNAL;
            }
            slot.reset();
        }
        ClearEventCallback();
        library.initialized = false;
    }
    // Without the locks: the worker may be waiting for them in the game's callback.
    Backup::StopThread();
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

namespace {

// Both mount records name the folder, blocks and mode the same way.
template <typename Mount>
std::int32_t MountOwnSave(const Mount* mount, SaveDataMountResult* result) {
    // Takes the lock for the whole mount, since MountSave reads and fills the slots. The title is
    // always the game's own; a save of another title can be mounted only through the transferring
    // mount.
    Library& library = State();
    const std::lock_guard lock{library.lock};
    SAVE_DATA_NOT_INITIALIZED(library);
    if (mount == nullptr || mount->dir_name == nullptr || result == nullptr) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    LOG_DEBUG(Lib_SaveData, "called dirName: {}, mode: {:0b}, blocks: {}",
              GuestText(mount->dir_name).value_or("(too long)"), mount->mount_mode, mount->blocks);
    return MountSave(library, {mount->user_id, mount->dir_name, mount->blocks, mount->mount_mode},
                     *result, library.default_title);
}

using Slot = std::optional<SaveInstance>;

// Getting and setting a parameter check the same record; setting stops short of the time.
std::int32_t ParamSlot(Library& library, const SaveDataMountPoint* mount_point,
                       SaveDataParamType type, SaveDataParamType last, const void* buffer,
                       std::uint64_t buffer_size, Slot*& slot) {
    // Returns OK with slot set to a mounted save, or the code to answer. The caller must hold the
    // library lock, and must keep it while it uses the slot.
    SAVE_DATA_NOT_INITIALIZED(library);
    // Types up to `last` are accepted, so this relies on the order of the enumeration: MTIME has
    // to stay behind USER_PARAM for setting to refuse it. The cast to unsigned makes a negative
    // value large, and it is refused as well.
    if (mount_point == nullptr || buffer == nullptr ||
        static_cast<std::uint32_t>(type) > static_cast<std::uint32_t>(last)) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    // Nothing is read or written beyond what the game says its buffer holds.
    const std::uint64_t needed = type == SaveDataParamType::ALL          ? sizeof(SaveDataParam)
                                 : type == SaveDataParamType::USER_PARAM ? sizeof(std::uint32_t)
                                 : type == SaveDataParamType::MTIME      ? sizeof(std::int64_t)
                                                                         : 1;
    // A text needs one byte, room for its NUL at least. sceSaveDataGetParam depends on this when
    // it subtracts 1 from the buffer size, which would wrap for 0.
    if (buffer_size < needed) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    LOG_DEBUG(Lib_SaveData, "called: paramType = {}", ParamTypeName(type));
    slot = FindSlot(library, MountPointText(*mount_point));
    return slot == nullptr ? ORBIS_SAVE_DATA_ERROR_NOT_MOUNTED : ORBIS_OK;
}

// Loading and saving the icon check the same record, then `body` works on the mounted save
// with the library locked.
template <typename Body>
std::int32_t OnIconSlot(const SaveDataMountPoint* mount_point, const SaveDataIcon* icon,
                        Body&& body) {
    // The lock is held until `body` returns, so the save cannot be unmounted while its icon is
    // read or written. The body must not call anything that takes the library lock again.
    Library& library = State();
    const std::lock_guard lock{library.lock};
    SAVE_DATA_NOT_INITIALIZED(library);
    if (mount_point == nullptr || icon == nullptr || icon->buf == nullptr) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    LOG_DEBUG(Lib_SaveData, "called");
    Slot* const slot = FindSlot(library, MountPointText(*mount_point));
    if (slot == nullptr) {
        return ORBIS_SAVE_DATA_ERROR_NOT_MOUNTED;
    }
    return body(**slot);
}

} // namespace

std::int32_t sceSaveDataMount(const SaveDataMount* mount, SaveDataMountResult* result) try {
    return MountOwnSave(mount, result);
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataMount2(const SaveDataMount2* mount, SaveDataMountResult* result) try {
    return MountOwnSave(mount, result);
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataTransferringMount(const SaveDataTransferringMount* mount,
                                          SaveDataMountResult* result) try {
    LOG_DEBUG(Lib_SaveData, "called");
    Library& library = State();
    const std::lock_guard lock{library.lock};
    SAVE_DATA_NOT_INITIALIZED(library);
    // Unlike the other mounts this one names its own title, so a null title is refused here
    // instead of falling back to the running game's.
    if (mount == nullptr || mount->title_id == nullptr || mount->dir_name == nullptr ||
        result == nullptr) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    const auto title = GuestName(mount->title_id);
    if (!title) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    LOG_DEBUG(Lib_SaveData, "called titleId: {}, dirName: {}", *title,
              GuestText(mount->dir_name).value_or("(too long)"));
    // Blocks can be 0 because they count only for a save that is to be created. Without a create
    // flag a missing save answers NOT_FOUND before the block count is looked at.
    return MountSave(library,
                     {mount->user_id, mount->dir_name, 0, ORBIS_SAVE_DATA_MOUNT_MODE_READ_ONLY},
                     *result, *title);
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataUmount(const SaveDataMountPoint* mount_point) try {
    LOG_DEBUG(Lib_SaveData, "called");
    return UmountSave(mount_point, false);
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataUmountWithBackup(const SaveDataMountPoint* mount_point) try {
    LOG_DEBUG(Lib_SaveData, "called");
    return UmountSave(mount_point, true);
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataGetMountInfo(const SaveDataMountPoint* mount_point,
                                     SaveDataMountInfo* info) try {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    SAVE_DATA_NOT_INITIALIZED(library);
    if (mount_point == nullptr || info == nullptr) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    LOG_DEBUG(Lib_SaveData, "called");
    auto* const slot = FindSlot(library, MountPointText(*mount_point));
    if (slot == nullptr) {
        return ORBIS_SAVE_DATA_ERROR_NOT_MOUNTED;
    }
    const auto limit = static_cast<std::uint64_t>((*slot)->BlockLimit());
    info->blocks = limit;
    // Measured anew from the folder at each call, so files the game has just written count. The
    // cost grows with the number of files in the save.
    info->free_blocks = FreeBlocks(limit, (*slot)->SaveFolder());
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataGetParam(const SaveDataMountPoint* mount_point, SaveDataParamType type,
                                 void* buffer, std::uint64_t buffer_size,
                                 std::uint64_t* got_size) try {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    Slot* slot = nullptr;
    if (const std::int32_t status = ParamSlot(library, mount_point, type, SaveDataParamType::MTIME,
                                              buffer, buffer_size, slot);
        status != ORBIS_OK) {
        return status;
    }
    const PSF& params = (*slot)->Params();
    std::uint64_t written = 0;
    switch (type) {
    case SaveDataParamType::ALL: {
        SaveDataParam param;
        ParamFromPsf(param, params);
        std::memcpy(buffer, &param, sizeof(param));
        written = sizeof(param);
        break;
    }
    case SaveDataParamType::TITLE:
    case SaveDataParamType::SUB_TITLE:
    case SaveDataParamType::DETAIL: {
        const std::string_view text = params.GetString(ParamTextKey(type)).value_or("");
        // The length that fits beside the NUL. "Chapter 1" into a buffer of 5 gives "Chap" and a
        // NUL, and 5 bytes are reported as written; into a buffer of 32 the whole text goes, and
        // 10 are reported.
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), buffer_size - 1));
        CopyText(static_cast<char*>(buffer), text, length);
        written = length + 1;
        break;
    }
    case SaveDataParamType::USER_PARAM: {
        const std::uint32_t value = params.GetInteger("SAVEDATA_LIST_PARAM").value_or(0);
        // Copied byte by byte because the game's buffer comes as a plain pointer that need not be
        // aligned for the value.
        std::memcpy(buffer, &value, sizeof(value));
        written = sizeof(value);
        break;
    }
    case SaveDataParamType::MTIME: {
        const std::int64_t value = ModificationSeconds(params);
        std::memcpy(buffer, &value, sizeof(value));
        written = sizeof(value);
        break;
    }
    }
    // The size is optional. It counts the bytes placed in the buffer, the NUL of a text included,
    // and is set only when the call succeeds.
    if (got_size != nullptr) {
        *got_size = written;
    }
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataSetParam(const SaveDataMountPoint* mount_point, SaveDataParamType type,
                                 const void* buffer, std::uint64_t buffer_size) try {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    Slot* slot = nullptr;
    if (const std::int32_t status = ParamSlot(
            library, mount_point, type, SaveDataParamType::USER_PARAM, buffer, buffer_size, slot);
        status != ORBIS_OK) {
        return status;
    }
    PSF& params = (*slot)->Params();
    // MTIME does not get this far, as ParamSlot was given USER_PARAM as the last type. The default
    // case is therefore left with the three texts.
    switch (type) {
    case SaveDataParamType::ALL: {
        SaveDataParam param;
        std::memcpy(&param, buffer, sizeof(param));
        ParamToPsf(param, params);
        break;
    }
    case SaveDataParamType::USER_PARAM: {
        std::uint32_t value = 0;
        std::memcpy(&value, buffer, sizeof(value));
        params.AddInteger("SAVEDATA_LIST_PARAM", value, true);
        break;
    }
    default: {
        const auto* const text = static_cast<const char*>(buffer);
        // The text ends at its NUL or at buffer_size, whichever comes first, so the game may pass
        // one without a NUL.
        params.AddString(
            ParamTextKey(type),
            std::string_view(text, ::strnlen(text, static_cast<std::size_t>(buffer_size))), true);
        break;
    }
    }
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataLoadIcon(const SaveDataMountPoint* mount_point, SaveDataIcon* icon) try {
    return OnIconSlot(mount_point, icon, [&](SaveInstance& slot) {
        // The absence of an icon is tested first to give it a code of its own; through LoadIcon it
        // would come out as an internal error with a line in the log.
        const auto path = slot.IconPath();
        if (!std::filesystem::exists(path)) {
            return ORBIS_SAVE_DATA_ERROR_NOT_FOUND;
        }
        return LoadIcon(*icon, path);
    });
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataSaveIcon(const SaveDataMountPoint* mount_point,
                                 const SaveDataIcon* icon) try {
    return OnIconSlot(mount_point, icon, [&](SaveInstance& slot) {
        if (slot.ReadOnly()) {
            return ORBIS_SAVE_DATA_ERROR_READ_ONLY_MOUNT;
        }
        // The smaller of the two sizes. After a load into a buffer that was too small, data_size
        // is the size of the whole icon; with 4000 there and a buffer of 1000, writing data_size
        // bytes would read past the buffer.
        const std::uint64_t size = std::min(icon->data_size, icon->buf_size);
        try {
            WriteFileDurably(slot.IconPath(), {static_cast<const std::uint8_t*>(icon->buf),
                                               static_cast<std::size_t>(size)});
        } catch (const std::filesystem::filesystem_error& e) {
            LOG_ERROR(Lib_SaveData, "{}", e.what());
            return ORBIS_SAVE_DATA_ERROR_INTERNAL;
        }
        return ORBIS_OK;
    });
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataDirNameSearch(const SaveDataDirNameSearchCond* cond,
                                      SaveDataDirNameSearchResult* result) try {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    SAVE_DATA_NOT_INITIALIZED(library);
    if (cond == nullptr || result == nullptr || cond->sort_key > 5 || cond->sort_order > 1) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    const auto title = RequestTitle(library, cond->title_id);
    // No pattern counts as an empty one and selects every save, while a pattern that is too long
    // is an error. GuestName would not do here, because a pattern is not a folder name.
    const auto pattern_text =
        cond->dir_name != nullptr ? GuestText(cond->dir_name) : std::optional<std::string_view>("");
    if (!title || !pattern_text) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    LOG_DEBUG(Lib_SaveData, "called");
    const std::uint32_t firmware = library.firmware_version;
    const auto title_folder = TitleFolder(cond->user_id, *title);
    std::error_code ec;
    // A title without a folder simply has no saves, so the answer is OK with a count of 0. This
    // has to come before the directory iterator, which throws for a folder that is not there.
    if (!std::filesystem::exists(std::filesystem::symlink_status(title_folder, ec))) {
        result->hit_num = 0;
        if (firmware >= FwSearchSetCount) {
            result->set_num = 0;
        }
        return ORBIS_OK;
    }

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(title_folder)) {
        std::string name = entry.path().filename().string();
        // Keeps only directories that have a param.sfo. Names starting with "sce_" are left out,
        // among them the save memory's own "sce_sdmemory" folders, which the game is not to see as
        // saves.
        if (!std::filesystem::is_directory(entry.path(), ec) || name.starts_with("sce_") ||
            !std::filesystem::exists(
                std::filesystem::symlink_status(ParamSfoPath(entry.path()), ec))) {
            continue;
        }
        names.push_back(std::move(name));
    }
    if (!pattern_text->empty()) {
        const std::string pattern = Common::ToLower(*pattern_text);
        // Name and pattern are both lower-cased, as MatchDirName compares bytes exactly. Filtering
        // comes before the param.sfo files are read, so saves that do not match cost no read.
        std::erase_if(names, [&pattern](const std::string& name) {
            return !MatchDirName(Common::ToLower(name), pattern);
        });
    }

    std::vector<Listed> list;
    list.reserve(names.size());
    for (std::string& name : names) {
        const auto save_folder = title_folder / name;
        Listed save;
        if (!ReadParamSfo(save.params, ParamSfoPath(save_folder))) {
            // An unreadable save is left out; the others are still listed.
            LOG_ERROR(Lib_SaveData, "Failed to read SFO: {}", ParamSfoPath(save_folder).string());
            continue;
        }
        const std::uint64_t limit = BlockLimitOf(save.params);
        save.name = std::move(name);
        save.blocks = static_cast<std::int32_t>(static_cast<std::uint32_t>(limit));
        save.free_blocks = FreeBlocks(limit, save_folder);
        list.push_back(std::move(save));
    }
    SortListed(list, cond->sort_key);
    // The reversal also turns round saves that compare equal, so a descending list is the exact
    // mirror of the ascending one.
    if (cond->sort_order == 1) {
        std::reverse(list.begin(), list.end());
    }

    // Never more entries than the game has room for. With five saves found and room for three,
    // newer games see hit_num 5 and set_num 3, and older ones, having no second number, see
    // hit_num 3.
    const std::size_t count = std::min<std::size_t>(list.size(), result->dir_names_num);
    if (firmware >= FwSearchSetCount) {
        result->hit_num = static_cast<std::uint32_t>(list.size());
        result->set_num = static_cast<std::uint32_t>(count);
    } else {
        result->hit_num = static_cast<std::uint32_t>(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        CopyText(result->dir_names[i].data, list[i].name, sizeof(SaveDataDirName) - 1);
        // The three arrays share one index, so params[i] and infos[i] belong to dir_names[i]. The
        // last two are optional and tied to different firmware versions; for games below those
        // versions the pointers are not used at all.
        if (firmware >= FwSearchSetCount && result->params != nullptr) {
            ParamFromPsf(result->params[i], list[i].params);
        }
        if (firmware >= FwNotInitialized && result->infos != nullptr) {
            result->infos[i].blocks =
                static_cast<std::uint64_t>(static_cast<std::int64_t>(list[i].blocks));
            result->infos[i].free_blocks = list[i].free_blocks;
        }
    }
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataDelete(const SaveDataDelete* del) try {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    SAVE_DATA_NOT_INITIALIZED(library);
    if (del == nullptr || del->dir_name == nullptr) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    const auto text = GuestText(del->dir_name);
    LOG_DEBUG(Lib_SaveData, "called dirName: {}", text.value_or("(too long)"));
    const auto dir_name = GuestName(del->dir_name);
    if (!dir_name || !IsPlainComponent(library.default_title)) {
        return ORBIS_SAVE_DATA_ERROR_PARAMETER;
    }
    // Under the library lock, so the save cannot be mounted between this test and the removal.
    for (const auto& slot : library.slots) {
        if (slot && slot->DirName() == *dir_name) {
            return ORBIS_SAVE_DATA_ERROR_BUSY;
        }
    }
    const auto save_folder = SaveFolder(del->user_id, library.default_title, *dir_name);
    try {
        // The folder entry itself is looked at, not what it may link to: a link that leads nowhere
        // is still removed, and remove_all deletes a link without following it. A save that does
        // not exist is no error and the call answers OK.
        if (std::filesystem::exists(std::filesystem::symlink_status(save_folder))) {
            std::filesystem::remove_all(save_folder);
        }
    } catch (const std::filesystem::filesystem_error& e) {
        LOG_ERROR(Lib_SaveData, "Failed to delete save data: {}", e.what());
        return ORBIS_SAVE_DATA_ERROR_INTERNAL;
    }
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataBackup(const SaveDataBackup* backup) try {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    BackupTarget target;
    if (const std::int32_t status = ReadBackupTarget(library, backup, target); status != ORBIS_OK) {
        return status;
    }
    LOG_DEBUG(Lib_SaveData, "called dirName: {}", target.dir_name);
    // Here user, title and directory must all match, so a save of the same name under another
    // title may stay mounted while this one is backed up.
    for (const auto& slot : library.slots) {
        if (slot && slot->UserId() == backup->user_id && slot->TitleId() == target.title &&
            slot->DirName() == target.dir_name) {
            return ORBIS_SAVE_DATA_ERROR_BUSY;
        }
    }
    // Only queues the work: OK means that the request was taken, not that the backup is done.
    Backup::NewRequest(backup->user_id, target.title, target.dir_name, SaveDataEventType::Backup);
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataCheckBackupData(const SaveDataCheckBackupData* check) try {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    BackupTarget target;
    if (const std::int32_t status = ReadBackupTarget(library, check, target); status != ORBIS_OK) {
        return status;
    }
    LOG_DEBUG(Lib_SaveData, "called with titleId={}", target.title);
    const auto save_folder = SaveFolder(check->user_id, target.title, target.dir_name);
    // Besides giving the codes for a missing or damaged backup, this makes sure that the files
    // read below belong to a backup that was found usable. The library lock is kept to the end.
    if (const std::int32_t status = BackupReachable(library, save_folder); status != ORBIS_OK) {
        return status;
    }
    const auto backup_folder = Backup::MakeBackupPath(save_folder);
    // The parameters and the icon are both optional; with neither, the call only tells whether a
    // usable backup exists. The parameters are filled in first, so they are already set if the
    // icon then fails to load.
    if (check->param != nullptr) {
        PSF params;
        if (!ReadParamSfo(params, ParamSfoPath(backup_folder))) {
            LOG_ERROR(Lib_SaveData, "Failed to read SFO at {}", backup_folder.string());
            return ORBIS_SAVE_DATA_ERROR_INTERNAL;
        }
        ParamFromPsf(*check->param, params);
    }
    if (check->icon != nullptr) {
        const auto icon_path = backup_folder / "sce_sys" / "icon0.png";
        // A backup without an icon is no error; the game's icon record is left as it was.
        if (std::filesystem::exists(icon_path)) {
            if (const std::int32_t status = LoadIcon(*check->icon, icon_path); status != ORBIS_OK) {
                return status;
            }
        }
    }
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataRestoreBackupData(const SaveDataRestoreBackupData* restore) try {
    Library& library = State();
    const std::lock_guard lock{library.lock};
    BackupTarget target;
    if (const std::int32_t status = ReadBackupTarget(library, restore, target);
        status != ORBIS_OK) {
        return status;
    }
    LOG_DEBUG(Lib_SaveData, "called dirName: {}", target.dir_name);
    const auto save_folder = SaveFolder(restore->user_id, target.title, target.dir_name);
    if (const std::int32_t status = BackupReachable(library, save_folder); status != ORBIS_OK) {
        return status;
    }
    // Runs on the calling thread with the library lock held, so the save cannot be mounted while
    // its folder is being replaced. Other calls that need the lock wait until it is done.
    return Backup::Restore(save_folder) ? ORBIS_OK : ORBIS_SAVE_DATA_ERROR_INTERNAL;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataRegisterEventCallback(SaveDataEventCallback callback, void* user_data) try {
    // Held to the end, while the library lock is needed only for the look at the flag. Terminate
    // takes the same lock before it clears the callback, so it cannot run between the flag's test
    // and the registration and leave a callback behind in a library that has stopped.
    const auto callback_lock = LockEventCallback();
    {
        Library& library = State();
        const std::lock_guard lock{library.lock};
        if (!library.initialized) {
            return NotInitializedStatus(library.firmware_version);
        }
    }
    if (callback == nullptr) {
        return ORBIS_SAVE_DATA_ERROR_PARAMETER;
    }
    SetEventCallback(callback, user_data);
    LOG_INFO(Lib_SaveData, "Registered save event callback");
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataUnregisterEventCallback(const void*) try {
    // No test for an initialised library: removing a callback that is not there does no harm, and
    // the call answers OK.
    const auto callback_lock = LockEventCallback();
    ClearEventCallback();
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataGetEventResult(const SaveDataEventParam*, SaveDataEvent* event) try {
    {
        Library& library = State();
        const std::lock_guard lock{library.lock};
        SAVE_DATA_NOT_INITIALIZED(library);
    }
    if (event == nullptr) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    // Reached only with a valid event record, so a bad pointer is refused before an event is
    // taken. NOT_FOUND is the usual answer when nothing has happened and says nothing about a
    // failure.
    const auto last = Backup::PopLastEvent();
    if (!last) {
        return ORBIS_SAVE_DATA_ERROR_NOT_FOUND;
    }
    event->type = static_cast<std::uint32_t>(last->origin);
    event->error_code = last->result;
    event->user_id = last->user_id;
    // The limits are written out as characters without the NUL: 9 for the title, 31 for the
    // directory. CopyText adds the NUL behind them, so the fields need at least 10 and 32 bytes.
    CopyText(event->title_id, last->title_id, 9);
    CopyText(event->dir_name, last->dir_name, 31);
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataGetProgress(float* progress) try {
    {
        // The lock covers the test only and is released at the end of this block; the backup's
        // progress is then read without it.
        Library& library = State();
        const std::lock_guard lock{library.lock};
        SAVE_DATA_NOT_INITIALIZED(library);
    }
    if (progress == nullptr) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    LOG_DEBUG(Lib_SaveData, "called");
    *progress = Backup::GetProgress();
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataClearProgress() try {
    {
        Library& library = State();
        const std::lock_guard lock{library.lock};
        SAVE_DATA_NOT_INITIALIZED(library);
    }
    LOG_DEBUG(Lib_SaveData, "called");
    Backup::ClearProgress();
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

namespace {

// What the save-memory exports share: the library's state read once, and the slot a record
// names (older games always use slot 0).
struct MemoryCall {
    // A copy, so it stays the same throughout the call even if another thread initialises or
    // terminates the library meanwhile.
    LibrarySnapshot library;
    std::uint32_t Slot(std::uint32_t slot_id) const {
        // With a version below 0x5000001 a slot_id of 3 becomes 0, so whatever stands in that
        // field of an older game's record does no harm.
        return library.firmware_version >= FwSaveMemorySlots ? slot_id : 0;
    }
};

// A range of the memory the game names: the offset is not negative and the end stays within
// the largest memory.
bool RangeFits(std::int64_t offset, std::uint64_t size) {
    // Subtracts instead of adding, as offset + size could wrap for a huge size and look small.
    // With the largest memory of 1073741824 bytes, offset 1073741820 takes 4 bytes but not 8, and
    // an offset right at the end takes only a size of 0. The sign is tested before the casts,
    // which would hide it.
    return offset >= 0 && static_cast<std::uint64_t>(offset) <= SaveMemory::MaxMemorySize &&
           size <= SaveMemory::MaxMemorySize - static_cast<std::uint64_t>(offset);
}

// OK for a slot whose set-up finished, else the code the call answers.
std::int32_t MemoryReady(std::uint32_t slot) {
    // The slot's presence is tested first, because SetupFailed also answers false for a slot that
    // was never set up. This is where a failed set-up takes effect: SaveMemory only keeps the
    // mark, and the calls on its slots ask here before they touch the memory.
    if (!SaveMemory::IsSaveMemorySetup(slot)) {
        LOG_INFO(Lib_SaveData, "called without save memory initialized");
        return ORBIS_SAVE_DATA_ERROR_MEMORY_NOT_READY;
    }
    if (SaveMemory::SetupFailed(slot)) {
        LOG_ERROR(Lib_SaveData, "called after the save memory set-up failed");
        return ORBIS_SAVE_DATA_ERROR_INTERNAL;
    }
    return ORBIS_OK;
}

// Declares the call's variables in the enclosing function, so unlike the macros above it cannot
// sit in a do-while, and it fits once per function at its top level. The library lock is already
// released when it ends.
#define SAVE_MEMORY_BEGIN(call)                                                                    \
    std::int32_t not_initialized_ = 0;                                                             \
    const auto snapshot_ = SnapshotForSaveMemory(not_initialized_);                                \
    if (!snapshot_) {                                                                              \
        LOG_INFO(Lib_SaveData, "called without initialize");                                       \
        return not_initialized_;                                                                   \
    }                                                                                              \
    const MemoryCall call {                                                                        \
        *snapshot_                                                                                 \
    }

// The opening of a call on one slot's save memory: `record` names the slot, `slot` is declared.
#define SAVE_MEMORY_SLOT(call, record, slot)                                                       \
    SAVE_MEMORY_BEGIN(call);                                                                       \
    if ((record) == nullptr) {                                                                     \
        SAVE_DATA_INVALID_PARAMETER();                                                             \
    }                                                                                              \
    const std::uint32_t slot = call.Slot((record)->slot_id);                                       \
    if (const std::int32_t status_ = MemoryReady(slot); status_ != ORBIS_OK) {                     \
        return status_;                                                                            \
    }

} // namespace

std::int32_t sceSaveDataSetupSaveDataMemory2(const SaveDataMemorySetup2* setup,
                                             SaveDataMemorySetupResult* result) try {
    SAVE_MEMORY_BEGIN(call);
    // The size is limited here because the memory is later allocated at the declared size. The
    // default title becomes part of the folder's path, so it has to be a plain name.
    if (setup == nullptr || setup->memory_size > SaveMemory::MaxMemorySize ||
        !IsPlainComponent(call.library.default_title)) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    LOG_DEBUG(Lib_SaveData, "called");
    const std::uint32_t firmware = call.library.firmware_version;
    const std::uint32_t slot = call.Slot(setup->slot_id);
    const auto folder = SaveMemory::MemoryFolder(setup->user_id, slot, call.library.default_title);
    // The game must not have the same folder mounted as an ordinary save, or both would write to
    // it.
    if (IsFolderMounted(folder)) {
        return ORBIS_SAVE_DATA_ERROR_BUSY;
    }
    std::uint64_t existing = 0;
    try {
        existing = SaveMemory::SetupSaveMemory(setup->user_id, slot, call.library.default_title,
                                               setup->memory_size);
        // 0 stands for a memory that has to be begun anew, including a folder that has its
        // param.sfo but no "memory.dat" yet. Parameters are set before SaveSFO so that the file
        // holds the game's values over the defaults; without an initial icon the game's default
        // one is copied.
        if (existing == 0) {
            // A new save memory; one that exists keeps its parameters and icon.
            if (firmware >= FwCreateOrOpen && setup->init_param != nullptr) {
                SaveMemory::SetParams(slot, *setup->init_param);
            }
            SaveMemory::SaveSFO(slot);
            const SaveDataIcon* icon = setup->init_icon;
            if (firmware >= FwCreateOrOpen && icon != nullptr && icon->buf != nullptr) {
                SaveMemory::SetIcon(slot, std::span(static_cast<const std::uint8_t*>(icon->buf),
                                                    static_cast<std::size_t>(icon->buf_size)));
            } else {
                SaveMemory::SetIcon(slot, std::nullopt);
            }
        }
    } catch (const std::filesystem::filesystem_error& e) {
        LOG_ERROR(Lib_SaveData, "Failed to create/load save memory: {}", e.what());
        // Marked before the dialog, which waits for the player: calls from other threads are
        // refused from now on instead of working on a half-made memory. The entry is put into the
        // table before its files are looked at, so there is one to mark when reading them fails.
        SaveMemory::MarkSetupFailed(slot);
        SaveMemory::ShowFailure(std::string("Failed to create or load save memory:\n") + e.what());
        return ORBIS_SAVE_DATA_ERROR_INTERNAL;
    }
    // Tells the game how many bytes an earlier run left; 0 for a memory that was just begun.
    if (result != nullptr && firmware >= FwCreateOrOpen) {
        result->existed_memory_size = existing;
    }
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

// The older form without slots, initial icon or result, carried out by the newer call with a
// zeroed record and so on slot 0.
std::int32_t sceSaveDataSetupSaveDataMemory(std::int32_t user_id, std::uint64_t memory_size,
                                            const SaveDataParam* param) {
    LOG_DEBUG(Lib_SaveData, "called: userId = {}, memorySize = {}", user_id, memory_size);
    SaveDataMemorySetup2 setup{};
    setup.user_id = user_id;
    setup.memory_size = memory_size;
    SaveDataMemorySetupResult result{};
    const std::int32_t status = sceSaveDataSetupSaveDataMemory2(&setup, &result);
    if (status != ORBIS_OK || param == nullptr) {
        return status;
    }
    // The parameters go through a second call because the first uses them only for a new memory
    // and from a certain firmware version on. This way they are also stored for a memory that
    // already exists. With no data in the record, "memory.dat" is not written again.
    SaveDataMemorySet2 set{};
    set.user_id = user_id;
    set.param = param;
    sceSaveDataSetSaveDataMemory2(&set);
    return status;
}

std::int32_t sceSaveDataGetSaveDataMemory2(const SaveDataMemoryGet2* get) try {
    SAVE_MEMORY_SLOT(call, get, slot);
    const SaveDataMemoryData* data = get->data;
    // A null buffer is accepted only together with a size of 0. Data and icon are checked before
    // anything is copied, so a refused call leaves the game's buffers unchanged.
    if ((data != nullptr && (!RangeFits(data->offset, data->buf_size) ||
                             (data->buf == nullptr && data->buf_size != 0))) ||
        (get->icon != nullptr && get->icon->buf == nullptr && get->icon->buf_size != 0)) {
        SAVE_DATA_INVALID_PARAMETER();
    }
    LOG_DEBUG(Lib_SaveData, "called");
    // Only a memory that cannot be loaded is an error. A range that reaches past the end copies
    // what there is, and the rest of the game's buffer keeps its old content.
    if (data != nullptr && !SaveMemory::ReadMemory(slot, data->buf, data->buf_size,
                                                   static_cast<std::uint64_t>(data->offset))
                                .has_value()) {
        return ORBIS_SAVE_DATA_ERROR_INTERNAL;
    }
    if (get->param != nullptr) {
        SaveMemory::GetParams(slot, *get->param);
    }
    if (get->icon != nullptr) {
        SaveDataIcon& icon = *get->icon;
        const auto bytes = SaveMemory::ReadIcon(slot, icon.buf_size);
        // No icon gives a size of 0 and still answers OK. The copy is skipped for 0 bytes because
        // the buffer may then be null, which memcpy does not allow.
        const std::size_t copied = bytes ? bytes->first.size() : 0;
        if (copied != 0) {
            std::memcpy(icon.buf, bytes->first.data(), copied);
        }
        icon.data_size = copied;
    }
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

// The older form with one range and no slot number, carried out by the newer call, which also does
// the checks.
std::int32_t sceSaveDataGetSaveDataMemory(std::int32_t user_id, void* buffer, std::uint64_t size,
                                          std::int64_t offset) {
    LOG_DEBUG(Lib_SaveData, "Redirecting to sceSaveDataGetSaveDataMemory2");
    SaveDataMemoryData data = SingleRange(buffer, size, offset);
    SaveDataMemoryGet2 get{};
    get.user_id = user_id;
    get.data = &data;
    return sceSaveDataGetSaveDataMemory2(&get);
}

std::int32_t sceSaveDataSetSaveDataMemory2(const SaveDataMemorySet2* set) try {
    SAVE_MEMORY_SLOT(call, set, slot);
    // Newer games count a data_num of 0 as one range, so a record with data and no number still
    // writes its first entry. For older games the field is not read.
    const std::uint32_t count = call.library.firmware_version >= FwSaveMemorySlots
                                    ? std::max<std::uint32_t>(set->data_num, 1)
                                    : 1;
    // Every range is checked before the first is written, so a refusal changes nothing.
    if (set->data != nullptr) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const SaveDataMemoryData& data = set->data[i];
            if (!RangeFits(data.offset, data.buf_size) ||
                (data.buf == nullptr && data.buf_size != 0)) {
                SAVE_DATA_INVALID_PARAMETER();
            }
        }
    }
    LOG_DEBUG(Lib_SaveData, "called");
    if (set->data != nullptr) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const SaveDataMemoryData& data = set->data[i];
            // Each range is a write of its own: the whole "memory.dat" is replaced and a backup
            // queued every time, so three ranges write the file three times. If one fails the call
            // stops there, and the ranges before it stay written.
            if (!SaveMemory::WriteMemory(slot, data.buf, data.buf_size,
                                         static_cast<std::uint64_t>(data.offset))) {
                return ORBIS_SAVE_DATA_ERROR_INTERNAL;
            }
        }
    }
    try {
        // SetParams changes only the entry in memory, and SaveSFO then puts it into param.sfo;
        // without the second step the change would be gone with the process.
        if (set->param != nullptr) {
            SaveMemory::SetParams(slot, *set->param);
            SaveMemory::SaveSFO(slot);
        }
        const SaveDataIcon* icon = set->icon;
        if (icon != nullptr && icon->buf != nullptr) {
            SaveMemory::SetIcon(slot, std::span(static_cast<const std::uint8_t*>(icon->buf),
                                                static_cast<std::size_t>(icon->buf_size)));
        }
    } catch (const std::filesystem::filesystem_error& e) {
        LOG_ERROR(Lib_SaveData, "Failed to save the save memory's parameters: {}", e.what());
        return ORBIS_SAVE_DATA_ERROR_INTERNAL;
    }
    return ORBIS_OK;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

std::int32_t sceSaveDataSetSaveDataMemory(std::int32_t user_id, const void* buffer,
                                          std::uint64_t size, std::int64_t offset) {
    LOG_DEBUG(Lib_SaveData, "Redirecting to sceSaveDataSetSaveDataMemory2");
    // The record's pointer is not const because reading shares it. Dropping the const is sound as
    // the set call only copies out of the buffer.
    SaveDataMemoryData data = SingleRange(const_cast<void*>(buffer), size, offset);
    SaveDataMemorySet2 set{};
    set.user_id = user_id;
    set.data = &data;
    return sceSaveDataSetSaveDataMemory2(&set);
}

std::int32_t sceSaveDataSyncSaveDataMemory(const SaveDataMemorySync* sync) try {
    SAVE_MEMORY_SLOT(call, sync, slot);
    LOG_DEBUG(Lib_SaveData, "called");
    // Written before the backup is queued, so the backup is asked for after the latest bytes have
    // gone to "memory.dat". Unlike the requests from single writes, this one carries an event
    // type.
    const bool persisted = SaveMemory::PersistMemory(slot);
    Backup::NewRequest(sync->user_id, call.library.default_title, SaveMemory::MemoryDirName(slot),
                       SaveDataEventType::SaveDataMemorySync);
    return persisted ? ORBIS_OK : ORBIS_SAVE_DATA_ERROR_INTERNAL;
} catch (const std::exception& e) {
    return Unexpected(__func__, e);
}

#undef SAVE_MEMORY_SLOT
#undef SAVE_MEMORY_BEGIN

// The exports that do no work of their own: each logs under its own name and answers 0.
namespace Stubs {
// Makes each stub local to this file. The names are the real export names, so the table below can
// list them like the working functions.
#define SAVE_DATA_STUB(name) static LIB_STUB(Lib_SaveData, name)
SAVE_DATA_STUB(sceSaveDataAbort)
SAVE_DATA_STUB(sceSaveDataBindPsnAccount)
SAVE_DATA_STUB(sceSaveDataBindPsnAccountForSystemBackup)
SAVE_DATA_STUB(sceSaveDataChangeDatabase)
SAVE_DATA_STUB(sceSaveDataChangeInternal)
SAVE_DATA_STUB(sceSaveDataCheckBackupDataForCdlg)
SAVE_DATA_STUB(sceSaveDataCheckBackupDataInternal)
SAVE_DATA_STUB(sceSaveDataCheckCloudData)
SAVE_DATA_STUB(sceSaveDataCheckIpmiIfSize)
SAVE_DATA_STUB(sceSaveDataCheckSaveDataBroken)
SAVE_DATA_STUB(sceSaveDataCheckSaveDataVersion)
SAVE_DATA_STUB(sceSaveDataCheckSaveDataVersionLatest)
SAVE_DATA_STUB(sceSaveDataCopy5)
SAVE_DATA_STUB(sceSaveDataCreateUploadData)
SAVE_DATA_STUB(sceSaveDataDebug)
SAVE_DATA_STUB(sceSaveDataDebugCleanMount)
SAVE_DATA_STUB(sceSaveDataDebugCompiledSdkVersion)
SAVE_DATA_STUB(sceSaveDataDebugCreateSaveDataRoot)
SAVE_DATA_STUB(sceSaveDataDebugGetThreadId)
SAVE_DATA_STUB(sceSaveDataDebugRemoveSaveDataRoot)
SAVE_DATA_STUB(sceSaveDataDebugTarget)
SAVE_DATA_STUB(sceSaveDataDelete5)
SAVE_DATA_STUB(sceSaveDataDeleteAllUser)
SAVE_DATA_STUB(sceSaveDataDeleteCloudData)
SAVE_DATA_STUB(sceSaveDataDeleteUser)
SAVE_DATA_STUB(sceSaveDataDirNameSearchInternal)
SAVE_DATA_STUB(sceSaveDataDownload)
SAVE_DATA_STUB(sceSaveDataGetAllSize)
SAVE_DATA_STUB(sceSaveDataGetAppLaunchedUser)
SAVE_DATA_STUB(sceSaveDataGetAutoUploadConditions)
SAVE_DATA_STUB(sceSaveDataGetAutoUploadRequestInfo)
SAVE_DATA_STUB(sceSaveDataGetAutoUploadSetting)
SAVE_DATA_STUB(sceSaveDataGetBoundPsnAccountCount)
SAVE_DATA_STUB(sceSaveDataGetClientThreadPriority)
SAVE_DATA_STUB(sceSaveDataGetCloudQuotaInfo)
SAVE_DATA_STUB(sceSaveDataGetDataBaseFilePath)
SAVE_DATA_STUB(sceSaveDataGetEventInfo)
SAVE_DATA_STUB(sceSaveDataGetFormat)
SAVE_DATA_STUB(sceSaveDataGetMountedSaveDataCount)
SAVE_DATA_STUB(sceSaveDataGetSaveDataCount)
SAVE_DATA_STUB(sceSaveDataGetSaveDataRootDir)
SAVE_DATA_STUB(sceSaveDataGetSaveDataRootPath)
SAVE_DATA_STUB(sceSaveDataGetSaveDataRootUsbPath)
SAVE_DATA_STUB(sceSaveDataGetSavePoint)
SAVE_DATA_STUB(sceSaveDataGetUpdatedDataCount)
SAVE_DATA_STUB(sceSaveDataInitializeForCdlg)
SAVE_DATA_STUB(sceSaveDataIsDeletingUsbDb)
SAVE_DATA_STUB(sceSaveDataIsMounted)
SAVE_DATA_STUB(sceSaveDataMount5)
SAVE_DATA_STUB(sceSaveDataMountInternal)
SAVE_DATA_STUB(sceSaveDataMountSys)
SAVE_DATA_STUB(sceSaveDataPromote5)
SAVE_DATA_STUB(sceSaveDataRebuildDatabase)
SAVE_DATA_STUB(sceSaveDataRestoreBackupDataForCdlg)
SAVE_DATA_STUB(sceSaveDataRestoreLoadSaveDataMemory)
SAVE_DATA_STUB(sceSaveDataSetAutoUploadSetting)
SAVE_DATA_STUB(sceSaveDataSetEventInfo)
SAVE_DATA_STUB(sceSaveDataSetSaveDataLibraryUser)
SAVE_DATA_STUB(sceSaveDataShutdownStart)
SAVE_DATA_STUB(sceSaveDataSupportedFakeBrokenStatus)
SAVE_DATA_STUB(sceSaveDataSyncCloudList)
SAVE_DATA_STUB(sceSaveDataUmountSys)
SAVE_DATA_STUB(sceSaveDataUpload)
SAVE_DATA_STUB(Func_02E4C4D201716422)
#undef SAVE_DATA_STUB
} // namespace Stubs

// Ties each identifier to the function that answers it, stubs and working calls alike. An
// identifier must stay with its function and be spelled exactly, letter case included, as the
// compiler cannot notice a mix-up; a newly written export needs its line here to be reachable by
// games.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    using namespace Stubs;
    const LibExports add{sym, "libSceSaveData"};
    add("dQ2GohUHXzk", sceSaveDataAbort);
    add("z1JA8-iJt3k", sceSaveDataBackup);
    add("kLJQ3XioYiU", sceSaveDataBindPsnAccount);
    add("hHHCPRqA3+g", sceSaveDataBindPsnAccountForSystemBackup);
    add("ykwIZfVD08s", sceSaveDataChangeDatabase);
    add("G0hFeOdRCUs", sceSaveDataChangeInternal);
    add("RQOqDbk3bSU", sceSaveDataCheckBackupData);
    add("rYvLW1z2poM", sceSaveDataCheckBackupDataForCdlg);
    add("v1TrX+3ZB10", sceSaveDataCheckBackupDataInternal);
    add("-eczr5e4dsI", sceSaveDataCheckCloudData);
    add("4OPOZxfVkHA", sceSaveDataCheckIpmiIfSize);
    add("1i0rfc+mfa8", sceSaveDataCheckSaveDataBroken);
    add("p6A1adyQi3E", sceSaveDataCheckSaveDataVersion);
    add("S49B+I96kpk", sceSaveDataCheckSaveDataVersionLatest);
    add("Wz-4JZfeO9g", sceSaveDataClearProgress);
    add("YbCO38BOOl4", sceSaveDataCopy5);
    add("kbIIP9aXK9A", sceSaveDataCreateUploadData);
    add("gW6G4HxBBXA", sceSaveDataDebug);
    add("bYCnxLexU7M", sceSaveDataDebugCleanMount);
    add("hVDqYB8+jkk", sceSaveDataDebugCompiledSdkVersion);
    add("K9gXXlrVLNI", sceSaveDataDebugCreateSaveDataRoot);
    add("5yHFvMwZX2o", sceSaveDataDebugGetThreadId);
    add("UGTldPVEdB4", sceSaveDataDebugRemoveSaveDataRoot);
    add("AYBQmnRplrg", sceSaveDataDebugTarget);
    add("S1GkePI17zQ", sceSaveDataDelete);
    add("SQWusLoK8Pw", sceSaveDataDelete5);
    add("pJrlpCgR8h4", sceSaveDataDeleteAllUser);
    add("fU43mJUgKcM", sceSaveDataDeleteCloudData);
    add("uZqc4JpFdeY", sceSaveDataDeleteUser);
    add("dyIhnXq-0SM", sceSaveDataDirNameSearch);
    add("xJ5NFWC3m+k", sceSaveDataDirNameSearchInternal);
    add("h1nP9EYv3uc", sceSaveDataDownload);
    add("A1ThglSGUwA", sceSaveDataGetAllSize);
    add("KuXcrMAQIMQ", sceSaveDataGetAppLaunchedUser);
    add("itZ46iH14Vs", sceSaveDataGetAutoUploadConditions);
    add("PL20kjAXZZ4", sceSaveDataGetAutoUploadRequestInfo);
    add("G12foE0S77E", sceSaveDataGetAutoUploadSetting);
    add("PzDtD6eBXIM", sceSaveDataGetBoundPsnAccountCount);
    add("tu0SDPl+h88", sceSaveDataGetClientThreadPriority);
    add("6lZYZqQPfkY", sceSaveDataGetCloudQuotaInfo);
    add("CWlBd2Ay1M4", sceSaveDataGetDataBaseFilePath);
    add("eBSSNIG6hMk", sceSaveDataGetEventInfo);
    add("j8xKtiFj0SY", sceSaveDataGetEventResult);
    add("UMpxor4AlKQ", sceSaveDataGetFormat);
    add("65VH0Qaaz6s", sceSaveDataGetMountInfo);
    add("pc4guaUPVqA", sceSaveDataGetMountedSaveDataCount);
    add("XgvSuIdnMlw", sceSaveDataGetParam);
    add("ANmSWUiyyGQ", sceSaveDataGetProgress);
    add("SN7rTPHS+Cg", sceSaveDataGetSaveDataCount);
    add("7Bt5pBC-Aco", sceSaveDataGetSaveDataMemory);
    add("QwOO7vegnV8", sceSaveDataGetSaveDataMemory2);
    add("+bRDRotfj0Y", sceSaveDataGetSaveDataRootDir);
    add("3luF0xq0DkQ", sceSaveDataGetSaveDataRootPath);
    add("DwAvlQGvf1o", sceSaveDataGetSaveDataRootUsbPath);
    add("kb24-4DLyNo", sceSaveDataGetSavePoint);
    add("OYmnApJ9q+U", sceSaveDataGetUpdatedDataCount);
    add("ZkZhskCPXFw", sceSaveDataInitialize);
    add("l1NmDeDpNGU", sceSaveDataInitialize2);
    add("TywrFKCoLGY", sceSaveDataInitialize3);
    add("g9uwUI3BlQ8", sceSaveDataInitializeForCdlg);
    add("voAQW45oKuo", sceSaveDataIsDeletingUsbDb);
    add("ieP6jP138Qo", sceSaveDataIsMounted);
    add("cGjO3wM3V28", sceSaveDataLoadIcon);
    add("32HQAQdwM2o", sceSaveDataMount);
    add("0z45PIH+SNI", sceSaveDataMount2);
    add("xz0YMi6BfNk", sceSaveDataMount5);
    add("msCER7Iibm8", sceSaveDataMountInternal);
    add("-XYmdxjOqyA", sceSaveDataMountSys);
    add("uNu7j3pL2mQ", sceSaveDataPromote5);
    add("SgIY-XYA2Xg", sceSaveDataRebuildDatabase);
    add("hsKd5c21sQc", sceSaveDataRegisterEventCallback);
    add("lU9YRFsgwSU", sceSaveDataRestoreBackupData);
    add("HuToUt1GQ8w", sceSaveDataRestoreBackupDataForCdlg);
    add("aoZKKNjlq3Y", sceSaveDataRestoreLoadSaveDataMemory);
    add("c88Yy54Mx0w", sceSaveDataSaveIcon);
    add("0VFHv-Fa4w8", sceSaveDataSetAutoUploadSetting);
    add("52pL2GKkdjA", sceSaveDataSetEventInfo);
    add("85zul--eGXs", sceSaveDataSetParam);
    add("v3vg2+cooYw", sceSaveDataSetSaveDataLibraryUser);
    add("h3YURzXGSVQ", sceSaveDataSetSaveDataMemory);
    add("cduy9v4YmT4", sceSaveDataSetSaveDataMemory2);
    add("v7AAAMo0Lz4", sceSaveDataSetupSaveDataMemory);
    add("oQySEUfgXRA", sceSaveDataSetupSaveDataMemory2);
    add("zMgXM79jRhw", sceSaveDataShutdownStart);
    add("+orZm32HB1s", sceSaveDataSupportedFakeBrokenStatus);
    add("LMSQUTxmGVg", sceSaveDataSyncCloudList);
    add("wiT9jeC7xPw", sceSaveDataSyncSaveDataMemory);
    add("yKDy8S5yLA0", sceSaveDataTerminate);
    add("WAzWTZm1H+I", sceSaveDataTransferringMount);
    add("BMR4F-Uek3E", sceSaveDataUmount);
    add("2-8NWLS8QSA", sceSaveDataUmountSys);
    add("VwadwBBBJ80", sceSaveDataUmountWithBackup);
    add("v-AK1AxQhS0", sceSaveDataUnregisterEventCallback);
    add("COwz3WBj+5s", sceSaveDataUpload);
    add("AuTE0gFxZCI", Func_02E4C4D201716422);
}

} // namespace Libraries::SaveData
