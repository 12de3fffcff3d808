// The readers of the kind table and the two frame operations: each reads the game's objects
// behind one kind of interface draw (material meshes, target copies and blurs, target
// switches, quads, palette draws) and writes the interface item records for it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/logging/log.h"
#include "graphics/orvane/interface/ui_items.h"

namespace Orvane::UiItems {

namespace {

using UiCapture::AddItem;
using UiCapture::BlendWord;
using UiCapture::ClearItem;
using UiCapture::CopyToBlock;
using UiCapture::CurrentTarget;
using UiCapture::Item;
using UiCapture::Peek;
using UiCapture::PeekOr;
using UiCapture::SetCurrentTarget;
using UiCapture::TargetViewport;
namespace L = Layout;
namespace G = GameAddress;

// LogOnce goes silent once this many distinct values are remembered, which also keeps its linear
// search short.
constexpr std::uint32_t MaxLogged = 64;
// Drops beyond this number are still counted in `dropped` but no longer logged.
constexpr std::uint32_t MaxDropReports = 64;
constexpr std::uint32_t WholeTargetCount = 4;
constexpr std::uint32_t TriangleStrip = 6;
constexpr std::uint32_t TriangleList = 4;
// Virtual tables of the texture bindings TextureOf can read, as linked. A running table address
// has to go through AsLinked before it is compared with them.
constexpr std::uint64_t LinkedTextureBinding = 0x1AEB3D0;
constexpr std::uint64_t LinkedTextureBindingPair = 0x1AEB400;
constexpr std::uint64_t LinkedTexturePointer = 0x1AEB380;
constexpr std::uint64_t LinkedTextureOrDefault = 0x1AEB3A8;

// A material draw that waits for its item to run. ReadMaterialDraw fills it, FlushHeldCopy writes
// it out; there is room for one, so a second draw held before the flush would replace the first.
struct Held {
    bool active = false;
    std::uint64_t source = 0;
    Item material{};
};

// State shared by the readers. `failed` belongs to the reader now running and is cleared by
// StartReading, while the other fields last until ResetReaders.
struct Readers {
    std::vector<std::uint64_t> logged;
    bool failed = false;
    std::uint64_t dropped = 0;
    Held held;
};

Readers& TheReaders() {
    static Readers readers;
    return readers;
}

// `line` is given the value.
void Fail(fmt::format_string<std::uint64_t> line, std::uint64_t value) {
    // The first failed read of a reader's run is the one counted and logged; later ones return at
    // once. So `dropped` counts runs that failed, not single reads.
    Readers& r = TheReaders();
    if (r.failed) {
        return;
    }
    r.failed = true;
    // The old count is compared, so drops 1 to 64 are logged and drop 65 is the first to be
    // counted silently.
    if (r.dropped++ < MaxDropReports) {
        LOG_INFO(Render_Vulkan, fmt::runtime(line), value);
    }
}

// The readers add their records through here, which lets them carry on after a failed read without
// checking each result: whatever they build from then on is thrown away. Records appended before
// the failure stay.
void Append(const Item& record) {
    if (!TheReaders().failed) {
        AddItem(record);
    }
}

// A field of a game object the reader cannot do without.
template <typename T>
T Get(std::uint64_t address) {
    // A failed read marks the whole draw as failed and still returns a value, so callers must be
    // able to run on with it until Append discards the record. Fields a draw can do without are
    // read with PeekOr instead, which leaves the draw alive.
    T value{};
    if (!Peek(address, value)) {
        Fail("Orvane UI: draw not read, object at {:#x}", address);
    }
    return value;
}

// Up to 24 floats of constants, in pieces.
class Constants {
public:
    Constants& Add(std::initializer_list<float> values) {
        for (const float v : values) {
            Put(&v, 4);
        }
        return *this;
    }
    // Bytes of a game object; a piece that cannot be read fails the draw.
    Constants& Copy(std::uint64_t address, std::uint32_t bytes) {
        // The largest piece copied here is the 80-byte colour block of a material item. A piece
        // that cannot be read goes in as zeros, so the pieces after it keep their offsets.
        std::uint8_t piece[80]{};
        if (bytes > sizeof(piece) || !UiCapture::Readable(address, bytes)) {
            Fail("Orvane UI: draw not read, constants at {:#x}", address);
        } else {
            std::memcpy(piece, reinterpret_cast<const void*>(address), bytes);
        }
        Put(piece, bytes);
        return *this;
    }
    Constants& Words(std::initializer_list<std::uint32_t> values) {
        for (const std::uint32_t v : values) {
            Put(&v, 4);
        }
        return *this;
    }
    // The four words of the draw slot, when the slot's byte asks for them.
    Constants& SlotWords() {
        // The four words lie in four separate arrays with one entry per slot: for slot 2 the first
        // comes from 0x1F21BB4 + 8 = 0x1F21BBC. When the slot's byte is zero nothing is added and
        // the constants end 16 bytes earlier, so this has to be the last piece.
        const std::uint32_t slot = DrawSlot();
        if (PeekOr<std::uint8_t>(Game(G::SlotFlags + slot)) != 0) {
            for (const std::uint64_t words : G::SlotWords) {
                const auto word = PeekOr<std::uint32_t>(Game(words + 4 * slot));
                Put(&word, 4);
            }
        }
        return *this;
    }
    std::uint32_t Size() const {
        return size;
    }
    // Copies what has been gathered so far into the item block, so the object itself can live on
    // the reader's stack. Pieces added afterwards do not reach the record.
    std::uint64_t Place() const {
        return CopyToBlock(bytes, size);
    }

private:
    void Put(const void* data, std::uint32_t n) {
        // A piece that would not fit is left out whole. The largest set built in the readers is
        // the 128 bytes of pixel program 16, well inside the 192.
        if (size + n <= sizeof(bytes)) {
            std::memcpy(bytes + size, data, n);
            size += n;
        }
    }
    std::uint8_t bytes[192]{};
    std::uint32_t size = 0;
};

// Call this once the constants are complete, since the address and the size are both taken here.
void SetVertexConstants(Item& r, const Constants& c) {
    r.vertex_constants = c.Place();
    r.vertex_constants_size = c.Size();
}

void SetPixelConstants(Item& r, const Constants& c) {
    r.pixel_constants = c.Place();
    r.pixel_constants_size = c.Size();
}

// A null target has size 0, so comparisons against a fixed or another target's size can be made
// without a null check first.
std::uint16_t Width(std::uint64_t target) {
    return target == 0 ? 0 : PeekOr<std::uint16_t>(target + L::TargetWidth);
}

std::uint16_t Height(std::uint64_t target) {
    return target == 0 ? 0 : PeekOr<std::uint16_t>(target + L::TargetHeight);
}

bool HasMemory(std::uint64_t target) {
    return target != 0 && PeekOr<std::uint64_t>(target + L::TargetMemory) != 0;
}

// A whole-target quad: a strip of four vertices over the target.
Item TargetQuad(std::uint32_t vertex, std::uint32_t pixel, std::uint64_t target,
                std::uint32_t blend) {
    // Starts from a cleared record, so streams, constants and textures are still the caller's to
    // add. It does not touch the current target: callers that want later draws to go to `target`
    // must set it themselves.
    Item r = ClearItem();
    r.vertex_program = vertex;
    r.pixel_program = pixel;
    r.target = target;
    r.viewport = TargetViewport(target);
    r.blend = blend;
    r.primitive = TriangleStrip;
    r.count = WholeTargetCount;
    return r;
}

UiCapture::Stream StreamOf(std::uint64_t q0, std::uint64_t q1) {
    // The low 44 bits of the first word are the address and bits 48 to 61 the stride; the top two
    // bits are dropped. For example 0x0014000012345000 gives address 0x12345000 and stride 20. The
    // second word is split into its upper and lower halves, upper half first.
    return {q0 & 0xFFFFFFFFFFF, static_cast<std::uint32_t>((q0 >> 48) & 0x3FFF),
            static_cast<std::uint32_t>(q1 >> 32), static_cast<std::uint32_t>(q1), 0};
}

// Both words are read in one go. On failure `out` is left as it was and the draw is dropped, so
// callers may ignore the result.
bool ReadDescriptor(std::uint64_t at, UiCapture::Stream& out) {
    std::uint64_t q[2];
    if (!Peek(at, q)) {
        Fail("Orvane UI: draw not read, vertex stream at {:#x}", at);
        return false;
    }
    out = StreamOf(q[0], q[1]);
    return true;
}

std::uint64_t SetPointer(std::uint32_t index) {
    return PeekOr<std::uint64_t>(Game(G::ShaderSets + 8 * index));
}

std::uint64_t TechniquePointer(std::uint32_t index) {
    return PeekOr<std::uint64_t>(Game(G::Techniques + 8 * index));
}

// The technique's index among the game's sixteen, or 16 when it is none of them.
std::uint32_t TechniqueIndex(std::uint64_t technique) {
    // A null technique is sorted out first, because it would otherwise match an empty entry of the
    // game's table.
    if (technique == 0) {
        return 16;
    }
    for (std::uint32_t h = 0; h < 16; ++h) {
        if (TechniquePointer(h) == technique) {
            return h;
        }
    }
    return 16;
}

// Streams through a shader's inputs: input j reads slot s of the tables into stream d.
void StreamsThrough(Item& r, std::initializer_list<std::uint64_t> tables, std::uint64_t shader,
                    bool skip_empty) {
    // The descriptor address for each input slot, 0 meaning none. The first entry to claim a slot
    // keeps it, so earlier tables win over later ones and the order of `tables` matters.
    std::array<std::uint64_t, 16> by_slot{};
    for (const std::uint64_t table : tables) {
        if (table == 0 || (skip_empty && PeekOr<std::uint32_t>(table + L::TableEmpty) == 1)) {
            continue;
        }
        // The count comes from game memory, so the limit keeps a wild value from running the loop
        // far past the table.
        const std::uint32_t count =
            std::min<std::uint32_t>(Get<std::uint16_t>(table + L::TableCount), L::MaxTableEntries);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Slot bytes are 4 bytes apart and descriptors 16: entry 2 has its slot at offset 55 +
            // 8 = 63 and its descriptor at 100 + 32 = 132.
            const auto slot = Get<std::uint8_t>(table + L::TableSlots + 4 * i);
            if (slot < by_slot.size() && by_slot[slot] == 0) {
                by_slot[slot] = table + L::TableDescriptors + 16 * i;
            }
        }
    }
    // Without a shader there is no mapping from slots to streams; the record keeps its cleared
    // streams and the draw is not failed.
    if (shader == 0) {
        return;
    }
    const auto inputs = Get<std::uint8_t>(shader + L::InputCount);
    const auto list = Get<std::uint64_t>(shader + L::InputList);
    // For input 1 the slot is the byte at 633 of the shader, and the stream number is byte 3 of
    // the second 16-byte list entry, at offset 19.
    for (std::uint32_t j = 0; j < inputs; ++j) {
        const auto slot = Get<std::uint8_t>(shader + L::InputSlots + j);
        const auto stream = Get<std::uint8_t>(list + 16 * std::uint64_t{j} + 3);
        // Both numbers index fixed arrays and must be checked before use. An input that no table
        // supplies is skipped and its stream stays cleared; that does not fail the draw.
        if (stream >= UiCapture::StreamCount || slot >= by_slot.size() || by_slot[slot] == 0) {
            continue;
        }
        ReadDescriptor(by_slot[slot], r.streams[stream]);
    }
}

void IndexData(Item& r, std::uint64_t index_object) {
    // No index object is a valid case: the record keeps the index fields ClearItem gave it.
    if (index_object == 0) {
        return;
    }
    r.indices = Get<std::uint64_t>(index_object + L::IndexData);
    r.index_bits = Get<std::uint32_t>(index_object + L::IndexWide) != 0 ? 32 : 16;
}

// The alpha test window of an alpha reference.
std::array<float, 2> AlphaWindow(float reference) {
    // A band 2/255 wide around twice the reference over 255. A reference of 128 gives 255/255 =
    // 1.0 and 257/255, about 1.008.
    return {reference * 2.0f / 255.0f - 1.0f / 255.0f, reference * 2.0f / 255.0f + 1.0f / 255.0f};
}

// 0 stands for no alpha test, 2 for the mode byte being set or the window's upper edge being
// exactly zero (a reference of -0.5), and 1 for the remaining references. ReadMaterialDraw uses
// the result as a column of its program table, so it must stay within 0 to 2.
std::uint32_t AlphaMode(float reference, bool mode_byte) {
    if (reference == 0.0f) {
        return 0;
    }
    return mode_byte || AlphaWindow(reference)[1] == 0.0f ? 2 : 1;
}

// Guards the direct calls into the game. The base is 0 before Install, and then there is no game
// code to jump to.
bool CallableGame(std::uint64_t linked) {
    return GameBase() != 0 && Hooks::InImage(GameBase(), linked, 1) != 0;
}

// The mesh readers' vertex constants: transform, colour and a texture coordinate that passes
// through unchanged.
void MeshVertexConstants(std::uint64_t item, Item& r) {
    // 64 + 16 + 16 = 96 bytes; the four fixed floats at the end are scale 1, 0 and offset 0.5,
    // 0.5.
    Constants c;
    c.Copy(item + L::MeshItemTransform, 64)
        .Copy(item + L::MeshItemColour, 16)
        .Add({1.0f, 0.0f, 0.5f, 0.5f});
    SetVertexConstants(r, c);
}

// A mesh of the game's own shaders, with its texture.
Item MeshRecord(std::uint64_t mesh, std::uint64_t texture) {
    // The blend word and both sets of constants are left to the caller.
    Item r = ClearItem();
    FillMaterialRecord(
        r, Get<std::uint64_t>(mesh + L::MeshShaderSet), Get<std::uint64_t>(mesh + L::MeshTechnique),
        Get<std::uint32_t>(mesh + L::MeshFlag), Get<std::uint64_t>(mesh + L::MeshBufferTable),
        Get<std::uint64_t>(mesh + L::MeshIndices), texture);
    // Six indices per quad. The product is formed in 64 bits and clamped, since 0x2AAAAAAB quads
    // would give 0x100000002 and wrap to a count of 2.
    r.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        6 * std::uint64_t{Get<std::uint32_t>(mesh + L::MeshQuads)}, 0xFFFFFFFF));
    return r;
}

