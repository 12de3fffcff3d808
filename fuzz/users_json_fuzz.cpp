// Loads arbitrary bytes as users.json and saves. A save that is refused leaves the file as it
// was; what was saved loads cleanly and saves again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/user_settings.h"
#include "settings_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = Fuzz::PrepareUserFile("users.json", data, size);
    {
        UserSettingsImpl users;
        (void)users.Load();
        if (!users.Save()) {
            // Refused only for a document it cannot merge into (one that is not an object),
            // which must then be left exactly as it was.
            if (Fuzz::ReadWholeFile(path) != std::string_view{reinterpret_cast<const char*>(data),
                                                              size}) {
                std::abort();
            }
            return 0;
        }
    }
    const std::string first = Fuzz::ReadWholeFile(path);
    UserSettingsImpl again;
    if (!again.Load() || !again.Save() || Fuzz::ReadWholeFile(path) != first) {
        std::abort();
    }
    return 0;
}
