// Scripted moves above 30 fps: objects that scripts place are followed; once one is found away
// from where it was last put, each further placement is blended over 1.25 steps and the shown
// position chases the blended one at a limited speed.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::ScriptedMoves {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// In place of the scripts' call of the placement routine (object in rdi).
void OnMove(std::uint64_t object);
// Once per frame in the script update, and after its settle call.
void OnUpdate();
void OnSettle();

struct MoveRecord {
    std::uint64_t object;
    std::uint64_t identity;
    float from[4];
    float to[4];
    float goal[4];
    float shown[4];
    float age;
    std::uint8_t catching_up;
};
static_assert(sizeof(MoveRecord) == 88);

} // namespace Orvane::ScriptedMoves

namespace Orvane::ScriptedMovesDetail {
// For tests: the table and its count, and emptying it.
const ScriptedMoves::MoveRecord* Records();
std::uint32_t Count();
void Reset();
} // namespace Orvane::ScriptedMovesDetail
