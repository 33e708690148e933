#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

#include "platform/interrupt_cleanup.h"

namespace filterhost {

namespace {

[[noreturn]] void WaitForSignal(sigset_t signals) {
    int signal_number = 0;
    while (sigwait(&signals, &signal_number) != 0) {
    }
    RemoveAllTemporaryFiles();
    // Ended by the signal itself, so the parent sees 128 + its number as shells expect.
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

}  // namespace

void InstallInterruptCleanup() {
    // A signal ignored when the program started (nohup, a background job) stays ignored.
    std::vector<int> wanted;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            wanted.push_back(signal_number);
        }
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : wanted) {
        sigaddset(&blocked, signal_number);
    }
    if (wanted.empty() || pthread_sigmask(SIG_BLOCK, &blocked, nullptr) != 0) {
        return;
    }
    std::thread(WaitForSignal, blocked).detach();
}

}  // namespace filterhost
