// The trophy library's registration by NID, its stubs, and the marking and replacing of the
// unlock-state file.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "core/loader/symbols_resolver.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace Libraries::Np::NpTrophy;

// Eight bytes from the NID's Base64 (with '-' for '/'), as upper-case hexadecimal.
std::string NidBytesHex(std::string_view nid) {
    constexpr std::string_view Alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    unsigned __int128 bits = 0;
    for (const char c : nid) {
        bits = (bits << 6) | Alphabet.find(c);
    }
    // 11 characters carry 66 bits; the last two are padding.
    return fmt::format("{:016X}", static_cast<std::uint64_t>(bits >> 2));
}

class NpTrophyRegistration : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        RegisterLib(&sym);
    }
    const Core::Loader::SymbolRecord* Find(const std::string& nid) const {
        return sym.FindSymbol(nid, "libSceNpTrophy", "libSceNpTrophy");
    }
    Core::Loader::SymbolsResolver sym;
};

TEST_F(NpTrophyRegistration, AllNidsResolveToTheirNames) {
    EXPECT_EQ(sym.Size(), 87u);
    const char* const named[] = {
        "sceNpTrophyAbortHandle",     "sceNpTrophyCreateContext",
        "sceNpTrophyCreateHandle",    "sceNpTrophyDestroyContext",
        "sceNpTrophyDestroyHandle",   "sceNpTrophyRegisterContext",
        "sceNpTrophyGetTrophyInfo",   "sceNpTrophyUnlockTrophy",
        "sceNpTrophySystemRemoveAll", "sceNpTrophyIntGetRunningTitles",
        "sceNpTrophyShowTrophyList",  "sceNpTrophyConfigHasGroupFeature",
        "sceNpTrophyGetGroupIcon",    "sceNpTrophySetInfoGetTrophyNum",
    };
    for (const char* name : named) {
        const auto* record = Find(Core::AeroLib::NidFromName(name));
        ASSERT_NE(record, nullptr) << name;
        EXPECT_NE(record->virtual_address, 0u) << name;
    }
    EXPECT_EQ(Find("XbkjbobZlCY")->virtual_address,
              reinterpret_cast<std::uint64_t>(&sceNpTrophyCreateContext));
    EXPECT_EQ(Find("TJCAxto9SEU")->virtual_address,
              reinterpret_cast<std::uint64_t>(&sceNpTrophyRegisterContext));
    // The four known only by NID carry the NID's bytes in their names.
    for (const std::string_view nid :
         {"FJZW2oHUHFk", "n4AHGHb-pfY", "+O9vU1CpGZA", "+not13BEdVI"}) {
        EXPECT_NE(Find(std::string(nid)), nullptr) << nid;
    }
    EXPECT_EQ(NidBytesHex("FJZW2oHUHFk"), "149656DA81D41C59");
    EXPECT_EQ(NidBytesHex("n4AHGHb-pfY"), "9F80071876FFA5F6");
    EXPECT_EQ(NidBytesHex("+O9vU1CpGZA"), "F8EF6F5350A91990");
    EXPECT_EQ(NidBytesHex("+not13BEdVI"), "FA7A2DD770447552");
    EXPECT_EQ(sym.FindSymbol(Core::AeroLib::NidFromName("sceNpTrophyCreateContext"),
                             "libSceNpTrophy", "libSceNpTrophyOther"),
              nullptr);
}

TEST_F(NpTrophyRegistration, EveryRegistrationHasItsOwnFunction) {
    std::vector<std::uint64_t> addresses;
    for (const std::string_view nid : {"aTnHs7W-9Uk", "cqGkYAN-gRw", "w4uMPmErD4I", "d9jpdPz5f-8",
                                       "FJZW2oHUHFk", "+not13BEdVI", "28xmRUFao68"}) {
        addresses.push_back(Find(std::string(nid))->virtual_address);
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        for (std::size_t j = i + 1; j < addresses.size(); ++j) {
            EXPECT_NE(addresses[i], addresses[j]) << i << " " << j;
        }
    }
}

