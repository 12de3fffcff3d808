#version 450
// A fragment shader of the size of a lit surface: enough work that building it costs what the
// renderer's own shaders cost.
layout(push_constant) uniform Light {
    vec4 colour;
};
layout(location = 0) out vec4 result;

float Hash(vec2 p) {
    return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
}

float Noise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(Hash(i), Hash(i + vec2(1.0, 0.0)), u.x),
               mix(Hash(i + vec2(0.0, 1.0)), Hash(i + vec2(1.0, 1.0)), u.x), u.y);
}

void main() {
    vec2 p = gl_FragCoord.xy * 0.01;
    vec3 light = vec3(0.0);
    for (int i = 0; i < 48; ++i) {
        float n = Noise(p * float(i + 1) + colour.xy);
        vec3 normal = normalize(vec3(n - 0.5, Noise(p.yx * float(i + 2)) - 0.5, 1.0));
        vec3 direction = normalize(vec3(cos(float(i)), sin(float(i)), 1.0));
        float diffuse = max(dot(normal, direction), 0.0);
        float specular = pow(max(dot(reflect(-direction, normal), vec3(0.0, 0.0, 1.0)), 0.0), 16.0);
        light += colour.rgb * diffuse + vec3(specular) * n;
    }
    result = vec4(light / 48.0, colour.a);
}
