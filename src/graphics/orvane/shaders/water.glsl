// What the water programs share: their push block and the word numbers of the water record.
// Included after the record reads.

layout(push_constant) uniform Constants {
    uvec2 draws;
    uvec2 lights;
    uvec2 point_lights;
    uvec2 light_grid;
} constants;

const uint RecordBytes = 1200u;
// Record words: the clip matrix, the mesh, the water's colour and how fast the depth under the
// surface takes it on, the normal map and how far it bends the scene behind, the view distance
// where the light grid's slices start, the view matrix, the sun's three shadow matrices (view
// position to shadow map) and the view distances that split its cascades.
const uint ClipWord = 0u;
const uint VerticesWord = 16u;
const uint StrideWord = 18u;
const uint PositionWord = 19u;
const uint ColorWord = 20u;
const uint NormalTransformWord = 24u;
const uint NormalMapWord = 28u;
const uint BendWord = 29u;
const uint DepthScaleWord = 30u;
const uint GridStartWord = 31u;
const uint ViewWord = 32u;
const uint ShadowMatricesWord = 48u;
const uint SplitDepthsWord = 96u;
// Light area words: the sun's colour and the direction it shines in (view space), the ambient
// light and how many of a grid cell's point lights to take.
const uint SunColorWord = 0u;
const uint SunDirectionWord = 4u;
const uint AmbientWord = 8u;
const uint PointLightsWord = 12u;

Words RecordOf(uint draw) {
    return Words(Offset(constants.draws, draw * RecordBytes));
}
