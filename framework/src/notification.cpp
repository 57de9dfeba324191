#include "framework/plugins/notification.hpp"

#include "framework/invoke.hpp"

namespace velmor::framework {

bool NotificationPlugin::invoke(AppHandle&, std::string_view command, PageCall& call) {
  if (command != "is_permission_granted") return false;
  call.resolver.resolve(Json(true));
  return true;
}

}  // namespace velmor::framework
