// The code pass as the loader first shipped it: a bit map per question, a fresh list per walk,
// and every description decoded. Kept as the reference the faster pass must agree with, byte for
// byte, on the same starts and pointers; it decodes with the full decoder only.
#pragma once

#include <cstdint>

#include "core/loader/code_scan.h"

namespace LoaderTest {

Core::Loader::CodeScanResult ReferenceRewriteCode(std::uint8_t* code, std::uint64_t size,
                                                  const Core::Loader::CodeScanInput& input,
                                                  Core::Loader::PatchInstruction patch);

} // namespace LoaderTest
