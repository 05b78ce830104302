#pragma once

#include "PinkNoise.h"
#include "TransferFunctionEstimator.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Measures what the plug-in does to a steady stereo signal, through the VST3 interface of the
    built bundle. The plug-in's dynamics follow the level and the history of their input, so a
    sweep or an impulse would meet a different gain at every frequency; instead it gets steady
    pink noise, independent in left and right (so mid and side are uncorrelated and equally
    loud), at a fixed moderate level. The first `settleSeconds` let its compressor, make-up and
    levelling stages settle on that signal; the following `measureSeconds` give the cross-
    spectral estimate of the mid and the side response (TransferFunctionEstimator): of the whole
    output and of what Orvane adds (output minus the latency-aligned input). */
class ResponseMeasurement
{
public:
    struct Settings
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        /** Measured: the response at 1 kHz moves by 3 dB over the first minute (make-up gains at
            0.2 dB/s) and stays within 0.15 dB of its 5-minute value from 90 s on. */
        double settleSeconds = 120.0, measureSeconds = 20.0;
        /** RMS of each channel of the noise, dBFS. */
        double noiseRmsDb = -30.0;
        /** Text for the `time` parameter; empty keeps its default. */
        juce::String timeText;
    };

    struct Curves
    {
        float levelDb = 0.0f;
        std::vector<TransferFunctionEstimator::Band> mid, side;
    };

    /** Loads a fresh instance from `bundle`, sets `level` to `levelDb` and measures; false with the
        reason in `error`. */
    static bool measure (const juce::File& bundle, float levelDb, const Settings& settings, Curves& result, juce::String& error);
};
