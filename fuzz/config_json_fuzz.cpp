// Loads arbitrary bytes as config.json and saves. Whatever the file held, what was saved loads
// cleanly and saves again to the same text: a second round loses or changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/emulator_settings.h"
#include "settings_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = Fuzz::PrepareUserFile("config.json", data, size);
    {
        auto settings = std::make_shared<EmulatorSettingsImpl>();
        (void)settings->Load("");
        if (!settings->Save()) {
            std::abort();
        }
    }
    const std::string first = Fuzz::ReadWholeFile(path);
    auto again = std::make_shared<EmulatorSettingsImpl>();
    if (!again->Load("") || !again->Save() || Fuzz::ReadWholeFile(path) != first) {
        std::abort();
    }
    return 0;
}
