#version 450
#extension GL_EXT_buffer_reference : require
// A push block whose only buffer reference leads to a block without an array.
layout(buffer_reference, std430) buffer Colour {
    vec4 value;
};
layout(push_constant) uniform Push {
    vec4 tint;
    Colour colour;
} pc;
layout(location = 0) out vec4 colour;
void main() {
    colour = pc.colour.value * pc.tint;
}
