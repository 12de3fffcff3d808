// The trophy library's registration by NID, its stubs, and the marking and replacing of the
// unlock-state file.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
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

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/file_format/trp.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "core/libraries/np/np_trophy/trophy_document.h"
#include "core/libraries/np/online_settings.h"
#include "core/loader/symbols_resolver.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace NpTrophyFile {

namespace {

namespace fs = std::filesystem;
using namespace Libraries::Np::NpTrophy;
using Libraries::Np::TrophySyncEntry;

// Eight bytes from the NID's Base64 (with '-' for '/'), as upper-case hexadecimal.
std::string NidBytesHex(std::string_view nid) {
    // A character's index here is its 6-bit value: 'A' is 0, '0' is 52, '+' is 62 and '-' is 63.
    // Callers must pass characters from this set, since find answers npos for others and its set
    // bits would swamp what was gathered before.
    constexpr std::string_view Alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    // Wider than 64 bits because the padding is shifted out last; a 64-bit accumulator would push
    // the top two bits of the first character out before that.
    unsigned __int128 bits = 0;
    for (const char c : nid) {
        // Earlier characters end up in the higher bits. "FJ" gives 5, then 5 * 64 + 9 = 329, whose
        // twelve bits are 0x149, the first three digits of "149656DA81D41C59".
        bits = (bits << 6) | Alphabet.find(c);
    }
    // 11 characters carry 66 bits; the last two are padding.
    return fmt::format("{:016X}", static_cast<std::uint64_t>(bits >> 2));
}

// GoogleTest builds a new fixture for each test, so the resolver starts empty and holds exactly
// what one RegisterLib call put there; the count of 87 depends on that.
class NpTrophyRegistration : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        RegisterLib(&sym);
    }
    // The library and module names are part of the key. A null result means no registration
    // matched, so callers either check it or pass a NID that must be registered for the test to
    // make sense.
    const Core::Loader::SymbolRecord* Find(const std::string& nid) const {
        return sym.FindSymbol(nid, "libSceNpTrophy", "libSceNpTrophy");
    }
    Core::Loader::SymbolsResolver sym;
};

// Adding or dropping a registration changes the size, so the number here has to move with
// RegisterLib.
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
        // Going through NidFromName checks two things at once: that the name yields a NID and that
        // the library was registered under that same NID.
        const auto* record = Find(Core::AeroLib::NidFromName(name));
        // Fatal rather than an expectation, because the next line dereferences the record.
        ASSERT_NE(record, nullptr) << name;
        EXPECT_NE(record->virtual_address, 0u) << name;
    }
    // Literal NIDs tie two entries to their exact functions. A swap of two registrations would
    // pass the loop above, which merely wants a nonzero address.
    EXPECT_EQ(Find("XbkjbobZlCY")->virtual_address,
              reinterpret_cast<std::uint64_t>(&sceNpTrophyCreateContext));
    EXPECT_EQ(Find("TJCAxto9SEU")->virtual_address,
              reinterpret_cast<std::uint64_t>(&sceNpTrophyRegisterContext));
    // The four known only by NID carry the NID's bytes in their names.
    for (const std::string_view nid :
         {"FJZW2oHUHFk", "n4AHGHb-pfY", "+O9vU1CpGZA", "+not13BEdVI"}) {
        EXPECT_NE(Find(std::string(nid)), nullptr) << nid;
    }
    // These hexadecimal forms are what the functions without a known name log under: the stub test
    // expects "Func_9F80071876FFA5F6" for the second one. That one also covers the '-' character,
    // worth 63.
    EXPECT_EQ(NidBytesHex("FJZW2oHUHFk"), "149656DA81D41C59");
    EXPECT_EQ(NidBytesHex("n4AHGHb-pfY"), "9F80071876FFA5F6");
    EXPECT_EQ(NidBytesHex("+O9vU1CpGZA"), "F8EF6F5350A91990");
    EXPECT_EQ(NidBytesHex("+not13BEdVI"), "FA7A2DD770447552");
    // The NID and the library are right and the last name is not, so the lookup has to compare
    // that name as well.
    EXPECT_EQ(sym.FindSymbol(Core::AeroLib::NidFromName("sceNpTrophyCreateContext"),
                             "libSceNpTrophy", "libSceNpTrophyOther"),
              nullptr);
}

