#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "core/json_file.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "core/libraries/np/np_trophy/trophy_document.h"

namespace Libraries::Np::NpTrophy {

namespace fs = std::filesystem;

namespace {

class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
};

void SetAttribute(pugi::xml_node element, const char* name, const char* value) {
    pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute) {
        attribute = element.append_attribute(name);
    }
    attribute.set_value(value);
}

} // namespace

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

std::mutex& UnlockStateFileLock(const fs::path& file) {
    static std::mutex table_mutex;
    static std::map<fs::path, std::unique_ptr<std::mutex>> locks;
    std::error_code ec;
    fs::path key = fs::absolute(file, ec);
    key = (ec ? file : key).lexically_normal();
    std::scoped_lock lock{table_mutex};
    auto& entry = locks[key];
    if (!entry) {
        entry = std::make_unique<std::mutex>();
    }
    return *entry;
}

bool LoadTrophyDocument(const fs::path& file, pugi::xml_document& document, std::string* why) {
    const Common::FS::FileContents contents = Common::FS::ReadRegularFile(file, MaxTrophyFileBytes);
    if (!contents) {
        if (why != nullptr) {
            *why = contents.error.Text();
        }
        return false;
    }
    const pugi::xml_parse_result parsed =
        document.load_buffer(contents.bytes.data(), contents.bytes.size());
    if (!parsed && why != nullptr) {
        *why = parsed.description();
    }
    return static_cast<bool>(parsed);
}

void MarkUnlocked(pugi::xml_node element, std::uint64_t timestamp) {
    SetAttribute(element, "unlockstate", "true");
    SetAttribute(element, "timestamp", std::to_string(timestamp).c_str());
}

bool SaveTrophyDocument(const fs::path& file, const pugi::xml_document& document) {
    StringWriter writer;
    document.save(writer, "\t", pugi::format_default, pugi::encoding_auto);

    // The replacement keeps the old file's permissions.
    mode_t mode = 0644;
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    }
    std::string temp = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        LOG_ERROR(Lib_NpTrophy, "Cannot create a temporary file beside {}: {}", file.string(),
                  std::strerror(errno));
        return false;
    }
    std::string error;
    if (::fchmod(fd, mode) != 0) {
        error = fmt::format("setting the mode of {}: {}", temp, std::strerror(errno));
    } else if (!Common::FS::WriteAll(fd, writer.text)) {
        error = fmt::format("writing {}: {}", temp, std::strerror(errno));
    } else if (::fsync(fd) != 0) {
        error = fmt::format("flushing {}: {}", temp, std::strerror(errno));
    }
    if (::close(fd) != 0 && error.empty()) {
        error = fmt::format("closing {}: {}", temp, std::strerror(errno));
    }
    if (error.empty() && ::rename(temp.c_str(), file.c_str()) != 0) {
        error = fmt::format("replacing {}: {}", file.string(), std::strerror(errno));
    }
    if (!error.empty()) {
        ::unlink(temp.c_str());
        LOG_ERROR(Lib_NpTrophy, "Saving the unlock state failed, {}", error);
        return false;
    }
    Core::JsonFile::SyncFolder(file.parent_path());
    return true;
}

ApplyResult ApplyUnlockToXmlFile(const fs::path& file, std::int32_t trophy_id,
                                 std::uint64_t timestamp, bool with_platinum,
                                 std::int32_t platinum_id, std::uint64_t platinum_timestamp) {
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
    for (pugi::xml_node trophy : document.child("trophyconf").children("trophy")) {
        const std::int32_t id = trophy.attribute("id").as_int(-1);
        if (id == trophy_id) {
            MarkUnlocked(trophy, timestamp);
        }
        if (with_platinum && id == platinum_id) {
            MarkUnlocked(trophy, platinum_timestamp);
        }
    }
    return SaveTrophyDocument(file, document);
}

} // namespace Libraries::Np::NpTrophy
