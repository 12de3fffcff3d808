// Linked into every fuzz target: the user folder is not made at start-up, so a fuzz run leaves
// no "userdata" folder beside the program (a target that needs one asks for it).
extern "C" {
extern const bool orvane_user_paths_on_first_use = true;
}