// Two NIDs sharing one address would also share one logged name, and the log could no longer tell
// which function a title called.
TEST_F(NpTrophyRegistration, EveryRegistrationHasItsOwnFunction) {
    std::vector<std::uint64_t> addresses;
    for (const std::string_view nid : {"aTnHs7W-9Uk", "cqGkYAN-gRw", "w4uMPmErD4I", "d9jpdPz5f-8",
                                       "FJZW2oHUHFk", "+not13BEdVI", "28xmRUFao68"}) {
        addresses.push_back(Find(std::string(nid))->virtual_address);
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Starting at i + 1 compares each pair once and no address with itself: seven addresses
        // make 21 comparisons.
        for (std::size_t j = i + 1; j < addresses.size(); ++j) {
            EXPECT_NE(addresses[i], addresses[j]) << i << " " << j;
        }
    }
}

TEST_F(NpTrophyRegistration, StubsLogAtErrorUnderTheirNamesAndAnswerZero) {
    using Stub = std::int32_t (*)();
    // Calls through the registered address instead of the C++ function, so a wrong registration
    // shows up here as a wrong name in the log.
    const auto call = [&](const char* nid) {
        return reinterpret_cast<Stub>(Find(nid)->virtual_address)();
    };
    EXPECT_EQ(call("aTnHs7W-9Uk"), 0);
    EXPECT_EQ(call("n4AHGHb-pfY"), 0);
    // Name, marker, level and log class are looked for in this one line, so they can't be
    // satisfied by pieces of different messages.
    const std::string abort_line = LoggedLine("sceNpTrophyAbortHandle");
    EXPECT_NE(abort_line.find("(STUBBED) called"), std::string::npos) << abort_line;
    EXPECT_NE(abort_line.find("Error"), std::string::npos) << abort_line;
    EXPECT_NE(abort_line.find("Lib.NpTrophy"), std::string::npos) << abort_line;
    EXPECT_NE(LoggedLine("Func_9F80071876FFA5F6").find("(STUBBED) called"), std::string::npos);
    // Two calls were made, so a count of two means each stub logs its marker once per call.
    EXPECT_EQ(LoggedCount("(STUBBED) called"), 2u);
}

// Each test writes a trophy file into the fixture's temporary folder, runs one of the library's
// file functions on it and reads the result back from disk. The folder holds nothing else, which
// lets Leftovers show whether a save cleaned up after itself.
class UnlockStateFile : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Just the path is set here; the file exists once a test calls Write, and some tests rely
        // on it being absent.
        file = tmp.path() / "NPWR00001_00.xml";
    }
    void Write(const std::string& text) {
        ASSERT_TRUE(::Test::WriteFile(file, text));
    }
    // EXPECT is used because GoogleTest's ASSERT macros can't return from a function with a
    // result. A failed load still hands back a document, whose lookups then yield empty nodes.
    pugi::xml_document Read() {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_file(file.c_str()));
        return document;
    }
    // Lists whatever lies beside the trophy file, folders included, by bare name. The order is the
    // directory iterator's, which is unspecified, so a comparison with several names has to sort
    // first.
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

