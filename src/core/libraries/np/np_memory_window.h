// A diagnostic dump of the guest memory around an address the game handed over, limited to the
// address's 4 KiB page and to memory the game may read.
#pragma once

#include <cstdint>
#include <string_view>

namespace Libraries::Np::NpSignaling {

// Logs the window [focus - before, focus + focusSize + after) cut to focus's page, in rows of
// 32 bytes, or one line saying it is unavailable: a null focus, no guest memory manager, a start
// outside the guest address space, or any byte of the window not committed and readable.
void LogMemoryWindow(std::string_view name, std::uint64_t focus, std::uint64_t focus_size,
                     std::uint64_t before, std::uint64_t after);

} // namespace Libraries::Np::NpSignaling
