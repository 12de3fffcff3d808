// What the world fragment shaders share: the record's colour from its parameters, its texture
// through the bindless set and the vertex colour, and the light of the sun.
#extension GL_EXT_nonuniform_qualifier : require

// The highest texture slot, filled in when the module is made.
layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;

layout(location = 0) flat in uint record_index;
layout(location = 1) in vec2 texcoord;
layout(location = 2) in vec3 normal;

vec4 SurfaceColour(Words record) {
    vec4 colour = RowAt(record, FirstParameters);
    uint image = record.w[ImageWord];
    if (image != 0u && image <= HighestTexture) {
        colour *= texture(nonuniformEXT(sampler2D(textures[image], repeat_sampler)), texcoord);
    }
    return colour;
}

// Half lit from behind, fully toward the sun; surfaces without normals are lit evenly.
float SunLight() {
    float length_squared = dot(normal, normal);
    if (length_squared < 1e-8 || IsNull(constants.light)) {
        return 1.0;
    }
    Words light = Words(constants.light);
    vec3 toward = vec3(FloatAt(light, TowardLightWord), FloatAt(light, TowardLightWord + 1u),
                       FloatAt(light, TowardLightWord + 2u));
    if (dot(toward, toward) < 1e-8) {
        return 1.0;
    }
    return 0.5 + 0.5 * max(dot(normal * inversesqrt(length_squared), normalize(toward)), 0.0);
}

void CountForCatcher() {
#ifdef CATCHER_COUNTS
    if (!IsNull(constants.catcher_counts)) {
        atomicAdd(Words(constants.catcher_counts).w[0], 1u);
    }
#endif
}
