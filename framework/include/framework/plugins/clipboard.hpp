// The system clipboard.
#pragma once

#include <memory>
#include <string>

#include "framework/app.hpp"
#include "util/result.hpp"

namespace velmor::framework {

class ClipboardPlugin : public Plugin {
 public:
  std::string name() const override { return "clipboard-manager"; }
  // Replaces the clipboard's content with plain text; the failure text when
  // the clipboard could not be opened at start or refuses the text.
  virtual Status write_text(const std::string& text) = 0;
};

// The desktop's clipboard through GTK; the text is handed to the desktop's
// clipboard keeper so it stays after the program ends.
std::shared_ptr<ClipboardPlugin> make_gtk_clipboard();

}  // namespace velmor::framework
