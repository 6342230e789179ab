// The player's part once a module is chosen: init, the frame loop and quit on a vis thread
// of its own, while the main UI thread keeps answering its messages.
#pragma once

#include <windows.h>
#include <stdio.h>

#include <string>

#include "host/options.h"
#include "host/track.h"
#include "host/wav.h"
#include "plugin/vis.h"

// One line on standard error, after the program's name.
void fail(const std::string& message);

// The system's text for an error code, without its final full stop.
std::string systemErrorText(DWORD code);

// What the player writes into the module before any entry point is called.
void prepareModule(VisModule* module, HMODULE library, HWND mainWindow, const Track& track);

// Plays the track through the module, reading it as it plays, and reports on `report`;
// returns the exit status.
int play(const Options& options, TrackReader* track, HMODULE library, VisModule* module,
         HWND mainWindow, FILE* report);
