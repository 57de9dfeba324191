// The platform's address and the navigation filters now live with the page
// actions; this name still reaches them.
#pragma once

#include "app/actions/platform_navigation.hpp"
