#include "core/libraries/app_content/app_content.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/file_format/psf.h"
#include "core/file_sys/fs.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"
#include "core/libraries/system/systemservice.h"

namespace Libraries::AppContent {

namespace {

namespace fs = std::filesystem;

// A service id holds the title id of its add-ons at these characters.
constexpr std::size_t kServiceTitleOffset = 7;
constexpr std::size_t kServiceTitleLength = 9;

struct AddcontItem {
    std::uint32_t service_label = 0;
    std::string label; // at most kLabelLength characters
    std::uint32_t status = kStatusInstalled;
};

struct State {
    std::mutex mutex;
    bool initialized = false;
    std::uint32_t compiled_sdk_version = 0;
    std::string title_id;
    std::vector<fs::path> addon_folders;
    std::vector<AddcontItem> items;
};

State& TheState() {
    static State* const state = new State;
    return *state;
}

// What one add-on folder or archive says about itself.
enum class AddonCheck {
    Ok,
    NoBackend,
    NoParamSfo,
    InvalidParamSfo,
    NotAdditionalContent,
    MissingContentId,
    MalformedContentId,
};

struct AddonIdentity {
    bool has_category = false;
    std::string label;
};

// The label of a content id: what follows its first 20 characters, cut to the label field.
std::string LabelOf(std::string_view content_id) {
    return std::string(content_id.substr(kLabelOffset, kLabelLength));
}

// The game's label: at most kLabelLength characters up to its NUL.
std::string GameLabel(const OrbisAppContentAddcontLabel* label) {
    return std::string(label->data, strnlen(label->data, kLabelLength));
}

AddonCheck ReadAddon(const fs::path& entry, AddonIdentity* identity) {
    const std::shared_ptr<Core::FileSys::IBackend> backend =
        Core::FileSys::MntPoints::OpenBackend(entry, true);
    if (!backend) {
        return AddonCheck::NoBackend;
    }
    std::unique_ptr<Core::FileSys::IFile> file =
        backend->OpenFile("sce_sys/param.sfo", Common::FS::FileAccessMode::Read);
    if (!file) {
        return AddonCheck::NoParamSfo;
    }
    PSF sfo;
    if (!sfo.OpenFromIFile(std::move(file))) {
        return AddonCheck::InvalidParamSfo;
    }
    const std::optional<std::string_view> category = sfo.GetString("CATEGORY");
    if (category && !category->starts_with("ac")) {
        return AddonCheck::NotAdditionalContent;
    }
    const std::optional<std::string_view> content_id = sfo.GetString("CONTENT_ID");
    if (!content_id) {
        return AddonCheck::MissingContentId;
    }
    if (content_id->size() <= kLabelOffset) {
        return AddonCheck::MalformedContentId;
    }
    identity->has_category = category.has_value();
    identity->label = LabelOf(*content_id);
    return AddonCheck::Ok;
}

// The entries of a service folder, as the host lists them, that may hold an add-on: folders
// (links followed) and ".zar" archives.
std::vector<fs::path> AddonCandidates(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it{folder, ec}, end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code type_ec;
        if (fs::is_directory(path, type_ec) || path.extension() == ".zar") {
            found.push_back(path);
        }
    }
    return found;
}

// A title id made into a folder name must stay one plain component of the add-on folder.
bool IsPlainComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view{"/\0", 2}) == std::string_view::npos;
}

bool CanAddEntitlement(State& state, std::uint32_t service_label, const std::string& label) {
    if (state.items.size() >= kMaxAddcontItems) {
        LOG_ERROR(Lib_AppContent, "Too many entitlements, ignoring {}", label);
        return false;
    }
    return std::none_of(state.items.begin(), state.items.end(), [&](const AddcontItem& item) {
        return item.service_label == service_label && item.label == label;
    });
}

