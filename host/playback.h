// The player's part once a module is chosen: init, the frame loop and quit on a vis thread
// of its own, while the main UI thread keeps answering its messages.
#pragma once

#include <windows.h>
#include <stdio.h>

#include <memory>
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
// The track is shared: in real time a reader thread of its own keeps it until it ends.
int play(const Options& options, const std::shared_ptr<TrackReader>& track, HMODULE library,
         VisModule* module, HWND mainWindow, FILE* report);

// True once play() left a stalled frame stream to its writer thread, which may still be in
// a write to it: the process must then end without the C runtime's exit, which flushes
// every stream and would wait for that one for ever.
bool frameStreamLeftToWriter();

// Asks the frame loop to stop as closing the plug-in's window does (the sound stops, quit
// is called); from any thread, such as a console control handler. False when no frame
// loop is playing.
bool stopPlaying();
