// Placeholder: the game window arrives with the window module.
#pragma once
namespace Frontend {
class WindowSDL {};
} // namespace Frontend
