#version 460
// Lambert surfaces in the renderer's own clay colour, tinted by the record's first parameters.

layout(location = 0) flat in vec4 base_colour;
layout(location = 0) out vec4 colour;

const vec3 Clay = vec3(0.75, 0.5, 0.25);

void main() {
    colour = vec4(Clay * base_colour.rgb, 1.0);
}
