// Trophy contexts and handles. Game threads call these exports at once, so one mutex guards both
// tables and every context record.
#include <array>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_trophy/np_trophy.h"

namespace Libraries::Np::NpTrophy {

namespace fs = std::filesystem;

namespace {

// Ids are slot index + 1. A new entry takes the most recently freed slot, else the lowest one
// never used.
template <std::size_t N>
class IdTable {
public:
    // Without this call the free list would start empty and a new table would report itself full.
    IdTable() {
        Clear();
    }
    void Clear() {
        used.fill(false);
        keys.fill(0);
        free_slots.clear();
        // Counts down so that slot 0 ends up at the back, where Take looks first: with N = 4 the
        // list is 3, 2, 1, 0 and the first ids given out are 1, 2, 3, 4.
        for (std::size_t i = N; i > 0; --i) {
            free_slots.push_back(static_cast<std::uint32_t>(i - 1));
        }
    }
    bool Full() const {
        return free_slots.empty();
    }
    // The table must not be full, since back() on an empty vector is undefined; callers check
    // Full() under the same lock. If ids 1 and then 2 are released, the next two calls give 2 and
    // then 1.
    std::int32_t Take(std::uint64_t key) {
        const std::uint32_t slot = free_slots.back();
        free_slots.pop_back();
        used[slot] = true;
        keys[slot] = key;
        return static_cast<std::int32_t>(slot + 1);
    }
    // Takes any number a game may pass. The test against 1 comes first, so 0 and negative ids
    // never reach the cast or the array index.
    bool Live(std::int32_t id) const {
        return id >= 1 && static_cast<std::size_t>(id) <= N && used[id - 1];
    }
    // The id must be live: the index is not checked, and a released slot still holds its old key.
    std::uint64_t Key(std::int32_t id) const {
        return keys[id - 1];
    }
    // The id must be live. Releasing it twice would put its slot on the list twice, and two later
    // entries would share one id.
    void Release(std::int32_t id) {
        used[id - 1] = false;
        free_slots.push_back(static_cast<std::uint32_t>(id - 1));
    }

private:
    std::array<bool, N> used{};
    std::array<std::uint64_t, N> keys{};
    // Holds exactly the slots whose `used` flag is false, each once.
    std::vector<std::uint32_t> free_slots;
};

// Each live context has one entry in `records`, found by the key stored in its slot, so the two
// are added and removed together. Handles carry no data, and their key is 0.
struct Library {
    std::mutex mutex;
    IdTable<MaxContexts> contexts;
    IdTable<MaxHandles> handles;
    std::unordered_map<std::uint64_t, TrophyContext> records;
};

// Built on the first call; the language makes that initialization happen once even when several
// threads arrive together.
Library& Lib() {
    static Library library;
    return library;
}

// The label fills the upper 32 bits and the user id the lower ones, so no two pairs share a key:
// user 1000 with label 2 gives 8589935592. The cast to unsigned keeps a negative id from spreading
// its sign into the label's half.
constexpr std::uint64_t ContextKey(std::int32_t user_id, std::uint32_t service_label) {
    return static_cast<std::uint32_t>(user_id) | (std::uint64_t{service_label} << 32);
}

std::int32_t ConsoleLanguage() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->general.console_language.Get(settings->config_mode);
}

// Registration up to the platinum check, under the tables' mutex; `out` is the registered
// record.
std::int32_t RegisterLocked(std::int32_t context, std::int32_t handle, TrophyContext& out) {
    Library& lib = Lib();
    std::scoped_lock lock{lib.mutex};
    if (!lib.contexts.Live(context)) {
        return ErrorInvalidContext;
    }
    if (!lib.handles.Live(handle)) {
        return ErrorInvalidHandle;
    }
    // The lookup cannot fail for a live context. This is a reference, so the assignments below
    // change the stored record.
    TrophyContext& record = lib.records.at(lib.contexts.Key(context));
    if (record.registered) {
        return ErrorContextAlreadyRegistered;
    }
    const auto& comm_ids = Common::ElfInfo::Instance().trophy_np_comm_ids;
    const auto found = comm_ids.find(static_cast<int>(record.service_label));
    // A label above INT32_MAX turns negative in the cast used for the lookup (0xFFFFFFFF becomes
    // -1), so it is refused whatever the lookup found.
    if (record.service_label > static_cast<std::uint32_t>(INT32_MAX) || found == comm_ids.end()) {
        LOG_ERROR(Lib_NpTrophy, "No npCommId found for trophy index/service_label: {}",
                  record.service_label);
        return ErrorNoCommId;
    }
    const fs::path& trophy_folder = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
    const std::string& comm_id = found->second;
    const fs::path unlock_state_file = trophy_folder / (comm_id + ".xml");
    const fs::path xml_folder = trophy_folder / comm_id / "Xml";
    // Refused here, once: a context whose unlocks cannot be recorded would tell the game each
    // one was saved, or refuse each one.
    std::string why;
    // This takes the unlock-state file's lock while the tables' mutex is held. Code that holds a
    // file lock must therefore not call anything that takes the tables' mutex, or two threads
    // could wait on each other. The record is still unchanged here, so a refused context can be
    // registered again later.
    if (!ReadyUnlockState(unlock_state_file, xml_folder, why)) {
        LOG_ERROR(Lib_NpTrophy, "Context {} is not registered: no unlock state from {}: {}",
                  context, (xml_folder / "TROPCONF.XML").string(), why);
        return ErrorFileOpen;
    }
    record.unlock_state_file = unlock_state_file;
    record.xml_folder = xml_folder;
    record.icons_folder = trophy_folder / comm_id / "Icons";
    // The language is read once, at registration; a later change of the setting does not reach
    // this context.
    record.trophy_text_file = TrophyTextFile(record.xml_folder, ConsoleLanguage());
    std::error_code ec;
    // With the error code argument a failed check counts as "not there" instead of throwing.
    // Missing text is logged and does not stop the registration.
    if (!fs::exists(record.trophy_text_file, ec)) {
        LOG_ERROR(Lib_NpTrophy, "Could not find trophy files.");
    }
    record.registered = true;
    LOG_INFO(Lib_NpTrophy, "Context {} registered", context);
    out = record;
    return 0;
}

} // namespace

