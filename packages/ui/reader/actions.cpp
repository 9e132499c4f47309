/*
 * Turns a choice in the page menu into a coroutine on the reader's runtime. The handler takes the
 * pending page out of the view and moves its URI into the task, because the coroutine goes on
 * after the handler has returned. Saving chains two steps: the dialog yields a path, then
 * write_page loads the bytes and hands the file replacement to a blocking job. Deleting a bookmark
 * follows the same pattern but is not one of the handler's actions.
 */
#include "ui/reader/actions.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "domain/vfs/shared_bytes.hpp"
#include "platform/files/atomic_replace.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/path_text.hpp"
#include "ui/reader/reader_view.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::reader {

namespace {

using platform::logging::log_debug;
using platform::logging::log_warn;
using platform::runtime::Task;

constexpr std::string_view kFallbackSaveName = "image.jpg";

// The page's bytes written over `path`; the error is the failure's text.
Task<std::expected<void, std::string>> write_page(std::shared_ptr<core::state::AppState> app_state,
                                                  std::string page_uri,
                                                  std::filesystem::path path) {
  // The read of `read_image_bytes` without its copy: the cache's buffer is only read here.
  std::optional<domain::vfs::SharedBytes> bytes =
      co_await app_state->reader_service().load_image_data(std::move(page_uri));
  if (!bytes || !*bytes) co_return std::unexpected(std::string("Failed to load image"));
  // An empty buffer must stop here, or the replacement below would swap an existing file for one
  // of zero bytes.
  if ((*bytes)->empty()) co_return std::unexpected(std::string("Image is empty"));
  // Not flushed to disk: a copy of a page is not worth the wait, and the rename alone already
  // keeps a reader from ever seeing a partial file.
  auto job = [bytes = std::move(*bytes), path = std::move(path)] {
    // The view borrows the buffer, so the job keeps the captured bytes alive until the write ends.
    return platform::files::replace_file_atomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
        platform::files::ReplacedFileMode::KeepExisting, platform::files::ReplacedFileFlush::None);
  };
  // Two results are nested here: the outer one fails when the job itself did not finish, the inner
  // one, passed on below, is the outcome of the file replacement.
  auto written = co_await platform::runtime::spawn_blocking(std::move(job));
  if (!written) co_return std::unexpected(std::move(written.error().message));
  co_return std::move(*written);
}

}  // namespace

// Either separator counts, whichever comes last: "a/b\c.png" gives "c.png", while "pages/" leaves
// an empty name and so takes the fallback.
std::string default_save_name(std::string_view uri) {
  const std::size_t slash = uri.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
  return std::string(name.empty() ? kFallbackSaveName : name);
}

platform::dialogs::FileFilter save_filter(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  std::string extension(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  return {extension + " images", {extension}};
}

Task<void> save_image_task(ReaderTaskContext context, std::string page_uri,
                           std::string default_name) {
  platform::dialogs::FileFilter filter = save_filter(default_name);
  platform::dialogs::SaveChoice chosen =
      co_await context.app_state->file_dialogs()->save_file(std::move(default_name),
                                                            std::move(filter));
  // A default-constructed expected<void> counts as success, so both branches that go on must
  // assign it.
  std::expected<void, std::string> saved;
  if (!chosen) {
    saved = std::unexpected(std::move(chosen.error()));
  } else if (!*chosen) {
    co_return;
  } else {
    saved = co_await write_page(context.app_state, std::move(page_uri), **chosen);
  }
  if (saved) {
    // Dereferencing the choice twice is valid here, as `saved` holds success only after the branch
    // that had a path.
    context.answer(Notice{texts::ui_text_with("context_menu.save_image_saved", {"path"},
                                              {platform::text::shown_path_text((**chosen).native())})});
    co_return;
  }
  log_warn(kActionsTarget, "Failed to save reader image: {}", saved.error());
  context.answer(Notice{std::string(texts::ui_text("context_menu.save_image_failed").view())});
}

Task<void> add_bookmark_task(ReaderTaskContext context, std::string comic_id, std::string chapter,
                             std::string page_uri, std::int32_t page_number) {
  auto added = co_await context.app_state->bookmark_service().add_bookmark(
      std::move(comic_id), std::move(chapter), std::move(page_uri));
  if (!added) {
    log_warn(kActionsTarget, "Failed to add bookmark: {}", added.error());
    co_return;
  }
  context.answer(BookmarksChanged{});
  context.answer(Notice{texts::ui_text_with("reader.bookmarks.added", {"page"},
                                            {std::to_string(page_number)})});
}

Task<void> set_cover_task(std::shared_ptr<core::state::AppState> app_state, std::string comic_id,
                          std::string page_uri) {
  auto set = co_await app_state->cover_service().set_cover(std::move(comic_id), std::move(page_uri));
  if (!set) log_warn(kActionsTarget, "Failed to set comic cover: {}", set.error());
}

Task<void> delete_bookmark_task(ReaderTaskContext context, std::string bookmark_id) {
  auto deleting = context.app_state->bookmark_service().delete_bookmark(std::move(bookmark_id));
  const std::expected<bool, std::string> deleted = co_await std::move(deleting);
  if (!deleted) {
    log_warn(kActionsTarget, "Failed to delete bookmark: {}", deleted.error());
    co_return;
  }
  // False is not a failure: the call succeeded but removed nothing, so the reader has no change to
  // pick up.
  if (*deleted) context.answer(BookmarksChanged{});
}

void ReaderView::handle_page_menu_action(std::string_view action) {
  // Taking the page out also clears it, so a second action without a new pending page returns at
  // the next line.
  std::optional<ContextMenuPage> page = std::exchange(context_menu_page, std::nullopt);
  if (!page) return;
  log_debug(kReaderTarget, "reader page menu action action={}", action);
  if (action == "save") {
    // Computed in its own statement because the next one moves the URI, and the order in which
    // call arguments are evaluated is unspecified.
    std::string name = default_save_name(page->uri);
    runtime->spawn(save_image_task(task_context(), std::move(page->uri), std::move(name)));
  } else if (action == "bookmark") {
    const auto entry = std::ranges::find(pages, page->uri, &infrastructure::layout::PageEntry::uri);
    // Numbers count from 1: a page found at index 4 is number 5. When the URI is not in `pages`,
    // the current page's position is used instead.
    const auto number = static_cast<std::int32_t>(
        entry == pages.end() ? current_page + 1 : entry - pages.begin() + 1);
    runtime->spawn(add_bookmark_task(task_context(), comic_id(), current_chapter,
                                     std::move(page->uri), number));
  } else if (action == "cover") {
    runtime->spawn(set_cover_task(app_state, comic_id(), std::move(page->uri)));
  }
  // Unrecognised action names get here too: they reset the menu without starting a task.
  context_menu.reset();
}

}  // namespace tolvane::ui::reader
