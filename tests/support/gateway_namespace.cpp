/*
 * Keeps a network namespace alive through a forked child that enters a new one and then sleeps.
 * Command and Fork reach it through that child's /proc entry, so they need Ready() to be true.
 */
#include "support/gateway_namespace.h"

#include <csignal>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Test {

GatewayNamespace::GatewayNamespace() {
    int ready[2];
    if (pipe(ready) != 0) {
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (unshare(CLONE_NEWNET) != 0) {
            _exit(3);
        }
        [[maybe_unused]] const auto w = write(ready[1], "r", 1);
        for (;;) {
            pause();
        }
    }
    // With the parent's write end closed, a child that fails to unshare and exits makes the read
    // below return 0 instead of blocking.
    close(ready[1]);
    char byte = 0;
    const bool up = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (up) {
        holder = pid;
    } else if (pid > 0) {
        EndChild(pid, SIGKILL);
    }
}

GatewayNamespace::~GatewayNamespace() {
    if (holder > 0) {
        EndChild(holder, SIGKILL);
    }
}

std::string GatewayNamespace::Command(const std::string& command) const {
    return "nsenter --net=/proc/" + std::to_string(holder) + "/ns/net " + command;
}

pid_t GatewayNamespace::Fork(const std::function<void()>& body) const {
    const pid_t pid = fork();
    if (pid == 0) {
        const int ns = open(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), O_RDONLY);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
            _exit(3);
        }
        body();
        // Leaves without running the exit handlers and static destructors inherited from the test
        // program.
        _exit(0);
    }
    return pid;
}

void EndChild(pid_t pid, int signal_number) {
    if (pid > 0) {
        kill(pid, signal_number);
        // Blocks until the child is gone, so the signal must be one that ends it.
        waitpid(pid, nullptr, 0);
    }
}

} // namespace Test
