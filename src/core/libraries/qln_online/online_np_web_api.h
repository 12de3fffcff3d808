// For the game's releases: the web API library served by the layer itself. Every request of
// the game goes to the community server under "/npwebapi/", a few exports answer with ids, the
// rest with 0; and NpId texts are decoded with a fallback to the last player whose profile the
// game asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/libraries/np/np_types.h"
#include "core/libraries/qln_online/online_npid_text.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::QlnOnline::NpWebApi {

inline constexpr std::int64_t FirstRequestId = 0x4E500001;

struct Request {
    std::int64_t id = 0;
    std::string api_group;
    std::string path;
    std::string answer;
    std::uint64_t read_position = 0;
};

void RegisterLib(Core::Loader::SymbolsResolver* sym);

// "/npwebapi/" + group + path with every byte outside 0x21..0x7E percent-encoded.
std::string ServerPath(std::string_view api_group, std::string_view path);

std::int32_t sceNpWebApiInitialize();
std::int32_t sceNpWebApiCreateRequest(std::int32_t ctx_id, const char* api_group,
                                      const char* path, std::int32_t method,
                                      const void* content_parameter, std::int64_t* request_id);
std::int32_t sceNpWebApiDeleteRequest(std::int64_t request_id);
std::int32_t sceNpWebApiSendRequest2(std::int64_t request_id, const void* data,
                                     std::uint64_t size);
std::int32_t sceNpWebApiReadData(std::int64_t request_id, void* buffer, std::uint64_t size);
std::int32_t sceNpWebApiUtilityParseNpId(const char* text, Libraries::Np::OrbisNpId* np_id);
std::int32_t NextFilterOrCallbackId();

} // namespace Libraries::QlnOnline::NpWebApi
