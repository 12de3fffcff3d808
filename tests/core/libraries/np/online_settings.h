// Fresh settings and users stores for the NP tests, online on and pointed at a test server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/emulator_settings.h"
#include "core/user_settings.h"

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

} // namespace NpTest
