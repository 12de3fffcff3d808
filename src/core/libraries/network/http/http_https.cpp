#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/network/http/http_internal.h"
#include "core/memory.h"

namespace Libraries::Http {

namespace {

constexpr std::uint32_t OptionMask = 0x20ff;
constexpr std::uint32_t PrivateOptionMask = 0x2dff;

std::int32_t ChangeOption(const char* caller, std::int32_t id, std::uint32_t sslFlags,
                          std::uint32_t mask, bool enable) {
    return WithSettings(
        caller, id, "Invalid id={} (not a template, connection, or request)",
        [&] {
            if ((sslFlags & ~mask) != 0) {
                LogAs(caller, Common::Log::Level::Error,
                      "sslFlags={:#x} contains unknown bits {:#x}", sslFlags, sslFlags & ~mask);
                return HttpError::InvalidValue;
            }
            return 0;
        },
        [&](HttpSettings& s, const char* level) {
            if (enable) {
                s.ssl_flags |= sslFlags;
            } else {
                s.ssl_flags &= ~sslFlags;
            }
            LogAs(caller, Common::Log::Level::Info, "ssl_flags now {:#x} at {} level (id={})",
                  s.ssl_flags, level, id);
        });
}

} // namespace

std::int32_t sceHttpsDisableOption(std::int32_t id, std::uint32_t sslFlags) {
    LOG_INFO(Lib_Http, "called id={}, sslFlags={:#x}", id, sslFlags);
    return ChangeOption(__func__, id, sslFlags, OptionMask, false);
}

std::int32_t sceHttpsDisableOptionPrivate(std::int32_t id, std::uint32_t sslFlags) {
    LOG_INFO(Lib_Http, "called id={}, sslFlags={:#x}", id, sslFlags);
    return ChangeOption(__func__, id, sslFlags, PrivateOptionMask, false);
}

std::int32_t sceHttpsEnableOption(std::int32_t id, std::uint32_t sslFlags) {
    LOG_INFO(Lib_Http, "called id={}, sslFlags={:#x}", id, sslFlags);
    if (DisableHttpsSetting()) {
        LOG_INFO(Lib_Http, "HTTPS is forced disabled, disabling options for id={}", id);
        return sceHttpsDisableOption(id, sslFlags);
    }
    return ChangeOption(__func__, id, sslFlags, OptionMask, true);
}

std::int32_t sceHttpsEnableOptionPrivate(std::int32_t id, std::uint32_t sslFlags) {
    LOG_INFO(Lib_Http, "called id={}, sslFlags={:#x}", id, sslFlags);
    if (DisableHttpsSetting()) {
        return sceHttpsDisableOptionPrivate(id, sslFlags);
    }
    return ChangeOption(__func__, id, sslFlags, PrivateOptionMask, true);
}

std::int32_t sceHttpsLoadCert(std::int32_t libhttpCtxId, std::int32_t caCertNum,
                              const OrbisHttpsData** caList, const OrbisHttpsData* cert,
                              const OrbisHttpsData* privKey) {
    LOG_INFO(Lib_Http, "called libhttpCtxId={}, caCertNum={}, caList={}, cert={}, privKey={}",
             libhttpCtxId, caCertNum, fmt::ptr(caList), fmt::ptr(cert), fmt::ptr(privKey));
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    ORVANE_HTTP_REQUIRE_CONTEXT(state, libhttpCtxId);
    if (caCertNum < 0 || caCertNum > MaxCaCertificates) {
        LOG_ERROR(Lib_Http, "caCertNum={} outside 0..{}", caCertNum, MaxCaCertificates);
        return HttpError::InvalidValue;
    }
    state.custom_ca_contexts.insert(libhttpCtxId);
    // A second load adds to the certificates kept before.
    auto& kept = state.custom_ca_certificates[libhttpCtxId];
    const auto count = static_cast<std::uint64_t>(caCertNum);
    if (count == 0) {
        return 0;
    }
    if (caList == nullptr || !Core::GuestCanRead(caList, count * sizeof(*caList))) {
        LOG_ERROR(Lib_Http, "caList unreadable; no certificate kept");
        return 0;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const OrbisHttpsData* entry = caList[i];
        if (entry == nullptr || !Core::GuestCanRead(entry, sizeof(*entry))) {
            LOG_ERROR(Lib_Http, "CA certificate {} unreadable; skipped", i);
            continue;
        }
        const OrbisHttpsData data = *entry;
        if (data.ptr == nullptr || data.size == 0 || data.size > MaxCaCertificateSize ||
            !Core::GuestCanRead(data.ptr, data.size)) {
            LOG_ERROR(Lib_Http, "CA certificate {} of size {} unreadable or too large; skipped", i,
                      data.size);
            continue;
        }
        kept.emplace_back(data.ptr, data.size);
    }
    return 0;
}

std::int32_t sceHttpsUnloadCert(std::int32_t libhttpCtxId) {
    LOG_INFO(Lib_Http, "called libhttpCtxId={}", libhttpCtxId);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    ORVANE_HTTP_REQUIRE_CONTEXT(state, libhttpCtxId);
    state.custom_ca_contexts.erase(libhttpCtxId);
    state.custom_ca_certificates.erase(libhttpCtxId);
    LOG_INFO(Lib_Http, "ctxId={} cleared custom-CA marker", libhttpCtxId);
    return 0;
}

std::int32_t sceHttpsGetCaList(std::int32_t httpCtxId, OrbisHttpsCaList* list) {
    LOG_INFO(Lib_Http, "called httpCtxId={}, list={}", httpCtxId, fmt::ptr(list));
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    if (!state.contexts.contains(httpCtxId)) {
        LOG_ERROR(Lib_Http, "Invalid httpCtxId={}", httpCtxId);
        return HttpError::InvalidId;
    }
    if (list == nullptr || !Core::GuestCanWrite(&list->count, sizeof(list->count))) {
        LOG_ERROR(Lib_Http, "list output pointer is null");
        return HttpError::InvalidValue;
    }
    list->count = 0;
    LOG_ERROR(Lib_Http, "returning empty CA list (libSceSsl integration not implemented)");
    return 0;
}

std::int32_t sceHttpsFreeCaList(std::int32_t libhttpCtxId, OrbisHttpsCaList* caList) {
    LOG_INFO(Lib_Http, "called libhttpCtxId={}, caList={}", libhttpCtxId, fmt::ptr(caList));
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    ORVANE_HTTP_REQUIRE_CONTEXT(state, libhttpCtxId);
    if (caList == nullptr || !Core::GuestCanWrite(&caList->count, sizeof(caList->count))) {
        LOG_ERROR(Lib_Http, "caList is null");
        return HttpError::InvalidValue;
    }
    caList->count = 0;
    return 0;
}

LIB_STUB_LOGGED(Lib_Http, sceHttpsGetSslError,
                (std::int32_t id, std::int32_t* errNum, std::uint32_t* detail),
                "(STUBBED) called id={}, errNum={}, detail={}", id, fmt::ptr(errNum),
                fmt::ptr(detail))

LIB_STUB_LOGGED(Lib_Http, sceHttpsSetMinSslVersion, (std::int32_t id, std::int32_t version),
                "(STUBBED) called id={}, version={}", id, version)

LIB_STUB_LOGGED(Lib_Http, sceHttpsSetSslCallback, (std::int32_t id, void* cbfunc, void* userArg),
                "(STUBBED) called id={}, cbfunc={}, userArg={}", id, cbfunc, userArg)

LIB_STUB_LOGGED(Lib_Http, sceHttpsSetSslVersion, (std::int32_t id, std::int32_t version),
                "(STUBBED) called id={}, version={}", id, version)

} // namespace Libraries::Http
