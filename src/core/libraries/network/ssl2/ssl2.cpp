/*
 * Answers the game's SSL imports with plain bookkeeping instead of encryption. sceSslGetCaCerts
 * allocates a one-entry list, records the entry's address in a set shared under a mutex, and
 * writes that address into the game's struct; sceSslFreeCaCerts takes an entry back only while the
 * set still holds it. The init counter stands apart: neither certificate call looks at it or at
 * the context id it is given. RegisterLib then ties every function here, stubs included, to the id
 * the game imports it by.
 */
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

// Goes up by one with each sceSslInit call; nothing here ever lowers it, so a number is not reused
// after sceSslTerm.
std::atomic<std::uint32_t> g_init_count{0};

// The entries handed out and not yet taken back: only these are ever freed, so a list the game
// made up, freed twice or changed cannot reach free.
std::mutex g_lists_mutex;
// Holds addresses only and is guarded by g_lists_mutex. Each pointer in it stands for one entry
// made with new plus one data block made with malloc; a list the game never gives back stays here
// until the process ends.
std::unordered_set<OrbisSslCertData*> g_handed_out;

// An array and not a pointer, so that sizeof gives the text's length with its ending zero: 5
// letters + 1 = 6 bytes, which is also the size the game reads in the entry.
constexpr char PlaceholderCert[] = "dummy";

} // namespace

