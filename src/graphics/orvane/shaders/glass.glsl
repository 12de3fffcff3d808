// What the glass programs share: their push block and the word numbers of the draw record and
// of the glass material they read.
#include "bindless.glsl"

layout(push_constant) uniform Constants {
    uvec2 scene_draws;
    uvec2 scene_materials;
    uvec2 light;
    uint materials_count;
} constants;

const uint DrawBytes = 224u;
const uint MaterialBytes = 192u;

// Draw record words.
const uint VerticesWord = 40u;
const uint StrideWord = 42u;
const uint PositionWord = 43u;
const uint TexcoordWord = 44u;
const uint TextureWord = 45u;
const uint SkinWord = 46u;
const uint PaletteWord = 48u;
const uint BonesWord = 50u;
const uint NormalWord = 52u;
const uint TangentWord = 53u;
const uint MaterialWord = 55u;
const uint DrawWords = 56u;

// Glass material words.
const uint LightColorWord = 20u;
const uint LightDirectionWord = 24u;
const uint NormalTransformWord = 28u;
const uint ReflectanceWord = 32u;
const uint TranslucencyWord = 36u;
const uint RefractionWord = 40u;
const uint ProjectionWord = 44u;
const uint RoughnessWord = 46u;
const uint NormalScaleWord = 47u;

// Light record words.
const uint SplitDepthsWord = 132u;
const uint RadianceWord = 184u;

Words DrawOf(uint draw) {
    return Words(Offset(constants.scene_draws, draw * DrawBytes));
}

vec3 Vec3At(Words words, uint first) {
    return vec3(FloatAt(words, first), FloatAt(words, first + 1u), FloatAt(words, first + 2u));
}
