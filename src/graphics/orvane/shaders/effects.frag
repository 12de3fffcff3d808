#version 460
// Every effect's colour: four texture stages combined by the draw's words, then optionally lit
// by one directional light and the light grid's point lights, faded against the scene depth
// where it nears it, and premultiplied by its alpha. It writes its own depth, which a depth
// offset stage moves.
#include "effects.glsl"
#include "light_grid.glsl"

layout(set = 1, binding = 0) uniform texture2D depth_texture;
layout(set = 1, binding = 1) uniform sampler depth_sampler;
layout(set = 1, binding = 2) uniform texture2D background_texture;
layout(set = 1, binding = 3) uniform sampler background_sampler;

layout(location = 0) in vec4 vertex_color;
layout(location = 1) in vec4 tangent_in;
layout(location = 2) in vec4 normal_in;
layout(location = 3) in vec4 world_in;
layout(location = 4) in vec4 view_in;

layout(location = 0) out vec4 color0;

const vec3 Luma = vec3(0.265067994594574, 0.6702342629432678, 0.06409157067537308);

Words words;

float W(uint i) {
    return FloatAt(words, i);
}

vec3 W3(uint i) {
    return vec3(W(i), W(i + 1u), W(i + 2u));
}

vec3 Power3(vec3 x, float e) {
    return vec3(Power(x.x, e), Power(x.y, e), Power(x.z, e));
}

// The cubic 3r^2 - 2r^3 of the clamped ratio.
float Smooth(float low, float high, float x) {
    float r = clamp((x - low) / (high - low), 0.0, 1.0);
    return r * r * (3.0 - 2.0 * r);
}

// A conversion that never meets a value outside the unsigned range.
uint ToUint(float x) {
    if (!(x >= 0.0)) {
        return 0u;
    }
    return x < 4294967296.0 ? uint(x) : 0xFFFFFFFFu;
}

