#include "core/libraries/qln_online/qln_online.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include <time.h>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/json_file.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/qln_online/online_session.h"
#include "core/user_settings.h"

namespace Libraries::QlnOnline {

namespace {

const std::vector<std::string> BuiltInTitleIds{"CUSA00001", "CUSA00002", "CUSA00003",
                                               "CUSA00004", "CUSA00005", "CUSA00006",
                                               "CUSA00007"};

struct Table {
    std::mutex mutex;
    std::vector<std::string> ids = BuiltInTitleIds;
};

Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

// A host as a URL may carry it: a name of letters, digits, '-' and '.', or a dotted address.
// Anything else could steer the request line, so it is not taken.
bool IsHostText(std::string_view host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

ServerConfig& TheConfig() {
    // Loaded under the guard of the function-local static: concurrent first callers wait.
    static ServerConfig* config = new ServerConfig{LoadServerConfig()};
    return *config;
}

struct IdentityCache {
    std::mutex mutex;
    std::int32_t user_id = -1;
    std::string online_id;
    std::string token;
};

IdentityCache& Identity() {
    static IdentityCache* cache = new IdentityCache;
    return *cache;
}

std::atomic<bool> g_token_pending{false};
std::mutex g_token_wait_mutex;

std::mutex g_sleeper_mutex;
Sleeper g_sleeper;

void RealSleep(std::chrono::milliseconds time) {
    timespec left{static_cast<time_t>(time.count() / 1000),
                  static_cast<long>((time.count() % 1000) * 1000000)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void TokenWaitSleep(std::chrono::milliseconds time) {
    Sleeper sleeper;
    {
        std::lock_guard lock{g_sleeper_mutex};
        sleeper = g_sleeper;
    }
    if (sleeper) {
        sleeper(time);
    } else {
        RealSleep(time);
    }
}

struct Listeners {
    std::mutex mutex;
    std::vector<SignInListener> list;
    bool hooked = false;
};

Listeners& TheListeners() {
    static Listeners* listeners = new Listeners;
    return *listeners;
}

std::optional<User> PlayerUser() {
    const auto users = UserSettingsImpl::GetInstance();
    if (!users) {
        return std::nullopt;
    }
    for (const User& user : users->GetUserManager().CopyUsers().user) {
        if (user.player_index == 1) {
            return user;
        }
    }
    return std::nullopt;
}

} // namespace

bool IsGameTitle() {
    const Common::ElfInfo& info = Common::ElfInfo::Instance();
    if (!info.initialized) {
        return false;
    }
    const std::string_view serial = info.GameSerial();
    Table& table = TheTable();
    std::scoped_lock lock{table.mutex};
    return !serial.empty() &&
           std::find(table.ids.begin(), table.ids.end(), serial) != table.ids.end();
}

void SetGameTitleIdsForTest(std::vector<std::string> ids) {
    Table& table = TheTable();
    std::scoped_lock lock{table.mutex};
    table.ids = ids.empty() ? BuiltInTitleIds : std::move(ids);
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    if (!IsGameTitle()) {
        return;
    }
    const ServerConfig& config = GetServerConfig();
    if (!config.host.empty()) {
        LOG_INFO(Lib_Http, "Quillon: online play on its own libraries, server {}:{}", config.host,
                 config.port);
    } else {
        LOG_WARNING(Lib_Http,
                    "Quillon: no server configured, online play is off (Tessaly.httpHostOverride)");
    }
    Session::Start();
    RegisterHttp(sym);
    RegisterSecure(sym);
    RegisterNpWebApi(sym);
    RegisterNpManager(sym);
    RegisterNpAuth(sym);
    RegisterStat(sym);
}

ServerConfig LoadServerConfig(const std::string& config_json_path) {
    ServerConfig config{std::string{DefaultServerHost}, DefaultServerPort};
    // Read as the settings store reads it: a pipe or a huge file there is no setting.
    const Core::JsonFile::ReadResult read = Core::JsonFile::Read(config_json_path);
    if (read.status != Core::JsonFile::ReadStatus::Ok || !read.document.is_object()) {
        return config;
    }
    const auto group = read.document.find("Tessaly");
    if (group == read.document.end() || !group->is_object()) {
        return config;
    }
    if (const auto port = group->find("httpHostOverridePort");
        port != group->end() && port->is_number_integer()) {
        // Converted through 64 bits so that a huge unsigned value is not folded into range.
        const bool in_range =
            port->is_number_unsigned()
                ? port->get<std::uint64_t>() >= 1 && port->get<std::uint64_t>() <= 65535
                : port->get<std::int64_t>() >= 1 && port->get<std::int64_t>() <= 65535;
        if (in_range) {
            config.port = static_cast<std::int32_t>(port->get<std::int64_t>());
        }
    }
    if (const auto host = group->find("httpHostOverride");
        host != group->end() && host->is_string()) {
        const std::string& text = host->get_ref<const std::string&>();
        if (text.empty()) {
            config.host.clear();
        } else if (IsHostText(text)) {
            config.host = text;
        } else {
            LOG_WARNING(Lib_Http, "Quillon: Tessaly.httpHostOverride is not a host name, using {}",
                        config.host);
        }
    }
    return config;
}

ServerConfig LoadServerConfig() {
    return LoadServerConfig(Common::FS::PathToUtf8String(
        Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "config.json"));
}

const ServerConfig& GetServerConfig() {
    return TheConfig();
}

void SetServerConfigForTest(const ServerConfig& config) {
    TheConfig() = config;
}

bool IsOnlineEnabled() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->ConnectedToNetwork() && !GetServerConfig().host.empty();
}

std::int32_t CurrentUserId() {
    const std::optional<User> user = PlayerUser();
    return user ? user->user_id : -1;
}

bool IsPlayerSignedIn() {
    const std::int32_t user = CurrentUserId();
    return user >= 0 && Np::NpHandler::Instance().IsSignedIn(user);
}

std::string SanitizeName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(c);
        }
    }
    return out;
}

