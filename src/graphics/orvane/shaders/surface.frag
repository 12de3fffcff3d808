#version 460
// The world's surfaces by material kind: no material, layered, gem, room and standard. With
// PUNCH_THROUGH fragments below the screen noise are cut out, and draws without a material draw
// nothing.
#extension GL_EXT_nonuniform_qualifier : require
#include "surface_common.glsl"

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 0) uniform textureCube cubes[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;
layout(set = 0, binding = 2) uniform sampler clamp_sampler;

layout(location = 0) flat in uint record_index;
layout(location = 1) flat in uvec3 words;
layout(location = 2) flat in vec4 color_scale;
layout(location = 3) in vec3 view_normal;
layout(location = 4) in vec4 view_tangent;
layout(location = 5) in vec4 texcoord;
layout(location = 6) in vec4 vertex_color;
layout(location = 7) in vec3 shade;

layout(location = 0) out vec4 g_albedo;
layout(location = 1) out vec2 g_normal;
layout(location = 2) out vec4 g_surface;

// An index that names no image reads the white default at 0.
uint Slot(uint index) {
    uint slot = index & TextureSlotMask;
    return slot > HighestTexture ? 0u : slot;
}

vec4 Texture(uint index, vec2 c) {
    return texture(nonuniformEXT(sampler2D(textures[Slot(index)], repeat_sampler)), c);
}

vec2 Transform(vec4 t, vec2 c) {
    return t.xy + t.zw * c;
}

vec3 Overlay(vec3 a, vec3 g) {
    vec3 high = 1.0 - 2.0 * (1.0 - g) * (1.0 - a);
    vec3 low = 2.0 * g * a;
    return mix(a, mix(low, high, greaterThanEqual(a, vec3(0.5))), 0.5);
}

// A tangent-space normal in view space.
vec3 ToView(vec3 N, vec3 n) {
    if (dot(view_tangent.xyz, view_tangent.xyz) == 0.0) {
        return N;
    }
    vec3 T = normalize(view_tangent.xyz);
    vec3 B = cross(N, T) * sign(view_tangent.w);
    return normalize(T * n.x + B * n.y + N * n.z);
}

vec3 MapNormal(uint index, vec2 c) {
    return index == 0u ? vec3(0.0, 0.0, 1.0) : 2.0 * Texture(index, c).xyz - 1.0;
}

void CutOut(float punch_through) {
#ifdef PUNCH_THROUGH
    if (punch_through < ScreenNoise(gl_FragCoord.xy, gl_FragCoord.z)) {
        discard;
    }
#endif
}

void main() {
#ifdef CATCHER_COUNTS
    if (!IsNull(constants.catcher_counts)) {
        atomicAdd(Words(constants.catcher_counts).w[0], 1u);
    }
#endif
    vec3 N = dot(view_normal, view_normal) == 0.0 ? vec3(0.0, 0.0, 1.0) : normalize(view_normal);
    if (!gl_FrontFacing) {
        N = -N;
    }
    vec2 uv = texcoord.xy;
    uint material = words.x;
    uint flags = words.y;
    uint texture_index = words.z;

    if (material == 0u) {
#ifdef PUNCH_THROUGH
        discard;
#endif
        vec3 color = texture_index == 0u ? vec3(0.0) : Texture(texture_index, uv).rgb;
        g_albedo = vec4(color * color_scale.rgb, 1.0);
        g_normal = EncodeNormal(N);
        g_surface = vec4(1.0, 0.0, 0.0, 0.0);
        return;
    }
    Material m = constants.scene_materials.materials[material - 1u];

    if ((flags & LayersBit) != 0u) {
        LayerMaterial l = constants.scene_layers.layers[m.layer_material];
        CutOut(l.punch_through);
        vec3 color = Texture(l.color_map[3], Transform(l.color_transform[3], uv)).rgb *
                     l.color_scale[3].rgb;
        vec3 n = MapNormal(l.normal_map[3], Transform(l.normal_transform[3], uv)) *
                 l.normal_scale[3];
        vec4 values = vec4(l.roughness[3], l.metallic[3], l.translucency[3], l.emissive[3]);
        for (int i = 2; i >= 0; --i) {
            vec4 layer = Texture(l.color_map[i], Transform(l.color_transform[i], uv));
            float w = vertex_color[i] * layer.a;
            vec3 layer_color = layer.rgb * l.color_scale[i].rgb;
            vec3 layer_normal = MapNormal(l.normal_map[i], Transform(l.normal_transform[i], uv)) *
                                l.normal_scale[i];
            if (l.blend[i] != 0u) {
                layer_color = 2.0 * color * layer_color;
                layer_normal = n + layer_normal;
            }
            color = mix(color, layer_color, w);
            n = mix(n, layer_normal, w);
            values = mix(values, vec4(l.roughness[i], l.metallic[i], l.translucency[i],
                                      l.emissive[i]), w);
        }
        float hatch = Texture(m.hatching, uv * vec2(l.hatching_repeat_u, l.hatching_repeat_v)).r;
        g_albedo = vec4(Overlay(color, shade), hatch);
        g_normal = EncodeNormal(ToView(N, n));
        g_surface = values;
        return;
    }

    if ((flags & GemBit) != 0u) {
        GemMaterial g = GemMaterials(constants.scene_layers).gems[m.layer_material];
        CutOut(g.punch_through);
        vec3 n = vec3(0.0, 0.0, 1.0);
        if (g.normal_map != 0u) {
            vec4 map = Texture(g.normal_map, uv);
            n = vec3((2.0 * map.xy - 1.0) * g.normal_scale, map.b);
        }
        vec3 r = refract(normalize(shade), ToView(N, n), g.refraction);
        vec2 p = g.projection * r.xy / -r.z + g.offset;
        vec4 map = Texture(g.color_map, vec2(0.5 + 0.5 * g.scale.x * p.x,
                                             0.5 - 0.5 * g.scale.y * p.y));
        g_albedo = vec4(mix(g.color.rgb, g.color_scale.rgb * map.rgb, map.a), 0.0);
        g_normal = EncodeNormal(ToView(N, n));
        g_surface = vec4(g.roughness, g.metallic, g.translucency, g.emissive);
        return;
    }

    if ((flags & RoomBit) != 0u) {
        RoomMaterial r = RoomMaterials(constants.scene_layers).rooms[m.layer_material];
        CutOut(r.punch_through);
        vec3 P = shade;
        vec3 nr = normalize(vertex_color.xyz);
        vec3 D = P - r.eye.xyz;
        vec3 mapped = r.normal_map == 0u ? vec3(0.0, 0.0, 1.0)
                                         : normalize(2.0 * Texture(r.normal_map, uv).xyz - 1.0);
        vec4 l = r.lattice;
        vec3 Q = P + l.xyz + l.w;
        vec3 c = sign(Q) * fract(abs(Q) / l.w) * abs(l.w);
        vec3 u = 2.0 * c / l.w - 1.0 + vec3(mapped.xy * r.distortion, 0.0);
        vec3 walls = abs(1.0 / D) - u / D;
        float t = min(walls.x, min(walls.y, walls.z));
        vec4 R = vec4(0.0);
        if (r.room_map != 0u) {
            R = texture(nonuniformEXT(samplerCube(cubes[Slot(r.room_map)], clamp_sampler)),
                        u + D * t, r.smokiness);
        }
        float tp = -r.plane.z / dot(D, nr);
        if (r.plane_map != 0u && l.w * t > tp) {
            vec3 H = P + D * tp;
            float a = abs(nr.x) < abs(nr.y) ? H.x : H.z;
            vec4 plane = Texture(r.plane_map, vec2(r.plane.x + r.plane.w * a,
                                                   r.plane.y - r.plane.w * H.y) +
                                                  mapped.xy * 0.1 * r.distortion);
            R.rgb = mix(R.rgb, plane.rgb, plane.a);
            R.a *= 1.0 - plane.a;
        }
        vec4 C = Texture(texture_index, uv);
        g_albedo = vec4(mix(R.rgb, color_scale.rgb * C.rgb, C.a), 1.0);
        g_normal = EncodeNormal(N);
        g_surface = vec4(mix(r.roughness[1], r.roughness[0], C.a),
                         mix(r.metallic[1], r.metallic[0], C.a), 0.0,
                         r.emissive * R.a * (1.0 - C.a));
        return;
    }

    CutOut(m.punch_through);
    vec4 C = Texture(texture_index, Transform(m.color_transform, uv));
#ifdef PUNCH_THROUGH
    if (C.a < color_scale.a) {
        discard;
    }
#endif
    vec4 M = Texture(m.mask, Transform(m.mask_transform, uv));
    vec3 n = MapNormal(m.normal_map, Transform(m.normal_transform, uv));
    float hatch = Texture(m.hatching, uv * m.hatching_repeat).r;
    vec3 albedo = C.rgb * color_scale.rgb;
    vec4 values = M * vec4(m.roughness, m.metallic, m.translucency, m.emissive);
    if ((flags & LayeredBit) != 0u) {
        float w = vertex_color.a;
        vec3 layered = Texture(m.layered_color, Transform(m.layered_color_transform, uv)).rgb *
                       m.layered_color_scale.rgb;
        albedo = mix(layered, albedo, w);
        values = mix(vec4(m.layered_roughness, m.layered_metallic, m.layered_translucency,
                          m.layered_emissive), values, w);
        if (m.layered_normal != 0u) {
            n = mix(MapNormal(m.layered_normal, Transform(m.layered_normal_transform, uv)), n, w);
        }
        albedo *= vertex_color.rgb;
    }
    if ((flags & GradationBit) != 0u) {
        albedo = Overlay(albedo, shade);
    }
    g_albedo = vec4(albedo, hatch);
    g_normal = EncodeNormal(ToView(N, n));
    g_surface = values;
}
