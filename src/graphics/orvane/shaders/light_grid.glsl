// Point lights by the light grid's cell lists, as the effect and character programs take them.
// Needs world_access.glsl.

const uint GridWords = 829440u;
const uint PointLightCount = 1024u;
const uint EndOfList = 0xFFFFFFFFu;

// The grid cell of a pixel of a target of `size`: 60 columns, 36 rows and slices doubling with
// the view distance past the grid's start.
uint GridCell(vec2 pixel, vec2 size, float beyond_start) {
    uint column = min(uint(60.0 * pixel.x / size.x), 59u);
    uint row = min(uint(36.0 * pixel.y / size.y), 35u);
    float level = floor(log2(max(beyond_start, 0.0)));
    uint slice = level >= 0.0 ? uint(min(level, 7.0)) : 0u;
    return column + 60u * row + 2160u * slice;
}

// x^e with 0^0 = 1.
float Power(float x, float e) {
    if (x > 0.0) {
        return exp2(e * log2(x));
    }
    return e == 0.0 ? 1.0 : (e > 0.0 ? 0.0 : uintBitsToFloat(0x7F800000u));
}

// Walks the first `most` entries of the cell's list, up to its end mark: each light at view
// position P adds q = wrap (1 - fall) to `amount` and its colour times q to `light`, where the
// wrap is max(0, (1 - h/2) (unit toward P) . normal + h/2) and fall the light's falloff at the
// distance from `eye`. Lights past the array read as nothing; entries past the grid end it.
void AddGridLights(uvec2 grid_address, uvec2 lights_address, uint cell, uint most, vec3 eye,
                   vec3 normal, float h, inout float amount, inout vec3 light) {
    Words grid = Words(grid_address);
    for (uint i = 0u; i < most; ++i) {
        uint j = (48u * cell + i) & 0x3FFFFFFFu;
        if (j >= GridWords) {
            break;
        }
        uint index = grid.w[j];
        if (index == EndOfList) {
            break;
        }
        vec4 first = vec4(0.0);
        vec4 second = vec4(0.0);
        float power = 0.0;
        if (index < PointLightCount) {
            Words record = Words(Offset(lights_address, 48u * index));
            first = RowAt(record, 0u);
            second = RowAt(record, 4u);
            power = FloatAt(record, 8u);
        }
        vec3 v = first.xyz - eye;
        float range = first.w;
        float start = second.w;
        float fall = Power(min(1.0, max(0.0, length(v) - start) / (range - start)), power);
        float wrap = max(0.0, (1.0 - h / 2.0) * dot(normalize(v), normal) + h / 2.0);
        float q = wrap * (1.0 - fall);
        amount += q;
        light += second.xyz * q;
    }
}
