/*
 * Checks the table that ties URI schemes to file extensions, and two ways of unwrapping a
 * container URI. container_file takes off one layer and gives nullopt where there is no container
 * scheme or no "!/" member. outermost_container goes on down to the innermost file and returns its
 * input unchanged when there is nothing to unwrap.
 */
#include "domain/vfs/container_kind.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tolvane::domain::vfs {
namespace {

TEST(ContainerKind, SchemesAndExtensionsComeFromOneTable) {
  for (const ContainerKind& kind : kContainerKinds) {
    // Comparing addresses shows that the lookup hands out the table's own entry; an extension
    // listed under two kinds would fail for one of them.
    EXPECT_EQ(container_kind_of_scheme(kind.scheme), &kind);
    for (std::string_view extension : kind.extensions) {
      EXPECT_EQ(container_kind_of_extension(extension), &kind) << extension;
    }
  }
  EXPECT_EQ(container_kind_of_scheme("local"), nullptr);
  EXPECT_EQ(container_kind_of_scheme("ZIP"), nullptr);
  EXPECT_EQ(container_kind_of_extension("jpg"), nullptr);
  EXPECT_EQ(container_kind_of_extension("cbz")->scheme, "zip");
}

TEST(ContainerKind, ContainerFileOfRootsAndMembers) {
  struct Case {
    std::string text;
    std::optional<VfsUri> file;
  };
  const Case cases[] = {
      {"zip:local:/a.cbz!/", VfsUri{"local", "/a.cbz"}},
      {"zip:zip:local:/a.zip!/b.cbz!/001.jpg", VfsUri{"zip", "local:/a.zip!/b.cbz"}},
      {"epub:smb://h/s/b.epub!/x.png", VfsUri{"smb", "//h/s/b.epub"}},
      {"pdf:local:/d.pdf!/1.jpg", VfsUri{"local", "/d.pdf"}},
      {"mobi:/bare/m.mobi!/1.jpg", VfsUri{"local", "/bare/m.mobi"}},
      {"zip:local:/no-member", std::nullopt},
      {"local:/a.cbz", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(container_file(*VfsUri::parse(c.text)), c.file) << c.text;
  }
}

TEST(ContainerKind, OutermostContainerUnwrapsNestedMembers) {
  // Two layers come off here: first "zip:local:/a.zip!/b.cbz", then "local:/a.zip".
  EXPECT_EQ(outermost_container("zip:zip:local:/a.zip!/b.cbz!/001.jpg"), "local:/a.zip");
  EXPECT_EQ(outermost_container("pdf:local:/d.pdf!/1.jpg"), "local:/d.pdf");
  EXPECT_EQ(outermost_container("epub:smb://h/s/b.epub!/x.png"), "smb://h/s/b.epub");
  EXPECT_EQ(outermost_container("local:/a.cbz"), "local:/a.cbz");
  EXPECT_EQ(outermost_container("zip:local:/no-member"), "zip:local:/no-member");
  EXPECT_EQ(outermost_container("garbage"), "garbage");
}

}  // namespace
}  // namespace tolvane::domain::vfs
