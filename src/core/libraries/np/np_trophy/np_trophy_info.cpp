// The game's questions about a registered context's trophy set, answered afresh from the trophy
// files at each call: texts from the trophy text file, grades, groups, states and counts from the
// unlock-state file, icons from the title's "Icons" folder.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "core/libraries/np/np_trophy/trophy_document.h"
#include "core/memory.h"

namespace Libraries::Np::NpTrophy {

namespace fs = std::filesystem;

namespace {

// At most size - 1 bytes and a zero, the rest of the field zeroed.
template <std::size_t N>
void CopyText(char (&field)[N], const char* text) {
    // One byte is held back for the zero: in a field of 8 bytes, "Champion" has 8 letters, so 7
    // are copied and the last byte ends the text.
    const std::size_t length = std::min(std::strlen(text), N - 1);
    std::memcpy(field, text, length);
    // length is at most N - 1, so at least the last byte is cleared here and the field is
    // terminated even when the text was cut.
    std::memset(field + length, 0, N - length);
}

// Copies the text of `element`'s child `name` when that child exists.
template <std::size_t N>
void CopyChildText(char (&field)[N], pugi::xml_node element, const char* name) {
    // A missing child leaves the field as it was, while a child that exists but is empty clears
    // it, because pugixml gives "" for its text.
    if (const pugi::xml_node child = element.child(name)) {
        CopyText(field, child.text().get());
    }
}

// Accepts a guest record only when its size field holds exactly this record's size. The
// writability check must stay first: it guards the read of record->size.
template <typename Record>
bool RecordIsValid(Record* record) {
    return GuestRecordWritable(record) && record->size == sizeof(Record);
}

// Tallies trophies by the grade number that TrophyGradeFromLetter gives. Slot 0 collects trophies
// with an unknown letter; they count in the totals but WriteTo has no field for them, so total can
// exceed the sum of the four grades.
struct Counts {
    std::uint32_t total = 0;
    std::uint32_t by_grade[5] = {};
    std::uint32_t unlocked = 0;
    std::uint32_t unlocked_by_grade[5] = {};

