// init as a failing start meets it: a second thread reads and answers the message boxes it
// shows, so the test thread is not left blocked in one.
#pragma once

#include "tests/dll/test_host.h"

// Calls the module's init while `watcher` answers its boxes; returns init's result.
inline int32_t initAnsweringBoxes(VisModule* module, BoxWatcher* watcher)
{
    watcher->start();
    int32_t result = module->init(module);
    watcher->finish();
    return result;
}
