// Every export of the save-data library binds by the NID of its own name, once.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/save_data/savedata.h"
#include "core/loader/symbols_resolver.h"

namespace {

// Registers the save-data library with a fresh symbol resolver and compares the result with this
// list of export names. Each name is turned into its NID and looked up, and the record's version,
// type and address are checked. The total count and the set of distinct addresses then rule out
// surplus entries and shared functions. An export added to or removed from the library must be
// changed here as well.
constexpr const char* Exports[] = {
    "Func_02E4C4D201716422",
    "sceSaveDataAbort",
    "sceSaveDataBackup",
    "sceSaveDataBindPsnAccount",
    "sceSaveDataBindPsnAccountForSystemBackup",
    "sceSaveDataChangeDatabase",
    "sceSaveDataChangeInternal",
    "sceSaveDataCheckBackupData",
    "sceSaveDataCheckBackupDataForCdlg",
    "sceSaveDataCheckBackupDataInternal",
    "sceSaveDataCheckCloudData",
    "sceSaveDataCheckIpmiIfSize",
    "sceSaveDataCheckSaveDataBroken",
    "sceSaveDataCheckSaveDataVersion",
    "sceSaveDataCheckSaveDataVersionLatest",
    "sceSaveDataClearProgress",
    "sceSaveDataCopy5",
    "sceSaveDataCreateUploadData",
    "sceSaveDataDebug",
    "sceSaveDataDebugCleanMount",
    "sceSaveDataDebugCompiledSdkVersion",
    "sceSaveDataDebugCreateSaveDataRoot",
    "sceSaveDataDebugGetThreadId",
    "sceSaveDataDebugRemoveSaveDataRoot",
    "sceSaveDataDebugTarget",
    "sceSaveDataDelete",
    "sceSaveDataDelete5",
    "sceSaveDataDeleteAllUser",
    "sceSaveDataDeleteCloudData",
    "sceSaveDataDeleteUser",
    "sceSaveDataDirNameSearch",
    "sceSaveDataDirNameSearchInternal",
    "sceSaveDataDownload",
    "sceSaveDataGetAllSize",
    "sceSaveDataGetAppLaunchedUser",
    "sceSaveDataGetAutoUploadConditions",
    "sceSaveDataGetAutoUploadRequestInfo",
    "sceSaveDataGetAutoUploadSetting",
    "sceSaveDataGetBoundPsnAccountCount",
    "sceSaveDataGetClientThreadPriority",
    "sceSaveDataGetCloudQuotaInfo",
    "sceSaveDataGetDataBaseFilePath",
    "sceSaveDataGetEventInfo",
    "sceSaveDataGetEventResult",
    "sceSaveDataGetFormat",
    "sceSaveDataGetMountInfo",
    "sceSaveDataGetMountedSaveDataCount",
    "sceSaveDataGetParam",
    "sceSaveDataGetProgress",
    "sceSaveDataGetSaveDataCount",
    "sceSaveDataGetSaveDataMemory",
    "sceSaveDataGetSaveDataMemory2",
    "sceSaveDataGetSaveDataRootDir",
    "sceSaveDataGetSaveDataRootPath",
    "sceSaveDataGetSaveDataRootUsbPath",
    "sceSaveDataGetSavePoint",
    "sceSaveDataGetUpdatedDataCount",
    "sceSaveDataInitialize",
    "sceSaveDataInitialize2",
    "sceSaveDataInitialize3",
    "sceSaveDataInitializeForCdlg",
    "sceSaveDataIsDeletingUsbDb",
    "sceSaveDataIsMounted",
    "sceSaveDataLoadIcon",
    "sceSaveDataMount",
    "sceSaveDataMount2",
    "sceSaveDataMount5",
    "sceSaveDataMountInternal",
    "sceSaveDataMountSys",
    "sceSaveDataPromote5",
    "sceSaveDataRebuildDatabase",
    "sceSaveDataRegisterEventCallback",
    "sceSaveDataRestoreBackupData",
    "sceSaveDataRestoreBackupDataForCdlg",
    "sceSaveDataRestoreLoadSaveDataMemory",
    "sceSaveDataSaveIcon",
    "sceSaveDataSetAutoUploadSetting",
    "sceSaveDataSetEventInfo",
    "sceSaveDataSetParam",
    "sceSaveDataSetSaveDataLibraryUser",
    "sceSaveDataSetSaveDataMemory",
    "sceSaveDataSetSaveDataMemory2",
    "sceSaveDataSetupSaveDataMemory",
    "sceSaveDataSetupSaveDataMemory2",
    "sceSaveDataShutdownStart",
    "sceSaveDataSupportedFakeBrokenStatus",
    "sceSaveDataSyncCloudList",
    "sceSaveDataSyncSaveDataMemory",
    "sceSaveDataTerminate",
    "sceSaveDataTransferringMount",
    "sceSaveDataUmount",
    "sceSaveDataUmountSys",
    "sceSaveDataUmountWithBackup",
    "sceSaveDataUnregisterEventCallback",
    "sceSaveDataUpload",
};

TEST(SaveDataRegistration, EveryExportBindsByTheNidOfItsName) {
    Core::Loader::SymbolsResolver sym;
    Libraries::SaveData::RegisterLib(&sym);
    // Works together with the lookups below: they prove that each listed name is present, and the
    // equal count proves that nothing else was registered. It is an EXPECT, so on a mismatch the
    // loop still runs and can name the missing export.
    EXPECT_EQ(sym.Size(), std::size(Exports));
    // A set drops repeated addresses, so its final size is the number of different functions.
    std::set<std::uint64_t> functions;
    for (const char* name : Exports) {
        // The NID is computed from the name and not copied from a table, so an entry registered
        // under a wrong NID is not found.
        const auto* record =
            sym.FindSymbol(Core::AeroLib::NidFromName(name), "libSceSaveData", "libSceSaveData");
        // Has to stop the test, as the lines after it read through the pointer. The name is
        // printed because the loop gives no other hint of which export failed.
        ASSERT_NE(record, nullptr) << name;
        EXPECT_EQ(record->library_version, 1);
        EXPECT_EQ(record->type, Core::Loader::SymbolType::Function);
        functions.insert(record->virtual_address);
    }
    // One function each: every unserved export logs under its own name.
    EXPECT_EQ(functions.size(), std::size(Exports));
}

} // namespace
