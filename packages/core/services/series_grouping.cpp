#include "core/services/series_grouping.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <re2/re2.h>

#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace tolvane::core::services {
namespace {

using domain::entities::Comic;
using domain::entities::Series;
using domain::entities::SeriesDecision;
using persistence::Result;
using platform::text::is_white_space;

// Similar enough to be grouped.
constexpr double kSimilarityThreshold = 0.5;
constexpr double kJaccardWeight = 0.6;
constexpr double kLengthWeight = 0.4;
// The shortest group name that makes a series: one CJK character is enough, one Latin letter not.
constexpr std::size_t kMinSeriesNameBytes = 2;

constexpr bool is_separator(char32_t c) {
  switch (c) {
    case U' ':
    case U'(':
    case U')':
    case U'-':
    case U'[':
    case U']':
    case U'_':
    case U'\uFF08':
    case U'\uFF09':
    case U'\u3010':
    case U'\u3011':
      return true;
    default:
      return false;
  }
}

// CJK unified ideographs, hiragana and katakana, Hangul syllables.
constexpr bool is_wide(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}

// Tokens holding one of these join their neighbours without a space. Kana lies below, Hangul
// above, so Hangul joins directly and kana does not.
constexpr char32_t kJoinWithoutSpaceFrom = 0x4E00;

std::u32string_view trim_white_space(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

bool contains(std::u32string_view text, char32_t c) {
  return text.find(c) != std::u32string_view::npos;
}

bool starts_with_ascii_case_insensitive(std::u32string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char32_t c = text[i];
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    if (c != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// Volume, chapter and issue marks in the order they are tested.
constexpr std::u32string_view kVolumeCharacters =
    U"\u5377\u518A\u518C\u5DFB\u8A71\u8BDD\u56DE\u96C6\u671F";
constexpr std::string_view kVolumePrefixes[] = {"vol", "ch", "ep", "#"};
constexpr char32_t kOrdinalPrefix = U'\u7B2C';  // 第

// Whether a trailing token is dropped from a name: empty after trimming, all ASCII digits, a
// volume character, a volume prefix (so "Cherry" goes too) or 第 anywhere in it.
bool is_dropped_token(std::u32string_view token) {
  token = trim_white_space(token);
  if (token.empty()) return true;
  if (std::all_of(token.begin(), token.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; })) {
    return true;
  }
  for (const char32_t mark : kVolumeCharacters) {
    if (contains(token, mark)) return true;
  }
  // Lower-casing only changes an ASCII letter into one of these prefixes' letters: the only
  // other upper-case characters with ASCII lower-case forms are U+0130 (to "i") and U+212A
  // (to "k"), which none of them begins with.
  for (const std::string_view prefix : kVolumePrefixes) {
    if (starts_with_ascii_case_insensitive(token, prefix)) return true;
  }
  return contains(token, kOrdinalPrefix);
}

bool has_join_without_space_character(std::u32string_view token) {
  return std::any_of(token.begin(), token.end(),
                     [](char32_t c) { return c >= kJoinWithoutSpaceFrom; });
}

std::u32string tokenize(std::u32string_view text) {
  std::vector<std::u32string_view> tokens;
  std::size_t start = 0;
  const auto end_token = [&](std::size_t end) {
    if (end > start) tokens.push_back(text.substr(start, end - start));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_separator(text[i])) {
      end_token(i);
      start = i + 1;
    } else if (i > start && is_wide(text[i]) != is_wide(text[i - 1])) {
      end_token(i);
      start = i;
    }
  }
  end_token(text.size());

  while (!tokens.empty() && is_dropped_token(tokens.back())) tokens.pop_back();

  std::u32string joined;
  bool previous_joins_directly = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const bool joins_directly = has_join_without_space_character(tokens[i]);
    if (i > 0 && !previous_joins_directly && !joins_directly) joined += U' ';
    joined += tokens[i];
    previous_joins_directly = joins_directly;
  }
  return std::u32string(trim_white_space(joined));
}

// RE2's \s is ASCII white space only; the tag may be followed by any of Unicode's.
const RE2& kmoe_tag() {
  static const RE2 expression(
      R"(^\[Kmoe\][\t-\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*\[([^\]]*)\])");
  return expression;
}

std::u32string series_key(std::string_view name) {
  const std::u32string characters = platform::text::to_utf32(name);
  const std::u32string_view trimmed = trim_white_space(characters);
  if (trimmed.starts_with(U"[Kmoe]")) {
    std::string title;
    if (RE2::PartialMatch(platform::text::to_utf8(trimmed), kmoe_tag(), &title)) {
      return tokenize(platform::text::to_utf32(title));
    }
  }
  return tokenize(trimmed);
}

// A key with its feature set: every character and every pair of adjacent characters, each once,
// sorted. A pair is marked by the top bit so that it never equals a single character.
struct KeyFeatures {
  std::u32string key;
  std::vector<std::uint64_t> features;
};

constexpr std::uint64_t kPairFeature = std::uint64_t{1} << 63;

KeyFeatures key_features(std::u32string key) {
  std::vector<std::uint64_t> features;
  features.reserve(key.size() * 2);
  for (std::size_t i = 0; i < key.size(); ++i) {
    features.push_back(key[i]);
    if (i + 1 < key.size()) {
      features.push_back(kPairFeature | std::uint64_t{key[i]} << 21 | key[i + 1]);
    }
  }
  std::sort(features.begin(), features.end());
  features.erase(std::unique(features.begin(), features.end()), features.end());
  return {std::move(key), std::move(features)};
}

std::size_t common_features(const std::vector<std::uint64_t>& a,
                            const std::vector<std::uint64_t>& b) {
  std::size_t common = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  return common;
}

double length_ratio(std::size_t a, std::size_t b) {
  return static_cast<double>(std::min(a, b)) / static_cast<double>(std::max(a, b));
}

double similarity(const KeyFeatures& a, const KeyFeatures& b) {
  if (a.key.empty()) return 0.0;
  if (a.key == b.key) return 1.0;
  if (b.key.empty()) return 0.0;
  const std::size_t common = common_features(a.features, b.features);
  const std::size_t either = a.features.size() + b.features.size() - common;
  const double jaccard = static_cast<double>(common) / static_cast<double>(either);
  return kJaccardWeight * jaccard + kLengthWeight * length_ratio(a.key.size(), b.key.size());
}

// The most `similarity` can give for keys of these lengths and feature counts: the common
// features are at most the smaller set, those in either at least the larger one.
double similarity_bound(const KeyFeatures& a, const KeyFeatures& b) {
  return kJaccardWeight * length_ratio(a.features.size(), b.features.size()) +
         kLengthWeight * length_ratio(a.key.size(), b.key.size());
}

// Keeps rounding in the bound from ever skipping a pair that reaches the threshold.
constexpr double kBoundMargin = 1e-9;

class DisjointSets {
 public:
  explicit DisjointSets(std::size_t size) : parent_(size) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  void join(std::size_t a, std::size_t b) { parent_[find(b)] = find(a); }