void RefreshIdentity(std::int32_t user_id) {
    Np::NpHandler& handler = Np::NpHandler::Instance();
    if (user_id < 0 || !handler.IsSignedIn(user_id)) {
        return;
    }
    const Np::OrbisNpOnlineId record = handler.GetOnlineId(user_id);
    const std::size_t length =
        std::find(std::begin(record.data), std::end(record.data), '\0') - std::begin(record.data);
    const std::string online_id = SanitizeName(std::string_view{record.data, length});
    const std::string token = handler.GetBearerToken(user_id);

    IdentityCache& cache = Identity();
    std::lock_guard lock{cache.mutex};
    if (cache.user_id != user_id) {
        cache.user_id = user_id;
        cache.online_id.clear();
        cache.token.clear();
    }
    if (!online_id.empty()) {
        cache.online_id = online_id;
    }
    if (!token.empty()) {
        cache.token = token;
    }
}

std::string PlayerName() {
    const std::optional<User> user = PlayerUser();
    if (!user) {
        return {};
    }
    RefreshIdentity(user->user_id);
    {
        IdentityCache& cache = Identity();
        std::lock_guard lock{cache.mutex};
        if (cache.user_id == user->user_id && !cache.online_id.empty()) {
            return cache.online_id;
        }
    }
    return SanitizeName(user->user_name);
}

bool HasOnlineId() {
    const std::int32_t user = CurrentUserId();
    RefreshIdentity(user);
    if (user < 0) {
        return false;
    }
    IdentityCache& cache = Identity();
    std::lock_guard lock{cache.mutex};
    return cache.user_id == user && !cache.online_id.empty();
}

std::string AuthToken() {
    const std::int32_t user = CurrentUserId();
    if (user < 0) {
        return {};
    }
    Np::NpHandler& handler = Np::NpHandler::Instance();
    if (handler.IsSignedIn(user) && handler.GetBearerToken(user).empty()) {
        std::lock_guard wait{g_token_wait_mutex};
        // Only the first caller after a sign-in waits; the service hands the token out shortly
        // after its login.
        if (g_token_pending.exchange(false)) {
            for (int i = 0; i < 50; ++i) {
                if (!handler.IsSignedIn(user) || !handler.GetBearerToken(user).empty()) {
                    break;
                }
                TokenWaitSleep(std::chrono::milliseconds{50});
            }
        }
    }
    RefreshIdentity(user);
    IdentityCache& cache = Identity();
    std::lock_guard lock{cache.mutex};
    return cache.user_id == user ? cache.token : std::string{};
}

void AddSignInListener(SignInListener listener) {
    Listeners& listeners = TheListeners();
    bool hook = false;
    {
        std::lock_guard lock{listeners.mutex};
        listeners.list.push_back(std::move(listener));
        hook = !std::exchange(listeners.hooked, true);
    }
    if (hook) {
        Np::NpHandler::Instance().AddStateListener(
            [](std::int32_t user, std::int32_t state) { OnStateChange(user, state); }, nullptr);
    }
}

void OnStateChange(std::int32_t user_id, std::int32_t state) {
    if (state == 2 && user_id == CurrentUserId()) {
        g_token_pending.store(true);
        RefreshIdentity(user_id);
    }
    std::vector<SignInListener> copy;
    {
        Listeners& listeners = TheListeners();
        std::lock_guard lock{listeners.mutex};
        copy = listeners.list;
    }
    for (const SignInListener& listener : copy) {
        listener(user_id, state == 2);
    }
}

HeaderList ServerHeaders() {
    HeaderList headers;
    if (std::string name = PlayerName(); !name.empty()) {
        headers.emplace_back("X-QLN-Player", std::move(name));
    }
    if (std::string token = AuthToken(); !token.empty()) {
        headers.emplace_back("X-QLN-Auth", std::move(token));
    }
    headers.emplace_back("X-QLN-Version", "1");
    return headers;
}

void SetTokenWaitSleeperForTest(Sleeper sleeper) {
    std::lock_guard lock{g_sleeper_mutex};
    g_sleeper = std::move(sleeper);
}

void ResetIdentityForTest() {
    IdentityCache& cache = Identity();
    std::lock_guard lock{cache.mutex};
    cache.user_id = -1;
    cache.online_id.clear();
    cache.token.clear();
    g_token_pending.store(false);
}

} // namespace Libraries::QlnOnline