// Runs the game's own function on the mesh. Callers do this before MeshRecord, so that the record
// is read from the mesh as that function leaves it. Without a game it does nothing.
void Prepare(std::uint64_t mesh) {
    if (CallableGame(G::PrepareMesh)) {
        reinterpret_cast<void (*)(std::uint64_t)>(Game(G::PrepareMesh))(mesh);
    }
}

float GameExponential(float x) {
    // Falls back to the standard library when the game's routine cannot be called, so the weights
    // can be computed without a game.
    if (!CallableGame(G::Exponential)) {
        return std::exp(x);
    }
    return reinterpret_cast<float (*)(float)>(Game(G::Exponential))(x);
}

} // namespace

} // namespace Orvane::UiItems

namespace Orvane::UiItemsDetail {

void StartReading() {
    // Clears the failure mark alone. Without this one failed item would silence the readers of the
    // items after it. The held draw must survive, because it passes from an item's first reader to
    // its second.
    UiItems::TheReaders().failed = false;
}

void ResetReaders() {
    // Also throws away a draw that is still held, and lets values that were logged before be
    // logged again.
    UiItems::TheReaders() = {};
}

} // namespace Orvane::UiItemsDetail

namespace Orvane::UiItems {

std::uint32_t LoggedOnce() {
    return static_cast<std::uint32_t>(TheReaders().logged.size());
}

std::uint64_t ReaderDrops() {
    return TheReaders().dropped;
}

void LogOnce(const char* subject, std::uint64_t value) {
    // Values are remembered without their subject, so the same number under two subjects is logged
    // once.
    std::vector<std::uint64_t>& logged = TheReaders().logged;
    if (logged.size() >= MaxLogged ||
        std::find(logged.begin(), logged.end(), value) != logged.end()) {
        return;
    }
    logged.push_back(value);
    LOG_INFO(Render_Vulkan, "Orvane UI: element {} {:#x} not read", subject, value);
}

void TextureOfTarget(Item& record, std::uint64_t target, bool second) {
    // Both fields are written even when the target does not qualify; a texture set earlier in that
    // pair is then replaced by zeros.
    std::uint64_t texture = 0;
    std::uint64_t sampler = 0;
    // Read as signed, so the test is whether the top bit of the image word is set.
    if (HasMemory(target) && PeekOr<std::int32_t>(target + L::TargetImageWord) < 0) {
        texture = target + L::TargetTexture;
        sampler = target + L::TargetSampler;
    }
    (second ? record.texture2 : record.texture) = texture;
    (second ? record.sampler2 : record.sampler) = sampler;
}

// Maps a kind to one of the five work targets, which lie 280 bytes apart. Kinds 2 and 4 name the
// same target; kind 0 and kinds above 6 fall through to the frame's target. A caller that treats a
// large kind as "none" must test for it before calling.
std::uint64_t TargetOfKind(std::uint32_t kind) {
    std::uint64_t target = 0;
    const auto work = [](std::uint64_t k) { return Game(G::WorkTargets + G::WorkTargetBytes * k); };
    switch (kind) {
    case 1:
        target = work(0);
        break;
    case 2:
    case 4:
        target = work(2);
        break;
    case 3:
        target = work(1);
        break;
    case 5:
    case 6: {
        // A ping-pong index other than 0 or 1 names no work target.
        const std::uint64_t k =
            3 + ((kind == 6 ? 1u : 0u) ^ PeekOr<std::uint32_t>(Game(G::PingPong)));
        target = k <= 4 ? work(k) : 0;
        break;
    }
    default:
        break;
    }
    return target != 0 ? target : FrameTarget();
}

std::uint32_t GameBlendWord() {
    const auto index = PeekOr<std::uint32_t>(Game(G::BlendIndex));
    const std::uint64_t linked = G::BlendStates + G::BlendStateBytes * index;
    // The index comes from the game, so the state's place is checked against the image before use.
    // The 28 bytes are the enable byte's word and the six words copied below.
    const std::uint64_t state = Hooks::InImage(GameBase(), linked, 28);
    if (state == 0) {
        Fail("Orvane UI: draw not read, blend state {:#x}", index);
        return 0;
    }
    // A state that is switched off gives 0, the same word the readers pass for a draw without
    // blending.
    if (PeekOr<std::uint8_t>(state) == 0) {
        return 0;
    }
    std::uint32_t f[6];
    std::memcpy(f, reinterpret_cast<const void*>(state + 4), sizeof(f));
    const std::uint32_t colour_op = f[0], alpha_op = f[1], colour_source = f[2],
                        colour_destination = f[3], alpha_source = f[4], alpha_destination = f[5];
    // The masks keep each field from spilling into its neighbour. Colour source 4 and destination
    // 5 with alpha source 1 and destination 5, both operations 0, give 0x60000000 | 4 | 0x500 |
    // 0x10000 | 0x5000000 = 0x65010504.
    return 0x60000000 | (colour_source & 31) | (colour_op & 7) << 5 |
           (colour_destination & 31) << 8 | (alpha_source & 31) << 16 | (alpha_op & 7) << 21 |
           (alpha_destination & 31) << 24;
}

void CopyStreams(Item& record, std::uint64_t list) {
    // A record holds six streams; a longer list gives its first six.
    const std::uint32_t count =
        std::min<std::uint32_t>(Get<std::uint16_t>(list), UiCapture::StreamCount);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Descriptors start 0x48 bytes into the list, 16 bytes each, so the third lies at 0x68.
        // List entry i goes straight to stream i, without the slot mapping StreamsThrough does.
        ReadDescriptor(list + 0x48 + 16 * i, record.streams[i]);
    }
}

