// Draws the keyboard prompts that arbitrary bytes place as a pack's slots.json, into stand-in
// prompt textures (an 8_8_8_8 member holding several textures and a BC7 one), once in keyboard
// mode and once in pad mode against blanks, as the overlay build does. Members keep their length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/prompt_packs/gnf_maker.h"
#include "core/prompt_packs/keyboard_prompts.h"
#include "fuzz_support.h"

namespace {

using PromptPacks::MemberKey;
using PromptPacks::MemberMap;

// Writes the input to a scratch slots.json and has Compose draw from it twice into the same copy
// of the blank textures. Font and Blanks are built on first use and kept, and Blanks also serves
// as the reference for member lengths. Any member that goes missing or changes size after a draw
// aborts the run.
constexpr const char* FontPath = "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf";
constexpr const char* Archive = "quillarc_chunk0.psarc";

const std::vector<std::uint8_t>& Font() {
    static const std::vector<std::uint8_t> font = [] {
        std::ifstream in(FontPath, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>{in},
                                        std::istreambuf_iterator<char>{}};
        // Without a font the target stops at once with a message instead of running on with no
        // glyphs to draw.
        if (bytes.empty()) {
            std::fprintf(stderr, "fuzz: the font %s is missing\n", FontPath);
            std::abort();
        }
        return bytes;
    }();
    return font;
}

void Place(std::vector<std::uint8_t>& member, std::size_t offset,
           const std::vector<std::uint8_t>& texture) {
    // The member grows only when the texture would pass its end, and the gap before a distant
    // offset is filled with zeros. Copying into a member that is too short would write out of
    // bounds.
    if (member.size() < offset + texture.size()) {
        member.resize(offset + texture.size());
    }
    std::copy(texture.begin(), texture.end(), member.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The textures sit where the bundled keyboard pack's slots expect them.
const MemberMap& Blanks() {
    static const MemberMap members = [] {
        Test::GnfSpec linear;
        linear.width = 64;
        linear.height = 64;
        const auto texture = Test::MakeGnf(linear);
        std::vector<std::uint8_t> keys;
        for (const std::size_t offset : {35264u, 51904u, 597200u}) {
            Place(keys, offset, texture);
        }
        Test::GnfSpec bc7 = linear;
        bc7.format = 41;
        MemberMap map;
        map[{Archive, "gui/prompts/keyboard_keys.gnf"}] = std::move(keys);
        map[{Archive, "gui/prompts/button_cross.gnf"}] = Test::MakeGnf(bc7);
        return map;
    }();
    return members;
}

void ExpectSameLengths(const MemberMap& members) {
    // Goes through the blanks, so members that exist only in the drawn map are not looked at.
    for (const auto& [key, bytes] : Blanks()) {
        const auto found = members.find(key);
        if (found == members.end() || found->second.size() != bytes.size()) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = Fuzz::ScratchDir() / "slots.json";
    {
        // The block closes the stream, which puts the last buffered bytes on disk before Compose
        // opens the path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) {
            std::abort();
        }
    }
    const PromptPacks::PromptLabels labels{{"cross", {"", "minus", {}, false}},
                                           {"circle", {"Q", "", {200, 40, 40}, true}},
                                           {"square", {"Esc", "", {}, false}},
                                           {"triangle", {"%", "", {}, false}}};
    // A copy, so that drawing leaves the shared blanks unchanged for the later comparisons and
    // runs.
    MemberMap keyboard = Blanks();
    PromptPacks::Compose(path, Font().data(), Font().size(), labels, keyboard, nullptr, nullptr);
    ExpectSameLengths(keyboard);

    // The set and the labels overlap only in part: L1 has no label, while square and triangle have
    // labels but are not in the set.
    const std::set<std::string> buttons{"cross", "circle", "L1"};
    PromptPacks::Compose(path, Font().data(), Font().size(), labels, keyboard, &buttons,
                         &Blanks());
    ExpectSameLengths(keyboard);
    return 0;
}
