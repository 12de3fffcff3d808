// The library's registration with the loader, and the exports it accepts without serving.
#include <cstdint>

#include "common/logging/log.h"
#include "core/libraries/np/np_export_rows.h"
#include "core/libraries/np/np_utility/np_utility.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Np::NpUtility {

namespace {

// Accepted and ignored: no arguments are read, nothing is written.
#define UTILITY_STUB(name) NP_STUB_EXPORT(Lib_NpUtility, name, 0)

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
    const ExportRow rows[] = {
        MakeExportRowByNid("eYz4v5Uek9U", sceNpLookupAbortRequest),
        MakeExportRowByNid("JA4+sS39GMs", sceNpLookupCreateAsyncRequest),
        MakeExportRowByNid("iQr9UxPHUFs", sceNpLookupCreateRequest),
        MakeExportRowByNid("8533Q+LU7EQ", sceNpLookupCreateTitleCtx, true),
        MakeExportRowByNid("vT9xhqPO6+0", sceNpLookupCreateTitleCtxA),
        MakeExportRowByNid("wLaxchvEEnk", sceNpLookupDeleteRequest),
        MakeExportRowByNid("mtqDK9zkoIE", sceNpLookupDeleteTitleCtx),
        MakeExportRowByNid("T6tnM1Uti4g", sceNpLookupNpId, true),
        MakeExportRowByNid("V4EVrruHuy8", sceNpLookupPollAsync),
        MakeExportRowByNid("0MV72WO7V34", sceNpLookupSetTimeout),
        MakeExportRowByNid("YX9dAus6baE", sceNpLookupWaitAsync),
        MakeExportRowByNid("rAOOqDAxBIk", sceNpWordFilterAbortRequest),
        MakeExportRowByNid("1dMndqL-QgE", sceNpWordFilterCensorComment),
        MakeExportRowByNid("IEB+vgVoQbw", sceNpWordFilterCreateAsyncRequest),
        MakeExportRowByNid("iCq5xW5KQW4", sceNpWordFilterCreateRequest),
        MakeExportRowByNid("r9BgI0PfJZg", sceNpWordFilterCreateTitleCtx, true),
        MakeExportRowByNid("6p9jvljuvsw", sceNpWordFilterCreateTitleCtxA),
        MakeExportRowByNid("PYFS1H70bDs", sceNpWordFilterDeleteRequest),
        MakeExportRowByNid("t0P5z5yuFPA", sceNpWordFilterDeleteTitleCtx),
        MakeExportRowByNid("ur5SShyG0dk", sceNpWordFilterPollAsync),
        MakeExportRowByNid("Jj4mkpFO2gE", sceNpWordFilterSanitizeComment),
        MakeExportRowByNid("Fa4dVWgmffk", sceNpWordFilterSetTimeout),
        MakeExportRowByNid("87ivWj5yKzg", sceNpWordFilterWaitAsync),
        MakeExportRowByNid("Y797Sw9-jqY", sceNpAppInfoIntAbortRequest),
        MakeExportRowByNid("UUhI+IUMrcE", sceNpAppInfoIntCheckAvailability),
        MakeExportRowByNid("ASonnwltwEk", sceNpAppInfoIntCheckAvailabilityA),
        MakeExportRowByNid("jXx0+2Wd1q8", sceNpAppInfoIntCheckAvailabilityAll),
        MakeExportRowByNid("f1OwQ7jdqn0", sceNpAppInfoIntCheckAvailabilityAllA),
        MakeExportRowByNid("1mfDBl40Dms", sceNpAppInfoIntCheckServiceAvailability),
        MakeExportRowByNid("XAmDowAQhFs", sceNpAppInfoIntCheckServiceAvailabilityA),
        MakeExportRowByNid("BaihFa8LBw0", sceNpAppInfoIntCheckServiceAvailabilityAll),
        MakeExportRowByNid("JcqdKidhuK0", sceNpAppInfoIntCheckServiceAvailabilityAllA),
        MakeExportRowByNid("cXpyESo49ko", sceNpAppInfoIntCreateRequest),
        MakeExportRowByNid("pRgpBtHx8P4", sceNpAppInfoIntDestroyRequest),
        MakeExportRowByNid("s9+zoKE8cBA", sceNpAppInfoIntFinalize),
        MakeExportRowByNid("l6Dl+2zlua0", sceNpAppInfoIntInitialize),
        MakeExportRowByNid("OHCO6MMFvdQ", sceNpAppLaunchLink2IntAbortRequest),
        MakeExportRowByNid("B6IXdHGBL-g", sceNpAppLaunchLink2IntCreateRequest),
        MakeExportRowByNid("0H0JBpVp03o", sceNpAppLaunchLink2IntDestroyRequest),
        MakeExportRowByNid("FWonlDV6d5k", sceNpAppLaunchLink2IntFinalize),
        MakeExportRowByNid("PdYx470F6B8", sceNpAppLaunchLink2IntGetCompatibleTitleIdList),
        MakeExportRowByNid("tesM6ViaX6M", sceNpAppLaunchLink2IntGetCompatibleTitleIdNum),
        MakeExportRowByNid("DK6xpBP1gxw", sceNpAppLaunchLink2IntInitialize),
        MakeExportRowByNid("AQV4A8YFx44", sceNpAppLaunchLinkIntAbortRequest),
        MakeExportRowByNid("9YhwG4DhwtU", sceNpAppLaunchLinkIntCreateRequest),
        MakeExportRowByNid("-8Wn4YKZLMM", sceNpAppLaunchLinkIntDestroyRequest),
        MakeExportRowByNid("TnQqJsyek5o", sceNpAppLaunchLinkIntFinalize),
        MakeExportRowByNid("GB7Fhk5SUaA", sceNpAppLaunchLinkIntGetCompatibleTitleIdList),
        MakeExportRowByNid("X4elOoiAtB4", sceNpAppLaunchLinkIntGetCompatibleTitleIdNum),
        MakeExportRowByNid("1F4yweQoqgg", sceNpAppLaunchLinkIntInitialize),
        MakeExportRowByNid("kvdMF48mB3Y", sceNpBandwidthTestAbort),
        MakeExportRowByNid("DWWW02MbKdk", sceNpBandwidthTestDownloadOnlyInitStart),
        MakeExportRowByNid("BYIZGKm6bO4", sceNpBandwidthTestGetStatus),
        MakeExportRowByNid("jktww3yJXnc", sceNpBandwidthTestInitStart),
        MakeExportRowByNid("hqzi1IHdQQQ", sceNpBandwidthTestInitStartDownload),
        MakeExportRowByNid("mA0zsbqm+kA", sceNpBandwidthTestInitStartUpload),
        MakeExportRowByNid("pLr1fEQS1z8", sceNpBandwidthTestShutdown),
        MakeExportRowByNid("tyArYWj+1QE", sceNpBandwidthTestShutdownWithDetailedInfo),
        MakeExportRowByNid("oXOyqxO8dX8", sceNpBandwidthTestUploadOnlyInitStart),
        MakeExportRowByNid("1O96muPzhgU", sceNpLookupNetAbortRequest),
        MakeExportRowByNid("N0iF180VjGk", sceNpLookupNetCensorComment),
        MakeExportRowByNid("UI5t6Rx6s5I", sceNpLookupNetConvertJidToNpId),
        MakeExportRowByNid("ieROYX4vspk", sceNpLookupNetConvertNpIdToJid),
        MakeExportRowByNid("KUIRsku7EPk", sceNpLookupNetCreateRequest),
        MakeExportRowByNid("8DPEdJh9RkE", sceNpLookupNetCreateTitleCtx),
        MakeExportRowByNid("HL-venrRcnQ", sceNpLookupNetDeleteRequest),
        MakeExportRowByNid("dxpUx7z9StY", sceNpLookupNetDeleteTitleCtx),
        MakeExportRowByNid("zVZE+fAhgFY", sceNpLookupNetInit),
        MakeExportRowByNid("DiUk6-mq--0", sceNpLookupNetInitWithFunctionPointer),
        MakeExportRowByNid("cpnwZeVIq8E", sceNpLookupNetInitWithMemoryPool),
        MakeExportRowByNid("ZXlTj9RRCFo", sceNpLookupNetIsInit),
        MakeExportRowByNid("2nEVmFiV6OI", sceNpLookupNetNpId),
        MakeExportRowByNid("jJH2P7KA4XU", sceNpLookupNetSanitizeComment),
        MakeExportRowByNid("NWtf77WCXJs", sceNpLookupNetSetTimeout),
        MakeExportRowByNid("Dbd5BY0QjG0", sceNpLookupNetTerm),
        MakeExportRowByNid("Kq+ftR9LHlE", sceNpServiceChecker2IntAbortRequest),
        MakeExportRowByNid("IG1Kd+k6U3s", sceNpServiceChecker2IntCreateRequest),
        MakeExportRowByNid("hBsBswrAiGM", sceNpServiceChecker2IntDestroyRequest),
        MakeExportRowByNid("cvZrmlSlwn8", sceNpServiceChecker2IntFinalize),
        MakeExportRowByNid("aUgLCb3pSOo", sceNpServiceChecker2IntGetServiceAvailability),
        MakeExportRowByNid("Yp2yK5YXb78", sceNpServiceChecker2IntGetServiceAvailabilityA),
        MakeExportRowByNid("-Afi-JoRZ-U", sceNpServiceChecker2IntInitialize),
        MakeExportRowByNid("ukBq62OPAYA", sceNpServiceChecker2IntIsSetServiceType),
        MakeExportRowByNid("waeEzwwYfZY", sceNpServiceCheckerIntAbortRequest),
        MakeExportRowByNid("YLXt-vGw4Kg", sceNpServiceCheckerIntCreateRequest),
        MakeExportRowByNid("85ZWdzWYgas", sceNpServiceCheckerIntDestroyRequest),
        MakeExportRowByNid("LSQ3xApEoxY", sceNpServiceCheckerIntFinalize),
        MakeExportRowByNid("wIX00Brskoc", sceNpServiceCheckerIntGetAvailability),
        MakeExportRowByNid("MjOFdwXYRKY", sceNpServiceCheckerIntGetAvailabilityList),
        MakeExportRowByNid("rT9Yk55JGho", sceNpServiceCheckerIntInitialize),
        MakeExportRowByNid("az7fl9snOqw", sceNpServiceCheckerIntIsCached),
        MakeExportRowByNid("rei4kjOSiyc", sceNpTitleMetadataIntAbortRequest),
        MakeExportRowByNid("A1XQslLAA-Y", sceNpTitleMetadataIntCreateRequest),
        MakeExportRowByNid("tynva-9jrtI", sceNpTitleMetadataIntDeleteRequest),
        MakeExportRowByNid("-McDhX8tnWE", sceNpTitleMetadataIntGetInfo),
        MakeExportRowByNid("LXHkrCV453o", sceNpTitleMetadataIntGetNpTitleId),
        MakeExportRowByNid("W6iWw8aUQtA", sceNpUtilityInit),
        MakeExportRowByNid("M5Jyo9TKYPI", sceNpUtilityTerm),
    };
    RegisterExportRows(sym, rows, "libSceNpUtility", "libSceNpUtilityCompat", "libSceNpUtility");
}

} // namespace Libraries::Np::NpUtility
