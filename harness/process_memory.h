// What the running process holds: the figure leaks grow.
#pragma once

#include <stddef.h>

// The process's private bytes.
size_t privateBytes();
