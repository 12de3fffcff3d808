#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/libraries/qln_photo/photo_fixture.h"
#include "core/libraries/qln_photo/photo_gallery.h"
#include "core/libraries/qln_photo/qln_photo.h"
#include "core/loader/symbols_resolver.h"

namespace {

using namespace Libraries::QlnPhoto;
namespace fs = std::filesystem;

constexpr std::size_t RecordBytes = 2400;

struct Value {
    std::int32_t type;
    std::int32_t pad;
    std::uint64_t id;
};
struct Condition {
    std::int32_t a, b;
    const Value* value;
};
struct Query {
    const Condition* conditions;
    std::int32_t count;
};
struct MetadataValue {
    std::uint32_t size;
    std::uint32_t pad;
    char* buffer;
};

class Content : public PhotoTest::GalleryTest {
protected:
    void SetUp() override {
        GalleryTest::SetUp();
        fs::create_directories(Folder());
        for (const char* name : {"20240101_000000_001", "20240101_000000_002"}) {
            Touch(Folder() / (std::string(name) + ".jpg"));
        }
        Gallery::Setup();
    }
    // A saved photo exported with a title; its name.
    std::string Export(const std::string& title) {
        EXPECT_TRUE(Gallery::Save("jpeg", 4));
        std::vector<char> params(600, 0);
        std::memcpy(params.data() + 257, title.data(), std::min<std::size_t>(title.size(), 343));
        char name[64];
        EXPECT_EQ(sceContentExportFromData(nullptr, params.data(), nullptr, nullptr, nullptr, name,
                                           sizeof(name)),
                  0);
        return name;
    }
    std::string Text(const std::vector<std::uint8_t>& records, std::size_t at) {
        return reinterpret_cast<const char*>(records.data() + at);
    }
};

TEST_F(Content, ExportTakesThePendingPhotoOnce) {
    EXPECT_EQ(ExportPending(nullptr, nullptr, 0), NoPhotoToExport);
    EXPECT_TRUE(LoggedContains("No photo to export"));
    GalleryDetail::SetTime(1710528302);
    ASSERT_TRUE(Gallery::Save("one", 3));
    ASSERT_TRUE(Gallery::Save("two", 3));
    char out[8];
    std::memset(out, 'z', sizeof(out));
    ASSERT_EQ(sceContentExportFromDataWithThumbnail(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    out, sizeof(out)),
              0);
    EXPECT_EQ(std::string(out), "2024031") << "cut to the buffer";
    EXPECT_EQ(Gallery::Count(), 3u) << "the second only";
    EXPECT_EQ(ExportPending(nullptr, out, sizeof(out)), NoPhotoToExport);
    // A null name buffer or size 0 still exports.
    ASSERT_TRUE(Gallery::Save("three", 5));
    EXPECT_EQ(ExportPending(nullptr, out, 0), 0);
    EXPECT_EQ(Gallery::Count(), 4u);
    EXPECT_TRUE(LoggedContains("Exported photo "));
}

TEST_F(Content, SearchRecordsAndTheOnePhotoQuery) {
    std::uint32_t count = 99;
    std::uint64_t second = 99;
    EXPECT_EQ(sceContentSearchGetNumOfContent(nullptr, nullptr, &count, &second), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(second, 0u);
    std::uint32_t index = 5;
    EXPECT_EQ(sceContentSearchGetMyApplicationIndex(&index), 0);
    EXPECT_EQ(index, 0u);
    std::vector<std::uint8_t> records(3 * RecordBytes, 0xCC);
    std::uint64_t found = 0, extra = 7;
    ASSERT_EQ(sceContentSearchSearchContent(nullptr, 0, nullptr, nullptr, 0, 10, &found,
                                            records.data(), &extra),
              0);
    EXPECT_EQ(found, 2u);
    EXPECT_EQ(extra, 0u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t r = i * RecordBytes;
        std::uint64_t id;
        std::uint32_t one;
        std::memcpy(&id, records.data() + r, 8);
        std::memcpy(&one, records.data() + r + 12, 4);
        EXPECT_EQ(id, Gallery::FirstId + i);
        EXPECT_EQ(one, 1u);
        const std::string name = "20240101_000000_00" + std::to_string(i + 1);
        EXPECT_EQ(Text(records, r + 24), "/screenshot/" + name + ".jpg");
        EXPECT_EQ(Text(records, r + 1323), "/screenshot/" + name + ".jpg");
        EXPECT_EQ(Text(records, r + 1060), name);
        for (const auto& [from, to] :
             {std::pair{8, 12}, std::pair{16, 24}, std::pair{2348, 2400}}) {
            for (int b = from; b < to; ++b) {
                ASSERT_EQ(records[r + b], 0) << b;
            }
        }
    }
    EXPECT_EQ(records[2 * RecordBytes], 0xCC) << "only the records found";

    const Value value{8, 0, Gallery::FirstId + 1};
    const Condition condition{1, 0, &value};
    const Query query{&condition, 1};
    ASSERT_EQ(sceContentSearchSearchContent(&query, 1, nullptr, nullptr, 0, 1, &found,
                                            records.data(), nullptr),
              0);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(Text(records, 1060), "20240101_000000_002");
    found = 42;
    EXPECT_EQ(sceContentSearchSearchContent(&query, 1, nullptr, nullptr, 1, 5, &found,
                                            records.data(), nullptr),
              SearchFailed);
    EXPECT_EQ(found, 42u) << "nothing written";
    // Another kind, or an id no listing gave, is no one-photo query.
    ASSERT_EQ(sceContentSearchSearchContent(&query, 2, nullptr, nullptr, 1, 5, &found,
                                            records.data(), nullptr),
              0);
    EXPECT_EQ(found, 1u);
    for (const auto [start, max] : {std::pair{2u, 1u}, std::pair{0u, 0u}, std::pair{9u, 9u}}) {
        EXPECT_EQ(sceContentSearchSearchContent(nullptr, 0, nullptr, nullptr, start, max, &found,
                                                records.data(), nullptr),
                  SearchFailed);
    }
    EXPECT_EQ(sceContentSearchSearchContent(nullptr, 0, nullptr, nullptr, 0, 1, nullptr,
                                            records.data(), nullptr),
              SearchFailed);
    EXPECT_EQ(
        sceContentSearchSearchContent(nullptr, 0, nullptr, nullptr, 0, 1, &found, nullptr, nullptr),
        SearchFailed);
}

TEST_F(Content, CommentsAndDeletes) {
    char buffer[8];
    MetadataValue value{sizeof(buffer), 0, buffer};
    std::memset(buffer, 'q', sizeof(buffer));
    EXPECT_EQ(sceContentSearchGetMetadataValue(1, "comment", &value), 0);
    EXPECT_EQ(std::string(buffer), "") << "no title this run";
    const std::string long_title(300, 'T');
    const std::string name = Export("Sunset over the bay");
    Export(long_title);
    const auto page = Gallery::List(0, 10);
    ASSERT_EQ(page.size(), 4u);
    std::uint32_t handle = 0;
    EXPECT_EQ(sceContentSearchOpenMetadataByContentId(page[2].id, &handle), 0);
    EXPECT_EQ(handle, 1u);
    ASSERT_EQ(page[2].name, name);
    EXPECT_EQ(sceContentSearchGetMetadataValue(handle, "comment", &value), 0);
    EXPECT_EQ(std::string(buffer, 8), std::string("Sunset \0", 8));
    std::memset(buffer, 'q', sizeof(buffer));
    EXPECT_EQ(sceContentSearchGetMetadataValue(handle, "comments", &value), 0);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    // The 300-character title keeps 256.
    std::vector<char> wide(400, 'q');
    MetadataValue big{400, 0, wide.data()};
    sceContentSearchOpenMetadataByContentId(page[3].id, nullptr);
    EXPECT_EQ(sceContentSearchGetMetadataValue(0, "comment", &big), 0);
    EXPECT_EQ(std::string(wide.data()), std::string(256, 'T'));
    EXPECT_EQ(wide[257], 'q') << "257 bytes at most";
    // A photo without a title gives the last title.
    sceContentSearchOpenMetadataByContentId(page[0].id, nullptr);
    EXPECT_EQ(sceContentSearchGetMetadataValue(0, "comment", &big), 0);
    EXPECT_EQ(std::string(wide.data()), std::string(256, 'T'));
    MetadataValue empty{0, 0, buffer};
    EXPECT_EQ(sceContentSearchGetMetadataValue(0, "comment", &empty), SearchFailed);
    EXPECT_EQ(sceContentSearchGetMetadataValue(0, "comment", nullptr), SearchFailed);

    EXPECT_EQ(sceContentDeleteById(page[2].id), 0);
    EXPECT_FALSE(fs::exists(Gallery::PhotoPath(name)));
    EXPECT_EQ(sceContentDeleteById(page[2].id), 0);
    EXPECT_TRUE(LoggedContains(fmt::format("Unknown content id {:#x}", page[2].id))) << Logged();
    EXPECT_EQ(Gallery::Count(), 3u);
}

class Registration : public PhotoTest::GalleryTest {
protected:
    void SetUp() override {
        GalleryTest::SetUp();
        auto& info = Common::ElfInfo::Instance();
        serial = info.game_serial;
        initialized = info.initialized;
        info.initialized = true;
        info.game_serial = "CUSA00003";
    }
    void TearDown() override {
        Libraries::QlnOnline::SetGameTitleIdsForTest({});
        auto& info = Common::ElfInfo::Instance();
        info.game_serial = serial;
        info.initialized = initialized;
        GalleryTest::TearDown();
    }
    std::string serial;
    bool initialized = false;
};

TEST_F(Registration, OtherTitlesGetNothing) {
    Libraries::QlnOnline::SetGameTitleIdsForTest({"CUSA99999"});
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    EXPECT_EQ(sym.Size(), 0u);
    EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(Registration, TheGamesTitleGetsItsTwentySixFunctionsFirst) {
    Libraries::QlnOnline::SetGameTitleIdsForTest({"CUSA00003"});
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    EXPECT_EQ(sym.Size(), 26u);
    EXPECT_TRUE(GalleryDetail::Ready());
    EXPECT_TRUE(LoggedContains("Quillon: photo mode runs on HLE"));
    // A later registration of the same NID loses.
    sym.AddSymbol("QbrU0cUghEM", "libSceJpegEnc", 1, "libSceJpegEnc", 0x1234,
                  Core::Loader::SymbolType::Function);
    const auto* record = sym.FindSymbol("QbrU0cUghEM", "libSceJpegEnc", "libSceJpegEnc");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->virtual_address, reinterpret_cast<std::uint64_t>(&sceJpegEncEncode));
    const auto* remove =
        sym.FindSymbol("pXJh3aVk8Ks", "libSceContentDelete", "libSceContentDelete");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->virtual_address, reinterpret_cast<std::uint64_t>(&sceContentDeleteById));
}

} // namespace
