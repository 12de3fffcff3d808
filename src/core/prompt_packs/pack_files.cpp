/*
 * Reads a pack's pack.json from the user folder and turns it into a Pack whose fields have been
 * checked. LoadPack first matches the format, game and name, then converts members and code
 * patches through small parsers that return nullopt for a bad field. One bad entry refuses the
 * whole pack, so a pack is never loaded in part.
 */
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/string_util.h"
#include "core/prompt_packs/prompt_packs.h"

namespace PromptPacks {

namespace {

using Json = nlohmann::json;

// Counted in bytes, so a patch may have up to 8192 hex digits.
constexpr std::size_t MaxCodePatchBytes = 4096;
// A pack.json nests six levels deep at most.
constexpr int MaxJsonDepth = 32;

std::optional<std::uint32_t> ParseCrc(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // Exactly eight digits fill 32 bits, so the shifts below lose nothing: "0000001f" gives 31,
    // while "1f" is refused.
    if (text.size() != 8) {
        return std::nullopt;
    }
    std::uint32_t crc = 0;
    for (const char c : text) {
        const int digit = Common::HexDigitValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        crc = crc << 4 | static_cast<std::uint32_t>(digit);
    }
    return crc;
}

std::optional<std::uint64_t> ParseSize(const Json& value) {
    // Turns down negative numbers, fractions and numbers in quotes; even 12.0 fails, since the
    // JSON reader keeps it as a floating-point value.
    if (!value.is_number_unsigned()) {
        return std::nullopt;
    }
    return value.get<std::uint64_t>();
}

std::string StripLeadingSlashes(const std::string& path) {
    // "//gcd/a.gnf" becomes "gcd/a.gnf", and a path of slashes alone becomes empty. Slashes
    // further in are left.
    const std::size_t first = path.find_first_not_of('/');
    return first == std::string::npos ? std::string{} : path.substr(first);
}

bool IsSafeRelative(const std::string& text) {
    const std::filesystem::path path{text};
    // Joining an absolute path to a folder discards the folder, so a root is refused. So is a ".."
    // part, even in "a/../b", which would stay inside. The test is on the text and does not look
    // at the disk.
    if (text.empty() || path.has_root_directory() || path.has_root_name()) {
        return false;
    }
    for (const auto& part : path) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

// Archives are opened beside the one the game opened: a name that is not a plain file name
// could reach into another mount.
bool IsPlainFileName(const std::string& name) {
    // The length 3 is given because the set holds a zero byte, which would otherwise end it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view{"/\\\0", 3}) == std::string::npos;
}

// out keeps its old value when the field is missing or not a string.
bool StringField(const Json& entry, const char* key, std::string& out) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) {
        return false;
    }
    out = found->get<std::string>();
    return true;
}

std::optional<Source> ParseSource(const Json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    Source source;
    std::string path;
    // The presence of size and crc32 is checked first because operator[] on a const object must
    // not be given a missing key.
    if (!StringField(entry, "archive", source.archive) || !IsPlainFileName(source.archive) ||
        !StringField(entry, "path", path) || !entry.contains("size") || !entry.contains("crc32")) {
        return std::nullopt;
    }
    const auto size = ParseSize(entry["size"]);
    const auto crc = ParseCrc(entry["crc32"]);
    if (!size || !crc) {
        return std::nullopt;
    }
    // archive keeps the pack's spelling. The lower-case form is the one ArchiveName produces, so a
    // lookup by it does not depend on how the pack wrote the name.
    source.archive_lower = Common::ToLower(std::string_view{source.archive});
    source.path = Common::ToLower(std::string_view{StripLeadingSlashes(path)});
    source.size = *size;
    source.crc32 = *crc;
    return source;
}

std::optional<Member> ParseMember(const Json& entry, const std::filesystem::path& folder) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    Member member;
    std::string path;
    std::string delta;
    if (!StringField(entry, "archive", member.archive) || !IsPlainFileName(member.archive) ||
        !StringField(entry, "path", path) || !StringField(entry, "delta", delta)) {
        return std::nullopt;
    }
    for (const char* key : {"orig_size", "orig_crc32", "new_size", "new_crc32"}) {
        if (!entry.contains(key)) {
            return std::nullopt;
        }
    }
    const auto orig_size = ParseSize(entry["orig_size"]);
    const auto new_size = ParseSize(entry["new_size"]);
    const auto orig_crc = ParseCrc(entry["orig_crc32"]);
    const auto new_crc = ParseCrc(entry["new_crc32"]);
    if (!orig_size || !new_size || !orig_crc || !new_crc || !IsSafeRelative(delta)) {
        return std::nullopt;
    }
    // Sources are optional, but a list with one malformed source refuses the member.
    if (const auto sources = entry.find("sources"); sources != entry.end()) {
        if (!sources->is_array()) {
            return std::nullopt;
        }
        for (const auto& item : *sources) {
            auto source = ParseSource(item);
            if (!source) {
                return std::nullopt;
            }
            member.sources.push_back(std::move(*source));
        }
    }
    member.archive_lower = Common::ToLower(std::string_view{member.archive});
    member.path = Common::ToLower(std::string_view{StripLeadingSlashes(path)});
    member.orig_size = *orig_size;
    member.orig_crc32 = *orig_crc;
    member.new_size = *new_size;
    member.new_crc32 = *new_crc;
    member.delta = folder / delta;
    return member;
}

