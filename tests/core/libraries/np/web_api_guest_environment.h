// What the web API guest tests of one program share: the vosNet test server with Alice signed
// in, the online settings and users, and the web-API test servers over HTTP and HTTPS. Made once
// per process by the first suite that asks and ended after the last test, so that every suite
// meets the same session.
#pragma once

#include <gtest/gtest.h>

#include "core/libraries/libs.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/online_settings.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "support/test_support.h"
#include "vosnet_server/server.h"
#include "vosnet_server/webapi_server.h"

namespace NpTest {

class WebApiGuestEnvironment : public ::testing::Environment {
public:
    static constexpr std::int32_t Alice = 1000;
    static constexpr std::int32_t Bob = 1001;

    // The shared set-up; failures are reported to the calling suite.
    static WebApiGuestEnvironment& Get() {
        static WebApiGuestEnvironment* environment = [] {
            auto* made = new WebApiGuestEnvironment();
            ::testing::AddGlobalTestEnvironment(made);
            made->Start();
            return made;
        }();
        return *environment;
    }

    void TearDown() override {
        Libraries::Np::NpHandler::Instance().Shutdown();
        delete http;
        delete https;
        delete certs;
        if (vosnet != nullptr) {
            vosnet->Stop();
        }
        http = https = nullptr;
        certs = nullptr;
    }

    bool ready = false;
    VosNetTest::TestServer* vosnet = nullptr;
    EmulatorSettingsImpl* settings = nullptr;
    ::Test::TempDir* certs = nullptr;
    VosNetTest::WebApiServer* http = nullptr;
    VosNetTest::WebApiServer* https = nullptr;

private:
    void Start() {
        using VosNetTest::WebApiServer;
        vosnet = new VosNetTest::TestServer();
        vosnet->AddAccount(MakeAccount("alice", 0xA11CE));
        vosnet->AddAccount(MakeAccount("bob", 0xB0B));
        if (!vosnet->Start()) {
            return;
        }
        settings = InstallOnlineSettings(vosnet->Port()).get();
        settings->network.connected_to_network.value = true;
        auto users = InstallUsers();
        Users list;
        list.user = {MakeUser(Alice, "alice"), MakeUser(Bob, "bob")};
        users->GetUserManager().SetUsers(std::move(list));

        certs = new ::Test::TempDir();
        http = new WebApiServer(WebApiServer::Scheme::Http);
        https = new WebApiServer(WebApiServer::Scheme::Https, certs->path());
        if (!http->Start() || !https->Start()) {
            return;
        }
        https->TrustCa();
        VosNetTest::TestServer* const server = vosnet;
        for (WebApiServer* web : {http, https}) {
            web->SetTokenCheck([server](const std::string& token) {
                return token == server->BearerTokenOf("alice");
            });
        }
        Core::Loader::SymbolsResolver* const sym = &Core::Linker::Instance().GetHLESymbols();
        LoaderTest::RegisterTestLib(sym);
        Libraries::InitHLELibs(sym);
        ready = Libraries::Np::NpHandler::Instance().SignInUser(Alice);
    }
};

} // namespace NpTest
