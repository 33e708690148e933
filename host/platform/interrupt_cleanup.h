// Temporary files that an interrupt removes. Every temporary output file is registered here
// while it exists; SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and closing the console on
// Windows) remove them all and end the process as the signal would have.
//
// On POSIX systems the signals are blocked in every thread and taken by one thread of their own
// with sigwait, so the cleanup is ordinary code that may take the registry's lock: a signal
// handler could not, and a file created between a handler's walk and its exit would stay.

#ifndef RIPPLE_HOST_INTERRUPT_CLEANUP_H
#define RIPPLE_HOST_INTERRUPT_CLEANUP_H

#include <mutex>
#include <string>

namespace filterhost {

// Call once, in main, before any other thread starts (the threads inherit the blocked signals).
void InstallInterruptCleanup();

// Held while a temporary file is created and registered, and while it is renamed or removed
// and unregistered, so that the cleanup sees each file either registered or not there.
std::unique_lock<std::mutex> LockTemporaryFiles();

// Both need the lock from LockTemporaryFiles.
void RegisterTemporaryFile(const std::string& path, const std::unique_lock<std::mutex>& lock);
void UnregisterTemporaryFile(const std::string& path, const std::unique_lock<std::mutex>& lock);

// Removes every registered file and keeps the lock, so none can be created or renamed after:
// for the interrupt's own handler, which ends the process next.
void RemoveAllTemporaryFiles();

}  // namespace filterhost

#endif  // RIPPLE_HOST_INTERRUPT_CLEANUP_H
