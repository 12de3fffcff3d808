// The library's registration with the loader, and the exports it accepts without serving.
#include <cstdint>

#include "common/logging/log.h"
#include "core/libraries/np/np_utility/np_utility.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Np::NpUtility {

namespace {

struct Registration {
    const char* nid;
    std::uint64_t function;
    bool compat;
};

template <typename Function>
Registration Row(const char* nid, Function* function, bool compat = false) {
    return Registration{nid, reinterpret_cast<std::uint64_t>(function), compat};
}

// Accepted and ignored: no arguments are read, nothing is written.
#define UTILITY_STUB(name)                                                                         \
    std::int32_t name() {                                                                          \
        LOG_ERROR(Lib_NpUtility, "(STUBBED) called");                                              \
        return 0;                                                                                  \
    }

UTILITY_STUB(sceNpAppInfoIntAbortRequest)
UTILITY_STUB(sceNpAppInfoIntCheckAvailability)
UTILITY_STUB(sceNpAppInfoIntCheckAvailabilityA)
UTILITY_STUB(sceNpAppInfoIntCheckAvailabilityAll)
UTILITY_STUB(sceNpAppInfoIntCheckAvailabilityAllA)
UTILITY_STUB(sceNpAppInfoIntCheckServiceAvailability)
UTILITY_STUB(sceNpAppInfoIntCheckServiceAvailabilityA)
UTILITY_STUB(sceNpAppInfoIntCheckServiceAvailabilityAll)
UTILITY_STUB(sceNpAppInfoIntCheckServiceAvailabilityAllA)
UTILITY_STUB(sceNpAppInfoIntCreateRequest)
UTILITY_STUB(sceNpAppInfoIntDestroyRequest)
UTILITY_STUB(sceNpAppInfoIntFinalize)
UTILITY_STUB(sceNpAppInfoIntInitialize)
UTILITY_STUB(sceNpAppLaunchLink2IntAbortRequest)
UTILITY_STUB(sceNpAppLaunchLink2IntCreateRequest)
UTILITY_STUB(sceNpAppLaunchLink2IntDestroyRequest)
UTILITY_STUB(sceNpAppLaunchLink2IntFinalize)
UTILITY_STUB(sceNpAppLaunchLink2IntGetCompatibleTitleIdList)
UTILITY_STUB(sceNpAppLaunchLink2IntGetCompatibleTitleIdNum)
UTILITY_STUB(sceNpAppLaunchLink2IntInitialize)
UTILITY_STUB(sceNpAppLaunchLinkIntAbortRequest)
UTILITY_STUB(sceNpAppLaunchLinkIntCreateRequest)
UTILITY_STUB(sceNpAppLaunchLinkIntDestroyRequest)
UTILITY_STUB(sceNpAppLaunchLinkIntFinalize)
UTILITY_STUB(sceNpAppLaunchLinkIntGetCompatibleTitleIdList)
UTILITY_STUB(sceNpAppLaunchLinkIntGetCompatibleTitleIdNum)
UTILITY_STUB(sceNpAppLaunchLinkIntInitialize)
UTILITY_STUB(sceNpBandwidthTestAbort)
UTILITY_STUB(sceNpBandwidthTestDownloadOnlyInitStart)
UTILITY_STUB(sceNpBandwidthTestGetStatus)
UTILITY_STUB(sceNpBandwidthTestInitStart)
UTILITY_STUB(sceNpBandwidthTestInitStartDownload)
UTILITY_STUB(sceNpBandwidthTestInitStartUpload)
UTILITY_STUB(sceNpBandwidthTestShutdown)
UTILITY_STUB(sceNpBandwidthTestShutdownWithDetailedInfo)
UTILITY_STUB(sceNpBandwidthTestUploadOnlyInitStart)
UTILITY_STUB(sceNpLookupNetAbortRequest)
UTILITY_STUB(sceNpLookupNetCensorComment)
UTILITY_STUB(sceNpLookupNetConvertJidToNpId)
UTILITY_STUB(sceNpLookupNetConvertNpIdToJid)
UTILITY_STUB(sceNpLookupNetCreateRequest)
UTILITY_STUB(sceNpLookupNetCreateTitleCtx)
UTILITY_STUB(sceNpLookupNetDeleteRequest)
UTILITY_STUB(sceNpLookupNetDeleteTitleCtx)
UTILITY_STUB(sceNpLookupNetInit)
UTILITY_STUB(sceNpLookupNetInitWithFunctionPointer)
UTILITY_STUB(sceNpLookupNetInitWithMemoryPool)
UTILITY_STUB(sceNpLookupNetIsInit)
UTILITY_STUB(sceNpLookupNetNpId)
UTILITY_STUB(sceNpLookupNetSanitizeComment)
UTILITY_STUB(sceNpLookupNetSetTimeout)
UTILITY_STUB(sceNpLookupNetTerm)
UTILITY_STUB(sceNpServiceChecker2IntAbortRequest)
UTILITY_STUB(sceNpServiceChecker2IntCreateRequest)
UTILITY_STUB(sceNpServiceChecker2IntDestroyRequest)
UTILITY_STUB(sceNpServiceChecker2IntFinalize)
UTILITY_STUB(sceNpServiceChecker2IntGetServiceAvailability)
UTILITY_STUB(sceNpServiceChecker2IntGetServiceAvailabilityA)
UTILITY_STUB(sceNpServiceChecker2IntInitialize)
UTILITY_STUB(sceNpServiceChecker2IntIsSetServiceType)
UTILITY_STUB(sceNpServiceCheckerIntAbortRequest)
UTILITY_STUB(sceNpServiceCheckerIntCreateRequest)
UTILITY_STUB(sceNpServiceCheckerIntDestroyRequest)
UTILITY_STUB(sceNpServiceCheckerIntFinalize)
UTILITY_STUB(sceNpServiceCheckerIntGetAvailability)
UTILITY_STUB(sceNpServiceCheckerIntGetAvailabilityList)
UTILITY_STUB(sceNpServiceCheckerIntInitialize)
UTILITY_STUB(sceNpServiceCheckerIntIsCached)
UTILITY_STUB(sceNpTitleMetadataIntAbortRequest)
UTILITY_STUB(sceNpTitleMetadataIntCreateRequest)
UTILITY_STUB(sceNpTitleMetadataIntDeleteRequest)
UTILITY_STUB(sceNpTitleMetadataIntGetInfo)
UTILITY_STUB(sceNpTitleMetadataIntGetNpTitleId)
UTILITY_STUB(sceNpUtilityInit)
UTILITY_STUB(sceNpUtilityTerm)

#undef UTILITY_STUB

} // namespace

