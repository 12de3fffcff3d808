#version 450
#extension GL_EXT_buffer_reference : require
layout(local_size_x = 1) in;
layout(constant_id = 100) const uint TextureSlots = 1;
layout(buffer_reference, std430) buffer Result {
    uint value;
};
layout(push_constant) uniform Target {
    Result target;
};
void main() {
    target.value = TextureSlots;
}
