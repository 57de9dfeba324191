// Which icon a pop-up gets for its request: the loaders' choices and
// fallbacks on a scripted desktop, the pixel helpers, and the icon-theme
// lookup on a theme built in a temporary folder.
#include "icons.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_icon_shell.hpp"
#include "linux/icon_theme.hpp"
#include "util/testing/hostile_input.hpp"
#include "util/testing/temp_dir.hpp"

namespace velmor::notification {
namespace {

using testing::FakeIconShell;
using testing::tag_of;
using Calls = std::vector<std::string>;

// Tags of the scripted icons.
constexpr uint8_t kOwn = 1, kInfo = 2, kVideo = 3, kApplication = 4, kFound = 9;

// Checks icon choice from the request down to the pixels. The first tests run the loader against a
// scripted shell, where the returned tag tells which service answered and the call log tells the
// order in which services were asked. The later ones use real data: a raw pixel buffer, theme
// folders written to a temporary directory, and files given to the desktop's own shell. Each
// fixture starts afresh per test, but loops inside a test share the shell, so they clear its log
// for each case.
struct IconsTest : ::testing::Test {
  FakeIconShell shell;
  IconLoader loader{shell};
  void SetUp() override {
    // Only the program's own icon and the stock icons answer at first; file, association and
    // application lookups fail until a test scripts them, which drives the loader into its
    // fallbacks.
    shell.answers = {{"own", kOwn},
                     {"stock information", kInfo},
                     {"stock video", kVideo},
                     {"stock application", kApplication}};
  }
};

// Names match by exact case: "Video" gets the information icon, not the video one. Phone and
// calendar ask a default handler first and end at the information icon here because no handler is
// scripted.
TEST_F(IconsTest, SymbolsMapToStockIconsAndDefaultHandlers) {
  struct Case {
    std::string name;
    std::string association;  // the association asked first, if any
    int tag;
  };
  for (const Case& c : std::vector<Case>{
           {"video", "", kVideo},
           {"video.fill", "", kVideo},
           {"Video", "", kInfo},
           {"lock.open", "", kInfo},
           {"sparkles", "", kInfo},
           {"phone", "association tel", kInfo},
           {"phone.fill", "association tel", kInfo},
           {"calendar", "association .ics", kInfo},
       }) {
    shell.calls.clear();
    EXPECT_EQ(tag_of(loader.load_symbol_icon(c.name)), c.tag) << c.name;
    if (!c.association.empty()) {
      EXPECT_EQ(shell.calls.front(), c.association) << c.name;
    }
  }
  // With the handler now answering, its icon wins over the information icon.
  shell.answers["association .ics"] = kFound;
  EXPECT_EQ(tag_of(loader.load_symbol_icon("calendar")), kFound);
}

TEST_F(IconsTest, AppTextsArePathsIconFilesOrApplicationIds) {
  // This name has no slash, so the scripted existence is what marks it as a path rather than an
  // application id.
  shell.existing_paths = {"local.png"};
  struct Case {
    std::string text;
    Calls calls;  // until the first that fails the whole chain
  };
  // Nothing here is scripted to answer, so each log shows the full chain. Paths try three
  // services; program-like endings, in either case and even with a trailing dot, try extraction
  // alone; other texts are looked up as application ids.
  for (const Case& c : std::vector<Case>{
           {"/opt/zoom/zoom.png",
            {"extract /opt/zoom/zoom.png 0", "decode /opt/zoom/zoom.png",
             "file type /opt/zoom/zoom.png"}},
           {"local.png", {"extract local.png 0", "decode local.png", "file type local.png"}},
           {"Zoom.EXE", {"extract Zoom.EXE 0"}},
           {"tool.cpl.", {"extract tool.cpl. 0"}},
           {"us.zoom.xos", {"application us.zoom.xos"}},
           {"zoom", {"application zoom"}},
       }) {
    shell.calls.clear();
    EXPECT_FALSE(loader.load_app_icon(c.text)) << c.text;
    EXPECT_EQ(shell.calls, c.calls) << c.text;
  }
}

TEST_F(IconsTest, FilesWithATildeStartInTheHomeFolder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string looked_up;
  };
  // HOME wins when both variables are set, a trailing slash is not doubled, and with neither
  // variable the text is looked up unchanged.
  for (const Case& c : std::vector<Case>{
           {{{"HOME", "/home/ann"}}, "/home/ann/pics/me.png"},
           {{{"USERPROFILE", "/users/ann/"}}, "/users/ann/pics/me.png"},
           {{{"HOME", "/home/ann"}, {"USERPROFILE", "/users/ann"}}, "/home/ann/pics/me.png"},
           {{}, "~/pics/me.png"},
       }) {
    // Assigning the whole map drops the previous row's variables, so HOME from the first row
    // cannot decide the second.
    shell.environment = c.env;
    shell.calls.clear();
    shell.answers["decode " + c.looked_up] = kFound;
    EXPECT_EQ(tag_of(loader.load_file_icon("~/pics/me.png")), kFound) << c.looked_up;
    // Extraction is not scripted and fails, so decoding is the second and last call; the file type
    // icon is never asked for.
    EXPECT_EQ(shell.calls, (Calls{"extract " + c.looked_up + " 0", "decode " + c.looked_up}));
  }
}

TEST_F(IconsTest, APopupFallsBackToTheProgramsOwnIcon) {
  struct Case {
    const char* name;
    std::optional<NotificationIcon> icon;
    int tag;
  };
  // A blank icon is a deliberate choice and gives none (tag -1), whereas a missing or failed one
  // falls back to the own icon.
  for (const Case& c : std::vector<Case>{
           {"none given", std::nullopt, kOwn},
           {"blank", NotificationIcon::blank(), -1},
           {"unknown application", NotificationIcon::app("us.zoom.xos"), kOwn},
           {"missing file", NotificationIcon::file("/nope.png"), kOwn},
           {"symbol", NotificationIcon::symbol("video"), kVideo},
       }) {
    EXPECT_EQ(tag_of(loader.popup_icon(c.icon)), c.tag) << c.name;
  }
  // Without an own icon the stock application icon is the last resort.
  shell.answers.erase("own");
  EXPECT_EQ(tag_of(loader.popup_icon(std::nullopt)), kApplication);
}

TEST_F(IconsTest, ABadgedIconComposesOrFallsBackPartByPart) {
  const auto badged =
      NotificationIcon::badged(IconSource::app("us.zoom.xos"), IconSource::default_icon());
  // Base unknown: the own icon serves as the base, and as the badge.
  auto composed = loader.popup_icon(badged);
  // The scripted icons are 1 x 1, so a width of 32 proves that composing took place. The tag is
  // read from the first pixel, which the badge at 15, 15 does not cover, so it is the base's.
  ASSERT_TRUE(composed);
  EXPECT_EQ(composed->width(), 32);
  EXPECT_EQ(tag_of(composed), kOwn);

  // Badge missing: the base alone.
  shell.answers["application us.zoom.xos"] = kFound;
  const auto with_missing_badge =
      NotificationIcon::badged(IconSource::app("us.zoom.xos"), IconSource::file("/gone.png"));
  EXPECT_EQ(tag_of(loader.popup_icon(with_missing_badge)), kFound);

  // The calendar badge is the handler's icon, else the information icon.
  shell.calls.clear();
  auto calendar = loader.popup_icon(
      NotificationIcon::badged(IconSource::default_icon(), IconSource::calendar()));
  ASSERT_TRUE(calendar);
  // The base is loaded before the badge, and the unscripted .ics handler is tried before the
  // information icon.
  EXPECT_EQ(shell.calls, (Calls{"own", "association .ics", "stock information"}));

  // Neither base nor own icon: no icon at all.
  shell.answers.clear();
  EXPECT_FALSE(loader.popup_icon(badged));
}

TEST(IconFromRgbaTest, ShortBuffersFillWhatTheyHoldAndLeaveTheRestClear) {
  // The explicit length is needed because the bytes contain zeros, at which a plain literal would
  // end. It gives 8 of the 16 bytes a 2 x 2 icon needs, so the second row is missing.
  const std::string two_pixels("\xff\x00\x00\xff\x00\x00\xff\x80", 8);
  auto icon = icon_from_rgba(2, 2, two_pixels);
  ASSERT_TRUE(icon);
  cairo_surface_flush(icon->surface());
  const auto* p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(icon->surface()));
  // The stride is in bytes and may include padding; divided by 4 it becomes the step between rows
  // of 32-bit pixels.
  const int stride = cairo_image_surface_get_stride(icon->surface()) / 4;
  EXPECT_EQ(p[0], 0xFFFF0000u);  // opaque red
  // Blue 255 at alpha 128 is stored as 255 x 128 / 255 = 128, or 0x80.
  EXPECT_EQ(p[1], 0x80000080u);  // half-transparent blue, premultiplied
  EXPECT_EQ(p[stride], 0u);
  EXPECT_EQ(p[stride + 1], 0u);
  EXPECT_FALSE(icon_from_rgba(0, 5, two_pixels));
}

