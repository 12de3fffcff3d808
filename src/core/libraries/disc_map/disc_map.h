// The console's disc-map library (libSceDiscMap): where parts of the package lie and how large it
// is. Nothing here knows a disc layout: four exports answer that the request is not served, one
// reports zeros.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::DiscMap {

#include "core/libraries/disc_map/disc_map_errors.inc"

std::int32_t sceDiscMapGetPackageSize();
std::int32_t sceDiscMapIsRequestOnHDD();
// Stores 0 in each of the three integers it is given (a null or unwritable one is skipped).
std::int32_t Func_7C980FFB0AA27E7A(std::uint64_t unread1, std::uint64_t unread2,
                                   std::uint64_t unread3, std::int32_t* out1, std::int32_t* out2,
                                   std::int32_t* out3);
std::int32_t Func_8A828CAEE7EDD5E9();
std::int32_t Func_E7EBCE96E92F91F8();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::DiscMap
