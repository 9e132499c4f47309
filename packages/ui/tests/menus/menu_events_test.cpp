/*
 * Posted menu ids go into one queue shared by the whole process, and a drain empties it and
 * returns them in order. Both tests therefore drain first, to drop whatever earlier tests left.
 */
#include "ui/menus/menu_events.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::ui::menus {
namespace {

TEST(MenuEvents, DrainGivesEveryIdOnceInTheOrderPosted) {
  (void)drain_menu_events();
  EXPECT_TRUE(drain_menu_events().empty());
  post_menu_event("comic|c1|favorite");
  post_menu_event("dropdown|ui-theme|1");
  // The same id again, to show that repeated ids are kept and not merged.
  post_menu_event("comic|c1|favorite");
  EXPECT_EQ(drain_menu_events(),
            (std::vector<std::string>{"comic|c1|favorite", "dropdown|ui-theme|1",
                                      "comic|c1|favorite"}));
  EXPECT_TRUE(drain_menu_events().empty());
}

// Posts from several threads while the loop drains: nothing lost, nothing twice, and each
// thread's ids in its own order.
TEST(MenuEvents, PostsFromSeveralThreadsAllArrive) {
  (void)drain_menu_events();
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) post_menu_event(std::to_string(t) + "|" + std::to_string(i));
    });
  }
  std::vector<std::string> seen;
  // These rounds overlap with the posting but may end before it does. The drain after the joins
  // collects the rest.
  for (int round = 0; round < 50; ++round) {
    for (std::string& id : drain_menu_events()) seen.push_back(std::move(id));
  }
  for (std::thread& poster : posters) poster.join();
  for (std::string& id : drain_menu_events()) seen.push_back(std::move(id));
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  // The next number expected from each thread. Ids of different threads may interleave freely, but
  // a lost, repeated or reordered id breaks its own thread's count.
  std::vector<int> next(kThreads, 0);
  for (const std::string& id : seen) {
    const auto bar = id.find('|');
    const int thread = std::stoi(id.substr(0, bar));
    EXPECT_EQ(std::stoi(id.substr(bar + 1)), next[thread]++) << id;
  }
}

}  // namespace
}  // namespace tolvane::ui::menus
