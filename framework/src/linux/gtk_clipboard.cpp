// The clipboard through GTK.
#include <gtk/gtk.h>

#include <mutex>

#include "../core.hpp"
#include "framework/plugins/clipboard.hpp"

namespace velmor::framework {

namespace {

class GtkClipboardPlugin final : public ClipboardPlugin {
 public:
  Status setup(AppHandle&) override {
    // Opened once; a failure is kept and reported with every write.
    clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard_) failure_ = "the system clipboard is not available";
    return {};
  }

  Status write_text(const std::string& text) override {
    std::lock_guard g(m_);
    if (!clipboard_) return fail(failure_.empty() ? "the clipboard was not opened" : failure_);
    GtkClipboard* clipboard = clipboard_;
    detail::run_on_main_sync([clipboard, &text] {
      gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
      // Hands the text to the desktop's clipboard keeper, if one runs, so it
      // outlives the program.
      gtk_clipboard_store(clipboard);
    });
    return {};
  }

 private:
  std::mutex m_;
  GtkClipboard* clipboard_ = nullptr;
  std::string failure_;
};

}  // namespace

std::shared_ptr<ClipboardPlugin> make_gtk_clipboard() {
  return std::make_shared<GtkClipboardPlugin>();
}

}  // namespace velmor::framework
