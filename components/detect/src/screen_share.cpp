#include "detect/screen_share.hpp"

#include <algorithm>
#include <cstdlib>

#include "util/utf8.hpp"

namespace velmor::detect {

namespace {

constexpr float kSettledRatio = 0.02f;
constexpr float kSameSumRatio = 0.06f;
constexpr float kSameChangedShare = 0.04f;
constexpr int kChangedChannel = 32;
// The compared region of a sample: columns 8 to 55, rows 4 to 31.
constexpr uint32_t kRegionLeft = 8, kRegionRight = 55, kRegionTop = 4, kRegionBottom = 31;
constexpr float kRegionPixels =
    float((kRegionRight - kRegionLeft + 1) * (kRegionBottom - kRegionTop + 1));  // 1,344
constexpr float kRegionMaxSum = kRegionPixels * 3 * 255;                         // 1,028,160

bool within_limits(uint64_t sum, uint32_t changed) {
  return float(sum) / kRegionMaxSum < kSameSumRatio &&
         float(changed) / kRegionPixels < kSameChangedShare;
}

ShareCapture none() {
  return {"none", std::nullopt, std::nullopt, 0, 0};
}

}  // namespace

bool sample_changed(const std::optional<Sample>& last, const Sample& sample) {
  if (!last || last->empty() || last->size() != sample.size()) return true;
  uint64_t sum = 0;
  for (size_t i = 0; i < sample.size(); ++i) sum += uint64_t(std::abs(int(sample[i]) - (*last)[i]));
  return float(sum) / (float(sample.size()) * 255.0f) > kSettledRatio;
}

bool same_picture(const Sample& a, const Sample& b) {
  if (a.size() != SAMPLE_BYTES || b.size() != SAMPLE_BYTES) return false;
  uint64_t sum = 0;
  uint32_t changed = 0;
  for (uint32_t y = kRegionTop; y <= kRegionBottom; ++y) {
    for (uint32_t x = kRegionLeft; x <= kRegionRight; ++x) {
      const size_t i = (size_t{y} * SAMPLE_WIDTH + x) * 3;
      int largest = 0;
      for (size_t c = 0; c < 3; ++c) {
        const int d = std::abs(int(a[i + c]) - int(b[i + c]));
        sum += uint64_t(d);
        largest = std::max(largest, d);
      }
      if (largest >= kChangedChannel) ++changed;
    }
    // Both totals only grow: once either is past its limit the pictures
    // differ, and the novelty test runs this against a long history.
    if (!within_limits(sum, changed)) return false;
  }
  return within_limits(sum, changed);
}

bool is_new_picture(const std::deque<Sample>& history, const Sample& sample) {
  return std::none_of(history.begin(), history.end(), [&](const Sample& entry) {
    return entry.size() == sample.size() && same_picture(entry, sample);
  });
}

CandidateRating rate_meeting_window_candidate(WindowCapture& windows,
                                              const std::optional<std::string>& title,
                                              WindowHandle window) {
  CandidateRating rating;
  rating.window = window;
  if (title) {
    auto own = windows.window_title(window);
    rating.title_matches = own && unicode_trim(*own) == *title;
  }
  if (auto bounds = windows.frame_bounds(window)) {
    const uint64_t w = uint32_t(bounds->right - bounds->left);
    const uint64_t h = uint32_t(bounds->bottom - bounds->top);
    rating.area = w * h;
  }
  return rating;
}

Result<ShareCapture> capture_meeting_window(Sampler& sampler, bool reset,
                                            MeetingWindowScanner& scanner, WindowCapture& windows) {
  auto state = sampler.lock();
  if (state.poisoned()) return fail(std::string(kPoisonedLock));
  if (reset) *state = SamplerState{};

  const auto answer_none = [&] {
    state->last_sample.reset();
    return none();
  };
  const auto forget = [&](std::string text) -> Result<ShareCapture> {
    state->target.reset();
    state->last_sample.reset();
    return fail(std::move(text));
  };

  const std::vector<MeetingWindow> scanned = scanner.scan_meeting_windows();
  if (auto sharing = std::find_if(scanned.begin(), scanned.end(),
                                  [](const MeetingWindow& w) { return w.sharing; });
      sharing != scanned.end()) {
    state->target = *sharing;
  } else if (!state->target) {
    return answer_none();
  } else if (std::any_of(scanned.begin(), scanned.end(), [&](const MeetingWindow& w) {
               return w.pid == state->target->pid && w.validated;
             })) {
    // The followed meeting goes on without anybody sharing.
    state->target.reset();
    return answer_none();
  }
  const MeetingWindow target = *state->target;
  if (target.pid > uint32_t(INT32_MAX)) return forget("invalid meeting process id");

  std::optional<std::string> title;
  if (target.window_title) {
    if (std::string t = unicode_trim(*target.window_title); !t.empty()) title = t;
  }
  auto listed = windows.list_windows();
  if (!listed) return forget(listed.error().text);
  std::vector<WindowHandle> candidates;
  bool process_has_windows = false;
  for (WindowHandle w : *listed) {
    if (windows.window_pid(w) != target.pid) continue;
    process_has_windows = true;
    if (!windows.is_minimised(w)) candidates.push_back(w);
  }
  if (!process_has_windows) {
    // The meeting program has ended (or closed every window): the sharing
    // is over, and following it further would only fail on every call.
    state->target.reset();
    return answer_none();
  }
  if (candidates.empty()) return forget("meeting window not found");

  CandidateRating best = rate_meeting_window_candidate(windows, title, candidates.front());
  for (size_t i = 1; i < candidates.size(); ++i) {
    const CandidateRating r = rate_meeting_window_candidate(windows, title, candidates[i]);
    const bool best_is_better = (best.title_matches && !r.title_matches) ||
                                (best.title_matches == r.title_matches && best.area > r.area);
    if (!best_is_better) best = r;
  }

  auto picture = windows.capture_window(best.window);
  if (!picture) return forget(picture.error().text);
  Sample sample = to_rgb8_image(*picture);
  const bool settled = !sample_changed(state->last_sample, sample);
  const bool fresh = is_new_picture(state->history, sample);
  state->last_sample = sample;

  ShareCapture out{"sharing", target.app_name, std::nullopt, 0, 0};
  if (!settled || !fresh) return out;
  auto jpeg = encode_jpeg(*picture);
  if (!jpeg) return fail(jpeg.error().text);
  // Only pictures handed over join the history: a picture judged but not
  // handed over must not keep its twin from being handed over later.
  if (state->history.size() >= SAMPLER_HISTORY_MAX) state->history.pop_front();
  state->history.push_back(std::move(sample));
  out.jpeg = base64_encode(jpeg->bytes);
  out.width = jpeg->width;
  out.height = jpeg->height;
  return out;
}

}  // namespace velmor::detect
