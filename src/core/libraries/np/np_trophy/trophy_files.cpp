/*
 * Finds, reads, marks, saves and restarts the XML files that hold a title's trophies and their
 * unlock state. Reading goes through ReadTrophyBytes, which bounds the size and the nesting before
 * other code walks the tree; saving builds the whole text in memory and hands it to WriteDurably.
 * Changes to one file are serialised by the mutex UnlockStateFileLock gives for its path.
 * ReadyUnlockState and ApplyUnlockToXmlFile take that mutex themselves, while the functions they
 * call expect it held; it is not recursive, so neither may be called by code that already holds
 * it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/error.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/xml_depth.h"
#include "core/file_format/trp.h"
#include "core/json_file.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "core/libraries/np/np_trophy/trophy_document.h"

namespace Libraries::Np::NpTrophy {

namespace fs = std::filesystem;

namespace {

// Gathers the pieces pugixml hands out, so the text is complete in memory before the old file is
// touched.
class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
};

// Earlier builds saved through "<name>.XXXXXX" (six letters or digits); a save killed before
// its rename left that file behind.
void RemoveKilledSaves(const fs::path& file) {
    // For "a.xml" the prefix is "a.xml.": "a.xml.Ab12Z9" is removed below, while "a.xml.new" stays
    // because only three characters follow the dot.
    const std::string prefix = file.filename().string() + ".";
    constexpr std::size_t Random = 6;
    // A bare file name has an empty parent path, which cannot be opened as a folder.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    fs::directory_iterator it{folder, ec};
    // Clearing up is best effort: an error on opening or advancing ends the loop unreported and
    // the save goes on.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length is tested first, so the range checked for letters and digits is exactly the
        // six characters after the prefix.
        if (name.size() != prefix.size() + Random || !name.starts_with(prefix) ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](unsigned char c) { return std::isalnum(c) != 0; })) {
            continue;
        }
        std::error_code type_ec;
        // is_regular_file follows links, so the second test is what leaves a link to a regular
        // file alone.
        if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) {
            ::unlink(it->path().c_str());
        }
    }
}

void SetAttribute(pugi::xml_node element, const char* name, const char* value) {
    pugi::xml_attribute attribute = element.attribute(name);
    // In pugixml set_value does nothing on a missing attribute, so the attribute has to be
    // appended first.
    if (!attribute) {
        attribute = element.append_attribute(name);
    }
    attribute.set_value(value);
}

} // namespace

// Language 1 gives "TROP_01.XML". A number outside 0 to 30, or a localized file that is not there,
// gives "TROP.XML", whose existence is not checked, so the caller must expect the load to fail.
fs::path TrophyTextFile(const fs::path& xml_folder, std::int32_t language) {
    if (language >= 0 && language <= 30) {
        fs::path localized = xml_folder / fmt::format("TROP_{:02d}.XML", language);
        std::error_code ec;
        if (fs::exists(localized, ec)) {
            return localized;
        }
    }
    return xml_folder / "TROP.XML";
}

// Entries are never erased, so the returned reference stays valid until the process shuts down its
// statics. The table mutex covers only the lookup; the caller locks the file's mutex after it is
// released, so a slow save of one file does not hold up lookups for others.
std::mutex& UnlockStateFileLock(const fs::path& file) {
    static std::mutex table_mutex;
    static std::map<fs::path, std::unique_ptr<std::mutex>> locks;
    std::error_code ec;
    fs::path key = fs::absolute(file, ec);
    // Spellings of one path must share a mutex: "x/../a.xml" and "a.xml" give the same key. The
    // normalising is lexical and resolves no links. When no absolute path can be made, the path as
    // given serves as the key.
    key = (ec ? file : key).lexically_normal();
    std::scoped_lock lock{table_mutex};
    auto& entry = locks[key];
    if (!entry) {
        entry = std::make_unique<std::mutex>();
    }
    return *entry;
}

namespace {

// Reads the file as ReadTrophyDocument does; `contents` keeps its bytes.
TrophyRead ReadTrophyBytes(const fs::path& file, Common::FS::FileContents& contents,
                           pugi::xml_document& document, std::string& why) {
    contents = Common::FS::ReadRegularFile(file, MaxTrophyFileBytes);
    // On this way out nothing was parsed and `document` is untouched.
    if (!contents) {
        why = contents.error.Text();
        switch (contents.error.failure) {
        case Common::FS::FileFailure::Missing:
            return TrophyRead::Missing;
        case Common::FS::FileFailure::TooLarge:
            return TrophyRead::Broken;
        case Common::FS::FileFailure::NotRegular:
            return TrophyRead::NotAFile;
        case Common::FS::FileFailure::CannotOpen:
            // Opening a loop of links fails with ELOOP. No file stands behind it, so it counts
            // with folders and pipes, not with files that merely refuse to open.
            return contents.error.error_number == ELOOP ? TrophyRead::NotAFile
                                                        : TrophyRead::Unusable;
        default:
            return TrophyRead::Unusable;
        }
    }
    // load_buffer parses a copy, so `contents` still holds the file's exact bytes for
    // RestartUnlockState to write out.
    if (const pugi::xml_parse_result parsed =
            document.load_buffer(contents.bytes.data(), contents.bytes.size());
        !parsed) {
        why = parsed.description();
        return TrophyRead::Broken;
    }
    if (Common::Xml::NestsDeeperThan(document, TRP::MaxXmlDepth)) {
        // Every reader walks it and every save writes it out level by level.
        document.reset();
        why = fmt::format("nested deeper than {} levels", TRP::MaxXmlDepth);
        return TrophyRead::Broken;
    }
    return TrophyRead::Loaded;
}

} // namespace

TrophyRead ReadTrophyDocument(const fs::path& file, pugi::xml_document& document,
                              std::string* why) {
    Common::FS::FileContents contents;
    std::string reason;
    const TrophyRead result = ReadTrophyBytes(file, contents, document, reason);
    // `why` is written only on failure; after a successful load it keeps what the caller had in
    // it.
    if (result != TrophyRead::Loaded && why != nullptr) {
        *why = std::move(reason);
    }
    return result;
}

bool LoadTrophyDocument(const fs::path& file, pugi::xml_document& document, std::string* why) {
    return ReadTrophyDocument(file, document, why) == TrophyRead::Loaded;
}

void MarkUnlocked(pugi::xml_node element, std::uint64_t timestamp) {
    SetAttribute(element, "unlockstate", "true");
    SetAttribute(element, "timestamp", std::to_string(timestamp).c_str());
}

bool SaveTrophyDocument(const fs::path& file, const pugi::xml_document& document) {
    RemoveKilledSaves(file);
    // One node per line without indentation: a line costs the same at any depth.
    StringWriter writer;
    document.save(writer, "", pugi::format_indent, pugi::encoding_auto);

    // The replacement keeps the old file's permissions.
    mode_t mode = 0644;
    struct stat old {};
    // stat follows links, so a link yields the mode of the file it points to. With no old file the
    // mode stays 0644.
    if (::stat(file.c_str(), &old) == 0) {
        // The mask drops the file type bits: 0100640 becomes 0640.
        mode = old.st_mode & 07777;
    }
    const Common::FS::WriteError written = Core::JsonFile::WriteDurably(file, writer.text, mode);
    if (!written.Failed()) {
        return true;
    }
    if (written.failure == Common::FS::WriteFailure::CannotCreate) {
        LOG_ERROR(Lib_NpTrophy, "Cannot create a temporary file beside {}: {}", file.string(),
                  Common::ErrorText(written.error_number));
        return false;
    }
    LOG_ERROR(Lib_NpTrophy, "Saving the unlock state failed, {}", written.TextFor(file));
    return false;
}

bool RestartUnlockState(const fs::path& unlock_state_file, const fs::path& xml_folder,
                        std::string& why) {
    const fs::path config = xml_folder / "TROPCONF.XML";
    Common::FS::FileContents contents;
    pugi::xml_document document;
    // The configuration is loaded before anything is moved, so a bad one leaves the present file
    // where it is.
    if (ReadTrophyBytes(config, contents, document, why) != TrophyRead::Loaded) {
        return false;
    }
    std::error_code ec;
    // Looks at the link itself. Following it would report a dangling link as nothing at all.
    const fs::file_status there = fs::symlink_status(unlock_state_file, ec);
    // A link to a file not made yet is the player's way of keeping the file elsewhere: the copy
    // goes through it.
    const bool names_nothing = fs::is_symlink(there) &&
                               !fs::exists(fs::status(unlock_state_file, ec)) &&
                               ec == std::errc::no_such_file_or_directory;
    // A dangling link fails with no_such_file_or_directory and is left in place. A loop of links
    // fails with another error, so it is moved aside like a file or a folder.
    if (fs::exists(there) && !names_nothing) {
        const auto kept = Core::JsonFile::MoveAside(unlock_state_file, why);
        if (!kept) {
            why = "cannot keep " + unlock_state_file.string() + " aside: " + why;
            return false;
        }
        LOG_WARNING(Lib_NpTrophy,
                    "Kept the broken unlock-state file {} as {}; it starts again from {}",
                    unlock_state_file.string(), kept->string(), config.string());
    }
    // Writes the bytes as read, not the parsed tree, so the copy matches the configuration
    // exactly. If this fails after a move, the old content is still under its kept name and the
    // next ReadyUnlockState tries again.
    const Common::FS::WriteError written =
        Core::JsonFile::WriteDurably(unlock_state_file, contents.bytes, 0644);
    if (!written.Failed()) {
        return true;
    }
    why = written.TextFor(unlock_state_file);
    return false;
}

bool ReadyUnlockState(const fs::path& unlock_state_file, const fs::path& xml_folder,
                      std::string& why) {
    // Held over the check and the restart, so two threads cannot both find the file absent and
    // create it.
    std::scoped_lock lock{UnlockStateFileLock(unlock_state_file)};
    std::error_code ec;
    // Only the kind of file is tested, through links. A regular file with broken content passes
    // here and fails when it is loaded.
    if (fs::is_regular_file(fs::status(unlock_state_file, ec))) {
        return true;
    }
    return RestartUnlockState(unlock_state_file, xml_folder, why);
}

ApplyResult ApplyUnlockToXmlFile(const fs::path& file, std::int32_t trophy_id,
                                 std::uint64_t timestamp, bool with_platinum,
                                 std::int32_t platinum_id, std::uint64_t platinum_timestamp) {
    // Loading, marking and saving form one step under the lock; otherwise two unlocks at once
    // could each save a copy lacking the other's mark.
    std::scoped_lock lock{UnlockStateFileLock(file)};
    pugi::xml_document document;
    if (!LoadTrophyDocument(file, document)) {
        LOG_WARNING(Lib_NpTrophy, "ApplyUnlock: failed to load {}", file.string());
        return ApplyResult::LoadFailed;
    }
    return ApplyUnlockToDocument(file, document, trophy_id, timestamp, with_platinum, platinum_id,
                                 platinum_timestamp)
               ? ApplyResult::Saved
               : ApplyResult::SaveFailed;
}

bool ApplyUnlockToDocument(const fs::path& file, pugi::xml_document& document,
                           std::int32_t trophy_id, std::uint64_t timestamp, bool with_platinum,
                           std::int32_t platinum_id, std::uint64_t platinum_timestamp) {
    // There is no early exit, so elements that repeat an id are all marked. Without a "trophyconf"
    // root the loop runs zero times and the document is saved as it is: the result tells whether
    // the save worked, not whether the id was found.
    for (pugi::xml_node trophy : document.child("trophyconf").children("trophy")) {
        // An element without an id reads as -1, which matches no trophy id from 0 up.
        const std::int32_t id = trophy.attribute("id").as_int(-1);
        if (id == trophy_id) {
            MarkUnlocked(trophy, timestamp);
        }
        // Tested apart from the first match: when both ids are equal, the platinum's time stamp is
        // written last and stays.
        if (with_platinum && id == platinum_id) {
            MarkUnlocked(trophy, platinum_timestamp);
        }
    }
    return SaveTrophyDocument(file, document);
}

} // namespace Libraries::Np::NpTrophy
