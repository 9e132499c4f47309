/*
 * Adds, opens and removes the sources of the library, and turns stored comics into choices for
 * batch jobs. Adding runs from the folder dialog through a check on disk to the insert of the
 * source row; removal empties a source comic by comic before its own row goes. The repositories
 * are called synchronously, so the tasks near the end move opening and removal to blocking threads
 * and report each outcome as an event. Removal also drops the source's stamps of checked children,
 * which scans share.
 */
#include "core/services/source_service.hpp"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/services/comic_location.hpp"
#include "core/services/internal/blocking_call.hpp"
#include "domain/vfs/io_error.hpp"
#include "domain/vfs/vfs_uri.hpp"
#include "platform/logging/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/text/path_text.hpp"

namespace tolvane::core::services {

namespace {

using domain::entities::Comic;
using domain::entities::Source;
using domain::entities::SourceType;

// Stands in when a path has no last component to show, as with "/", "." or a path ending in "..".
constexpr std::string_view kUnknownSourceName = "Unknown";

}  // namespace

// Keeps the last component that is neither empty nor ".", so trailing slashes do not matter:
// "/data/comics/./" gives "", "data", "comics", "." and "", and the name is "comics".
std::string local_source_name(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  // The bound includes size() so that an empty path, or one ending in "/", gets a last pass with
  // an empty component; substr at size() is valid, and start then becomes size() + 1, which ends
  // the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  // ".." is not resolved against the component before it: "/data/.." is named "Unknown", not
  // "data".
  if (last.empty() || last == "..") return std::string(kUnknownSourceName);
  return platform::text::shown_path_text(last);
}

// The thumbnail service reads the member environment_, because the parameter has already been
// moved from. This depends on environment_ being declared before thumbnail_service_ in the class,
// since members are initialised in declaration order.
SourceService::SourceService(
    persistence::repositories::SourceRepository source_repo,
    persistence::repositories::ComicRepository comic_repo,
    std::shared_ptr<const persistence::repositories::SeriesRepository> series_repo,
    std::shared_ptr<ImageCacheService> image_cache, SourceServiceEnvironment environment)
    : source_repo_(std::move(source_repo)),
      comic_repo_(std::move(comic_repo)),
      series_repo_(std::move(series_repo)),
      environment_(std::move(environment)),
      thumbnail_service_(environment_.thumbnail_dir, std::move(image_cache),
                         environment_.registry) {}

std::expected<Source, std::string> SourceService::add_local_source(
    const std::string& path, std::optional<std::string> name,
    std::optional<std::vector<std::uint8_t>> security_bookmark) const {
  // The system's bytes, as a picker gives them, are stored as the text that gives them back.
  const std::string text = domain::vfs::VfsUri::local_from_str(path).path;
  // The default name comes from the converted text, not from the raw argument; a given name is
  // passed on as it is, even when empty.
  Source source = Source::create(name ? std::move(*name) : local_source_name(text), text);
  source.security_bookmark = std::move(security_bookmark);
  if (auto added = source_repo_.add(source); !added) return std::unexpected(added.error());
  return source;
}

// Takes the comic out of its series first, then deletes its row, then its thumbnail. The first
// failure in the series or the row ends the call, and the steps done before it are not undone
// here.
std::expected<void, std::string> SourceService::remove_comic(const std::string& comic_id) const {
  for (const std::string& series_id : series_repo_->get_series_for_comic(comic_id)) {
    if (auto removed = series_repo_->remove_comic(series_id, comic_id); !removed) return removed;
    auto members = series_repo_->try_get_comic_ids(series_id);
    // A failed read must not pass for an empty member list, or a series that still has comics
    // would be deleted below.
    if (!members) return std::unexpected(members.error());
    if (members->empty()) {
      if (auto deleted = series_repo_->delete_series(series_id); !deleted) return deleted;
    }
  }
  if (auto deleted = comic_repo_.delete_comic(comic_id); !deleted) return deleted;
  // Only once the row is gone: a comic that stays keeps its cover.
  if (auto deleted = thumbnail_service_.delete_thumbnail(comic_id); !deleted) {
    // The row is already deleted, so a leftover thumbnail is logged and the removal still counts
    // as done.
    platform::logging::log_warn(kSourceServiceTarget, "Thumbnail of removed comic {} kept: {}",
                                comic_id, deleted.error());
  }
  return {};
}

// The source row goes last: when a comic cannot be removed, the source stays and the call can be
// repeated for the comics that remain.
std::expected<void, std::string> SourceService::remove_source(const std::string& source_id) const {
  auto comics = comic_repo_.try_get_by_source(source_id);
  // Stopping here keeps the source row from being deleted while its comics are still stored.
  if (!comics) return std::unexpected(comics.error());
  for (const Comic& comic : *comics) {
    if (auto removed = remove_comic(comic.id); !removed) return removed;
  }
  checked_children_->forget(source_id);
  return source_repo_.delete_source(source_id);
}

// Has no result to return: a failed removal is logged, and whatever was not removed by then stays
// stored.
void SourceService::rollback_source(const std::string& source_id) const {
  if (auto removed = remove_source(source_id); !removed) {
    platform::logging::log_warn(kSourceServiceTarget, "Failed to roll back source {}: {}",
                                source_id, removed.error());
  }
}

std::expected<void, platform::process::OpenFolderError> SourceService::open_source_folder(
    const std::string& source_id) const {
  const std::optional<Source> source = source_repo_.get_by_id(source_id);
  if (!source) {
    return std::unexpected(
        platform::process::OpenFolderError{platform::process::OpenFolderError::Kind::kPathMissing, {}});
  }
  // Other types, Single included, count as success although nothing is opened.
  if (source->source_type != SourceType::Local) return {};
  // The stored path is text; path_bytes turns it back into the bytes the system knows the folder
  // by.
  return environment_.open_folder(platform::text::path_bytes(source->path));
}

// A comic whose source is no longer stored counts as no folder comic.
bool SourceService::is_folder_comic(const Comic& comic) const {
  const std::optional<Source> source = source_repo_.get_by_id(comic.source_id);
  return source && is_folder_comic(*source, comic);
}

// Within a Local or Single source, a comic whose location does not name a container is taken to be
// a folder; comics of other source types answer false whatever their location.
bool SourceService::is_folder_comic(const Source& source, const Comic& comic) {
  if (source.source_type != SourceType::Local && source.source_type != SourceType::Single) {
    return false;
  }
  return !domain::vfs::VfsUri::local_from_str(comic_location_text(source, comic)).is_container();
}

// The path is looked up as given, without the conversion add_local_source makes. A path held by a
// source of another type, or by a Single source with no comic yet, gives nothing.
std::optional<Comic> SourceService::find_single_source_comic(const std::string& path) const {
  // Paths are unique: the one source of the path, by its index, whatever the library holds.
  const std::optional<Source> source = source_repo_.get_by_path(path);
  if (!source || source->source_type != SourceType::Single) return std::nullopt;
  std::vector<Comic> comics = comic_repo_.get_by_source(source->id);
  if (comics.empty()) return std::nullopt;
  return std::move(comics.front());
}

platform::runtime::Task<std::expected<std::string, std::string>> SourceService::resolve_import_path(
    std::filesystem::path path) const {
  auto resolve = [path = platform::text::system_path(
                      path.native())]() -> std::expected<std::string, std::string> {
    // With a null buffer realpath allocates the result itself, so it must be freed after the text
    // is copied out. It resolves symbolic links, "." and "..", and fails when the path does not
    // exist.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
      return std::unexpected(domain::vfs::IoError::from_errno(errno).message);
    std::string text = platform::text::path_text(std::string_view(resolved));
    ::free(resolved);
    return text;
  };
  auto resolved = co_await platform::runtime::spawn_blocking(std::move(resolve));
  // The outer result tells whether the blocking task finished; the inner one, returned below,
  // carries realpath's own error.
  if (!resolved) co_return std::unexpected(std::move(resolved.error().message));
  co_return std::move(*resolved);
}

platform::runtime::Task<std::expected<Source, AddSourceFailure>>
SourceService::add_local_source_from_picker(std::string title) const {
  platform::dialogs::FolderChoice choice =
      co_await environment_.dialogs->pick_folder(std::move(title));
  // Two layers: the outer one fails when the dialog itself failed, the inner one is empty when no
  // folder was chosen.
  if (!choice) {
    co_return std::unexpected(
        AddSourceFailure{AddSourceFailureKind::kOther, std::move(choice.error()), {}});
  }
  if (!*choice) {
    co_return std::unexpected(
        AddSourceFailure{AddSourceFailureKind::kNoFolderChosen, "No folder selected", {}});
  }
  const std::filesystem::path picked = std::move(**choice);
  const std::string path = platform::text::path_text(picked);
  // Holds its own copy of the path because it runs on another thread. The error_code overload
  // makes a path that cannot be examined answer false instead of throwing.
  auto is_folder = [picked] {
    std::error_code error;
    return std::filesystem::is_directory(picked, error);
  };
  auto checked = co_await platform::runtime::spawn_blocking(std::move(is_folder));
  // Rejects on a finished check that answered no; if the check task itself died, the folder is
  // still added.
  if (checked && !*checked) {
    co_return std::unexpected(AddSourceFailure{
        AddSourceFailureKind::kNotAFolder,
        fmt::format("Not a folder: {}", platform::text::shown_path_text(path)), path});
  }
  auto added = add_local_source(path, std::nullopt, std::nullopt);
  if (added) co_return std::move(*added);
  // Told by what the library holds, not by the insert's text.
  const AddSourceFailureKind kind = source_repo_.get_by_path(path)
                                        ? AddSourceFailureKind::kAlreadySource
                                        : AddSourceFailureKind::kOther;
  co_return std::unexpected(AddSourceFailure{kind, std::move(added.error()), path});
}

platform::runtime::Task<void> add_local_folder_task(std::shared_ptr<const SourceService> service,
                                                    std::string picker_title,
                                                    SourcesEventSender events,
                                                    std::function<void()> request_repaint) {
  // The parameters are taken by value, so the service and the callback live in the coroutine's
  // frame while the dialog is open.
  auto added = co_await service->add_local_source_from_picker(std::move(picker_title));
  events.send(LocalSourceAdded{std::move(added)});
  // The event is sent before the repaint is asked for, so that the frame it causes can find it.
  // The callback may be empty.
  if (request_repaint) request_repaint();
}

platform::runtime::Task<void> open_source_folder_task(std::shared_ptr<const SourceService> service,
                                                      std::string source_id,
                                                      SourcesEventSender events,
                                                      std::function<void()> request_repaint) {
  // Copies source_id rather than moving it, since the event below still needs it.
  auto job = [service, source_id] { return service->open_source_folder(source_id); };
  auto done = co_await platform::runtime::spawn_blocking(std::move(job));
  // A blocking task that died is reported as kCannotStart with its message, so the receiver gets
  // an event in that case too.
  std::expected<void, platform::process::OpenFolderError> opened =
      done ? std::move(*done)
           : std::unexpected(platform::process::OpenFolderError{
                 platform::process::OpenFolderError::Kind::kCannotStart, done.error().message});
  events.send(SourceFolderOpened{std::move(source_id), std::move(opened)});
  if (request_repaint) request_repaint();
}

platform::runtime::Task<void> remove_source_task(std::shared_ptr<const SourceService> service,
                                                 std::string source_id, SourcesEventSender events,
                                                 std::function<void()> request_repaint) {
  auto job = [service, source_id] { return service->remove_source(source_id); };
  std::expected<void, std::string> removed = co_await internal::on_blocking_pool(std::move(job));
  events.send(SourceRemoved{std::move(source_id), std::move(removed)});
  if (request_repaint) request_repaint();
}

// Removes the whole source of an imported comic, which takes the comic, its series entries and its
// thumbnail along through remove_source.
std::expected<void, std::string> remove_single_source_job(
    const std::string& comic_id, const SourceService& service,
    const persistence::repositories::ComicRepository& comic_repo) {
  const std::optional<Comic> comic = comic_repo.get_by_id(comic_id);
  if (!comic) return std::unexpected(std::string("Comic not found"));
  const std::optional<Source> source = service.source_repo().get_by_id(comic->source_id);
  if (!source) return std::unexpected(std::string("Source not found"));
  // A comic from any other source type is left untouched and reported as success.
  if (source->source_type != SourceType::Single) return {};
  return service.remove_source(source->id);
}

std::vector<BatchJobChoice> batch_job_choices(
    const std::vector<Comic>& comics, const persistence::repositories::SourceRepository& source_repo) {
  // The dialog passes every comic of the library: one lookup per source, not per comic.
  std::unordered_map<std::string, std::optional<Source>> sources;
  std::vector<BatchJobChoice> choices;
  choices.reserve(comics.size());
  for (const Comic& comic : comics) {
    auto found = sources.find(comic.source_id);
    if (found == sources.end()) {
      // A source that is not found is remembered as an empty optional, so it is not looked up
      // again for its other comics: 500 comics of two sources cost two lookups.
      found = sources.emplace(comic.source_id, source_repo.get_by_id(comic.source_id)).first;
    }
    const std::optional<Source>& source = found->second;
    // Comics without a stored source are left out, so the result can be shorter than the input;
    // the order is kept.
    if (!source) continue;
    choices.push_back(BatchJobChoice{
        .comic_id = comic.id,
        .comic_name = comic.name,
        .source_name = source->name,
        .location = comic_location_text(*source, comic),
        .input_kind = is_remote_source(source->source_type)
                          ? domain::entities::BatchInputKind::Remote
                          : domain::entities::BatchInputKind::Local,
    });
  }
  return choices;
}

}  // namespace tolvane::core::services
