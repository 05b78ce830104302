/*
 * Builds a repeatable stereo test signal by adding synthesized events into a zeroed buffer. A grid
 * of half-beat steps at a fixed tempo decides which events each step starts: bass tones, kicks,
 * hats, chords and a high line. Helpers add each event from its start sample and cut it off at the
 * buffer's end. The fixed Random seed gives the hats the same noise on every call, so the same
 * arguments always give the same samples.
 */
#include "TestSignal.h"

#include <cmath>

namespace host
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double tempoBpm = 112.0;

double midiToHz (int note)
{
    // Equal temperament: note 69 gives 440 Hz and every 12 notes double it, so note 81 gives 880
    // Hz and note 40 about 82.4 Hz.
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

/** Mixes one decaying tone, a few harmonics strong, into both channels with a pan position. */
void addTone (juce::AudioBuffer<float>& out, double sampleRate, double startSeconds, double lengthSeconds,
              double frequencyHz, float gain, float pan, double decayPerSecond, int harmonics)
{
    const auto start = (int) (startSeconds * sampleRate);
    const auto length = (int) (lengthSeconds * sampleRate);
    // Equal-power pan: pan 0 gives each side gain·0.707, pan -0.1 gives left 0.742·gain and right
    // 0.671·gain, and pan -1 sends everything left.
    const auto leftGain = gain * std::sqrt (0.5f * (1.0f - pan));
    const auto rightGain = gain * std::sqrt (0.5f * (1.0f + pan));

    // Stops at the buffer's end, so a tone starting near the end is cut short rather than written
    // past it.
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / sampleRate;
        // A 4 ms ramp in and a 20 ms ramp out at the tone's end multiply the exponential decay.
        const double attack = std::min (1.0, t / 0.004);
        const double release = std::min (1.0, (lengthSeconds - t) / 0.02);
        const double envelope = attack * release * std::exp (-decayPerSecond * t);

        double value = 0.0;
        // Harmonic h is weighted 1/(0.7h²+0.3): 1 for h=1, about 0.32 for h=2, about 0.15 for h=3.
        for (int h = 1; h <= harmonics; ++h)
            value += std::sin (twoPi * frequencyHz * h * t + 0.3 * h) / (h * h * 0.7 + 0.3);

        const auto sample = (float) (value * envelope);
        out.addSample (0, start + i, sample * leftGain);
        out.addSample (1, start + i, sample * rightGain);
    }
}

void addKick (juce::AudioBuffer<float>& out, double sampleRate, double startSeconds)
{
    const auto start = (int) (startSeconds * sampleRate);
    double phase = 0.0;
    for (int i = 0; i < (int) (0.35 * sampleRate) && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / sampleRate;
        // The frequency falls from 155 Hz toward 45 Hz. Phase is accumulated sample by sample
        // because the frequency changes, which keeps the waveform continuous.
        phase += twoPi * (45.0 + 110.0 * std::exp (-t * 30.0)) / sampleRate;
        const auto sample = (float) (0.8 * std::sin (phase) * std::exp (-t * 9.0));
        out.addSample (0, start + i, sample);
        out.addSample (1, start + i, sample);
    }
}

void addHat (juce::AudioBuffer<float>& out, double sampleRate, double startSeconds, juce::Random& random, float pan)
{
    const auto start = (int) (startSeconds * sampleRate);
    float previous = 0.0f;
    for (int i = 0; i < (int) (0.06 * sampleRate) && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / sampleRate;
        const float white = random.nextFloat() * 2.0f - 1.0f;
        const float bright = white - previous; // first difference: a crude high-pass
        previous = white;
        const auto sample = bright * (float) (0.12 * std::exp (-t * 60.0));
        // This pan is linear: a pan of 0.4 scales the left side by 0.6 and the right by 1.4.
        out.addSample (0, start + i, sample * (1.0f - pan));
        out.addSample (1, start + i, sample * (1.0f + pan));
    }
}
} // namespace

juce::AudioBuffer<float> makeDefaultTestSignal (double sampleRate, double seconds)
{
    // Length truncates: 8 s at 48000 Hz gives 384000 samples.
    juce::AudioBuffer<float> out (2, (int) (seconds * sampleRate));
    out.clear();

    juce::Random random (20261212);
    // 60/112 ≈ 0.536 s per beat, so each step is about 0.268 s.
    const double beat = 60.0 / tempoBpm;
    const int bassLine[] = { 40, 40, 43, 45, 38, 38, 41, 43 };
    const int chords[][3] = { { 64, 67, 71 }, { 62, 65, 69 }, { 60, 64, 67 }, { 62, 66, 69 } };

    for (int step = 0; step * beat * 0.5 < seconds; ++step)
    {
        const double time = step * beat * 0.5;
        // A bar is four beats; it picks the chord through bar % 4.
        const int bar = (int) (time / (4.0 * beat));

        // Even steps, one per beat: the bass walks the eight-note line and repeats every eight
        // beats.
        if (step % 2 == 0)
            addTone (out, sampleRate, time, beat * 0.9, midiToHz (bassLine[(step / 2) % 8]), 0.22f, -0.1f, 3.0, 4);

        // A kick every four steps, which is every two beats.
        if (step % 4 == 0)
            addKick (out, sampleRate, time);

        // Each step gets a hat a quarter beat late, on alternating sides.
        addHat (out, sampleRate, time + 0.25 * beat, random, (step % 2 == 0) ? 0.4f : -0.4f);

        // Every eight steps, one bar, three chord voices start 12 ms apart, panned -0.6, 0 and
        // 0.6, and each lasts the whole bar.
        if (step % 8 == 0)
            for (int voice = 0; voice < 3; ++voice)
                addTone (out, sampleRate, time + 0.012 * voice, 4.0 * beat, midiToHz (chords[bar % 4][voice]),
                         0.07f, -0.6f + 0.6f * voice, 0.6, 6);

        // Steps 1, 4, 7 and so on get a short high note 76 + (5·step mod 12): step 1 gives 81,
        // step 4 gives 84.
        if (step % 3 == 1)
            addTone (out, sampleRate, time, beat * 0.4, midiToHz (76 + (step * 5) % 12), 0.05f, 0.5f, 6.0, 3);
    }

    return out;
}
} // namespace host