void LoadAddonFolder(State& state, const fs::path& folder, std::uint32_t service_label) {
    for (const fs::path& entry : AddonCandidates(folder)) {
        const std::string name = entry.filename().string();
        AddonIdentity identity;
        switch (ReadAddon(entry, &identity)) {
        case AddonCheck::NoBackend:
            continue;
        case AddonCheck::NoParamSfo:
            LOG_WARNING(Lib_AppContent, "Additional content {} has no param.sfo", name);
            continue;
        case AddonCheck::InvalidParamSfo:
            LOG_WARNING(Lib_AppContent, "Additional content {} has an invalid param.sfo", name);
            continue;
        case AddonCheck::NotAdditionalContent:
            LOG_WARNING(Lib_AppContent, "Additonal content {} is not additional content", name);
            continue;
        case AddonCheck::MissingContentId:
            LOG_WARNING(Lib_AppContent, "Additonal content {} param.sfo is missing CONTENT_ID",
                        name);
            continue;
        case AddonCheck::MalformedContentId:
            LOG_WARNING(Lib_AppContent, "Additonal content {} param.sfo has malformed CONTENT_ID",
                        name);
            continue;
        case AddonCheck::Ok:
            break;
        }
        LOG_INFO(Lib_AppContent, "Entitlement {} found for service_label {}", identity.label,
                 service_label);
        if (!CanAddEntitlement(state, service_label, identity.label)) {
            continue;
        }
        state.items.push_back({service_label, identity.label, kStatusInstalled});
    }
}

struct Service {
    std::uint32_t label;
    std::string id;
};

std::vector<Service> LinkedServices(const PSF& game) {
    std::vector<Service> services;
    if (const auto content_id = game.GetString("CONTENT_ID")) {
        const std::size_t dash = content_id->rfind('-');
        services.push_back(
            {0, std::string(dash == std::string_view::npos ? *content_id
                                                           : content_id->substr(0, dash))});
    }
    for (std::uint32_t n = 1; n < kServiceLabelCount; ++n) {
        const auto id = game.GetString(fmt::format("SERVICE_ID_ADDCONT_ADD_{}", n));
        if (id && !id->empty()) {
            LOG_INFO(Lib_AppContent, "Linked additional content service {} at slot {}", *id, n);
            services.push_back({n, std::string(*id)});
        }
    }
    return services;
}

std::optional<fs::path> ServiceFolder(const fs::path& root, const State& state,
                                      const Service& service) {
    std::string_view title = state.title_id;
    if (service.label != 0) {
        if (service.id.size() < kServiceTitleOffset + kServiceTitleLength) {
            return std::nullopt;
        }
        title = std::string_view{service.id}.substr(kServiceTitleOffset, kServiceTitleLength);
    }
    if (!IsPlainComponent(title)) {
        LOG_WARNING(Lib_AppContent, "Title id {} is no folder name, not scanned", title);
        return std::nullopt;
    }
    return root / title;
}

const AddcontItem* FindItem(const State& state, std::uint32_t service_label,
                            const std::string& label, std::size_t* position = nullptr) {
    for (std::size_t at = 0; at < state.items.size(); ++at) {
        const AddcontItem& item = state.items[at];
        if (item.service_label == service_label && item.label == label) {
            if (position != nullptr) {
                *position = at;
            }
            return &item;
        }
    }
    return nullptr;
}

// A call on one add-on holds the state's lock throughout; `wanted` is its label once the
// checks pass.
struct AddonCall {
    State& state;
    std::unique_lock<std::mutex> lock;
    std::int32_t refused = ORBIS_OK;
    std::string wanted;
};

AddonCall BeginAddonCall(std::uint32_t service_label, const OrbisAppContentAddcontLabel* label,
                         const void* out) {
    State& state = TheState();
    AddonCall call{state, std::unique_lock{state.mutex}, ORBIS_OK, {}};
    if (!state.initialized) {
        call.refused = ORBIS_APP_CONTENT_ERROR_NOT_INITIALIZED;
    } else if (service_label >= kServiceLabelCount || label == nullptr || out == nullptr) {
        call.refused = ORBIS_APP_CONTENT_ERROR_PARAMETER;
    } else {
        call.wanted = GameLabel(label);
    }
    return call;
}

