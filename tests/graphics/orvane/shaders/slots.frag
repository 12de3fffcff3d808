#version 450
// The highest texture slot, filled in when the module is made.
layout(constant_id = 100) const uint TextureSlots = 1;
layout(location = 0) out vec4 result;
void main() {
    result = vec4(float(TextureSlots) / 65536.0, 0.0, 0.0, 1.0);
}