TEST_F(NpTrophyRegistration, StubsLogAtErrorUnderTheirNamesAndAnswerZero) {
    using Stub = std::int32_t (*)();
    const auto call = [&](const char* nid) {
        return reinterpret_cast<Stub>(Find(nid)->virtual_address)();
    };
    EXPECT_EQ(call("aTnHs7W-9Uk"), 0);
    EXPECT_EQ(call("n4AHGHb-pfY"), 0);
    const std::string abort_line = LoggedLine("sceNpTrophyAbortHandle");
    EXPECT_NE(abort_line.find("(STUBBED) called"), std::string::npos) << abort_line;
    EXPECT_NE(abort_line.find("Error"), std::string::npos) << abort_line;
    EXPECT_NE(abort_line.find("Lib.NpTrophy"), std::string::npos) << abort_line;
    EXPECT_NE(LoggedLine("Func_9F80071876FFA5F6").find("(STUBBED) called"), std::string::npos);
    EXPECT_EQ(LoggedCount("(STUBBED) called"), 2u);
}

class UnlockStateFile : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        file = tmp.path() / "NPWR00001_00.xml";
    }
    void Write(const std::string& text) {
        ASSERT_TRUE(::Test::WriteFile(file, text));
    }
    pugi::xml_document Read() {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_file(file.c_str()));
        return document;
    }
    std::vector<std::string> Leftovers() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp.path())) {
            if (entry.path() != file) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }
    fs::path file;
};

TEST_F(UnlockStateFile, MarkingAppendsOrReplacesAndLeavesTheRestAlone) {
    Write("<?xml version=\"1.0\"?>\n<trophyconf version=\"1.0\">\n"
          "<title-name>T</title-name>\n"
          "<trophy id=\"000\" ttype=\"P\" hidden=\"no\" extra=\"kept\"><name>P</name></trophy>\n"
          "<trophy id=\"001\" ttype=\"G\" pid=\"0\" unlockstate=\"false\" timestamp=\"0\"/>\n"
          "<trophy id=\"002\" ttype=\"B\" pid=\"0\"/>\n"
          "<trophy id=\"001\" ttype=\"G\" pid=\"0\"/>\n"
          "<group id=\"0\"><trophy id=\"001\"/></group>\n"
          "</trophyconf>\n");
    pugi::xml_document before = Read();
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 1, 1700000000, true, 0, 1700000001), ApplyResult::Saved);
    pugi::xml_document after = Read();
    const pugi::xml_node root = after.child("trophyconf");
    std::vector<pugi::xml_node> trophies;
    for (pugi::xml_node trophy : root.children("trophy")) {
        trophies.push_back(trophy);
    }
    ASSERT_EQ(trophies.size(), 4u);
    // Both elements of id 1 are marked, the first in place.
    for (const std::size_t i : {std::size_t{1}, std::size_t{3}}) {
        EXPECT_STREQ(trophies[i].attribute("unlockstate").value(), "true") << i;
        EXPECT_STREQ(trophies[i].attribute("timestamp").value(), "1700000000") << i;
    }
    std::vector<std::string> names;
    for (pugi::xml_attribute attribute : trophies[1].attributes()) {
        names.emplace_back(attribute.name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"id", "ttype", "pid", "unlockstate", "timestamp"}));
    // The platinum gets its own time, appended after its other attributes.
    names.clear();
    for (pugi::xml_attribute attribute : trophies[0].attributes()) {
        names.emplace_back(attribute.name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"id", "ttype", "hidden", "extra", "unlockstate",
                                               "timestamp"}));
    EXPECT_STREQ(trophies[0].attribute("timestamp").value(), "1700000001");
    EXPECT_FALSE(trophies[2].attribute("unlockstate"));
    EXPECT_FALSE(root.child("group").child("trophy").attribute("unlockstate"))
        << "only direct children are marked";

    // Everything but the two attributes is as before.
    for (pugi::xml_document* document : {&before, &after}) {
        for (pugi::xml_node trophy : document->child("trophyconf").children("trophy")) {
            trophy.remove_attribute("unlockstate");
            trophy.remove_attribute("timestamp");
        }
    }
    std::ostringstream old_text, new_text;
    before.save(old_text);
    after.save(new_text);
    EXPECT_EQ(old_text.str(), new_text.str());
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UnlockStateFile, TimeStampsArePlainDecimalAndPlatinumNeedsItsFlag) {
    Write("<trophyconf><trophy id=\"0\"/><trophy id=\"5\"/></trophyconf>");
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 5, 0, false, 0, 99), ApplyResult::Saved);
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 7, 1, false, 0, 0), ApplyResult::Saved);
    pugi::xml_document document = Read();
    EXPECT_STREQ(document.child("trophyconf")
                     .find_child_by_attribute("id", "5")
                     .attribute("timestamp")
                     .value(),
                 "0");
    EXPECT_FALSE(document.child("trophyconf").first_child().attribute("unlockstate"));
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 5, 18446744073709551615ull, false, 0, 0),
              ApplyResult::Saved);
    EXPECT_STREQ(Read()
                     .child("trophyconf")
                     .find_child_by_attribute("id", "5")
                     .attribute("timestamp")
                     .value(),
                 "18446744073709551615");
    // Saved with one tab per level.
    const std::string text = ::Test::ReadFile(file);
    EXPECT_NE(text.find("\n\t<trophy"), std::string::npos) << text;
}

