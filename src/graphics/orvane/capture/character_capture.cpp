// The 656-byte character records with their clip-history match, and the enemy records.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "graphics/orvane/capture/character_records.h"
#include "graphics/orvane/capture/world_capture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/passes/velocity.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"

namespace Orvane::Capture {

namespace {

// Stays in the upper half of a character's history word when no previous offset is found.
constexpr std::uint32_t AllOnes = 0xFFFFFFFF;
// Goes through GameAddress before it is read, as a double.
constexpr std::uint64_t GameTimeCell = 0x1F0C700;

// Enemy entries besides the common draw-entry fields.
constexpr std::uint64_t EnemyDisplacement = 80; // full kind; the simple kind's core program byte
constexpr std::uint64_t EnemyExtraRow = 88;     // simple kind with list argument 8
constexpr std::uint64_t EnemyMoreMaps = 128;    // full kind: byte, also the list choice

// Renderer object and frame graph values the full enemy kind takes.
constexpr std::uint64_t RendererEnemyRows = 0x1F20;
// Only tested for being nonzero; the value beside it counts only then.
constexpr std::uint64_t FrameGraphEnemyObject = 3088;
constexpr std::uint64_t FrameGraphEnemyValue = 3096;

// The eight image indices at 864 are the last field and end exactly here.
constexpr std::uint32_t EnemyRecordBytes = 896;
// Matches the ten enemy lists CopyLateLists copies, and bounds both the list array and the log
// allowance.
constexpr std::uint32_t EnemyLists = 10;
constexpr std::uint32_t LinesPerList = 2;

// The run's log allowance per enemy list.
std::uint32_t g_enemy_lines[EnemyLists] = {};

float Fraction(double x) {
    // Floor keeps negative input in range, -0.25 giving 0.75. The work is done in double so that a
    // large running time keeps its fraction, and an infinity or NaN ends as 0.
    const double f = x - std::floor(x);
    return std::isfinite(f) ? static_cast<float>(f) : 0.0f;
}

// 1 / size for a width or height pair that the game keeps as reciprocals, at render size.
void RenderSizePair(std::uint8_t* pair) {
    float p, q;
    std::memcpy(&p, pair, 4);
    std::memcpy(&q, pair + 4, 4);
    // Written as a negated test so that NaN is turned away along with zero and negative values.
    if (!(p > 0.0f && q > 0.0f)) {
        return;
    }
    const double w = 1.0 / p;
    const double h = 1.0 / q;
    // Beyond any picture the reciprocals are not sizes; leave them to the game.
    if (!(w < 65536.0 && h < 65536.0)) {
        return;
    }
    // Rounded because the reciprocal of a float reciprocal is rarely whole. A pair of 1/1920 and
    // 1/1080 asks for the render size of 1920 x 1080; if that is 1280 x 720, the pair becomes
    // 1/1280 and 1/720.
    const vk::Extent2D size = Upscaler::RenderSize(
        {static_cast<std::uint32_t>(std::lround(w)), static_cast<std::uint32_t>(std::lround(h))});
    // Dividing by a zero size would write infinities, so the pair keeps its old values.
    if (size.width == 0 || size.height == 0) {
        return;
    }
    const float out[2] = {1.0f / static_cast<float>(size.width),
                          1.0f / static_cast<float>(size.height)};
    std::memcpy(pair, out, 8);
}

} // namespace

// Returns the record's index plus one, so 0 can mean that there was no room. The material's 608
// bytes come first, and the fields after them fill the record to 656 bytes.
std::uint32_t AddCharacter(Context& context, std::uint64_t entry, std::uint64_t constants,
                           std::uint64_t material, bool linearize, std::uint64_t history) {
    if (!HasRoom(context, Kinds::Characters)) {
        return 0;
    }
    const std::uint32_t index = Reserve(context, Kinds::Characters);
    std::uint8_t* r = Record(context, Kinds::Characters, index);
    CopyFromGame(r, material, 608);
    CopyFromGame(r + 608, constants + 320, 16);
    Put(r, 624, Load<float>(constants + 456));
    Put(r, 628, Load<float>(constants + 460));
    Put(r, 632, Textures::ImageIndex(Load<std::uint64_t>(entry + 56)));
    Put(r, 636, Textures::ImageIndex(Load<std::uint64_t>(entry + 64)));
    Put(r, 640, Textures::ImageIndex(Load<std::uint64_t>(entry + 72)));
    Put(r, 644, linearize ? Linearize(Load<float>(entry + 120)) : 1.0f);
    // Splits the word MatchCharacter returns: this frame's vertex offset in the low half, the
    // previous one in the high half.
    Put(r, 648, static_cast<std::uint32_t>(history));
    Put(r, 652, static_cast<std::uint32_t>(history >> 32));
    return index + 1;
}

// Takes the same parameter types as AddTexturedRecord but ignores the last two. Only the first 176
// bytes and the words at 628, 632 and 636 are written. The last two hold cube indices here, where
// the other record forms hold image indices. Returns index plus one, or 0 without room.
std::uint32_t AddPlainRecord(Context& context, std::uint64_t entry, std::uint64_t material,
                             std::uint64_t, bool) {
    if (!HasRoom(context, Kinds::Characters)) {
        return 0;
    }
    const std::uint32_t index = Reserve(context, Kinds::Characters);
    std::uint8_t* r = Record(context, Kinds::Characters, index);
    CopyFromGame(r, material, 176);
    Put(r, 628, 0u);
    Put(r, 632, Textures::CubeIndex(Load<std::uint64_t>(entry + 48)));
    Put(r, 636, Textures::CubeIndex(Load<std::uint64_t>(entry + 56)));
    return index + 1;
}

// Follows entry + 64 through two pointers and takes the object at + 144 only if the byte at + 120
// is set and that object exists. Every other case falls back to entry + 72, which may itself be 0.
std::uint64_t PickImageOwner(std::uint64_t entry) {
    const auto p = Load<std::uint64_t>(entry + 64);
    if (p != 0) {
        const auto q = Load<std::uint64_t>(p);
        if (q != 0 && Load<std::uint8_t>(q + 120) != 0 && Load<std::uint64_t>(q + 144) != 0) {
            return Load<std::uint64_t>(q + 144);
        }
    }
    return Load<std::uint64_t>(entry + 72);
}

std::uint32_t AddTexturedRecord(Context& context, std::uint64_t entry, std::uint64_t material,
                                std::uint64_t owner, bool linearize) {
    if (!HasRoom(context, Kinds::Characters)) {
        return 0;
    }
    const std::uint32_t index = Reserve(context, Kinds::Characters);
    std::uint8_t* r = Record(context, Kinds::Characters, index);
    // The first slot wins when it is filled; otherwise the second is used, which may also be
    // empty.
    auto texture = [entry](std::uint64_t at, std::uint64_t fallback) {
        const auto t = Load<std::uint64_t>(entry + at);
        return t != 0 ? t : Load<std::uint64_t>(entry + fallback);
    };
    const std::uint64_t first = texture(88, 80);
    const std::uint64_t second = texture(104, 96);
    // A zero size would put infinities into the shader's texel steps.
    float w = 1.0f, h = 1.0f;
    // Without an owner the size stays 1 x 1, so the divisions below remain finite.
    if (owner != 0) {
        w = std::max<float>(1.0f, Load<std::uint16_t>(owner + 20));
        h = std::max<float>(1.0f, Load<std::uint16_t>(owner + 22));
    }
    float scroll[2] = {0, 0};
    float scale[2] = {0, 0};
    // Scroll and scale depend on the second texture and stay zero without one.
    if (second != 0) {
        const double time =
            context.game != 0 ? Load<double>(GameAddress(context, GameTimeCell)) : 0.0;
        const double t = Load<double>(entry + 56) * time;
        // Moves t texels across a picture w wide and keeps only the fraction: a rate of 30 at time
        // 10 with width 256 is 300 / 256, giving 0.171875.
        scroll[0] = Fraction(t * (1.0 / w));
        scroll[1] = Fraction(t * (1.0 / h));
        const auto sw = Load<std::uint16_t>(second + 20);
        const auto sh = Load<std::uint16_t>(second + 22);
        // Ratio of the owner's size to the second texture's, 256 over 64 giving 4. The height is
        // first cut to two thirds, so 192 over 64 gives 2. A zero texture size gives 0 instead of
        // an infinity.
        scale[0] = sw != 0 ? w / sw : 0.0f;
        scale[1] = sh != 0 ? h * 0.6666667f / sh : 0.0f;
    }
    Put(r, 0, 1.0f / w);
    Put(r, 4, w);
    CopyFromGame(r + 8, material + 8, 8);
    Put(r, 16, scroll);
    Put(r, 24, scale);
    Put(r, 32, Load<float>(material + 32));
    Put(r, 36, linearize ? Linearize(Load<float>(entry + 128)) : 1.0f);
    CopyFromGame(r + 40, material + 40, 8);
    Put(r, 628, 0u);
    Put(r, 632, NoteImage(context, first, false));
    Put(r, 636, NoteImage(context, second, false));
    return index + 1;
}

// Looks for this character in the earlier history, reserves space for its vertices in this frame's
// and notes what a later frame needs to match it. Its result is an argument of AddCharacter, so it
// runs before the character's record is reserved.
std::uint64_t MatchCharacter(Context& context, std::uint64_t key, std::uint32_t first_index,
                             const Meshes::MeshRecord& record, const Palette& palette,
                             std::uint64_t palette_source, std::uint64_t constants,
                             std::uint64_t material) {
    // Comes before the lookup and the reservation, so that both work on this frame's history.
    History::BeginFrame(context.frame);
    HistoryRecord h{};
    h.key = key;
    h.first_index = first_index;
    float matrix[16];
    float translation[3];
    CopyFromGame(matrix, material, 64);
    CopyFromGame(translation, constants + 48, 12);
    // The position goes into the lookup along with the key and first index, which several
    // characters could have in common.
    TransformPoint(matrix, translation, h.position);
    std::uint32_t previous = AllOnes;
    const bool matched = History::TakePrevious(key, first_index, h.position, previous);
    // 48000 bytes at a stride of 48 are 1000 vertices; a stride of 0 counts as 1 to avoid a
    // division by zero.
    const std::uint32_t vertices = record.vertex_bytes / std::max<std::uint32_t>(1, record.stride);
    h.offset = History::Reserve(vertices, Velocity::HistoryCapacity());
    h.no_match = matched ? 0 : 1;
    // The count before AddCharacter reserves is the index its record will get.
    h.record = Field<std::uint32_t>(context.header, Kinds::Characters.written);
    h.palette_count = palette.count;
    // Without matrices the source is stored as 0, so a stale address is not kept.
    h.palette_source = palette.count != 0 ? palette_source : 0;
    h.palette_rows = palette.rows;
    CopyFromGame(h.rows, constants + 64, 64);
    History::Append(h);
    // Previous offset 0x10 and new offset 0x20 pack into 0x0000001000000020.
    return (std::uint64_t{previous} << 32) | h.offset;
}

ClipHistory CharacterClipHistory() {
    return {History::SwitchedFrame(), History::VerticesUsed(), History::VerticesRefused()};
}

// One word per semantic, the format above the low byte and the offset in it: format 3 at offset 12
// is 0x30C. Zero means the semantic is absent.
std::array<std::uint32_t, 16> EnemyLayout(std::uint64_t mesh) {
    std::array<std::uint32_t, 16> words{};
    if (mesh == 0) {
        return words;
    }
    const std::uint64_t stream = mesh + Meshes::Game::MeshStream;
    // Only the first 16 attributes exist for the mesh cache; an index past them is absent.
    const std::uint32_t count = std::min<std::uint32_t>(Load<std::uint16_t>(stream + 28), 16);
    for (std::uint32_t j = 0; j < 16; ++j) {
        // The byte table at + 36 maps a semantic to an attribute, and the four-byte attributes
        // start right after its 16 entries.
        const std::uint32_t index = Load<std::uint8_t>(stream + 36 + j);
        if (index >= count) {
            continue;
        }
        const std::uint64_t attribute = stream + 52 + 4 * index;
        const std::uint32_t format = Load<std::uint8_t>(attribute);
        const std::uint32_t offset = Load<std::uint8_t>(attribute + 2);
        // An offset that is not a multiple of four is reported as absent.
        words[j] = offset % 4 != 0 ? 0 : (format << 8) | offset;
    }
    return words;
}

// Tries the known image index first and then notes the texture itself. The fallback count rises
// only if that second way gave an index; 0 means no image.
std::uint32_t EnemyImage(Context& context, std::uint64_t texture, std::uint32_t& fallbacks) {
    if (texture == 0) {
        return 0;
    }
    const std::uint32_t image = Textures::ImageIndex(texture);
    if (image != 0) {
        return image;
    }
    const std::uint32_t slot = NoteImage(context, texture, true);
    fallbacks += slot != 0 ? 1 : 0;
    return slot;
}

// Writes one enemy record and the command that draws it. Kind 0 is the full form, any other the
// simple one. Everything that can fail is checked before the record is reserved, so a reserved
// record is always filled and gets its command. Unusable entries raise the not-drawn count, while
// a lack of room goes to Refuse.
void AddEnemy(Context& context, std::uint64_t entry, std::uint32_t kind,
              std::uint64_t frame_graph, std::uint64_t renderer, std::uint32_t list) {
    Scene::Header& header = context.header;
    const auto not_drawn = [&header] { AddField(header, Kinds::Enemies.not_drawn, 1); };
    const bool full = kind == 0;
    const auto first_block = Load<std::uint64_t>(entry + EnemyEntry::FirstBlock);
    const auto second_block = Load<std::uint64_t>(entry + EnemyEntry::SecondBlock);
    const DrawPart part = ReadPart(entry);
    const std::uint64_t mesh = MeshOf(entry);
    if (first_block == 0 || second_block == 0 || !part.drawable || mesh == 0) {
        not_drawn();
        return;
    }
    if (!HasRoom(context, Kinds::Enemies)) {
        Refuse(context, Kinds::Enemies);
        return;
    }
    const Meshes::MeshRecord* record = Meshes::Find(reinterpret_cast<const void*>(mesh));
    if (record == nullptr || !Holds(*record, part)) {
        not_drawn();
        return;
    }
    const Vertices source = VerticesOf(context, entry, mesh, *record, 0);
    if (source.address == 0) {
        not_drawn();
        return;
    }
    const bool palette = source.palette.rows != 0;
    // Lists come in pairs, the odd one for draws with a palette. The full kind uses 0 and 1, or 2
    // and 3 with more maps; the simple kind uses its argument, so 8 becomes 9 with a palette.
    const std::uint32_t base = full ? (Load<std::uint8_t>(entry + EnemyMoreMaps) != 0 ? 2 : 0)
                                    : list;
    const std::uint32_t target = base + (palette ? 1 : 0);
    // The list argument comes from the caller, and the target indexes two arrays of ten below.
    if (target >= EnemyLists) {
        not_drawn();
        return;
    }

    const std::uint32_t index = Reserve(context, Kinds::Enemies);
    std::uint8_t* r = Record(context, Kinds::Enemies, index);
    // The simple kind leaves gaps, such as bytes 144 to 271, which must read as zero and not as an
    // earlier record.
    std::memset(r, 0, EnemyRecordBytes);
    std::uint8_t* second = r + 272;
    if (full) {
        CopyFromGame(r, first_block, 272);
        CopyFromGame(second, second_block, 496);
        // Runs after the copy, so only the record's sizes change and the game's block keeps its
        // own.
        RenderSizePair(second + 40);
        RenderSizePair(second + 440);
        // Overwrites bytes 48 to 159 of the second block, so it must follow the copy of the whole
        // block.
        CopyFromGame(second + 48, renderer != 0 ? renderer + RendererEnemyRows : 0, 112);
        std::uint32_t value = 0;
        if (frame_graph != 0 && Load<std::uint64_t>(frame_graph + FrameGraphEnemyObject) != 0) {
            // Held to 0 through 1024: -5 becomes 0 and 5000 becomes 1024. Without a frame graph or
            // its object the value is 0.
            value = static_cast<std::uint32_t>(
                std::clamp(Load<std::int32_t>(frame_graph + FrameGraphEnemyValue), 0, 1024));
        }
        Put(second, 172, value);
    } else {
        CopyFromGame(r, first_block, 144);
        CopyFromGame(second, second_block, 112);
        // These 16 bytes follow directly on the 112 just copied.
        if (list == 8) {
            CopyFromGame(second + 112, Load<std::uint64_t>(entry + EnemyExtraRow), 16);
        }
    }

    std::uint32_t fallbacks = 0;
    Put(r, 768, source.address);
    Put(r, 776, palette ? source.palette.skin : 0);
    Put(r, 784, palette ? source.palette.rows : 0);
    Put(r, 792, StrideWord(*record, source.palette.count));
    // For the simple kind this entry offset holds a program byte, so it must not be read as a
    // texture address.
    const std::uint32_t displacement =
        full ? EnemyImage(context, Load<std::uint64_t>(entry + EnemyDisplacement), fallbacks) : 0;
    Put(r, 796, displacement);
    const auto layout = EnemyLayout(mesh);
    Put(r, 800, layout);
    std::array<std::uint32_t, 8> images{};
    std::uint32_t maps = 0;
    // The order of the calls decides each map's slot. At most seven of the eight slots are filled,
    // and the rest stay 0.
    auto map = [&](std::uint64_t at) {
        images[maps++] = EnemyImage(context, Load<std::uint64_t>(entry + at), fallbacks);
    };
    map(48);
    map(56);
    if (full) {
        map(64);
        map(72);
        map(88);
        if (Load<std::uint8_t>(entry + EnemyMoreMaps) != 0) {
            map(96);
            map(104);
        }
    }
    Put(r, 864, images);

    // The record index is passed as the first instance, which ties the draw to its record. The
    // part's first index is relative to the mesh, so the mesh's own start is added.
    const DrawIndexedCommand command{
        part.count, 1, record->first_index + static_cast<std::uint32_t>(part.first), 0, index};
    Append(context.lists->enemies[target], header, 664 + 4 * target, command);

    // The allowance is never refilled between frames, so a list logs two enemies per run and skips
    // the string work afterwards.
    if (g_enemy_lines[target] >= LinesPerList) {
        return;
    }
    ++g_enemy_lines[target];
    std::string semantics;
    for (std::uint32_t j = 0; j < 16; ++j) {
        if (layout[j] != 0) {
            semantics += fmt::format(" {}:{}@{}", j, layout[j] >> 8, layout[j] & 0xFF);
        }
    }
    std::string names;
    for (std::uint32_t i = 0; i < maps; ++i) {
        names += fmt::format("{}{}", i == 0 ? "" : " ", images[i]);
    }
    LOG_INFO(Render_Vulkan,
             "Orvane enemies: mesh {:#x} in list {}, stride {}, deformed {}, {} bones, skin stream "
             "{:#x}, core program {}, semantic:format@offset{}; displacement {}, maps {}, {} by T#",
             mesh, target, record->stride, !source.own, source.palette.count,
             Load<std::uint64_t>(entry + 24), full ? 0 : Load<std::uint8_t>(entry + EnemyDisplacement),
             semantics, displacement, names, fallbacks);
}

// The allowance is static, so without this an earlier test could use up the lines a later one
// expects.
void ResetEnemyLogForTests() {
    std::fill(std::begin(g_enemy_lines), std::end(g_enemy_lines), 0u);
}

} // namespace Orvane::Capture
