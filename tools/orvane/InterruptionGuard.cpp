/*
 * Installs a handler that only raises a flag for SIGINT and SIGTERM while a guard lives, and puts
 * the previous handlers back when it is destroyed. The flag is never cleared, so it stays raised
 * for the rest of the process.
 */
#include "InterruptionGuard.h"

namespace
{
volatile std::sig_atomic_t interrupted = 0;

extern "C" void raiseInterruptedFlag (int)
{
    interrupted = 1;
}
} // namespace

InterruptionGuard::InterruptionGuard()
{
    // The empty sa_flags means an interrupted system call is not restarted.
    struct sigaction action
    {
    };
    action.sa_handler = raiseInterruptedFlag;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, &previousInterrupt);
    sigaction (SIGTERM, &action, &previousTerminate);
}

InterruptionGuard::~InterruptionGuard()
{
    sigaction (SIGINT, &previousInterrupt, nullptr);
    sigaction (SIGTERM, &previousTerminate, nullptr);
}

bool InterruptionGuard::wasInterrupted()
{
    return interrupted != 0;
}
