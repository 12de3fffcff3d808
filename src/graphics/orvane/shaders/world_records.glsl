// The records the capture writes into a scene slot, as the surface, decal and light programs
// read them, and what those programs compute alike: the surface normal's two-component form
// and the screen noise of punch-through.
#include "world_access.glsl"

// Bindless indices of the records name this many images at most.
layout(constant_id = 101) const uint TextureSlotMask = 65535u;

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer LightRecord {
    mat4 shadow_projection[3];
    mat4 inverse_shadow_projection[3];
    mat4 view_to_sky;
    mat4 view_to_previous;
    vec4 inverse_projection;
    vec4 split_depths;
    vec4 light_color;
    vec4 light_direction;
    vec4 occluder_direction;
    vec4 gradation_high;
    vec4 gradation_middle;
    vec4 gradation_low;
    vec4 contour_color;
    vec2 specular_fade;
    float shadow_fade_start;
    float ibl_intensity;
    float contour_blend;
    float contour_distant_blend;
    float contour_start;
    float contour_range;
    float gradation_start;
    float gradation_range;
    float background_start;
    float background_range;
    float background_intensity;
    float background_lod;
    float hatching_intensity;
    float toning;
    float occluder_intensity;
    float occluder_penumbra;
    float occluder_range;
    uint occluders;
    uint radiance[2];
    uint irradiance[2];
    float ibl_blend;
    float depth_range;
    float occlusion_intensity;
    float occlusion_select;
    vec2 grid_scale;
    float grid_start;
    uint point_lights;
    float shadow_influence;
    uint shadow_trace;
    uint fine_shadows;
    uint fine_shadows_padding[3];
    float jitter[2];
    vec4 occluder_spheres[64];
    vec4 sh[7];
};

struct Draw {
    mat4 world_view;
    mat4 world_view_projection;
    vec4 color_scale;
    vec4 texcoord_transform;
    uvec2 vertices;
    uint stride;
    uint position;
    uint texcoord;
    uint texture;
    uvec2 skin;
    uvec2 palette;
    uint bones;
    uint decal;
    uint normal;
    uint tangent;
    uint vertex_color;
    uint material;
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer Draws {
    Draw draws[];
};

struct Material {
    vec4 color_scale;
    vec4 layered_color_scale;
    vec4 color_transform;
    vec4 layered_color_transform;
    vec4 normal_transform;
    vec4 layered_normal_transform;
    vec4 mask_transform;
    float punch_through;
    float roughness;
    float metallic;
    float translucency;
    float emissive;
    float parallax;
    float layered_roughness;
    float layered_metallic;
    float layered_translucency;
    float layered_emissive;
    float layered_parallax;
    float hatching_repeat;
    vec4 gradation_low;
    vec4 gradation_high;
    uint normal_map;
    uint layered_color;
    uint layered_normal;
    uint mask;
    uint hatching;
    uint flags;
    uint layer_material;
    uint material_padding;
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer Materials {
    Material materials[];
};

struct LayerMaterial {
    vec4 color_transform[4];
    vec4 normal_transform[4];
    vec4 color_scale[4];
    float normal_scale[4];
    float roughness[4];
    float metallic[4];
    float translucency[4];
    float emissive[4];
    float parallax[4];
    uint blend[3];
    float hatching_repeat_u;
    float hatching_repeat_v;
    float punch_through;
    float contour_mask;
    float layer_padding;
    uint color_map[4];
    uint normal_map[4];
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer LayerMaterials {
    LayerMaterial layers[];
};

struct GemMaterial {
    vec4 color_scale;
    vec4 color;
    vec2 projection;
    vec2 offset;
    vec2 scale;
    float normal_scale;
    float roughness;
    float metallic;
    float translucency;
    float emissive;
    float refraction;
    float punch_through;
    float constants_padding[59];
    uint color_map;
    uint color_maps_padding[3];
    uint normal_map;
    uint normal_maps_padding[3];
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer GemMaterials {
    GemMaterial gems[];
};

struct RoomMaterial {
    vec4 color_scale;
    vec4 lattice;
    vec4 plane;
    float roughness[2];
    float metallic[2];
    float emissive;
    float smokiness;
    float distortion;
    float punch_through;
    vec4 eye;
    float constants_padding[56];
    uint plane_map;
    uint color_maps_padding[3];
    uint normal_map;
    uint room_map;
    uint normal_maps_padding[2];
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer RoomMaterials {
    RoomMaterial rooms[];
};

struct WorldDecal {
    mat4 world_view;
    mat4 world_view_projection;
    mat4 view_to_decal;
    vec4 color_scale;
    vec4 normal_scale;
    vec4 color_transform;
    vec4 normal_transform;
    vec4 parallax;
    float roughness;
    float metallic;
    float translucency;
    uint color_map;
    uint normal_map;
    uint decal_padding[3];
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer WorldDecals {
    WorldDecal decals[];
};

struct PointLight {
    vec3 position;
    float range;
    vec3 color;
    float falloff_start;
    float falloff_power;
    float shadow;
    uint light_padding[2];
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer PointLights {
    PointLight point_lights[];
};

const float Pi = 3.14159265358979;

// The stored pair of a unit view-space normal, and back.
vec2 EncodeNormal(vec3 n) {
    return n.xy / max(length(n.xy), 0.001) * sqrt(abs(0.5 - 0.5 * n.z));
}

vec3 DecodeNormal(vec2 e) {
    float ee = dot(e, e);
    return vec3(2.0 * e * sqrt(max(1.0 - ee, 0.0)), 1.0 - 2.0 * ee);
}

// The screen noise that punch-through compares against, at a window position and depth.
float ScreenNoise(vec2 window, float depth) {
    float h = 256.0 * (0.0771356 * window.x + 0.00888381 * window.y) * (1.0 - depth) + 1e-7;
    return fract(fract(abs(123456792.0 / h)) * abs(h));
}

// The per-pixel seed of the temporal samples.
uint PixelSeed(uvec2 pixel, uint frame) {
    uint px = pixel.x % 1920u;
    uint py = pixel.y % 1080u;
    return (3u * px) ^ (frame + py + px * py);
}
