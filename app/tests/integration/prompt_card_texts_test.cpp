// The prompt cards' texts as the test display shows them, in English and
// Japanese: the texts a card usually carries show whole in their boxes, and a
// text too long for its box is cut at its end with an ellipsis. Pictures are
// saved beside the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/cards/prompt_cards.hpp"
#include "app/prompt_card.hpp"
#include "notification/notification.hpp"
#include "support/eventually.hpp"
#include "x11_screen.hpp"

namespace velmor::app {
namespace {

using audio::testing::eventually;
using notification::testing::Picture;
using notification::testing::ScreenRect;
using notification::testing::ScreenWindow;
using notification::testing::TestScreen;
using namespace std::chrono_literals;

// The compact card's text boxes, with the card's icon beside them.
constexpr ScreenRect kTitle{48, 12, 204, 18};
constexpr ScreenRect kBody{48, 32, 204, 16};

// A group of touching ink pixels in a line of text.
struct Mark {
  int left, right, top, bottom;  // inclusive
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// The marks of the text in `box`, left to right by their right edges. Ink is
// any pixel clearly darker than the card's background (245).
std::vector<Mark> marks_in(const Picture& picture, const ScreenRect& box) {
  auto ink = [&](int x, int y) { return picture.at(box.x + x, box.y + y).g < 215; };
  std::vector<int> seen(static_cast<size_t>(box.width * box.height), 0);
  std::vector<Mark> out;
  for (int x = 0; x < box.width; ++x) {
    for (int y = 0; y < box.height; ++y) {
      if (seen[y * box.width + x] || !ink(x, y)) continue;
      Mark m{x, x, y, y};
      std::vector<std::pair<int, int>> todo{{x, y}};
      seen[y * box.width + x] = 1;
      while (!todo.empty()) {
        auto [cx, cy] = todo.back();
        todo.pop_back();
        m.left = std::min(m.left, cx);
        m.right = std::max(m.right, cx);
        m.top = std::min(m.top, cy);
        m.bottom = std::max(m.bottom, cy);
        for (int dx = -1; dx <= 1; ++dx) {
          for (int dy = -1; dy <= 1; ++dy) {
            const int nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= box.width || ny >= box.height) continue;
            if (seen[ny * box.width + nx] || !ink(nx, ny)) continue;
            seen[ny * box.width + nx] = 1;
            todo.emplace_back(nx, ny);
          }
        }
      }
      out.push_back(m);
    }
  }
  std::sort(out.begin(), out.end(), [](const Mark& a, const Mark& b) { return a.right < b.right; });
  return out;
}

// Whether the line in `box` ends in an ellipsis: its last three marks are
// dots of one size on one line, evenly spaced.
bool ends_in_ellipsis(const Picture& picture, const ScreenRect& box) {
  const auto marks = marks_in(picture, box);
  if (marks.size() < 4) return false;
  const Mark* dots[] = {&marks[marks.size() - 3], &marks[marks.size() - 2], &marks.back()};
  for (const Mark* d : dots) {
    if (d->width() > 4 || d->height() > 4) return false;
    if (std::abs(d->top - dots[0]->top) > 1 || std::abs(d->height() - dots[0]->height()) > 1)
      return false;
  }
  const int gap1 = dots[1]->left - dots[0]->right;
  const int gap2 = dots[2]->left - dots[1]->right;
  return gap1 >= 1 && gap2 >= 1 && std::abs(gap1 - gap2) <= 1;
}

// Where the ink of the line in `box` ends (box pixels), -1 without ink.
int ink_end(const Picture& picture, const ScreenRect& box) {
  const auto marks = marks_in(picture, box);
  return marks.empty() ? -1 : marks.back().right;
}

struct Shown {
  std::string name;
  std::string title, body;  // as the card carries them
  bool title_whole, body_whole;
};

class PromptCardTexts : public ::testing::Test {
 protected:
  static std::string without_isolates(std::string text) {
    for (const std::string_view mark : {"\u2068", "\u2069"}) {
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.erase(at, mark.size());
      }
    }
    return text;
  }

  void SetUp() override {
    if (!screen_.connected()) GTEST_SKIP() << "needs the test display (scripts/test-env)";
    screen_.move_pointer(5, 5);
  }
  void TearDown() override { notification::post_to_notification_thread(std::nullopt); }

  // A card about the meeting application zoom (Zoom on agenda cards).
  static PromptCard card(std::string kind, std::string lang, std::optional<std::string> subject,
                         uint32_t n, uint64_t number) {
    PromptCard card;
    card.kind = std::move(kind);
    card.lang = std::move(lang);
    if (card.kind == "soon") {
      card.app_name = "Zoom";
      card.event_id = "event-" + std::to_string(number);
    } else if (card.kind != "update") {
      card.app_id = card.app_name = "zoom";
    }
    card.subject = std::move(subject);
    card.n = n;
    card.number = number;
    return card;
  }

