// Notes waiting for their summary, and the one that is ready.
#pragma once

#include <string_view>

namespace velmor::app {

// Created empty at start-up and registered as a managed state; its subsystem
// fills in the content.
struct NotesReady {
  static constexpr std::string_view kRegistryName = "velmor_desktop::notes_ready::NotesReady";
};

}  // namespace velmor::app
