/*
 * Finds gnuplot on PATH and runs it on a temporary script that draws a PNG into a pending file's
 * temporary file. drawPng prefixes the caller's script with the terminal and output settings, and
 * reports failure through error, taking gnuplot's last message line as the reason.
 */
#include "Gnuplot.h"

juce::File Gnuplot::find (juce::String& error)
{
    // Searches the usual system folders when PATH is unset.
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        // Relative PATH entries are resolved against the working directory.
        const auto candidate = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getChildFile ("gnuplot");
        if (candidate.existsAsFile() && candidate.hasReadAccess())
            return candidate;
    }
    error = "gnuplot is not installed: the pictures need it (Debian package gnuplot-nox: apt install gnuplot-nox)";
    return {};
}

juce::String Gnuplot::quote (const juce::String& text)
{
    // Gnuplot doubles a quote inside single quotes: it's becomes 'it''s'.
    return "'" + text.replace ("'", "''") + "'";
}

bool Gnuplot::drawPng (const PendingFile& picture, int width, int height, const juce::String& script, juce::String& error)
{
    const auto program = find (error);
    if (program == juce::File())
        return false;

    juce::TemporaryFile scriptFile (".gp");
    // unset output at the end closes the PNG so it is complete when gnuplot exits.
    const auto fullScript = "set terminal pngcairo size " + juce::String (width) + "," + juce::String (height) + " noenhanced font 'Sans,10'\n"
                                                                                                                 "set output " +
                            quote (picture.getTemporaryFile().getFullPathName()) + "\n" + script + "\nunset output\n";
    if (! scriptFile.getFile().replaceWithText (fullScript, false, false, "\n"))
    {
        error = "cannot write the gnuplot script " + scriptFile.getFile().getFullPathName();
        return false;
    }

    juce::ChildProcess gnuplot;
    if (! gnuplot.start (juce::StringArray{program.getFullPathName(), scriptFile.getFile().getFullPathName()},
                         juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
    {
        error = "cannot run " + program.getFullPathName();
        return false;
    }
    // Standard output and error are read together before waiting for the exit.
    const auto messages = gnuplot.readAllProcessOutput().trim();
    gnuplot.waitForProcessToFinish (-1);
    // An empty picture counts as failure even when gnuplot exits with 0.
    if (gnuplot.getExitCode() != 0 || picture.getTemporaryFile().getSize() == 0)
    {
        const auto lines = juce::StringArray::fromLines (messages);
        error = "gnuplot could not draw " + picture.getTarget().getFullPathName() + (lines.isEmpty() ? juce::String() : ": " + lines[lines.size() - 1].trim());
        return false;
    }
    return true;
}
