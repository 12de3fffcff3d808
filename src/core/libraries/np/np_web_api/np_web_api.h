// The console web API library (libSceNpWebApi, with its alias libSceNpWebApiCompat): library
// contexts bound to an HTTP library context, user contexts, handles, requests sent through the
// HTTP library to the online service's web-API server with the user's bearer token, and push
// event filters and callbacks, which the game's sceNpCheckCallback runs. Everything runs on the
// calling game threads.
#pragma once

#include <cstdint>

#include "core/libraries/np/np_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpWebApi {

struct OrbisNpWebApiIntInitializeArgs {
    std::int32_t libHttpCtxId;
    std::uint32_t pad;
    std::uint64_t poolSize;
    const char* name;
    std::uint64_t structSize;
};
static_assert(sizeof(OrbisNpWebApiIntInitializeArgs) == 32);

struct OrbisNpWebApiContentParameter {
    std::uint64_t contentLength;
    const char* contentType;
};
static_assert(sizeof(OrbisNpWebApiContentParameter) == 16);

struct OrbisNpWebApiHttpHeader {
    const char* name;
    const char* value;
};
static_assert(sizeof(OrbisNpWebApiHttpHeader) == 16);

struct OrbisNpWebApiMultipartPartParameter {
    const OrbisNpWebApiHttpHeader* headers;
    std::uint64_t headerNum;
    std::uint64_t contentLength;
};
static_assert(sizeof(OrbisNpWebApiMultipartPartParameter) == 24);

struct OrbisNpWebApiResponseInformationOption {
    std::int32_t httpStatus;
    std::uint32_t pad;
    char* errorObject;
    std::uint64_t errorObjectSize;
    std::uint64_t responseDataSize;
};
static_assert(sizeof(OrbisNpWebApiResponseInformationOption) == 32);

struct OrbisNpWebApiPushEventDataType {
    char val[65];
};
static_assert(sizeof(OrbisNpWebApiPushEventDataType) == 65);

struct OrbisNpWebApiPushEventFilterParameter {
    OrbisNpWebApiPushEventDataType dataType;
};
static_assert(sizeof(OrbisNpWebApiPushEventFilterParameter) == 65);

struct OrbisNpWebApiExtdPushEventExtdDataKey {
    char val[33];
};
static_assert(sizeof(OrbisNpWebApiExtdPushEventExtdDataKey) == 33);

struct OrbisNpWebApiExtdPushEventFilterParameter {
    OrbisNpWebApiPushEventDataType dataType;
    char pad[7];
    const OrbisNpWebApiExtdPushEventExtdDataKey* extdDataKeys;
    std::uint64_t extdDataKeyNum;
};
static_assert(sizeof(OrbisNpWebApiExtdPushEventFilterParameter) == 88);

struct OrbisNpWebApiExtdPushEventExtdData {
    char key[33];
    char pad[7];
    const char* data;
    std::uint64_t dataLength;
};
static_assert(sizeof(OrbisNpWebApiExtdPushEventExtdData) == 56);

struct OrbisNpWebApiPushEventAccountAddress {
    std::uint64_t accountId;
    std::int32_t addressKind;
    std::uint32_t pad;
};
static_assert(sizeof(OrbisNpWebApiPushEventAccountAddress) == 16);

// The game's push event callbacks.
using PushEventCallbackFunc = void (*)(std::int32_t userCtxId, std::int32_t callbackId,
                                       const OrbisNpOnlineId* to, const OrbisNpOnlineId* from,
                                       const OrbisNpWebApiPushEventDataType* dataType,
                                       const char* data, std::uint64_t dataLength, void* userArg);
using ServicePushEventCallbackFunc = void (*)(std::int32_t userCtxId, std::int32_t callbackId,
                                              const char* serviceName, std::uint32_t serviceLabel,
                                              const OrbisNpOnlineId* to,
                                              const OrbisNpOnlineId* from,
                                              const OrbisNpWebApiPushEventDataType* dataType,
                                              const char* data, std::uint64_t dataLength,
                                              void* userArg);
using ExtdPushEventCallbackFunc = void (*)(
    std::int32_t userCtxId, std::int32_t callbackId, const char* serviceName,
    std::uint32_t serviceLabel, const OrbisNpWebApiPushEventAccountAddress* toAddress,
    const OrbisNpOnlineId* toOnlineId, const OrbisNpWebApiPushEventAccountAddress* fromAddress,
    const OrbisNpOnlineId* fromOnlineId, const OrbisNpWebApiPushEventDataType* dataType,
    const char* data, std::uint64_t dataLength, const OrbisNpWebApiExtdPushEventExtdData* extdData,
    std::uint64_t extdDataCount, void* userArg);

// Decodes an NP id given as Base64 text.
std::int32_t sceNpWebApiUtilityParseNpId(const char* jsonNpId, OrbisNpId* npId);

// Hands every queued push event to the game's matching callbacks; sceNpCheckCallback runs it.
void DrainPushEvents();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpWebApi
