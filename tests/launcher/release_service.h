// The release service for the updater's tests on 127.0.0.1: an HTTPS server with a CA and a
// server certificate made for the test run, trusted through the updater's CA seam; releases
// signed with a key made for the run and named in the settings. APPIMAGE names a file in the
// test's folder, which an install replaces.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "launcher/test_zip.h"
#include "launcher/updater.h"
#include "support/logged_test.h"

namespace Test {

inline constexpr const char* ReleaseCommit = "0123456789abcdef0123456789abcdef01234567";
// The running build's commit time, and a release newer than it.
inline constexpr std::int64_t BuildTime = 1'700'000'000;
inline constexpr const char* NewerCommit = "fedcba9876543210fedcba9876543210fedcba98";

// The label an archive names its build with.
inline std::string ReleaseLabel(const std::string& commit, std::int64_t time) {
    return nlohmann::json{{"commit", commit}, {"commit_time", time}}.dump();
}

// A key pair for signing releases, made at test time.
class SigningKey {
public:
    SigningKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (context != nullptr && EVP_PKEY_keygen_init(context) == 1) {
            EVP_PKEY_keygen(context, &key);
        }
        EVP_PKEY_CTX_free(context);
    }
    ~SigningKey() {
        EVP_PKEY_free(key);
    }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string PublicHex() const {
        unsigned char raw[32];
        std::size_t size = sizeof(raw);
        if (key == nullptr || EVP_PKEY_get_raw_public_key(key, raw, &size) != 1) {
            return {};
        }
        static constexpr char Digits[] = "0123456789abcdef";
        std::string hex;
        for (std::size_t i = 0; i < size; ++i) {
            hex += Digits[raw[i] >> 4];
            hex += Digits[raw[i] & 15];
        }
        return hex;
    }
    // The private key as an unencrypted PEM file, as the release script takes it.
    bool WritePem(const std::filesystem::path& file) const {
        BIO* out = BIO_new_file(file.c_str(), "w");
        const bool good =
            out != nullptr && key != nullptr &&
            PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        BIO_free(out);
        return good;
    }
    std::string Sign(const std::string& bytes) const {
        std::string signature(64, '\0');
        std::size_t size = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool good =
            context != nullptr &&
            EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
        EVP_MD_CTX_free(context);
        return good && size == 64 ? signature : std::string{};
    }

private:
    EVP_PKEY* key = nullptr;
};

// The release service: every GET goes to the handler registered for its path (404 without one),
// and every path asked is recorded.
class ReleaseServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    ReleaseServer(const std::filesystem::path& certificate, const std::filesystem::path& key)
        : server(certificate.c_str(), key.c_str()) {
        server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Handler handler;
            {
                std::scoped_lock lock{mutex};
                asked.push_back(request.path);
                if (const auto found = handlers.find(request.path); found != handlers.end()) {
                    handler = found->second;
                }
            }
            if (handler) {
                handler(request, response);
            } else {
                response.status = 404;
            }
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        WaitUntil([this] { return server.is_running(); });
    }
    ~ReleaseServer() {
        server.stop();
        thread.join();
    }

    std::string Base() const {
        return "https://127.0.0.1:" + std::to_string(port);
    }
    void Route(const std::string& path, Handler handler) {
        std::scoped_lock lock{mutex};
        handlers[path] = std::move(handler);
    }
    void Serve(const std::string& path, std::string body, int status = 200) {
        Route(path, [body = std::move(body), status](const auto&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/octet-stream");
        });
    }
    // Answers `path` with `body`, one byte every `gap`, for as long as the client listens;
    // `asked` is called as the request comes.
    void Trickle(const std::string& path, std::string body, std::chrono::milliseconds gap,
                 std::function<void()> asked = {}) {
        Route(path, [body = std::move(body), gap, asked](const auto&, httplib::Response& response) {
            if (asked) {
                asked();
            }
            response.set_content_provider(
                body.size(), "application/octet-stream",
                [body, gap](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    for (auto waited = std::chrono::milliseconds(0); waited < gap;
                         waited += std::chrono::milliseconds(50)) {
                        if (!sink.is_writable()) {
                            return false;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                    return sink.write(body.data() + offset, 1);
                });
        });
    }
    void Redirect(const std::string& path, const std::string& to) {
        Route(path, [to = Base() + to](const auto&, httplib::Response& response) {
            response.set_redirect(to, 302);
        });
    }
    std::vector<std::string> Asked() {
        std::scoped_lock lock{mutex};
        return asked;
    }

private:
    httplib::SSLServer server;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::map<std::string, Handler> handlers;
    std::vector<std::string> asked;
};

// A download the storage host sends in steps: at stage 1 its headers, then half its bytes; at
// stage 2 the rest. Opened at stage 1 unless `hold_headers`. It must outlive the server.
class HeldDownload {
public:
    HeldDownload(ReleaseServer& server, const std::string& path, std::string body,
                 bool hold_headers)
        : bytes{std::move(body)}, stage{hold_headers ? 0 : 1} {
        server.Route(path, [this](const auto&, httplib::Response& response) {
            WaitFor(1);
            response.set_content_provider(
                bytes.size(), "application/zip",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0) {
                        return sink.write(bytes.data(), bytes.size() / 2);
                    }
                    WaitFor(2);
                    return sink.write(bytes.data() + offset, bytes.size() - offset);
                });
        });
    }
    void Allow(int next) {
        {
            std::scoped_lock lock{mutex};
            stage = next;
        }
        changed.notify_all();
    }

