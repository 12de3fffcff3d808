// The built-in files are of the kinds and formats that their readers expect.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "resources/embedded_fs.h"

namespace {

using namespace Resources;

// The tests open embedded files and check their raw bytes field by field, at the offsets their
// formats prescribe. Big32 serves the PNG headers, while the little-endian readers serve the icon,
// the sound and the delta files. ReadPngHeader is shared by the loose pictures and the images
// inside the icon. Text turns a view into a string for the dump list and the JSON and ini files.
std::string Text(const FileView& view) {
    return {reinterpret_cast<const char*>(view.begin), view.size()};
}

// PNG stores numbers with the high byte first: 00 00 03 C0 gives 3 * 256 + 192 = 960. Each shifted
// byte is widened first, so a top byte of 0x80 or more does not shift into the sign of an int.
std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
// Copying with memcpy allows any alignment, which matters for fields at arbitrary file offsets.
// The result is the little-endian value on a little-endian host.
std::uint32_t Little32(const std::uint8_t* p) {
    std::uint32_t value = 0;
    std::memcpy(&value, p, 4);
    return value;
}
std::uint16_t Little16(const std::uint8_t* p) {
    std::uint16_t value = 0;
    std::memcpy(&value, p, 2);
    return value;
}

struct PngHeader {
    std::uint32_t width, height;
    int depth, colour_type;
};

// IHDR must be the first chunk: 8 signature bytes and a 4-byte length put its type at 12, the
// width at 16, the height at 20, then depth and colour type in one byte each.
PngHeader ReadPngHeader(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 is the signature plus a whole IHDR chunk: 8 + 4 + 4 + 13 + 4.
    EXPECT_GE(size, 33u);
    EXPECT_EQ(std::memcmp(data, signature, 8), 0);
    EXPECT_EQ(std::memcmp(data + 12, "IHDR", 4), 0);
    return {Big32(data + 16), Big32(data + 20), data[24], data[25]};
}

TEST(BuiltInFiles, PicturesHaveTheirSizesAndFormats) {
    struct Case {
        EmbeddedFilesystem (*registry)();
        const char* path;
        std::uint32_t width, height;
        int colour_type; // 3 palette, 6 RGBA
    };
    const Case cases[] = {
        {&IconsFilesystem, "src/resources/icons/controller.png", 128, 128, 3},
        {&IconsFilesystem, "src/resources/icons/profiles.png", 128, 128, 3},
        {&IconsFilesystem, "src/resources/icons/settings.png", 128, 128, 6},
        {&IconsFilesystem, "src/resources/bronze.png", 200, 200, 6},
        {&IconsFilesystem, "src/resources/gold.png", 200, 200, 6},
        {&IconsFilesystem, "src/resources/platinum.png", 200, 200, 6},
        {&IconsFilesystem, "src/resources/silver.png", 200, 200, 6},
        {&IconsFilesystem, "src/resources/orvane.png", 256, 256, 6},
        {&LauncherArtFilesystem, "src/resources/launcher/logo.png", 960, 301, 6},
    };
    for (const auto& [registry, path, width, height, colour_type] : cases) {
        SCOPED_TRACE(path);
        // The view is used after the temporary filesystem returned by registry() is gone, so the
        // bytes must not belong to that object.
        const FileView view = registry().Open(path);
        const PngHeader header = ReadPngHeader(view.begin, view.size());
        EXPECT_EQ(header.width, width);
        EXPECT_EQ(header.height, height);
        EXPECT_EQ(header.depth, 8);
        EXPECT_EQ(header.colour_type, colour_type);
    }
}

// Walks the marker segments from the start of the image to the baseline frame header and reads the
// picture's size there.
TEST(BuiltInFiles, SplashIsABaselineJpeg) {
    const FileView view = LauncherArtFilesystem().Open("src/resources/launcher/splash.jpg");
    const std::uint8_t* p = view.begin;
    ASSERT_EQ(p[0], 0xFF);
    ASSERT_EQ(p[1], 0xD8);
    std::size_t at = 2;
    bool found = false;
    // Four bytes must remain for the marker and the length, and each segment has to begin with
    // 0xFF.
    while (at + 4 <= view.size() && p[at] == 0xFF) {
        const std::uint8_t marker = p[at + 1];
        const std::size_t length = std::size_t{p[at + 2]} << 8 | p[at + 3];
        if (marker == 0xC0) {
            EXPECT_EQ(p[at + 4], 8); // precision
            // The frame header stores the height before the width, both high byte first: 03 89 is
            // 905.
            EXPECT_EQ(std::size_t{p[at + 5]} << 8 | p[at + 6], 905u);
            EXPECT_EQ(std::size_t{p[at + 7]} << 8 | p[at + 8], 1920u);
            EXPECT_EQ(p[at + 9], 3);
            found = true;
            break;
        }
        EXPECT_NE(marker, 0xC2) << "progressive";
        // The length counts its own two bytes but not the marker. A segment at 2 with length 16 is
        // followed by one at 20.
        at += 2 + length;
    }
    EXPECT_TRUE(found);
    // The file has to end with the end-of-image marker, so trailing bytes or a cut-off file fail.
    EXPECT_EQ(p[view.size() - 2], 0xFF);
    EXPECT_EQ(p[view.size() - 1], 0xD9);
}

TEST(BuiltInFiles, ProgramIconHoldsTenPngImages) {
    const FileView view = LauncherArtFilesystem().Open("src/dist/quillon.ico");
    const std::uint8_t* p = view.begin;
    // The icon header is three 16-bit fields: reserved 0, type 1 for icons, and the number of
    // images.
    ASSERT_EQ(Little16(p), 0);
    ASSERT_EQ(Little16(p + 2), 1);
    ASSERT_EQ(Little16(p + 4), 10);
    const std::uint32_t sizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
    for (int i = 0; i < 10; ++i) {
        // Directory entries of 16 bytes follow the 6-byte header, so entry 3 starts at 54.
        const std::uint8_t* entry = p + 6 + 16 * i;
        // One byte cannot hold 256, so the format writes that side as 0.
        const std::uint32_t side = entry[0] == 0 ? 256 : entry[0];
        EXPECT_EQ(side, sizes[i]);
        EXPECT_EQ(Little16(entry + 6), 32); // bits per pixel
        const std::uint32_t length = Little32(entry + 8);
        const std::uint32_t offset = Little32(entry + 12);
        // The sum is made in 64 bits, so a large offset and length cannot wrap round and pass.
        ASSERT_LE(std::uint64_t{offset} + length, view.size());
        const PngHeader header = ReadPngHeader(p + offset, length);
        EXPECT_EQ(header.width, sizes[i]);
        EXPECT_EQ(header.height, sizes[i]);
        EXPECT_EQ(header.colour_type, 6);
    }
}

TEST(BuiltInFiles, TrophySoundIsStereoPcm) {
    const FileView view = IconsFilesystem().Open("src/resources/trophy.wav");
    const std::uint8_t* p = view.begin;
    ASSERT_EQ(std::memcmp(p, "RIFF", 4), 0);
    // The RIFF size leaves out the 8 bytes of its own tag and size field.
    EXPECT_EQ(Little32(p + 4), view.size() - 8);
    ASSERT_EQ(std::memcmp(p + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Little16(p + 20), 1);      // PCM
    EXPECT_EQ(Little16(p + 22), 2);      // channels
    EXPECT_EQ(Little32(p + 24), 44100u); // rate
    EXPECT_EQ(Little16(p + 34), 16);     // bits
    // Skips the 12-byte RIFF header, the 8-byte header of the format chunk and its body; a 16-byte
    // body leads to 36.
    std::size_t at = 12 + 8 + Little32(p + 16);
    while (at + 8 <= view.size() && std::memcmp(p + at, "data", 4) != 0) {
        at += 8 + Little32(p + at + 4);
    }
    // If the loop ran out of chunks without finding the data, this fails before the size is read.
    ASSERT_LE(at + 8, view.size());
    EXPECT_EQ(Little32(p + at + 4), 326508u);
    // The data chunk must be the last thing in the file. At 4 bytes per stereo frame it holds
    // 81627 frames, about 1.85 seconds.
    EXPECT_EQ(at + 8 + 326508, view.size());
}

// Sorts the lines by their prefix; whatever is no comment, archive or other keyword line must be
// an entry of one or two sizes, a space and 32 characters. Entries are counted under the archive
// line last seen.
TEST(BuiltInFiles, DumpListHasItsShape) {
    const std::string text = Text(DumpsFilesystem().Open("src/resources/dumps/quillon.txt"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::istringstream lines{text};
    std::string line;
    std::vector<std::string> archives;
    int comments = 0;
    int two_sizes_elsewhere = 0;
    int two_sizes_in_patch0 = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        if (line.front() == '#') {
            ++comments;
            continue;
        }
        if (line.rfind("archive ", 0) == 0) {
            archives.push_back(line.substr(8));
            continue;
        }
        if (line.rfind("form ", 0) == 0 || line.rfind("whole ", 0) == 0 ||
            line.rfind("titles ", 0) == 0) {
            continue;
        }
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        // For "123,456 " and 32 characters the line is 40 long, and 40 - 7 - 1 leaves 32.
        EXPECT_EQ(line.size() - space - 1, 32u) << line; // MD5 of the path
        if (line.substr(0, space).find(',') != std::string::npos) {
            (archives.back() == "Quillarc_Patch_Chunk0" ? two_sizes_in_patch0
                                                        : two_sizes_elsewhere)++;
        }
    }
    EXPECT_EQ(comments, 5);
    // Comparing whole vectors fixes the order of the archives too, and refuses a repeated one.
    EXPECT_EQ(archives,
              (std::vector<std::string>{"Quillarc_Chunk0", "Quillarc_Chunk1",
                                        "Quillarc_Patch_Chunk0", "Quillarc_Patch_Chunk1"}));
    EXPECT_GT(two_sizes_in_patch0, 0);
    EXPECT_EQ(two_sizes_elsewhere, 0);
}

TEST(BuiltInFiles, PromptPacksMatchTheirManifests) {
    const EmbeddedFilesystem packs = PromptModsFilesystem();
    const std::string input_ini = "touchpad_swipe_combo_enabled = true\n"
                                  "touchpad_swipe_combo_hold = l3\n"
                                  "touchpad_swipe_combo_up = triangle\n"
                                  "touchpad_swipe_combo_down = cross\n"
                                  "touchpad_swipe_combo_left = square\n"
                                  "touchpad_swipe_combo_right = circle\n"
                                  "touchpad_swipe_combo_hold_passthrough = false\n";
    // Guards the expected text itself, so an accidental edit above shows up here and not as a
    // mismatch in a pack.
    ASSERT_EQ(input_ini.size(), 253u);
    for (const FolderItem& pack : packs.ListFolder("src/resources/prompt_mods/QLN")) {
        SCOPED_TRACE(pack.name);
        const std::string folder = "src/resources/prompt_mods/QLN/" + pack.name;
        const auto manifest = nlohmann::json::parse(Text(packs.Open(folder + "/pack.json")));
        EXPECT_EQ(manifest.at("game"), "QLN");
        // The manifest keeps the pack's name under a key that depends on its kind: "mod" for
        // halloween, "layout" for the others.
        const char* kind = pack.name == "halloween" ? "mod" : "layout";
        EXPECT_EQ(manifest.at(kind), pack.name);
        const auto& members = manifest.at("members");
        std::size_t deltas = 0;
        for (const FolderItem& delta : packs.ListFolder(folder + "/deltas")) {
            (void)delta;
            ++deltas;
        }
        // With equal counts, a delta file that no manifest member accounts for makes the test
        // fail.
        EXPECT_EQ(deltas, members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            // Numbering starts at 1, so member 0 names deltas/0001.gpd; in the playstation pack
            // the name is 0000.
            const std::string expected_name = pack.name == "playstation"
                                                  ? "deltas/0000.gpd"
                                                  : fmt::format("deltas/{:04}.gpd", i + 1);
            EXPECT_EQ(members[i].at("delta"), expected_name);
            const FileView delta = packs.Open(folder + "/" + expected_name);
            // Covers the tag at 0 and the 32-bit size at 8, both read below.
            ASSERT_GE(delta.size(), 16u);
            EXPECT_EQ(std::memcmp(delta.begin, "GPD1", 4), 0);
            EXPECT_EQ(Little32(delta.begin + 8), members[i].at("new_size").get<std::uint32_t>());
        }
        const bool pad = pack.name == "steamcontroller" || pack.name == "steamdeck" ||
                         pack.name == "switch" || pack.name == "xbox";
        // Compared for equality, so the file must also be absent from packs outside this group.
        EXPECT_EQ(packs.Exists(folder + "/input.ini"), pad);
        if (pad) {
            EXPECT_EQ(Text(packs.Open(folder + "/input.ini")), input_ini);
        }
        EXPECT_EQ(packs.Exists(folder + "/slots.json"), pack.name == "keyboard");
    }
    const auto slots = nlohmann::json::parse(
        Text(packs.Open("src/resources/prompt_mods/QLN/keyboard/slots.json")));
    EXPECT_EQ(slots.at("format"), 1);
    EXPECT_TRUE(slots.at("slots").is_array());
}

} // namespace