// A theme folder tree in a temporary folder.
class IconThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Order is priority: the user folder is searched before the system one.
    path_.theme_bases = {root_ / "user", root_ / "system"};
    path_.pixmaps = {root_ / "pixmaps"};
  }

  // Each entry of dirs is a folder name, a bar and the lines of its section: "16x16/apps|Size=16"
  // lists 16x16/apps and writes Size=16 under [16x16/apps]. The folders themselves appear only
  // when file() puts an icon in them.
  void theme(const std::string& base, const std::string& name, const std::string& inherits,
             const std::vector<std::string>& dirs) {
    std::filesystem::create_directories(root_ / base / name);
    std::ofstream index(root_ / base / name / "index.theme");
    index << "[Icon Theme]\nName=" << name << "\n";
    if (!inherits.empty()) index << "Inherits=" << inherits << "\n";
    std::string list;
    for (const auto& d : dirs) list += d.substr(0, d.find('|')) + ",";
    index << "Directories=" << list << "\n\n";
    for (const auto& d : dirs) {
      index << "[" << d.substr(0, d.find('|')) << "]\n" << d.substr(d.find('|') + 1) << "\n\n";
    }
  }
  // The content is no real picture; the theme search is expected to go by name and folder alone.
  std::filesystem::path file(const std::string& relative) {
    const auto p = root_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  std::optional<std::filesystem::path> find(const std::string& name, int size = 32) {
    return find_theme_icon(name, size, path_, "Main");
  }

  // Must stay above root_, which refers to the path this object holds.
  test_support::TempDir dir_;
  const std::filesystem::path& root_ = dir_.path();
  IconSearchPath path_;
};

