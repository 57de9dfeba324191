// System-wide keyboard shortcuts: a key with a set of modifiers that reaches
// the program whatever window has the focus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/app.hpp"
#include "util/result.hpp"

namespace velmor::framework {

// Modifier bits of a shortcut.
enum Modifier : uint32_t {
  kModAlt = 1,
  kModShift = 4,
  kModControl = 8,
  kModSuper = 16,
};

// Physical keys, numbered in the order of the keyboard-event code values
// ("Backquote" is 0); the letters run from KeyA = 19 to KeyZ = 44.
enum class KeyCode : uint32_t {
  KeyA = 19,
  KeyM = 31,
  KeyN = 32,
  KeyZ = 44,
};

struct Shortcut {
  uint32_t modifiers = 0;
  KeyCode key = KeyCode::KeyA;

  // The modifier mask times 65,536 plus the key code.
  uint32_t id() const { return modifiers * 65536u + static_cast<uint32_t>(key); }
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// Runs on the main thread for every press and release of a registered
// shortcut (a key held down gives one press).
using ShortcutHandler =
    std::function<void(AppHandle app, const Shortcut& shortcut, ShortcutState state)>;

// The global-shortcut facility, registered as a plug-in with its one handler.
class GlobalShortcutPlugin : public Plugin {
 public:
  std::string name() const override { return "global-shortcut"; }
  // Registers a shortcut (main thread). Fails when the key combination is
  // taken by another program or cannot be typed on this keyboard.
  virtual Status register_shortcut(AppHandle app, const Shortcut& shortcut) = 0;
};

// X11: a passive grab of the key on the root window, once for every
// combination of the lock modifiers (Caps Lock, Num Lock), so the shortcut
// works whatever they are set to.
std::shared_ptr<GlobalShortcutPlugin> make_x11_global_shortcuts(ShortcutHandler handler);

}  // namespace velmor::framework
