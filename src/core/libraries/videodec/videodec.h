// The console's first video decoder library (libSceVideodec): H.264 only, one access unit sent
// and at most one NV12 picture taken per call, on the calling thread.
#pragma once

#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Videodec {

struct OrbisVideodecConfigInfo;
struct OrbisVideodecResourceInfo;
struct OrbisVideodecCtrl;
struct AccessUnitInput;
using OrbisVideodecInputData = AccessUnitInput;
struct OrbisVideodecFrameBuffer;
struct OrbisVideodecPictureInfo;

std::int32_t sceVideodecCreateDecoder(const OrbisVideodecConfigInfo* config,
                                      const OrbisVideodecResourceInfo* resource,
                                      OrbisVideodecCtrl* ctrl);
std::int32_t sceVideodecDecode(OrbisVideodecCtrl* ctrl, const OrbisVideodecInputData* input,
                               OrbisVideodecFrameBuffer* frame, OrbisVideodecPictureInfo* picture);
std::int32_t sceVideodecFlush(OrbisVideodecCtrl* ctrl, OrbisVideodecFrameBuffer* frame,
                              OrbisVideodecPictureInfo* picture);
std::int32_t sceVideodecDeleteDecoder(OrbisVideodecCtrl* ctrl);
std::int32_t sceVideodecMapMemory();
std::int32_t sceVideodecQueryResourceInfo(const OrbisVideodecConfigInfo* config,
                                          OrbisVideodecResourceInfo* resource);
std::int32_t sceVideodecReset(OrbisVideodecCtrl* ctrl);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Videodec
