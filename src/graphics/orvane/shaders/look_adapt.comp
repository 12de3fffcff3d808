#version 460
// Turns the meter's sum into the frame's exposure: fixed at the grade's stops, or adapted
// toward the key value within the grade's range.
#include "look_common.glsl"

layout(local_size_x = 1) in;

layout(push_constant) uniform Constants {
    Grade grade;
    Meter meter;
    float tile_share;
} constants;

void main() {
    Grade grade = constants.grade;
    Meter meter = constants.meter;
    float mean = exp(float(meter.log_sum) / 256.0 * constants.tile_share);
    meter.log_sum = 0;
    if (grade.adaption_range <= 0.0) {
        meter.exposure = exp2(grade.exposure);
        return;
    }
    float adapted = meter.adapted + grade.adaption_speed * (mean - meter.adapted);
    // One frame's bad value would otherwise stay in the adaptation for good.
    if (!isnan(adapted) && !isinf(adapted)) {
        meter.adapted = adapted;
    }
    float stops = log2(max(grade.key_value / meter.adapted, 0.000001));
    float range = grade.adaption_range;
    meter.exposure = exp2(grade.exposure + clamp(stops - grade.exposure, -range, range));
}
