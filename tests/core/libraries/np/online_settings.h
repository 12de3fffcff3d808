// Fresh settings and users stores for the NP tests, online on and pointed at a test server, and
// the server accounts and users they sign in with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/emulator_settings.h"
#include "core/user_settings.h"
#include "vosnet_server/server.h"

namespace NpTest {

inline std::shared_ptr<EmulatorSettingsImpl> InstallOnlineSettings(std::uint16_t port) {
    auto settings = std::make_shared<EmulatorSettingsImpl>();
    settings->network.vos_net_enabled.value = true;
    settings->network.vosnet_server.value = "127.0.0.1:" + std::to_string(port);
    // A sign-in would otherwise look for a router on the machine's own network.
    settings->network.enable_upnp.value = false;
    EmulatorSettingsImpl::SetInstance(settings);
    return settings;
}

inline std::shared_ptr<UserSettingsImpl> InstallUsers() {
    auto users = std::make_shared<UserSettingsImpl>();
    UserSettingsImpl::SetInstance(users);
    return users;
}

// A server account and the user that signs in to it: password "pw-" and the npid.
inline VosNetTest::Account MakeAccount(const std::string& npid, std::uint64_t id) {
    VosNetTest::Account account;
    account.npid = npid;
    account.password = "pw-" + npid;
    account.account_id = id;
    return account;
}

inline User MakeUser(std::int32_t id, const std::string& npid) {
    User user;
    user.user_id = id;
    user.user_name = npid;
    user.vosnet_enabled = true;
    user.vosnet_npid = npid;
    user.vosnet_password = "pw-" + npid;
    return user;
}

} // namespace NpTest
