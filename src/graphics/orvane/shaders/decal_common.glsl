// The push block of the decal pipelines.
#include "world_records.glsl"

layout(push_constant) uniform DecalConstants {
    WorldDecals scene_decals;
    LightRecord light;
} constants;
