// The motion-blur block of the scene slot and the compressed value of a pixel: its speed / 32
// and a depth term that tells nearer from farther surfaces.
#extension GL_EXT_buffer_reference : require

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer Constants {
    vec4 size; // target_size of the prepass
    vec2 inverse_z;
    float velocity_scale;
    float unused0;
    vec4 tile_target_size;
    float tile_velocity_scale;
    uint tile_width;
    uint tile_height;
    uint unused1;
    vec4 unused2;
    vec4 target_size;
};

vec2 Compress(vec2 motion, float depth, vec4 size, vec2 inverse_z, float velocity_scale) {
    float vx = size.x * velocity_scale * motion.x;
    float vy = size.y * velocity_scale * motion.y;
    float speed = sqrt(max(1e-6, 0.25 * (vx * vx + vy * vy)));
    float z = inverse_z.x * (2.0 * (1.0 - depth) - 1.0) + inverse_z.y;
    return vec2(speed / 32.0, min(1.0, (1.0 / 32.0) / z));
}
