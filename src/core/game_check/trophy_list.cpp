#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/file_format/npbind.h"
#include "core/file_format/trp.h"
#include "core/game_check/game_check.h"
#include "core/game_check/trophy_list.h"

namespace Orvane::TrophyList {

namespace {

namespace fs = std::filesystem;

// Trophy XML files are far smaller; anything larger in the trophy folder is not one of them.
constexpr std::uint64_t MaxXmlBytes = 16ULL << 20;
// Past the year 2286: such a time was not written by a clock.
constexpr std::uint64_t FirstUnbelievableTime = 10'000'000'000ULL;

std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A fresh folder of the system's temporary folder that only this user can enter; removed with
// its contents at the end. Empty when it could not be made.
class ScratchFolder {
public:
    ScratchFolder() {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "orvane-trophies-XXXXXX").string();
        if (!ec && ::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) {
            fs::remove_all(path, ec);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    fs::path path;
};

bool WriteScratch(const fs::path& file, std::string_view bytes) {
    const Common::FS::OpenedFile out =
        Common::FS::OpenRegularFile(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out.fd < 0) {
        return false;
    }
    const bool written = Common::FS::WriteAll(out.fd, bytes);
    return ::close(out.fd) == 0 && written;
}

// Tries each copy of the title's package in turn through a scratch file.
bool ExtractTitle(const std::string& np_comm_id, std::size_t number, const fs::path& title_folder,
                  const std::optional<TrophyKey>& key) {
    auto copies =
        GameCheck::ReadFromDumpFolders(fmt::format("sce_sys/trophy/trophy{:02d}.trp", number));
    if (copies.empty()) {
        copies =
            GameCheck::ReadFromDumpFolders(fmt::format("sce_sys/trophy/TROPHY{:02d}.TRP", number));
    }
    if (copies.empty()) {
        return false;
    }
    const ScratchFolder scratch;
    if (scratch.path.empty()) {
        return false;
    }
    const fs::path file = scratch.path / fmt::format("{}_trophy{:02d}.trp", np_comm_id, number);
    for (const auto& copy : copies) {
        if (WriteScratch(file, AsText(copy)) &&
            TRP().Extract(file, np_comm_id, title_folder, key)) {
            return true;
        }
    }
    return false;
}

// Creates the unlock file as a copy of the title's configuration; one that exists, even one
// made in between, is left as it is.
void CreateUnlockFile(const fs::path& title_folder, const fs::path& unlock_file) {
    const Common::FS::FileContents config =
        Common::FS::ReadRegularFile(title_folder / "Xml" / "TROPCONF.XML", MaxXmlBytes);
    if (!config) {
        return;
    }
    const int fd = ::open(unlock_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const bool written = Common::FS::WriteAll(fd, config.bytes);
    if (::close(fd) != 0 || !written) {
        // A partial copy would never be replaced.
        ::unlink(unlock_file.c_str());
    }
}

// The player's trophy key, as the start of the game uses it, so that both extract the same.
std::optional<TrophyKey> PlayerTrophyKey() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return TrophyKey::FromHex(settings->general.trophy_key.Get(settings->config_mode));
}

enum class XmlFile { Parsed, Missing, Broken };

XmlFile ParseXml(const fs::path& path, pugi::xml_document& document) {
    const Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxXmlBytes);
    if (!read) {
        return read.error.failure == Common::FS::FileFailure::Missing ? XmlFile::Missing
                                                                      : XmlFile::Broken;
    }
    return document.load_buffer(read.bytes.data(), read.bytes.size()) ? XmlFile::Parsed
                                                                      : XmlFile::Broken;
}

// Unlock times by trophy id; empty when the unlock file is missing or broken.
std::map<std::int32_t, std::uint64_t> ReadUnlocks(const fs::path& unlock_file) {
    std::map<std::int32_t, std::uint64_t> unlocks;
    pugi::xml_document document;
    if (ParseXml(unlock_file, document) != XmlFile::Parsed) {
        return unlocks;
    }
    for (const pugi::xml_node trophy : document.child("trophyconf").children("trophy")) {
        if (!trophy.attribute("unlockstate").as_bool(false)) {
            continue;
        }
        std::uint64_t when = trophy.attribute("timestamp").as_ullong(0);
        if (when >= FirstUnbelievableTime) {
            when = 0;
        }
        unlocks.insert_or_assign(trophy.attribute("id").as_int(-1), when);
    }
    return unlocks;
}

std::optional<Title> ReadTitle(const fs::path& title_folder, std::int32_t language) {
    pugi::xml_document document;
    XmlFile parsed =
        ParseXml(title_folder / "Xml" / fmt::format("TROP_{:02d}.XML", language), document);
    if (parsed == XmlFile::Missing) {
        parsed = ParseXml(title_folder / "Xml" / "TROP.XML", document);
    }
    if (parsed != XmlFile::Parsed) {
        return std::nullopt;
    }
    fs::path unlock_file = title_folder;
    unlock_file += ".xml";
    const auto unlocks = ReadUnlocks(unlock_file);

    const pugi::xml_node conf = document.child("trophyconf");
    Title title;
    title.name = conf.child("title-name").text().as_string();
    for (const pugi::xml_node trophy : conf.children("trophy")) {
        const std::int32_t id = trophy.attribute("id").as_int(-1);
        if (id < 0) {
            continue;
        }
        Entry entry;
        entry.id = id;
        const std::string_view type = trophy.attribute("ttype").as_string();
        entry.grade = type.empty() ? 'B' : type.front();
        entry.hidden = std::string_view(trophy.attribute("hidden").as_string()) == "yes";
        if (const auto unlock = unlocks.find(id); unlock != unlocks.end()) {
            entry.unlocked = true;
            entry.timestamp = unlock->second;
        }
        entry.name = trophy.child("name").text().as_string();
        entry.detail = trophy.child("detail").text().as_string();
        entry.icon = title_folder / "Icons" / fmt::format("TROP{:03d}.PNG", id);
        title.entries.push_back(std::move(entry));
    }
    if (title.entries.empty()) {
        return std::nullopt;
    }
    return title;
}

} // namespace

void Extract() {
    const auto npbind_copies = GameCheck::ReadFromDumpFolders("sce_sys/npbind.dat");
    NpBindFile npbind;
    if (npbind_copies.empty() || !npbind.Load(npbind_copies.front())) {
        LOG_WARNING(Loader, "Trophies: the game's npbind.dat cannot be read");
        return;
    }
    const fs::path root = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
    const std::optional<TrophyKey> key = PlayerTrophyKey();
    const std::vector<std::string> ids = npbind.GetNpCommIds();
    for (std::size_t number = 0; number < ids.size(); ++number) {
        const std::string& id = ids[number];
        // The id names a folder and a file in the trophy folder.
        if (!TRP::IsValidNpCommId(id)) {
            LOG_ERROR(Loader, "Trophies: trophy file {} has an unusable NP communication id",
                      number);
            continue;
        }
        const fs::path title_folder = root / id;
        std::error_code ec;
        if (!fs::exists(fs::status(title_folder, ec)) &&
            !ExtractTitle(id, number, title_folder, key)) {
            LOG_ERROR(Loader, "Trophies: trophy file {} cannot be extracted", number);
            continue;
        }
        CreateUnlockFile(title_folder, root / (id + ".xml"));
    }
}

std::vector<Title> Load(std::int32_t language) {
    const fs::path root = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
    std::vector<fs::path> title_folders;
    std::error_code ec;
    fs::directory_iterator it{root, ec};
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code status_ec;
        if (fs::is_directory(it->path() / "Xml", status_ec)) {
            title_folders.push_back(it->path());
        }
    }
    std::sort(title_folders.begin(), title_folders.end());

    std::vector<Title> titles;
    for (const fs::path& title_folder : title_folders) {
        if (auto title = ReadTitle(title_folder, language)) {
            titles.push_back(std::move(*title));
        }
    }
    return titles;
}

} // namespace Orvane::TrophyList

namespace Orvane::Launcher {

std::span<const std::int32_t> LanguageIds() {
    static constexpr std::array<std::int32_t, 31> Ids = {
        0,  1,  18, 2,  22, 3,  20, 4,  5,  6,  7,  17, 8,  9,  10, 11,
        12, 13, 14, 15, 16, 19, 21, 23, 24, 25, 26, 27, 28, 29, 30,
    };
    return Ids;
}

} // namespace Orvane::Launcher
