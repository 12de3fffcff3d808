// The release updater against a release service on 127.0.0.1: an HTTPS server with a CA and a
// server certificate made for the test run, trusted through the updater's CA seam; releases
// signed with a key made for the run and named in the settings. APPIMAGE names a file in the
// test's folder, which the install replaces.

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "core/libraries/network/http/http_test_server.h"
#include "launcher/release_service.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace Orvane::Launcher;
using ::Test::ReleaseServer;
using ::Test::SigningKey;

// Drives the updater's lookup and install against a local release server and judges them by the
// files left on disk, the requests the server saw and the log. A typical install test packs items
// into an archive, publishes it with a signature, runs the install and then checks the program
// file, its staged copy, the folder beside it and the user root. The server, keys, paths and
// settings are shared through the base fixture; tests that need a clean request list or no earlier
// answers put a new server in place. Where a server handler refers to a test's locals, the server
// is taken down before those locals go.
class UpdaterTest : public ::Test::ReleaseServiceTest {
protected:
    bool RunInstall(const Updater::Release& release, std::shared_ptr<Updater::Download> download) {
        // The install runs on its own and reports through the future. The caller's shared pointer
        // stays valid beside this one, which is how tests read the counters or set the cancel
        // flag.
        std::future<bool> result = Updater::Install(release, std::move(download));
        // The limit turns an install that hangs into a test failure with a message, rather than
        // leaving get() to block.
        if (result.wait_for(120s) != std::future_status::ready) {
            ADD_FAILURE() << "the install did not end";
            return false;
        }
        return result.get();
    }

    // The program file is the old one and nothing of the update was written.
    void ExpectUntouched() {
        EXPECT_EQ(::Test::ReadFile(program), "old program");
        EXPECT_FALSE(fs::exists(Staged()));
        // The lib folder stands for everything unpacked beside the program, since GoodRelease
        // holds lib entries. A test that makes this folder itself, or puts something under the
        // user root, cannot use this check.
        EXPECT_FALSE(fs::exists(program.parent_path() / "lib"));
        EXPECT_TRUE(fs::is_empty(user_root));
    }
    fs::path Staged() const {
        fs::path staged = program;
        // += extends the file name, giving "Orvane.AppImage.new" in the same folder; /= would name
        // a child of the program file instead.
        staged += ".new";
        return staged;
    }
    // `first` was logged, and `then` after it.
    void ExpectLoggedInOrder(const std::string& first, const std::string& then) {
        const std::string logged = Logged();
        const std::size_t at = logged.find(first);
        EXPECT_NE(at, std::string::npos) << first << "\n" << logged;
        // When `first` is missing the search starts at 0, so the second expectation still reports
        // on its own whether `then` was logged.
        EXPECT_NE(logged.find(then, at == std::string::npos ? 0 : at), std::string::npos)
            << then << "\n"
            << logged;
    }
};

// Five entries with the indexes 0 to 4, so an item a test appends becomes entry 5, the number the
// refusal message is checked for. It covers each kind of place: the program, a file beside it and
// a file for the user root.
const std::vector<::Test::ZipItem> GoodRelease{
    {"Orvane.AppImage", "new program"},       {"lib/", ""},
    {"lib/libthing.so", "library"},           {"userdata/", ""},
    {"userdata/prompt_mods/pack.json", "{}"},
};

