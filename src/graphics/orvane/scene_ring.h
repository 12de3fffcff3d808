// Captured frames travel from the game's frame thread to the render thread through five slots of
// mapped GPU memory. The capture takes a free slot, writes one scene packet into it and
// publishes it; the render thread takes the newest ready slot (the oldest kept one first), draws
// it and releases it. The ring also remembers how much room frames wanted, from which the render
// thread grows slots, and paces the capture when the render thread falls behind.
//
// One writer (the capture) and one reader (the render thread); every function is safe to call
// from its own side while the other side runs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Orvane::Scene {

constexpr std::size_t RoomCounts = 30;

// Capacities (or written counts) of the 30 kinds of records in a packet, in packet order.
struct Room {
    std::array<std::uint32_t, RoomCounts> counts{};

    std::uint32_t& operator[](std::size_t i) {
        return counts[i];
    }
    std::uint32_t operator[](std::size_t i) const {
        return counts[i];
    }
    bool operator==(const Room&) const = default;
    // Whether each count is at least the other's.
    bool Covers(const Room& other) const;
    static Room Max(const Room& a, const Room& b);
    static Room Min(const Room& a, const Room& b);
};
static_assert(sizeof(Room) == 120);

// The names the renderer prints for the 30 counts.
extern const std::array<const char*, RoomCounts> RoomNames;

// The room every slot starts with.
Room StartRoom();

// Bytes of the fixed part of a packet; the room's arrays follow it.
constexpr std::uint64_t FixedBytes = 1'475'328;

// The fixed blocks of a packet, as slot offsets. The stretches between them are never written.
constexpr std::uint64_t CameraMatrix = 2'048;
constexpr std::uint64_t CascadeBlocks = 2'112; // three of 192 bytes
constexpr std::uint64_t SunBlock = 2'688;
constexpr std::uint64_t DeformerView = 3'072;
constexpr std::uint64_t EffectorSpheres = 3'168; // 256 of 32 bytes
constexpr std::uint64_t EnvironmentCube = 11'360;
constexpr std::uint64_t SkyAmbient = 11'664;
constexpr std::uint64_t CascadeViewProjection = 11'904;
constexpr std::uint64_t Lighting = 12'288;
constexpr std::uint64_t LightProbes = 12'720;
constexpr std::uint64_t Atmosphere = 13'856;
constexpr std::uint64_t GrassFlags = 14'512; // four u32
constexpr std::uint64_t Decals = 14'528;
constexpr std::uint32_t DecalCapacity = 1'024;
constexpr std::uint64_t DecalBytes = 304;
constexpr std::uint64_t ParticleConstants = 325'824;
constexpr std::uint64_t ParticleViewA = 326'240;
constexpr std::uint64_t ParticleViewB = 326'496;
constexpr std::uint64_t ViewParameters = 326'752;
constexpr std::uint64_t ParticleDescriptionIndices = 327'264;
constexpr std::uint64_t ParticleDescriptions = 327'520;
constexpr std::uint64_t ParticleOwners = 343'904;
constexpr std::uint64_t ParticleEffects = 1'130'336;
constexpr std::uint64_t PointLights = 1'425'248;
constexpr std::uint32_t PointLightCapacity = 1'024;
constexpr std::uint64_t RenderTargets = 1'474'400;
constexpr std::uint64_t LightShadow = 1'474'912;
constexpr std::uint64_t RenderSize = 1'475'024;
constexpr std::uint64_t PreviousView = 1'475'136;

// Where each array of a room starts, as slot offsets, in packet order. Lists of one kind that
// come in numbers (leaf, metaball and enemy commands) start at their first list; the others
// follow at one list's length each.
struct Arrays {
    std::uint64_t draws;                  // 224
    std::uint64_t draw_commands;          // 2 x 20 per draw, the 14 lists back to back
    std::uint64_t casters;                // 128
    std::uint64_t caster_commands;        // 6 x 20 per caster, three cascade groups
    std::uint64_t materials;              // 224
    std::uint64_t layer_materials;        // 352
    std::uint64_t palette_rows;           // 16
    std::uint64_t characters;             // 656
    std::uint64_t decal_records;          // 144
    std::uint64_t skin_jobs;              // 64
    std::uint64_t blend_jobs;             // 48
    std::uint64_t cloth_jobs;             // 384
    std::uint64_t outlines;               // 304
    std::uint64_t outline_commands;       // 16
    std::uint64_t leaves;                 // 304
    std::uint64_t leaf_commands;          // 16; view, cascade 0, 1, 2
    std::uint64_t grass;                  // 496
    std::uint64_t branch_jobs;            // 240
    std::uint64_t branches;               // 176
    std::uint64_t branch_commands;        // 16
    std::uint64_t glass_materials;        // 192
    std::uint64_t changing_textures;      // 4
    std::uint64_t effect_draws;           // 784
    std::uint64_t packet_end;             // PacketBytes
    std::uint64_t effect_commands;        // 20
    std::uint64_t effect_runs;            // 24
    std::uint64_t water_draws;            // 1,200
    std::uint64_t water_commands;         // 20
    std::uint64_t metaballs;              // 512
    std::uint64_t metaball_commands;      // 20, two lists
    std::uint64_t enemies;                // 896
    std::uint64_t enemy_commands;         // 20, ten lists
    std::uint64_t character_glass;        // 560
    std::uint64_t character_glass_commands; // 20
    std::uint64_t character_glass_indices;  // 4
    std::uint64_t particles;              // 1,232
    std::uint64_t particle_extras;        // 84
    std::uint64_t particle_meshes;        // 136
    std::uint64_t particle_palette;       // 1
    std::uint64_t screen_runs;            // 52
    std::uint64_t screen_draws;           // 160
    std::uint64_t screen_draw_extras[2];  // 16 each
    std::uint64_t screen_textures;        // 4
    std::uint64_t screen_data;            // 1
    std::uint64_t end;                    // RoomBytes
};

