// System notifications: a title and a body shown by the desktop.
#pragma once

#include <memory>
#include <string>

#include "framework/app.hpp"
#include "util/result.hpp"

namespace velmor::framework {

class NotificationPlugin : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  virtual Status show(const std::string& title, const std::string& body) = 0;
  // Pages may ask whether notifications are permitted
  // ("plugin:notification|is_permission_granted"); the desktop asks no
  // permission, so the answer is true.
  bool invoke(AppHandle& app, std::string_view command, PageCall& call) override;
};

// libnotify, under the application's product name.
std::shared_ptr<NotificationPlugin> make_libnotify_notifications(const std::string& app_name);

}  // namespace velmor::framework
