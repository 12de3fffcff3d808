// Applies arbitrary bytes as a patch list to a stand-in executable image: every wanted line is
// parsed, converted and written. No write may land outside the image.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "common/memory_patcher.h"
#include "fuzz_support.h"

namespace {

Fuzz::FakeImage& Image() {
    static Fuzz::FakeImage image;
    return image;
}

// A Value that cannot be read at all ends the program on purpose (the player must fix the
// list); such inputs are left out rather than reported.
bool EveryValueConverts(const std::uint8_t* data, std::size_t size) {
    pugi::xml_document document;
    if (!document.load_buffer(data, size)) {
        return true;
    }
    bool ok = true;
    for (const pugi::xpath_node& found : document.select_nodes("//*[@Type]")) {
        const pugi::xml_node line = found.node();
        try {
            (void)MemoryPatcher::convertValueToHex(line.attribute("Type").value(),
                                                   line.attribute("Value").value());
        } catch (const MemoryPatcher::ConversionError&) {
            ok = false;
        } catch (const std::exception&) {
        }
    }
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MemoryPatcher::g_image_base = Image().Base();
    MemoryPatcher::g_image_size = Fuzz::FakeImage::Size;
    MemoryPatcher::g_executable_name = "eboot.bin";
    MemoryPatcher::Hooks hooks;
    hooks.game_version = []() -> std::optional<std::string> { return "01.11"; };
    hooks.is_patch_wanted = [](std::string_view, std::string_view, bool) { return true; };
    MemoryPatcher::SetHooks(hooks);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || !EveryValueConverts(data, size)) {
        return -1;
    }
    Image().Reset();
    MemoryPatcher::ApplyPatchesFromXML({}, {reinterpret_cast<const char*>(data), size});
    return 0;
}
