#version 460
// The outline ribbons' colour: a band along the middle of the ribbon, its width and its wave set
// by the record's line and curve terms along the ribbon's phase, softened at its sides and faded
// by the ribbon's alpha. Fragments fainter than 0.004 are dropped.
#include "contours.glsl"

layout(location = 0) in vec4 ribbon;
layout(location = 1) flat in uint ribbon_contour;
layout(location = 0) out vec4 color;

void main() {
    if (ribbon_contour >= constants.records) {
        discard;
    }
    Contour c = constants.scene_contours.records[ribbon_contour];
    float across = ribbon.y;
    float phase = ribbon.z;
    float k = c.curve_amplitude / (c.curve_amplitude + 0.5 * c.size);
    float curve = k * (cos(c.curve_cycle * (30000.0 * phase + 9000.0)) +
                       cos(100000.0 * c.curve_cycle * phase));
    float y = 2.0 * across - 1.0;
    float waved = y + 0.5 * c.line_amplitude * (y - 0.5 * curve) *
                          (1.0 + cos(160000.0 * c.line_cycle * phase));
    float d = 2.0 * abs(0.5 * curve - waved) / (c.size / (c.size + 2.0 * c.curve_amplitude));
    float alpha = max(0.0, c.color.a * ribbon.w * min((1.0 - d) / c.softness, 1.0));
    if (alpha < 0.004) {
        discard;
    }
    color = vec4(c.color.rgb, alpha);
}
