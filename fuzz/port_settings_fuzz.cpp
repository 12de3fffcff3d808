// Reads arbitrary bytes as config.json into the port settings, tells what the file loses, writes
// the record back as the writer does and reads that again: the second record equals the first,
// so a value the reader accepts is one the writer keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "graphics/orvane/settings.h"
#include "settings_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Settings = Orvane::Settings;
    (void)Fuzz::PrepareUserFile("config.json", data, size);
    // Bounded as every reader of the file is; never anything but an object.
    const nlohmann::json root = Settings::ReadFile();
    if (!root.is_object()) {
        std::abort();
    }
    const Settings::Values first = Settings::Read(root);
    Settings::ReportDropped(root, first);

    nlohmann::json written = nlohmann::json::object();
    written["Orvane"] = Settings::ToJson(first);
    written["Tessaly"]["qlnHalloweenItems"] = first.qlnHalloweenItems;
    const std::string text =
        written.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    const nlohmann::json again = nlohmann::json::parse(text, nullptr, false);
    if (again.is_discarded() || Settings::Read(again) != first) {
        std::abort();
    }
    return 0;
}