void main() {
    words = Words(push.draw_address);
    uint flags = words.w[171];
    vec2 depth_size = vec2(textureSize(sampler2D(depth_texture, depth_sampler), 0));
    float sx = gl_FragCoord.x * W(104) / depth_size.x;
    float sy = gl_FragCoord.y * W(105) / depth_size.y;
    vec3 n = normalize(normal_in.xyz);
    vec3 t = normalize(tangent_in.xyz);
    float w = tangent_in.w;
    float sg = sign(w);
    vec2 g = vec2(normal_in.w, world_in.x);
    vec2 uv = view_in.yz;
    float dz = 1.0 - gl_FragCoord.z;

    float fade = (flags & (1u << 9)) != 0u ? Smooth(W(142), W(143), abs(n.z)) : 1.0;
    float factor = W(163);
    float light_factor = 0.0;
    vec3 normal = n;

    vec3 colour = W3(168);
    float alpha = 1.0;
    vec2 offset = vec2(0.0);
    for (uint stage = 0u; stage < 4u; ++stage) {
        uint op = words.w[108u + stage];
        float k = W(112u + stage);
        float s = W(116u + stage);
        float e = W(120u + stage);
        uint at = 124u + 4u * stage;
        uint slot = words.w[ColorMapsWord + stage];
        vec2 coordinate = vec2(W(at + 2u) * (offset.x + uv.x) + W(at),
                               -(W(at + 3u) * (offset.y + uv.y) + W(at + 1u)));
        offset = vec2(0.0);
        vec4 texel = TexelAt(slot, coordinate);
        if ((flags & (1u << (28u + stage))) != 0u) {
            texel.gb = texel.rr;
        }
        vec3 c = k * Power3(abs(texel.rgb), e);
        float a = s * texel.a;
        float luma = dot(c, Luma);
        vec2 moved = vec2(2.0 * k * Power(abs(texel.r), e) + uv.x - 1.0,
                          2.0 * k * Power(abs(texel.g), e) + uv.y - 1.0);
        vec3 m = k * normalize(2.0 * texel.rgb - 1.0);
        switch (op) {
        case 1u:
            colour = colour * (1.0 - a) + c * a;
            alpha = alpha * (1.0 - a) + a * a;
            break;
        case 2u:
            colour += c;
            alpha += a;
            break;
        case 3u:
            colour *= c;
            alpha *= a;
            break;
        case 4u:
            colour = c;
            alpha = a;
            break;
        case 5u:
            colour = colour * (1.0 - a) + c * a;
            break;
        case 6u:
            colour += c;
            break;
        case 7u:
            colour *= c;
            break;
        case 8u:
            colour = c;
            break;
        case 9u:
            alpha = luma * luma - alpha * luma + alpha;
            break;
        case 10u:
            alpha += luma;
            break;
        case 11u:
            alpha *= luma;
            break;
        case 12u:
            alpha = luma;
            break;
        case 13u:
            dz += W(151) * (1.0 - k * Power(abs(texel.r), e));
            break;
        case 14u:
            offset = moved;
            break;
        case 15u:
            normal = normalize(m.z * normal + m.y * sg * cross(normal, t) + m.x * t);
            break;
        case 16u: {
            vec3 q = m.z * normal + m.y * w * cross(normal, t) + m.x * t;
            vec2 at_background = vec2(W(106) * (W(156) * q.x + sx), W(107) * (-W(156) * q.y + sy));
            colour = texture(sampler2D(background_texture, background_sampler), at_background).rgb;
            alpha = 1.0;
            break;
        }
        case 17u:
            light_factor = k * Power(abs(texel.r), e);
            break;
        case 18u:
            uv = moved;
            break;
        case 19u: {
            vec2 at_noise = vec2(0.01 * k * sx + 100.0 * g.x, 0.01 * k * sy + 100.0 * g.y);
            if (!(s * alpha * fade > TexelAt(slot, at_noise).r)) {
                discard;
            }
            break;
        }
        case 20u: {
            float l = dot(Power3(abs(texel.rgb), e), Luma);
            float x = k * s * alpha * factor * fade * l;
            float b = W(141);
            if (b + W(152) <= x && x < b + W(152) + W(154)) {
                colour = W3(144);
            } else if (b + W(153) <= x && x < b + W(153) + W(155)) {
                colour = W3(148);
            }
            alpha = x;
            fade = 1.0;
            factor = 1.0;
            break;
        }
        default:
            break;
        }
    }

    vec3 base = vertex_color.rgb * clamp(colour, 0.0, 1.0);
    vec3 result = base;
    float a = W(164);
    float b = W(165);
    if ((flags & (1u << 5)) != 0u) {
        float d = dot(normalize(W3(160)), normal);
        float h = W(173);
        float lit = max(0.0, d) * light_factor + max(0.0, (1.0 - h / 2.0) * -d + h / 2.0);
        vec3 light = W3(157) * lit;

        vec3 eye = vec3(world_in.z, world_in.w, view_in.x);
        float u = 1.0 - gl_FragCoord.z;
        float level = floor(log2(1.0 / (a * (2.0 * u - 1.0) + b) - 1.0 / (b - a)));
        uint slice = isnan(level) || level < 0.0 || level >= 2147483648.0
                         ? 0u
                         : uint(min(level, 7.0));
        uint column = ToUint(60.0 * W(106) * sx);
        uint row = ToUint(36.0 * W(107) * sy);
        uint cell = column + 60u * row + 2160u * slice;
        AddGridLights(push.light_grid_address, push.point_lights_address, cell,
                      min(words.w[172], 48u), eye, normal, h, lit, light);

        float levels = W(166);
        if (levels > 1.0) {
            float y = dot(base, vec3(0.299, 0.587, 0.114));
            float yq = floor(levels * lit * y) / levels;
            float cb = -0.16874 * base.r - 0.33126 * base.g + 0.5 * base.b;
            float cr = 0.5 * base.r - 0.41869 * base.g - 0.08131 * base.b;
            result = max(vec3(0.0), light) *
                     vec3(clamp(yq + 1.402 * cr, 0.0, 1.0),
                          clamp(yq - 0.34414 * cb - 0.71414 * cr, 0.0, 1.0),
                          clamp(yq + 1.772 * cb, 0.0, 1.0));
        } else {
            result = base * lit * max(vec3(0.0), light);
        }
    }

    float out_alpha = vertex_color.a * clamp(alpha, 0.0, 1.0) * factor * fade;
    if ((flags & (1u << 10)) != 0u) {
        out_alpha = W(141) <= out_alpha ? 1.0 : 0.0;
    }
    if ((flags & (1u << 8)) != 0u && out_alpha <= W(141)) {
        discard;
    }
    if ((flags & (1u << 15)) != 0u) {
        float near = 1.0 / (a * (2.0 * dz - 1.0) + b);
        vec2 pixel = vec2(ToUint(sx), ToUint(sy)) + 0.5;
        float scene = texture(sampler2D(depth_texture, depth_sampler), pixel / vec2(W(104), W(105))).r;
        float far = 1.0 / (a * (2.0 * (1.0 - scene) - 1.0) + b);
        float difference = far - near;
        if (difference < W(147)) {
            if (difference <= 0.0) {
                discard;
            }
            out_alpha *= difference / W(147);
        }
    }
    color0 = Half(vec4(W(140) * result * out_alpha, out_alpha));
    gl_FragDepth = 1.0 - dz;
}
