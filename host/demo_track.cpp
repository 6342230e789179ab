// The demo track: a chord, a beat of noise hits and a loudness curve, all computed.
#include "host/demo_track.h"

#include <math.h>

static const double pi = 3.14159265358979323846;

// The chord's loudness over time, 1 being the plain passage: swell in, hold, crescendo,
// fade out, in seconds.
static double chordLevel(double t)
{
    if (t < 0.5)
        return 0.0;
    if (t < 1.5)
        return (t - 0.5);
    if (t < 5.0)
        return 1.0;
    if (t < 6.5)
        return 1.0 + 4.0 * (t - 5.0) / 1.5;
    if (t < 7.5)
        return 5.0 * (7.5 - t);
    return 0.0;
}

// Noise hits on the beat (every half second from 1.5 s to 5 s), each decaying fast.
static double hitLevel(double t)
{
    if (t < 1.5 || t >= 5.25)
        return 0.0;
    double sinceBeat = fmod(t - 1.5, 0.5);
    return exp(-sinceBeat / 0.08);
}

Track makeDemoTrack()
{
    static const double chord[] = {220.0, 261.63, 329.63, 440.0, 659.26};
    const double toneAmplitude = 1600.0;   // per chord tone, in 16-bit units
    const double hitAmplitude = 9000.0;    // noise, in 16-bit units

    Track track;
    track.sampleRate = demoSampleRate;
    track.channels = 2;
    size_t frames = (size_t)demoSampleRate * demoSeconds;
    track.samples.resize(frames * 2);

    uint32_t noise = 0x2545F491;   // xorshift: the same hits on every run
    for (size_t frame = 0; frame < frames; ++frame) {
        double t = (double)frame / demoSampleRate;
        double tones[2] = {0.0, 0.0};
        for (int i = 0; i < 5; ++i) {
            double tone = sin(2.0 * pi * chord[i] * t);
            // Spread the chord across the two channels.
            tones[0] += tone * (1.0 - 0.15 * i);
            tones[1] += tone * (0.4 + 0.15 * i);
        }
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        double white = ((double)(noise & 0xFFFF) / 32768.0) - 1.0;
        double hit = hitLevel(t) * hitAmplitude * white;
        double chordGain = chordLevel(t) * toneAmplitude;
        for (int channel = 0; channel < 2; ++channel) {
            double value = chordGain * tones[channel] + hit;
            if (value > 32767.0)
                value = 32767.0;
            if (value < -32768.0)
                value = -32768.0;
            track.samples[frame * 2 + channel] = (int16_t)lrint(value);
        }
    }
    return track;
}
