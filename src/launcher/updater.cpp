/*
 * Looks up a newer release over HTTPS and installs it over the running program file. FindRelease
 * makes two JSON requests through Ask and yields a Release; Install hands that to InstallNow on a
 * detached thread. There the archive is fetched into memory, its signature is checked, its label
 * is compared with this build, and then it is planned and unpacked, in that order. Get carries the
 * requests of both paths and leaves the judgement of the HTTP status to its caller. Overridable
 * values sit in one mutex-guarded Seams object, because the install thread reads them while
 * another thread may set them.
 */
#include "launcher/updater.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "common/build_info.h"
#include "common/exchange_watch.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/libraries/network/http_client/http_client.h"
#include "launcher/update_zip.h"

namespace Orvane::Launcher::Updater {

namespace {

// GitHub's API turns away requests that carry no User-Agent, so Get puts this on each hop.
const httplib::Headers RequestHeaders{{"User-Agent", "Orvane"}};

// The ull suffix matters: 2 << 30 does not fit a 32-bit int. The whole body is held in memory, so
// this also bounds what a download may allocate.
constexpr std::uint64_t DefaultBodyCap = 2ull << 30;
// Release answers are a few kilobytes; anything near this is not one.
constexpr std::size_t AnswerCap = 4u << 20;
// They nest four levels deep (a release, its assets, an asset, its uploader).
constexpr int AnswerDepth = 32;
// An Ed25519 signature is 64 raw bytes; SignatureHolds takes the .sig file as those bytes, not as
// hex or base64 text.
constexpr std::size_t SignatureSize = 64;
// Room for a little junk around a signature, so that a wrong file is told apart from a cut one.
constexpr std::size_t SignatureCap = 4096;
// The archive's label is a line of JSON.
constexpr std::size_t LabelCap = 4096;
// Whole requests, however the server paces its bytes: an answer or a signature is a few
// kilobytes; the archive is the program, and the player may cancel it.
constexpr std::chrono::seconds DefaultLookupDeadline{30};
constexpr std::chrono::seconds DefaultDownloadDeadline{30 * 60};
// The release host sends the archive and its signature on to its storage host.
constexpr int MaxRedirects = 10;

constexpr std::array<const char*, 4> SystemCaFiles{
    "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"};

// Overrides of the built-in values. An unset optional or an empty path means "use the program's
// own"; the cap and the deadlines have no unset state and start at their defaults.
struct Seams {
    std::mutex mutex;
    std::filesystem::path first_ca_file;
    std::uint64_t body_cap = DefaultBodyCap;
    std::optional<std::string> commit;
    std::optional<std::int64_t> commit_time;
    std::filesystem::path executable;
    std::chrono::seconds lookup_deadline = DefaultLookupDeadline;
    std::chrono::seconds download_deadline = DefaultDownloadDeadline;
};

// A function-local static is built on first use, and C++ makes that safe when two threads arrive
// at once.
Seams& GetSeams() {
    static Seams seams;
    return seams;
}

// One field of the seams, read under their lock.
template <typename T>
T Seam(T Seams::*field) {
    // The field is returned by copy, so the caller's value stays valid after the lock is gone. Two
    // Seam calls are two separate locks: a setter may run between them.
    Seams& seams = GetSeams();
    std::scoped_lock lock{seams.mutex};
    return seams.*field;
}

std::string CommitId() {
    return Seam(&Seams::commit).value_or(std::string{Common::BuildInfo::CommitId});
}

std::int64_t CommitTime() {
    return Seam(&Seams::commit_time).value_or(Common::BuildInfo::CommitTime);
}

std::chrono::seconds LookupDeadline() {
    return Seam(&Seams::lookup_deadline);
}

std::chrono::seconds DownloadDeadline() {
    return Seam(&Seams::download_deadline);
}

std::uint64_t BodyCap() {
    return Seam(&Seams::body_cap);
}

std::filesystem::path ExecutablePath() {
    {
        // The inner block ends the lock before GetExecutablePath runs, so no outside code is
        // called while the mutex is held.
        Seams& seams = GetSeams();
        std::scoped_lock lock{seams.mutex};
        if (!seams.executable.empty()) {
            return seams.executable;
        }
    }
    return Common::FS::GetExecutablePath();
}

std::optional<std::filesystem::path> CaFile() {
    std::vector<std::filesystem::path> candidates;
    {
        Seams& seams = GetSeams();
        std::scoped_lock lock{seams.mutex};
        if (!seams.first_ca_file.empty()) {
            candidates.push_back(seams.first_ca_file);
        }
    }
    // The override goes in first and the search stops at the first file that exists, so the order
    // of this list is the order of preference. An override that does not exist falls through to
    // the system's files.
    candidates.insert(candidates.end(), SystemCaFiles.begin(), SystemCaFiles.end());
    for (const std::filesystem::path& file : candidates) {
        // With an error code, exists answers false instead of throwing, so a path that cannot be
        // examined is passed over like a missing one.
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) {
            return file;
        }
    }
    return std::nullopt;
}

struct Service {
    std::string host;
    std::string base_path;
    std::string public_key;
};

// Read from the settings at each call, nothing is cached: a changed host or key counts from the
// next request on. For owner "a" and repository "b" the base path is "/repos/a/b".
Service ReadService() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const ConfigMode mode = settings->config_mode;
    return {settings->general.update_host.Get(mode),
            "/repos/" + settings->general.update_owner.Get(mode) + "/" +
                settings->general.update_repository.Get(mode),
            settings->general.update_public_key.Get(mode)};
}