// Id 1 stands twice under the root and once inside a group, id 0 is the platinum and id 2 is the
// bystander, so one call shows which elements are touched and which aren't.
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
    // After the file come the trophy's id and time, then the platinum's flag, id and time. Id 1
    // therefore gets 1700000000 and id 0 gets 1700000001; ids compare as numbers, since 1 matches
    // "001".
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 1, 1700000000, true, 0, 1700000001), ApplyResult::Saved);
    // Kept in a named document because the nodes gathered below are handles into it and are valid
    // only as long as it lives.
    pugi::xml_document after = Read();
    const pugi::xml_node root = after.child("trophyconf");
    std::vector<pugi::xml_node> trophies;
    for (pugi::xml_node trophy : root.children("trophy")) {
        trophies.push_back(trophy);
    }
    // The element in the group isn't among the root's direct children, so four remain. Fatal
    // because fixed indices follow.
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
    // The two attributes already existed on this element, so their values change and their
    // positions don't.
    EXPECT_EQ(names, (std::vector<std::string>{"id", "ttype", "pid", "unlockstate", "timestamp"}));
    // The platinum gets its own time, appended after its other attributes.
    names.clear();
    for (pugi::xml_attribute attribute : trophies[0].attributes()) {
        names.emplace_back(attribute.name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"id", "ttype", "hidden", "extra", "unlockstate",
                                               "timestamp"}));
    EXPECT_STREQ(trophies[0].attribute("timestamp").value(), "1700000001");
    // A missing attribute comes back as an empty handle that converts to false, which differs from
    // one that is present with the value "false".
    EXPECT_FALSE(trophies[2].attribute("unlockstate"));
    EXPECT_FALSE(root.child("group").child("trophy").attribute("unlockstate"))
        << "only direct children are marked";

    // Everything but the two attributes is as before.
    for (pugi::xml_document* document : {&before, &after}) {
        // Taking both attributes out of both documents leaves the parts a save must not touch.
        // Removing an attribute that isn't there does nothing, so unmarked elements need no
        // special case.
        for (pugi::xml_node trophy : document->child("trophyconf").children("trophy")) {
            trophy.remove_attribute("unlockstate");
            trophy.remove_attribute("timestamp");
        }
    }
    // Both documents are written with the same pugixml settings, so differences in line breaks
    // between the original and the saved file drop out and the comparison is about content.
    std::ostringstream old_text, new_text;
    before.save(old_text);
    after.save(new_text);
    EXPECT_EQ(old_text.str(), new_text.str());
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UnlockStateFile, TimeStampsArePlainDecimalAndPlatinumNeedsItsFlag) {
    Write("<trophyconf><trophy id=\"0\"/><trophy id=\"5\"/></trophyconf>");
    // The flag is false, so the platinum id 0 and its time 99 must be ignored; the check that the
    // first child has no unlockstate confirms it. A time of 0 is a real value and is written as
    // "0".
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 5, 0, false, 0, 99), ApplyResult::Saved);
    // No element has id 7. The result is still Saved, so callers can't read that value as proof
    // that a trophy was marked.
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 7, 1, false, 0, 0), ApplyResult::Saved);
    pugi::xml_document document = Read();
    EXPECT_STREQ(document.child("trophyconf")
                     .find_child_by_attribute("id", "5")
                     .attribute("timestamp")
                     .value(),
                 "0");
    EXPECT_FALSE(document.child("trophyconf").first_child().attribute("unlockstate"));
    // This is 2^64 - 1, the largest value the type holds; a detour through a signed type would
    // write "-1" instead.
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 5, 18446744073709551615ull, false, 0, 0),
              ApplyResult::Saved);
    EXPECT_STREQ(Read()
                     .child("trophyconf")
                     .find_child_by_attribute("id", "5")
                     .attribute("timestamp")
                     .value(),
                 "18446744073709551615");
    // Saved one node per line, without indentation.
    const std::string text = ::Test::ReadFile(file);
    // Every saved node begins at the start of its line. The three searches together demand a line
    // break before a trophy and forbid tabs and leading spaces.
    EXPECT_NE(text.find("\n<trophy"), std::string::npos) << text;
    EXPECT_EQ(text.find('\t'), std::string::npos) << text;
    EXPECT_EQ(text.find("\n "), std::string::npos) << text;
}

