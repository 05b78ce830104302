// Orvane.lv2's editor as an LV2 X11 UI, opened the way an LV2 UI host does it: the UI descriptor
// from the bundle's binary, a parent window of the host's, instance access to the running
// plug-in, and the host's idle calls driving it. Needs an X display: CTest runs it under xvfb-run
// (Lv2Ui.EditorInAnX11HostWindowUnderXvfb); without one it is skipped.

#include <gtest/gtest.h>

#include "host/Lv2Instance.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <thread>

namespace
{
/** What the UI told its host: port writes and touches, and the size it asked for. */
struct UiHost
{
    struct Write
    {
        std::uint32_t port;
        float value;
    };
    std::vector<Write> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
    int width = 0, height = 0;

    bool wrote (std::uint32_t port, float value) const
    {
        return std::any_of (writes.begin(), writes.end(), [&] (const Write& w) { return w.port == port && juce::approximatelyEqual (w.value, value); });
    }
};

void writeToPort (LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol, const void* buffer)
{
    auto& host = *static_cast<UiHost*> (controller);
    if (protocol == 0 && size == sizeof (float))
        host.writes.push_back ({ port, *static_cast<const float*> (buffer) });
}

/** Sends a left click to an X window at (x, y), as the X server delivers a user's. */
void click (Display* display, Window window, int x, int y)
{
    for (const int type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow (display);
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        XSendEvent (display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XFlush (display);
}
} // namespace

TEST (Lv2Ui, EditorOpensInTheHostsWindowAndWritesItsChangesToTheHostsPorts)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display; CTest runs this under xvfb-run";

    Lv2Instance lv2;
    juce::String error;
    ASSERT_TRUE (lv2.instantiate (48000.0, {}, error)) << error;
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    lv2.run (block);

    const auto ports = Lv2Instance::describeControlPorts();
    const auto levelPort = ports.at ("level").index;
    const auto bypassPort = ports.at ("bypass").index;

    // The UI descriptor, from the binary the bundle's ui.ttl names (lilv has it loaded already).
    void* library = dlopen (Lv2Instance::bundle().getChildFile ("libOrvane.so").getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    const auto descriptorFunction = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (descriptorFunction, nullptr);
    const auto* descriptor = descriptorFunction (0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_STREQ (descriptor->URI, "https://kestova.example/plugins/orvane:UI");

    // Xlib's default error handler ends the process; on a bare Xvfb JUCE's windows cause routine
    // BadAtom errors (see tools/orvane/X11ErrorHandler.h). DAWs carry on after X errors; so do we.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 300, 0, 0, 0);
    XMapWindow (display, parent);
    XFlush (display);

    UiHost host;
    LV2UI_Resize resize { &host, [] (LV2UI_Feature_Handle handle, int width, int height) {
                             auto& uiHost = *static_cast<UiHost*> (handle);
                             uiHost.width = width;
                             uiHost.height = height;
                             return 0;
                         } };
    LV2UI_Touch touch { &host, [] (LV2UI_Feature_Handle handle, std::uint32_t port, bool grabbed) {
                           static_cast<UiHost*> (handle)->touches.push_back ({ port, grabbed });
                       } };
    const LV2_Feature mapFeature { LV2_URID__map, Lv2Instance::uridMap() };
    const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
    const LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, lv2.handle() };
    const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
    const LV2_Feature resizeFeature { LV2_UI__resize, &resize };
    const LV2_Feature touchFeature { LV2_UI__touch, &touch };
    const LV2_Feature* const features[] = { &mapFeature, &parentFeature, &instanceFeature, &idleFeature, &resizeFeature, &touchFeature, nullptr };

    LV2UI_Widget widget = nullptr;
    auto* ui = descriptor->instantiate (descriptor, Lv2Instance::uri(), Lv2Instance::bundle().getFullPathName().toRawUTF8(),
                                        writeToPort, &host, &widget, features);
    ASSERT_NE (ui, nullptr);
    EXPECT_NE (widget, nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);

    // Drives the UI as a host does: idle calls from this thread, audio blocks in between.
    const auto idleUntil = [&] (const std::function<bool()>& done) {
        for (int i = 0; i < 300 && ! done(); ++i)
        {
            idle->idle (ui);
            lv2.run (block);
            XSync (display, False);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return done();
    };

    // The editor's size, asked of the host; and its reset after a preparation (level to -22 dB),
    // which the host must learn of through its port.
    EXPECT_TRUE (idleUntil ([&] { return host.width == 600 && host.height == 158; })) << host.width << " x " << host.height;
    EXPECT_TRUE (idleUntil ([&] { return host.wrote (levelPort, -22.0f); })) << "the editor's level never reached the host";

    // A click on the editor's free area toggles bypass; the host hears of it.
    click (display, static_cast<Window> (reinterpret_cast<std::uintptr_t> (widget)), 450, 120);
    EXPECT_TRUE (idleUntil ([&] { return host.wrote (bypassPort, 1.0f); })) << "the click's bypass never reached the host";

    descriptor->cleanup (ui);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    dlclose (library);
}
