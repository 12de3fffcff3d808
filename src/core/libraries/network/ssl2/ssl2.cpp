#include "core/libraries/network/ssl2/ssl2.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::Ssl2 {

namespace {

std::atomic<std::uint32_t> g_init_count{0};

// The entries handed out and not yet taken back: only these are ever freed, so a list the game
// made up, freed twice or changed cannot reach free.
std::mutex g_lists_mutex;
std::unordered_set<OrbisSslCertData*> g_handed_out;

constexpr char PlaceholderCert[] = "dummy";

} // namespace

std::int32_t sceSslInit(std::uint64_t poolSize) {
    LOG_ERROR(Lib_Ssl2, "(DUMMY) called poolSize = {}", poolSize);
    return static_cast<std::int32_t>(g_init_count.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::int32_t sceSslGetCaCerts(std::int32_t, OrbisSslCaCerts* caCerts) {
    LOG_ERROR(Lib_Ssl2, "(DUMMY) called");
    if (caCerts == nullptr || !Core::GuestCanWrite(caCerts, sizeof(*caCerts))) {
        return InvalidArgument;
    }
    auto* data = static_cast<std::uint8_t*>(std::malloc(sizeof(PlaceholderCert)));
    auto* entry = new (std::nothrow) OrbisSslCertData{data, sizeof(PlaceholderCert)};
    if (data == nullptr || entry == nullptr) {
        LOG_ERROR(Lib_Ssl2, "out of memory for the placeholder list");
        std::free(data);
        delete entry;
        return InvalidArgument;
    }
    std::memcpy(data, PlaceholderCert, sizeof(PlaceholderCert));
    {
        std::scoped_lock lock{g_lists_mutex};
        g_handed_out.insert(entry);
    }
    caCerts->certs = entry;
    caCerts->count = 1;
    caCerts->reserved = nullptr;
    return 0;
}

std::int32_t sceSslFreeCaCerts(std::int32_t, OrbisSslCaCerts* caCerts) {
    LOG_ERROR(Lib_Ssl2, "(DUMMY) called");
    if (caCerts == nullptr || !Core::GuestCanRead(caCerts, sizeof(*caCerts))) {
        return InvalidArgument;
    }
    OrbisSslCertData* const entry = caCerts->certs;
    if (entry == nullptr) {
        return 0;
    }
    {
        std::scoped_lock lock{g_lists_mutex};
        const auto found = g_handed_out.find(entry);
        if (found == g_handed_out.end() || caCerts->count != 1) {
            LOG_ERROR(Lib_Ssl2, "certs={} count={} is no list handed out: left alone",
                      fmt::ptr(entry), caCerts->count);
            return InvalidArgument;
        }
        g_handed_out.erase(found);
    }
    std::free(entry->data);
    delete entry;
    return 0;
}

std::int32_t CA_MGMT_extractKeyBlobEx() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t CA_MGMT_extractPublicKeyInfo() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t CA_MGMT_freeKeyBlob() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t CRYPTO_initAsymmetricKey() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t CRYPTO_uninitAsymmetricKey() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t RSA_verifySignature() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslCheckRecvPending() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslClose() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslConnect() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslCreateConnection() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslCreateSslConnection() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslDeleteConnection() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslDeleteSslConnection() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslDisableOption() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslDisableOptionInternal() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslDisableOptionInternalInsecure() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslDisableVerifyOption() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslEnableOption() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslEnableOptionInternal() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslEnableVerifyOption() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslFreeCaList() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslFreeSslCertName() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetAlpnSelected() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetCaList() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetFingerprint() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetIssuerName() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetMemoryPoolStats() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetNameEntryCount() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetNameEntryInfo() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetNanoSSLModuleId() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetNotAfter() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetNotBefore() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetPeerCert() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetPem() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetSerialNumber() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetSslError() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslGetSubjectName() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslLoadCert() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslLoadRootCACert() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslRead() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslRecv() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslReuseConnection() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslSend() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslSetAlpn() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslSetMinSslVersion() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslSetSslVersion() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslSetVerifyCallback() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslTerm() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslUnloadCert() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t sceSslWrite() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t VLONG_freeVlongQueue() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t Func_22E76E60BC0587D7() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

std::int32_t Func_28F8791A771D39C7() {
    LOG_ERROR(Lib_Ssl2, "(STUBBED) called");
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const auto add = [sym](const char* nid, auto function) {
        LIB_FUNCTION(sym, nid, "libSceSsl", 1, "libSceSsl", function);
    };
    add("Md+HYkCBZB4", CA_MGMT_extractKeyBlobEx);
    add("9bKYzKP6kYU", CA_MGMT_extractPublicKeyInfo);
    add("ipLIammTj2Q", CA_MGMT_freeKeyBlob);
    add("PRWr3-ytpdg", CRYPTO_initAsymmetricKey);
    add("cW7VCIMCh9A", CRYPTO_uninitAsymmetricKey);
    add("pBwtarKd7eg", RSA_verifySignature);
    add("1VM0h1JrUfA", sceSslCheckRecvPending);
    add("viRXSHZYd0c", sceSslClose);
    add("zXvd6iNyfgc", sceSslConnect);
    add("tuscfitnhEo", sceSslCreateConnection);
    add("P14ATpXc4J8", sceSslCreateSslConnection);
    add("HJ1n138CQ2g", sceSslDeleteConnection);
    add("hwrHV6Pprk4", sceSslDeleteSslConnection);
    add("iLKz4+ukLqk", sceSslDisableOption);
    add("-WqxBRAUVM4", sceSslDisableOptionInternal);
    add("w1+L-27nYas", sceSslDisableOptionInternalInsecure);
    add("PwsHbErG+e8", sceSslDisableVerifyOption);
    add("m-zPyAsIpco", sceSslEnableOption);
    add("g-zCwUKstEQ", sceSslEnableOptionInternal);
    add("po1X86mgHDU", sceSslEnableVerifyOption);
    add("qIvLs0gYxi0", sceSslFreeCaCerts);
    add("+DzXseDVkeI", sceSslFreeCaList);
    add("RwXD8grHZHM", sceSslFreeSslCertName);
    add("4O7+bRkRUe8", sceSslGetAlpnSelected);
    add("TDfQqO-gMbY", sceSslGetCaCerts);
    add("qOn+wm28wmA", sceSslGetCaList);
    add("brRtwGBu4A8", sceSslGetFingerprint);
    add("7whYpYfHP74", sceSslGetIssuerName);
    add("-PoIzr3PEk0", sceSslGetMemoryPoolStats);
    add("R1ePzopYPYM", sceSslGetNameEntryCount);
    add("7RBSTKGrmDA", sceSslGetNameEntryInfo);
    add("AzUipl-DpIw", sceSslGetNanoSSLModuleId);
    add("xHpt6+2pGYk", sceSslGetNotAfter);
    add("Eo0S65Jy28Q", sceSslGetNotBefore);
    add("-TbZc8pwPNc", sceSslGetPeerCert);
    add("kLB5aGoUJXg", sceSslGetPem);
    add("DOwXL+FQMEY", sceSslGetSerialNumber);
    add("0XcZknp7-Wc", sceSslGetSslError);
    add("dQReuBX9sD8", sceSslGetSubjectName);
    add("hdpVEUDFW3s", sceSslInit);
    add("Ab7+DH+gYyM", sceSslLoadCert);
    add("3-643mGVFJo", sceSslLoadRootCACert);
    add("jltWpVKtetg", sceSslRead);
    add("hi0veU3L2pU", sceSslRecv);
    add("50R2xYaYZwE", sceSslReuseConnection);
    add("p5bM5PPufFY", sceSslSend);
    add("TL86glUrmUw", sceSslSetAlpn);
    add("QWSxBzf6lAg", sceSslSetMinSslVersion);
    add("bKaEtQnoUuQ", sceSslSetSslVersion);
    add("E4a-ahM57QQ", sceSslSetVerifyCallback);
    add("0K1yQ6Lv-Yc", sceSslTerm);
    add("UQ+3Qu7v3cA", sceSslUnloadCert);
    add("iNjkt9Poblw", sceSslWrite);
    add("wcVuyTUr5ys", VLONG_freeVlongQueue);
    add("IuduYLwFh9c", Func_22E76E60BC0587D7);
    add("KPh5GncdOcc", Func_28F8791A771D39C7);
}

} // namespace Libraries::Ssl2
