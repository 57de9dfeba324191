// The one prompt card that waits for the user's answer.
#pragma once

namespace velmor::app {

// Filled in by the prompt-card subsystem.
struct PromptCard {};

}  // namespace velmor::app