// Writes one copy of `source` over the whole of `destination`. The current target stays as it is;
// callers switch it before or after, as the following draws need.
void CopyRecord(std::uint64_t source, std::uint64_t destination, std::uint32_t blend) {
    Item r = TargetQuad(2, 1, destination, blend);
    CopyStreams(r, Game(G::QuadStreams));
    Constants white;
    white.Add({1.0f, 1.0f, 1.0f, 1.0f});
    SetVertexConstants(r, white);
    TextureOfTarget(r, source);
    Append(r);
}

std::array<float, 16> BlurWeights(float amount) {
    // The amount acts as the variance of a Gaussian, exp(-i * i / (2 * amount)). Zero is replaced
    // by a tiny value to avoid the division by zero: the first term is then 1 and the others
    // practically 0.
    const float k = 1.0f / (amount == 0.0f ? 0.00001f : amount);
    std::array<float, 16> w{};
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < 16; ++i) {
        w[i] = GameExponential(-0.5f * static_cast<float>(i * i) * k);
        sum += w[i];
    }
    for (float& weight : w) {
        // Dividing by twice the sum makes the sixteen weights add up to 0.5. For an amount of 0
        // the first weight is 0.5 and the rest are 0.
        weight /= 2.0f * sum;
    }
    return w;
}