void FillInfo(const AddcontItem& item, OrbisAppContentAddcontInfo* info) {
    std::memset(info->label, 0, sizeof(info->label));
    std::memcpy(info->label, item.label.data(), item.label.size());
    info->status = item.status;
}

// The folder or archive of a recorded add-on, in the folders the last scan went through.
std::optional<fs::path> FindAddon(const State& state, const std::string& label) {
    for (const fs::path& folder : state.addon_folders) {
        for (const fs::path& entry : AddonCandidates(folder)) {
            AddonIdentity identity;
            if (ReadAddon(entry, &identity) == AddonCheck::Ok && identity.has_category &&
                identity.label == label) {
                return entry;
            }
        }
    }
    return std::nullopt;
}

std::string MountPointText(const OrbisAppContentMountPoint* mount_point) {
    return std::string(mount_point->data, strnlen(mount_point->data, sizeof(mount_point->data)));
}

// The temporary data calls refuse alike before anything else.
std::int32_t CheckTemporaryDataCall(const OrbisAppContentMountPoint* mount_point) {
    State& state = TheState();
    {
        std::scoped_lock lk{state.mutex};
        if (!state.initialized) {
            return ORBIS_APP_CONTENT_ERROR_NOT_INITIALIZED;
        }
    }
    if (mount_point == nullptr) {
        return ORBIS_APP_CONTENT_ERROR_PARAMETER;
    }
    return ORBIS_OK;
}

} // namespace

std::int32_t sceAppContentInitialize(const void* init_param, void* boot_param) {
    (void)init_param;
    (void)boot_param;
    State& state = TheState();
    std::scoped_lock lk{state.mutex};
    if (state.compiled_sdk_version >= kSingleInitSdkVersion && state.initialized) {
        LOG_ERROR(Lib_AppContent, "Already initialized");
        return ORBIS_APP_CONTENT_ERROR_BUSY;
    }
    LOG_WARNING(Lib_AppContent, "(DUMMY) called");
    state.initialized = true;

    const fs::path root = EmulatorSettingsImpl::GetInstance()->GetAddonInstallDir();
    const PSF& game = PSF::Instance();
    const auto title_id = game.GetString("TITLE_ID");
    if (!title_id) {
        UNREACHABLE_MSG("Failed to get TITLE_ID");
    }
    state.title_id = std::string(*title_id);

    const std::vector<Service> services = LinkedServices(game);
    state.addon_folders.clear();
    state.items.clear();
    for (const Service& service : services) {
        if (root.empty()) {
            continue;
        }
        const std::optional<fs::path> folder = ServiceFolder(root, state, service);
        std::error_code ec;
        if (!folder || !fs::is_directory(*folder, ec)) {
            continue;
        }
        if (std::find(state.addon_folders.begin(), state.addon_folders.end(), *folder) ==
            state.addon_folders.end()) {
            state.addon_folders.push_back(*folder);
        }
        LoadAddonFolder(state, *folder, service.label);
    }
    if (!state.items.empty()) {
        auto event = std::make_unique<SystemService::OrbisSystemServiceEvent>();
        event->event_type = kEventAddcontInstalled;
        SystemService::PushSystemServiceEvent(*event);
    }
    return ORBIS_OK;
}

std::int32_t sceAppContentAppParamGetInt(std::uint32_t param_id, std::int32_t* value) {
    if (value == nullptr) {
        return ORBIS_APP_CONTENT_ERROR_PARAMETER;
    }
    if (param_id == 0 || param_id > 4) {
        LOG_ERROR(Lib_AppContent, " paramId = {} paramId is not valid", param_id);
        return ORBIS_APP_CONTENT_ERROR_PARAMETER;
    }
    const auto found = PSF::Instance().GetInteger(fmt::format("USER_DEFINED_PARAM_{}", param_id));
    *value = static_cast<std::int32_t>(found.value_or(0));
    return ORBIS_OK;
}

