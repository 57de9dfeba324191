// Listing a folder that is already open, so that the folder listed is the
// one that was checked when it was opened (not a link put in its place).
#pragma once

#include <string>
#include <vector>

#include "util/result.hpp"

namespace velmor {

// The names in the open folder, "." and ".." left out, in the order the
// system gives them; the descriptor stays open and usable. Fails with the
// errno value of the call that failed.
Result<std::vector<std::string>, int> folder_entries_at(int folder_fd);

}  // namespace velmor