// A missing key, a null or a value of another type all give an empty string; get<std::string> on a
// non-string would throw. Callers therefore test for empty, not for presence.
std::string StringMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

// 304 and 300 are left out: neither is an order to fetch the same thing from the Location header.
bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The last response's status, or why there was none.
struct Fetched {
    // Stays -1 when no usable response came, and then `failure` says why. With a real status, 404
    // included, `failure` is empty.
    int status = -1;
    std::string failure;
};

struct Fetch {
    std::string server; // "scheme://host[:port]"
    std::string path;
    bool follow = false;   // redirects, each through a client of its own
    std::uint64_t cap = 0; // of the body kept; a larger one ends the transfer
    std::chrono::seconds deadline{};
    std::shared_ptr<const std::atomic<bool>> cancel;
    std::function<bool(std::uint64_t, std::uint64_t)> progress;
};

// One GET, redirects included, within one deadline; `body` holds the last response's body.
Fetched Get(Fetch fetch, std::string& body) {
    // Started once, outside the loop, so all hops draw on the same time: with a 30 s deadline, a
    // first hop of 20 s leaves 10 s for the rest. It is also what carries the caller's cancel flag
    // into the exchange.
    const auto watch = Common::ExchangeWatch::Start(
        Common::ExchangeWatch::Clock::now() + fetch.deadline, fetch.cancel);
    for (int hop = 0;; ++hop) {
        const std::optional<HttpClient::Origin> origin = HttpClient::ParseOrigin(fetch.server);
        if (!origin) {
            return {-1, "no server named in " + fetch.server};
        }
        HttpClient::Budget budget;
        HttpClient::Tls tls;
        if (const std::optional<std::filesystem::path> ca = CaFile()) {
            tls.ca_file = ca->string();
        }
        std::unique_ptr<httplib::ClientImpl> client =
            HttpClient::MakeClient(*origin, budget, watch.get(), tls);
        // These bound one connect and one silent wait for data. A server that sends a byte every
        // few seconds would never trip them, which is why the watch limits the whole exchange as
        // well.
        client->set_connection_timeout(5, 0);
        client->set_read_timeout(10, 0);

        httplib::Request request;
        request.method = "GET";
        request.path = fetch.path;
        request.headers = RequestHeaders;
        bool moved = false;
        // httplib calls this once the headers are in and before any of the body, so `moved` is
        // settled by the time the receiver below sees data.
        request.response_handler = [&](const httplib::Response& head) {
            moved = fetch.follow && IsRedirect(head.status);
            return true;
        };
        body.clear();
        request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t,
                                       std::uint64_t) {
            // A redirect's own page is read and dropped: it neither lands in `body` nor counts
            // against the cap.
            if (moved) {
                return true;
            }
            // `body` never grows past the cap, so the subtraction cannot wrap, while adding
            // `length` to the size could. With a cap of 4096 and 4000 bytes kept, a chunk of 96
            // still fits and one of 97 ends the transfer, which then counts as a failure.
            if (length > fetch.cap - body.size()) {
                return false;
            }
            body.append(data, length);
            return true;
        };
        if (fetch.progress) {
            // While redirected, the caller's counters are not touched, so the player does not see
            // the size of a redirect page as that of the download.
            request.progress = [&](std::uint64_t current, std::uint64_t total) {
                return moved || fetch.progress(current, total);
            };
        }
        httplib::Response response;
        httplib::Error error = httplib::Error::Success;
        const bool sent = HttpClient::Send(*client, request, response, error, budget);
        client.reset();
        watch->Drop();
        if (!sent) {
            return {-1, HttpClient::FailureText(error, budget, watch.get(), fetch.deadline)};
        }
        if (!moved) {
            return {response.status, {}};
        }
        // Hops count from 0, so ten redirects are followed and an eleventh request may still
        // deliver the file; if that one redirects too, the fetch fails.
        if (hop == MaxRedirects) {
            return {-1, fmt::format("more than {} redirects", MaxRedirects)};
        }
        const std::string location = response.get_header_value("Location");
        // A Location that is only a path stays on the current server; otherwise both server and
        // path are replaced below and the next hop builds a client for the new origin.
        if (location.starts_with('/')) {
            fetch.path = location;
            continue;
        }
        const std::size_t scheme = location.find("://");
        const std::size_t slash =
            scheme == std::string::npos ? std::string::npos : location.find('/', scheme + 3);
        if (slash == std::string::npos) {
            return {-1, "a redirect to no file"};
        }
        fetch.server = location.substr(0, slash);
        fetch.path = location.substr(slash);
    }
}

