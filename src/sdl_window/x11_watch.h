// Inside the window module only: the game window's X connection and how it ends. Xlib answers
// both a lost X server and a request the server refuses with exit(), which runs the program's
// destructors under its running threads (the present and render threads then fault). Here a
// lost server ends the program at once, by the quick exit that records the time played, and a
// refused request (another client destroyed the game window, say) ends the game as closing the
// window does. Nothing happens where SDL does not drive X11.
#pragma once

struct SDL_Window;

namespace Frontend::X11Watch {

// Takes Xlib's two handlers; after SDL's video started, so that SDL's own are replaced.
void Install();
// The window whose refused requests the log names as the game window's.
void SetGameWindow(SDL_Window* window);

} // namespace Frontend::X11Watch
