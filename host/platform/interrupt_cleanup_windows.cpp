/*
 * Registers a console handler, which Windows runs on a thread of its own, so it can wait for the
 * registry's lock.
 */
#include <windows.h>

#include "platform/interrupt_cleanup.h"

namespace filterhost {

namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            RemoveAllTemporaryFiles();
            // ExitProcess does not return, so control cannot fall into the next case.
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

}  // namespace

void InstallInterruptCleanup() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace filterhost
