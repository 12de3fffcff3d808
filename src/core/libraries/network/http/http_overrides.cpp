#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/libraries/network/http/http_internal.h"

namespace Libraries::Http {

namespace {

// An override file is a few lines of JSON; anything this large is not one.
constexpr std::uint64_t MaxOverridesFileSize = 1024 * 1024;

using HostOverrideState = std::unordered_map<std::string, HostOverride>;

HostOverrideState LoadHostOverrideState() {
    std::filesystem::path path;
    const char* env = std::getenv("ORVANE_HTTP_HOST_OVERRIDES_JSON");
    if (env != nullptr && env[0] != '\0') {
        path = env;
    } else {
        path = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "host_overrides.json";
    }
    const auto contents = Common::FS::ReadRegularFile(path, MaxOverridesFileSize);
    if (!contents) {
        const auto failure = contents.error.failure;
        if (failure != Common::FS::FileFailure::Missing &&
            failure != Common::FS::FileFailure::CannotOpen) {
            LOG_ERROR(Lib_Http, "host overrides file {} not read: {}",
                      Common::FS::PathToUtf8String(path), contents.error.Text());
        }
        return {};
    }
    HostOverrideState table = ParseHostOverridesJson(contents.bytes);
    LOG_INFO(Lib_Http, "loaded {} host override entries from {}", table.size(),
             Common::FS::PathToUtf8String(path));
    return table;
}

const HostOverrideState& Overrides() {
    static const HostOverrideState table = LoadHostOverrideState();
    return table;
}

} // namespace

std::unordered_map<std::string, HostOverride> ParseHostOverridesJson(std::string_view text) {
    std::unordered_map<std::string, HostOverride> table;
    if (text.empty()) {
        return table;
    }
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(text, nullptr, true, false);
    } catch (const nlohmann::json::exception& e) {
        LOG_ERROR(Lib_Http, "host overrides JSON parse failed: {}", e.what());
        return table;
    }
    if (!root.is_object()) {
        LOG_ERROR(Lib_Http, "host overrides JSON root must be an object");
        return table;
    }
    for (const auto& [key, value] : root.items()) {
        if (!key.empty() && key[0] == '_') {
            continue;
        }
        if (!value.is_string()) {
            LOG_ERROR(Lib_Http, "host overrides JSON: value for '{}' is not a string; skipped",
                      key);
            continue;
        }
        const std::string& text_value = value.get_ref<const std::string&>();
        if (text_value.empty()) {
            LOG_ERROR(Lib_Http, "host overrides JSON: value for '{}' is empty; skipped", key);
            continue;
        }
        HostOverride entry;
        std::string_view rest = text_value;
        if (const auto marker = rest.find("://"); marker != std::string_view::npos) {
            const std::string scheme = ToLower(rest.substr(0, marker));
            if (scheme == "http" || scheme == "https") {
                entry.scheme = scheme;
            }
            rest = rest.substr(marker + 3);
        }
        if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
            entry.host = std::string{rest.substr(0, colon)};
            const std::string port_text{rest.substr(colon + 1)};
            char* end = nullptr;
            errno = 0;
            const unsigned long port = std::strtoul(port_text.c_str(), &end, 10);
            if (end != port_text.c_str() && errno == 0 && port >= 1 && port <= 65535) {
                entry.port = static_cast<std::uint16_t>(port);
            }
        } else {
            entry.host = std::string{rest};
        }
        table[key] = std::move(entry);
    }
    return table;
}

bool ApplyHostOverride(std::string& scheme, std::string& host, std::uint16_t& port, bool& secure) {
    return ApplyHostOverrideWith(Overrides(), scheme, host, port, secure);
}

bool ApplyHostOverrideWith(const std::unordered_map<std::string, HostOverride>& table,
                           std::string& scheme, std::string& host, std::uint16_t& port,
                           bool& secure) {
    if (table.empty()) {
        return false;
    }
    const std::string port_text = std::to_string(port);
    const std::string candidates[] = {scheme + "://" + host + ":" + port_text,
                                      host + ":" + port_text, host, "*"};
    for (const std::string& key : candidates) {
        const auto it = table.find(key);
        if (it == table.end()) {
            continue;
        }
        const HostOverride& entry = it->second;
        const std::string old_scheme = scheme;
        const std::string old_host = host;
        const std::uint16_t old_port = port;
        host = entry.host;
        if (!entry.scheme.empty()) {
            scheme = entry.scheme;
            secure = scheme == "https";
            if (entry.port != 0) {
                port = entry.port;
            } else if (scheme != old_scheme) {
                if (old_scheme == "https" && old_port == 443) {
                    port = 80;
                } else if (old_scheme == "http" && old_port == 80) {
                    port = 443;
                }
            }
        } else if (entry.port != 0) {
            port = entry.port;
        }
        LOG_INFO(Lib_Http, "host override active: {}://{}:{} -> {}://{}:{} (matched key '{}')",
                 old_scheme, old_host, old_port, scheme, host, port, key);
        return true;
    }
    return false;
}

} // namespace Libraries::Http
