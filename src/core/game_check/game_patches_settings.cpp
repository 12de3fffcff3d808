// The game bytes and store values that follow from the port settings and from the memory the
// chosen picture needs.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/logging/log.h"
#include "common/memory_patcher.h"
#include "core/emulator_settings.h"
#include "core/game_check/game_patches.h"
#include "graphics/orvane/named_tables.h"
#include "graphics/orvane/settings.h"

namespace Orvane::GamePatchesDetail {

namespace {

constexpr std::uint64_t MiB = 1ull << 20;
// The game's own heap for meshes and textures.
constexpr std::uint64_t GameHeap = 0xBA8D0000;
// 11 GiB: the heap never grows past it.
constexpr std::uint64_t HeapLimit = 0x2C0000000;
// Heap left under the limit that one percent of island detail above 100 takes.
constexpr std::uint64_t BytesPerPercent = 5 * MiB;
// Where the game keeps the heap size: alone, or as the second half of a 16-byte pair.
constexpr std::uint64_t HeapPlace = 0x183E088;
constexpr std::uint64_t HeapPairPlace = 0x183E080;
constexpr float EvenRatio = 16.0f / 9.0f;

struct Place {
    std::uint64_t address;
    const char* bytes;
};

// Numbers the game compares with: 5000 (4999 and -5000 beside it) and 2^31 - 1.
constexpr std::array<Place, 12> LimitTable{{
    {0x14CC833, "b878ecffff"},
    {0x14CC838, "4881f989130000"},
    {0x14CC83F, "41bd88130000"},
    {0x17813FB, "81fa88130000"},
    {0x1781401, "41bd88130000"},
    {0x1781447, "81fb87130000"},
    {0x17816F1, "81fa88130000"},
    {0x17816F7, "b888130000"},
    {0x1781721, "81fb87130000"},
    {0x1782C89, "81fa87130000"},
    {0x1783A90, "81fa87130000"},
    {0x11AEA74, "813d2630ad00ffffff7f"},
}};

// Counts compared with 20, in the order they are queued.
constexpr std::array<Place, 24> CountTable{{
    {0x86AE52, "4183f814"},       {0x86AE5D, "480f44c8"},       {0x86B075, "4183f814"},
    {0x86B089, "480f44c8"},       {0x86B0A3, "480f44c8"},       {0x86B1BF, "4183f814"},
    {0x86B1C3, "480f44c8"},       {0x86BB3A, "4183f814"},       {0x86BB5C, "480f44c8"},
    {0x86BB79, "833d5049470114"}, {0x86BBAA, "7405"},           {0x86C045, "4183f814"},
    {0x86C049, "480f44c8"},       {0x86C05A, "833d6f44470114"}, {0x86C08B, "7405"},
    {0x86C3DF, "4183f814"},       {0x86C3E3, "480f44c8"},       {0x86C3F6, "833dd340470114"},
    {0x86C427, "7405"},           {0x95D172, "83fb14"},         {0x95D17E, "7406"},
    {0x86A811, "448b742434"},     {0x86A85C, "ff4c2434"},       {0x86A869, "8b4c2434"},
}};

// Effect pools at four times their stored size, each row's two places in order.
constexpr std::array<Place, 4> PoolTable{{
    {0x141D889, "c7835c0b000000000001"},
    {0x141D864, "b900000001"},
    {0x141D7C1, "c783880b000000008001"},
    {0x141D7D4, "b900008001"},
}};

constexpr std::array<float, 8> WorldDistances{0, 35, 55, 80, 110, 145, 185, 230};
constexpr std::array<float, 3> CharacterDistances{0, 15, 25};
// Rows of (1, near, far); the first column is never scaled.
constexpr std::array<float, 9> IslandRanges{1, 80, 50, 1, 100, 70, 1, 130, 110};

constexpr const char* EightByteNop = "0f1f840000000000";

void QueueAll(std::span<const Place> places) {
    for (const Place& place : places) {
        GamePatches::QueueDetailPatch(place.address, place.bytes);
    }
}

std::string FloatBytes(std::span<const float> floats) {
    std::string text;
    for (const float value : floats) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) {
            text += fmt::format("{:02x}", (bits >> shift) & 0xFF);
        }
    }
    return text;
}

