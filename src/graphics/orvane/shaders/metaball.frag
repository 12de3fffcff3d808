#version 460
// A blob's pixel: its record's colour and material into the world surfaces, its normal encoded,
// and 1 into the mask that tells the normal filter where blobs are. Pixels whose alpha is below
// the screen noise are left out.
#include "metaballs.glsl"

layout(push_constant) uniform Constants {
    uvec2 draws_address;
} constants;

layout(location = 0) flat in uint draw;
layout(location = 1) in vec3 view_normal;

layout(location = 0) out vec4 g_albedo;
layout(location = 1) out vec2 g_normal;
layout(location = 2) out vec4 g_surface;
layout(location = 3) out float g_mask;

float ScreenNoise() {
    float h = 256.0 * (0.0771356 * gl_FragCoord.x + 0.00888381 * gl_FragCoord.y) *
                  (1.0 - gl_FragCoord.z) + 1e-7;
    return fract(fract(abs(123456792.0 / h)) * abs(h));
}

void main() {
    Words record = RecordAt(constants.draws_address, draw);
    if (FloatAt(record, AlphaWord) < ScreenNoise()) {
        discard;
    }
    float length_squared = dot(view_normal, view_normal);
    vec3 n = length_squared > 0.0 ? view_normal * inversesqrt(length_squared) : vec3(0.0, 0.0, 1.0);
    g_albedo = vec4(RowAt(record, AlbedoWord).rgb, 0.0);
    g_normal = EncodeNormal(n);
    g_surface = RowAt(record, SurfaceWord);
    g_mask = 1.0;
}
