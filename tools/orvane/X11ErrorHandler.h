#pragma once

#include <string>

/** Xlib reports protocol errors to one handler per process, and its default handler ends the
    process. JUCE replaces it with a forgiving one only inside its own standalone applications, so a
    plain program that opens JUCE windows (like this host, and the plug-in's editor inside it) dies
    on the first error. Without a window manager, on a bare Xvfb, such errors are routine: JUCE asks
    for atoms like WM_PROTOCOLS only if they exist and then sets window properties with the missing
    (zero) atom, which the server answers with BadAtom. DAWs carry on after X errors; so does this. */
namespace x11ErrorHandler
{
/** Installs a handler that counts X errors and carries on. Message thread, before opening windows;
    does nothing where there is no X11. */
void install();

/** Number of X errors seen since install(). */
int errorCount();

/** The kinds of X errors seen, with their counts ("BadAtom in X_ChangeProperty x3"), or empty. */
std::string summariseErrors();
} // namespace x11ErrorHandler
