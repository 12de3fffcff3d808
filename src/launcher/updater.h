// The release updater: a copy of the program that runs as an AppImage finds the newest release
// on the project's release page and replaces its own file with it. The release service's host,
// owner, repository and release key are General settings. Every update is an Ed25519-signed
// zip archive: nothing of it is unpacked unless its signature ("<asset>.sig") verifies.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace Orvane::Launcher::Updater {

struct Release {
    std::string name;
    std::string notes;
    std::string url; // of the chosen asset
};

// Shared by the launcher, which reads the counters and asks to cancel, and the install task.
struct Download {
    std::atomic<std::uint64_t> received{0};
    // 0 until the server has given the size.
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> cancel{false};
};

// The latest release when it is newer than this build; blocks on up to two HTTPS requests, so
// it belongs on a worker thread. Nothing without a build commit id or outside an AppImage.
std::optional<Release> FindRelease();

// One GET of `path` from the release service; only a JSON object of at most 4 MiB counts.
std::optional<nlohmann::json> Ask(const std::string& path);

// Downloads, checks and unpacks the release on a detached thread of its own. The future's value
// is true when the new AppImage replaced the program file. The archive must name a build newer
// than this one in its label (UpdateZip::ReleaseLabel); nothing in place changes until every
// file is written.
std::future<bool> Install(Release release, std::shared_ptr<Download> download);

// Test seams; nothing in the program calls them.
// A CA file tried ahead of the system's (empty: none).
void SetFirstCaFile(std::filesystem::path file);
// The largest download body (by default 2 GiB).
void SetBodyCap(std::uint64_t bytes);
// The build commit id the lookup compares with (by default the build's own).
void SetCommitId(std::optional<std::string> commit);
// The build's commit time an archive's label must pass (by default the build's own).
void SetCommitTime(std::optional<std::int64_t> seconds);
// How long a whole lookup or signature request, and a whole download, may take (by default 30 s
// and 30 minutes).
void SetDeadlines(std::chrono::seconds lookup, std::chrono::seconds download);
// The program file an install replaces (empty: the program's own, Common::FS's answer).
void SetExecutablePath(std::filesystem::path path);

} // namespace Orvane::Launcher::Updater
