// The game's trophy unlock: recorded in the unlock-state file under the file's lock, with the
// platinum when this unlock completes its set, and mirrored to the online service once saved.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/logging/log.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "core/libraries/np/np_trophy/trophy_document.h"
#include "core/libraries/np/np_trophy/trophy_ui.h"

namespace Libraries::Np::NpTrophy {

namespace {

// Whole seconds since the system clock's epoch, the unit in which unlocks are stored in the file
// and reported online.
std::uint64_t UnlockTime() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// Tells whether a trophy counts towards the platinum: it has a pid other than -1 and is not the
// platinum itself. A gold trophy with pid 0 is linked; one with pid -1 or no pid is not.
bool IsLinked(pugi::xml_node trophy) {
    return std::string_view(trophy.attribute("ttype").value()) != "P" &&
           trophy.attribute("pid").as_int(-1) != -1;
}

// Only builds the path and does not look whether the file exists. The name pattern must match the
// one sceNpTrophyGetTrophyIcon reads.
std::filesystem::path IconFile(const TrophyContext& record, std::int32_t id) {
    return record.icons_folder / fmt::format("TROP{:03d}.PNG", id);
}

// The name the trophy text file gives the trophy, when it was loaded and has one; else the
// unlock-state file's.
std::string FindTrophyName(const pugi::xml_document* texts, pugi::xml_node trophy) {
    if (texts != nullptr) {
        const std::int32_t id = trophy.attribute("id").as_int(-1);
        for (pugi::xml_node text : texts->child("trophyconf").children("trophy")) {
            if (text.attribute("id").as_int(-1) == id) {
                const std::string name = text.child("name").text().get();
                if (!name.empty()) {
                    return name;
                }
                // Ids are taken as unique: once the trophy is found with an empty name the search
                // ends and the unlock-state file's name is used.
                break;
            }
        }
    }
    return trophy.child("name").text().get();
}

} // namespace

// Grants a platinum whose linked trophies are all unlocked while it is still locked.
// ApplyServerTrophies can leave such a state, since it marks trophies without looking at the
// platinum. Each early return leaves the file as it was.
void CheckAndUnlockPlatinum(const TrophyContext& record) {
    const std::filesystem::path& file = record.unlock_state_file;
    // Held until the function returns, so the state the decision rests on is still the file's
    // state when it is saved.
    std::scoped_lock lock{UnlockStateFileLock(file)};
    pugi::xml_document document;
    if (!LoadTrophyDocument(file, document)) {
        LOG_DEBUG(Lib_NpTrophy, "Startup platinum check skipped: could not load {}", file.string());
        return;
    }
    const pugi::xml_node root = document.child("trophyconf");
    if (!root) {
        LOG_WARNING(Lib_NpTrophy, "Startup platinum check skipped: missing trophyconf in {}",
                    file.string());
        return;
    }
    pugi::xml_node platinum;
    std::uint32_t linked = 0;
    std::uint32_t unlocked_linked = 0;
    for (pugi::xml_node trophy : root.children("trophy")) {
        if (std::string_view(trophy.attribute("ttype").value()) == "P") {
            platinum = trophy;
        } else if (IsLinked(trophy)) {
            ++linked;
            unlocked_linked += trophy.attribute("unlockstate").as_bool() ? 1 : 0;
        }
    }
    // With 12 linked trophies, 12 unlocked ones go on and 11 return. The test for zero matters
    // because 0 == 0 would otherwise grant the platinum of a set that links nothing to it.
    if (!platinum || linked == 0 || unlocked_linked != linked ||
        platinum.attribute("unlockstate").as_bool()) {
        return;
    }
    const std::int32_t id = platinum.attribute("id").as_int(-1);
    // The id goes into the icon's name and the online report, so a missing or out-of-range one
    // stops here, before anything is marked.
    if (id < 0 || id > 127) {
        LOG_WARNING(Lib_NpTrophy, "Startup platinum check found invalid trophy id {}", id);
        return;
    }
    const std::uint64_t now = UnlockTime();
    MarkUnlocked(platinum, now);
    // Saved before the pop-up and the report, so neither can announce a platinum the file does not
    // hold.
    if (!SaveTrophyDocument(file, document)) {
        LOG_ERROR(Lib_NpTrophy, "Failed to save startup platinum unlock to {}", file.string());
        return;
    }
    pugi::xml_document texts;
    // The text file serves only the name in the pop-up; if it fails to load, FindTrophyName falls
    // back to the unlock-state file.
    const bool have_texts = LoadTrophyDocument(record.trophy_text_file, texts);
    ShowTrophyPopup(IconFile(record, id), FindTrophyName(have_texts ? &texts : nullptr, platinum),
                    "P");
    NpHandler::Instance().ReportTrophyUnlock(record.user_id, record.service_label, id, now);
    // `linked` fills both numbers because this point is reached only when the unlocked count
    // equals it.
    LOG_INFO(Lib_NpTrophy,
             "Unlocked platinum trophy {} on startup ({}/{} base-game trophies unlocked)", id,
             linked, linked);
}

// Builds the list of unlocks that StartTrophySync hands to the online service. An unreadable file
// gives an empty list, the same as a file with nothing unlocked.
std::vector<TrophySyncEntry> CollectLocalUnlocks(const std::filesystem::path& file) {
    std::vector<TrophySyncEntry> rows;
    pugi::xml_document document;
    if (!LoadTrophyDocument(file, document)) {
        return rows;
    }
    for (pugi::xml_node trophy : document.child("trophyconf").children("trophy")) {
        if (!trophy.attribute("unlockstate").as_bool()) {
            continue;
        }
        const std::int32_t id = trophy.attribute("id").as_int(-1);
        // A trophy without an id could not be matched to anything on the other side, so it is left
        // out.
        if (id == -1) {
            continue;
        }
        rows.push_back({id, trophy.attribute("timestamp").as_ullong(0)});
    }
    return rows;
}

std::uint32_t ApplyServerTrophies(const std::filesystem::path& file,
                                  const std::vector<TrophySyncEntry>& rows) {
    // With nothing to merge, the lock is not taken and the file is not read.
    if (rows.empty()) {
        return 0;
    }
    // The same lock as the game's unlocks, so a merge and an unlock never lose each other's marks.
    std::scoped_lock lock{UnlockStateFileLock(file)};
    pugi::xml_document document;
    if (!LoadTrophyDocument(file, document)) {
        LOG_WARNING(Lib_NpTrophy, "ApplyServerTrophies: failed to load {}", file.string());
        return 0;
    }
    std::uint32_t changed = 0;
    for (pugi::xml_node trophy : document.child("trophyconf").children("trophy")) {
        // Local unlocks win: a trophy unlocked here at 1000 keeps that time even if the row says
        // 2000. Merging only ever adds unlocks.
        if (trophy.attribute("unlockstate").as_bool()) {
            continue;
        }
        const std::int32_t id = trophy.attribute("id").as_int(-1);
        // The loop runs over the file's trophies, so rows with an id the file lacks are ignored,
        // and of two rows with the same id the first counts.
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [id](const TrophySyncEntry& r) { return r.trophy_id == id; });
        if (row == rows.end()) {
            continue;
        }
        MarkUnlocked(trophy, row->timestamp);
        ++changed;
    }
    // Nothing new means no write, so repeating a sync with the same rows leaves the file alone.
    if (changed != 0) {
        SaveTrophyDocument(file, document);
    }
    return changed;
}

