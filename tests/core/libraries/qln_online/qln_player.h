// Fresh settings and users stores for the online layer's tests and benchmark: online play on,
// and one local user at player index 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/emulator_settings.h"
#include "core/user_settings.h"

namespace QlnTest {

inline std::shared_ptr<EmulatorSettingsImpl> InstallOnlineOn() {
    auto settings = std::make_shared<EmulatorSettingsImpl>();
    settings->network.connected_to_network.value = true;
    EmulatorSettingsImpl::SetInstance(settings);
    return settings;
}

inline std::shared_ptr<UserSettingsImpl> InstallPlayer(std::int32_t user_id,
                                                       const std::string& name) {
    auto users = std::make_shared<UserSettingsImpl>();
    Users list;
    User player;
    player.user_id = user_id;
    player.user_name = name;
    player.player_index = 1;
    list.user = {player};
    users->GetUserManager().SetUsers(std::move(list));
    UserSettingsImpl::SetInstance(users);
    return users;
}

} // namespace QlnTest