// A save costs what the document holds whatever its depth, and the deepest file that loads
// stays well under the size that loads.
TEST_F(UnlockStateFile, DeepFilesAreRefusedAndSavesDoNotGrowWithDepth) {
    // The root is the first level, which is why both loops start at 1: nested(3) yields
    // trophyconf, g, g. The trophy sits directly under the root, so it can be marked at whatever
    // depth the rest has.
    const auto nested = [](std::size_t levels) {
        std::string text = "<trophyconf><trophy id=\"1\"/>";
        for (std::size_t i = 1; i < levels; ++i) {
            text += "<g>";
        }
        for (std::size_t i = 1; i < levels; ++i) {
            text += "</g>";
        }
        return text + "</trophyconf>";
    };
    Write(nested(TRP::MaxXmlDepth));
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 1, 5, false, 0, 0), ApplyResult::Saved);
    // The bound is linear in the depth. Indenting by a single tab per level would alone add about
    // MaxXmlDepth squared bytes over the opening and closing lines, so it catches a save that
    // starts to indent.
    EXPECT_LT(fs::file_size(file), 8 * TRP::MaxXmlDepth + 200);
    EXPECT_STREQ(Read().child("trophyconf").child("trophy").attribute("unlockstate").value(),
                 "true");

    // One level more than the case above, so the two together fix the limit exactly: MaxXmlDepth
    // loads and MaxXmlDepth + 1 doesn't.
    const std::string deep = nested(TRP::MaxXmlDepth + 1);
    Write(deep);
    EXPECT_EQ(ApplyUnlockToXmlFile(file, 1, 5, false, 0, 0), ApplyResult::LoadFailed);
    EXPECT_EQ(::Test::ReadFile(file), deep);
    pugi::xml_document document;
    std::string why;
    // Reads the same file directly, to show that the refusal comes with a reason and counts as a
    // broken document.
    EXPECT_EQ(ReadTrophyDocument(file, document, &why), TrophyRead::Broken);
    EXPECT_EQ(why, fmt::format("nested deeper than {} levels", TRP::MaxXmlDepth));
}

// Saves killed before their rename left "<name>.new" or, in earlier builds, "<name>.XXXXXX":
// the next save of the same file removes them and nothing else.
TEST_F(UnlockStateFile, TheNextSaveRemovesWhatKilledSavesLeft) {
    Write("<trophyconf><trophy id=\"1\"/></trophyconf>");
    const std::string name = file.filename().string();
    // Three names end in a dot and six letters or digits and one in ".new"; these are the shapes a
    // save may delete.
    for (const std::string leftover : {".Ab12Cd", ".xxxxxx", ".000000", ".new"}) {
        ASSERT_TRUE(::Test::WriteFile(tmp / (name + leftover), "<trophyconf"));
    }
    // Each name misses the pattern in one way: five characters, seven characters, a hyphen among
    // the six, a seven-letter word, another trophy file's name, and a folder.
    const std::vector<std::string> kept = {name + ".Ab12C",           name + ".Ab12Cd7",
                                           name + ".Ab-2Cd",          name + ".invalid",
                                           "NPWR00002_00.xml.Ab12Cd", name + ".Folder"};
    for (const std::string& other : kept) {
        // ".Folder" is a dot and six letters and so fits the pattern; being a directory is what
        // must keep it from being removed.
        if (other.ends_with(".Folder")) {
            fs::create_directory(tmp / other);
        } else {
            ASSERT_TRUE(::Test::WriteFile(tmp / other, "kept"));
        }
    }
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 1, 5, false, 0, 0), ApplyResult::Saved);
    std::vector<std::string> left = Leftovers();
    // Both lists are sorted because the directory's order is unspecified. Equality then means that
    // nothing from the first group survived and nothing from the second was lost.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

TEST_F(UnlockStateFile, TheReplacementKeepsTheFilesMode) {
    Write("<trophyconf><trophy id=\"3\"/></trophyconf>");
    // A save puts a new file in the old one's place, and a new file has a mode of its own. 0604 is
    // an unlikely default, so finding it afterwards means it was carried over.
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    ASSERT_EQ(ApplyUnlockToXmlFile(file, 3, 12, false, 0, 0), ApplyResult::Saved);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask keeps the permission and set-id bits and drops the file type that st_mode also
    // holds.
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UnlockStateFile, UnloadableFilesAreNeverWritten) {
    // Well-formed XML whose two tags add 25 bytes to the limit, so its size is the one ground for
    // refusing it.
    const std::string huge =
        "<trophyconf>" + std::string(MaxTrophyFileBytes, ' ') + "</trophyconf>";
    for (const std::string& text :
         std::vector<std::string>{"", "not xml at all <<", "<trophyconf><trophy id=\"1\">", huge}) {
        Write(text);
        EXPECT_EQ(ApplyUnlockToXmlFile(file, 1, 5, false, 0, 0), ApplyResult::LoadFailed)
            << text.substr(0, 30);
        // The old bytes must survive a refusal: writing out an empty or half-parsed document would
        // destroy what a user might still recover.
        EXPECT_EQ(::Test::ReadFile(file), text) << text.substr(0, 30);
    }
    // A missing file is a failed load too, and must not be created as a side effect.
    fs::remove(file);
    EXPECT_EQ(ApplyUnlockToXmlFile(file, 1, 5, false, 0, 0), ApplyResult::LoadFailed);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(LoggedContains("ApplyUnlock: failed to load " + file.string()));
    // The path now exists but can't be read as a file, a different route to the same result.
    fs::create_directory(file);
    EXPECT_EQ(ApplyUnlockToXmlFile(file, 1, 5, false, 0, 0), ApplyResult::LoadFailed)
        << "a folder is not a trophy file";
}