struct Target {
    std::string server;
    std::string path;
};

// "scheme://host[:port]" and the path after it; nothing when no file is named after the host.
std::optional<Target> SplitUrl(const std::string& url) {
    const std::size_t scheme = url.find("//");
    if (scheme == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t slash = url.find('/', scheme + 2);
    if (slash == std::string::npos || slash + 1 == url.size()) {
        return std::nullopt;
    }
    return Target{url.substr(0, slash), url.substr(slash)};
}

std::optional<std::array<unsigned char, 32>> ParseKey(std::string_view hex) {
    std::array<unsigned char, 32> key{};
    // Checked first, as the loop reads two characters for each of the 32 bytes without looking at
    // the end of the text.
    if (hex.size() != key.size() * 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char* first = hex.data() + 2 * i;
        // from_chars stops at the first character that is no digit and still reports success: "1g"
        // gives 1 with `end` one short. Comparing `end` is what refuses such a pair. Digits of
        // either case are taken, a "0x" prefix is not.
        const auto [end, error] = std::from_chars(first, first + 2, key[i], 16);
        if (error != std::errc{} || end != first + 2) {
            return std::nullopt;
        }
    }
    return key;
}

bool Verify(std::span<const unsigned char, 32> key, std::string_view signature,
            std::string_view body) {
    // Ed25519 hashes the message itself, so OpenSSL wants a null digest and the message in one
    // call; it cannot be fed in pieces. That is why the archive is kept whole in memory.
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Compared with 1 and not just tested for non-zero, because OpenSSL may report an error as a
    // negative number, which would read as true. Both free calls below accept null, so a failed
    // allocation needs no path of its own.
    const bool good =
        pkey != nullptr && context != nullptr &&
        EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(body.data()),
                         body.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    return good;
}

// Fetches "<path>.sig" through `client` and checks it against the release key; logs why not.
bool SignatureHolds(const std::string& server, const std::string& path, std::string_view body,
                    const std::shared_ptr<Download>& download) {
    // The key is parsed before anything is requested, so an unusable setting fails at once without
    // network traffic.
    const std::optional<std::array<unsigned char, 32>> key = ParseKey(ReadService().public_key);
    if (!key) {
        LOG_ERROR(Loader, "Orvane: the release key setting is not 64 hexadecimal digits");
        return false;
    }
    std::string signature;
    // The cancel pointer aliases the Download: it points at the flag but shares ownership of the
    // whole object, so the flag lives as long as anyone watches it.
    const Fetched result =
        Get({server,
             path + ".sig",
             true,
             SignatureCap,
             LookupDeadline(),
             std::shared_ptr<const std::atomic<bool>>(download, &download->cancel),
             {}},
            signature);
    if (result.status < 0) {
        LOG_ERROR(Loader, "Orvane: the update's signature could not be fetched: {}",
                  result.failure);
        return false;
    }
    if (result.status != 200) {
        LOG_ERROR(Loader, "Orvane: the update's signature could not be fetched: {}", result.status);
        return false;
    }
    if (signature.size() != SignatureSize) {
        LOG_ERROR(Loader, "Orvane: the update's signature is {} bytes long, not {}",
                  signature.size(), SignatureSize);
        return false;
    }
    if (!Verify(*key, signature, body)) {
        LOG_ERROR(Loader, "Orvane: the update's signature does not match the release key");
        return false;
    }
    return true;
}

// A signed archive may still be an old release offered again: the build it names must be newer
// than this one.
bool NewerThanThisBuild(UpdateZip::Archive& archive) {
    const auto& entries = archive.Entries();
    std::optional<std::string> label;
    // The first entry with the label's name decides; later ones of the same name are not looked
    // at.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == UpdateZip::ReleaseLabel) {
            label = archive.Read(i, LabelCap);
            break;
        }
    }
    if (!label) {
        LOG_ERROR(Loader, "Orvane: the update is refused: it does not say which build it holds");
        return false;
    }
    // With exceptions off, broken JSON gives a discarded value, which is no object, so the checks
    // below refuse it like any other unreadable label.
    const nlohmann::json parsed = nlohmann::json::parse(*label, nullptr, false);
    const std::string commit = StringMember(parsed, "commit");
    const auto time = parsed.is_object() ? parsed.find("commit_time") : parsed.end();
    // The commit must be a full id of 40 lowercase hex digits. The time must be a JSON integer:
    // 1000.0 or "1000" is refused, and only after this check may it be dereferenced.
    if (commit.size() != 40 || commit.find_first_not_of("0123456789abcdef") != std::string::npos ||
        !parsed.is_object() || time == parsed.end() || !time->is_number_integer()) {
        LOG_ERROR(Loader, "Orvane: the update is refused: its {} is not readable",
                  UpdateZip::ReleaseLabel);
        return false;
    }
    const std::string running = CommitId();
    const std::int64_t release_time = time->get<std::int64_t>();
    // Equal times are refused too: against a build of time 1000, a label of 1000 fails and 1001
    // passes. The label lies inside the signed bytes, so its time is covered by the signature
    // already checked.
    if (commit == running || release_time <= CommitTime()) {
        LOG_ERROR(Loader, "Orvane: the update is refused: build {} is not newer than this build {}",
                  commit.substr(0, 8), running.substr(0, 8));
        return false;
    }
    return true;
}

