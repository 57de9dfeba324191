/*
 * Turns a poll result into debug text, where a ready chunk shows only its sample count, never the
 * samples, and a resample error shows its quoted text.
 */
#include "audio-actual/source.hpp"

#include "util/debug_text.hpp"

namespace velmor::audio {

std::string debug_text(const SourcePoll& poll) {
  switch (poll.kind()) {
    case SourcePoll::Kind::Ready:
      return dbg::tuple("Ready", std::to_string(poll.chunk().size()) + " samples");
    case SourcePoll::Kind::NotYet:
      return "NotYet";
    case SourcePoll::Kind::Ended:
      return "Ended";
    case SourcePoll::Kind::ResampleError:
      return dbg::tuple("ResampleError", dbg::quoted(poll.error().text));
  }
  return {};
}

}  // namespace velmor::audio
