/*
 * Provides a process-wide Xlib error handler that tallies errors instead of ending the process.
 * The count is an atomic, so errorCount reads it without a lock. The per-kind tally is a map
 * guarded by a mutex, shared by the handler and summariseErrors. Where there is no X11, the stubs
 * report no errors.
 */
#include "X11ErrorHandler.h"

// Only Xlib here: its macros (None, Bool, Status...) must not meet JUCE's names.
#if defined(__linux__) || defined(__FreeBSD__)
 #include <X11/Xlib.h>

 #include <atomic>
 #include <map>
 #include <mutex>

namespace x11ErrorHandler
{
namespace
{
std::atomic<int> errors { 0 };
std::mutex summaryLock;
std::map<std::string, int> summary;

int onError (Display* display, XErrorEvent* event)
{
    errors.fetch_add (1);
    char text[128] = {};
    XGetErrorText (display, event->error_code, text, (int) sizeof (text));
    char request[128] = {};
    // Looks up the request name in Xlib's error database, keyed by the request code as a decimal
    // string. Unknown codes fall back to "unknown request".
    XGetErrorDatabaseText (display, "XRequest", std::to_string ((int) event->request_code).c_str(), "unknown request", request, (int) sizeof (request));
    const std::lock_guard<std::mutex> lock (summaryLock);
    // The key is the error text's first word plus the request, such as "BadAtom in
    // X_ChangeProperty". Errors of one kind collect on one entry, and the map keeps kinds in
    // sorted order.
    ++summary[std::string (text).substr (0, std::string (text).find (' ')) + " in " + request];
    return 0;
}
} // namespace

void install()
{
    // The previous handler is discarded, so Xlib's default handler, which ends the process, no
    // longer runs.
    XSetErrorHandler (onError);
}

int errorCount()
{
    return errors.load();
}

std::string summariseErrors()
{
    const std::lock_guard<std::mutex> lock (summaryLock);
    std::string text;
    for (const auto& [kind, count] : summary)
        text += (text.empty() ? "" : ", ") + kind + " x" + std::to_string (count);
    return text;
}
} // namespace x11ErrorHandler
#else
namespace x11ErrorHandler
{
void install() {}
int errorCount() { return 0; }
std::string summariseErrors() { return {}; }
} // namespace x11ErrorHandler
#endif
