// The push block of the opaque surface pipelines and what their vertex and fragment programs hand
// each other.
#include "world_records.glsl"

layout(push_constant) uniform SurfaceConstants {
    Draws scene_draws;
    Materials scene_materials;
    LayerMaterials scene_layers;
    // Bit 0 a record past the draws, 1 a material past the materials, 2 a layer material past
    // the layer materials; null where the vertex stage may not store.
    Words misses;
    uint draw_count;
    uint material_count;
    uint layer_count;
    uint padding;
#ifdef CATCHER_COUNTS
    uint catcher_reserved[18];
    uvec2 catcher_counts;
#endif
} constants;

// Material flag bits.
const uint LayeredBit = 1u;
const uint GradationBit = 2u;
const uint LayersBit = 4u;
const uint GemBit = 8u;
const uint RoomBit = 16u;