// The full table is checked before the duplicate, so with 8 live contexts even an existing user
// and label pair gets ErrorExceedsMaxContexts.
std::int32_t sceNpTrophyCreateContext(std::int32_t* context, std::int32_t user_id,
                                      std::uint32_t service_label, std::uint64_t options) {
    // A user id below 0 names no user (-1 is the console's "no user").
    if (!GuestRecordWritable(context) || options != 0 || user_id < 0) {
        return ErrorInvalidArgument;
    }
    Library& lib = Lib();
    std::scoped_lock lock{lib.mutex};
    if (lib.contexts.Full()) {
        return ErrorExceedsMaxContexts;
    }
    const std::uint64_t key = ContextKey(user_id, service_label);
    if (lib.records.contains(key)) {
        return ErrorContextAlreadyExists;
    }
    const std::int32_t id = lib.contexts.Take(key);
    TrophyContext record;
    record.context_id = id;
    record.service_label = service_label;
    record.user_id = user_id;
    lib.records.emplace(key, std::move(record));
    *context = id;
    LOG_INFO(Lib_NpTrophy, "New context = {}, user_id = {} service label = {}", id, user_id,
             service_label);
    return 0;
}

std::int32_t sceNpTrophyCreateHandle(std::int32_t* handle) {
    if (!GuestRecordWritable(handle)) {
        return ErrorInvalidArgument;
    }
    Library& lib = Lib();
    std::scoped_lock lock{lib.mutex};
    if (lib.handles.Full()) {
        return ErrorExceedsMaxHandles;
    }
    const std::int32_t id = lib.handles.Take(0);
    *handle = id;
    LOG_INFO(Lib_NpTrophy, "New handle = {}", id);
    return 0;
}

// Frees both the id and the user and label pair, which can then be created again. Copies of the
// record handed out earlier stay usable.
std::int32_t sceNpTrophyDestroyContext(std::int32_t context) {
    LOG_INFO(Lib_NpTrophy, "Destroyed Context {}", context);
    Library& lib = Lib();
    std::scoped_lock lock{lib.mutex};
    if (!lib.contexts.Live(context)) {
        return ErrorInvalidContext;
    }
    lib.records.erase(lib.contexts.Key(context));
    lib.contexts.Release(context);
    return 0;
}

std::int32_t sceNpTrophyDestroyHandle(std::int32_t handle) {
    if (handle == -1) {
        return ErrorInvalidHandle;
    }
    Library& lib = Lib();
    std::scoped_lock lock{lib.mutex};
    if (!lib.handles.Live(handle)) {
        LOG_ERROR(Lib_NpTrophy, "Invalid handle {}", handle);
        return ErrorInvalidHandle;
    }
    lib.handles.Release(handle);
    LOG_INFO(Lib_NpTrophy, "Handle {} destroyed", handle);
    return 0;
}

// RegisterLocked answers 0 on success, so any other value is passed straight back to the game.
std::int32_t sceNpTrophyRegisterContext(std::int32_t context, std::int32_t handle,
                                        std::uint64_t options) {
    if (options != 0) {
        return ErrorInvalidArgument;
    }
    if (context == -1) {
        return ErrorInvalidContext;
    }
    if (handle == -1) {
        return ErrorInvalidHandle;
    }
    // A copy of its own, which stays valid if another thread destroys the context during the file
    // work.
    TrophyContext registered;
    if (const std::int32_t refused = RegisterLocked(context, handle, registered)) {
        return refused;
    }
    // The file work runs without the tables' mutex, so other contexts' calls go on meanwhile.
    CheckAndUnlockPlatinum(registered);
    // Comes after the platinum check, so a platinum marked there is already in the file the sync
    // works from.
    StartTrophySync(registered);
    return 0;
}

// The context may not be registered yet, in which case its paths are empty; callers that need the
// files must look at `registered`.
std::optional<TrophyContext> FindContext(std::int32_t context) {
    Library& lib = Lib();
    std::scoped_lock lock{lib.mutex};
    if (!lib.contexts.Live(context)) {
        return std::nullopt;
    }
    return lib.records.at(lib.contexts.Key(context));
}

// Tells the state at the time of the call only; another thread may destroy the handle right
// afterwards.
bool HandleIsLive(std::int32_t handle) {
    Library& lib = Lib();
    std::scoped_lock lock{lib.mutex};
    return lib.handles.Live(handle);
}

// Ids start from 1 again afterwards. Trophy files on disk are not touched.
void ResetForTest() {
    Library& lib = Lib();
    std::scoped_lock lock{lib.mutex};
    lib.contexts.Clear();
    lib.handles.Clear();
    lib.records.clear();
}

} // namespace Libraries::Np::NpTrophy
