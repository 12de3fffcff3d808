// Guest threads keep their names in the kernel's thread record, which lives above this layer.
// The kernel library installs these hooks; without them every thread is a host thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Common {

struct GuestThreadHooks {
    // The log name of the calling guest thread ("name" or "name@@fiber"); nothing on a host
    // thread or a guest thread whose name is empty.
    std::optional<std::string> (*log_name)() = nullptr;
    // Stores the full name in the calling guest thread's record; false on a host thread.
    bool (*set_name)(std::string_view name) = nullptr;
};

void SetGuestThreadHooks(const GuestThreadHooks& hooks);
const GuestThreadHooks& GetGuestThreadHooks();

} // namespace Common
