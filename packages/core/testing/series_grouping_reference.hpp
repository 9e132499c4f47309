/*
 * Gives an expected result and the input to try it on. The grouping run first attaches loose
 * comics to existing series by exact key, then joins the remaining ones by similarity and writes
 * each group of two or more as a new series. A repository error ends the run at once, and nothing
 * here undoes the writes made before it. The name generator draws everything from one seeded
 * source, so adding or reordering a draw changes all the names after it.
 */
#pragma once

// Test support for series grouping: the grouping run written step by step as first designed,
// comparing every pair of loose comics by their names (both keys and both feature sets made
// again for each comparison), against which the library's run is checked and timed; and a
// generated corpus of comic names.

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/services/series_grouping.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace tolvane::core::testing {

// Jaccard over a set of texts (each character, each adjacent pair) and the length ratio.
inline double reference_name_similarity(std::string_view a, std::string_view b) {
  const std::u32string first = platform::text::to_utf32(services::normalize_series_name(a));
  const std::u32string second = platform::text::to_utf32(services::normalize_series_name(b));
  // Comes before the equality test, so two names whose keys are both empty score 0 and not 1, and
  // are never joined for having no title.
  if (first.empty()) return 0.0;
  if (first == second) return 1.0;
  if (second.empty()) return 0.0;
  const auto features = [](const std::u32string& key) {
    std::set<std::u32string> set;
    for (std::size_t i = 0; i < key.size(); ++i) {
      set.insert(key.substr(i, 1));
      // Being a set, it counts a repeated feature once: "aba" gives a, b, ab and ba.
      if (i + 1 < key.size()) set.insert(key.substr(i, 2));
    }
    return set;
  };
  const std::set<std::u32string> in_first = features(first);
  const std::set<std::u32string> in_second = features(second);
  std::size_t common = 0;
  for (const std::u32string& feature : in_first) common += in_second.count(feature);
  // The size of the union. Both keys are non-empty here, so it is at least 1 and the division is
  // defined.
  const std::size_t either = in_first.size() + in_second.size() - common;
  const double jaccard = static_cast<double>(common) / static_cast<double>(either);
  const double length = static_cast<double>(std::min(first.size(), second.size())) /
                        static_cast<double>(std::max(first.size(), second.size()));
  // For keys "abc" and "abd", 3 of 7 features are shared and the lengths are equal: 0.6 * 3/7 +
  // 0.4 is about 0.66. Equal length alone gives 0.4, which stays under the 0.5 needed to join.
  return 0.6 * jaccard + 0.4 * length;
}

// The whole run in its first form: attach, then union-find over every pair in order (the root
// of i becomes the parent of the root of j), groups by root, names, writes.
inline persistence::Result<std::size_t> reference_group_series(
    const std::vector<domain::entities::Comic>& comics,
    const std::vector<domain::entities::Series>& series,
    const std::vector<domain::entities::SeriesDecision>& decisions,
    const persistence::repositories::SeriesRepository& repository) {
  // A pair in this set keeps that comic out of the series of that name, in both the attaching and
  // the grouping step. Decisions without a comic id have no effect.
  std::set<std::pair<std::string, std::string>> decision_set;
  for (const auto& decision : decisions) {
    if (decision.comic_id) decision_set.emplace(decision.series_name, *decision.comic_id);
  }
  // Filled from every series before anything is attached, so a comic that already belongs
  // somewhere is left alone by both steps.
  std::unordered_set<std::string> in_series;
  for (const auto& one : series) {
    auto members = repository.try_get_comic_ids(one.id);
    if (!members) return std::unexpected(members.error());
    in_series.insert(members->begin(), members->end());
  }
  std::unordered_map<std::string, std::string> by_name;
  // When two series share a name, the later one in the list takes the comics.
  for (const auto& one : series) by_name[one.name] = one.id;

  for (const auto& comic : comics) {
    if (in_series.contains(comic.id)) continue;
    const std::string key = services::normalize_series_name(comic.name);
    if (key.empty() || by_name.empty()) continue;
    const auto found = by_name.find(key);
    // The comic's key is compared with the series name as stored, not with a key made from it. A
    // comic barred by a decision stays loose and can still be grouped below.
    if (found == by_name.end() || decision_set.contains({key, comic.id})) continue;
    if (auto added = repository.add_comic(found->second, comic.id); !added) {
      return std::unexpected(added.error());
    }
    // Keeps the comic just attached out of the candidates.
    in_series.insert(comic.id);
  }

  std::vector<const domain::entities::Comic*> candidates;
  for (const auto& comic : comics) {
    if (!in_series.contains(comic.id)) candidates.push_back(&comic);
  }
  // The result counts new series only, so it is 0 here even if comics were attached above.
  if (candidates.size() < 2) return 0;

  std::vector<std::size_t> parent(candidates.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  // A root is its own parent, which ends the walk. Paths are not shortened.
  const auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i];
    return i;
  };
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    for (std::size_t j = i + 1; j < candidates.size(); ++j) {
      // Joining is transitive: if A matches B and B matches C, all three share a group even when A
      // and C score below 0.5.
      if (reference_name_similarity(candidates[i]->name, candidates[j]->name) < 0.5) continue;
      const std::size_t root_i = root(i);
      const std::size_t root_j = root(j);
      // The direction decides the order in which series are created, since groups are sorted by
      // root. If 0 matches 2 and 1 matches 2, then 2 goes under 0 and 0 under 1, so the root is 1
      // and not the lowest index.
      if (root_i != root_j) parent[root_j] = root_i;
    }
  }
  std::map<std::size_t, std::vector<const domain::entities::Comic*>> groups;
  for (std::size_t i = 0; i < candidates.size(); ++i) groups[root(i)].push_back(candidates[i]);

  std::size_t created = 0;
  for (const auto& [group_root, members] : groups) {
    if (members.size() < 2) continue;
    std::vector<std::u32string> keys;
    for (const auto* member : members) {
      keys.push_back(platform::text::to_utf32(services::normalize_series_name(member->name)));
    }
    // Cut down to the beginning that all keys share. Keys that differ in their first character
    // leave it empty, and the group is then dropped by the size test below.
    std::u32string name = keys.front();
    for (const auto& key : keys) {
      std::size_t same = 0;
      while (same < name.size() && same < key.size() && name[same] == key[same]) ++same;
      name.resize(same);
    }
    // Removes what a volume mark leaves behind at the cut: "abc (" loses the bracket, then the
    // space, and becomes "abc".
    while (!name.empty() && std::u32string_view(U" (-[_\u3010\u7B2C\uFF08").find(name.back()) !=
                                std::u32string_view::npos) {
      name.pop_back();
    }
    while (!name.empty() && platform::text::is_white_space(name.back())) name.pop_back();
    while (!name.empty() && platform::text::is_white_space(name.front())) name.erase(0, 1);
    const std::string utf8_name = platform::text::to_utf8(name);
    // Counts UTF-8 bytes, not characters: a single Latin letter is too short, while a single CJK
    // character has three bytes and passes.
    if (utf8_name.size() < 2) continue;
    auto made = repository.create(utf8_name);
    if (!made) return std::unexpected(made.error());
    for (const auto* member : members) {
      // Looked up under the new series' name. The series exists by now, so it is counted even when
      // decisions bar some of its members.
      if (decision_set.contains({utf8_name, member->id})) continue;
      if (auto added = repository.add_comic(made->id, member->id); !added) {
        return std::unexpected(added.error());
      }
    }
    ++created;
  }
  return created;
}