// Runs on the install thread and blocks until done. Failures up to the end of the download just
// return false; from then on they go through not_in_place, which also removes the staged file.
bool InstallNow(const Release& release, const std::shared_ptr<Download>& download) {
    const std::optional<Target> target = SplitUrl(release.url);
    if (!target) {
        // Requesting the server's root would fetch some page, never the release.
        LOG_ERROR(Loader, "Orvane: the update's download ended: no file named in {}", release.url);
        return false;
    }
    std::string body;
    const Fetched result =
        Get({target->server, target->path, true, BodyCap(), DownloadDeadline(),
             std::shared_ptr<const std::atomic<bool>>(download, &download->cancel),
             [&download](std::uint64_t current, std::uint64_t total) {
                 download->received.store(current);
                 download->total.store(total);
                 return !download->cancel.load();
             }},
            body);
    if (result.status < 0) {
        LOG_ERROR(Loader, "Orvane: the update's download ended: {}", result.failure);
        return false;
    }
    if (result.status != 200) {
        LOG_ERROR(Loader, "Orvane: the update's download ended: {}", result.status);
        return false;
    }

    const std::filesystem::path executable = ExecutablePath();
    std::filesystem::path staged = executable;
    // += appends to the name itself, "program" becoming "program.new" in the same folder; /= would
    // have made it a file inside "program".
    staged += ".new";
    // The error-code form of remove does not throw, and a staged file that was never written is no
    // error, so this can be called at any stage.
    const auto not_in_place = [&staged] {
        std::error_code ec;
        std::filesystem::remove(staged, ec);
        LOG_ERROR(Loader, "Orvane: the update's files are not in place");
        return false;
    };
    // A cancel may also come while the signature is fetched.
    if (download->cancel.load() || !SignatureHolds(target->server, target->path, body, download) ||
        download->cancel.load()) {
        return not_in_place();
    }
    // The span points into `body`, which is declared before the archive and so outlives it; `body`
    // must not be changed from here on.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
    std::unique_ptr<UpdateZip::Archive> archive =
        UpdateZip::Archive::Open(std::span{bytes, body.size()});
    if (!archive || !NewerThanThisBuild(*archive)) {
        return not_in_place();
    }
    const UpdateZip::Places places{executable.parent_path(), staged,
                                   Common::FS::GetUserPath(Common::FS::PathType::UserDir)};
    const auto destinations = UpdateZip::Plan(archive->Entries(), places);
    if (!destinations) {
        return not_in_place();
    }
    bool app_image = false;
    const bool unpacked =
        UpdateZip::Unpack(*archive, *destinations, places, download->cancel, app_image);
    // Both are needed: an archive that unpacks without setting app_image has not delivered the
    // program, and Install's future promises true only for a replaced program file.
    if (unpacked && app_image) {
        return true;
    }
    return not_in_place();
}

} // namespace

