// A second network namespace for tests that build a small network of their own: a child
// process holds it, and helpers run commands or forked bodies inside it. Every process here
// is ended by its id.
#pragma once

#include <functional>
#include <string>

#include <sys/types.h>

namespace Test {

class GatewayNamespace {
public:
    // Starts the holder; Ready() tells whether it runs in a namespace of its own.
    GatewayNamespace();
    ~GatewayNamespace();
    GatewayNamespace(const GatewayNamespace&) = delete;
    GatewayNamespace& operator=(const GatewayNamespace&) = delete;

    bool Ready() const {
        return holder > 0;
    }
    pid_t Pid() const {
        return holder;
    }
    // `command` prefixed so it runs in the namespace.
    std::string Command(const std::string& command) const;
    // A child that enters the namespace and runs `body`, then exits.
    pid_t Fork(const std::function<void()>& body) const;

private:
    pid_t holder = -1;
};

// Ends a child started by a test and reaps it.
void EndChild(pid_t pid, int signal_number);

} // namespace Test