 private:
  std::vector<std::size_t> parent_;
};

// The groups of similar keys, each a list of indexes into `keys` (all distinct and non-empty).
// A group is a connected part of the graph whose edges join keys of similarity at least the
// threshold, which is what pairwise union-find over any order of the pairs yields.
std::vector<std::size_t> similar_key_roots(const std::vector<KeyFeatures>& keys) {
  std::vector<std::size_t> by_length(keys.size());
  std::iota(by_length.begin(), by_length.end(), std::size_t{0});
  std::stable_sort(by_length.begin(), by_length.end(), [&](std::size_t a, std::size_t b) {
    return keys[a].key.size() < keys[b].key.size();
  });
  DisjointSets sets(keys.size());
  for (std::size_t x = 0; x < by_length.size(); ++x) {
    const KeyFeatures& shorter = keys[by_length[x]];
    for (std::size_t y = x + 1; y < by_length.size(); ++y) {
      const KeyFeatures& longer = keys[by_length[y]];
      // Longer keys only lower the length ratio: once even equal feature sets could not reach
      // the threshold, no later key can.
      if (kJaccardWeight + kLengthWeight * length_ratio(shorter.key.size(), longer.key.size()) <
          kSimilarityThreshold - kBoundMargin) {
        break;
      }
      if (sets.find(by_length[x]) == sets.find(by_length[y])) continue;
      if (similarity_bound(shorter, longer) < kSimilarityThreshold - kBoundMargin) continue;
      if (similarity(shorter, longer) >= kSimilarityThreshold)
        sets.join(by_length[x], by_length[y]);
    }
  }
  std::vector<std::size_t> roots(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) roots[i] = sets.find(i);
  return roots;
}

constexpr bool is_trailing_name_character(char32_t c) {
  switch (c) {
    case U' ':
    case U'(':
    case U'-':
    case U'[':
    case U'_':
    case U'\u3010':
    case U'\u7B2C':
    case U'\uFF08':
      return true;
    default:
      return false;
  }
}

// The longest common beginning of the keys, without trailing separators, 第 and white space.
std::string group_name(const std::vector<const std::u32string*>& keys) {
  std::u32string_view common = *keys.front();
  for (const std::u32string* key : keys) {
    const auto mismatch = std::mismatch(common.begin(), common.end(), key->begin(), key->end());
    common = common.substr(0, static_cast<std::size_t>(mismatch.first - common.begin()));
  }
  while (!common.empty() && is_trailing_name_character(common.back())) common.remove_suffix(1);
  return platform::text::to_utf8(trim_white_space(common));
}

// Pairs (series name, comic id) that keep a comic out of a series of that name.
class DecisionSet {
 public:
  explicit DecisionSet(const std::vector<SeriesDecision>& decisions) {
    for (const SeriesDecision& decision : decisions) {
      if (decision.comic_id) pairs_.emplace(decision.series_name, *decision.comic_id);
    }
  }
  [[nodiscard]] bool keeps_out(const std::string& series_name, const std::string& comic_id) const {
    return pairs_.contains({series_name, comic_id});
  }

