/*
 * Starts each piece of the sources page's background work as a source service task on the runtime
 * and returns without waiting. The tasks share the event sender and the repaint request, so a
 * result reaches the page as an event, not as a return value.
 */
#include "ui/library/sources/sources_tasks.hpp"

#include <string>
#include <utility>

#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::library::sources {

namespace services = core::services;

// The picker's title is looked up here, on the UI thread, and handed over as a string of its own.
void RuntimeSourcesTasks::add_local_folder() {
  (void)runtime_->spawn(services::add_local_folder_task(
      service_, std::string(texts::ui_text("file_chooser.add_source").view()), events_,
      request_repaint_));
}

void RuntimeSourcesTasks::rescan_source(std::string source_id) {
  (void)runtime_->spawn(
      services::rescan_source_task(service_, std::move(source_id), events_, request_repaint_));
}

void RuntimeSourcesTasks::scan_all_sources() {
  (void)runtime_->spawn(services::scan_all_sources_task(service_, events_, request_repaint_));
}

void RuntimeSourcesTasks::open_folder(std::string source_id) {
  (void)runtime_->spawn(
      services::open_source_folder_task(service_, std::move(source_id), events_, request_repaint_));
}

void RuntimeSourcesTasks::remove_source(std::string source_id) {
  (void)runtime_->spawn(
      services::remove_source_task(service_, std::move(source_id), events_, request_repaint_));
}

// The number travels with the task and back in its event, which ties a result to the test that
// asked for it.
void RuntimeSourcesTasks::test_connection(services::RemoteSourceRequest request,
                                          std::uint64_t test_number) {
  (void)runtime_->spawn(services::remote_connection_test_task(
      service_, std::move(request), test_number, events_, request_repaint_));
}

void RuntimeSourcesTasks::list_remote_folder(services::RemoteSourceRequest request,
                                             std::string path) {
  (void)runtime_->spawn(services::remote_folder_browse_task(
      service_, std::move(request), std::move(path), events_, request_repaint_));
}

}  // namespace tolvane::ui::library::sources