void StartTrophySync(const TrophyContext& record) {
    // Owns only the path: the context may be gone when the answer comes.
    auto merge = [file = record.unlock_state_file](const std::vector<TrophySyncEntry>& rows) {
        if (const std::uint32_t applied = ApplyServerTrophies(file, rows); applied != 0) {
            LOG_INFO(Lib_NpTrophy, "Applied {} trophies from vosNet", applied);
        }
    };
    // Local unlocks are gathered now and travel with the request; the rows that come back go
    // through `merge` into the same file.
    NpHandler::Instance().SyncTrophies(record.user_id, record.service_label,
                                       CollectLocalUnlocks(record.unlock_state_file),
                                       std::move(merge));
}

// Refusals come in a fixed order: the ids by value, the output pointer, then the context and
// handle by lookup, and last what the file says. The lock is taken only after the checks that need
// no file.
std::int32_t sceNpTrophyUnlockTrophy(std::int32_t context, std::int32_t handle,
                                     std::int32_t trophy_id, std::int32_t* platinum_id) {
    LOG_INFO(Lib_NpTrophy, "Unlocking trophy id {}", trophy_id);
    if (context == -1) {
        return ErrorInvalidContext;
    }
    if (handle == -1) {
        return ErrorInvalidHandle;
    }
    // The cast folds both bounds into one test: -1 becomes 4294967295, which is above 127.
    if (static_cast<std::uint32_t>(trophy_id) > 127) {
        return ErrorInvalidTrophyId;
    }
    if (!GuestRecordWritable(platinum_id)) {
        return ErrorInvalidArgument;
    }
    const auto record = FindContext(context);
    if (!record) {
        return ErrorInvalidContext;
    }
    if (!HandleIsLive(handle)) {
        return ErrorInvalidHandle;
    }
    if (!record->registered) {
        return ErrorContextNotRegistered;
    }

    // From the first read to the save, so no other unlock or merge slips in between.
    std::scoped_lock lock{UnlockStateFileLock(record->unlock_state_file)};
    pugi::xml_document first;
    std::string why;
    const TrophyRead read = ReadTrophyDocument(record->unlock_state_file, first, &why);
    // An unlock that cannot be recorded is refused: a game told it was saved never asks again.
    // A file that is gone, broken or no file at all starts again from the title's configuration,
    // what is there kept aside.
    bool rebuilt = false;
    if (read != TrophyRead::Loaded) {
        LOG_ERROR(Lib_NpTrophy, "Failed to parse user trophy xml : {}", why);
        // The one failed outcome that is not rebuilt: the unlock is refused and the file left as
        // it is, so no existing unlocks are replaced.
        if (read == TrophyRead::Unusable) {
            return ErrorFileOpen;
        }
        // The order matters: the load reads the file that the restart has just put in place.
        // Whichever of the two fails leaves its reason in `why`.
        if (!RestartUnlockState(record->unlock_state_file, record->xml_folder, why) ||
            !LoadTrophyDocument(record->unlock_state_file, first, &why)) {
            LOG_ERROR(Lib_NpTrophy, "The unlock state cannot start again from {}: {}",
                      (record->xml_folder / "TROPCONF.XML").string(), why);
            return ErrorFileOpen;
        }
        rebuilt = true;
    }
    // Done before the platinum is looked at, so asking for an unlocked platinum reports it as
    // already unlocked, and only a locked one gets ErrorPlatinumCannotUnlock.
    for (pugi::xml_node trophy : first.child("trophyconf").children("trophy")) {
        if (trophy.attribute("id").as_int(-1) == trophy_id &&
            trophy.attribute("unlockstate").as_bool()) {
            LOG_INFO(Lib_NpTrophy, "Trophy already unlocked");
            return ErrorTrophyAlreadyUnlocked;
        }
    }
    pugi::xml_document document;
    // After a rebuild the document just loaded is copied instead of read again. Otherwise the file
    // is read a second time, and a failure there has its own code, ErrorReread.
    if (rebuilt) {
        document.reset(first);
    } else if (!LoadTrophyDocument(record->unlock_state_file, document, &why)) {
        LOG_ERROR(Lib_NpTrophy, "Failed to parse trophy xml : {}", why);
        return ErrorReread;
    }
    pugi::xml_document texts;
    // Needed only for the names in the pop-ups, so a failure is logged and the unlock goes on.
    const bool have_texts = LoadTrophyDocument(record->trophy_text_file, texts, &why);
    if (!have_texts) {
        LOG_ERROR(Lib_NpTrophy, "Failed to parse localized trophy xml : {}",
                  record->trophy_text_file.string());
    }
    *platinum_id = -1;

    // Both nodes are handles into `document`, so it must stay alive until the pop-ups below have
    // read their names and type.
    pugi::xml_node platinum;
    pugi::xml_node target;
    std::uint32_t linked = 0;
    std::uint32_t unlocked_linked = 0;
    bool target_linked = false;
    for (pugi::xml_node trophy : document.child("trophyconf").children("trophy")) {
        const std::int32_t id = trophy.attribute("id").as_int(-1);
        const bool is_platinum = std::string_view(trophy.attribute("ttype").value()) == "P";
        const bool is_target = id == trophy_id;
        if (is_platinum) {
            platinum = trophy;
            if (is_target) {
                return ErrorPlatinumCannotUnlock;
            }
        } else if (IsLinked(trophy)) {
            // The target was found locked above, so unlocked_linked does not include it;
            // target_linked remembers whether it has to be added.
            ++linked;
            if (trophy.attribute("unlockstate").as_bool()) {
                ++unlocked_linked;
            }
            target_linked = target_linked || is_target;
        }
        if (is_target) {
            target = trophy;
        }
    }
    if (!target) {
        return ErrorInvalidTrophyId;
    }
    const std::uint64_t now = UnlockTime();
    // With 10 linked trophies and 9 unlocked, a linked target gives 9 + 1 == 10 and the platinum
    // follows; an unlinked one gives 9 + 0 and it does not. If all 10 are unlocked while the
    // platinum is still locked, any unlinked unlock brings it too.
    const bool platinum_follows = platinum && !platinum.attribute("unlockstate").as_bool() &&
                                  linked > 0 && unlocked_linked + (target_linked ? 1 : 0) == linked;
    const std::int32_t platinum_trophy =
        platinum_follows ? platinum.attribute("id").as_int(-1) : -1;

    // The document read under the lock is the file's: marked and saved without a third read.
    // Nothing is shown or mirrored for an unlock the file does not hold.
    if (!ApplyUnlockToDocument(record->unlock_state_file, document, trophy_id, now,
                               platinum_follows, platinum_trophy, now)) {
        LOG_ERROR(Lib_NpTrophy, "Trophy {} could not be saved to {}", trophy_id,
                  record->unlock_state_file.string());
        // *platinum_id still holds -1 here, so the game is not told of a platinum that was not
        // saved.
        return ErrorFileOpen;
    }
    LOG_INFO(Lib_NpTrophy, "Trophy {} successfully saved.", trophy_id);
    *platinum_id = platinum_trophy;

    // Shown once saved, so the pop-up never tells of an unlock the file lost.
    const pugi::xml_document* names = have_texts ? &texts : nullptr;
    ShowTrophyPopup(IconFile(*record, trophy_id), FindTrophyName(names, target),
                    target.attribute("ttype").value());
    // The platinum was marked in the same save as the trophy; only its pop-up is held back, so
    // that it follows the trophy's own.
    if (platinum_follows) {
        StartDelayedPlatinumPopup(IconFile(*record, platinum_trophy),
                                  FindTrophyName(names, platinum));
    }

    NpHandler& handler = NpHandler::Instance();
    // Reported in the order earned, the trophy and then its platinum, both with the same `now`
    // that went into the file.
    handler.ReportTrophyUnlock(record->user_id, record->service_label, trophy_id, now);
    if (platinum_follows) {
        handler.ReportTrophyUnlock(record->user_id, record->service_label, platinum_trophy, now);
    }
    return 0;
}

} // namespace Libraries::Np::NpTrophy