// Every export under "libSceNpUtility", then the three compat rows under their second name.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const Registration rows[] = {
        Row("eYz4v5Uek9U", sceNpLookupAbortRequest),
        Row("JA4+sS39GMs", sceNpLookupCreateAsyncRequest),
        Row("iQr9UxPHUFs", sceNpLookupCreateRequest),
        Row("8533Q+LU7EQ", sceNpLookupCreateTitleCtx, true),
        Row("vT9xhqPO6+0", sceNpLookupCreateTitleCtxA),
        Row("wLaxchvEEnk", sceNpLookupDeleteRequest),
        Row("mtqDK9zkoIE", sceNpLookupDeleteTitleCtx),
        Row("T6tnM1Uti4g", sceNpLookupNpId, true),
        Row("V4EVrruHuy8", sceNpLookupPollAsync),
        Row("0MV72WO7V34", sceNpLookupSetTimeout),
        Row("YX9dAus6baE", sceNpLookupWaitAsync),
        Row("rAOOqDAxBIk", sceNpWordFilterAbortRequest),
        Row("1dMndqL-QgE", sceNpWordFilterCensorComment),
        Row("IEB+vgVoQbw", sceNpWordFilterCreateAsyncRequest),
        Row("iCq5xW5KQW4", sceNpWordFilterCreateRequest),
        Row("r9BgI0PfJZg", sceNpWordFilterCreateTitleCtx, true),
        Row("6p9jvljuvsw", sceNpWordFilterCreateTitleCtxA),
        Row("PYFS1H70bDs", sceNpWordFilterDeleteRequest),
        Row("t0P5z5yuFPA", sceNpWordFilterDeleteTitleCtx),
        Row("ur5SShyG0dk", sceNpWordFilterPollAsync),
        Row("Jj4mkpFO2gE", sceNpWordFilterSanitizeComment),
        Row("Fa4dVWgmffk", sceNpWordFilterSetTimeout),
        Row("87ivWj5yKzg", sceNpWordFilterWaitAsync),
        Row("Y797Sw9-jqY", sceNpAppInfoIntAbortRequest),
        Row("UUhI+IUMrcE", sceNpAppInfoIntCheckAvailability),
        Row("ASonnwltwEk", sceNpAppInfoIntCheckAvailabilityA),
        Row("jXx0+2Wd1q8", sceNpAppInfoIntCheckAvailabilityAll),
        Row("f1OwQ7jdqn0", sceNpAppInfoIntCheckAvailabilityAllA),
        Row("1mfDBl40Dms", sceNpAppInfoIntCheckServiceAvailability),
        Row("XAmDowAQhFs", sceNpAppInfoIntCheckServiceAvailabilityA),
        Row("BaihFa8LBw0", sceNpAppInfoIntCheckServiceAvailabilityAll),
        Row("JcqdKidhuK0", sceNpAppInfoIntCheckServiceAvailabilityAllA),
        Row("cXpyESo49ko", sceNpAppInfoIntCreateRequest),
        Row("pRgpBtHx8P4", sceNpAppInfoIntDestroyRequest),
        Row("s9+zoKE8cBA", sceNpAppInfoIntFinalize),
        Row("l6Dl+2zlua0", sceNpAppInfoIntInitialize),
        Row("OHCO6MMFvdQ", sceNpAppLaunchLink2IntAbortRequest),
        Row("B6IXdHGBL-g", sceNpAppLaunchLink2IntCreateRequest),
        Row("0H0JBpVp03o", sceNpAppLaunchLink2IntDestroyRequest),
        Row("FWonlDV6d5k", sceNpAppLaunchLink2IntFinalize),
        Row("PdYx470F6B8", sceNpAppLaunchLink2IntGetCompatibleTitleIdList),
        Row("tesM6ViaX6M", sceNpAppLaunchLink2IntGetCompatibleTitleIdNum),
        Row("DK6xpBP1gxw", sceNpAppLaunchLink2IntInitialize),
        Row("AQV4A8YFx44", sceNpAppLaunchLinkIntAbortRequest),
        Row("9YhwG4DhwtU", sceNpAppLaunchLinkIntCreateRequest),
        Row("-8Wn4YKZLMM", sceNpAppLaunchLinkIntDestroyRequest),
        Row("TnQqJsyek5o", sceNpAppLaunchLinkIntFinalize),
        Row("GB7Fhk5SUaA", sceNpAppLaunchLinkIntGetCompatibleTitleIdList),
        Row("X4elOoiAtB4", sceNpAppLaunchLinkIntGetCompatibleTitleIdNum),
        Row("1F4yweQoqgg", sceNpAppLaunchLinkIntInitialize),
        Row("kvdMF48mB3Y", sceNpBandwidthTestAbort),
        Row("DWWW02MbKdk", sceNpBandwidthTestDownloadOnlyInitStart),
        Row("BYIZGKm6bO4", sceNpBandwidthTestGetStatus),
        Row("jktww3yJXnc", sceNpBandwidthTestInitStart),
        Row("hqzi1IHdQQQ", sceNpBandwidthTestInitStartDownload),
        Row("mA0zsbqm+kA", sceNpBandwidthTestInitStartUpload),
        Row("pLr1fEQS1z8", sceNpBandwidthTestShutdown),
        Row("tyArYWj+1QE", sceNpBandwidthTestShutdownWithDetailedInfo),
        Row("oXOyqxO8dX8", sceNpBandwidthTestUploadOnlyInitStart),
        Row("1O96muPzhgU", sceNpLookupNetAbortRequest),
        Row("N0iF180VjGk", sceNpLookupNetCensorComment),
        Row("UI5t6Rx6s5I", sceNpLookupNetConvertJidToNpId),
        Row("ieROYX4vspk", sceNpLookupNetConvertNpIdToJid),
        Row("KUIRsku7EPk", sceNpLookupNetCreateRequest),
        Row("8DPEdJh9RkE", sceNpLookupNetCreateTitleCtx),
        Row("HL-venrRcnQ", sceNpLookupNetDeleteRequest),
        Row("dxpUx7z9StY", sceNpLookupNetDeleteTitleCtx),
        Row("zVZE+fAhgFY", sceNpLookupNetInit),
        Row("DiUk6-mq--0", sceNpLookupNetInitWithFunctionPointer),
        Row("cpnwZeVIq8E", sceNpLookupNetInitWithMemoryPool),
        Row("ZXlTj9RRCFo", sceNpLookupNetIsInit),
        Row("2nEVmFiV6OI", sceNpLookupNetNpId),
        Row("jJH2P7KA4XU", sceNpLookupNetSanitizeComment),
        Row("NWtf77WCXJs", sceNpLookupNetSetTimeout),
        Row("Dbd5BY0QjG0", sceNpLookupNetTerm),
        Row("Kq+ftR9LHlE", sceNpServiceChecker2IntAbortRequest),
        Row("IG1Kd+k6U3s", sceNpServiceChecker2IntCreateRequest),
        Row("hBsBswrAiGM", sceNpServiceChecker2IntDestroyRequest),
        Row("cvZrmlSlwn8", sceNpServiceChecker2IntFinalize),
        Row("aUgLCb3pSOo", sceNpServiceChecker2IntGetServiceAvailability),
        Row("Yp2yK5YXb78", sceNpServiceChecker2IntGetServiceAvailabilityA),
        Row("-Afi-JoRZ-U", sceNpServiceChecker2IntInitialize),
        Row("ukBq62OPAYA", sceNpServiceChecker2IntIsSetServiceType),
        Row("waeEzwwYfZY", sceNpServiceCheckerIntAbortRequest),
        Row("YLXt-vGw4Kg", sceNpServiceCheckerIntCreateRequest),
        Row("85ZWdzWYgas", sceNpServiceCheckerIntDestroyRequest),
        Row("LSQ3xApEoxY", sceNpServiceCheckerIntFinalize),
        Row("wIX00Brskoc", sceNpServiceCheckerIntGetAvailability),
        Row("MjOFdwXYRKY", sceNpServiceCheckerIntGetAvailabilityList),
        Row("rT9Yk55JGho", sceNpServiceCheckerIntInitialize),
        Row("az7fl9snOqw", sceNpServiceCheckerIntIsCached),
        Row("rei4kjOSiyc", sceNpTitleMetadataIntAbortRequest),
        Row("A1XQslLAA-Y", sceNpTitleMetadataIntCreateRequest),
        Row("tynva-9jrtI", sceNpTitleMetadataIntDeleteRequest),
        Row("-McDhX8tnWE", sceNpTitleMetadataIntGetInfo),
        Row("LXHkrCV453o", sceNpTitleMetadataIntGetNpTitleId),
        Row("W6iWw8aUQtA", sceNpUtilityInit),
        Row("M5Jyo9TKYPI", sceNpUtilityTerm),
    };
    for (const Registration& row : rows) {
        sym->AddSymbol(row.nid, "libSceNpUtility", 1, "libSceNpUtility", row.function,
                       Core::Loader::SymbolType::Function);
    }
    for (const Registration& row : rows) {
        if (row.compat) {
            sym->AddSymbol(row.nid, "libSceNpUtilityCompat", 1, "libSceNpUtility", row.function,
                           Core::Loader::SymbolType::Function);
        }
    }
}

} // namespace Libraries::Np::NpUtility
