/*
 * Splits a command's arguments once into option values, set switches and the remaining words; get,
 * has, getWords and getNumber only read what parse stored, so parse must run first. Numbers are
 * read with strtod and must fill the whole text and be finite.
 */
#include "CommandLine.h"

#include <cmath>
#include <cstdlib>

bool CommandLine::parse (const juce::StringArray& args, const juce::StringArray& valueOptions, const juce::StringArray& switches,
                         juce::String& error)
{
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Value options are tested first, so their value is taken even when it starts with "-":
        // "--level -20" stores "-20".
        if (valueOptions.contains (arg))
        {
            if (i + 1 >= args.size())
                return error = arg + " needs a value", false;
            // set replaces an earlier value, so a repeated option keeps its last value.
            values.set (arg, args[++i]);
        }
        else if (switches.contains (arg))
            setSwitches.addIfNotAlreadyThere (arg);
        else if (arg.startsWith ("-") && arg.length() > 1)
            return error = "unknown argument " + arg, false;
        else
            words.add (arg);
    }
    return true;
}

juce::String CommandLine::get (const juce::String& option, const juce::String& fallback) const
{
    return values.containsKey (option) ? values[option] : fallback;
}

bool CommandLine::parseSize (const juce::String& text, int& width, int& height)
{
    // Without an "x" both parts read the whole text; the containsChar test rejects that case.
    // "800x600" gives 800 and 600.
    width = text.upToFirstOccurrenceOf ("x", false, true).getIntValue();
    height = text.fromFirstOccurrenceOf ("x", false, true).getIntValue();
    return text.containsChar ('x') && width >= 200 && width <= 10000 && height >= 150 && height <= 10000;
}

bool CommandLine::parseNumber (const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    char* end = nullptr;
    value = std::strtod (trimmed.toRawUTF8(), &end);
    // The trim drops surrounding spaces; the empty test is needed because strtod leaves end on the
    // terminator for "".
    return trimmed.isNotEmpty() && *end == '\0' && std::isfinite (value);
}

bool CommandLine::getNumber (const juce::String& option, double low, double high, bool wholeNumber, double& value, juce::String& error) const
{
    // An absent option leaves value at the caller's default and is not an error.
    if (! has (option))
        return true;
    double given = 0.0;
    // A whole number must equal its rounding exactly, so 2.5 fails.
    if (parseNumber (get (option), given) && given >= low && given <= high && (! wholeNumber || std::abs (given - std::round (given)) <= 0.0))
        return value = given, true;
    error = option + " must be " + (wholeNumber ? "a whole number " : "") + "between " + juce::String (low) + " and " + juce::String (high) + ", not " + get (option);
    return false;
}