std::optional<Bytes> ParseHexBytes(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // An empty patch is refused too. "0f90" gives the two bytes 0x0f and 0x90.
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > MaxCodePatchBytes) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = Common::HexDigitValue(text[i]);
        const int low = Common::HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<std::uint64_t> ParseAddress(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x') {
        return std::nullopt;
    }
    std::uint64_t address = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const int digit = Common::HexDigitValue(text[i]);
        // Tested before the shift, which would push the top digit out: after 0x1000000000000000 no
        // further digit is accepted, while leading zeros do no harm.
        if (digit < 0 || address > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            return std::nullopt;
        }
        address = address << 4 | static_cast<std::uint64_t>(digit);
    }
    if (address < LinkedBase) {
        return std::nullopt;
    }
    return address;
}

std::optional<CodePatch> ParseCodePatch(const Json& entry) {
    if (!entry.is_object() || !entry.contains("address") || !entry.contains("orig") ||
        !entry.contains("new")) {
        return std::nullopt;
    }
    auto address = ParseAddress(entry["address"]);
    auto orig = ParseHexBytes(entry["orig"]);
    auto replacement = ParseHexBytes(entry["new"]);
    // Equal lengths let a patch be written over the original, and taken back, without moving what
    // follows.
    if (!address || !orig || !replacement || orig->size() != replacement->size()) {
        return std::nullopt;
    }
    return CodePatch{*address, std::move(*orig), std::move(*replacement)};
}