// The temporary file's name is longer than the file system allows, so the save fails after the
// load succeeded (root included).
TEST_F(UnlockStateFile, AFailedSaveLeavesTheOldFileWhole) {
    // 250 + 4 = 254 characters just fit the usual limit of 255 for a file name, so the file itself
    // can be written, while adding ".new" gives 258.
    file = tmp.path() / (std::string(250, 'n') + ".xml");
    const std::string text = "<trophyconf><trophy id=\"1\"/></trophyconf>";
    Write(text);
    EXPECT_EQ(ApplyUnlockToXmlFile(file, 1, 5, false, 0, 0), ApplyResult::SaveFailed);
    // The change is prepared beside the file and not in it, so a failure at this stage leaves the
    // original untouched.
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
            // Worker 1 takes 1, 5, 9 up to 29, and so on: each id belongs to exactly one thread,
            // and no two threads mark the same element.
            for (int id = worker; id < 32; id += 4) {
                // Every call loads, changes and rewrites the whole file. If two calls overlapped,
                // the later save would bring back the state from before the earlier mark. The time
                // 100 + id ties each mark to its trophy.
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

TEST_F(UnlockStateFile, LocalUnlocksAreListedInFileOrder) {
    // "Yes" and "1" count as unlocked, in line with pugixml's as_bool, which goes by the first
    // character. "0042" must read as decimal 42 in spite of its leading zeros, and the first time
    // stamp needs all 64 unsigned bits.
    Write("<trophyconf>"
          "<trophy id=\"5\" unlockstate=\"true\" timestamp=\"18446744073709551615\"/>"
          "<trophy id=\"1\" unlockstate=\"false\" timestamp=\"9\"/>"
          "<group><trophy id=\"8\" unlockstate=\"true\"/></group>"
          "<trophy id=\"2\" unlockstate=\"Yes\"/>"
          "<trophy unlockstate=\"true\" timestamp=\"3\"/>"
          "<trophy id=\"3\" unlockstate=\"1\" timestamp=\"0042\"/>"
          "<trophy id=\"4\"/>"
          "</trophyconf>");
    const std::vector<TrophySyncEntry> rows = CollectLocalUnlocks(file);
    std::vector<std::pair<std::int32_t, std::uint64_t>> listed;
    for (const TrophySyncEntry& row : rows) {
        listed.emplace_back(row.trophy_id, row.timestamp);
    }
    // Nested and id-less elements are left out; a missing time stamp reads 0.
    const std::vector<std::pair<std::int32_t, std::uint64_t>> expected{
        {5, 18446744073709551615u}, {2, 0}, {3, 42}};
    EXPECT_EQ(listed, expected);
    // A parsable file with a different root and an unparsable one both give an empty list, the
    // same as a missing file; the caller gets no error to handle.
    for (const std::string& text : {std::string("<other/>"), std::string("not xml")}) {
        Write(text);
        EXPECT_TRUE(CollectLocalUnlocks(file).empty()) << text;
    }
    fs::remove(file);
    EXPECT_TRUE(CollectLocalUnlocks(file).empty());
}

TEST_F(UnlockStateFile, ServerUnlocksOnlyAddToTheFile) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<trophyconf>\n"
        "\t<trophy id=\"000\" ttype=\"P\"/>\n"
        "\t<trophy id=\"001\" ttype=\"G\" pid=\"000\" unlockstate=\"true\" timestamp=\"111\"/>\n"
        "\t<trophy id=\"002\" ttype=\"S\" pid=\"000\"/>\n"
        "\t<trophy id=\"003\" ttype=\"B\" pid=\"000\" timestamp=\"0\" hidden=\"no\"/>\n"
        "\t<trophy ttype=\"B\"/>\n"
        "</trophyconf>\n";
    Write(text);
    // Already unlocked: kept with its own time; a repeated id takes its first row; a missing
    // time stamp is appended, an existing one replaced in place; unknown ids do nothing; the
    // platinum stays locked although its set is now complete.
    const std::vector<TrophySyncEntry> rows{{1, 999}, {2, 222}, {2, 333},
                                            {3, 444}, {77, 1},  {5, 5}};
    // The result counts changed elements, not rows: of six rows, {2, 222} and {3, 444} take
    // effect.
    EXPECT_EQ(ApplyServerTrophies(file, rows), 2u);
    pugi::xml_document after = Read();
    std::vector<std::pair<std::string, std::string>> seen;
    for (pugi::xml_node trophy : after.child("trophyconf").children("trophy")) {
        // value() of a missing attribute is an empty string, so a locked trophy without a time
        // stamp shows up as a pair of empty strings.
        seen.emplace_back(trophy.attribute("unlockstate").value(),
                          trophy.attribute("timestamp").value());
    }
    const std::vector<std::pair<std::string, std::string>> expected{
        {"", ""}, {"true", "111"}, {"true", "222"}, {"true", "444"}, {"", ""}};
    EXPECT_EQ(seen, expected);
    const pugi::xml_node bronze = after.child("trophyconf").find_child_by_attribute("id", "003");
    // The attributes were id, ttype, pid, timestamp, hidden, so the fourth must still be the time
    // stamp after its value changed.
    EXPECT_STREQ(bronze.first_attribute().next_attribute().next_attribute().next_attribute().name(),
                 "timestamp")
        << "replaced in its place";
    EXPECT_STREQ(bronze.last_attribute().name(), "unlockstate") << "appended";
    EXPECT_FALSE(LoggedContains("ApplyServerTrophies"));

    // Nothing left to add: the file stays byte for byte, not even replaced.
    const std::string merged = ::Test::ReadFile(file);
    // Replacing a file by renaming another over it gives the path a new inode. Comparing inodes
    // catches a pointless rewrite with identical bytes, which the text comparison would miss.
    struct stat before_status {};
    ASSERT_EQ(::stat(file.c_str(), &before_status), 0);
    // Ids 1 and 2 are unlocked by now and 9 isn't in the file, so no row has anything to add.
    EXPECT_EQ(ApplyServerTrophies(file, {{1, 5}, {2, 6}, {9, 9}}), 0u);
    struct stat after_status {};
    ASSERT_EQ(::stat(file.c_str(), &after_status), 0);
    EXPECT_EQ(after_status.st_ino, before_status.st_ino);
    EXPECT_EQ(::Test::ReadFile(file), merged);

    // A row with id -1 marks an element without id; an empty list opens nothing.
    EXPECT_EQ(ApplyServerTrophies(file, {{-1, 7}}), 1u);
    fs::remove(file);
    // The file has just been removed, so an attempt to load it would log a failure. The absence of
    // that line shows that an empty list returns before the load.
    EXPECT_EQ(ApplyServerTrophies(file, {}), 0u);
    EXPECT_FALSE(LoggedContains("ApplyServerTrophies: failed to load"));
    EXPECT_EQ(ApplyServerTrophies(file, {{1, 1}}), 0u);
    EXPECT_TRUE(LoggedContains("ApplyServerTrophies: failed to load " + file.string()));
    EXPECT_FALSE(fs::exists(file));
}

// A registered title's sync with the project's vosNet test server on 127.0.0.1.
class TrophySync : public ::Test::LoggedTest {
protected:
    static constexpr const char* CommId = "NPWR12345_00";

    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        // ElfInfo is one object for the whole process. The communication ids are saved before they
        // are replaced, and TearDown puts them back for later tests.
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00001";
        saved_ids = info.np_comm_ids;
        info.np_comm_ids = {CommId};
        server.AddAccount(NpTest::MakeAccount("alice", 0xA11CE));
        ASSERT_TRUE(server.Start());
        // Comes after Start, since the settings need the port the server is listening on.
        settings = NpTest::InstallOnlineSettings(server.Port());
        users = NpTest::InstallUsers();
        Users list;
        // The local user's name matches the account added to the server above, and its id 1000 is
        // the one that SignIn and the record use.
        list.user = {NpTest::MakeUser(1000, "alice")};
        users->GetUserManager().SetUsers(std::move(list));
        // Filled by hand to look like a context whose registration is done, so the sync can be
        // started without going through the library's own calls.
        record.user_id = 1000;
        record.service_label = 0;
        record.registered = true;
        record.unlock_state_file = tmp.path() / (std::string(CommId) + ".xml");
        record.trophy_text_file = tmp.path() / "TROP.XML";
    }
    void TearDown() override {
        // The client goes first, while its server still answers. The handler is a singleton, so a
        // session left open would carry over into the next test.
        Libraries::Np::NpHandler::Instance().Shutdown();
        server.Stop();
        Common::ElfInfo::Instance().np_comm_ids = saved_ids;
        LoggedTest::TearDown();
    }
    // Separate from SetUp so that a test can prepare the server's trophies or features first, or
    // try a sync with nobody signed in.
    void SignIn() {
        Libraries::Np::NpHandler::Instance().Initialize();
        ASSERT_TRUE(Libraries::Np::NpHandler::Instance().SignInUser(1000));
    }
    // Copies the packets with one command number, in the order the server recorded them.
    std::vector<VosNetTest::Received> Sent(std::uint16_t command) {
        std::vector<VosNetTest::Received> sent;
        for (const auto& packet : server.Packets()) {
            if (packet.command == command) {
                sent.push_back(packet);
            }
        }
        return sent;
    }
    // The rows of an upload, after the communication id and the message's length.
    static std::vector<std::pair<std::int32_t, std::uint64_t>>
    Uploaded(const VosNetTest::Received& packet) {
        // The communication id takes 12 bytes and the length 4, hence the offset of 16 before the
        // protobuf message.
        vosnet::SyncTrophiesRequest request;
        EXPECT_GE(packet.body.size(), 16u);
        EXPECT_TRUE(request.ParseFromArray(packet.body.data() + 16,
                                           static_cast<int>(packet.body.size() - 16)));
        std::vector<std::pair<std::int32_t, std::uint64_t>> rows;
        for (const auto& entry : request.trophies()) {
            rows.emplace_back(entry.trophy_id(), entry.timestamp());
        }
        return rows;
    }
    // Gives the time stamp of an unlocked trophy and an empty string for a locked or absent one.
    // Ids are matched as text padded to three digits, 2 becoming "002", so test files have to
    // write them that way.
    std::string Unlocked(int id) {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_file(record.unlock_state_file.c_str()));
        const pugi::xml_node trophy =
            document.child("trophyconf")
                .find_child_by_attribute("id", fmt::format("{:03d}", id).c_str());
        return trophy.attribute("unlockstate").as_bool() ? trophy.attribute("timestamp").value()
                                                         : "";
    }

    VosNetTest::TestServer server;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
    std::vector<std::string> saved_ids;
    TrophyContext record;
};