void BlurPass(std::uint64_t source, std::uint64_t destination, bool horizontal,
              std::uint64_t second, float amount, float mix) {
    // Mixing decides the pixel program, the extra four constants and the second texture together;
    // the three must stay in step.
    const bool mixing =
        second != 0 && mix != 0.0f && (PeekOr<std::uint8_t>(Game(G::BlurMix)) & 1) != 0;
    const std::array<float, 16> w = BlurWeights(amount);
    // One texel of the source along the blur's axis. For a width of 1920 the step is 1/1920 and
    // `far`, sixteen texels, is 1/120.
    const float step = 1.0f / static_cast<float>(horizontal ? Width(source) : Height(source));
    const float far = 16.0f * step;
    SetCurrentTarget(destination);
    Item r = TargetQuad(0, mixing ? 9 : 8, destination, 0);
    CopyStreams(r, Game(G::BlurStreams));
    Constants c;
    // The weights go in first, packed as 64 bytes, followed by the offsets; with mixing the
    // constants grow from 80 to 96 bytes.
    for (const float weight : w) {
        c.Add({weight});
    }
    if (horizontal) {
        c.Add({far, 0.0f, step, 0.0f});
    } else {
        c.Add({0.0f, far, 0.0f, step});
    }
    if (mixing) {
        c.Add({1.0f - mix, mix, 1.0f / 255.0f, 0.0f});
        TextureOfTarget(r, second, true);
    }
    SetPixelConstants(r, c);
    TextureOfTarget(r, source);
    Append(r);
}

void ScreenCopy(std::uint64_t source, std::uint32_t mode, float amount) {
    const std::uint32_t b = GameBlendWord();
    if (mode == 2) {
        const std::uint64_t r = Game(G::CopyTarget1620);
        // The intermediate copy is recorded for a 1920 by 1620 source when its destination has
        // memory. In mode 2 the steps below read from that destination whether or not the copy was
        // recorded.
        if (Width(source) == 1920 && Height(source) == 1620 && HasMemory(r)) {
            SetCurrentTarget(r);
            Item copy = TargetQuad(1, 4, r, b);
            Constants size;
            size.Add({1920.0f, 1620.0f, 0.0f, 0.0f});
            SetPixelConstants(copy, size);
            TextureOfTarget(copy, source);
            Append(copy);
        }
        source = r;
        SetCurrentTarget(FrameTarget());
    } else if (!(amount > 0.0f)) {
        SetCurrentTarget(PeekOr<std::uint64_t>(Game(G::BackTarget)));
    }
    if (!(amount > 0.0f)) {
        CopyRecord(source, CurrentTarget(), b);
        return;
    }
    const std::uint64_t s = TargetOfKind(3);
    const std::uint64_t across = TargetOfKind(2);
    // The blur passes work at the size of the work targets. A source of another size is first
    // drawn into `s` and blurred from there; one of the same size is read by the first pass
    // directly.
    if (Width(source) != Width(across) || Height(source) != Height(across)) {
        SetCurrentTarget(s);
        CopyRecord(source, s, b);
        source = s;
    }
    // Across first, then down: the first pass writes `across`, the second reads it and writes `s`.
    // When the source was resized it is `s` itself, which is free to be overwritten once the first
    // pass has read it.
    BlurPass(source, across, true, 0, amount, 0.0f);
    BlurPass(across, s, false, 0, amount, 0.0f);
    SetCurrentTarget(FrameTarget());
    // The blurred picture replaces the frame target without blending; the game's blend word was
    // used for the resizing copy, if there was one.
    CopyRecord(s, CurrentTarget(), 0);
}

void Resolve() {
    const std::uint32_t b = GameBlendWord();
    const auto q = PeekOr<std::uint64_t>(Game(G::BackTarget));
    const std::uint64_t resolve = Game(G::ResolveTarget);
    // The back target is both the source and the destination of this operation, so its content is
    // moved to the resolve target first and drawn back from there. The two records must keep this
    // order.
    SetCurrentTarget(resolve);
    CopyRecord(q, resolve, b);
    SetCurrentTarget(q);
    Item r = TargetQuad(2, 10, q, b);
    CopyStreams(r, Game(G::QuadStreams));
    Constants white;
    white.Add({1.0f, 1.0f, 1.0f, 1.0f});
    SetVertexConstants(r, white);
    const std::uint64_t curves = Game(G::ResolveCurves);
    // The curves are optional: if they cannot be read the draw is still recorded, without pixel
    // constants.
    if (UiCapture::Readable(curves, 144)) {
        r.pixel_constants = CopyToBlock(reinterpret_cast<const void*>(curves), 144);
        r.pixel_constants_size = 144;
    }
    TextureOfTarget(r, resolve);
    Append(r);
}

void FillMaterialRecord(Item& record, std::uint64_t shader_set, std::uint64_t technique,
                        std::uint32_t flag, std::uint64_t buffer_table, std::uint64_t index_object,
                        std::uint64_t texture_object) {
    // Everything already in the record is lost, so counts, constants and blend must be set after
    // this call.
    record = ClearItem();
    record.vertex_program = shader_set == SetPointer(1) ? 3 : 4;
    const bool slot_flag = PeekOr<std::uint8_t>(Game(G::SlotFlags + DrawSlot())) != 0;
    // Program 6 needs all three conditions. The slot byte tested here is the one
    // Constants::SlotWords tests, so when the extra four words are added the program is 16.
    record.pixel_program = technique == TechniquePointer(3) && flag == 0 && !slot_flag ? 6 : 16;
    record.target = CurrentTarget();
    record.viewport = TargetViewport(record.target);
    record.primitive = TriangleList;
    // The technique stands in for a shader here: its own input list maps the buffer table's slots
    // to streams.
    StreamsThrough(record, {buffer_table}, technique, false);
    IndexData(record, index_object);
    TextureOfTarget(record, texture_object);
    record.flags = 3;
}

