#include "core/emulator_settings.h"
#include "core/language/language.h"

namespace Orvane::Language {

int Current() {
    static const int language = [] {
        const auto settings = EmulatorSettingsImpl::GetInstance();
        return settings->general.console_language.Get(settings->config_mode);
    }();
    return language;
}

std::string Translate(std::string_view key, const std::vector<std::string>& arguments) {
    std::string text;
    text.reserve(key.size());
    for (std::size_t at = 0; at < key.size();) {
        // A placeholder is "{" digits "}" naming an argument that exists; anything else stays.
        if (key[at] == '{') {
            std::size_t end = at + 1;
            std::size_t index = 0;
            while (end < key.size() && key[end] >= '0' && key[end] <= '9' && end - at <= 9) {
                index = index * 10 + static_cast<std::size_t>(key[end] - '0');
                ++end;
            }
            if (end > at + 1 && end < key.size() && key[end] == '}' && index < arguments.size()) {
                text += arguments[index];
                at = end + 1;
                continue;
            }
        }
        text += key[at++];
    }
    return text;
}

} // namespace Orvane::Language
