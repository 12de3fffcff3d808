// The start-up check of the dump the game folder search found, and the texts it tells.

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/string_util.h"
#include "core/file_format/npbind.h"
#include "core/file_format/psf.h"
#include "core/file_sys/fs.h"
#include "core/game_check/eboot_fit.h"
#include "core/game_check/game_check.h"
#include "core/language/language.h"

namespace Orvane::GameCheck {

namespace {

// A few kilobytes in a good dump; anything near this is damage.
constexpr std::uint64_t MaxNpBindBytes = 1ull << 20;

// Compared with APP_VER as a whole string, so the leading zero counts: "1.11" would be refused.
constexpr std::string_view CheckedVersion = "01.11";
constexpr std::string_view NpBindPath = "sce_sys/npbind.dat";

// Names without their ending: FormOf adds ".psarc" to look for the file and uses the bare name to
// look for the extracted folder. Check keeps one form per name, at the same index.
constexpr std::array<const char*, 4> ArchiveNames{"Quillarc_Chunk0", "Quillarc_Chunk1",
                                                  "Quillarc_Patch_Chunk0", "Quillarc_Patch_Chunk1"};

// What a dump of loose files holds in place of the archives.
constexpr std::array<const char*, 14> LooseFolders{"bin", "debug", "eaf", "font", "gcd",
                                                   "gfx", "hkx",   "lua", "mp4",  "pfx",
                                                   "sxd", "tex",   "txb", "xml"};

// Also the index of its text.
enum ArchiveForm { FormMissing = 0, FormFile = 1, FormFolder = 2 };

// Indexed by ArchiveForm, so the order here must follow the enum's values. Check passes each text
// through TranslateFormat when it builds its report.
constexpr std::array<const char*, 3> FormTexts{
    Language::Key("missing"), Language::Key(".psarc archive"), Language::Key("extracted folder")};

// Ends the messages about a folder that is absent or has no param.sfo, where a dump that was not
// extracted is a likely cause.
std::string Hint() {
    return TranslateFormat("If your game dump is in .pkg format, please extract it beforehand.");
}

// The text is known only at run time, so fmt cannot check it while compiling: a malformed
// placeholder, or one with no argument, throws here.
std::string FormatWith(std::string_view text, fmt::format_args args) {
    return fmt::vformat(fmt::string_view(text.data(), text.size()), args);
}

// Formats the translation of `english` with `args`. The arguments are only referred to, not owned,
// so they can be used a second time when the first formatting fails.
std::string TranslateWith(std::string_view english, fmt::format_args args) {
    const std::string translated = Language::Translate(english);
    try {
        return FormatWith(translated, args);
    } catch (const std::exception&) {
        // A translation with broken placeholders, say "{1}" where one argument is given, must not
        // stop the message from being told: the English text takes its place. A throw from the
        // English text itself is not caught.
        return FormatWith(english, args);
    }
}

// The last part of the path only, for messages and name matching. A path that ends in a separator
// has an empty last part.
std::string Utf8Name(const std::filesystem::path& path) {
    return Common::FS::PathToUtf8String(path.filename());
}

// A null back end holds nothing, so callers can pass the update's pointer without asking whether
// there is an update. A folder that happens to carry the file's name does not count.
bool HoldsFile(Core::FileSys::IBackend* backend, std::string_view path) {
    return backend && backend->Exists(path) && !backend->IsDirectory(path);
}

bool HoldsFolder(Core::FileSys::IBackend* backend, std::string_view path) {
    return backend && backend->IsDirectory(path);
}

// Looks for the archive file in both places before it looks for a folder in either. With
// "Quillarc_Chunk0.psarc" in the game and a folder "Quillarc_Chunk0" in the update, the result is
// therefore FormFile.
ArchiveForm FormOf(std::string_view name, Core::FileSys::IBackend& game,
                   Core::FileSys::IBackend* update) {
    const std::string file = fmt::format("{}.psarc", name);
    if (HoldsFile(update, file) || HoldsFile(&game, file)) {
        return FormFile;
    }
    if (HoldsFolder(update, name) || HoldsFolder(&game, name)) {
        return FormFolder;
    }
    return FormMissing;
}

// Each folder may come from either place, so a game and an update that complete each other pass:
// "bin" may stand in the update alone and "tex" in the game alone. One folder absent from both
// fails the whole test.
bool HoldsLooseFiles(Core::FileSys::IBackend& game, Core::FileSys::IBackend* update) {
    return std::ranges::all_of(LooseFolders, [&](const char* folder) {
        return HoldsFolder(&game, folder) || HoldsFolder(update, folder);
    });
}

// What stands at a path of a back end, opened for reading when it is a regular file.
struct EntryFile {
    // Null when nothing stands at the path or when it is no regular file, so test it before use
    // even if `there` is true.
    std::unique_ptr<Core::FileSys::IFile> file;
    bool there = false;
    bool folder = false;
};

// A null back end gives the same result as a path where nothing stands, which lets Check ask the
// update first and then the game.
EntryFile OpenEntry(Core::FileSys::IBackend* backend, std::string_view path) {
    EntryFile entry;
    if (backend) {
        Core::FileSys::StatRecord record;
        // One call yields both the open file and the record of what is there, so the two answers
        // belong to the same moment. Separate calls could see the path change in between.
        entry.file = backend->OpenIfFile(path, Common::FS::FileAccessMode::Read, record);
        entry.there = record.valid;
        entry.folder = record.valid && record.is_directory;
    }
    return entry;
}

// Empty when the file is unreadable or names no trophy set.
std::vector<std::string> NpCommIds(Core::FileSys::IFile& file) {
    const auto bytes = Core::FileSys::ReadWhole(file, MaxNpBindBytes, NpBindPath);
    NpBindFile npbind;
    if (!bytes || !npbind.Load(*bytes)) {
        return {};
    }
    return npbind.GetNpCommIds();
}

} // namespace

// The overloads differ only in how many arguments they take. fmt's argument store refers to the
// parameters, which live until the return, and TranslateWith hands back a finished string, so
// nothing refers to them afterwards.
std::string TranslateFormat(std::string_view english) {
    return TranslateWith(english, fmt::make_format_args());
}

std::string TranslateFormat(std::string_view english, std::string_view a) {
    return TranslateWith(english, fmt::make_format_args(a));
}

std::string TranslateFormat(std::string_view english, std::string_view a, std::string_view b) {
    return TranslateWith(english, fmt::make_format_args(a, b));
}

std::string TranslateFormat(std::string_view english, std::string_view a, std::string_view b,
                            std::string_view c) {
    return TranslateWith(english, fmt::make_format_args(a, b, c));
}

std::string TranslateFormat(std::string_view english, std::string_view a, std::string_view b,
                            std::string_view c, std::string_view d) {
    return TranslateWith(english, fmt::make_format_args(a, b, c, d));
}

std::string TranslateFormat(std::string_view english, std::string_view a, std::string_view b,
                            std::string_view c, std::string_view d, std::string_view e) {
    return TranslateWith(english, fmt::make_format_args(a, b, c, d, e));
}

// Finds the first rejected folder whose name begins with the title id, ignoring case, and which is
// of the wanted kind. The match is on the beginning only: for the title "ABCD12345" a folder
// "abcd12345 copy" fits too. Check uses it to explain a folder that is present but unusable,
// instead of saying that none was found.
std::optional<std::filesystem::path>
FindNamedReject(const std::vector<std::filesystem::path>& rejects, std::string_view title_id,
                bool update) {
    for (const std::filesystem::path& reject : rejects) {
        const std::string name = Utf8Name(reject);
        // An update's name also begins with the title id, so the id alone cannot tell the two
        // kinds apart. The endings decide: a name that carries one is passed over when the game is
        // wanted, and a name without one when the update is wanted.
        const bool named_update = std::ranges::any_of(UpdateEndings, [&](std::string_view ending) {
            return Common::StartsWithIgnoreCase(name, fmt::format("{}{}", title_id, ending));
        });
        if (Common::StartsWithIgnoreCase(name, title_id) && named_update == update) {
            return reject;
        }
    }
    return std::nullopt;
}

std::string NoParamSfoText(const std::filesystem::path& reject) {
    return TranslateFormat("{} has no sce_sys\\param.sfo directly inside it, so Orvane cannot use "
                           "it. If its files are one folder deeper, move them up a level.\n\n{}",
                           Utf8Name(reject), Hint());
}

std::string DamagedParamText(const DamagedEntry& entry) {
    return TranslateFormat("The sce_sys\\param.sfo of {} is damaged ({}), so Orvane cannot use "
                           "it. Please dump the game and the update again.",
                           ShownName(Utf8Name(entry.path)), entry.reason);
}

// Gives nothing when param.sfo cannot be read, does not parse or has no APP_VER. Check refuses a
// version only when one was read and differs, so an empty result does not end the check.
std::optional<std::string> ReadAppVer(Core::FileSys::IBackend& backend) {
    const auto bytes = backend.ReadWholeFile("sce_sys/param.sfo", PSF::MaxFileBytes);
    PSF param;
    if (!bytes || !param.Open(*bytes)) {
        return std::nullopt;
    }
    const auto version = param.GetString("APP_VER");
    if (!version) {
        return std::nullopt;
    }
    // Copied into a string of its own, because `param` is destroyed at the return.
    return std::string{*version};
}

// Runs the check against the built-in reference list. The overload below takes the list as an
// argument, so a caller can supply another one.
std::optional<DumpFolder> Check(const std::string& title_id,
                                const std::optional<std::filesystem::path>& game,
                                const std::optional<std::filesystem::path>& update,
                                const std::vector<std::filesystem::path>& rejects) {
    return Check(title_id, game, update, rejects, DumpReference::Load());
}

// Goes from cheap tests to costly ones: folders, version, eboot.bin, the form of the archives, and
// last their contents. The first failure tells the user one message and returns nothing. The dump
// is stored only once no refusal is left; the trophy file examined after that can cause a warning
// but no refusal.
std::optional<DumpFolder> Check(const std::string& title_id,
                                const std::optional<std::filesystem::path>& game,
                                const std::optional<std::filesystem::path>& update,
                                const std::vector<std::filesystem::path>& rejects,
                                std::span<const DumpReference::Archive> reference) {
    const std::string game_name = game ? Utf8Name(*game) : title_id;
    // Without an update this is the name suggested to the user: for the title "ABCD12345" it is
    // "ABCD12345-patch".
    const std::string update_name = update ? Utf8Name(*update) : fmt::format("{}-patch", title_id);

    if (!game) {
        // A folder that bears the game's name but was rejected is the more useful thing to report:
        // the user has the game, and its layout is what needs mending.
        if (const auto reject = FindNamedReject(rejects, title_id, false)) {
            Tell(NoParamSfoText(*reject));
        } else {
            Tell(TranslateFormat("No {} folder found beside {}. Orvane needs the game as well as "
                                 "its update: put the game beside it as {}, or copy the update "
                                 "over the game folder.\n\n{}",
                                 title_id, update_name, title_id, Hint()));
        }
        return std::nullopt;
    }

    const auto game_backend = Core::FileSys::OpenZarBackend(*game);
    const auto update_backend = update ? Core::FileSys::OpenZarBackend(*update) : nullptr;
    // A null update back end means either that there is no update or that it would not open, so
    // `update` must be asked as well. If both fail to open, the message names the update.
    if (!game_backend || (update && !update_backend)) {
        Tell(TranslateFormat("{} cannot be opened. Your game files may be corrupted.",
                             update && !update_backend ? update_name : game_name));
        return std::nullopt;
    }

    // With an update present its version decides and the game's is not looked at, since the game
    // underneath normally has an older one. Without an update the game folder itself must be at
    // the checked version, which is the case when the update was copied over it.
    if (update_backend) {
        const auto version = ReadAppVer(*update_backend);
        if (version && *version != CheckedVersion) {
            Tell(TranslateFormat("The update in {} is version {}. Orvane needs Quillon update "
                                 "1.11.",
                                 update_name, *version));
            return std::nullopt;
        }
    } else if (const auto version = ReadAppVer(*game_backend);
               version && *version != CheckedVersion) {
        // As with the game above: a rejected folder named like the update explains the old version
        // better than a message that no update was found.
        if (const auto reject = FindNamedReject(rejects, title_id, true)) {
            Tell(NoParamSfoText(*reject));
        } else {
            Tell(TranslateFormat("No {} folder found. {} holds version {} of the game, and Orvane "
                                 "needs the 1.11 update: put it beside the game as {}, or copy it "
                                 "over the game folder.\n\n{}",
                                 update_name, game_name, *version, update_name, Hint()));
        }
        return std::nullopt;
    }

    {
        // Opened where it is seen, in one step: whatever stands there decides.
        EntryFile eboot = OpenEntry(update_backend.get(), "eboot.bin");
        // Anything at that path in the update hides the game's eboot.bin, even a folder. Such a
        // folder leaves `file` null and is refused below, with the update named as the place.
        const bool in_update = eboot.there;
        if (!in_update) {
            eboot = OpenEntry(game_backend.get(), "eboot.bin");
        }
        if (!eboot.there) {
            Tell(TranslateFormat("No eboot.bin found. Your game files may be corrupted."));
            return std::nullopt;
        }
        // The null test must come first, as the file is handed over to EbootFits and is gone from
        // `eboot` afterwards.
        if (!eboot.file || !EbootFits(std::move(eboot.file))) {
            Tell(TranslateFormat("Your game files are corrupted: eboot.bin in {} is not the "
                                 "Quillon v1.11 eboot.bin that Orvane's patches fit.",
                                 in_update ? update_name : game_name));
            return std::nullopt;
        }
    }

    std::string report;
    std::array<ArchiveForm, ArchiveNames.size()> forms{};
    for (std::size_t i = 0; i < ArchiveNames.size(); ++i) {
        forms[i] = FormOf(ArchiveNames[i], *game_backend, update_backend.get());
        // Each entry starts with a line feed, and the message that takes the report ends in one
        // too, so a blank line separates the sentence from the list.
        report += fmt::format("\n{}: {}", ArchiveNames[i], TranslateFormat(FormTexts[forms[i]]));
    }
    const auto all = [&](ArchiveForm form) {
        return std::ranges::all_of(forms, [form](ArchiveForm f) { return f == form; });
    };
    // Three layouts pass: all archives as files, all as folders, or none of them with every loose
    // folder present. Three files and one folder, for example, match none of these and are refused
    // with the report of what was found.
    const bool archive_files = all(FormFile);
    const bool loose_files =
        all(FormMissing) && HoldsLooseFiles(*game_backend, update_backend.get());
    if (!archive_files && !all(FormFolder) && !loose_files) {
        Tell(TranslateFormat("Bad dump: the game's four archives must all be .psarc files, or all "
                             "be extracted to folders of the same names.\n{}",
                             report));
        return std::nullopt;
    }

    // Only archive files are compared with the reference list. For the other two layouts
    // `archive_files` is false and the call returns an empty list at once.
    const std::vector<std::string> bad = DumpReference::CheckArchives(
        reference, title_id, *game_backend, update_backend.get(), archive_files);
    if (!bad.empty()) {
        std::string names;
        for (const std::string& name : bad) {
            names += '\n';
            names += name;
        }
        Tell(TranslateFormat("Bad dump: these game files differ from a good dump of Quillon with "
                             "its 1.11 update. Please dump the game and the update again.\n{}",
                             names));
        return std::nullopt;
    }

    // The update goes before the game, the same precedence that the lookups above give it.
    std::vector<std::filesystem::path> folders;
    if (update) {
        folders.push_back(*update);
    }
    folders.push_back(*game);
    StoreCheckedDump(title_id, !archive_files, std::move(folders),
                     update ? *update : std::filesystem::path{});

    const std::string update_place =
        update ? Common::FS::PathToUtf8String(*update) : std::string{"the game's folder"};
    if (archive_files) {
        LOG_INFO(Loader, "Orvane: Quillon v1.11 {} in {}, archives; update in {}", title_id,
                 Common::FS::PathToUtf8String(*game), update_place);
    } else {
        LOG_INFO(Loader, "Orvane: Quillon v1.11 {} in {}, loose files; update in {}", title_id,
                 Common::FS::PathToUtf8String(*game), update_place);
    }

    EntryFile npbind = OpenEntry(update_backend.get(), NpBindPath);
    // Unlike eboot.bin, a folder of this name in the update does not hide the game's file: the
    // search goes on in the game.
    const bool npbind_in_update = npbind.there && !npbind.folder;
    if (!npbind_in_update) {
        npbind = OpenEntry(game_backend.get(), NpBindPath);
    }
    // Trophies are the only thing lost without this file, so both problems are warnings and the
    // dump is still accepted.
    if (!npbind.there || npbind.folder) {
        Warn(TranslateFormat("No sce_sys\\npbind.dat found in:\n{}\n\nYou will not be able to "
                             "earn trophies. Please dump the game and the update again.",
                             update_backend ? fmt::format("{}\n{}", update_name, game_name)
                                            : game_name));
    } else if (!npbind.file || NpCommIds(*npbind.file).empty()) {
        Warn(TranslateFormat("sce_sys\\npbind.dat in {} is corrupted. You will not be able to earn "
                             "trophies. Please dump the game and the update again.",
                             npbind_in_update ? update_name : game_name));
    }

    // The flag is true for extracted folders and for loose files alike; it is false only when the
    // four archives are .psarc files.
    return DumpFolder{*game, !archive_files};
}

} // namespace Orvane::GameCheck