TEST_F(UnlockStateFile, TheReplacementKeepsTheFilesMode) {
    Write("<trophyconf><trophy id=\"3\"/></trophyconf>");
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 3, 12, false, 0, 0), ApplyResult::Saved);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UnlockStateFile, UnloadableFilesAreNeverWritten) {
    const std::string huge =
        "<trophyconf>" + std::string(MaxTrophyFileBytes, ' ') + "</trophyconf>";
    for (const std::string& text :
         std::vector<std::string>{"", "not xml at all <<", "<trophyconf><trophy id=\"1\">", huge}) {
        Write(text);
        EXPECT_EQ(ApplyUnlockToXmlFile(file, 1, 5, false, 0, 0), ApplyResult::LoadFailed)
            << text.substr(0, 30);
        EXPECT_EQ(::Test::ReadFile(file), text) << text.substr(0, 30);
    }
    fs::remove(file);
    EXPECT_EQ(ApplyUnlockToXmlFile(file, 1, 5, false, 0, 0), ApplyResult::LoadFailed);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(LoggedContains("ApplyUnlock: failed to load " + file.string()));
    fs::create_directory(file);
    EXPECT_EQ(ApplyUnlockToXmlFile(file, 1, 5, false, 0, 0), ApplyResult::LoadFailed)
        << "a folder is not a trophy file";
}

// The temporary file's name is longer than the file system allows, so the save fails after the
// load succeeded (root included).
TEST_F(UnlockStateFile, AFailedSaveLeavesTheOldFileWhole) {
    file = tmp.path() / (std::string(250, 'n') + ".xml");
    const std::string text = "<trophyconf><trophy id=\"1\"/></trophyconf>";
    Write(text);
    EXPECT_EQ(ApplyUnlockToXmlFile(file, 1, 5, false, 0, 0), ApplyResult::SaveFailed);
    EXPECT_EQ(::Test::ReadFile(file), text);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(LoggedContains("Cannot create a temporary file beside"));
}

// Threads marking different trophies of one file at once: none loses another's mark.
TEST_F(UnlockStateFile, ConcurrentMarksAreAllKept) {
    std::string text = "<trophyconf>";
    for (int id = 0; id < 32; ++id) {
        text += fmt::format("<trophy id=\"{}\"/>", id);
    }
    Write(text + "</trophyconf>");
    std::vector<std::thread> threads;
    for (int worker = 0; worker < 4; ++worker) {
        threads.emplace_back([&, worker] {
            for (int id = worker; id < 32; id += 4) {
                EXPECT_EQ(ApplyUnlockToXmlFile(file, id, 100 + id, false, 0, 0),
                          ApplyResult::Saved);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    int marked = 0;
    for (pugi::xml_node trophy : Read().child("trophyconf").children("trophy")) {
        marked += trophy.attribute("unlockstate").as_bool() ? 1 : 0;
        EXPECT_EQ(trophy.attribute("timestamp").as_ullong(),
                  100u + trophy.attribute("id").as_uint());
    }
    EXPECT_EQ(marked, 32);
    EXPECT_TRUE(Leftovers().empty());
}

TEST(TrophyTextFile, TheLanguageChoosesALocalizedFileOnlyWhenItExists) {
    ::Test::TempDir xml;
    ASSERT_TRUE(::Test::WriteFile(xml.path() / "TROP_05.XML", "<trophyconf/>"));
    ASSERT_TRUE(::Test::WriteFile(xml.path() / "TROP_00.XML", "<trophyconf/>"));
    ASSERT_TRUE(::Test::WriteFile(xml.path() / "TROP_31.XML", "<trophyconf/>"));
    EXPECT_EQ(TrophyTextFile(xml.path(), 5), xml.path() / "TROP_05.XML");
    EXPECT_EQ(TrophyTextFile(xml.path(), 0), xml.path() / "TROP_00.XML");
    EXPECT_EQ(TrophyTextFile(xml.path(), 6), xml.path() / "TROP.XML");
    EXPECT_EQ(TrophyTextFile(xml.path(), 31), xml.path() / "TROP.XML");
    EXPECT_EQ(TrophyTextFile(xml.path(), -1), xml.path() / "TROP.XML");
}

} // namespace
