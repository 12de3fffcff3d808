// The Setup dialog's Online page: the vosNet account of the user who plays as player 1 (online
// id, password) and the round profile picture the player can replace.
#pragma once

#include "launcher/qt/setup_dialog.h"

namespace Orvane::Launcher {

// The online service's sign-up page.
inline constexpr const char* SignUpAddress = "https://vostek-emu.net/vosnet/register/";

// Builds the page's rows into `page`, chooses the user and shows the user's account.
void BuildOnline(Dialog& dialog, QWidget* page);
// The user at player index 1, else the first user of the store, else null.
User* ChooseOnlineUser(UserManager& users);

} // namespace Orvane::Launcher
