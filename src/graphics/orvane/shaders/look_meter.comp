#version 460
// The scene's log luminance on one pixel of each 8x8 block, summed in 1/256 units. With
// SUBGROUP a subgroup adds its values first and one invocation adds their sum.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
#ifdef SUBGROUP
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_basic : require
#endif

layout(local_size_x = 8, local_size_y = 8) in;

layout(buffer_reference, std430, buffer_reference_align = 16) buffer Meter {
    int log_sum;
};

layout(push_constant) uniform Constants {
    Meter meter;
    uvec2 size;
    uvec2 offset;
} constants;

layout(set = 0, binding = 0) uniform sampler2D scene;

void main() {
    uvec2 block = gl_GlobalInvocationID.xy * 8u;
    bool inside = all(lessThan(block, constants.size));
    int value = 0;
    if (inside) {
        uvec2 pixel = min(block + constants.offset, constants.size - 1u);
        float luminance = dot(texelFetch(scene, ivec2(pixel), 0).rgb, vec3(0.299, 0.587, 0.114));
        value = int(round(log(max(luminance, 0.000001)) * 256.0));
    }
#ifdef SUBGROUP
    int sum = subgroupAdd(value);
    if (subgroupElect()) {
        atomicAdd(constants.meter.log_sum, sum);
    }
#else
    if (inside) {
        atomicAdd(constants.meter.log_sum, value);
    }
#endif
}