void ReadVertexStreams(std::uint64_t shader, std::uint64_t constants, Item& record) {
    // The buffer table pointers are stored just before the constants, at -24 and -8, so
    // `constants` must not be null. Where both tables fill a slot the first one wins.
    const auto first = Get<std::uint64_t>(constants - 24);
    const auto second = Get<std::uint64_t>(constants - 8);
    if (second != 0) {
        StreamsThrough(record, {first, second}, shader, true);
    } else {
        StreamsThrough(record, {first}, shader, true);
    }
}

std::uint64_t TextureOf(std::uint64_t binding) {
    if (binding == 0) {
        return 0;
    }
    const auto running = Get<std::uint64_t>(binding);
    const std::uint64_t table = AsLinked(running);
    // The target is part of a larger object, 0xB0 bytes in, and is taken when the object's word at
    // 0x20 is 4.
    const auto embedded = [](std::uint64_t holder_field, std::uint64_t binding_at) {
        const auto object = PeekOr<std::uint64_t>(binding_at + holder_field);
        return object != 0 && PeekOr<std::uint32_t>(object + 0x20) == 4 ? object + 0xB0 : 0;
    };
    switch (table) {
    case LinkedTextureBinding:
        return embedded(8, binding);
    case LinkedTextureBindingPair: {
        // The object at 0x10 has precedence; the one at 8 is used when the first yields no
        // texture.
        const std::uint64_t found = embedded(0x10, binding);
        return found != 0 ? found : embedded(8, binding);
    }
    case LinkedTexturePointer:
        return PeekOr<std::uint64_t>(binding + 0x50);
    case LinkedTextureOrDefault: {
        const auto object = PeekOr<std::uint64_t>(binding + 8);
        return object != 0 ? object + 0xA8 : Game(G::DefaultTexture);
    }
    default:
        // An unknown binding costs the draw its texture, not its record.
        LogOnce("texture binding", table);
        return 0;
    }
}

void MeshConstants(std::uint64_t item, Item& record, float scale) {
    MeshVertexConstants(item, record);
    // Turns a width in pixels into fractions of the target: width 2 at scale 1 on a 1920 by 1080
    // target gives 2/1920 and 2/1080. The record's target must therefore be set before this is
    // called.
    const float s = scale * Get<float>(item + L::MeshItemOutlineWidth);
    Constants c;
    c.Copy(item + L::MeshItemOutline, 16)
        .Add({s / static_cast<float>(Width(record.target)),
              s / static_cast<float>(Height(record.target)), 0.0f, 0.0f})
        .SlotWords();
    SetPixelConstants(record, c);
    record.blend = 0x61000501;
}

