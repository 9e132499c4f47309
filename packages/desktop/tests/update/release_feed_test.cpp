/*
 * Feeds literal text to the functions that read a release feed and compares the results, without a
 * server or files. It covers parsing and ordering versions, building the list and package URLs,
 * screening package file names and turning the JSON list into records. Refusals matter as much as
 * successes here: malformed versions, names and lists must each be turned down, and for lists the
 * exact error text is part of the check.
 */
#include "desktop/update/release_feed.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/update/semantic_version.hpp"

namespace tolvane::desktop::update {
namespace {

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  // Hyphens are legal inside a pre-release identifier, so even "--" is one.
  for (const char* good : {"0.0.0", "3.2.3", "10.20.30", "1.0.0-alpha.1", "1.0.0+build.5",
                           "1.0.0-rc.1+exp.sha.5114f85", "1.0.0-x-y-z.--"}) {
    EXPECT_TRUE(SemanticVersion::parse(good)) << good;
  }
  // Leading zeros are refused in the core numbers and in numeric pre-release parts ("01"). The
  // last entry is above the largest 64-bit number, so it must fail rather than wrap.
  for (const char* bad : {"", "3.2", "3.2.3.4", "03.2.3", "3.2.3-", "3.2.3-01", "3.2.3+",
                          "v3.2.3", " 3.2.3", "3.2.3-a..b", "-1.0.0", "3.2.x",
                          "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
  }
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each below the next.
  const std::vector<const char*> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.2.0", "1.10.0", "2.0.0"};
  // Comparing neighbours covers the telling cases: a number sorts below a word (alpha.1,
  // alpha.beta), numbers compare by value and not as text (beta.2 before beta.11, 1.2.0 before
  // 1.10.0), and a pre-release comes before its release.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(*SemanticVersion::parse(ascending[i]), *SemanticVersion::parse(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata takes no part in precedence, so equal versions need not have equal text.
  EXPECT_EQ(*SemanticVersion::parse("1.0.0+a"), *SemanticVersion::parse("1.0.0+b"));
}

TEST(ReleaseListUrl, PercentEncodesEveryValueAndDropsTrailingSlashes) {
  // Each value holds a character that would change the URL if left raw: "/" adds a path segment,
  // "&" and "=" split the query, and "+" can be read as a space.
  const InstallManifest manifest{.id = "tol vane", .channel = "stable/x", .version = "3.2.2+b",
                                 .staging_id = "a&b=c"};
  EXPECT_EQ(release_list_url("https://h/feed/linux/x86_64//", manifest),
            "https://h/feed/linux/x86_64/releases.stable%2Fx.json"
            "?localVersion=3.2.2%2Bb&id=tol%20vane&stagingId=a%26b%3Dc");
  EXPECT_EQ(package_url("https://h/f/", "tolvane 3.2.3.zip"), "https://h/f/tolvane%203.2.3.zip");
}

TEST(FileNameProblem, RefusesNamesThatLeaveThePackageStore) {
  // A returned value means the name is refused. The last name is built with its length, since a
  // plain literal would end at the zero byte and become the acceptable "a".
  for (const std::string& bad : std::vector<std::string>{"", "../x", "a/b", "a\\b", "..", "x..zip",
                                                          ".hidden", std::string("a\0b", 3)}) {
    EXPECT_TRUE(file_name_problem(bad)) << bad;
  }
  for (const char* good : {"tolvane-3.2.3-full.zip", "a.b-c_d.zip"}) {
    EXPECT_FALSE(file_name_problem(good)) << good;
  }
}

TEST(ParseReleaseList, ReadsTheRecordsAndRefusesWrongTypes) {
  auto records = parse_release_list(
      R"({"Assets": [{"PackageId": "tolvane", "Version": "3.2.3", "Type": "Full",
          "FileName": "t.zip", "SHA1": "aa", "SHA256": "AB", "Size": 12,
          "NotesMarkdown": "*new*", "NotesHtml": null}]})");
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 1u);
  // The hash comes back in lower case, "AB" as "ab", and null notes become empty text.
  EXPECT_EQ((*records)[0], (ReleaseRecord{.package_id = "tolvane", .version = "3.2.3",
                                          .type = "Full", .file_name = "t.zip", .sha1 = "aa",
                                          .sha256 = "ab", .size = 12,
                                          .notes_markdown = "*new*", .notes_html = ""}));
  // Pairs of a body and its exact error; assets are numbered from 0. A negative size and a size
  // given as text share one message.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"[]", "release list is not a JSON object"},
      {R"({"Assets": {}})", "release list has no \"Assets\" array"},
      {R"({"Assets": [3]})", "release list asset 0 is not an object"},
      {R"({"Assets": [{"Version": 3}]})", "release list asset 0: \"Version\" is not text"},
      {R"({"Assets": [{"Version": "1.0.0", "Size": -1}]})",
       "release list asset 0: \"Size\" is not a byte count"},
      {R"({"Assets": [{"Version": "1.0.0", "Size": "12"}]})",
       "release list asset 0: \"Size\" is not a byte count"},
  };
  for (const auto& [body, error] : bad) {
    auto parsed = parse_release_list(body);
    ASSERT_FALSE(parsed) << body;
    EXPECT_EQ(parsed.error(), error);
  }
}

}  // namespace
}  // namespace tolvane::desktop::update