private:
    void WaitFor(int wanted) {
        std::unique_lock lock{mutex};
        changed.wait_for(lock, std::chrono::seconds{60}, [&] { return stage >= wanted; });
    }

    std::string bytes;
    std::mutex mutex;
    std::condition_variable changed;
    int stage;
};

// Each test with a service of its own, named in the settings, and an AppImage
// "apps/Orvane.AppImage" holding "old program".
class ReleaseServiceTest : public LoggedTest {
protected:
    using json = nlohmann::json;
    using path = std::filesystem::path;
    static void SetUpTestSuite() {
        // The store installs its log settings on first use: before the tests install theirs.
        EmulatorSettingsImpl::GetInstance();
        certificates = new TempDir();
        const std::filesystem::path dir = certificates->path();
        WriteFile(dir / "server.ext", "subjectAltName=IP:127.0.0.1\n");
        const std::string quiet = " >/dev/null 2>&1";
        const std::string commands[] = {
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -subj /CN=Orvane-test-CA -keyout " +
                (dir / "ca.key").string() + " -out " + (dir / "ca.pem").string(),
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -subj /CN=127.0.0.1 -keyout " +
                (dir / "server.key").string() + " -out " + (dir / "server.csr").string(),
            "openssl x509 -req -days 2 -in " + (dir / "server.csr").string() + " -CA " +
                (dir / "ca.pem").string() + " -CAkey " + (dir / "ca.key").string() +
                " -CAcreateserial -extfile " + (dir / "server.ext").string() + " -out " +
                (dir / "server.pem").string(),
        };
        for (const std::string& command : commands) {
            ASSERT_EQ(std::system((command + quiet).c_str()), 0) << command;
        }
        key = new SigningKey();
    }
    static void TearDownTestSuite() {
        delete key;
        delete certificates;
        key = nullptr;
        certificates = nullptr;
    }