void ReadMaterialDraw(std::uint64_t item) {
    const auto element = Get<std::uint64_t>(item + L::MaterialElement);
    const auto constants = Get<std::uint64_t>(item + L::MaterialConstants);
    // An item without element or constants has nothing to draw; it leaves no record and is not
    // counted as a drop.
    if (element == 0 || constants == 0) {
        return;
    }
    const auto type = Get<std::uint32_t>(element + L::ElementType);
    if (type == 0 || type > 6) {
        LogOnce("material type", type);
        return;
    }
    const auto reference = Get<float>(item + L::MaterialAlphaReference);
    const auto mode_byte = Get<std::uint8_t>(item + L::MaterialAlphaMode);
    const std::uint32_t l = AlphaMode(reference, mode_byte != 0);
    const auto set = Get<std::uint64_t>(element + L::ElementShaderSet);
    const auto technique = Get<std::uint64_t>(element + L::ElementTechnique);
    const auto flag = Get<std::uint32_t>(element + L::ElementFlag);
    const auto skin = Get<std::uint64_t>(item + L::MaterialSkin);
    const auto matrices = skin == 0 ? 0 : Get<std::uint64_t>(skin + L::SkinMatrices);
    const auto matrix_count = skin == 0 ? 0 : Get<std::uint32_t>(skin + L::SkinCount);
    const bool skinned = matrices != 0 && matrix_count != 0;
    auto mode = Get<std::uint32_t>(element + L::ElementBlend);
    // A large value carries the mode in its upper half: 0x30000 becomes 3.
    if (mode >= 0x10000) {
        mode >>= 16;
    }

    Item r = ClearItem();
    r.target = CurrentTarget();
    r.viewport = TargetViewport(r.target);
    r.blend = BlendWord(mode);
    r.primitive = TriangleList;
    ReadVertexStreams(Get<std::uint64_t>(element + L::ElementShader), constants, r);
    IndexData(r, Get<std::uint64_t>(element + L::ElementIndices));
    r.first_index = Get<std::uint32_t>(item + L::MaterialFirstIndex);
    r.count = Get<std::uint32_t>(item + L::MaterialCount);
    // 64 bytes per matrix, multiplied in 64 bits so that a huge count is recognised and the
    // palette left out instead of getting a wrapped size.
    const std::uint64_t palette_bytes = std::uint64_t{matrix_count} * 64;
    if (skinned && palette_bytes <= 0xFFFFFFFF) {
        r.palette = matrices;
        r.palette_size = static_cast<std::uint32_t>(palette_bytes);
    }
    const auto window = AlphaWindow(reference);
    const auto fog = [] {
        return std::array<float, 2>{PeekOr<float>(Game(G::FogPair)),
                                    PeekOr<float>(Game(G::FogPair + 4))};
    }();
    const float a = Get<float>(item + L::MaterialDepthPair);
    const float b = Get<float>(item + L::MaterialDepthPair + 4);
    // Scale and offset that take `a` to 1 and `b` to 0. With a = 10 and b = 2 they are 0.125 and
    // -0.25: 10 gives 1.25 - 0.25 = 1 and 2 gives 0. Equal values would divide by zero and get a
    // scale of 0.
    const std::array<float, 2> depth =
        a == b ? std::array<float, 2>{0.0f, b} : std::array<float, 2>{1.0f / (a - b), -b / (a - b)};

    // Type 6 is finished here on its own: it takes its texture from the element's depth texture,
    // never looks at the bindings and is not held back.
    if (type == 6) {
        r.vertex_program = 9;
        if (set == SetPointer(5)) {
            r.vertex_program = mode_byte == 1 ? (skinned ? 9 : 4) : 8;
        }
        r.pixel_program = 16;
        if (technique == TechniquePointer(14) && flag == 0) {
            r.pixel_program = l == 0 ? 14 : l == 2 ? 12 : 16;
        }
        Constants vc;
        if (mode_byte == 1) {
            vc.Add({1.0f, 0.0f, 0.5f, 0.5f});
        } else {
            vc.Copy(constants, 64).Add({1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.5f, 0.5f});
        }
        SetVertexConstants(r, vc);
        Constants pc;
        pc.Add({fog[0], fog[1], window[0], window[1], depth[0], depth[1]});
        SetPixelConstants(r, pc);
        TextureOfTarget(r, Get<std::uint64_t>(element + L::ElementDepthTexture));
        Append(r);
        return;
    }

    const std::uint64_t texture = TextureOf(Get<std::uint64_t>(element + L::ElementBindings));
    const std::uint64_t texture2 = TextureOf(Get<std::uint64_t>(element + L::ElementBindings + 8));
    // The first two shader sets have a skinned and a plain program each; any other set gets
    // program 9.
    r.vertex_program = set == SetPointer(0)   ? (skinned ? 5 : 4)
                       : set == SetPointer(1) ? (skinned ? 6 : 3)
                                              : 9;
    const std::uint32_t h = TechniqueIndex(technique);
    if (flag != 0) {
        r.pixel_program = h == 0 && l == 0 ? 15 : 16;
    } else {
        // Rows are the game's techniques 0 to 4, columns the alpha mode. Technique 1 gives program
        // 0 without an alpha test and 12 in mode 2; a technique past the rows, or one that is not
        // in the game's table, gives 16.
        static constexpr std::uint32_t ByTechnique[5][3] = {
            {5, 13, 16}, {0, 16, 12}, {16, 16, 16}, {6, 16, 16}, {7, 16, 16}};
        r.pixel_program = h < 5 ? ByTechnique[h][l] : 16;
    }
    Constants vc;
    // The result is 96 bytes for every type. Types without their own colour or texture transform
    // get neutral values, so the offsets never move.
    vc.Copy(constants, 64);
    if (type == 5) {
        vc.Copy(item + L::MaterialColours, 16);
    } else {
        vc.Add({1.0f, 1.0f, 1.0f, 1.0f});
    }
    if (type == 3 || type == 4) {
        vc.Copy(item + L::MaterialTransform, 16);
    } else {
        vc.Add({1.0f, 0.0f, 0.5f, 0.5f});
    }
    SetVertexConstants(r, vc);

    // The pieces each program reads, in the order its constants number them.
    Constants pc;
    const auto transform = [&] {
        const auto function = PeekOr<std::uint64_t>(technique + L::TechniqueFunction);
        if (technique != 0 && function != Game(G::SkipTechniqueTransform)) {
            pc.Copy(technique + L::TechniqueTransform, 16);
        } else {
            // Four floats stand in for a missing or skipped transform, so the pieces that follow
            // stay at the same offsets.
            pc.Add({1.0f, 0.0f, 0.0f, 0.0f});
        }
    };
    const auto colours = [&] {
        const float mix = Get<float>(item + L::MaterialMix);
        // 88 bytes: the colour block, then the mix and its complement, so a mix of 0.25 is
        // followed by 0.75.
        pc.Copy(item + L::MaterialColours, 80).Add({mix, 1.0f - mix});
    };
    switch (r.pixel_program) {
    case 0:
        break;
    case 5:
        transform();
        break;
    case 6:
        pc.Copy(item + L::MaterialColours, 80);
        break;
    case 7:
        transform();
        pc.Add({fog[0], fog[1], window[0], window[1]});
        break;
    case 12:
        transform();
        pc.Add({depth[0], depth[1], window[0], window[1]});
        break;
    case 13:
        transform();
        pc.Add({fog[0], fog[1], window[0], window[1], depth[0], depth[1]})
            .Copy(item + L::MaterialSecondPair, 8);
        break;
    case 15:
        colours();
        break;
    // Of the programs chosen above, 16 is the one that lands here. It takes every piece, 16 + 24 +
    // 88 = 128 bytes.
    default:
        transform();
        pc.Add({fog[0], fog[1], window[0], window[1], depth[0], depth[1]});
        colours();
        break;
    }
    if (pc.Size() != 0) {
        SetPixelConstants(r, pc);
    }
    TextureOfTarget(r, texture);
    TextureOfTarget(r, texture2, true);

    // A copy of a target the draw samples is made first; the draw waits until the item ran.
    if (type == 1 && texture != 0 && Width(texture) != 1 && !TheReaders().failed) {
        Held& held = TheReaders().held;
        // The record is kept as it stands, sampling the original target; FlushHeldCopy points it
        // at the copy. Nothing is appended yet, and a draw with a failed read is never held.
        held = {true, texture, r};
        SetCurrentTarget(FrameTarget());
        return;
    }
    Append(r);
}

void FlushHeldCopy(std::uint64_t) {
    Held& held = TheReaders().held;
    if (!held.active) {
        return;
    }
    // Cleared before the records are written, so a held draw is flushed once even if a read below
    // fails.
    held.active = false;
    const std::uint64_t source = held.source;
    const bool large = Width(source) == 1920 && Height(source) == 1620;
    // The 1620 target is itself the object at that address, while HeldTarget holds a pointer to
    // one.
    const std::uint64_t t =
        large ? Game(G::CopyTarget1620) : PeekOr<std::uint64_t>(Game(G::HeldTarget));
    Item copy = TargetQuad(1, 4, t, 0);
    Constants size;
    size.Add({static_cast<float>(Width(source)), static_cast<float>(Height(source)), 0.0f, 0.0f});
    SetPixelConstants(copy, size);
    TextureOfTarget(copy, source);
    Append(copy);
    // The held draw now samples the copy instead of its original target. It has to be appended
    // after the copy it reads.
    TextureOfTarget(held.material, t);
    Append(held.material);
}

