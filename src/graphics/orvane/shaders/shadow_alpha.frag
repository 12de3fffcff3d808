#version 460
// Alpha test of a shadow caster: a screen-space dither against the caster's fade, then the
// texture's alpha against the caster's reference.
#extension GL_EXT_nonuniform_qualifier : require

layout(constant_id = 100) const uint TextureSlotMask = 65535u;

layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;

layout(location = 0) in vec2 texcoord;
layout(location = 1) flat in uint texture_slot;
layout(location = 2) flat in float alpha_reference;
layout(location = 3) flat in float fade;

void main() {
    vec3 w = gl_FragCoord.xyz;
    float t = 256.0 * (0.0771356001496315 * w.x + 0.008883809670805931 * w.y) * (1.0 - w.z) +
              1.0000000116860974e-07;
    float r = fract(fract(abs(123456792.0 / t)) * abs(t));
    if (fade < r) {
        discard;
    }
    uint slot = texture_slot & TextureSlotMask;
    float alpha = texture(sampler2D(textures[nonuniformEXT(slot)], repeat_sampler), texcoord).a;
    if (alpha < alpha_reference) {
        discard;
    }
}
