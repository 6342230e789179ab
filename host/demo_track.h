// The built-in demo track, generated in code: eight seconds of a soft chord that swells in,
// a beat of noise hits over it, a loud crescendo and a fade to silence, so the quads come,
// fly into the camera on the hits and go. Platform-free and the same on every run.
#pragma once

#include "host/track.h"

enum { demoSampleRate = 44100, demoSeconds = 8 };

Track makeDemoTrack();
