/*
 * Loads the overlay's fonts into an ImGui atlas, turns that atlas into a relay image and adds
 * sections to ImGui's settings file. Fonts have to be added before PublishFontAtlas, which builds
 * the atlas and then drops the font data a build needs. Glyph ranges and settings sections stay in
 * static storage because ImGui keeps plain pointers to them after the call that passed them. The
 * identity from PublishFontAtlas is the caller's to hand back to ReleaseFontAtlas.
 */
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <imgui_internal.h>

#include "core/libraries/ime/ime_kb_layout.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "imgui/renderer/imgui_glue.h"
#include "resources/embedded_fs.h"

namespace ImGui::Glue {

namespace GlueDetail {

// These tables hold pairs of first and last code point, both included, and end with 0, where ImGui
// stops reading.
constexpr ImWchar GreekRanges[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};
constexpr ImWchar LatinExtraRanges[] = {0x0100, 0x024F, 0x1E00, 0x1EFF, 0x2122, 0x2122, 0};
constexpr ImWchar SymbolRanges[] = {0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0x2190, 0x21FF,
                                    0x2200, 0x22FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                    0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
constexpr ImWchar ArabicRanges[] = {0x0600, 0x06FF, 0x0750, 0x077F, 0x08A0, 0x08FF,
                                    0xFB50, 0xFDFF, 0xFE70, 0xFEFF, 0};

// Kept for the whole run: the atlas reads the ranges whenever it builds.
struct KeptRanges {
    ImVector<ImWchar> ranges;
    std::once_flag built;

    // Only the first call runs `add`; later ones get the same array, whose address holds because
    // nothing changes it after the build.
    template <class Add>
    const ImWchar* Once(Add&& add) {
        std::call_once(built, [&] {
            ImFontGlyphRangesBuilder builder;
            add(builder);
            builder.BuildRanges(&ranges);
        });
        return ranges.Data;
    }
};

const ImWchar* MainRanges(ImFontAtlas* atlas) {
    static KeptRanges kept;
    return kept.Once([atlas](ImFontGlyphRangesBuilder& builder) {
        builder.AddRanges(atlas->GetGlyphRangesDefault());
        // Overlaps between tables do no harm: the builder marks characters in a bit set, so 0x0020
        // to 0x00FF, also in the default table, comes out once.
        builder.AddRanges(GreekRanges);
        builder.AddRanges(atlas->GetGlyphRangesCyrillic());
        builder.AddRanges(atlas->GetGlyphRangesVietnamese());
        builder.AddRanges(LatinExtraRanges);
        builder.AddRanges(SymbolRanges);
        Libraries::Ime::CollectImeKbGlyphs(builder);
    });
}

const ImWchar* CjkRanges(ImFontAtlas* atlas) {
    static KeptRanges kept;
    return kept.Once([atlas](ImFontGlyphRangesBuilder& builder) {
        builder.AddRanges(atlas->GetGlyphRangesJapanese());
        builder.AddRanges(atlas->GetGlyphRangesKorean());
        builder.AddRanges(atlas->GetGlyphRangesChineseFull());
    });
}

ImFont* AddFont(ImFontAtlas* atlas, const char* name, float size, const ImFontConfig& config,
                const ImWchar* ranges) {
    const Resources::FileView font = Resources::FontsFilesystem().Open(name);
    // ImGui unpacks the font into memory the atlas owns but keeps `ranges` as a pointer, so that
    // array must last until the atlas is built.
    return atlas->AddFontFromMemoryCompressedTTF(font.begin, static_cast<int>(font.size()), size,
                                                 &config, ranges);
}

std::mutex sections_lock;
std::vector<std::unique_ptr<SettingsSection>> sections;

// A null return makes ImGui skip the entry's lines, so ReadLine only ever runs with a valid
// section.
void* ReadOpen(ImGuiContext*, ImGuiSettingsHandler* handler, const char* name) {
    auto* section = static_cast<SettingsSection*>(handler->UserData);
    return std::strcmp(name, section->entry) == 0 ? section : nullptr;
}

void ReadLine(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
    static_cast<SettingsSection*>(entry)->read_line(line);
}

void WriteAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
    static_cast<SettingsSection*>(handler->UserData)->write(*out);
}

} // namespace GlueDetail

using namespace GlueDetail;

// Codes 10 and 11 map crosswise, to faces 3 and 2; a code not listed gets face 0.
int CjkFace(int console_language) {
    switch (console_language) {
    case 9:
        return 1;
    case 10:
        return 3;
    case 11:
        return 2;
    default:
        return 0;
    }
}

ImFont* AddOverlayFonts(ImFontAtlas* atlas, int console_language, const ImFontConfig& config,
                        bool with_cjk, float size_pixels) {
    ImFont* main =
        AddFont(atlas, "fonts/NotoSans-Regular.ttf", size_pixels, config, MainRanges(atlas));
    // Merged fonts join the main font added just before and do not replace characters it already
    // has. Order is therefore priority: the CJK face comes last and fills in only what the others
    // lack.
    ImFontConfig merged = config;
    merged.MergeMode = true;
    merged.FontNo = 0;
    AddFont(atlas, "fonts/NotoSansArabic-Regular.ttf", size_pixels, merged, ArabicRanges);
    AddFont(atlas, "fonts/NotoSansThai-Regular.ttf", size_pixels, merged,
            atlas->GetGlyphRangesThai());
    AddFont(atlas, "fonts/NotoSansSymbols2-Regular.ttf", size_pixels, merged, SymbolRanges);
    if (with_cjk) {
        merged.FontNo = CjkFace(console_language);
        AddFont(atlas, "fonts/NotoSansCJK-Regular.ttc", size_pixels, merged, CjkRanges(atlas));
    }
    return main;
}

ImFont* AddToolsFont(ImFontAtlas* atlas, float size_pixels) {
    ImFontConfig config;
    config.SizePixels = size_pixels;
    return atlas->AddFontDefault(&config);
}

void AddSettingsSection(const SettingsSection& section) {
    SettingsSection* kept = nullptr;
    {
        std::scoped_lock guard{sections_lock};
        // The handler keeps the section's address as UserData, so each one has its own allocation,
        // which stays in place when the vector grows.
        sections.push_back(std::make_unique<SettingsSection>(section));
        kept = sections.back().get();
    }
    ImGuiSettingsHandler handler;
    handler.TypeName = kept->type_name;
    handler.TypeHash = ImHashStr(kept->type_name);
    handler.ReadOpenFn = &ReadOpen;
    handler.ReadLineFn = &ReadLine;
    handler.WriteAllFn = &WriteAll;
    handler.UserData = kept;
    ImGui::GetCurrentContext()->SettingsHandlers.push_back(handler);
}

ImTextureID PublishFontAtlas(ImFontAtlas* atlas) {
    ImTextureID id = new std::uint8_t{0};
    // Built as one byte a pixel: ImGui's RGBA form of it would be a second copy beside the
    // relay's, some 120 MiB.
    unsigned char* alpha = nullptr;
    int width = 0;
    int height = 0;
    // Builds the atlas if that has not happened yet, so a font added later would be missing from
    // the image.
    atlas->GetTexDataAsAlpha8(&alpha, &width, &height);
    // Without a renderer the relay keeps nothing; the glyphs are still laid out for the layers.
    Orvane::ImguiRelay::UploadAlphaTexture(id, alpha, static_cast<std::uint32_t>(width),
                                           static_cast<std::uint32_t>(height));
    atlas->SetTexID(id);
    // `alpha` points into the buffer freed here, so this has to come after the upload.
    atlas->ClearTexData();
    // The fonts' files, some 20 MiB unpacked, are only read to build the atlas, which is built
    // once; so are their packed forms in the program file, as much again.
    atlas->ClearInputData();
    const Resources::EmbeddedFilesystem fonts = Resources::FontsFilesystem();
    for (const Resources::FolderItem& item : fonts.ListFolder("fonts")) {
        Resources::ReleasePages(fonts.Open("fonts/" + item.name));
    }
    return id;
}

void ReleaseFontAtlas(ImTextureID id) {
    if (id == nullptr) {
        return;
    }
    // The relay drops the image before its byte is freed; otherwise a new allocation could reuse
    // an address the relay still knows.
    Orvane::ImguiRelay::ReleaseTexture(id);
    delete static_cast<std::uint8_t*>(id);
}

} // namespace ImGui::Glue
