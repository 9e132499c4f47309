#pragma once

// The records in which a chapter's page layout travels: the reader service builds them, the
// layout cache keeps them, the reader window shows the pages in this order. Plain values,
// copied whenever they are handed out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/vfs/vfs_error.hpp"

namespace tolvane::infrastructure::layout {

// One page of a layout.
struct PageEntry {
  // The page's full URI text, credentials included, by which the reader opens it. Never logged;
  // logs show the redacted form.
  std::string uri;
  // Width / height from the image header; 0.0 when the size could not be read or the height is
  // 0. A page is wide for the spreads when aspect > 1.0.
  double aspect = 0.0;
  std::uint32_t index = 0;   // position in `BookLayout::pages`, from 0
  std::uint32_t spread = 0;  // the spread that shows the page, from 0

  friend bool operator==(const PageEntry&, const PageEntry&) = default;
};

// The pages of one chapter in reading order and the number of spreads they form.
struct BookLayout {
  std::vector<PageEntry> pages;
  std::uint32_t spread_count = 0;
  // The first failure met while finding the pages (the root or the chapter not found, a listing
  // that failed); none when everything answered. A layout with one is never cached.
  std::optional<domain::vfs::VfsError> listing_error;

  friend bool operator==(const BookLayout&, const BookLayout&) = default;
};

}  // namespace tolvane::infrastructure::layout