    void Add(pugi::xml_node trophy) {
        const char* type = trophy.attribute("ttype").value();
        // A missing attribute reads as "" in pugixml, so type[0] is a zero byte and gives grade 0.
        // Grades run from 0 to 4 and so always fit the five slots.
        const std::uint32_t grade = TrophyGradeFromLetter(type[0]);
        ++total;
        ++by_grade[grade];
        if (trophy.attribute("unlockstate").as_bool()) {
            ++unlocked;
            ++unlocked_by_grade[grade];
        }
    }
    // Rounds down, so 2 of 3 unlocked gives 200 / 3 = 66 and 100 appears only when everything is
    // unlocked. An empty set gives 0 instead of a division by zero.
    std::uint32_t Percent() const {
        return total == 0 ? 0 : unlocked * 100u / total;
    }
    // The game and group records name their counts alike.
    template <typename Details, typename Data>
    void WriteTo(Details& details, Data& data) const {
        // The slot numbers must stay in step with TrophyGradeFromLetter: 1 platinum, 2 gold, 3
        // silver, 4 bronze.
        details.trophy_count = total;
        details.platinum_count = by_grade[1];
        details.gold_count = by_grade[2];
        details.silver_count = by_grade[3];
        details.bronze_count = by_grade[4];
        data.unlocked_count = unlocked;
        data.unlocked_platinum = unlocked_by_grade[1];
        data.unlocked_gold = unlocked_by_grade[2];
        data.unlocked_silver = unlocked_by_grade[3];
        data.unlocked_bronze = unlocked_by_grade[4];
        data.progress_percent = Percent();
    }
};

// Safe to index without a null check, since pugixml returns an empty string for a missing
// attribute.
bool HasType(pugi::xml_node trophy) {
    return trophy.attribute("ttype").value()[0] != '\0';
}

// The range points into `doc`, which must outlive the loop over it. Without a trophyconf element
// the range is simply empty, so callers need no check of their own.
pugi::xml_object_range<pugi::xml_named_node_iterator> Trophies(const pugi::xml_document& doc) {
    return doc.child("trophyconf").children("trophy");
}

// The shared first checks of the game and group queries after their log line.
std::int32_t CheckInfoIds(std::int32_t context, std::int32_t handle) {
    // Compares with -1 and nothing more; whether the context really exists is settled later by
    // RegisteredContext. The context is judged first, so a call with both ids at -1 gets
    // ErrorInvalidContext.
    if (context == -1) {
        return ErrorInvalidContext;
    }
    return handle == -1 ? ErrorInvalidHandle : 0;
}

// The context's record when it is live and registered, else the code to return; a call with a
// handle has the handle checked between the two.
std::int32_t RegisteredContext(std::int32_t context, TrophyContext& record,
                               std::optional<std::int32_t> handle = std::nullopt) {
    // The order decides which code a call with several faults gets: unknown context, then handle,
    // then missing registration. `record` is filled only when 0 is returned.
    auto found = FindContext(context);
    if (!found) {
        return ErrorInvalidContext;
    }
    if (handle && (*handle == -1 || !HandleIsLive(*handle))) {
        return ErrorInvalidHandle;
    }
    if (!found->registered) {
        return ErrorContextNotRegistered;
    }
    record = std::move(*found);
    return 0;
}

// What the game, group and trophy queries read: the context's record and its text file.
struct Query {
    TrophyContext record;
    pugi::xml_document texts;
};

// The checks that follow the log line of the game, group and trophy queries, and the load of the
// text file (`load_failure` with the reason when it fails): nothing to go on, else the status to
// return.
template <typename Details, typename Data>
std::optional<std::int32_t> OpenQuery(std::int32_t context, std::int32_t handle,
                                      bool trophy_id_valid, Details* details, Data* data,
                                      Query& query, fmt::format_string<std::string> load_failure) {
    TrophyContext& record = query.record;
    // Every refusal code is nonzero and 0 means passed, which is what lets the condition both hold
    // and test the status.
    if (const std::int32_t refused = CheckInfoIds(context, handle)) {
        return refused;
    }
    // The caller judges the trophy id beforehand but it is reported here, after the context and
    // handle ids and before the records. Queries without a trophy id pass true.
    if (!trophy_id_valid) {
        return ErrorInvalidTrophyId;
    }
    if (!RecordIsValid(details) || !RecordIsValid(data)) {
        return ErrorInvalidArgument;
    }
    if (const std::int32_t refused = RegisteredContext(context, record)) {
        return refused;
    }
    std::string why;
    if (!LoadTrophyDocument(record.trophy_text_file, query.texts, &why)) {
        LOG_ERROR(Lib_NpTrophy, fmt::runtime(load_failure), why);
        // An unreadable text file ends the query with status 0 and both records as the game passed
        // them. This is why the result is an optional: 0 is a status to return, and only nullopt
        // means go on.
        return 0;
    }
    return std::nullopt;
}

// Reads at most *size bytes of the icon into `buffer`, or with a null buffer stores its size;
// `not_opened` with the path when the file does not open.
std::int32_t ReadIcon(const fs::path& path, void* buffer, std::uint64_t* size,
                      fmt::format_string<std::string> not_opened) {
    const Common::FS::OpenedFile file = Common::FS::OpenRegularFile(path, O_RDONLY);
    if (file.fd < 0) {
        LOG_ERROR(Lib_NpTrophy, fmt::runtime(not_opened), path.string());
        return ErrorFileOpen;
    }
    // Kept in a variable rather than returned early, so that each path after the open reaches the
    // close below.
    std::int32_t status = 0;
    if (buffer == nullptr) {
        *size = file.size;
    } else {
        // With room for 4096 bytes and a file of 10000, 4096 are read; with room for 10000 and a
        // file of 4096, also 4096.
        const std::uint64_t wanted = std::min(*size, file.size);
        // Only the bytes that will be written need to be writable, so a game may name a size
        // larger than its icon without being refused.
        if (!Core::GuestCanWrite(buffer, wanted)) {
            status = ErrorInvalidArgument;
        } else {
            auto* out = static_cast<std::uint8_t*>(buffer);
            std::uint64_t done = 0;
            while (done < wanted) {
                // pread takes its offset from `done`, so a short read is continued exactly where
                // it stopped.
                const ssize_t got =
                    ::pread(file.fd, out + done, wanted - done, static_cast<off_t>(done));
                // An interrupted read moved nothing and is tried again.
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                // A zero means the file ended before `wanted` bytes, for instance because it
                // shrank after it was opened; without this the loop would never finish.
                if (got <= 0) {
                    break;
                }
                done += static_cast<std::uint64_t>(got);
            }
        }
    }
    ::close(file.fd);
    return status;
}

} // namespace

// The numbers are both the grade stored in the trophy details and the slots of Counts. Only these
// capital letters match; anything else, the zero byte of an empty type included, is grade 0.
std::uint32_t TrophyGradeFromLetter(char letter) {
    switch (letter) {
    case 'P':
        return 1;
    case 'G':
        return 2;
    case 'S':
        return 3;
    case 'B':
        return 4;
    default:
        return 0;
    }
}

namespace {

// The user's unlock state of the context's trophies; false, logged, when it cannot be read.
bool LoadUnlockState(const TrophyContext& record, pugi::xml_document& state) {
    std::string why;
    if (!LoadTrophyDocument(record.unlock_state_file, state, &why)) {
        LOG_ERROR(Lib_NpTrophy, "Failed to parse user trophy xml : {}", why);
        return false;
    }
    return true;
}

// Counts the unlock state's trophies that `wanted` picks into the game's records; false, with
// nothing written, when the state cannot be read.
template <typename Wanted, typename Details, typename Data>
bool WriteCounts(const TrophyContext& record, Wanted wanted, Details& details, Data& data) {
    // The tally is built apart and written in one go at the end, so the records never hold part of
    // a count.
    pugi::xml_document state;
    if (!LoadUnlockState(record, state)) {
        return false;
    }
    Counts counts;
    for (pugi::xml_node trophy : Trophies(state)) {
        // A trophy with no type is left out altogether, unlike one with an unknown letter, which
        // still raises the total.
        if (HasType(trophy) && wanted(trophy)) {
            counts.Add(trophy);
        }
    }
    counts.WriteTo(details, data);
    return true;
}

} // namespace

// Title, description and group count come from the text file, the trophy counts from the
// unlock-state file. If only the second cannot be read, the call still returns 0 with the texts
// filled in and the counts untouched.
std::int32_t sceNpTrophyGetGameInfo(std::int32_t context, std::int32_t handle,
                                    OrbisNpTrophyGameDetails* details,
                                    OrbisNpTrophyGameData* data) {
    LOG_INFO(Lib_NpTrophy, "Getting Game Trophy");
    Query query;
    if (const auto refused = OpenQuery(context, handle, true, details, data, query,
                                       "Failed to parse trophy xml : {}")) {
        // May be 0, when the text file did not load; the optional's presence, not its value, is
        // what ends the call.
        return *refused;
    }
    std::uint32_t groups = 0;
    // One pass serves the groups and both texts, in whatever order they stand. Should a text
    // element occur twice, the later one wins.
    for (pugi::xml_node child : query.texts.child("trophyconf").children()) {
        const std::string_view name = child.name();
        if (name == "group") {
            ++groups;
        } else if (name == "title-name") {
            CopyText(details->title, child.text().get());
        } else if (name == "title-detail") {
            CopyText(details->description, child.text().get());
        }
    }
    const auto every = [](pugi::xml_node) { return true; };
    // The group count is stored only along with the trophy counts, so the details never show
    // groups beside counts that were not written.
    if (WriteCounts(query.record, every, *details, *data)) {
        details->group_count = groups;
    }
    return 0;
}

// An id that no trophy carries is not refused: the counts come out as zero, the progress too
// through the empty-set case of Counts::Percent, and the status is 0.
std::int32_t sceNpTrophyGetGroupInfo(std::int32_t context, std::int32_t handle,
                                     std::int32_t group_id, OrbisNpTrophyGroupDetails* details,
                                     OrbisNpTrophyGroupData* data) {
    LOG_INFO(Lib_NpTrophy, "Getting Trophy Group Info for id {}", group_id);
    Query query;
    if (const auto refused = OpenQuery(context, handle, true, details, data, query,
                                       "Failed to open trophy xml : {}")) {
        return *refused;
    }
    for (pugi::xml_node child : query.texts.child("trophyconf").children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        // The default of -2 keeps a group element without an id from matching a query for -1, the
        // value that stands below for trophies without a gid.
        if (std::string_view(child.name()) == "group" &&
            child.attribute("id").as_int(-2) == group_id) {
            CopyChildText(details->title, child, "name");
            CopyChildText(details->description, child, "detail");
        }
        // Set for any element child, whether or not it is the group asked for, so the id is echoed
        // even when no group matches.
        details->group_id = group_id;
        data->group_id = group_id;
    }
    // Trophies without a gid read as -1, so a query for group -1 counts exactly those and the ones
    // marked -1 outright.
    const auto in_group = [group_id](pugi::xml_node trophy) {
        return trophy.attribute("gid").as_int(-1) == group_id;
    };
    // The result is not needed: on failure the counts stay as they were and the texts already
    // copied remain.
    WriteCounts(query.record, in_group, *details, *data);
    return 0;
}

std::int32_t sceNpTrophyGetTrophyInfo(std::int32_t context, std::int32_t handle,
                                      std::int32_t trophy_id, OrbisNpTrophyDetails* details,
                                      OrbisNpTrophyData* data) {
    LOG_INFO(Lib_NpTrophy, "Getting trophy info for id {}", trophy_id);
    Query query;
    // Valid ids are 0 to 127, the same range that the unlock flags and the icon query accept.
    if (const auto refused = OpenQuery(context, handle, trophy_id >= 0 && trophy_id <= 127, details,
                                       data, query, "Failed to open trophy xml : {}")) {
        return *refused;
    }
    for (pugi::xml_node trophy : Trophies(query.texts)) {
        if (trophy.attribute("id").as_int(-1) == trophy_id) {
            CopyChildText(details->name, trophy, "name");
            CopyChildText(details->description, trophy, "detail");
        }
    }
    pugi::xml_document state;
    // The name and description are already in place here, so a failed load costs only the grade,
    // the group and the unlock data.
    if (!LoadUnlockState(query.record, state)) {
        return 0;
    }
    for (pugi::xml_node trophy : Trophies(state)) {
        // trophy_id was checked to be 0 or more, so the default of -1 can never make a trophy
        // without an id match.
        if (trophy.attribute("id").as_int(-1) != trophy_id) {
            continue;
        }
        details->trophy_id = trophy_id;
        details->grade = TrophyGradeFromLetter(trophy.attribute("ttype").value()[0]);
        details->group_id = trophy.attribute("gid").as_int(-1);
        details->hidden = trophy.attribute("hidden").as_bool() ? 1 : 0;
        data->trophy_id = trophy_id;
        data->unlocked = trophy.attribute("unlockstate").as_bool() ? 1 : 0;
        data->timestamp = trophy.attribute("timestamp").as_ullong(0);
    }
    return 0;
}

std::int32_t sceNpTrophyGetTrophyUnlockState(std::int32_t context, std::int32_t handle,
                                             OrbisNpTrophyFlagArray* flags, std::uint32_t* count) {
    LOG_INFO(Lib_NpTrophy, "called");
    // Pointers come before the context here, the reverse of the info queries, so a bad pointer is
    // reported even when the context is bad too.
    if (!GuestRecordWritable(flags) || !GuestRecordWritable(count)) {
        return ErrorInvalidArgument;
    }
    TrophyContext record;
    if (const std::int32_t refused = RegisteredContext(context, record, handle)) {
        return refused;
    }
    // Cleared before the load, so an unreadable file yields an empty set together with the count
    // of 0 below.
    std::memset(flags->bits, 0, sizeof(flags->bits));
    pugi::xml_document state;
    std::string why;
    if (!LoadTrophyDocument(record.unlock_state_file, state, &why)) {
        LOG_ERROR(Lib_NpTrophy, "Failed to open trophy XML: {}", why);
        *count = 0;
        return 0;
    }
    std::uint32_t total = 0;
    for (pugi::xml_node trophy : Trophies(state)) {
        // Counts every trophy, locked ones and those with an id outside the flags included; it is
        // not the number of bits set.
        ++total;
        const std::int32_t id = trophy.attribute("id").as_int(-1);
        // Id 37 sets bit 5 of word 1, and 127 sets bit 31 of word 3. The range check also keeps
        // the -1 of a missing id from becoming a negative shift.
        if (trophy.attribute("unlockstate").as_bool() && id >= 0 && id <= 127) {
            flags->bits[id / 32] |= 1u << (id % 32);
        }
    }
    *count = total;
    return 0;
}

std::int32_t sceNpTrophyGetGameIcon(std::int32_t context, std::int32_t handle, void* buffer,
                                    std::uint64_t* size) {
    (void)handle;
    // ReadIcon reads or writes *size without a check of its own, so it must be settled here.
    if (!GuestRecordWritable(size)) {
        return ErrorInvalidArgument;
    }
    // Before registration the context has no icon folder; the icon is not looked for in the
    // current folder.
    TrophyContext record;
    if (const std::int32_t refused = RegisteredContext(context, record)) {
        return refused;
    }
    return ReadIcon(record.icons_folder / "ICON0.PNG", buffer, size,
                    "Failed to open trophy icon file: {}");
}

std::int32_t sceNpTrophyGetTrophyIcon(std::int32_t context, std::int32_t handle,
                                      std::int32_t trophy_id, void* buffer, std::uint64_t* size) {
    if (!GuestRecordWritable(size)) {
        return ErrorInvalidArgument;
    }
    if (trophy_id < 0 || trophy_id > 127) {
        return ErrorInvalidTrophyId;
    }
    TrophyContext record;
    if (const std::int32_t refused = RegisteredContext(context, record, handle)) {
        return refused;
    }
    pugi::xml_document state;
    if (!LoadTrophyDocument(record.unlock_state_file, state)) {
        LOG_ERROR(Lib_NpTrophy, "Failed to open trophy XML: {}", record.unlock_state_file.string());
        return ErrorFileOpen;
    }
    pugi::xml_node match;
    for (pugi::xml_node trophy : Trophies(state)) {
        if (trophy.attribute("id").as_int(-1) == trophy_id) {
            match = trophy;
            // The first trophy with the id decides, both for its existence and for its lock state.
            break;
        }
    }
    if (!match) {
        return ErrorInvalidTrophyId;
    }
    // Applies to the size query with a null buffer as well: a locked trophy reveals neither its
    // icon nor the icon's size.
    if (!match.attribute("unlockstate").as_bool()) {
        return ErrorIconLocked;
    }
    // Three digits with leading zeros: trophy 7 is TROP007.PNG and trophy 127 is TROP127.PNG.
    return ReadIcon(record.icons_folder / fmt::format("TROP{:03d}.PNG", trophy_id), buffer, size,
                    "Failed to open trophy icon: {}");
}

} // namespace Libraries::Np::NpTrophy
