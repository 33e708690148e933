#include "platform/interrupt_cleanup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/native_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#endif

namespace filterhost {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::string> paths;
};

Registry& TheRegistry() {
    // Never destroyed: the cleanup may run while static destructors do.
    static Registry* registry = new Registry;
    return *registry;
}

// Removes every registered file and keeps the lock, so none can be created or renamed after.
void RemoveAllTemporaryFiles() {
    Registry& registry = TheRegistry();
    registry.mutex.lock();
    for (const std::string& path : registry.paths) {
        RemoveFile(path);
    }
    registry.paths.clear();
}

#if defined(_WIN32)

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            RemoveAllTemporaryFiles();
            ExitProcess(130);
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            RemoveAllTemporaryFiles();
            ExitProcess(129);
        default:
            return FALSE;
    }
}

#else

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

#endif

}  // namespace

void InstallInterruptCleanup() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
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
#endif
}

std::unique_lock<std::mutex> LockTemporaryFiles() {
    return std::unique_lock<std::mutex>(TheRegistry().mutex);
}

void RegisterTemporaryFile(const std::string& path, const std::unique_lock<std::mutex>&) {
    TheRegistry().paths.push_back(path);
}

void UnregisterTemporaryFile(const std::string& path, const std::unique_lock<std::mutex>&) {
    std::vector<std::string>& paths = TheRegistry().paths;
    const auto at = std::find(paths.begin(), paths.end(), path);
    if (at != paths.end()) {
        paths.erase(at);
    }
}

}  // namespace filterhost
