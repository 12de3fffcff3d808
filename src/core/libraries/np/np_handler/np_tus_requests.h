// The title user storage and title small storage records the game hands the handler, in the
// console's layouts, and the fillers that write a reply's entries into them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vosnet {
class TusDataStatus;
class TusVariable;
} // namespace vosnet

namespace Libraries::Np {

inline constexpr std::size_t TusVariableSize = 120;
inline constexpr std::size_t TusDataStatusSize = 496;
inline constexpr std::size_t TusDataStatusASize = 528;
inline constexpr std::size_t TssDataStatusSize = 24;
inline constexpr std::size_t MaxTusInfoSize = 384;

// The three record forms: the plain one cuts online ids to 15 characters and, for variables,
// keeps the date at byte 44; the A form keeps 16 characters; the cross-save form keeps 15 with
// the A form's offsets.
enum class TusRecordForm { Plain, A, CrossSave };

// One 120-byte variable record, zeroed and filled.
void FillTusVariable(std::uint8_t* out, const vosnet::TusVariable& entry, TusRecordForm form);
// One data-status record (496 bytes plain, 528 otherwise), zeroed and filled; `data` is the
// game's buffer recorded at byte 88, or null.
void FillTusDataStatus(std::uint8_t* out, const vosnet::TusDataStatus& entry, TusRecordForm form,
                       const void* data);

// The most data one upload can carry: one packet holds the whole request.
std::uint64_t MaxTusDataSize();

// The code a title-storage server's error byte means.
std::int32_t MapTusError(std::uint8_t error);

} // namespace Libraries::Np