TEST_F(IconThemeTest, FindsTheNearestSizeThenParentsHicolorAndLooseIcons) {
  theme("system", "Main", "Parent",
        {"16x16/apps|Size=16\nType=Fixed", "48x48/apps|Size=48\nType=Fixed",
         "scalable/apps|Size=64\nType=Scalable\nMinSize=8\nMaxSize=512",
         "32x32@2/apps|Size=32\nScale=2\nType=Fixed", "32x32/apps|Size=32\nType=Fixed"});
  theme("system", "Parent", "", {"24x24/apps|Size=24\nType=Threshold"});
  theme("system", "hicolor", "", {"256x256/apps|Size=256\nType=Fixed"});

  // The user folder has no index of its own; the system index describes the sizes for both bases.
  const auto exact = file("user/Main/32x32/apps/exact.png");
  file("system/Main/16x16/apps/exact.png");
  EXPECT_EQ(find("exact"), exact);

  const auto svg = file("system/Main/scalable/apps/drawn.svg");
  file("system/Main/48x48/apps/drawn.png");
  EXPECT_EQ(find("drawn"), svg);  // a scalable folder matches 32 exactly

  // For size 40 the 48 folder is 8 away and the 16 folder 24 away.
  const auto nearer = file("system/Main/48x48/apps/sized.png");
  file("system/Main/16x16/apps/sized.png");
  EXPECT_EQ(find("sized", 40), nearer);

  file("system/Main/32x32@2/apps/scaled.png");
  const auto parent = file("system/Parent/24x24/apps/scaled.png");
  EXPECT_EQ(find("scaled"), parent);  // scaled folders are skipped

  // Neither theme inherits hicolor, yet it is searched after the parents.
  const auto hicolor = file("system/hicolor/256x256/apps/big.png");
  EXPECT_EQ(find("big"), hicolor);
  const auto loose = file("pixmaps/loose.xpm");
  EXPECT_EQ(find("loose"), loose);
  EXPECT_FALSE(find("missing"));
  // The loose icon exists, but a name that climbs out of its folder must find nothing.
  EXPECT_FALSE(find("../pixmaps/loose"));
}

TEST_F(IconThemeTest, AnIndexThatIsNoRegularFileIsPassedOver) {
  // Opening a pipe for reading normally blocks until a writer comes, so the search must notice the
  // file type or this test would hang. The system index then has to serve instead.
  test_support::plant(test_support::BadFile::Pipe, root_ / "user" / "Main" / "index.theme");
  theme("system", "Main", "", {"32x32/apps|Size=32\nType=Fixed"});
  const auto found = file("system/Main/32x32/apps/app.png");
  EXPECT_EQ(find("app"), found);
}

// Icon files and desktop entries named from outside: a pipe, a device or a
// huge file gives no icon, at once; a picture still does.
TEST(DesktopIconFiles, OnlySmallRegularFilesAreDecoded) {
  test_support::TempDir dir;
  const auto shell = desktop_icon_shell();
  for (test_support::BadFile kind : test_support::kBadFiles) {
    for (const std::string name : {"icon.png", "icon.ico", "app.desktop"}) {
      // The kind's number keeps the planted files of different rounds apart.
      const auto path = dir / (std::to_string(static_cast<int>(kind)) + name);
      test_support::plant(kind, path);
      // Peak memory never falls, so it is read anew for each file; growth must stay below 256 MiB,
      // which shows that a huge file was not loaded whole.
      const size_t peak_before = test_support::peak_resident_bytes();
      EXPECT_FALSE(shell->decode_image_file(path.string())) << name_of(kind) << " " << name;
      EXPECT_FALSE(shell->extract_icon_location(path.string(), 0)) << name_of(kind) << " " << name;
      EXPECT_LT(test_support::peak_resident_bytes(), peak_before + (256u << 20)) << name_of(kind);
    }
  }
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 48);
  ASSERT_EQ(cairo_surface_write_to_png(picture, (dir / "picture.png").c_str()),
            CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(picture);
  auto icon = shell->decode_image_file((dir / "picture.png").string());
  ASSERT_TRUE(icon);
  // 64 x 48 is halved to fit 32 x 32, giving 32 x 24.
  EXPECT_EQ(cairo_image_surface_get_width(icon->surface()), 32);
  EXPECT_EQ(cairo_image_surface_get_height(icon->surface()), 24) << "the picture keeps its shape";
}

}  // namespace
}  // namespace velmor::notification