 private:
  std::set<std::pair<std::string, std::string>> pairs_;
};

struct LooseComic {
  const Comic* comic;
  std::u32string key;
};

}  // namespace

std::string tokenize_series_name(std::string_view text) {
  return platform::text::to_utf8(tokenize(platform::text::to_utf32(text)));
}

std::string normalize_series_name(std::string_view name) {
  return platform::text::to_utf8(series_key(name));
}

double name_similarity(std::string_view a, std::string_view b) {
  return similarity(key_features(series_key(a)), key_features(series_key(b)));
}

Result<std::size_t> group_series(const std::vector<Comic>& comics,
                                 const std::vector<Series>& series,
                                 const std::vector<SeriesDecision>& decisions,
                                 const persistence::repositories::SeriesRepository& repository) {
  const DecisionSet decision_set(decisions);

  // A member list that cannot be read would make its comics look loose: they would be grouped
  // into a second series.
  std::unordered_set<std::string> in_series;
  for (const Series& one : series) {
    auto members = repository.try_get_comic_ids(one.id);
    if (!members) return std::unexpected(std::move(members.error()));
    in_series.insert(members->begin(), members->end());
  }

  std::unordered_map<std::string, std::string> series_by_name;
  for (const Series& one : series) series_by_name.insert_or_assign(one.name, one.id);

  std::vector<LooseComic> candidates;
  for (const Comic& comic : comics) {
    if (in_series.contains(comic.id)) continue;
    LooseComic loose{&comic, series_key(comic.name)};
    if (!loose.key.empty() && !series_by_name.empty()) {
      const std::string key = platform::text::to_utf8(loose.key);
      const auto found = series_by_name.find(key);
      if (found != series_by_name.end() && !decision_set.keeps_out(key, comic.id)) {
        if (auto added = repository.add_comic(found->second, comic.id); !added) {
          return std::unexpected(std::move(added.error()));
        }
        in_series.insert(comic.id);
        continue;
      }
    }
    candidates.push_back(std::move(loose));
  }
  if (candidates.size() < 2) return 0;

  // Similarity depends on the keys alone, and equal keys always join: the comparisons run over
  // the distinct keys, each key's features made once. Empty keys join nothing.
  std::unordered_map<std::u32string, std::size_t> key_index;
  std::vector<KeyFeatures> keys;
  std::vector<std::optional<std::size_t>> candidate_key(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].key.empty()) continue;
    const auto [found, inserted] = key_index.try_emplace(candidates[i].key, keys.size());
    if (inserted) keys.push_back(key_features(candidates[i].key));
    candidate_key[i] = found->second;
  }
  const std::vector<std::size_t> roots = similar_key_roots(keys);

  // Groups in the order of their first member, members in list order.
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::size_t, std::size_t> group_of_root;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!candidate_key[i]) continue;
    const auto [found, inserted] =
        group_of_root.try_emplace(roots[*candidate_key[i]], groups.size());
    if (inserted) groups.emplace_back();
    groups[found->second].push_back(i);
  }

  std::size_t created = 0;
  for (const std::vector<std::size_t>& group : groups) {
    if (group.size() < 2) continue;
    std::vector<const std::u32string*> member_keys;
    member_keys.reserve(group.size());
    for (const std::size_t member : group) member_keys.push_back(&candidates[member].key);
    const std::string name = group_name(member_keys);
    if (name.size() < kMinSeriesNameBytes) continue;
    auto made = repository.create(name);
    if (!made) return std::unexpected(std::move(made.error()));
    for (const std::size_t member : group) {
      const std::string& comic_id = candidates[member].comic->id;
      if (decision_set.keeps_out(name, comic_id)) continue;
      if (auto added = repository.add_comic(made->id, comic_id); !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
    ++created;
  }
  return created;
}

Result<std::size_t> detect_series(const persistence::repositories::ComicRepository& comics,
                                  const persistence::repositories::SeriesRepository& series) {
  const std::vector<Comic> all_comics = comics.get_all();
  const std::vector<SeriesDecision> decisions = series.get_decisions();
  const std::vector<Series> all_series = series.get_all();
  return group_series(all_comics, all_series, decisions, series);
}

}  // namespace tolvane::core::services