std::string U64Bytes(std::uint64_t value) {
    std::string text;
    for (int shift = 0; shift < 64; shift += 8) {
        text += fmt::format("{:02x}", (value >> shift) & 0xFF);
    }
    return text;
}

// A line's Address: hexadecimal, with or without "0x".
std::optional<std::uint64_t> LineAddress(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The first resolution row the settings choose; only that one sets the heap and the extra
// allocation.
pugi::xml_node ChosenResolutionRow(const Settings::GameValues& game,
                                   const pugi::xml_document& document) {
    for (const pugi::xml_node& entry : document.child("Patch").children("Metadata")) {
        const std::string_view category = entry.attribute("Category").value();
        if (category.starts_with("Resolution/") &&
            IsPatchWanted(game, entry.attribute("Name").value(), category, false)) {
            return entry;
        }
    }
    return {};
}

std::uint64_t HeapOfRow(const pugi::xml_node& row) {
    std::uint64_t heap = GameHeap;
    for (const pugi::xml_node& line : row.child("PatchList").children("Line")) {
        const std::optional<std::uint64_t> address = LineAddress(line.attribute("Address").value());
        const std::string_view value = line.attribute("Value").value();
        if (address == HeapPairPlace && value.size() >= 32) {
            heap = GamePatches::HexToU64(value.substr(16, 16));
        } else if (address == HeapPlace && value.size() >= 16) {
            heap = GamePatches::HexToU64(value.substr(0, 16));
        }
    }
    return heap;
}

// The MiB a row's note asks for on top, signed; 0 when it asks for none or not readably.
std::int32_t NoteAllocation(const pugi::xml_node& row) {
    constexpr std::string_view Marker = "Additional DMem Allocation ";
    const std::string_view note = row.attribute("Note").value();
    const std::size_t at = note.find(Marker);
    if (at == std::string_view::npos) {
        return 0;
    }
    const std::string_view rest = note.substr(at + Marker.size());
    std::int32_t value = 0;
    const std::from_chars_result read =
        std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return read.ec == std::errc{} ? value : 0;
}

std::uint64_t HeapOf(const Settings::GameValues& game, const pugi::xml_document& document) {
    const pugi::xml_node row = ChosenResolutionRow(game, document);
    return row ? HeapOfRow(row) : GameHeap;
}

DetailBudget BudgetOf(const Settings::Values& values, const pugi::xml_document& document) {
    DetailBudget budget{};
    budget.heap = HeapOf(values, document);
    budget.shortfall_mib = PictureHeapShortfall(values, budget.heap);
    const std::uint64_t shortfall = std::uint64_t{budget.shortfall_mib} * MiB;
    // A list line may spell any heap size: the sum is only formed below the limit.
    std::uint64_t most = 100;
    if (budget.heap <= HeapLimit && shortfall <= HeapLimit - budget.heap) {
        most += (HeapLimit - budget.heap - shortfall) / BytesPerPercent;
    }
    budget.detail =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(most, values.far_environment_detail));
    const std::uint64_t room = budget.heap < HeapLimit ? HeapLimit - budget.heap : 0;
    const std::uint64_t wanted =
        shortfall +
        (budget.detail > 100 ? std::uint64_t{budget.detail - 100} * BytesPerPercent : 0);
    budget.growth = std::min(room, wanted);
    return budget;
}

// How far, in the game's units, the islands' detail reaches: the far detail's own reach, but
// never past the object distance's.
float IslandReach(std::uint32_t detail, std::uint32_t object_distance) {
    const float by_detail =
        (static_cast<float>(std::max(detail, 100u)) / 100.0f - 1.0f) * 50.0f + 30.0f;
    const float by_objects =
        std::max(10.0f, static_cast<float>(object_distance) / 100.0f * 40.0f - 10.0f);
    return std::min(by_detail, by_objects);
}