// Each case gives the asset list and the comparison status, then checks both the offer and the
// requests made. The request list shows how far the lookup went: a release ruled out by its assets
// costs no comparison.
TEST_F(UpdaterTest, LookupOffersANewerReleaseWithALinuxAssetOnly) {
    struct Case {
        const char* what;
        json assets;
        std::optional<std::string> status;
        std::string url; // empty: nothing offered
        // True when the asset list leaves a candidate, so a second request has to follow the
        // first.
        bool compared;
    };
    // The eight digits are this build's short commit id; an asset carrying them is the release
    // already running.
    const std::string this_build = "Orvane-01234567-Linux.zip";
    // The last matching asset decides. With "A-Linux.zip" and then this build's own archive, the
    // earlier one is not used as a fallback and nothing is offered. The match is exact: "linux" in
    // lower case, a ".tar" ending, a name that is a number and an asset that is a bare string are
    // all passed over. Of the comparison results, "ahead" alone leads to an offer.
    const std::vector<Case> cases{
        {"ahead", json::array({Asset("Orvane-v2-Linux.zip", "U1")}), "ahead", "U1", true},
        {"two assets, the later wins",
         json::array({Asset("A-Linux.zip", "U1"), Asset("Orvane-Windows.zip", "U3"),
                      Asset("B-Linux.zip", "U2")}),
         "ahead", "U2", true},
        {"this build", json::array({Asset(this_build, "U1")}), "ahead", "", false},
        {"this build after another",
         json::array({Asset("A-Linux.zip", "U1"), Asset(this_build, "U2")}), "ahead", "", false},
        {"no Linux asset",
         json::array({Asset("Orvane-linux.zip", "U1"), Asset("Orvane-Linux.tar", "U2"),
                      json{{"name", 5}, {"browser_download_url", "U3"}}, json("Linux.zip")}),
         "ahead", "", false},
        {"no assets", json(nullptr), "ahead", "", false},
        {"behind", json::array({Asset("Orvane-v2-Linux.zip", "U1")}), "behind", "", true},
        {"identical", json::array({Asset("Orvane-v2-Linux.zip", "U1")}), "identical", "", true},
        {"diverged", json::array({Asset("Orvane-v2-Linux.zip", "U1")}), "diverged", "", true},
        {"no comparison", json::array({Asset("Orvane-v2-Linux.zip", "U1")}), std::nullopt, "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server begins with an empty request list, so the exact comparison below sees this
        // case's requests alone. Its address has to go into the settings again.
        server = std::make_unique<ReleaseServer>(certificates->path() / "server.pem",
                                                 certificates->path() / "server.key");
        EmulatorSettingsImpl::GetInstance()->general.update_host.value = server->Base();
        ServeLatest(c.assets, c.status);
        const std::optional<Updater::Release> release = Updater::FindRelease();
        if (c.url.empty()) {
            EXPECT_FALSE(release);
        } else {
            ASSERT_TRUE(release);
            EXPECT_EQ(release->name, "Version 2");
            EXPECT_EQ(release->notes, "Notes");
            EXPECT_EQ(release->url, c.url);
        }
        // The release is asked for first and compared second, because the comparison depends on
        // what the first answer named.
        std::vector<std::string> asked{"/repos/own/rep/releases/latest"};
        if (c.compared) {
            asked.push_back(ComparePath());
        }
        EXPECT_EQ(server->Asked(), asked);
    }
    EXPECT_TRUE(LoggedContains("Orvane: release v2 is ahead of this build"));
}

// Answers that are valid JSON but no object, broken JSON, error statuses and oversized bodies all
// have to end as no answer, without an exception reaching the caller. Ask and FindRelease are both
// tried, the second going through the same path.
TEST_F(UpdaterTest, LookupAnswersThatAreNotObjectsOfferNothing) {
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string logged; // after "Orvane: no answer from GitHub to <path>: "; empty: nothing
    };
    // The first three bodies parse, but are not objects. The nested one is well formed too, and
    // its 100 levels of arrays are what gets it refused. In the last, the text around the filler
    // takes 10 + 2 = 12 bytes, so 4194304 - 11 + 12 = 4194305.
    const std::vector<Case> cases{
        {"array", "[]", 200, ""},
        {"number", "42", 200, ""},
        {"string", "\"latest\"", 200, ""},
        {"broken", "{\"name\": ", 200, ""},
        {"nested too deep", "{\"name\": " + std::string(100, '[') + std::string(100, ']') + "}",
         200, ""},
        {"not found", "{}", 404, "404"},
        {"server error", "{}", 500, "500"},
        // 4 MiB and one byte: refused while it arrives.
        {"too large", "{\"body\": \"" + std::string((4u << 20) - 11, 'x') + "\"}", 200,
         httplib::to_string(httplib::Error::Canceled)},
    };
    const std::string path = "/repos/own/rep/releases/latest";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->Serve(path, c.body, c.status);
        EXPECT_FALSE(Updater::Ask(path));
        EXPECT_FALSE(Updater::FindRelease());
        const std::string line = "Orvane: no answer from GitHub to " + path + ": " + c.logged;
        if (!c.logged.empty()) {
            // The line break pins the reason to the end of the line, so "404" cannot match a
            // longer text that merely begins with it.
            EXPECT_TRUE(LoggedContains(line + "\n")) << Logged();
        }
    }
    // Redirects are not followed.
    server->Redirect(path, "/elsewhere");
    // The target holds a valid object, so a client that followed the redirect would get an answer
    // and fail the next check.
    server->Serve("/elsewhere", "{}");
    EXPECT_FALSE(Updater::Ask(path));
    EXPECT_TRUE(LoggedContains("Orvane: no answer from GitHub to " + path + ": 302\n"));
    // Just under the bound is an answer.
    server->Serve(path, "{\"body\": \"" + std::string((4u << 20) - 12, 'x') + "\"}");
    EXPECT_TRUE(Updater::Ask(path));
    // Nobody listening.
    server.reset();
    // With the server gone its port no longer accepts connections, so the reason is a connection
    // error rather than a status.
    EXPECT_FALSE(Updater::Ask(path));
    EXPECT_TRUE(LoggedContains("Orvane: no answer from GitHub to " + path + ": " +
                               httplib::to_string(httplib::Error::Connection)));
}

// The first lookup succeeds, which proves the served release is good; each later failure then
// comes from the one thing taken away.
TEST_F(UpdaterTest, LookupNeedsAnAppImageAndACommitId) {
    ServeLatest(json::array({Asset("Orvane-v2-Linux.zip", "U1")}), "ahead");
    ASSERT_TRUE(Updater::FindRelease());
    // The count is taken after the successful lookup. Its staying the same at the end shows that
    // both refusals come before any request is sent.
    const std::size_t asked = server->Asked().size();

    ::unsetenv("APPIMAGE");
    EXPECT_FALSE(Updater::FindRelease());
    ::setenv("APPIMAGE", program.c_str(), 1);
    // APPIMAGE is set again just before this, so the empty commit id is the one condition that can
    // fail here.
    Updater::SetCommitId("");
    EXPECT_FALSE(Updater::FindRelease());
    EXPECT_EQ(server->Asked().size(), asked);
}

TEST_F(UpdaterTest, LookupTrustsOnlyItsCertificateAuthorities) {
    ServeLatest(json::array({Asset("Orvane-v2-Linux.zip", "U1")}), "ahead");
    // Without the test's own authority the server certificate has no trusted issuer. The handshake
    // fails before a request is sent, which is why the server's list stays empty.
    Updater::SetFirstCaFile({});
    EXPECT_FALSE(Updater::FindRelease());
    EXPECT_TRUE(server->Asked().empty());
    EXPECT_TRUE(LoggedContains(": " + httplib::to_string(httplib::Error::SSLServerVerification)))
        << Logged();
}