  // Shows the cards (one column, in this order), saves a picture of each
  // and checks which of their texts show whole and which end cut.
  void show(const std::string& picture_prefix,
            const std::vector<std::pair<PromptCard, Shown>>& cards) {
    notification::post_to_notification_thread(std::nullopt);
    ASSERT_TRUE(eventually([&] { return screen_.windows().empty(); }, 10s));
    for (const auto& [card, expected] : cards) {
      auto n = card_notification(card);
      // Names and numbers are set in isolates, which take no room on screen.
      ASSERT_EQ(without_isolates(n.title), expected.title) << expected.name;
      ASSERT_EQ(without_isolates(n.body), expected.body) << expected.name;
      notification::notification_worker(std::move(n), false);
    }
    std::vector<ScreenWindow> shown;
    ASSERT_TRUE(
        eventually([&] { return (shown = screen_.windows()).size() == cards.size(); }, 10s));
    // Every card painted: title and body ink in their boxes.
    ASSERT_TRUE(eventually(
        [&] {
          return std::all_of(shown.begin(), shown.end(), [&](const ScreenWindow& w) {
            Picture p = screen_.capture(w.rect);
            return p.dark_pixels(kTitle.x, kTitle.y, kTitle.width, kTitle.height) > 40 &&
                   p.dark_pixels(kBody.x, kBody.y, kBody.width, kBody.height) > 20;
          });
        },
        10s));
    for (size_t i = 0; i < cards.size(); ++i) {
      const Shown& expected = cards[i].second;
      SCOPED_TRACE(expected.name);
      Picture p = screen_.capture(shown[i].rect);
      EXPECT_TRUE(p.save_png(std::string(VELMOR_TEST_OUTPUT_DIR) + "/" + picture_prefix + "_" +
                             expected.name + ".png"));
      EXPECT_EQ(ends_in_ellipsis(p, kTitle), !expected.title_whole)
          << "title \"" << expected.title << "\" ends at " << ink_end(p, kTitle) << " of "
          << kTitle.width;
      EXPECT_EQ(ends_in_ellipsis(p, kBody), !expected.body_whole)
          << "body \"" << expected.body << "\" ends at " << ink_end(p, kBody) << " of "
          << kBody.width;
    }
    screen_
        .capture({shown.front().rect.x - 10, shown.front().rect.y - 10, 380,
                  shown.back().rect.y + shown.back().rect.height - shown.front().rect.y + 20})
        .save_png(std::string(VELMOR_TEST_OUTPUT_DIR) + "/" + picture_prefix + "_column.png");
  }

  TestScreen screen_;
};

TEST_F(PromptCardTexts, CardsShowTheirTextsWholeAndCutOnlyWhatIsTooLong) {
  using Texts = std::pair<std::string, std::string>;  // title, body
  struct Language {
    std::string lang, subject, long_subject;
    Texts soon, start, end, update, soon_long;
  };
  // The long subjects (thirty characters in English) with the time after
  // them are more than the title's box holds: those titles are cut at
  // their end.
  const std::vector<Language> languages = {
      {"en",
       "Design review",
       "Quarterly planning with design",
       {"Design review starts in 1 min", "Join on Zoom. Notes auto-start."},
       {"zoom meeting started", "Take notes from your mic and the call?"},
       {"Has the meeting ended?", "zoom stopped mic; stopping in 60s."},
       {"Velmor 0.7.6 is ready", "App will restart. Notes are safe."},
       {"Quarterly planning with design starts in 1 min", "Join on Zoom. Notes auto-start."}},
      {"ja",
       "定例会議",
       "四半期計画レビュー（デザインチーム）",
       {"定例会議が1分後に始まります", "Zoomで参加。メモは自動開始。"},
       {"zoomのメモを作成しますか？", "マイクと通話からメモを取りますか？"},
       {"会議は終わりましたか？", "zoomがマイク停止。60秒後に終了。"},
       {"Velmor 0.7.6 の準備完了", "再起動します。メモは失われません。"},
       {"四半期計画レビュー（デザインチーム）が1分後に始まります", "Zoomで参加。メモは自動開始。"}},
  };
  uint64_t number = 900;
  for (const auto& l : languages) {
    SCOPED_TRACE(l.lang);
    auto shown = [](std::string name, const Texts& texts, bool title_whole) {
      return Shown{std::move(name), texts.first, texts.second, title_whole, true};
    };
    show("card_texts_" + l.lang,
         {{card("soon", l.lang, l.subject, 1, ++number), shown("soon", l.soon, true)},
          {card("start", l.lang, std::nullopt, 0, ++number), shown("start", l.start, true)},
          {card("end", l.lang, std::nullopt, 60, ++number), shown("end", l.end, true)},
          {card("update", l.lang, "0.7.6", 0, ++number), shown("update", l.update, true)},
          {card("soon", l.lang, l.long_subject, 1, ++number),
           shown("soon_long", l.soon_long, false)}});
  }
}

}  // namespace
}  // namespace velmor::app