// The array offsets of a packet with this room. Counts are 32-bit and record sizes small, so
// no sum can wrap.
Arrays ArraysOf(const Room& room);

// The first 1,016 bytes of a packet. Fields the renderer reads are named; the rest belong to the
// capture and keep their place.
struct Header {
    std::uint64_t frame;                 // 0
    Room room;                           // 8
    std::uint32_t missing_total;         // 128
    std::uint32_t zero0;                 // 132
    double game_time;                    // 136
    std::uint32_t draw_stats0[3];        // 144
    std::uint32_t world_draws;           // 156
    std::uint32_t draw_stats1[3];        // 160
    std::uint32_t capture_ns;            // 172
    std::uint32_t since_previous_ns;     // 176
    std::uint32_t phase_ns[5];           // 180
    std::uint8_t capture_fields0[136];   // 200
    std::uint32_t world_list_lengths[14]; // 336
    std::uint8_t capture_fields1[488];   // 392
    std::uint32_t screen_capture;        // 880
    std::uint32_t screen_fields[13];     // 884
    std::uint16_t categories[37];        // 936
    std::uint8_t zero1[6];               // 1010
};
static_assert(sizeof(Header) == 1016);

} // namespace Orvane::Scene

namespace Orvane::SceneRing {

constexpr std::uint32_t SlotCount = 5;

// What the render thread installs into a slot.
struct SlotMemory {
    std::uint64_t host = 0;
    std::uint64_t device = 0;
    Scene::Room room{};
};

// What the render thread receives for the slot it draws.
struct Packet {
    std::uint32_t slot = 0;
    std::uint64_t frame = 0;
    std::uint64_t host = 0;
    std::uint64_t device = 0;
    bool keep = false;
};

// An indexed indirect draw, as the GPU reads it.
struct DrawIndexedCommand {
    std::uint32_t index_count;
    std::uint32_t instance_count;
    std::uint32_t first_index;
    std::int32_t vertex_offset;
    std::uint32_t first_instance;
};
static_assert(sizeof(DrawIndexedCommand) == 20);

// Host-side lists that travel with a slot: the capture fills those of the slot it writes, the
// render thread reads those of the slot it draws.
struct Lists {
    std::vector<DrawIndexedCommand> draws;
    std::vector<DrawIndexedCommand> casters;
    std::vector<DrawIndexedCommand> particles;
    // One byte per decal record.
    std::vector<std::uint8_t> decals;
};

// Bytes from the start of a packet to just past the effect-draw records, padded to 64: where
// every reader starts adding the later arrays.
std::uint64_t PacketBytes(const Scene::Room& room);
// Bytes of a whole packet with the room.
std::uint64_t RoomBytes(const Scene::Room& room);

// Render side.
// Installs a slot's memory at start-up, slots 0 to 4 in order; slot 4 lets the capture start.
void SetRoom(std::uint32_t slot, const SlotMemory& memory);
// Blocks while the published frame equals `after`, then takes a ready slot; false when none is.
bool TakeReady(std::uint64_t after, Packet& out);
void Release(std::uint32_t slot);
// A free slot whose room falls short of the wanted room, and the room it should get; 5 when
// none does.
std::uint32_t SlotToGrow(Scene::Room& out);
// Installs new memory into the slot when it is still free.
bool ReplaceSlot(std::uint32_t slot, const SlotMemory& memory);
// Caps what the capture may use at the smallest slot room.
void Shrink();
// Whether every slot covers the wanted room; lifts the cap then.
bool AllHaveRoom();
std::uint64_t RefusedTakes();
// The room the capture has asked for so far.
Scene::Room WantedRoom();
// The room installed in a slot.
Scene::Room SlotRoom(std::uint32_t slot);
// The bytes of the slot whose memory starts at `host`; 0 when no slot does.
std::uint64_t SlotBytesAt(std::uint64_t host);

// Capture side.
// The host address of the slot to write, or 0. Without `one_free_is_enough` one free slot
// always stays in reserve.
std::uint64_t TakeSlotForWriting(bool one_free_is_enough);
std::uint32_t WritingSlot();
std::uint32_t WritingGeneration();
// `slot` below 5.
Lists& SlotLists(std::uint32_t slot);
// The room the capture may fill in the writing slot.
void WritingRoom(Scene::Room& out);
// The device address of a byte of the writing slot.
std::uint64_t Offset(std::uint64_t host);
// Records what did not fit and returns the total missed.
std::uint32_t WantMore(const Scene::Room& room, const Scene::Room& written,
                       const Scene::Room& missed);
// Waits, until the steady-clock deadline in ns, for the render thread to have taken the last
// published frame with two slots free; whether it had to wait at all.
bool WaitForFreeSlot(std::int64_t deadline_ns);
void Publish(std::uint64_t frame, bool keep);

// The ring as the process starts; for tests.
void ResetForTests();

} // namespace Orvane::SceneRing
