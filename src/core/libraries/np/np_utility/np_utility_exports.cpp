// The library's registration with the loader, and the exports it accepts without serving.
#include <cstdint>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_stub_export.h"
#include "core/libraries/np/np_utility/np_utility.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Np::NpUtility {

namespace {

// Accepted and ignored: no arguments are read, nothing is written.
#define UTILITY_STUB(name) NP_STUB_EXPORT(Lib_NpUtility, name, 0)

// These stubs sit in an unnamed namespace, so a game reaches one only through its row in
// RegisterLib. An export therefore takes two edits: a line here and an add row below. A row
// without its stub does not compile, while a stub without its row compiles and stays unregistered.
// There are 75 stubs here and 75 rows for them, running from the sceNpAppInfoInt group to
// sceNpUtilityTerm.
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
    // This object ties the resolver to one library name, so each row below gives only an
    // identifier and a function. The identifier is written by hand and not derived from the
    // function name here; a mistyped one still compiles, but the function is then registered under
    // the wrong identifier.
    const LibExports add{sym, "libSceNpUtility"};
    // The first 23 rows are the served calls declared in np_utility.h: 11 for lookups, then 12 for
    // the word filter. Unlike the stubs, these functions take real arguments and work on contexts
    // and requests.
    add("eYz4v5Uek9U", sceNpLookupAbortRequest);
    // An asynchronous request hands its outcome back through the result pointer of
    // sceNpLookupPollAsync or sceNpLookupWaitAsync, so those two rows belong with this one.
    add("JA4+sS39GMs", sceNpLookupCreateAsyncRequest);
    add("iQr9UxPHUFs", sceNpLookupCreateRequest);
    add("8533Q+LU7EQ", sceNpLookupCreateTitleCtx);
    // The A form takes a user id where the plain form takes a pointer to an OrbisNpId. The two
    // parameters are not interchangeable, so each identifier must stay with its own function.
    add("vT9xhqPO6+0", sceNpLookupCreateTitleCtxA);
    add("wLaxchvEEnk", sceNpLookupDeleteRequest);
    add("mtqDK9zkoIE", sceNpLookupDeleteTitleCtx);
    add("T6tnM1Uti4g", sceNpLookupNpId);
    add("V4EVrruHuy8", sceNpLookupPollAsync);
    // The receive timeout is in microseconds, while the fallback bound is in milliseconds: a game
    // asking for the same wait as the fallback of 30000 ms would pass 30000000. The largest 32-bit
    // value, 2147483647, is about 35.8 minutes.
    add("0MV72WO7V34", sceNpLookupSetTimeout);
    add("YX9dAus6baE", sceNpLookupWaitAsync);
    // Word-filter ids come from a registry separate from the lookup one, so a request made by
    // sceNpLookupCreateRequest has to be aborted and deleted by the lookup rows, not by these.
    add("rAOOqDAxBIk", sceNpWordFilterAbortRequest);
    // This call has no output text, whereas sceNpWordFilterSanitizeComment also takes a buffer for
    // the resulting comment. Swapping the two identifiers would make a caller pass arguments in
    // the wrong positions.
    add("1dMndqL-QgE", sceNpWordFilterCensorComment);
    add("IEB+vgVoQbw", sceNpWordFilterCreateAsyncRequest);
    add("iCq5xW5KQW4", sceNpWordFilterCreateRequest);
    add("r9BgI0PfJZg", sceNpWordFilterCreateTitleCtx);
    add("6p9jvljuvsw", sceNpWordFilterCreateTitleCtxA);
    add("PYFS1H70bDs", sceNpWordFilterDeleteRequest);
    add("t0P5z5yuFPA", sceNpWordFilterDeleteTitleCtx);
    add("ur5SShyG0dk", sceNpWordFilterPollAsync);
    add("Jj4mkpFO2gE", sceNpWordFilterSanitizeComment);
    add("Fa4dVWgmffk", sceNpWordFilterSetTimeout);
    add("87ivWj5yKzg", sceNpWordFilterWaitAsync);
    // From here to sceNpUtilityTerm each row points at a stub. The stubs all come from the same
    // macro, so the compiler is unlikely to notice two swapped identifiers; compare the names by
    // eye.
    add("Y797Sw9-jqY", sceNpAppInfoIntAbortRequest);
    add("UUhI+IUMrcE", sceNpAppInfoIntCheckAvailability);
    add("ASonnwltwEk", sceNpAppInfoIntCheckAvailabilityA);
    add("jXx0+2Wd1q8", sceNpAppInfoIntCheckAvailabilityAll);
    add("f1OwQ7jdqn0", sceNpAppInfoIntCheckAvailabilityAllA);
    add("1mfDBl40Dms", sceNpAppInfoIntCheckServiceAvailability);
    add("XAmDowAQhFs", sceNpAppInfoIntCheckServiceAvailabilityA);
    add("BaihFa8LBw0", sceNpAppInfoIntCheckServiceAvailabilityAll);
    add("JcqdKidhuK0", sceNpAppInfoIntCheckServiceAvailabilityAllA);
    add("cXpyESo49ko", sceNpAppInfoIntCreateRequest);
    add("pRgpBtHx8P4", sceNpAppInfoIntDestroyRequest);
    add("s9+zoKE8cBA", sceNpAppInfoIntFinalize);
    add("l6Dl+2zlua0", sceNpAppInfoIntInitialize);
    // This group and the next have the same seven suffixes and differ only by the 2 in the name,
    // yet they are separate functions with separate identifiers.
    add("OHCO6MMFvdQ", sceNpAppLaunchLink2IntAbortRequest);
    add("B6IXdHGBL-g", sceNpAppLaunchLink2IntCreateRequest);
    add("0H0JBpVp03o", sceNpAppLaunchLink2IntDestroyRequest);
    add("FWonlDV6d5k", sceNpAppLaunchLink2IntFinalize);
    add("PdYx470F6B8", sceNpAppLaunchLink2IntGetCompatibleTitleIdList);
    // Nothing is written by the stub, so a count variable passed by the caller keeps the value it
    // had before the call.
    add("tesM6ViaX6M", sceNpAppLaunchLink2IntGetCompatibleTitleIdNum);
    add("DK6xpBP1gxw", sceNpAppLaunchLink2IntInitialize);
    add("AQV4A8YFx44", sceNpAppLaunchLinkIntAbortRequest);
    add("9YhwG4DhwtU", sceNpAppLaunchLinkIntCreateRequest);
    add("-8Wn4YKZLMM", sceNpAppLaunchLinkIntDestroyRequest);
    add("TnQqJsyek5o", sceNpAppLaunchLinkIntFinalize);
    add("GB7Fhk5SUaA", sceNpAppLaunchLinkIntGetCompatibleTitleIdList);
    add("X4elOoiAtB4", sceNpAppLaunchLinkIntGetCompatibleTitleIdNum);
    add("1F4yweQoqgg", sceNpAppLaunchLinkIntInitialize);
    // No measurement is started by any of the InitStart stubs, and the status and shutdown stubs
    // fill in no figures for the caller.
    add("kvdMF48mB3Y", sceNpBandwidthTestAbort);
    add("DWWW02MbKdk", sceNpBandwidthTestDownloadOnlyInitStart);
    add("BYIZGKm6bO4", sceNpBandwidthTestGetStatus);
    add("jktww3yJXnc", sceNpBandwidthTestInitStart);
    add("hqzi1IHdQQQ", sceNpBandwidthTestInitStartDownload);
    add("mA0zsbqm+kA", sceNpBandwidthTestInitStartUpload);
    add("pLr1fEQS1z8", sceNpBandwidthTestShutdown);
    add("tyArYWj+1QE", sceNpBandwidthTestShutdownWithDetailedInfo);
    add("oXOyqxO8dX8", sceNpBandwidthTestUploadOnlyInitStart);
    // Despite the similar names, these 16 rows do not lead to the lookup or word-filter functions
    // above: they create no entry in either registry, and the comment calls do not pass through
    // the filter.
    add("1O96muPzhgU", sceNpLookupNetAbortRequest);
    add("N0iF180VjGk", sceNpLookupNetCensorComment);
    add("UI5t6Rx6s5I", sceNpLookupNetConvertJidToNpId);
    add("ieROYX4vspk", sceNpLookupNetConvertNpIdToJid);
    add("KUIRsku7EPk", sceNpLookupNetCreateRequest);
    add("8DPEdJh9RkE", sceNpLookupNetCreateTitleCtx);
    add("HL-venrRcnQ", sceNpLookupNetDeleteRequest);
    add("dxpUx7z9StY", sceNpLookupNetDeleteTitleCtx);
    add("zVZE+fAhgFY", sceNpLookupNetInit);
    add("DiUk6-mq--0", sceNpLookupNetInitWithFunctionPointer);
    add("cpnwZeVIq8E", sceNpLookupNetInitWithMemoryPool);
    // The stubs keep no state, so the answer is the same before sceNpLookupNetInit, after it and
    // after sceNpLookupNetTerm.
    add("ZXlTj9RRCFo", sceNpLookupNetIsInit);
    add("2nEVmFiV6OI", sceNpLookupNetNpId);
    add("jJH2P7KA4XU", sceNpLookupNetSanitizeComment);
    add("NWtf77WCXJs", sceNpLookupNetSetTimeout);
    add("Dbd5BY0QjG0", sceNpLookupNetTerm);
    add("Kq+ftR9LHlE", sceNpServiceChecker2IntAbortRequest);
    add("IG1Kd+k6U3s", sceNpServiceChecker2IntCreateRequest);
    add("hBsBswrAiGM", sceNpServiceChecker2IntDestroyRequest);
    add("cvZrmlSlwn8", sceNpServiceChecker2IntFinalize);
    add("aUgLCb3pSOo", sceNpServiceChecker2IntGetServiceAvailability);
    add("Yp2yK5YXb78", sceNpServiceChecker2IntGetServiceAvailabilityA);
    add("-Afi-JoRZ-U", sceNpServiceChecker2IntInitialize);
    add("ukBq62OPAYA", sceNpServiceChecker2IntIsSetServiceType);
    add("waeEzwwYfZY", sceNpServiceCheckerIntAbortRequest);
    add("YLXt-vGw4Kg", sceNpServiceCheckerIntCreateRequest);
    add("85ZWdzWYgas", sceNpServiceCheckerIntDestroyRequest);
    add("LSQ3xApEoxY", sceNpServiceCheckerIntFinalize);
    add("wIX00Brskoc", sceNpServiceCheckerIntGetAvailability);
    add("MjOFdwXYRKY", sceNpServiceCheckerIntGetAvailabilityList);
    add("rT9Yk55JGho", sceNpServiceCheckerIntInitialize);
    add("az7fl9snOqw", sceNpServiceCheckerIntIsCached);
    add("rei4kjOSiyc", sceNpTitleMetadataIntAbortRequest);
    add("A1XQslLAA-Y", sceNpTitleMetadataIntCreateRequest);
    add("tynva-9jrtI", sceNpTitleMetadataIntDeleteRequest);
    add("-McDhX8tnWE", sceNpTitleMetadataIntGetInfo);
    add("LXHkrCV453o", sceNpTitleMetadataIntGetNpTitleId);
    // Initialization prepares nothing here, so the served lookup and filter calls cannot depend on
    // it having run, and sceNpUtilityTerm releases none of their contexts.
    add("W6iWw8aUQtA", sceNpUtilityInit);
    add("M5Jyo9TKYPI", sceNpUtilityTerm);
    // The second library name reuses identifiers already registered above, with the same functions
    // behind them. A context created through either name therefore lands in the same registry and
    // can be used through the other.
    const LibExports compat{sym, "libSceNpUtilityCompat", 1, "libSceNpUtility"};
    compat("8533Q+LU7EQ", sceNpLookupCreateTitleCtx);
    // The compat name has no row that creates a request, so the req_id passed here has to come
    // from a creation call registered under the main library.
    compat("T6tnM1Uti4g", sceNpLookupNpId);
    compat("r9BgI0PfJZg", sceNpWordFilterCreateTitleCtx);
}

} // namespace Libraries::Np::NpUtility
