#version 460
// The shadow pass's deadline: the device clock now plus the budget, or never without one. The
// clock is also kept for the calibration against the timestamps.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
#extension GL_EXT_shader_realtime_clock : require

layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(buffer_reference, std430, buffer_reference_align = 4) writeonly buffer Pair {
    uvec2 value;
};

layout(push_constant) uniform Constants {
    uvec2 record;
    uvec2 sample_out;
    uvec2 budget;
};

void main() {
    uvec2 now = clockRealtime2x32EXT();
    Pair(sample_out).value = now;
    if (budget.x == 0u && budget.y == 0u) {
        Pair(record).value = uvec2(0xFFFFFFFFu);
        return;
    }
    uint carry;
    uint low = uaddCarry(now.x, budget.x, carry);
    Pair(record).value = uvec2(low, now.y + budget.y + carry);
}
