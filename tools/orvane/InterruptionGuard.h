#pragma once

#include <csignal>

/** While it exists, Ctrl-C (SIGINT) and SIGTERM only raise a flag that long loops poll, so that a
    command stops between blocks and removes its temporary files instead of dying mid-write. */
class InterruptionGuard
{
public:
    InterruptionGuard();
    ~InterruptionGuard();

    /** True once one of the signals arrived. */
    static bool wasInterrupted();

private:
    struct sigaction previousInterrupt
    {
    }, previousTerminate{};
};