// fetch_add returns the value before the addition, hence the + 1: the first call answers 1, the
// second 2. Relaxed order is enough because the number guards no other memory, and the atomic step
// alone keeps two threads from getting the same one. The pool size is only logged.
std::int32_t sceSslInit(std::uint64_t poolSize) {
    LOG_ERROR(Lib_Ssl2, "(DUMMY) called poolSize = {}", poolSize);
    return static_cast<std::int32_t>(g_init_count.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::int32_t sceSslGetCaCerts(std::int32_t, OrbisSslCaCerts* caCerts) {
    LOG_ERROR(Lib_Ssl2, "(DUMMY) called");
    // The check spans the whole struct, as all three of its fields are written at the end.
    if (caCerts == nullptr || !Core::GuestCanWrite(caCerts, sizeof(*caCerts))) {
        return InvalidArgument;
    }
    // Both allocations report failure with a null pointer instead of an exception. The pairing
    // matters to whoever frees them: data belongs to free, the entry to delete.
    auto* data = static_cast<std::uint8_t*>(std::malloc(sizeof(PlaceholderCert)));
    auto* entry = new (std::nothrow) OrbisSslCertData{data, sizeof(PlaceholderCert)};
    // Either one may have succeeded when the other failed. free and delete both accept null, so
    // one cleanup covers each case, and the game's struct has not been touched yet.
    if (data == nullptr || entry == nullptr) {
        LOG_ERROR(Lib_Ssl2, "out of memory for the placeholder list");
        std::free(data);
        delete entry;
        return InvalidArgument;
    }
    std::memcpy(data, PlaceholderCert, sizeof(PlaceholderCert));
    {
        // Recorded before the game sees the pointer, so an entry that comes back is already known.
        std::scoped_lock lock{g_lists_mutex};
        g_handed_out.insert(entry);
    }
    // The count of 1 is part of the contract: sceSslFreeCaCerts refuses the list if the struct
    // comes back with another number.
    caCerts->certs = entry;
    caCerts->count = 1;
    caCerts->reserved = nullptr;
    return 0;
}

std::int32_t sceSslFreeCaCerts(std::int32_t, OrbisSslCaCerts* caCerts) {
    LOG_ERROR(Lib_Ssl2, "(DUMMY) called");
    // Read access is enough, since the struct is not changed here. Its certs pointer keeps the old
    // address after a successful call.
    if (caCerts == nullptr || !Core::GuestCanRead(caCerts, sizeof(*caCerts))) {
        return InvalidArgument;
    }
    OrbisSslCertData* const entry = caCerts->certs;
    // A struct without a list has nothing to free and counts as success, whatever its count says.
    if (entry == nullptr) {
        return 0;
    }
    {
        // Lookup and removal share one lock, so of two threads returning the same entry just one
        // gets through. The game's pointer is compared by address and not followed until it has
        // been found.
        std::scoped_lock lock{g_lists_mutex};
        const auto found = g_handed_out.find(entry);
        // A wrong count leaves the entry in the set, so a later call with count 1 can still free
        // it.
        if (found == g_handed_out.end() || caCerts->count != 1) {
            LOG_ERROR(Lib_Ssl2, "certs={} count={} is no list handed out: left alone",
                      fmt::ptr(entry), caCerts->count);
            return InvalidArgument;
        }
        // Removed before the memory is released: otherwise another thread could be given the same
        // address for a new list, and this erase would then strike out that new entry.
        g_handed_out.erase(found);
    }
    std::free(entry->data);
    delete entry;
    return 0;
}

// The CaList pair among these stubs is separate from the CaCerts pair above and does not touch the
// set of entries.
LIB_STUB(Lib_Ssl2, CA_MGMT_extractKeyBlobEx)
LIB_STUB(Lib_Ssl2, CA_MGMT_extractPublicKeyInfo)
LIB_STUB(Lib_Ssl2, CA_MGMT_freeKeyBlob)
LIB_STUB(Lib_Ssl2, CRYPTO_initAsymmetricKey)
LIB_STUB(Lib_Ssl2, CRYPTO_uninitAsymmetricKey)
LIB_STUB(Lib_Ssl2, RSA_verifySignature)
LIB_STUB(Lib_Ssl2, sceSslCheckRecvPending)
LIB_STUB(Lib_Ssl2, sceSslClose)
LIB_STUB(Lib_Ssl2, sceSslConnect)
LIB_STUB(Lib_Ssl2, sceSslCreateConnection)
LIB_STUB(Lib_Ssl2, sceSslCreateSslConnection)
LIB_STUB(Lib_Ssl2, sceSslDeleteConnection)
LIB_STUB(Lib_Ssl2, sceSslDeleteSslConnection)
LIB_STUB(Lib_Ssl2, sceSslDisableOption)
LIB_STUB(Lib_Ssl2, sceSslDisableOptionInternal)
LIB_STUB(Lib_Ssl2, sceSslDisableOptionInternalInsecure)
LIB_STUB(Lib_Ssl2, sceSslDisableVerifyOption)
LIB_STUB(Lib_Ssl2, sceSslEnableOption)
LIB_STUB(Lib_Ssl2, sceSslEnableOptionInternal)
LIB_STUB(Lib_Ssl2, sceSslEnableVerifyOption)
LIB_STUB(Lib_Ssl2, sceSslFreeCaList)
LIB_STUB(Lib_Ssl2, sceSslFreeSslCertName)
LIB_STUB(Lib_Ssl2, sceSslGetAlpnSelected)
LIB_STUB(Lib_Ssl2, sceSslGetCaList)
LIB_STUB(Lib_Ssl2, sceSslGetFingerprint)
LIB_STUB(Lib_Ssl2, sceSslGetIssuerName)
LIB_STUB(Lib_Ssl2, sceSslGetMemoryPoolStats)
LIB_STUB(Lib_Ssl2, sceSslGetNameEntryCount)
LIB_STUB(Lib_Ssl2, sceSslGetNameEntryInfo)
LIB_STUB(Lib_Ssl2, sceSslGetNanoSSLModuleId)
LIB_STUB(Lib_Ssl2, sceSslGetNotAfter)
LIB_STUB(Lib_Ssl2, sceSslGetNotBefore)
LIB_STUB(Lib_Ssl2, sceSslGetPeerCert)
LIB_STUB(Lib_Ssl2, sceSslGetPem)
LIB_STUB(Lib_Ssl2, sceSslGetSerialNumber)
LIB_STUB(Lib_Ssl2, sceSslGetSslError)
LIB_STUB(Lib_Ssl2, sceSslGetSubjectName)
LIB_STUB(Lib_Ssl2, sceSslLoadCert)
LIB_STUB(Lib_Ssl2, sceSslLoadRootCACert)
LIB_STUB(Lib_Ssl2, sceSslRead)
LIB_STUB(Lib_Ssl2, sceSslRecv)
LIB_STUB(Lib_Ssl2, sceSslReuseConnection)
LIB_STUB(Lib_Ssl2, sceSslSend)
LIB_STUB(Lib_Ssl2, sceSslSetAlpn)
LIB_STUB(Lib_Ssl2, sceSslSetMinSslVersion)
LIB_STUB(Lib_Ssl2, sceSslSetSslVersion)
LIB_STUB(Lib_Ssl2, sceSslSetVerifyCallback)
LIB_STUB(Lib_Ssl2, sceSslTerm)
LIB_STUB(Lib_Ssl2, sceSslUnloadCert)
LIB_STUB(Lib_Ssl2, sceSslWrite)
LIB_STUB(Lib_Ssl2, VLONG_freeVlongQueue)
LIB_STUB(Lib_Ssl2, Func_22E76E60BC0587D7)
LIB_STUB(Lib_Ssl2, Func_28F8791A771D39C7)

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Carries the resolver and the library name, so each line below needs only the import id and
    // the function.
    const LibExports add{sym, "libSceSsl"};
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
