// For the stand-ins of the program in the relaunch tests: the copy that a relaunch starts (its
// command line holds --wait-for-pid) waits for the old process to end and writes its command
// line, one argument per line, to the file named by ORVANE_PROBE_OUT.
#pragma once

#include <optional>

namespace Test {

// The exit code of the recording copy; nothing when the command line is not a relaunch's.
std::optional<int> RecordRelaunch(int argc, char** argv);

} // namespace Test