std::optional<Release> FindRelease() {
    const std::string commit = CommitId();
    // APPIMAGE is set by the AppImage runtime for the program it starts, so its absence means
    // there is no such file to replace.
    if (commit.empty() || std::getenv("APPIMAGE") == nullptr) {
        return std::nullopt;
    }
    const std::string base = ReadService().base_path;
    const std::optional<nlohmann::json> latest = Ask(base + "/releases/latest");
    if (!latest) {
        return std::nullopt;
    }
    Release release{StringMember(*latest, "name"), StringMember(*latest, "body"), {}};
    const std::string_view build = std::string_view{commit}.substr(0, 8);
    if (const auto assets = latest->find("assets"); assets != latest->end() && assets->is_array()) {
        // An asset counts by the end of its name. If one carries the first 8 characters of the
        // running commit, this build is the latest release and the search ends with nothing;
        // otherwise the last match gives the address.
        for (const nlohmann::json& asset : *assets) {
            const std::string name = StringMember(asset, "name");
            if (!name.ends_with("Linux.zip")) {
                continue;
            }
            if (name.find(build) != std::string::npos) {
                return std::nullopt;
            }
            release.url = StringMember(asset, "browser_download_url");
        }
    }
    if (release.url.empty()) {
        return std::nullopt;
    }
    const std::string tag = StringMember(*latest, "tag_name");
    // GitHub's compare takes "base...head", and "ahead" describes the head: the tag has commits
    // this build lacks and misses none of this build's. "identical", "behind" and "diverged" offer
    // no update, nor does a commit the repository does not know, which gets no 200.
    const std::optional<nlohmann::json> comparison = Ask(base + "/compare/" + commit + "..." + tag);
    if (!comparison || StringMember(*comparison, "status") != "ahead") {
        return std::nullopt;
    }
    LOG_INFO(Loader, "Orvane: release {} is ahead of this build", tag);
    return release;
}

