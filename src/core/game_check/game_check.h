// Start-up checks that speak to the player through message boxes; for now the single-instance
// lock on the user folder.
#pragma once

#include <string>

struct SDL_Window;

namespace Orvane::GameCheck {

// Takes an exclusive lock on the user folder, held until the process ends. False when another
// process holds it: logged, told in a warning box (once the player closed it). True when this
// process holds the lock, and also when the folder cannot be opened or locked for another
// reason (the program then runs without the guard).
bool HoldUserFolder();

// The arrival watch's verdict for the player: an error box over `window`, the game's; returns
// once the player closed it.
void ShowBadFilesMessage(SDL_Window* window);

enum class BoxIcon { Error, Warning };
// Test seam: shows the start-up checks' boxes instead of SDL; null brings SDL back.
using BoxShower = void (*)(BoxIcon icon, const std::string& title, const std::string& text);
void SetBoxShower(BoxShower shower);

} // namespace Orvane::GameCheck
