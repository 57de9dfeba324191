// Readable values in failed expectations.
#pragma once

#include <ostream>

#include "detect/meeting_apps.hpp"
#include "detect/mic_detector.hpp"

namespace velmor::detect {

inline void PrintTo(const InstalledApp& a, std::ostream* os) {
  *os << debug_text(a);
}
inline void PrintTo(const MicEvent& e, std::ostream* os) {
  *os << debug_text(e);
}
inline void PrintTo(const MeetingAppCandidate& c, std::ostream* os) {
  *os << "{" << c.id << ", " << c.name << ", " << (c.recent ? "recent" : "-") << "}";
}

}  // namespace velmor::detect
