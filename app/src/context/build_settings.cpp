// The platform's domain, built-in base URL, the updater's public key and
// the largest update package are settings of the build
// (VELMOR_PLATFORM_DOMAIN, VELMOR_PLATFORM_BASE_URL,
// VELMOR_UPDATER_PUBLIC_KEY, VELMOR_UPDATE_MAX_BYTES), given to this file
// only.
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
#ifndef VELMOR_UPDATE_MAX_BYTES
#error "VELMOR_UPDATE_MAX_BYTES is set by the build"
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
uint64_t builtin_update_max_bytes() {
  return uint64_t{VELMOR_UPDATE_MAX_BYTES};
}

}  // namespace velmor::app::context