TEST_F(TrophySync, TheServersUnlocksAreMergedWithoutPopupMirrorOrPlatinum) {
    ASSERT_TRUE(::Test::WriteFile(
        record.unlock_state_file,
        "<trophyconf><trophy id=\"000\" ttype=\"P\"/>"
        "<trophy id=\"003\" ttype=\"B\" pid=\"000\" unlockstate=\"true\" timestamp=\"30\"/>"
        "<trophy id=\"001\" ttype=\"G\" pid=\"000\" unlockstate=\"true\" timestamp=\"10\"/>"
        "<trophy id=\"002\" ttype=\"S\" pid=\"000\"/></trophyconf>"));
    // Id 2 is new to the file, while id 1 is already unlocked there with time 10, so one of the
    // two rows is to be applied.
    server.SetTrophies("alice", CommId, {{2, 222}, {1, 999}});
    SignIn();
    StartTrophySync(record);
    // The sync goes on after StartTrophySync returns, so the test waits for its closing log line
    // before it looks at the packets and the file.
    ASSERT_TRUE(
        ::Test::WaitUntil([&] { return LoggedContains("Applied 1 trophies from vosNet"); }));
    const auto uploads = Sent(302);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(Uploaded(uploads[0]),
              (std::vector<std::pair<std::int32_t, std::uint64_t>>{{3, 30}, {1, 10}}))
        << "the file's order";
    EXPECT_EQ(Unlocked(2), "222");
    EXPECT_EQ(Unlocked(1), "10") << "the local time stays";
    EXPECT_EQ(Unlocked(0), "") << "no platinum from a merge";
    EXPECT_TRUE(Sent(301).empty()) << "a merge is not mirrored back";

    // The next registration's start-up check awards the platinum the merge completed.
    CheckAndUnlockPlatinum(record);
    // The platinum's time isn't known beforehand; a non-empty one is enough to show the unlock.
    EXPECT_NE(Unlocked(0), "");
    EXPECT_TRUE(
        LoggedContains("Unlocked platinum trophy 0 on startup (3/3 base-game trophies unlocked)"));
}