void ReadPreparedMesh(std::uint64_t item) {
    const auto mesh = Get<std::uint64_t>(item + L::MeshItemMesh);
    if (mesh == 0) {
        return;
    }
    // This must come before MeshRecord, which reads the mesh's fields.
    Prepare(mesh);
    Item r = MeshRecord(mesh, Get<std::uint64_t>(mesh + L::MeshTexture));
    MeshVertexConstants(item, r);
    auto code = Get<std::int32_t>(item + L::MeshItemShading);
    // This value asks the game to work out the code from the item. If the function cannot be
    // called, the value stays and takes the default case below.
    if (code == -65536 && CallableGame(G::ShadingCode)) {
        code = reinterpret_cast<std::int32_t (*)(std::uint64_t)>(Game(G::ShadingCode))(item);
    }
    Constants pc;
    // Every case adds four floats, so the alpha window that follows is at offset 16 whichever one
    // is taken.
    switch (code) {
    case 39:
        pc.Add({1.0f, 1.0f, 1.0f, 1.0f});
        break;
    case 1:
        pc.Add({0.0f, 0.0f, 0.0f, 1.0f});
        break;
    case 0:
        pc.Add({0.0f, 0.0f, 0.0f, 0.0f});
        break;
    default:
        pc.Copy(item + L::MeshItemPair, 8).Add({0.0f, 0.0f});
        break;
    }
    const auto window = AlphaWindow(Get<float>(item + L::MeshItemAlphaReference));
    pc.Add({window[0], window[1], 0.0f, 0.0f}).SlotWords();
    SetPixelConstants(r, pc);
    const auto technique = Get<std::uint64_t>(mesh + L::MeshTechnique);
    r.blend = BlendWord(technique == 0 ? 0 : Get<std::uint32_t>(technique + L::TechniqueBlend));
    Append(r);
}

void ReadTintedMesh(std::uint64_t item) {
    const auto mesh = Get<std::uint64_t>(item + L::MeshItemMesh);
    if (mesh == 0) {
        return;
    }
    auto texture = Get<std::uint64_t>(mesh + L::MeshTintTexture);
    // A mesh without its own tint texture uses the game's default one, which also supplies the
    // size divided by below.
    if (texture == 0) {
        texture = Game(G::DefaultTexture);
    }
    Item r = MeshRecord(mesh, texture);
    MeshVertexConstants(item, r);
    const auto b = static_cast<std::uint32_t>(Get<std::uint64_t>(item + L::MeshItemTint));
    const auto c = static_cast<std::uint32_t>(Get<std::uint64_t>(item + L::MeshItemTint + 8));
    r.blend = 0x60000000 | c << 16 | b | ((b >> 24) & 0x9FFFFF00) | ((c >> 8) & 0x9F000000);
    const auto f = Get<float>(item + L::MeshItemTintScale);
    Constants pc;
    pc.Copy(item + L::MeshItemOutline, 16)
        .Add({f / static_cast<float>(Width(texture)), f / static_cast<float>(Height(texture)), 0.0f,
              0.0f})
        .SlotWords();
    SetPixelConstants(r, pc);
    Append(r);
}

void ReadFlaggedMesh(std::uint64_t item) {
    // With bit 0 set the item is passed over: no record and no drop.
    if ((Get<std::uint32_t>(item + L::MeshItemFlags) & 1) != 0) {
        return;
    }
    const auto mesh = Get<std::uint64_t>(item + L::MeshItemMesh);
    if (mesh == 0) {
        return;
    }
    Prepare(mesh);
    Item r = MeshRecord(mesh, Get<std::uint64_t>(mesh + L::MeshTexture));
    MeshConstants(item, r, CurrentScale());
    Append(r);
}

void ReadTableMesh(std::uint64_t item) {
    const auto index = Get<std::uint32_t>(item + L::MeshItemIndex);
    // The index selects from three tables of 15 pointers each. Index 14 is the last valid one and
    // reads the mesh at 0x1F26F00 + 112 = 0x1F26F70.
    if (index >= L::TableMeshCount) {
        Fail("Orvane UI: draw not read, mesh table index {:#x}", index);
        return;
    }
    const auto mesh = Get<std::uint64_t>(Game(L::TableMeshes + 8 * index));
    if (mesh == 0) {
        return;
    }
    Item r = ClearItem();
    // Technique and texture come from the game's tables rather than from the mesh, which is why
    // MeshRecord is not used.
    FillMaterialRecord(r, Get<std::uint64_t>(mesh + L::MeshShaderSet),
                       Get<std::uint64_t>(Game(L::TableTechniques + 8 * index)),
                       Get<std::uint32_t>(mesh + L::MeshFlag),
                       Get<std::uint64_t>(mesh + L::MeshBufferTable),
                       Get<std::uint64_t>(mesh + L::MeshIndices),
                       Get<std::uint64_t>(Game(L::TableTextures + 8 * index)));
    r.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        6 * std::uint64_t{Get<std::uint32_t>(mesh + L::MeshQuads)}, 0xFFFFFFFF));
    MeshConstants(item, r, CurrentScale());
    Append(r);
}

// A quad over the target the item names by its kind, which becomes the current target.
Item KindTargetQuad(std::uint64_t item, std::uint32_t pixel, std::uint32_t blend) {
    const std::uint64_t target = TargetOfKind(Get<std::uint32_t>(item + 20));
    SetCurrentTarget(target);
    return TargetQuad(0, pixel, target, blend);
}

void FillKindTarget(std::uint64_t item) {
    Item r = KindTargetQuad(item, 0, 0x60010001);
    CopyStreams(r, Game(G::FillStreams));
    Append(r);
}

void CopyKindTarget(std::uint64_t item) {
    Item r = KindTargetQuad(item, 3, 0);
    CopyStreams(r, Game(G::BlurStreams));
    Constants window;
    // The two values are passed on as raw words, so their bits reach the constants unchanged
    // whatever their type.
    window.Words({Get<std::uint32_t>(item + 28), Get<std::uint32_t>(item + 32), 0, 0});
    SetPixelConstants(r, window);
    TextureOfTarget(r, TargetOfKind(Get<std::uint32_t>(item + 24)));
    Append(r);
}

void BlurKindTarget(std::uint64_t item) {
    const auto second_kind = Get<std::uint32_t>(item + 28);
    // A second kind above 6 means there is none. It is tested here because TargetOfKind would
    // answer such a kind with the frame's target and the pass could then mix it in.
    BlurPass(TargetOfKind(Get<std::uint32_t>(item + 24)),
             TargetOfKind(Get<std::uint32_t>(item + 20)), Get<std::uint32_t>(item + 40) != 0,
             second_kind > 6 ? 0 : TargetOfKind(second_kind), Get<float>(item + 36),
             Get<float>(item + 32));
}

void SelectKindTarget(std::uint64_t item) {
    // Writes no record; its effect is on the items that follow and draw to the current target.
    SetCurrentTarget(TargetOfKind(Get<std::uint32_t>(item + 20)));
}

