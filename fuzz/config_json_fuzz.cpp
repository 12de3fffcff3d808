// Loads arbitrary bytes as config.json and saves. A save either leaves the file as it was (a
// "Tessaly" that is no object refuses every save) or writes text that loads cleanly and saves
// again to the same text: a second round loses or changes nothing.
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
        const std::string before = Fuzz::ReadWholeFile(path);
        if (!settings->Save()) {
            if (Fuzz::ReadWholeFile(path) != before) {
                std::abort();
            }
            return 0;
        }
    }
    const std::string first = Fuzz::ReadWholeFile(path);
    auto again = std::make_shared<EmulatorSettingsImpl>();
    if (!again->Load("") || !again->Save() || Fuzz::ReadWholeFile(path) != first) {
        std::abort();
    }
    return 0;
}
