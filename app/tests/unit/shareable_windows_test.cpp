// The shareable window list: which windows qualify and in which order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/stage/shareable_windows.hpp"
#include "unit/fake_window_frames.hpp"

namespace velmor::app {
namespace {

using testing::DesktopWindow;
using ::testing::ElementsAre;
using testing::FakeTopLevelWindows;

constexpr uint32_t kOwnPid = 42;

using testing::desktop_window;
// These helpers take the window by value and return the changed copy, so they can be wrapped
// around desktop_window inside a table.
DesktopWindow minimised(DesktopWindow w) {
  w.minimised = true;
  return w;
}
DesktopWindow owned_by(DesktopWindow w, std::optional<uint32_t> pid) {
  w.pid = pid;
  return w;
}
DesktopWindow unsized(DesktopWindow w) {
  w.size_readable = false;
  return w;
}

// Returns the ids in list order, so one helper serves the tests of both membership and sorting.
std::vector<uint32_t> listed(std::vector<DesktopWindow> windows) {
  FakeTopLevelWindows desktop(std::move(windows));
  auto list = list_shareable_windows(desktop, kOwnPid);
  EXPECT_TRUE(list) << list.error().text;
  std::vector<uint32_t> ids;
  for (const auto& w : *list) ids.push_back(w.id);
  return ids;
}

TEST(ShareableWindows, WhichWindowsQualify) {
  struct Case {
    const char* what;
    DesktopWindow window;
    bool listed;
  };
  // Both size limits are inclusive: 320 x 200 is listed, and one pixel less on either side is not.
  // A window of unknown process counts as someone else's and stays, while one of unknown size is
  // left out. Shell parts are matched by exact name, so dock in lower case passes.
  const std::vector<Case> cases = {
      {"exactly 320 x 200", desktop_window(1, "Editor", 320, 200), true},
      {"319 wide", desktop_window(1, "Editor", 319, 200), false},
      {"199 high", desktop_window(1, "Editor", 320, 199), false},
      {"minimised, however large", minimised(desktop_window(1, "Editor", 1920, 1080)), false},
      {"the program's own", owned_by(desktop_window(1, "Velmor"), kOwnPid), false},
      {"no process known", owned_by(desktop_window(1, "Editor"), std::nullopt), true},
      {"size unreadable", unsized(desktop_window(1, "Editor")), false},
      {"no application name", desktop_window(1, ""), false},
      {"a shell part", desktop_window(1, "Notification Center"), false},
      {"a shell part's name in another case is an application", desktop_window(1, "dock"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed({c.window}).size(), c.listed ? 1u : 0u) << c.what;
  }
}

TEST(ShareableWindows, SortedByNameBytesThenWidestFirst) {
  // Upper case sorts before lower case in bytes, and C3, the first byte of the accented name,
  // comes after both. Window 3 precedes 1 because 1200 is wider than 800; 4 and 5 are equally wide
  // and stay in the given order, although 5 is taller. The accented literal is split because \x89
  // would otherwise take the d of diteur as another hex digit.
  EXPECT_THAT(listed({desktop_window(1, "chrome", 800), desktop_window(2, "Zoom", 800),
                      desktop_window(3, "chrome", 1200), desktop_window(4, "Editor", 500, 600),
                      desktop_window(5, "Editor", 500, 900),
                      desktop_window(6,
                                     "\xC3\x89"
                                     "diteur",
                                     500)}),
              ElementsAre(4, 5, 2, 3, 1, 6));
}

TEST(ShareableWindows, RecordsAndCheapTestsFirst) {
  // The title of window 7 has to keep its surrounding spaces.
  FakeTopLevelWindows desktop(
      {desktop_window(7, "Editor", 640, 480, "  notes.txt "), desktop_window(8, "Editor", 100, 100),
       minimised(desktop_window(9, "Editor")), owned_by(desktop_window(10, "Editor"), kOwnPid)});
  auto list = list_shareable_windows(desktop, kOwnPid);
  ASSERT_TRUE(list);
  EXPECT_THAT(*list, ElementsAre(ShareableWindow{7, "Editor", "  notes.txt ", 640, 480}));
  // Small, minimised and own windows never cost a name lookup.
  EXPECT_THAT(desktop.names_asked(), ElementsAre(7));
}

TEST(ShareableWindows, AnUnreadableListIsTheError) {
  FakeTopLevelWindows desktop({});
  desktop.fail_with("the window manager lists no windows");
  auto list = list_shareable_windows(desktop, kOwnPid);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text, "the window manager lists no windows");
  // A desktop without windows is a success with an empty list, distinct from the failed read
  // above.
  FakeTopLevelWindows empty({});
  EXPECT_THAT(*list_shareable_windows(empty, kOwnPid), ::testing::IsEmpty());
}

}  // namespace
}  // namespace velmor::app
