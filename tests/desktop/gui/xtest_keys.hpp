#pragma once

namespace orvelle::testkit {

// Presses and releases a key by its code through XTest, for keys the keymap gives no symbol a tool could
// name. False without a display or XTest.
bool press_keycode(unsigned keycode);

}  // namespace orvelle::testkit