// The full path of a good install: the archive and its signature are fetched, the program is
// swapped, and the remaining files go beside it or under the user root.
TEST_F(UpdaterTest, InstallReplacesTheProgramAndUnpacksBesideItAndUnderTheUserRoot) {
    const std::string zip = Zip(GoodRelease);
    const Updater::Release release = Publish(zip, key->Sign(zip));
    auto download = std::make_shared<Updater::Download>();
    ASSERT_TRUE(RunInstall(release, download)) << Logged();

    EXPECT_EQ(::Test::ReadFile(program), "new program");
    // The mask also keeps the set-user, set-group and sticky bits, so the comparison demands 0755
    // with none of them set.
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_FALSE(fs::exists(Staged()));
    EXPECT_EQ(::Test::ReadFile(program.parent_path() / "lib" / "libthing.so"), "library");
    EXPECT_EQ(::Test::ReadFile(user_root / "prompt_mods" / "pack.json"), "{}");
    // "userdata/" is a marker for the user root, so no folder of that name may appear beside the
    // program.
    EXPECT_FALSE(fs::exists(program.parent_path() / "userdata"));
    // The progress counted the archive after the redirect.
    EXPECT_EQ(download->received.load(), zip.size());
    // Both counters equal the size of the archive alone: neither the redirect's answer nor the
    // signature fetched afterwards is added to them.
    EXPECT_EQ(download->total.load(), zip.size());
    // The archive comes first and the signature second, each asked for at its release address and
    // then at the storage address its redirect names.
    EXPECT_EQ(server->Asked(),
              (std::vector<std::string>{"/download/v2/Orvane-Linux.zip", "/storage/blob",
                                        "/download/v2/Orvane-Linux.zip.sig", "/storage/blob.sig"}));
    EXPECT_FALSE(LoggedContains("not in place"));
}

// An AppImage in a subfolder does not count as the program. The install reports failure because
// there is nothing to replace the program with, yet the files it did unpack stay, unlike after the
// failures where everything is taken back.
TEST_F(UpdaterTest, InstallWithoutATopLevelAppImageKeepsTheProgram) {
    const Updater::Release release =
        PublishSigned({{"sub/Orvane.AppImage", "nested"}, {"readme.txt", "read me"}});
    EXPECT_FALSE(RunInstall(release, std::make_shared<Updater::Download>()));
    EXPECT_EQ(::Test::ReadFile(program), "old program");
    EXPECT_FALSE(fs::exists(Staged()));
    // The other files are written all the same, the nested AppImage like any other.
    EXPECT_EQ(::Test::ReadFile(program.parent_path() / "sub" / "Orvane.AppImage"), "nested");
    EXPECT_EQ(::Test::ReadFile(program.parent_path() / "readme.txt"), "read me");
    EXPECT_TRUE(LoggedContains("Orvane: the update's files are not in place"));
}

TEST_F(UpdaterTest, InstallRefusesAnArchiveWithANameOutsideItsPlaceBeforeWriting) {
    // An absolute path inside the temporary folder, so that a write to it would be allowed by the
    // system and seen by the check below.
    const fs::path absolute = tmp / "absolute.txt";
    for (const std::string& bad :
         std::vector<std::string>{"../evil.txt", absolute.string(), "userdata/../../evil.txt",
                                  "lib/../../evil.txt", "userdata/."}) {
        SCOPED_TRACE(bad);
        std::vector<::Test::ZipItem> items = GoodRelease;
        // The bad entry follows five good ones. ExpectUntouched then shows that names are checked
        // before the first write, not as each entry's turn comes.
        items.push_back({bad, "evil"});
        const Updater::Release release = PublishSigned(items);
        EXPECT_FALSE(RunInstall(release, std::make_shared<Updater::Download>()));
        ExpectUntouched();
        EXPECT_FALSE(fs::exists(tmp / "evil.txt"));
        EXPECT_FALSE(fs::exists(absolute));
        ExpectLoggedInOrder("Orvane: the update is refused: entry 5",
                            "Orvane: the update's files are not in place");
    }
}