std::optional<nlohmann::json> Ask(const std::string& path) {
    std::string body;
    // Redirects are not followed here: a 301 comes back as its status and counts as no answer. No
    // cancel flag is passed either, so the deadline is what ends a slow lookup.
    const Fetched result =
        Get({ReadService().host, path, false, AnswerCap, LookupDeadline(), {}, {}}, body);
    if (result.status < 0) {
        LOG_INFO(Loader, "Orvane: no answer from GitHub to {}: {}", path, result.failure);
        return std::nullopt;
    }
    if (result.status != 200) {
        LOG_INFO(Loader, "Orvane: no answer from GitHub to {}: {}", path, result.status);
        return std::nullopt;
    }
    bool too_deep = false;
    nlohmann::json answer = nlohmann::json::parse(
        body,
        [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // Returning false makes the parser drop the value but go on reading, so the flag is
            // latched to refuse the whole answer: depth 32 passes, 33 does not. Without it, an
            // answer with its deep parts cut out would look valid.
            too_deep = too_deep || depth > AnswerDepth;
            return !too_deep;
        },
        false);
    if (too_deep || !answer.is_object()) {
        return std::nullopt;
    }
    return answer;
}

std::future<bool> Install(Release release, std::shared_ptr<Download> download) {
    // InstallNow dereferences the pointer throughout, so a caller with no interest in progress or
    // cancelling gets a private one.
    if (!download) {
        download = std::make_shared<Download>();
    }
    // The task owns the release and a share of the Download, since the detached thread may outlive
    // the caller. An exception in InstallNow is stored in the future and rethrown by get(), where
    // in a bare thread it would end the program.
    std::packaged_task<bool()> task([release = std::move(release), download = std::move(download)] {
        return InstallNow(release, download);
    });
    // Taken before the task is moved into the thread; a moved-from packaged_task has no future to
    // give. Unlike one from std::async, this future does not block when it is destroyed.
    std::future<bool> result = task.get_future();
    std::thread(std::move(task)).detach();
    return result;
}

void SetFirstCaFile(std::filesystem::path file) {
    Seams& seams = GetSeams();
    std::scoped_lock lock{seams.mutex};
    seams.first_ca_file = std::move(file);
}

// Counts from the next download: InstallNow copies the cap into its request, so a transfer under
// way keeps the old one.
void SetBodyCap(std::uint64_t bytes) {
    Seams& seams = GetSeams();
    std::scoped_lock lock{seams.mutex};
    seams.body_cap = bytes;
}

void SetCommitId(std::optional<std::string> commit) {
    Seams& seams = GetSeams();
    std::scoped_lock lock{seams.mutex};
    seams.commit = std::move(commit);
}

// Both change under one lock; each is read when a request is set up, so a running exchange keeps
// the deadline it started with.
void SetDeadlines(std::chrono::seconds lookup, std::chrono::seconds download) {
    Seams& seams = GetSeams();
    std::scoped_lock lock{seams.mutex};
    seams.lookup_deadline = lookup;
    seams.download_deadline = download;
}

void SetCommitTime(std::optional<std::int64_t> seconds) {
    Seams& seams = GetSeams();
    std::scoped_lock lock{seams.mutex};
    seams.commit_time = seconds;
}

void SetExecutablePath(std::filesystem::path path) {
    Seams& seams = GetSeams();
    std::scoped_lock lock{seams.mutex};
    seams.executable = std::move(path);
}

} // namespace Orvane::Launcher::Updater
