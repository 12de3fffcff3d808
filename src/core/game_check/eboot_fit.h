// Whether a game executable is the one of the game's 1.11 update at every place the port's
// patches write into it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/file_sys/file.h"

namespace Orvane::GameCheck {

// A segment to map: its virtual address and its size in the file.
struct EbootSegment {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
};

// Unpatched bytes (hex text) at a game address as linked at 0x400000.
struct EbootRow {
    std::uint64_t address = 0;
    std::string_view bytes;
};

// The v1.11 executable's segments, in program header order, and its bytes where patches go.
std::span<const EbootSegment> EbootSegments();
std::span<const EbootRow> EbootRows();

// Reads the headers and the rows' bytes of `file` (a host file or an archive member); true when
// they are the v1.11 executable's. A segment mismatch is logged.
bool EbootFits(std::unique_ptr<Core::FileSys::IFile> file);
// As above against other tables.
bool EbootFits(std::unique_ptr<Core::FileSys::IFile> file, std::span<const EbootSegment> segments,
               std::span<const EbootRow> rows);

} // namespace Orvane::GameCheck