float IslandScaleOf(std::uint32_t detail, std::uint32_t object_distance) {
    const float scale = (IslandReach(detail, object_distance) + 10.0f) / 80.0f;
    return scale >= 1.0f ? std::min(2.0f, scale) : 1.0f;
}

} // namespace

bool LoadDocument(pugi::xml_document& document, std::string_view xml) {
    return static_cast<bool>(document.load_buffer(xml.data(), xml.size()));
}

std::uint64_t ResolutionHeapSize(const Settings::GameValues& game, std::string_view xml) {
    pugi::xml_document document;
    return LoadDocument(document, xml) ? HeapOf(game, document) : GameHeap;
}

std::uint32_t PictureHeapShortfall(const Settings::GameValues& game, std::uint64_t heap) {
    const GamePatches::AspectRow& aspect = AspectRowOf(game.aspect);
    const GamePatches::RenderSizeRow& size = RenderSizeRowOf(game.render_size);
    const float ratio = aspect.ratio;
    const float width = ratio < EvenRatio ? static_cast<float>(size.width)
                                          : ratio * static_cast<float>(size.height);
    const auto pixels = static_cast<std::int64_t>(
        static_cast<double>(width) * static_cast<double>(width) / static_cast<double>(ratio));
    // 124 MiB per million pixels above the game's own 1920 x 1080, fewer below.
    const std::int64_t extra = (pixels * 0x7C00000 - 0xF53700000000) / 1'000'000;
    const std::int64_t need = extra + static_cast<std::int64_t>(GameHeap);
    if (need <= 0 || static_cast<std::uint64_t>(need) <= heap) {
        return 0;
    }
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(need) - heap + MiB - 1) >> 20);
}

DetailBudget Budget(const Settings::Values& values, std::string_view xml) {
    pugi::xml_document document;
    LoadDocument(document, xml);
    return BudgetOf(values, document);
}

float IslandDetailScale(const Settings::Values& values, std::string_view xml) {
    return IslandScaleOf(Budget(values, xml).detail, values.object_distance);
}

