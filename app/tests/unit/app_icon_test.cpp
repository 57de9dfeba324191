/*
 * Checks that lookup_app_icons_task drops unusable ids, takes a limited number per call, answers
 * from the cache it is given and asks the source only for the rest. CountingSource counts the
 * lookups per id, which is how a test tells a cached answer from a fresh one. Each test owns its
 * cache, so nothing carries over between tests.
 */
#include "app/app_icon.hpp"

#include <gtest/gtest.h>

namespace velmor::app {
namespace {

class CountingSource final : public AppIconSource {
 public:
  std::map<std::string, int> lookups;
  std::optional<std::string> find_icon(const std::string& id) override {
    // Counted before the answer is chosen, so misses count as well.
    ++lookups[id];
    if (id == "found.exe") return "data:image/png;base64,AAAA";
    return std::nullopt;
  }
};

using Answers = std::map<std::string, std::optional<std::string>>;

TEST(AppIcons, SkipsBadIdsAndAnswersEachIdOnce) {
  AppIconCache cache;
  CountingSource source;
  // The length limit lies between the two long ids: 199 characters are accepted, 200 are not. A
  // refused id gets no key at all, while a valid id without an icon gets a key with nullopt.
  auto answers = lookup_app_icons_task(
      {"zoom.exe", "", std::string(200, 'a'), "zoom.exe", std::string(199, 'b')}, cache, source);
  EXPECT_EQ(answers, (Answers{{"zoom.exe", std::nullopt}, {std::string(199, 'b'), std::nullopt}}));
  EXPECT_EQ(source.lookups["zoom.exe"], 1) << "the second zoom.exe comes from the cache";
  // Uses count() because operator[] would insert the id with a zero.
  EXPECT_EQ(source.lookups.count(std::string(200, 'a')), 0u);
}

TEST(AppIcons, TakesOnlyTheFirst64ValidIds) {
  AppIconCache cache;
  CountingSource source;
  std::vector<std::string> ids;
  // Gives 70 valid ids with an empty one after each. If the empty ones counted, the limit of 64
  // would be reached at app31 instead of app63.
  for (int i = 0; i < 70; ++i) {
    ids.push_back("app" + std::to_string(i) + ".exe");
    ids.push_back("");  // skipped, does not count
  }
  auto answers = lookup_app_icons_task(ids, cache, source);
  ASSERT_EQ(answers.size(), 64u);
  EXPECT_TRUE(answers.count("app63.exe"));
  EXPECT_FALSE(answers.count("app64.exe"));
  EXPECT_EQ(source.lookups.size(), 64u);
}

TEST(AppIcons, LaterCallsAnswerFromTheCache) {
  AppIconCache cache;
  CountingSource source;
  // Fills the cache with one hit and one miss. The miss must be remembered too, or zoom.exe would
  // be looked up twice.
  lookup_app_icons_task({"zoom.exe", "found.exe"}, cache, source);
  auto again = lookup_app_icons_task({"found.exe", "zoom.exe"}, cache, source);
  EXPECT_EQ(again,
            (Answers{{"found.exe", "data:image/png;base64,AAAA"}, {"zoom.exe", std::nullopt}}));
  EXPECT_EQ(source.lookups["zoom.exe"], 1);
  EXPECT_EQ(source.lookups["found.exe"], 1);
}

// The page may ask for any ids: the cache keeps only the ids used most
// recently, at its bound, and an id asked for again and again stays.
TEST(AppIcons, FreshIdsKeepTheCacheAtItsBoundAndARecentlyUsedIdStays) {
  AppIconCache cache;
  CountingSource source;
  lookup_app_icons_task({"found.exe", "zoom.exe"}, cache, source);
  for (int call = 0; call < 1000; ++call) {
    std::vector<std::string> ids = {"found.exe"};  // used in every call
    // 63 fresh ids plus found.exe make exactly 64, so the per-call limit drops none. Over 1000
    // calls the numbers run from fresh-0 to fresh-62999 without a repeat.
    for (int i = 0; i < 63; ++i) ids.push_back("fresh-" + std::to_string(call * 63 + i));
    lookup_app_icons_task(ids, cache, source);
  }
  EXPECT_EQ(cache.size(), kAppIconCacheCapacity);

  const auto again = lookup_app_icons_task({"found.exe", "zoom.exe", "fresh-62999"}, cache, source);
  EXPECT_EQ(again, (Answers{{"found.exe", "data:image/png;base64,AAAA"},
                            {"zoom.exe", std::nullopt},
                            {"fresh-62999", std::nullopt}}));
  EXPECT_EQ(source.lookups["found.exe"], 1) << "the id used in every call stayed cached";
  EXPECT_EQ(source.lookups["fresh-62999"], 1) << "one of the last ids stayed cached";
  EXPECT_EQ(source.lookups["zoom.exe"], 2) << "the id unused since the first call was dropped";
  // Looking up zoom.exe again put it back, so another id had to leave.
  EXPECT_EQ(cache.size(), kAppIconCacheCapacity);
}

TEST(AppIcons, ThisPlatformFindsNoIcon) {
  AppIconCache cache;
  // No source is passed, so the default one answers.
  EXPECT_EQ(lookup_app_icons_task({"zoom.exe"}, cache), (Answers{{"zoom.exe", std::nullopt}}));
}

}  // namespace
}  // namespace velmor::app