std::int32_t sceAppContentGetAddcontInfoList(std::uint32_t service_label,
                                             OrbisAppContentAddcontInfo* list,
                                             std::uint32_t list_num, std::uint32_t* hit_num) {
    LOG_INFO(Lib_AppContent, "called");
    State& state = TheState();
    std::scoped_lock lk{state.mutex};
    if (!state.initialized) {
        return ORBIS_APP_CONTENT_ERROR_NOT_INITIALIZED;
    }
    if (service_label >= kServiceLabelCount) {
        return ORBIS_APP_CONTENT_ERROR_PARAMETER;
    }
    const auto count = static_cast<std::uint32_t>(
        std::count_if(state.items.begin(), state.items.end(), [&](const AddcontItem& item) {
            return item.service_label == service_label;
        }));
    if (list == nullptr || list_num == 0) {
        if (hit_num == nullptr) {
            return ORBIS_APP_CONTENT_ERROR_PARAMETER;
        }
        *hit_num = count;
        return ORBIS_OK;
    }
    const std::uint32_t written = std::min(list_num, count);
    std::uint32_t at = 0;
    for (const AddcontItem& item : state.items) {
        if (at == written) {
            break;
        }
        if (item.service_label == service_label) {
            FillInfo(item, &list[at++]);
        }
    }
    if (hit_num != nullptr) {
        *hit_num = written;
    }
    return ORBIS_OK;
}

std::int32_t sceAppContentGetAddcontInfo(std::uint32_t service_label,
                                         const OrbisAppContentAddcontLabel* label,
                                         OrbisAppContentAddcontInfo* info) {
    LOG_INFO(Lib_AppContent, "called");
    const AddonCall call = BeginAddonCall(service_label, label, info);
    if (call.refused != ORBIS_OK) {
        return call.refused;
    }
    const AddcontItem* const item = FindItem(call.state, service_label, call.wanted);
    if (item == nullptr) {
        return ORBIS_APP_CONTENT_ERROR_DRM_NO_ENTITLEMENT;
    }
    LOG_INFO(Lib_AppContent, "found DLC {}", call.wanted);
    FillInfo(*item, info);
    return ORBIS_OK;
}

std::int32_t sceAppContentAddcontMount(std::uint32_t service_label,
                                       const OrbisAppContentAddcontLabel* label,
                                       OrbisAppContentMountPoint* mount_point) {
    LOG_INFO(Lib_AppContent, "called");
    const AddonCall call = BeginAddonCall(service_label, label, mount_point);
    if (call.refused != ORBIS_OK) {
        return call.refused;
    }
    State& state = call.state;
    const std::string& wanted = call.wanted;
    std::size_t position = 0;
    if (FindItem(state, service_label, wanted, &position) == nullptr) {
        return ORBIS_APP_CONTENT_ERROR_NOT_FOUND;
    }
    // The add-on may be gone since the scan: the game then gets no mount point at all.
    const std::optional<fs::path> addon = FindAddon(state, wanted);
    if (!addon) {
        LOG_ERROR(Lib_AppContent, "Additional content {} is no longer in the add-on folder",
                  wanted);
        return ORBIS_APP_CONTENT_ERROR_NOT_FOUND;
    }
    const std::string point = fmt::format("/addcont{}", position);
    auto* const mounts = Core::FileSys::MntPoints::GetInstance();
    const auto existing = mounts->FindMount(point);
    if (!existing || existing->mount != point) {
        std::string error;
        if (!mounts->TryMount(*addon, point, true, error)) {
            LOG_ERROR(Lib_AppContent, "Additional content {} cannot be mounted: {}", wanted, error);
            return ORBIS_APP_CONTENT_ERROR_NOT_FOUND;
        }
    }
    std::memset(mount_point->data, 0, sizeof(mount_point->data));
    std::memcpy(mount_point->data, point.data(), point.size());
    return ORBIS_OK;
}

