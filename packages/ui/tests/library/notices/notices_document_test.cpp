/*
 * Checks the notices parser on small hand-written texts, then the one parsed document that this
 * build carries. The first test feeds parse_notices_document directly and compares whole
 * NoticesDocument values, so a stray field fails a case as much as a missing one. The second goes
 * through notices_document, called from two threads at once, and uses notices_document_parses to
 * show that the work is done a single time before looking at what the result holds.
 */
#include "ui/library/notices/notices_document.hpp"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::ui::library::notices {
namespace {

using Packages = std::vector<NoticesPackage>;
using Licences = std::vector<NoticesLicence>;

TEST(ParseNoticesDocument, TinyDocuments) {
  struct Case {
    const char* name;
    std::string text;
    NoticesDocument expected;
  };
  // In the one-cell case the first two rows are taken as the head. Of the rest, "| only |" has one
  // cell, "| | MIT |" and "| a |  |" have an empty one, and "|a|b|c|" gives a and b with its third
  // cell dropped.
  const std::vector<Case> cases = {
      {"the whole shape",
       "<!-- generated -->\n# Notices\n\nBuilt from these.\n\n| Package | License |\n|---|---|\n"
       "| a 1.0 | MIT |\n| b 2 | Zlib |\n\n## Licence texts\n\n### a 1.0, b 2\n\n~~~~\nline\n~~~~\n",
       {"Notices", "Built from these.", "Licence texts", Packages{{"a 1.0", "MIT"}, {"b 2", "Zlib"}},
        Licences{{"a 1.0, b 2", "line\n"}}}},
      {"one-cell rows and empty cells give no package",
       "| h | h |\n|---|---|\n| only |\n| | MIT |\n| a |  |\n|a|b|c|\n",
       {"", "", "", Packages{{"a", "b"}}, {}}},
      {"the first two rows are the head, wherever they stand",
       "| a | MIT |\nintro after the table\n| b | MIT |\n| c | MIT |\n",
       {"", "", "", Packages{{"c", "MIT"}}, {}}},
      {"a heading after a heading drops the first",
       "### first\n### second\n~~~~\ntext\n~~~~\n", {"", "", "", {}, Licences{{"second", "text\n"}}}},
      {"five tildes are no fence, blanks around four are",
       "### a\n~~~~~\n  ~~~~  \nin\n~~~~~\n\t~~~~\n",
       {"", "~~~~~", "", {}, Licences{{"a", "in\n~~~~~\n"}}}},
      {"block lines keep leading blanks, lose trailing ones",
       "### a\n~~~~\n  indented  \n\n\tTab\t \n~~~~\n",
       {"", "", "", {}, Licences{{"a", "  indented\n\n\tTab\n"}}}},
      {"carriage returns before line feeds",
       "# T\r\n\r\nIntro\r\n### a\r\n~~~~\r\nx\r\n~~~~\r\n",
       {"T", "Intro", "", {}, Licences{{"a", "x\n"}}}},
      {"an unclosed block and a block without heading are left out",
       "~~~~\norphan\n~~~~\n### open\n~~~~\nnever closed\n", {"", "", "", {}, {}}},
      {"a comment after blanks is ignored, the first plain line is the intro",
       "   <!-- note -->\nfirst\nsecond\n# Last title\n# Title\n## H\n",
       {"Title", "first", "H", {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_notices_document(c.text), c.expected);
  }
}

TEST(NoticesDocument, ThisBuildsDocumentParsesOnceToATableAndATextPerEntry) {
  NoticesDocument seen[2];
  // Neither thread is known to come first, so the two calls can overlap on the first use. Each
  // writes its own slot, and the slots are read only after both joins.
  std::thread first([&] { seen[0] = notices_document(); });
  std::thread second([&] { seen[1] = notices_document(); });
  first.join();
  second.join();
  EXPECT_EQ(notices_document_parses(), 1u);
  EXPECT_EQ(seen[0], seen[1]);
  const NoticesDocument& document = notices_document();
  // Still one: a call after the threads have finished reuses the same result.
  EXPECT_EQ(notices_document_parses(), 1u);
  EXPECT_FALSE(document.title.empty());
  EXPECT_FALSE(document.intro.empty());
  ASSERT_GT(document.packages.size(), 10u);
  ASSERT_FALSE(document.licence_texts.empty());
  std::size_t named = 0;
  for (const NoticesLicence& entry : document.licence_texts) {
    EXPECT_FALSE(entry.heading.empty());
    EXPECT_FALSE(entry.text.empty()) << entry.heading;
    // A heading can name several packages separated by commas, so "a 1.0, b 2" has one comma and
    // counts as two.
    named += std::count(entry.heading.begin(), entry.heading.end(), ',') + 1;
  }
  EXPECT_EQ(named, document.packages.size()) << "every package carries one licence text";
  for (const char* package :
       {"libimgui-dev", "libstb-dev", "libasio-dev", "nlohmann-json3-dev", "lucide-static",
        "lxgw-wenkai-screen-web", "waifu2x", "libsqlite3-0"}) {
    EXPECT_TRUE(std::any_of(document.packages.begin(), document.packages.end(),
                            [&](const NoticesPackage& entry) {
                              // The added space ends the name where the version begins, so a
                              // longer package name with the same start does not match.
                              return entry.package.starts_with(std::string(package) + " ");
                            }))
        << package;
  }
}

}  // namespace
}  // namespace tolvane::ui::library::notices
