// The project's own stand-in for Google Benchmark's State in the i686 build: a range of a
// set number of calls, timed from the loop's first step to its last.
#pragma once

#include <stdint.h>

#include "bench/clock.h"

struct CallState {
    // Marked unused, as the loop variable never is.
    struct __attribute__((unused)) Call {};

    struct Step {
        CallState* state;
        uint64_t left;

        Call operator*() const { return Call(); }
        void operator++() { --left; }
        // The loop asks this before every call and once after the last: the clock stops there.
        bool operator!=(const Step&)
        {
            if (left != 0)
                return true;
            state->stopTicks = clockTicks();
            return false;
        }
    };

    Step begin()
    {
        startTicks = clockTicks();
        return Step{this, calls};
    }
    Step end() { return Step{this, 0}; }

    uint64_t calls;
    int64_t startTicks, stopTicks;
};

// Makes the compiler treat the value as read and written, so the call is not dropped.
template <class T>
inline void keep(T& value)
{
    asm volatile("" : "+m"(value) : : "memory");
}