    void SetUp() override {
        LoggedTest::SetUp();
        ASSERT_NE(certificates, nullptr);
        server = std::make_unique<ReleaseServer>(certificates->path() / "server.pem",
                                                 certificates->path() / "server.key");
        auto settings = EmulatorSettingsImpl::GetInstance();
        saved = {settings->general.update_host.value, settings->general.update_owner.value,
                 settings->general.update_repository.value,
                 settings->general.update_public_key.value};
        settings->general.update_host.value = server->Base();
        settings->general.update_owner.value = "own";
        settings->general.update_repository.value = "rep";
        settings->general.update_public_key.value = key->PublicHex();
        Orvane::Launcher::Updater::SetFirstCaFile(certificates->path() / "ca.pem");
        Orvane::Launcher::Updater::SetCommitId(ReleaseCommit);
        Orvane::Launcher::Updater::SetCommitTime(BuildTime);

        program = tmp / "apps" / "Orvane.AppImage";
        std::filesystem::create_directories(program.parent_path());
        WriteFile(program, "old program");
        std::filesystem::permissions(program, std::filesystem::perms(0600));
        ::setenv("APPIMAGE", program.c_str(), 1);
        // The program's own answer would be this test program, as APPIMAGE does not hold it.
        Orvane::Launcher::Updater::SetExecutablePath(program);
        old_root = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
        user_root = tmp / "user";
        std::filesystem::create_directories(user_root);
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user_root);
    }
    void TearDown() override {
        server.reset();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, old_root);
        ::unsetenv("APPIMAGE");
        Orvane::Launcher::Updater::SetCommitId(std::nullopt);
        Orvane::Launcher::Updater::SetCommitTime(std::nullopt);
        Orvane::Launcher::Updater::SetExecutablePath({});
        Orvane::Launcher::Updater::SetFirstCaFile({});
        Orvane::Launcher::Updater::SetBodyCap(2ull << 30);
        Orvane::Launcher::Updater::SetDeadlines(std::chrono::seconds(30), std::chrono::minutes(30));
        auto settings = EmulatorSettingsImpl::GetInstance();
        settings->general.update_host.value = saved[0];
        settings->general.update_owner.value = saved[1];
        settings->general.update_repository.value = saved[2];
        settings->general.update_public_key.value = saved[3];
        LoggedTest::TearDown();
    }

    // The latest release "v2" with the given assets, and the comparison's status (none: no
    // comparison served).
    void ServeLatest(const json& assets, std::optional<std::string> status) {
        json latest{{"name", "Version 2"}, {"body", "Notes"}, {"tag_name", "v2"}};
        latest["assets"] = assets;
        server->Serve("/repos/own/rep/releases/latest", latest.dump());
        if (status) {
            server->Serve(ComparePath(), json{{"status", *status}}.dump());
        }
    }
    static std::string ComparePath() {
        return std::string{"/repos/own/rep/compare/"} + ReleaseCommit + "...v2";
    }
    static json Asset(const std::string& name, const std::string& url) {
        return {{"name", name}, {"browser_download_url", url}};
    }

    // The asset answers with a redirect to the storage host, as GitHub's do; so does its
    // signature. No signature given: none is served.
    Orvane::Launcher::Updater::Release Publish(const std::string& zip,
                                               std::optional<std::string> signature) {
        server->Redirect("/download/v2/Orvane-Linux.zip", "/storage/blob");
        server->Serve("/storage/blob", zip);
        server->Redirect("/download/v2/Orvane-Linux.zip.sig", "/storage/blob.sig");
        if (signature) {
            server->Serve("/storage/blob.sig", *signature);
        }
        return {"Version 2", "Notes", server->Base() + "/download/v2/Orvane-Linux.zip"};
    }
    Orvane::Launcher::Updater::Release PublishSigned(const std::vector<ZipItem>& items) {
        const std::string zip = Zip(items);
        return Publish(zip, key->Sign(zip));
    }
    // The archive of `items`, labelled as a newer build unless they hold a label of their own.
    std::string Zip(std::vector<ZipItem> items) {
        if (std::none_of(items.begin(), items.end(),
                         [](const ZipItem& item) { return item.name == "release.json"; })) {
            items.push_back({"release.json", ReleaseLabel(NewerCommit, BuildTime + 1000)});
        }
        return Unlabelled(items);
    }
    std::string Unlabelled(const std::vector<ZipItem>& items) {
        const std::string zip = MakeZip(items, tmp / "made.zip");
        EXPECT_FALSE(zip.empty());
        return zip;
    }
    static inline TempDir* certificates = nullptr;
    static inline SigningKey* key = nullptr;
    std::unique_ptr<ReleaseServer> server;
    std::array<std::string, 4> saved;
    std::filesystem::path program;
    std::filesystem::path user_root;
    std::filesystem::path old_root;
};

} // namespace Test
