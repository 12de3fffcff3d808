#version 460
// Character depth with alpha masking: texels below half coverage leave no depth. With VELOCITY
// the fragment also writes how far it moved on the screen since the last frame, in texture
// coordinates; 4096 in both channels where the last frame is not known.
#include "world_common.glsl"
#include "world_surface.glsl"

#ifdef VELOCITY
layout(location = 4) in vec4 clip_now;
layout(location = 5) in vec4 clip_before;
layout(location = 0) out vec2 motion;
#endif

void main() {
    CountForCatcher();
    Words record = DrawRecord(record_index);
    if (SurfaceColour(record).a < 0.5) {
        discard;
    }
#ifdef VELOCITY
    if (clip_before.w > 0.0 && clip_now.w > 0.0) {
        motion = 0.5 * (clip_now.xy / clip_now.w - clip_before.xy / clip_before.w);
    } else {
        motion = vec2(4096.0);
    }
#endif
}
