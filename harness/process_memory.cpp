// The process's private bytes, through the process status functions.
#include "harness/process_memory.h"

#include <windows.h>
#include <psapi.h>

size_t privateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*)&counters, sizeof counters);
    // Wine reports PrivateUsage as 0; PagefileUsage is the same figure on Windows.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}
