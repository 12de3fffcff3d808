// The console party library "libSceNpParty": registered so that every import resolves; there is
// no party, so it answers with fixed results.
#pragma once

#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpParty {

inline constexpr auto ErrorNoMembers = static_cast<std::int32_t>(0x80552506);
// What sceNpPartyGetState reports: no party to be in.
inline constexpr std::uint16_t StateWithoutParty = 2;

std::int32_t sceNpPartyGetState(std::uint16_t* state);
std::int32_t sceNpPartyGetMembers(void* members);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpParty
