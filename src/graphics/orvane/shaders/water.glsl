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
// surface takes it on, the normal map and how far it bends the scene behind.
const uint ClipWord = 0u;
const uint VerticesWord = 16u;
const uint StrideWord = 18u;
const uint PositionWord = 19u;
const uint ColorWord = 20u;
const uint NormalTransformWord = 24u;
const uint NormalMapWord = 28u;
const uint BendWord = 29u;
const uint DepthScaleWord = 30u;

Words RecordOf(uint draw) {
    return Words(Offset(constants.draws, draw * RecordBytes));
}
