// Kernel exports as the game reaches them: by the NID of their name, in one of libkernel's
// libraries.
#pragma once

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/loader/symbols_resolver.h"

namespace KernelTest {

template <typename Fn>
Fn* FindExport(const Core::Loader::SymbolsResolver& resolver, const char* name,
               const char* library = "libkernel") {
    const auto* record =
        resolver.FindSymbol(Core::AeroLib::NidFromName(name), library, "libkernel");
    EXPECT_NE(record, nullptr) << name;
    return record != nullptr ? reinterpret_cast<Fn*>(record->virtual_address) : nullptr;
}

} // namespace KernelTest

// An export registered under the name of the function that serves it.
#define KERNEL_EXPORT(resolver, function)                                                          \
    ::KernelTest::FindExport<decltype(function)>(resolver, #function)
// A POSIX-named export, served by the function of that name with the prefix posix_.
#define KERNEL_POSIX_EXPORT(resolver, name)                                                        \
    ::KernelTest::FindExport<decltype(posix_##name)>(resolver, #name)
