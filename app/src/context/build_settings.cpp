// The platform's domain and built-in base URL are settings of the build
// (VELMOR_PLATFORM_DOMAIN, VELMOR_PLATFORM_BASE_URL), given to this file only.
#include "app/context/config.hpp"

#ifndef VELMOR_PLATFORM_DOMAIN
#error "VELMOR_PLATFORM_DOMAIN is set by the build"
#endif
#ifndef VELMOR_PLATFORM_BASE_URL
#error "VELMOR_PLATFORM_BASE_URL is set by the build"
#endif

namespace velmor::app::context {

std::string_view builtin_platform_domain() {
  return VELMOR_PLATFORM_DOMAIN;
}
std::string_view builtin_platform_base_url() {
  return VELMOR_PLATFORM_BASE_URL;
}

}  // namespace velmor::app::context
