// The dump's game archives judged against the built-in reference list: a quick check of their
// tables of contents at start-up, a whole-file read on request, and the findings both report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/file_sys/file.h"

namespace Orvane::DumpReference {

// Views into the list's text, which outlives them.
struct Form {
    std::uint64_t size = 0;
    std::string_view toc;   // SHA-256 of the table of contents, hex
    std::string_view whole; // SHA-256 of the whole file, hex; empty when the list gives none
    std::vector<std::string_view> titles;
};

struct Archive {
    std::string_view name; // without ".psarc"
    std::vector<Form> forms;
    std::string_view files; // the block of file lines, "SIZES NAMEMD5" each
};

struct ReportLine {
    bool bad = false;
    std::string text;
};

// The archives a list text describes, in list order.
std::vector<Archive> ParseList(std::string_view text);

// The built-in list, read once per process (thread-safe).
const std::vector<Archive>& Load();

// What is bad among the dump's archives (archive file names, "archive: path" and "(+n)"),
// judged against the built-in list; empty when all passed, could not be judged, or
// `archives_are_files` is false. `update` may be null. Every finding is kept.
std::vector<std::string> CheckArchives(std::string_view title, Core::FileSys::IBackend& game,
                                       Core::FileSys::IBackend* update, bool archives_are_files);
// As above against `reference`.
std::vector<std::string> CheckArchives(std::span<const Archive> reference, std::string_view title,
                                       Core::FileSys::IBackend& game,
                                       Core::FileSys::IBackend* update, bool archives_are_files);

// Keeps a finding and logs it ("Orvane: dump: {}"), as an error when `bad`.
void Keep(bool bad, std::string text);
// Logs the kept findings again, in order, and forgets them.
void Write();

// Two lower-case digits per byte.
std::string ToHex(std::span<const std::uint8_t> bytes);

} // namespace Orvane::DumpReference

namespace Orvane::GameCheck {

enum class FileState : std::uint8_t {
    Waiting = 0,
    Reading = 1,
    // Final states from here on.
    Good = 2,
    Bad = 3,
    NoReference = 4,
    Unreadable = 5,
};

struct FileEntry {
    std::string name; // "<archive>.psarc"
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    FileState state = FileState::Waiting;
};

// Hashes every byte of each reference archive of the dump on a thread of its own and judges
// the whole-file digests; destroying it stops and joins the thread.
class WholeRead {
public:
    using Opener =
        std::function<std::unique_ptr<Core::FileSys::IBackend>(const std::filesystem::path&)>;

    // `sources`: the update folder, when there is one, then the game folder (folders or
    // ".zar" archives).
    WholeRead(std::string title, std::vector<std::filesystem::path> sources);
    // As above against `reference` (whose text must outlive this), opening sources through
    // `open`.
    WholeRead(std::string title, std::vector<std::filesystem::path> sources,
              std::span<const DumpReference::Archive> reference, Opener open);
    ~WholeRead();
    WholeRead(const WholeRead&) = delete;
    WholeRead& operator=(const WholeRead&) = delete;

    std::vector<FileEntry> Results() const;
    // Every entry has a final state.
    bool Done() const;
    // Asks the read to stop within one piece; entries not reached stay as they were.
    void Cancel();

private:
    void Run(std::stop_token stop, std::string title, std::vector<std::filesystem::path> sources,
             Opener open);
    void SetEntry(std::size_t index, std::uint64_t total, std::uint64_t done, FileState state);

    mutable std::mutex mutex;
    std::vector<FileEntry> entries;
    std::vector<DumpReference::Archive> reference;
    std::jthread thread;
};

} // namespace Orvane::GameCheck
