#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** A file written under a temporary name beside its target and renamed over the target only once
    it is complete, so that the target never holds half a file: a failed or interrupted command
    leaves the target as it was. */
class PendingFile
{
public:
    explicit PendingFile (const juce::File& target);

    /** Removes the temporary file unless it was committed. */
    ~PendingFile();

    /** Creates the empty temporary file (never reusing an existing one) and returns an open POSIX
        descriptor to it, or -1 with the reason in `error` (the target's folder is missing or not
        writable, say). */
    int createExclusive (juce::String& error);

    /** Where the content goes until commit. */
    const juce::File& getTemporaryFile() const { return temporary; }
    const juce::File& getTarget() const { return target; }

    /** Renames the temporary file over the target; false with the reason in `error`. */
    bool commit (juce::String& error);

private:
    juce::File target, temporary;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

/** True when both name the same existing file, through whatever spelling, link or hard link. */
bool isSameExistingFile (const juce::File& a, const juce::File& b);

/** Fails with a one-line reason in `error` when two of the `named` files (a role such as
    "output" and a file; empty files are not asked for) are the same, under any spelling. The
    first one is the input: "the output <path> is the input file itself". */
bool checkDistinctFiles (const std::vector<std::pair<juce::String, juce::File>>& named, juce::String& error);