void ApplySettings(const Settings::Values& values, std::string_view xml,
                   EmulatorSettingsImpl& store) {
    pugi::xml_document document;
    LoadDocument(document, xml);

    unsigned int vblank = 60;
    for (const GamePatches::FrameRateRow& row : GamePatches::kFrameRates) {
        if (row.frame_rate == values.frame_rate && !row.patch_name.empty()) {
            vblank = row.frame_rate;
        }
    }
    store.gpu.vblank_frequency.game_specific_value = vblank;

    const DetailBudget budget = BudgetOf(values, document);
    const std::uint32_t detail = budget.detail;
    if (values.far_environment_detail > detail) {
        LOG_WARNING(Loader,
                    "Orvane: the islands keep their detail to {}% of the game's range, not {}%: "
                    "at this picture the game's heap for meshes and textures holds no more",
                    detail, values.far_environment_detail);
    }

    const pugi::xml_node row = ChosenResolutionRow(values, document);
    const std::int64_t allocation = row ? NoteAllocation(row) : 0;
    // The store holds an int: a note near its end must not wrap it.
    const auto dmem = static_cast<int>(
        std::clamp<std::int64_t>(allocation + static_cast<std::int64_t>(budget.growth / MiB),
                                 std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    if (dmem > store.general.extra_dmem_in_mbytes.Get(store.config_mode)) {
        store.general.extra_dmem_in_mbytes.game_specific_value = dmem;
    }
    const int fmem = detail > 100 ? static_cast<int>(detail - 100) : 0;
    if (fmem > store.general.extra_fmem_in_mbytes.Get(store.config_mode)) {
        store.general.extra_fmem_in_mbytes.game_specific_value = fmem;
    }

    NetworkSettings& network = store.network;
    network.connected_to_network.game_specific_value = true;
    network.vos_net_enabled.game_specific_value = true;
    network.vosnet_server.game_specific_value = network.vosnet_server.default_value;
    network.vosnet_webapi_server.game_specific_value = network.vosnet_webapi_server.default_value;
    network.p2p_port.game_specific_value = 3658;

    if (detail >= 101) {
        for (const std::uint64_t address : {0x98284Eull, 0x982881ull, 0x9828A5ull}) {
            GamePatches::QueueDetailPatch(address,
                                          std::string{EightByteNop} + EightByteNop + EightByteNop);
        }
        std::array<float, 9> ranges = IslandRanges;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            if (i % 3 != 0) {
                ranges[i] = ranges[i] * static_cast<float>(detail) / 100.0f;
            }
        }
        GamePatches::QueueDetailPatch(0x1C80A70, FloatBytes(ranges));
    }

    if (budget.growth >= MiB) {
        GamePatches::QueueDetailPatch(HeapPlace,
                                      U64Bytes(budget.heap + (budget.growth & 0x3FFF00000)));
    }

    GamePatches::WriteScaledFloats(0x18AF120, WorldDistances, values.near_environment_detail);
    GamePatches::WriteScaledFloats(0x18AF140, CharacterDistances, values.character_detail);

    if (values.object_distance != 100) {
        const float factor = static_cast<float>(values.object_distance) / 100.0f;
        const float reach = factor * 120.0f;
        GamePatches::QueueDetailPatch(0x18C567C, FloatBytes(std::array{reach * reach}));
        const float island_reach = IslandReach(detail, values.object_distance);
        if (island_reach != 30.0f) {
            GamePatches::QueueDetailPatch(0x18C74D4, FloatBytes(std::array{island_reach}));
            GamePatches::QueueDetailPatch(0x18C7538, FloatBytes(std::array{island_reach}));
        }
        const float span = (island_reach + 10.0f) / 40.0f;
        if (span > 1.0f) {
            GamePatches::QueueDetailPatch(0x9828EE, EightByteNop);
            GamePatches::QueueDetailPatch(0x9828F6, EightByteNop);
            GamePatches::QueueDetailPatch(0x1C80A60,
                                          FloatBytes(std::array{span * 40.0f, span * 50.0f}));
        }
    }

    if (IslandScaleOf(detail, values.object_distance) > 1.0f) {
        GamePatches::QueueDetailPatch(0x85656F, "b900001000");
        GamePatches::QueueDetailPatch(0x8565C3, "b900001000");
        GamePatches::QueueDetailPatch(0x141D80C, "b900004000");
        GamePatches::QueueDetailPatch(0x141D827, "c7839c0b000000004000");
    }

    if (values.far_environment_detail >= 400 || values.near_environment_detail >= 400 ||
        values.shadow_distance > 100 || values.object_distance > 100) {
        QueueAll(PoolTable);
    }

    if (detail >= 101) {
        GamePatches::QueueDetailPatch(0x14E6705, "b900700000");
        GamePatches::QueueDetailPatch(0x18A9878, "0000001400000000");
    }

    GamePatches::QueueDetailPatch(0x119F917, "b900600300");
    GamePatches::QueueDetailPatch(0x119F928, "c7430800200100");
    GamePatches::QueueDetailPatch(0x18963C0, "00200100000000000040020000000000");
    GamePatches::QueueDetailPatch(0x14209D6, "3ddf030000");
    GamePatches::QueueDetailPatch(0x8BE47E, "0f1f440000");

    const float ratio = AspectRowOf(values.aspect).ratio;
    if (ratio > EvenRatio) {
        constexpr std::array<std::uint64_t, 2> Low{0x18ADC4C, 0x18ADCA4};
        constexpr std::array<std::uint64_t, 2> High{0x18ADC78, 0x18ADCD0};
        const float k = std::bit_cast<float>(0x3EF2B9D7u) / ratio;
        GamePatches::WriteAspectSpans(Low, High, 0x18C2BF8, k, 1920.0f);
    } else if (ratio < EvenRatio) {
        constexpr std::array<std::uint64_t, 2> Low{0x18ADCA8, 0x18ADCD4};
        constexpr std::array<std::uint64_t, 2> High{0x18ADC50, 0x18ADC7C};
        const float k =
            ratio * std::bit_cast<float>(0x3EF2B9D6u) / std::bit_cast<float>(0x3FE38E39u);
        GamePatches::WriteAspectSpans(Low, High, 0x18C2C00, k, 1080.0f);
    }

    QueueAll(LimitTable);
    QueueAll(CountTable);

    GamePatches::QueueDetailPatch(0x868910, "b9c00c0000");
    GamePatches::QueueDetailPatch(0x86894B, "be66000000");
    GamePatches::QueueDetailPatch(0x86979F, "65");
}

} // namespace Orvane::GamePatchesDetail

