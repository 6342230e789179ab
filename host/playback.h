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

// Microseconds since `start`, a reading of the performance counter.
uint64_t elapsedMicroseconds(const LARGE_INTEGER& start);

// What the player writes into the module before any entry point is called.
void prepareModule(VisModule* module, HMODULE library, HWND mainWindow, const Track& track);

// Plays the track through the module, reading it as it plays, and reports on `report`;
// returns the exit status (130 when stopPlaying ended it).
int play(const Options& options, TrackReader* track, HMODULE library, VisModule* module,
         HWND mainWindow, FILE* report);

// Asks the frame loop to stop as closing the plug-in's window does (the sound stops, quit
// is called); from any thread, such as a console control handler. False when no frame
// loop is playing.
bool stopPlaying();
