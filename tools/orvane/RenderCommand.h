#pragma once

#include <juce_core/juce_core.h>

namespace commands
{
/** `orvane render [<input>] [--output <file>] [--bits 16|24|32] [--level <dB>] [--time <ms>]
    [--bypass] [--block <samples>] [--plugin <Orvane.vst3>] [--report <png>] [--report-size <w>x<h>]
    [--report-data <file>]`: streams a mono or stereo file of any length (any format libsndfile
    reads), or the built-in test signal, through the plug-in block by block and writes the
    latency-aligned output, exactly as long as the input, as WAV, AIFF or FLAC. Returns the exit
    code. Message thread. */
int render (const juce::StringArray& args);

/** The usage lines of render. */
const char* renderUsage();
} // namespace commands