namespace Orvane::GamePatches {

void ApplySettings() {
    const std::shared_ptr<EmulatorSettingsImpl> store = EmulatorSettingsImpl::GetInstance();
    Orvane::GamePatchesDetail::ApplySettings(Settings::Get(), BuiltInPatchXml(), *store);
}

float IslandDetailScale() {
    return Orvane::GamePatchesDetail::IslandDetailScale(Settings::Get(), BuiltInPatchXml());
}

std::uint64_t ResolutionHeapSize() {
    return Orvane::GamePatchesDetail::ResolutionHeapSize(Settings::Get(), BuiltInPatchXml());
}

std::uint32_t PictureHeapShortfall() {
    const Settings::Values values = Settings::Get();
    return Orvane::GamePatchesDetail::PictureHeapShortfall(
        values, Orvane::GamePatchesDetail::ResolutionHeapSize(values, BuiltInPatchXml()));
}

std::uint64_t HexToU64(std::string_view text) {
    std::uint64_t value = 0;
    for (std::size_t byte = 0; byte < 8 && byte * 2 + 1 < text.size(); ++byte) {
        std::uint8_t pair = 0;
        const char* first = text.data() + byte * 2;
        const auto [end, error] = std::from_chars(first, first + 2, pair, 16);
        if (error == std::errc{} && end == first + 2) {
            value |= std::uint64_t{pair} << (byte * 8);
        }
    }
    return value;
}

void QueueDetailPatch(std::uint64_t address, std::string value) {
    MemoryPatcher::PatchRecord record;
    record.serial = "*";
    record.name = "Level of detail";
    record.address = fmt::format("{:#x}", address);
    record.value = std::move(value);
    MemoryPatcher::AddPatchToQueue(record);
}

void WriteScaledFloats(std::uint64_t address, std::span<const float> floats,
                       std::uint32_t percent) {
    if (percent == 100) {
        return;
    }
    std::vector<float> scaled;
    scaled.reserve(floats.size());
    for (const float value : floats) {
        scaled.push_back(value * static_cast<float>(percent) / 100.0f);
    }
    QueueDetailPatch(address, Orvane::GamePatchesDetail::FloatBytes(scaled));
}

void WriteAspectSpans(std::span<const std::uint64_t> low, std::span<const std::uint64_t> high,
                      std::uint64_t span, float k, float size) {
    using Orvane::GamePatchesDetail::FloatBytes;
    const float left = 0.5f - k;
    const float right = 0.5f + k;
    for (const std::uint64_t address : low) {
        QueueDetailPatch(address, FloatBytes(std::array{left}));
    }
    for (const std::uint64_t address : high) {
        QueueDetailPatch(address, FloatBytes(std::array{right}));
    }
    QueueDetailPatch(span, FloatBytes(std::array{left * size, size * right}));
}

} // namespace Orvane::GamePatches