// The archive is good in all cases, and the signature or the key in the settings is what varies.
// Each fault has its own reason in the log, followed by the general failure line.
TEST_F(UpdaterTest, InstallUnpacksNothingUnlessTheSignatureHolds) {
    const std::string zip = Zip(GoodRelease);
    const SigningKey other;
    struct Case {
        const char* what;
        // None means that no signature is published at all, so the request for it ends in 404.
        std::optional<std::string> signature;
        std::string key;
        std::string reason;
    };
    // A key pair can be wrong on either side: signed by another key, or checked with another key.
    // Both give the same mismatch message. The cut signature has 63 of 64 bytes, and "xyz" fails
    // as a setting, before any match could be tried.
    const std::vector<Case> cases{
        {"over other bytes", key->Sign(zip + "x"), key->PublicHex(),
         "Orvane: the update's signature does not match the release key"},
        {"by another key", other.Sign(zip), key->PublicHex(),
         "Orvane: the update's signature does not match the release key"},
        {"checked with another key", key->Sign(zip), other.PublicHex(),
         "Orvane: the update's signature does not match the release key"},
        {"missing", std::nullopt, key->PublicHex(),
         "Orvane: the update's signature could not be fetched: 404"},
        {"cut", key->Sign(zip).substr(0, 63), key->PublicHex(),
         "Orvane: the update's signature is 63 bytes long, not 64"},
        {"key setting broken", key->Sign(zip), "xyz",
         "Orvane: the release key setting is not 64 hexadecimal digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmulatorSettingsImpl::GetInstance()->general.update_public_key.value = c.key;
        // A new server for each case, so a signature published for an earlier one cannot answer
        // for the case where it is missing.
        server = std::make_unique<ReleaseServer>(certificates->path() / "server.pem",
                                                 certificates->path() / "server.key");
        const Updater::Release release = Publish(zip, c.signature);
        EXPECT_FALSE(RunInstall(release, std::make_shared<Updater::Download>()));
        ExpectUntouched();
        ExpectLoggedInOrder(c.reason, "Orvane: the update's files are not in place");
    }
}

// Three downloads that go wrong at different points: no archive at the redirect's target, bytes
// that are no archive, and an archive larger than allowed.
TEST_F(UpdaterTest, InstallFailsOnBadDownloads) {
    const std::string zip = Zip(GoodRelease);
    {
        SCOPED_TRACE("not found");
        Updater::Release release = Publish(zip, key->Sign(zip));
        // Replaces the archive that Publish has just put there. The release address still
        // redirects to it, so the 404 comes from the second hop.
        server->Serve("/storage/blob", "", 404);
        EXPECT_FALSE(RunInstall(release, std::make_shared<Updater::Download>()));
        EXPECT_TRUE(LoggedContains("Orvane: the update's download ended: 404\n"));
    }
    {
        SCOPED_TRACE("not a zip archive");
        // The signature is valid for these bytes, so the install gets past that check and fails on
        // the format.
        const Updater::Release release = Publish("not a zip", key->Sign("not a zip"));
        EXPECT_FALSE(RunInstall(release, std::make_shared<Updater::Download>()));
        ExpectUntouched();
        EXPECT_TRUE(LoggedContains("Orvane: the update's files are not in place"));
    }
    {
        SCOPED_TRACE("over the cap");
        // One byte below the archive's size, so the refusal comes at the very edge.
        Updater::SetBodyCap(zip.size() - 1);
        const Updater::Release release = Publish(zip, key->Sign(zip));
        EXPECT_FALSE(RunInstall(release, std::make_shared<Updater::Download>()));
        ExpectUntouched();
        EXPECT_TRUE(LoggedContains("Orvane: the update's download ended: " +
                                   httplib::to_string(httplib::Error::Canceled) + "\n"));
        // With the cap equal to the size the same release installs, so the cap is inclusive. This
        // also shows that the refusal before it came from the cap and from nothing else in the
        // release.
        Updater::SetBodyCap(zip.size());
        EXPECT_TRUE(RunInstall(release, std::make_shared<Updater::Download>()));
    }
}

// A host alone, a host with a bare slash and a text that is no address all lack a file to ask for.
// Each is refused before a connection is made, with the address in the log.
TEST_F(UpdaterTest, ADownloadUrlWithNothingAfterItsHostMakesNoRequest) {
    for (const std::string& url : {server->Base(), server->Base() + "/", std::string{"nonsense"}}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(
            RunInstall({"Version 2", "Notes", url}, std::make_shared<Updater::Download>()));
        EXPECT_TRUE(LoggedContains("Orvane: the update's download ended: no file named in " + url));
    }
    // Checked after the loop, so one look covers all three addresses.
    EXPECT_TRUE(server->Asked().empty());
    ExpectUntouched();
}

// The server holds the transfer open halfway, which puts the cancel in the middle of the download
// whatever the speed of the machine.
TEST_F(UpdaterTest, ACancelDuringTheDownloadEndsIt) {
    const std::string zip = Zip(GoodRelease);
    const Updater::Release release = Publish(zip, key->Sign(zip));
    // The storage host sends half the archive, then waits until the test has cancelled.
    ::Test::HeldDownload held{*server, "/storage/blob", zip, false};
    auto download = std::make_shared<Updater::Download>();
    std::future<bool> result = Updater::Install(release, download);
    // Waits for the first counted bytes; a cancel set earlier could stop the install before the
    // transfer had begun.
    EXPECT_TRUE(::Test::WaitUntil([&] { return download->received.load() > 0; }));
    // The total is already the whole size while only part has arrived, as a progress display
    // needs.
    EXPECT_EQ(download->total.load(), zip.size());
    // The flag is set before the server is let go on, so the rest of the archive arrives at a
    // client that has been told to stop.
    download->cancel = true;
    held.Allow(2);
    ASSERT_EQ(result.wait_for(120s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    ExpectUntouched();
    EXPECT_TRUE(LoggedContains("Orvane: the update's download ended: " +
                               httplib::to_string(httplib::Error::Canceled) + "\n"));
    // A cancel during the archive's download ends with the download's own line. The line about
    // files belongs to the steps after it, as the next test shows.
    EXPECT_FALSE(LoggedContains("not in place"));
    // Its handler uses what this test holds.
    server.reset();
}

// The archive is complete and its signature valid, so the cancel is the sole reason for the
// failure. A full download does not put the install beyond recall.
TEST_F(UpdaterTest, ACancelAfterTheWholeArchiveStillFails) {
    const std::string zip = Zip(GoodRelease);
    const std::string signature = key->Sign(zip);
    const Updater::Release release = Publish(zip, signature);
    auto download = std::make_shared<Updater::Download>();
    // The player cancels once the archive is in: while its signature is being fetched.
    server->Route("/storage/blob.sig", [&](const auto&, httplib::Response& response) {
        // Set inside the handler, so the cancel falls exactly between the archive's arrival and
        // the signature's.
        download->cancel = true;
        response.set_content(signature, "application/octet-stream");
    });
    EXPECT_FALSE(RunInstall(release, download));
    EXPECT_EQ(download->received.load(), zip.size());
    ExpectUntouched();
    EXPECT_TRUE(LoggedContains("Orvane: the update's files are not in place"));
    // The handler refers to the signature and the download of this test, and the fixture's server
    // would outlive both.
    server.reset();
}

// Nothing of a failed install is left: no temporary file, no staged program.
void ExpectNoLeftovers(const fs::path& root) {
    // The walk does not enter linked folders, so in the link tests it stays below the given root.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        // Searched for anywhere in the name, since the temporary files carry the target's name in
        // front: ".a.bin.update-" and more.
        EXPECT_EQ(name.find(".update-"), std::string::npos) << entry.path();
        EXPECT_FALSE(name.ends_with(".new")) << entry.path();
    }
}

// The archive with the entry `name` damaged where its data begins: its directory still reads.
std::string Damaged(std::string zip, const std::string& name) {
    // An entry's local header comes before the archive's central directory, so the first match is
    // the name in that header, with the data right behind it. The name must be in the archive and
    // not appear earlier within another name.
    const std::size_t at = zip.find(name);
    EXPECT_NE(at, std::string::npos);
    const std::size_t data = at + name.size();
    zip[data] = static_cast<char>(zip[data] ^ 0x55);
    zip[data + 1] = static_cast<char>(zip[data + 1] ^ 0x55);
    return zip;
}

// Lets an install fail at three stages and checks that old files keep their contents, new folders
// disappear and no temporary file remains.
TEST_F(UpdaterTest, AFailedInstallLeavesEveryOldFileAsItWas) {
    const fs::path library = program.parent_path() / "lib" / "libthing.so";
    const fs::path pack = user_root / "prompt_mods" / "pack.json";
    // The order matters. The library comes before the faulty second entry, so there is work to
    // take back, and the program comes last. The two big files hold 32 MiB of zeros each: small in
    // the download, but slow enough to write out that a cancel can land while they are being
    // unpacked.
    const std::vector<::Test::ZipItem> items{
        {"lib/libthing.so", "library"},
        {"userdata/prompt_mods/pack.json", std::string(5000, 'p')},
        {"big/a.bin", std::string(32 << 20, '\0')},
        {"big/b.bin", std::string(32 << 20, '\0')},
        {"Orvane.AppImage", "new program"},
    };
    enum class Fault { DamagedEntry, FolderInTheWay, CancelWhileUnpacking };
    for (const Fault fault :
         {Fault::DamagedEntry, Fault::FolderInTheWay, Fault::CancelWhileUnpacking}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // Each pass starts from the same state. The program is not written again, since every pass
        // has to leave it as it was.
        fs::remove_all(program.parent_path() / "lib");
        fs::remove_all(program.parent_path() / "big");
        fs::create_directories(pack.parent_path());
        ASSERT_TRUE(::Test::WriteFile(pack, "mine"));
        if (fault == Fault::FolderInTheWay) {
            // The second file's target is a folder: found before anything is replaced.
            fs::remove(pack);
            fs::create_directories(pack);
            ASSERT_TRUE(::Test::WriteFile(pack / "inside", "mine"));
        }
        fs::create_directories(library.parent_path());
        ASSERT_TRUE(::Test::WriteFile(library, "old library"));
        std::string zip = Zip(items);
        if (fault == Fault::DamagedEntry) {
            zip = Damaged(zip, "userdata/prompt_mods/pack.json");
        }
        const Updater::Release release = Publish(zip, key->Sign(zip));
        auto download = std::make_shared<Updater::Download>();
        // Started directly rather than through RunInstall, because the cancel case has to act
        // while the install is running.
        std::future<bool> result = Updater::Install(release, download);
        if (fault == Fault::CancelWhileUnpacking) {
            // Once the first big file is being written.
            EXPECT_TRUE(::Test::WaitUntil([&] {
                // The folder does not exist until the install makes it. With the error code the
                // iterator is simply empty then, where the other form would throw.
                std::error_code ec;
                for (const auto& entry :
                     fs::directory_iterator(program.parent_path() / "big", ec)) {
                    if (entry.path().filename().string().starts_with(".a.bin.update-")) {
                        return true;
                    }
                }
                // Also stops waiting when the install has already ended, so a missed moment does
                // not use up the whole wait; the result is checked below either way.
                return result.wait_for(0s) == std::future_status::ready;
            }));
            download->cancel = true;
        }
        ASSERT_EQ(result.wait_for(120s), std::future_status::ready);
        EXPECT_FALSE(result.get());
        EXPECT_EQ(::Test::ReadFile(program), "old program");
        EXPECT_EQ(::Test::ReadFile(library), "old library");
        if (fault == Fault::FolderInTheWay) {
            EXPECT_EQ(::Test::ReadFile(pack / "inside"), "mine");
            // The folder has to go, or the next pass could not write its file under the same name.
            fs::remove_all(pack);
        } else {
            EXPECT_EQ(::Test::ReadFile(pack), "mine");
        }
        // Nothing made this folder before the install, so it has to be removed along with the
        // files in it.
        EXPECT_FALSE(fs::exists(program.parent_path() / "big")) << "a folder made for it stayed";
        ExpectNoLeftovers(tmp.path());
        EXPECT_TRUE(LoggedContains("Orvane: the update's files are not in place"));
    }
}

// An archive may hold the program once, and it reaches its place through the staged file. These
// entries aim at the program or at the staged copy under another spelling, which would overwrite
// it outside that path.
TEST_F(UpdaterTest, TheProgramIsReplacedOnlyThroughItsStagedCopy) {
    for (const char* name :
         {"./Orvane.AppImage", "Orvane.AppImage.new", "lib/../Orvane.AppImage"}) {
        SCOPED_TRACE(name);
        std::vector<::Test::ZipItem> items = GoodRelease;
        // The archive still holds the proper program entry, so the refusal is due to the added
        // name.
        items.push_back({name, "written in place"});
        EXPECT_FALSE(RunInstall(PublishSigned(items), std::make_shared<Updater::Download>()));
        ExpectUntouched();
        EXPECT_TRUE(LoggedContains("Orvane: the update's files are not in place"));
    }
    // The third name is not looked for here: a name with a ".." part is refused by the plan
    // whatever it leads to, as the plan's own tests show.
    EXPECT_TRUE(LoggedContains("(./Orvane.AppImage) would write over the program"));
    EXPECT_TRUE(LoggedContains("(Orvane.AppImage.new) would write over the program"));
}

// Two rules are checked. A link among the folders leading to a target makes the install fail; a
// link at the target itself is replaced by the new file, and what it points to keeps its contents.
TEST_F(UpdaterTest, NothingIsWrittenThroughALink) {
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    const fs::path folder = program.parent_path();
    {
        SCOPED_TRACE("a linked folder on the way");
        // Writing to lib/libthing.so in the plain way would put the file into the outside folder.
        fs::create_directory_symlink(outside, folder / "lib");
        EXPECT_FALSE(RunInstall(PublishSigned(GoodRelease), std::make_shared<Updater::Download>()));
        EXPECT_FALSE(fs::exists(outside / "libthing.so"));
        EXPECT_EQ(::Test::ReadFile(program), "old program");
        EXPECT_TRUE(LoggedContains("Orvane: the update is not written through lib: a link"));
        // Removes the link itself, not the folder it points to.
        fs::remove(folder / "lib");
        ExpectNoLeftovers(folder);
        ExpectNoLeftovers(user_root);
    }
    {
        SCOPED_TRACE("a linked user folder on the way");
        // The same rule holds below the user root, where the archive's "userdata/" files go.
        fs::create_directory_symlink(outside, user_root / "prompt_mods");
        EXPECT_FALSE(RunInstall(PublishSigned(GoodRelease), std::make_shared<Updater::Download>()));
        EXPECT_FALSE(fs::exists(outside / "pack.json"));
        EXPECT_EQ(::Test::ReadFile(program), "old program");
        fs::remove(user_root / "prompt_mods");
        fs::remove_all(folder / "lib");
    }
    {
        SCOPED_TRACE("links where the files go");
        ASSERT_TRUE(::Test::WriteFile(outside / "victim", "victim"));
        ASSERT_TRUE(::Test::WriteFile(outside / "readme", "outside"));
        // A link waiting at the staged copy's path: opening that path for writing would overwrite
        // the victim with the new program.
        fs::create_symlink(outside / "victim", Staged());
        fs::create_symlink(outside / "readme", folder / "readme.txt");
        std::vector<::Test::ZipItem> items = GoodRelease;
        items.push_back({"readme.txt", "read me"});
        // Links at the end of the path do not stop the install, in contrast to the two blocks
        // above.
        EXPECT_TRUE(RunInstall(PublishSigned(items), std::make_shared<Updater::Download>()))
            << Logged();
        EXPECT_EQ(::Test::ReadFile(outside / "victim"), "victim");
        EXPECT_EQ(::Test::ReadFile(outside / "readme"), "outside");
        // The new contents alone would not prove the point, since they could also be read through
        // a link; the entry has to be a regular file now.
        EXPECT_FALSE(fs::is_symlink(folder / "readme.txt"));
        EXPECT_EQ(::Test::ReadFile(folder / "readme.txt"), "read me");
        EXPECT_EQ(::Test::ReadFile(program), "new program");
    }
}

// A valid signature is not enough: the release's label has to name a build newer than this one.
// Otherwise an old release, properly signed in its day, could be installed over a newer build.
TEST_F(UpdaterTest, AReleaseNotNewerThanThisBuildIsRefused) {
    struct Case {
        const char* what;
        std::optional<std::string> label; // none: no label at all
        std::string logged;
    };
    // The time has to be strictly later: one second older and exactly as old are both refused. The
    // same commit is refused even with a time 10 seconds later. A commit of eight digits is not
    // accepted as an id, although messages shorten ids to that length.
    const std::vector<Case> cases{
        {"older", ::Test::ReleaseLabel(::Test::NewerCommit, ::Test::BuildTime - 1),
         "Orvane: the update is refused: build fedcba98 is not newer than this build 01234567"},
        {"as old", ::Test::ReleaseLabel(::Test::NewerCommit, ::Test::BuildTime),
         "is not newer than this build"},
        {"this very build", ::Test::ReleaseLabel(::Test::ReleaseCommit, ::Test::BuildTime + 10),
         "build 01234567 is not newer than this build 01234567"},
        {"no label", std::nullopt,
         "Orvane: the update is refused: it does not say which build it holds"},
        {"a broken label", std::string{"{\"commit\": 5}"},
         "Orvane: the update is refused: its release.json is not readable"},
        {"a short commit", ::Test::ReleaseLabel("fedcba98", ::Test::BuildTime + 10),
         "its release.json is not readable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<::Test::ZipItem> items = GoodRelease;
        std::string zip;
        if (c.label) {
            items.push_back({"release.json", *c.label});
            zip = Zip(items);
        } else {
            // Packs the items as they are, so the archive really goes out without a release.json.
            zip = Unlabelled(items);
        }
        EXPECT_FALSE(
            RunInstall(Publish(zip, key->Sign(zip)), std::make_shared<Updater::Download>()));
        ExpectUntouched();
        ExpectLoggedInOrder(c.logged, "Orvane: the update's files are not in place");
    }
}

// The project's release script makes what the updater takes: the AppImage at the top, the user
// files below "userdata/" and the label of the build the AppImage was made from, named for that
// build and signed with the release key.
TEST_F(UpdaterTest, TheReleaseScriptsArchiveIsOfferedAndInstalled) {
    const fs::path made = tmp / "made";
    fs::create_directories(made / "build" / "src" / "generated");
    fs::create_directories(made / "userdata" / "prompt_mods");
    ASSERT_TRUE(key->WritePem(made / "key.pem"));
    ASSERT_TRUE(::Test::WriteFile(made / "Orvane.AppImage", "new program"));
    ASSERT_TRUE(::Test::WriteFile(made / "userdata" / "prompt_mods" / "pack.json", "{}"));
    // Builds the release of a build of that commit and time; the script's exit status.
    const auto make = [&](const std::string& commit, std::int64_t time) {
        // The file stands in for what a build leaves behind; the script takes the commit and the
        // time from it, so changing it changes the build being released.
        EXPECT_TRUE(::Test::WriteFile(
            made / "build" / "src" / "generated" / "build_info.cpp",
            "const std::string_view CommitId = \"" + commit +
                "\";\nconst std::int64_t CommitTime = " + std::to_string(time) + ";\n"));
        // Single quotes keep spaces and other special characters in a path from being read by the
        // shell. A path that holds a single quote itself would break out of them.
        const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
        const std::string command =
            "python3 " + quoted(fs::path{ORVANE_SOURCE_DIR} / "scripts" / "make-release.py") +
            " --app-image " + quoted(made / "Orvane.AppImage") + " --key " +
            quoted(made / "key.pem") + " --build " + quoted(made / "build") + " --userdata " +
            quoted(made / "userdata") + " --out " + quoted(made / "out") + " >/dev/null 2>&1";
        // The value is 0 exactly when the script ended with success, and the checks below rely on
        // nothing more than that.
        return std::system(command.c_str());
    };
    // Served as GitHub serves an asset, the signature beside it.
    const auto publish = [&](const std::string& name) {
        const fs::path archive = made / "out" / name;
        server->Serve("/download/v2/" + name, ::Test::ReadFile(archive));
        // The updater looks for the signature at the archive's address with ".sig" added, so both
        // have to be served side by side.
        server->Serve("/download/v2/" + name + ".sig", ::Test::ReadFile(archive.string() + ".sig"));
        ServeLatest(json::array({Asset(name, server->Base() + "/download/v2/" + name)}), "ahead");
    };

    // A build made outside source control has no release.
    EXPECT_NE(make("", 0), 0);
    // The name an archive would get if the empty commit id were put between the dashes.
    EXPECT_FALSE(fs::exists(made / "out" / "Orvane--Linux.zip"));

    // This very build's release is recognised by its name and not offered.
    ASSERT_EQ(make(::Test::ReleaseCommit, ::Test::BuildTime), 0);
    publish("Orvane-01234567-Linux.zip");
    // The comparison is served as "ahead", so the asset's name is the one thing that can hold the
    // offer back.
    EXPECT_FALSE(Updater::FindRelease());

    // A different commit and a time 1000 seconds later: the release passes the check by name in
    // the lookup and the check by label in the install.
    ASSERT_EQ(make(::Test::NewerCommit, ::Test::BuildTime + 1000), 0);
    publish("Orvane-fedcba98-Linux.zip");
    const std::optional<Updater::Release> release = Updater::FindRelease();
    ASSERT_TRUE(release) << Logged();
    ASSERT_TRUE(RunInstall(*release, std::make_shared<Updater::Download>())) << Logged();
    EXPECT_EQ(::Test::ReadFile(program), "new program");
    EXPECT_EQ(::Test::ReadFile(user_root / "prompt_mods" / "pack.json"), "{}");
    // The label names the build; it is never unpacked.
    EXPECT_FALSE(fs::exists(program.parent_path() / "release.json"));
    EXPECT_FALSE(fs::exists(user_root / "release.json"));
    EXPECT_FALSE(LoggedContains("refused"));
}

// A service that keeps sending a little at a time stays below any limit on silence. The request as
// a whole has to be bounded, and a cancel has to be heard while such a request is running.
TEST_F(UpdaterTest, TricklingServicesMeetWholeRequestDeadlinesAndCancels) {
    // Short enough to keep the test quick, yet longer than the 500 ms pauses, so a single gap
    // between pieces cannot be what ends a request.
    Updater::SetDeadlines(2s, 2s);
    const std::string slow(200, ' ');
    {
        SCOPED_TRACE("the lookup");
        server->Trickle("/repos/own/rep/releases/latest", slow, 500ms);
        // A future taken from a packaged task does not wait in its destructor, as one from
        // std::async would. With the thread detached, a lookup that never ends fails the check
        // below instead of blocking the test.
        std::packaged_task<std::optional<Updater::Release>()> task(Updater::FindRelease);
        std::future<std::optional<Updater::Release>> found = task.get_future();
        std::thread(std::move(task)).detach();
        ASSERT_EQ(found.wait_for(60s), std::future_status::ready);
        EXPECT_FALSE(found.get());
        EXPECT_TRUE(LoggedContains("Orvane: no answer from GitHub to "
                                   "/repos/own/rep/releases/latest: not over within 2 s"));
    }
    const std::string zip = Zip(GoodRelease);
    {
        SCOPED_TRACE("the archive");
        const Updater::Release release = Publish(zip, key->Sign(zip));
        // Takes the place of the archive that Publish put there, so the first hop is quick and the
        // second one slow.
        server->Trickle("/storage/blob", zip, 500ms);
        EXPECT_FALSE(RunInstall(release, std::make_shared<Updater::Download>()));
        EXPECT_TRUE(LoggedContains("Orvane: the update's download ended: not over within 2 s"));
        ExpectUntouched();
    }
    {
        SCOPED_TRACE("the signature");
        // Published without a signature, so the slow answer set up next is the one the updater
        // gets.
        const Updater::Release release = Publish(zip, std::nullopt);
        server->Trickle("/storage/blob.sig", key->Sign(zip), 500ms);
        EXPECT_FALSE(RunInstall(release, std::make_shared<Updater::Download>()));
        ExpectLoggedInOrder(
            "Orvane: the update's signature could not be fetched: not over within 2 s",
            "Orvane: the update's files are not in place");
        ExpectUntouched();
    }
    {
        SCOPED_TRACE("a cancel during the signature");
        // Far longer than the 60 s wait below, so an install that ends in time can only have ended
        // through the cancel.
        Updater::SetDeadlines(600s, 600s);
        const Updater::Release release = Publish(zip, std::nullopt);
        // Atomic because the server sets it from its own thread while the test is waiting on it.
        std::atomic<bool> asked{false};
        server->Trickle("/storage/blob.sig", key->Sign(zip), 500ms, [&] { asked = true; });
        auto download = std::make_shared<Updater::Download>();
        std::future<bool> result = Updater::Install(release, download);
        ASSERT_TRUE(::Test::WaitUntil([&] { return asked.load(); }));
        download->cancel = true;
        ASSERT_EQ(result.wait_for(60s), std::future_status::ready) << "the cancel was not heard";
        EXPECT_FALSE(result.get());
        // Here the general line follows, unlike after a cancel during the archive's download: a
        // signature that cannot be fetched counts as a failure of the steps after it.
        ExpectLoggedInOrder("Orvane: the update's signature could not be fetched: " +
                                httplib::to_string(httplib::Error::Canceled),
                            "Orvane: the update's files are not in place");
        ExpectUntouched();
    }
    server.reset();
}

// Headers are read before any body, so the limit on body size does not help against a response
// whose headers do not end. The header block has a bound of its own, checked here for the lookup
// and the download.
TEST_F(UpdaterTest, AServiceStreamingHeaderLinesIsLeftPastTheBound) {
    ::Test::Http::RawServer hostile{[](::Test::Http::RawServer::Connection& conn) {
        // The flood starts only if the status line went out. Each header line has 8 bytes, so 256
        // of them make 2048 bytes: the limit on lines is passed long before the one on bytes.
        conn.Send("HTTP/1.1 200 OK\r\n") && conn.Flood("X-A: b\r\n", 8ull << 20);
    }};
    ASSERT_GT(hostile.port(), 0);
    const std::string hostile_base = "http://127.0.0.1:" + std::to_string(hostile.port());
    const std::string bound = "the response's header block passes 65536 bytes or 256 lines";
    {
        SCOPED_TRACE("the lookup");
        // Kept so that the second half of the test talks to the normal release server again.
        const std::string kept = EmulatorSettingsImpl::GetInstance()->general.update_host.value;
        EmulatorSettingsImpl::GetInstance()->general.update_host.value = hostile_base;
        EXPECT_FALSE(Updater::Ask("/repos/own/rep/releases/latest"));
        EmulatorSettingsImpl::GetInstance()->general.update_host.value = kept;
        EXPECT_TRUE(LoggedContains(
            "Orvane: no answer from GitHub to /repos/own/rep/releases/latest: " + bound))
            << Logged();
    }
    {
        // The bound holds on the hop a redirect leads to as well.
        SCOPED_TRACE("the archive after its redirect");
        const std::string zip = Zip(GoodRelease);
        Updater::Release release = Publish(zip, key->Sign(zip));
        // Replaces the usual redirect with one to the flooding server. The address is captured by
        // value, so the handler refers to nothing that ends with this block.
        server->Route("/download/v2/Orvane-Linux.zip",
                      [to = hostile_base + "/storage/blob"](const auto&, httplib::Response& r) {
                          r.set_redirect(to, 302);
                      });
        EXPECT_FALSE(RunInstall(release, std::make_shared<Updater::Download>()));
        EXPECT_TRUE(LoggedContains("Orvane: the update's download ended: " + bound)) << Logged();
        ExpectUntouched();
    }
    // One connection for the lookup and one for the archive, so neither is tried again after the
    // bound is passed.
    EXPECT_EQ(hostile.Accepted(), 2);
}

} // namespace
