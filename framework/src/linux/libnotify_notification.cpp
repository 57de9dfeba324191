// System notifications through libnotify.
#include <libnotify/notify.h>

#include <mutex>

#include "framework/plugins/notification.hpp"

namespace velmor::framework {

namespace {

// The library is set up by the first show rather than on construction; a failed set-up leaves
// `initialised_` false, so the next show tries again.
class LibnotifyNotifications final : public NotificationPlugin {
 public:
  explicit LibnotifyNotifications(std::string app_name) : app_name_(std::move(app_name)) {}
  ~LibnotifyNotifications() override {
    if (initialised_) notify_uninit();
  }

  Status show(const std::string& title, const std::string& body) override {
    // Held for the whole call, so two threads cannot both run the set-up.
    std::lock_guard g(m_);
    if (!initialised_) initialised_ = notify_init(app_name_.c_str());
    if (!initialised_) return fail("notifications are not available");
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    const bool ok = notify_notification_show(n, &error);
    // Drops our reference before the result is looked at, so success and failure both release it;
    // `error` is separate and stays valid.
    g_object_unref(n);
    if (!ok) {
      // Copied, because g_clear_error frees the message.
      std::string text = error ? error->message : "the notification could not be shown";
      g_clear_error(&error);
      return fail(text);
    }
    return {};
  }

 private:
  std::string app_name_;
  std::mutex m_;
  bool initialised_ = false;
};

}  // namespace

std::shared_ptr<NotificationPlugin> make_libnotify_notifications(const std::string& app_name) {
  return std::make_shared<LibnotifyNotifications>(app_name);
}

}  // namespace velmor::framework
