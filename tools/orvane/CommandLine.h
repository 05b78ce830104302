#pragma once

#include <juce_core/juce_core.h>

/** The arguments of one command: options with a value ("--level -20"), switches ("--bypass") and
    the other words in order ("render song.flac"). */
class CommandLine
{
public:
    /** Splits `args` (args[0] is the command itself) knowing which options take a value; false with
        a one-line reason in `error` for an unknown option or a missing value. */
    bool parse (const juce::StringArray& args, const juce::StringArray& valueOptions, const juce::StringArray& switches, juce::String& error);

    /** The value of the last `option` given, or `fallback`. */
    juce::String get (const juce::String& option, const juce::String& fallback = {}) const;

    bool has (const juce::String& option) const { return values.containsKey (option) || setSwitches.contains (option); }

    /** The words that are neither options nor their values, in order. */
    const juce::StringArray& getWords() const { return words; }

    /** When `option` was given, reads its value as a number from `low` to `high` into `value`
        (whole numbers only when `wholeNumber`); false with "<option> must be ..." in `error`
        when it is not one. */
    bool getNumber (const juce::String& option, double low, double high, bool wholeNumber, double& value, juce::String& error) const;

    /** `text` as a whole decimal number ("-5", "1e3"), nothing after it; false otherwise. */
    static bool parseNumber (const juce::String& text, double& value);

    /** Parses "<width>x<height>" within 200x150 to 10000x10000. */
    static bool parseSize (const juce::String& text, int& width, int& height);

private:
    juce::StringPairArray values{false};
    juce::StringArray setSwitches, words;
};
