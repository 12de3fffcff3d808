/*
 * Gives fixed answers to the library's exports: no call reads or keeps any state, so neither the
 * order of calls nor the calling thread matters. RegisterLib binds each function to its symbol
 * name.
 */
#include "core/libraries/disc_map/disc_map.h"

#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::DiscMap {

std::int32_t sceDiscMapGetPackageSize() {
    return DiscMapNoInfo;
}

std::int32_t sceDiscMapIsRequestOnHDD() {
    return DiscMapNoInfo;
}

// Reports success, unlike its neighbours, so a caller will go on to use the three outputs.
std::int32_t Func_7C980FFB0AA27E7A(std::uint64_t unread1, std::uint64_t unread2,
                                   std::uint64_t unread3, std::int32_t* out1, std::int32_t* out2,
                                   std::int32_t* out3) {
    (void)unread1;
    (void)unread2;
    (void)unread3;
    // Each pointer is checked by itself, so one bad output doesn't keep the others from being
    // zeroed.
    for (std::int32_t* out : {out1, out2, out3}) {
        if (out != nullptr && Core::GuestCanWrite(out, sizeof(*out))) {
            *out = 0;
        }
    }
    return 0;
}

std::int32_t Func_8A828CAEE7EDD5E9() {
    return DiscMapNoInfo;
}

std::int32_t Func_E7EBCE96E92F91F8() {
    return DiscMapNoInfo;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceDiscMap"};
    add("fl1eoDnwQ4s", sceDiscMapGetPackageSize);
    add("lbQKqsERhtE", sceDiscMapIsRequestOnHDD);
    add("fJgP+wqifno", Func_7C980FFB0AA27E7A);
    add("ioKMruft1ek", Func_8A828CAEE7EDD5E9);
    add("5+vOlukvkfg", Func_E7EBCE96E92F91F8);
}

} // namespace Libraries::DiscMap