std::int32_t sceAppContentAddcontUnmount(const OrbisAppContentMountPoint* mount_point) {
    State& state = TheState();
    {
        std::scoped_lock lk{state.mutex};
        if (!state.initialized) {
            LOG_ERROR(Lib_AppContent, "called before initialization");
            return ORBIS_APP_CONTENT_ERROR_NOT_INITIALIZED;
        }
    }
    if (mount_point == nullptr) {
        LOG_ERROR(Lib_AppContent, "mount_point is null");
        return ORBIS_APP_CONTENT_ERROR_PARAMETER;
    }
    const std::string point = MountPointText(mount_point);
    LOG_INFO(Lib_AppContent, "called, mount_point = {}", point);
    Core::FileSys::MntPoints::GetInstance()->Unmount(point);
    return ORBIS_OK;
}

std::int32_t sceAppContentTemporaryDataMount2(std::uint32_t option,
                                              OrbisAppContentMountPoint* mount_point) {
    if (const std::int32_t refused = CheckTemporaryDataCall(mount_point); refused != ORBIS_OK) {
        return refused;
    }
    LOG_WARNING(Lib_AppContent, "option = {}: no temporary data folder", option);
    return ORBIS_APP_CONTENT_ERROR_NOT_FOUND;
}

std::int32_t sceAppContentTemporaryDataMount(OrbisAppContentMountPoint* mount_point) {
    return sceAppContentTemporaryDataMount2(1, mount_point);
}

std::int32_t sceAppContentTemporaryDataUnmount(const OrbisAppContentMountPoint* mount_point) {
    if (const std::int32_t refused = CheckTemporaryDataCall(mount_point); refused != ORBIS_OK) {
        return refused;
    }
    const std::string point = MountPointText(mount_point);
    LOG_INFO(Lib_AppContent, "mountPoint = {}", point);
    Core::FileSys::MntPoints::GetInstance()->Unmount(point);
    return ORBIS_OK;
}

namespace {

// Both data folders answer the same fixed free space.
std::int32_t AnswerAvailableSpace(std::uint64_t* available_kb) {
    if (available_kb != nullptr) {
        *available_kb = kAvailableSpaceKb;
    }
    return ORBIS_OK;
}

} // namespace

std::int32_t sceAppContentDownloadDataGetAvailableSpaceKb(const void* mount_point,
                                                          std::uint64_t* available_kb) {
    (void)mount_point;
    LOG_ERROR(Lib_AppContent, "(STUBBED) called");
    return AnswerAvailableSpace(available_kb);
}

std::int32_t sceAppContentTemporaryDataGetAvailableSpaceKb(const void* mount_point,
                                                           std::uint64_t* available_kb) {
    (void)mount_point;
    LOG_ERROR(Lib_AppContent, "(STUBBED) called");
    return AnswerAvailableSpace(available_kb);
}

namespace Stubs {

LIB_STUB(Lib_AppContent, dummy)
LIB_STUB(Lib_AppContent, sceAppContentAddcontDelete)
LIB_STUB(Lib_AppContent, sceAppContentAddcontEnqueueDownload)
LIB_STUB(Lib_AppContent, sceAppContentAddcontEnqueueDownloadSp)
LIB_STUB(Lib_AppContent, sceAppContentAddcontShrink)
LIB_STUB(Lib_AppContent, sceAppContentAppParamGetString)
LIB_STUB(Lib_AppContent, sceAppContentDownload0Expand)
LIB_STUB(Lib_AppContent, sceAppContentDownload0Shrink)
LIB_STUB(Lib_AppContent, sceAppContentDownload1Expand)
LIB_STUB(Lib_AppContent, sceAppContentDownload1Shrink)
LIB_STUB(Lib_AppContent, sceAppContentDownloadDataFormat)
LIB_STUB(Lib_AppContent, sceAppContentGetAddcontDownloadProgress)
LIB_STUB(Lib_AppContent, sceAppContentGetRegion)
LIB_STUB(Lib_AppContent, sceAppContentRequestPatchInstall)
LIB_STUB(Lib_AppContent, sceAppContentSmallSharedDataFormat)
LIB_STUB(Lib_AppContent, sceAppContentSmallSharedDataGetAvailableSpaceKb)
LIB_STUB(Lib_AppContent, sceAppContentSmallSharedDataMount)
LIB_STUB(Lib_AppContent, sceAppContentSmallSharedDataUnmount)
LIB_STUB(Lib_AppContent, sceAppContentTemporaryDataFormat)
LIB_STUB(Lib_AppContent, Func_C59A36FF8D7C59DA)
LIB_STUB(Lib_AppContent, sceAppContentGetAddcontInfoListByIroTag)
LIB_STUB(Lib_AppContent, sceAppContentGetDownloadedStoreCountry)

} // namespace Stubs