void BlendKindTarget(std::uint64_t item) {
    const auto mode = Get<std::int32_t>(item + 28);
    // A negative mode draws nothing and hands drawing back to the frame's target. With any other
    // mode the work target is blended over the current target, which stays selected.
    if (mode < 0) {
        SetCurrentTarget(FrameTarget());
        return;
    }
    Item r = TargetQuad(0, 5, CurrentTarget(), BlendWord(static_cast<std::uint32_t>(mode)));
    CopyStreams(r, Game(G::BlurStreams));
    Constants alpha;
    alpha.Words({Get<std::uint32_t>(item + 24), 0, 0, 0});
    SetPixelConstants(r, alpha);
    TextureOfTarget(r, TargetOfKind(Get<std::uint32_t>(item + 20)));
    Append(r);
}

void DrawItemQuad(std::uint64_t item) {
    Item r = TargetQuad(2, 2, CurrentTarget(), BlendWord(1));
    CopyStreams(r, Game(G::QuadStreams));
    // The record names the item's own 16 bytes instead of a copy made here, so they must still be
    // in place when the named objects are copied after the item ran.
    r.vertex_constants = item + 32;
    r.vertex_constants_size = 16;
    Append(r);
}

void CopyItemTarget(std::uint64_t item) {
    const auto t = Get<std::uint64_t>(item + 24);
    const std::uint32_t b = GameBlendWord();
    // A target of at most 1 by 1, and a null one with its size of 0, is copied straight to the
    // current target. Larger ones go through a copy target and end in the frame's target.
    if (Width(t) > 1 || Height(t) > 1) {
        const bool large = Width(t) == 1920 && Height(t) == 1620;
        const std::uint64_t r = Game(large ? G::CopyTarget1620 : G::OtherCopyTarget);
        Item copy = TargetQuad(1, 4, r, b);
        // The quad's viewport is derived from the copy target; when that has no memory, the
        // source's is used.
        if (!HasMemory(r)) {
            copy.viewport = TargetViewport(t);
        }
        Constants size;
        size.Add({static_cast<float>(Width(t)), static_cast<float>(Height(t)), 0.0f, 0.0f});
        SetPixelConstants(copy, size);
        TextureOfTarget(copy, t);
        Append(copy);
        CopyRecord(r, FrameTarget(), b);
        return;
    }
    CopyRecord(t, CurrentTarget(), b);
}

void DrawPalette(std::uint64_t item) {
    const auto o = Get<std::uint64_t>(Game(G::PhotoObject));
    if (o == 0) {
        return;
    }
    const auto index = Get<std::uint32_t>(item + 32);
    // For index 3 this is 0x1EE31E0 + 3 * 8224 = 0x1EE9240. The index is not limited beforehand;
    // the check that all 8192 bytes lie in the image catches one that is too large.
    const std::uint64_t linked = G::Palettes + G::PaletteStride * index;
    const std::uint64_t palette = Hooks::InImage(GameBase(), linked, G::PaletteBytes);
    if (palette == 0) {
        Fail("Orvane UI: draw not read, palette {:#x}", index);
        return;
    }
    // The target and the stream list are both parts of the photo object, at 1408 and 1140.
    const std::uint64_t target = o + 1408;
    SetCurrentTarget(target);
    Item r = TargetQuad(7, 11, target, 0);
    CopyStreams(r, o + 1140);
    Constants white;
    white.Add({1.0f, 1.0f, 1.0f, 1.0f});
    SetVertexConstants(r, white);
    r.pixel_constants = palette;
    r.pixel_constants_size = G::PaletteBytes;
    // The palette target is reached through a pointer, the screen target is the object itself.
    const std::uint64_t frame = PeekOr<std::uint32_t>(Game(G::PaletteTargetOn)) != 0
                                    ? PeekOr<std::uint64_t>(Game(G::PaletteTarget))
                                    : Game(G::ScreenTarget);
    TextureOfTarget(r, frame);
    const auto filter = PeekOr<std::uint64_t>(Game(G::PhotoFilter));
    if (filter != 0) {
        TextureOfTarget(r, filter + 176, true);
    }
    Append(r);
    // Later items expect to draw to the frame's target again, so the switch made above is undone.
    SetCurrentTarget(FrameTarget());
}

namespace {

// Addresses are as linked. A row without readers is a known kind that has nothing to read. The
// material draw needs both of its readers: the second writes what the first has held back.
constexpr LinkedKind Items[] = {
    {0x1AEB430, nullptr, nullptr},
    {0x1AEB458, &ReadMaterialDraw, &FlushHeldCopy},
};
constexpr LinkedKind Meshes[] = {
    {0x1AEB2B8, &ReadPreparedMesh, nullptr}, {0x1AE4550, &ReadTintedMesh, nullptr},
    {0x1AEDF58, &ReadFlaggedMesh, nullptr},  {0x1AEDF30, &ReadTableMesh, nullptr},
    {0x1AEDF80, nullptr, nullptr},           {0x1AEDFA8, nullptr, nullptr},
    {0x1AEDFD0, nullptr, nullptr},
};
// The column decides when a reader runs. Fills and copies are read after the game's draw
// operation, the others before it, so moving a reader across changes the state it sees.
constexpr LinkedKind Targets[] = {
    {0x1AEB4A8, nullptr, &FillKindTarget},  {0x1AEB4D0, nullptr, &CopyKindTarget},
    {0x1AEB4F8, &BlurKindTarget, nullptr},  {0x1AEB480, &SelectKindTarget, nullptr},
    {0x1AEB520, &BlendKindTarget, nullptr}, {0x1AEB548, nullptr, nullptr},
    {0x1AEDEE0, &DrawItemQuad, nullptr},    {0x1AEDEB8, &CopyItemTarget, nullptr},
    {0x1AEDE90, nullptr, nullptr},          {0x1AE2BA0, &DrawPalette, nullptr},
    {0x1AEB2E0, nullptr, nullptr},          {0x1AEB308, nullptr, nullptr},
    {0x1AEB330, nullptr, nullptr},          {0x1AEB358, nullptr, nullptr},
    {0x1AFE748, nullptr, nullptr},          {0x1AFEF98, nullptr, nullptr},
    {0x1AFF140, nullptr, nullptr},          {0x1AEDF08, nullptr, nullptr},
    {0x1AE2028, nullptr, nullptr},          {0x1AFF8F8, nullptr, nullptr},
    {0x1AEDE40, nullptr, nullptr},          {0x1AEDE68, nullptr, nullptr},
    {0x1AC2358, nullptr, nullptr},
};
// Catches a row lost or added by accident; a deliberate change to a list has to change its number
// here too.
static_assert(std::size(Items) == 2 && std::size(Meshes) == 7 && std::size(Targets) == 23);

} // namespace

std::span<const LinkedKind> ItemList() {
    return Items;
}

std::span<const LinkedKind> MeshList() {
    return Meshes;
}

std::span<const LinkedKind> TargetList() {
    return Targets;
}

} // namespace Orvane::UiItems