TEST_F(TrophySync, AnEmptyListIsSentAndAnUnchangedFileKept) {
    const std::string text = "<trophyconf><trophy id=\"004\" ttype=\"B\"/></trophyconf>";
    ASSERT_TRUE(::Test::WriteFile(record.unlock_state_file, text));
    // The server's one trophy has an id the file lacks, so the merge finds nothing to change.
    server.SetTrophies("alice", CommId, {{9, 900}});
    SignIn();
    StartTrophySync(record);
    ASSERT_TRUE(::Test::WaitUntil([&] { return LoggedContains("server holds 1 trophies"); }));
    const auto uploads = Sent(302);
    ASSERT_EQ(uploads.size(), 1u);
    // Having nothing unlocked must not suppress the request, because its answer is how the
    // server's list arrives.
    EXPECT_TRUE(Uploaded(uploads[0]).empty());
    EXPECT_EQ(::Test::ReadFile(record.unlock_state_file), text);
    EXPECT_FALSE(LoggedContains("Applied"));
}

TEST_F(TrophySync, NothingIsSentOfflineOrWithoutTrophySupport) {
    const std::string text =
        "<trophyconf><trophy id=\"001\" unlockstate=\"true\" timestamp=\"1\"/></trophyconf>";
    ASSERT_TRUE(::Test::WriteFile(record.unlock_state_file, text));
    StartTrophySync(record);
    // Checked without waiting, as this decision falls before StartTrophySync returns.
    EXPECT_TRUE(LoggedContains("no vosNet session for user_id=1000; skipping"));
    // Set before signing in, so that the new session learns of a server without trophy support.
    server.SetFeaturesReply(VosNetTest::ReplyMode::FromAccounts, 0, true, false);
    SignIn();
    StartTrophySync(record);
    EXPECT_TRUE(LoggedContains("server has not advertised trophy support; skipping sync"));
    EXPECT_TRUE(Sent(302).empty());
    EXPECT_EQ(::Test::ReadFile(record.unlock_state_file), text);
}

