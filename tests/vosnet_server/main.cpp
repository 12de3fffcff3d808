// The vosNet test server as a program: `--port N --accounts FILE`. Prints the chosen port on
// the first line and serves until it is ended by signal.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "vosnet_server/server.h"

int main(int argc, char** argv) {
    unsigned long port = 0;
    const char* accounts = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0) {
            char* end = nullptr;
            port = std::strtoul(argv[i + 1], &end, 10);
            if (*end != '\0' || port > 65535) {
                std::fprintf(stderr, "vosnet test server: bad port\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--accounts") == 0) {
            accounts = argv[i + 1];
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    VosNetTest::TestServer server;
    if (accounts != nullptr && !server.LoadAccounts(accounts)) {
        return 1;
    }
    if (!server.Start(static_cast<std::uint16_t>(port))) {
        return 1;
    }
    std::printf("%u\n", server.Port());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    server.Stop();
    return 0;
}
