#version 460
// A leaf's pixel: its texture on the card, cut out below the screen noise and at the alpha
// reference, facing the view. LEAF_SHADOW keeps only the alpha test for the shadow cascades.
#extension GL_EXT_nonuniform_qualifier : require
#include "vegetation_leaves.glsl"

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;

layout(push_constant) uniform Constants {
    uvec2 scene_leaves;
};

layout(location = 0) in vec2 texcoord;
layout(location = 1) flat in uint record;

#ifndef LEAF_SHADOW
layout(location = 0) out vec4 g_albedo;
layout(location = 1) out vec2 g_normal;
layout(location = 2) out vec4 g_surface;
#endif

void main() {
    Words leaf = LeafAt(scene_leaves, record);
    uint slot = TextureSlot(leaf.w[LeafTexture], HighestTexture);
    vec4 c = texture(nonuniformEXT(sampler2D(textures[slot], repeat_sampler)), texcoord);
#ifdef LEAF_SHADOW
    if (c.a <= FloatAt(leaf, LeafShadowAlphaReference)) {
        discard;
    }
#else
    if (FloatAt(leaf, LeafAlphaReference + 4u) < ScreenNoise(gl_FragCoord.xy, gl_FragCoord.z) ||
        c.a <= FloatAt(leaf, LeafAlphaReference)) {
        discard;
    }
    g_albedo = vec4(c.rgb, 1.0);
    g_normal = EncodeNormal(vec3(0.0, 0.0, 1.0));
    g_surface = vec4(FloatAt(leaf, LeafAlphaReference + 2u), FloatAt(leaf, LeafAlphaReference + 3u),
                     FloatAt(leaf, LeafAlphaReference + 1u), 0.0);
#endif
}
