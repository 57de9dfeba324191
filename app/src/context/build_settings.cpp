// The platform's domain, built-in base URL and the updater's public key are
// settings of the build (VELMOR_PLATFORM_DOMAIN, VELMOR_PLATFORM_BASE_URL,
// VELMOR_UPDATER_PUBLIC_KEY), given to this file only.
#include "app/context/config.hpp"

#ifndef VELMOR_PLATFORM_DOMAIN
#error "VELMOR_PLATFORM_DOMAIN is set by the build"
#endif
#ifndef VELMOR_PLATFORM_BASE_URL
#error "VELMOR_PLATFORM_BASE_URL is set by the build"
#endif
#ifndef VELMOR_UPDATER_PUBLIC_KEY
#error "VELMOR_UPDATER_PUBLIC_KEY is set by the build"
#endif

namespace velmor::app::context {

std::string_view builtin_platform_domain() {
  return VELMOR_PLATFORM_DOMAIN;
}
std::string_view builtin_platform_base_url() {
  return VELMOR_PLATFORM_BASE_URL;
}
std::string_view builtin_updater_public_key() {
  return VELMOR_UPDATER_PUBLIC_KEY;
}

}  // namespace velmor::app::context