void ResetForTests() {
    State& state = TheState();
    std::scoped_lock lk{state.mutex};
    state.initialized = false;
    state.compiled_sdk_version = 0;
    state.title_id.clear();
    state.addon_folders.clear();
    state.items.clear();
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    {
        std::uint32_t version = 0;
        ASSERT_MSG(Kernel::sceKernelGetCompiledSdkVersion(&version) == ORBIS_OK,
                   "Failed to get SDK version");
        State& state = TheState();
        std::scoped_lock lk{state.mutex};
        state.compiled_sdk_version = version;
    }
    using namespace Stubs;
    const auto in = [sym](const char* library, const char* module) {
        return LibExports{sym, library, 1, module};
    };
    const auto util = in("libSceAppContent", "libSceAppContentUtil");
    util("AS45QoYHjc4", dummy);
    util("ZiATpP9gEkA", sceAppContentAddcontDelete);
    util("7gxh+5QubhY", sceAppContentAddcontEnqueueDownload);
    util("TVM-aYIsG9k", sceAppContentAddcontEnqueueDownloadSp);
    util("VANhIWcqYak", sceAppContentAddcontMount);
    util("D3H+cjfzzFY", sceAppContentAddcontShrink);
    util("3rHWaV-1KC4", sceAppContentAddcontUnmount);
    util("99b82IKXpH4", sceAppContentAppParamGetInt);
    util("+OlXCu8qxUk", sceAppContentAppParamGetString);
    util("gpGZDB4ZlrI", sceAppContentDownload0Expand);
    util("S5eMvWnbbXg", sceAppContentDownload0Shrink);
    util("B5gVeVurdUA", sceAppContentDownload1Expand);
    util("kUeYucqnb7o", sceAppContentDownload1Shrink);
    util("CN7EbEV7MFU", sceAppContentDownloadDataFormat);
    util("Gl6w5i0JokY", sceAppContentDownloadDataGetAvailableSpaceKb);
    util("5bvvbUSiFs4", sceAppContentGetAddcontDownloadProgress);
    util("m47juOmH0VE", sceAppContentGetAddcontInfo);
    util("xnd8BJzAxmk", sceAppContentGetAddcontInfoList);
    util("74-1x3lyZK8", sceAppContentGetRegion);
    util("R9lA82OraNs", sceAppContentInitialize);
    util("bVtF7v2uqT0", sceAppContentRequestPatchInstall);
    util("9Gq5rOkWzNU", sceAppContentSmallSharedDataFormat);
    util("xhb-r8etmAA", sceAppContentSmallSharedDataGetAvailableSpaceKb);
    util("QuApZnMo9MM", sceAppContentSmallSharedDataMount);
    util("EqMtBHWu-5M", sceAppContentSmallSharedDataUnmount);
    util("a5N7lAG0y2Q", sceAppContentTemporaryDataFormat);
    util("SaKib2Ug0yI", sceAppContentTemporaryDataGetAvailableSpaceKb);
    util("7bOLX66Iz-U", sceAppContentTemporaryDataMount);
    util("buYbeLOGWmA", sceAppContentTemporaryDataMount2);
    util("bcolXMmp6qQ", sceAppContentTemporaryDataUnmount);
    in("libSceAppContentBundle", "libSceAppContent")("xZo2-418Wdo", Func_C59A36FF8D7C59DA);
    in("libSceAppContentIro", "libSceAppContent")("3wUaDTGmjcQ",
                                                  sceAppContentGetAddcontInfoListByIroTag);
    in("libSceAppContentSc", "libSceAppContent")("TCqT7kPuGx0",
                                                 sceAppContentGetDownloadedStoreCountry);
}

} // namespace Libraries::AppContent
