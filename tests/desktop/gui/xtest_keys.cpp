// Apart from the tests: Xlib's macros (Bool, None, Status) clash with the project's names.
#include "xtest_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvelle::testkit {

bool press_keycode(unsigned keycode) {
    ::Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    bool ok = XTestFakeKeyEvent(d, keycode, True, CurrentTime) && XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
}

}  // namespace orvelle::testkit