// `count` comic names of titles in Latin, CJK, kana and Hangul, most in several volumes or
// chapters written in the marks people use, some one-offs, some names without a title; the same
// seed gives the same names.
inline std::vector<std::string> generated_comic_names(std::size_t count, std::uint32_t seed = 29) {
  std::mt19937 random(seed);
  // The standard fixes the output of `mt19937` but not that of its distributions, hence the plain
  // remainder. `n` must not be 0.
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // A character of one of `pool` characters spread over [first, last].
  const auto spread = [&](char32_t first, char32_t last, std::size_t pool) {
    // `pool` must not exceed the range, or the step would be 0. For 0x4E00 to 0x9FFF and 400
    // characters the step is 52, and the highest character drawn is 0x9F0C.
    const std::size_t step = (last - first) / pool;
    return static_cast<char32_t>(first + below(pool) * step);
  };
  const auto title = [&]() {
    std::u32string made;
    switch (below(4)) {
      case 0: {
        static constexpr std::u32string_view consonants = U"bdfgklmnprstvz";
        static constexpr std::u32string_view vowels = U"aeiou";
        // The number of words is drawn in the initialiser, once per title; in the loop condition
        // it would be drawn again on each pass.
        for (std::size_t word = 0, words = 1 + below(3); word < words; ++word) {
          if (word > 0) made += U' ';
          for (std::size_t syllable = 0, n = 2 + below(2); syllable < n; ++syllable) {
            char32_t consonant = consonants[below(consonants.size())];
            if (syllable == 0) consonant += U'A' - U'a';
            made += consonant;
            made += vowels[below(vowels.size())];
          }
        }
        break;
      }
      case 1:
        for (std::size_t c = 0, n = 2 + below(4); c < n; ++c) made += spread(0x4E00, 0x9FFF, 400);
        break;
      case 2:
        for (std::size_t c = 0, n = 3 + below(4); c < n; ++c) made += spread(0x3041, 0x30F6, 150);
        break;
      default:
        for (std::size_t c = 0, n = 2 + below(3); c < n; ++c) made += spread(0xAC00, 0xD7A3, 300);
        break;
    }
    return platform::text::to_utf8(made);
  };
  // One more than the highest case below, the default being mark 13. A new mark needs this raised,
  // or it is never drawn.
  constexpr std::size_t kMarks = 14;
  const auto marked = [&](const std::string& name, std::size_t number, std::size_t mark) {
    const std::string n = std::to_string(number);
    // Pads to two digits: 3 becomes "03", 12 stays "12".
    const std::string n2 = (number < 10 ? "0" : "") + n;
    switch (mark) {
      case 0:
        return name + " Vol." + n;
      case 1:
        return name + " - Chapter " + n;
      case 2:
        return name + " #" + n;
      case 3:
        return name + " ep" + n;
      case 4:
        return name + " " + n2 + " (2019)";
      case 5:
        return name + "_" + n2;
      case 6:
        return name + " 第" + n + "卷";
      case 7:
        return name + "第" + n + "话";
      case 8:
        return name + " " + n + "巻";
      case 9:
        return name + " " + n + "권";
      case 10:
        return "[Kmoe][" + name + "]卷" + n2;
      case 11:
        return name + " V." + n2;
      case 12:
        // An ideographic space in front and a no-break space behind, so that trimming only ASCII
        // spaces is not enough.
        return "\u3000" + name + " " + n2 + "\u00A0";
      default:
        return name + " " + n2;
    }
  };
  std::vector<std::string> names;
  names.reserve(count);
  while (names.size() < count) {
    const std::size_t kind = below(10);
    if (kind == 0) {
      // A name of digits and a mark only, such as "42 Vol.3"; about one draw in ten.
      names.push_back(std::to_string(below(100)) + " Vol." + std::to_string(below(9)));
      continue;
    }
    const std::string name = title();
    // A series keeps to one or two ways of marking its volumes.
    const std::size_t marks[] = {below(kMarks), below(kMarks)};
    // One draw in ten is a one-off; the others have 2 to 9 volumes.
    const std::size_t volumes = kind == 1 ? 1 : 2 + below(8);
    // Also stops at `count`, so the last series may be cut short.
    for (std::size_t volume = 1; volume <= volumes && names.size() < count; ++volume) {
      names.push_back(marked(name, volume, marks[below(2)]));
    }
  }
  return names;
}

}  // namespace tolvane::core::testing