TEST(TrophyTextFile, TheLanguageChoosesALocalizedFileOnlyWhenItExists) {
    ::Test::TempDir xml;
    // Language 5 is looked up with two digits, as TROP_05.XML. Number 31 gets a file as well, so
    // that its fallback below can't be put down to a missing one.
    ASSERT_TRUE(::Test::WriteFile(xml.path() / "TROP_05.XML", "<trophyconf/>"));
    ASSERT_TRUE(::Test::WriteFile(xml.path() / "TROP_00.XML", "<trophyconf/>"));
    ASSERT_TRUE(::Test::WriteFile(xml.path() / "TROP_31.XML", "<trophyconf/>"));
    EXPECT_EQ(TrophyTextFile(xml.path(), 5), xml.path() / "TROP_05.XML");
    EXPECT_EQ(TrophyTextFile(xml.path(), 0), xml.path() / "TROP_00.XML");
    // No file exists for 6, whereas 31 and -1 are refused as language numbers; the three end at
    // the same default name, which is returned although it doesn't exist here.
    EXPECT_EQ(TrophyTextFile(xml.path(), 6), xml.path() / "TROP.XML");
    EXPECT_EQ(TrophyTextFile(xml.path(), 31), xml.path() / "TROP.XML");
    EXPECT_EQ(TrophyTextFile(xml.path(), -1), xml.path() / "TROP.XML");
}

} // namespace

} // namespace NpTrophyFile