bool IsRegularFile(const std::filesystem::path& path) {
    // The error_code form does not throw; a path that cannot be examined counts as not being a
    // file.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes 32-bit lengths.
    while (size > 0) {
        // The running value goes into each call, so pieces give the same sum as one pass: 2.5 GiB
        // goes in as 1, 1 and 0.5 GiB. Empty data gives 0.
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

std::optional<Bytes> ReadWholeFile(const std::filesystem::path& path) {
    const Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxPackFileBytes);
    if (!read) {
        // A missing file is left to the caller to report; other failures are logged here with
        // their cause.
        if (read.error.failure != Common::FS::FileFailure::Missing) {
            LOG_ERROR(Loader, "Prompt packs: {} is not read: {}",
                      Common::FS::PathToUtf8String(path), read.error.Text());
        }
        return std::nullopt;
    }
    return Bytes(read.bytes.begin(), read.bytes.end());
}

std::optional<Pack> LoadPack(std::string_view game, std::string_view name, std::string_view kind) {
    const std::filesystem::path folder = Common::FS::GetUserPath(Common::FS::PathType::UserDir) /
                                         "prompt_mods" / std::string{game} / std::string{name};
    const std::filesystem::path file = folder / "pack.json";
    const std::string file_text = Common::FS::PathToUtf8String(file);
    const std::optional<Bytes> text = ReadWholeFile(file);
    if (!text) {
        LOG_ERROR(Loader, "Prompt packs: {} is missing, the {} pack is not applied", file_text,
                  name);
        return std::nullopt;
    }
    // A malformed member is logged as JSON, which writing does by recursion: the document's
    // depth is bounded while it is read, far below anything that could exhaust the stack.
    bool too_deep = false;
    // Exceptions are turned off by the last argument: broken JSON gives a discarded value, which
    // fails the is_object test below.
    const Json doc = Json::parse(
        text->begin(), text->end(),
        [&too_deep](int depth, Json::parse_event_t, Json&) {
            // Once set, the flag stays set, so the rest of the document is discarded as it is read
            // instead of being built up.
            too_deep = too_deep || depth > MaxJsonDepth;
            return !too_deep;
        },
        false);

    const auto refuse = [&] {
        LOG_ERROR(Loader, "Prompt packs: {} is not a {} pack for {} {}", file_text, kind, game,
                  name);
        return std::nullopt;
    };
    if (too_deep || !doc.is_object()) {
        return refuse();
    }
    const auto format = doc.find("format");
    // The type is tested before the value is fetched, since fetching a wrong type throws. The same
    // order holds for the fields below.
    if (format == doc.end() || !format->is_number_unsigned() ||
        format->get<std::uint64_t>() < 1 || format->get<std::uint64_t>() > 3) {
        return refuse();
    }
    const auto game_field = doc.find("game");
    if (game_field == doc.end() || !game_field->is_string() ||
        game_field->get_ref<const std::string&>() != game) {
        return refuse();
    }
    // kind is both a field name and a word in the log: the field of that name has to hold the
    // pack's name.
    const auto kind_field = doc.find(std::string{kind});
    if (kind_field == doc.end() || !kind_field->is_string() ||
        kind_field->get_ref<const std::string&>() != name) {
        return refuse();
    }
    const auto members = doc.find("members");
    if (members == doc.end() || !members->is_array()) {
        return refuse();
    }

    Pack pack;
    pack.name = std::string{name};
    pack.folder = folder;
    for (const auto& entry : *members) {
        auto member = ParseMember(entry, folder);
        if (!member) {
            // The replace handler substitutes invalid UTF-8, on which dump would otherwise throw.
            LOG_ERROR(Loader, "Prompt packs: {} holds a malformed member {}", file_text,
                      entry.dump(-1, ' ', false, Json::error_handler_t::replace));
            return std::nullopt;
        }
        pack.members.push_back(std::move(*member));
    }
    if (const auto code = doc.find("code"); code != doc.end()) {
        if (!code->is_array()) {
            LOG_ERROR(Loader, "Prompt packs: {} holds malformed code patches", file_text);
            return std::nullopt;
        }
        for (const auto& entry : *code) {
            auto patch = ParseCodePatch(entry);
            if (!patch) {
                LOG_ERROR(Loader, "Prompt packs: {} holds a malformed code patch {}", file_text,
                          entry.dump(-1, ' ', false, Json::error_handler_t::replace));
                return std::nullopt;
            }
            pack.code.push_back(std::move(*patch));
        }
    }
    // Patches start as Pending, and ComposeMembers skips a pack in that state, so they have to be
    // applied before the overlays are built.
    pack.code_state = pack.code.empty() ? CodeState::None : CodeState::Pending;
    const auto motion = doc.find("motion_controls");
    // True unless the file says false: a missing field or one that is not a boolean counts as
    // true.
    pack.motion_controls = motion == doc.end() || !motion->is_boolean() || motion->get<bool>();
    pack.has_input_ini = IsRegularFile(folder / "input.ini");
    pack.has_slots_json = IsRegularFile(folder / "slots.json");

    const auto version = doc.find("version");
    // Used for the log alone; a pack without a version still loads.
    const std::string version_text = version != doc.end() && version->is_string()
                                         ? version->get<std::string>()
                                         : std::string{"(no version)"};
    LOG_INFO(Loader, "Prompt packs: {} {} {} with {} members", game, name, version_text,
             pack.members.size());
    return pack;
}

} // namespace PromptPacks
