// What the lines and occlusion programs share: their push block and the reprojection of a view
// position into the previous frame's picture.
#include "world_records.glsl"

layout(push_constant) uniform HistoryConstants {
    LightRecord light;
    uint frame;
    uint zero;
} constants;

// The previous frame's position of a view position, 0 to 1 over the picture; outside when any
// component leaves that square or the position is behind the camera.
vec2 PreviousScreen(LightRecord l, vec3 position, out bool inside) {
    vec4 previous = l.view_to_previous * vec4(position, 1.0);
    vec3 view = previous.xyz / (previous.w == 0.0 ? 1.0 : previous.w);
    vec4 ip = l.inverse_projection;
    vec2 ndc = view.xy / (ip.xy * -view.z);
    vec2 screen = vec2(0.5 * ndc.x + 0.5, 0.5 - 0.5 * ndc.y);
    inside = view.z < 0.0 && all(greaterThanEqual(screen, vec2(0.0))) &&
             all(lessThanEqual(screen, vec2(1.0)));
    return screen;
}

// Whether a history sample continues the same surface: its depth ratio changed by under 6.5 %.
bool SameSurface(vec4 history, float ratio) {
    return abs(1.0 - ratio / max(history.y, 1e-6)) < 0.065;
}
