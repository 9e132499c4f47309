#pragma once

// `SourcesTasks`: the background work the sources page starts, as a port: the program's
// `RuntimeSourcesTasks` spawns the source service's tasks on the runtime; the page's tests record
// the calls instead. Every task sends one `SourcesEvent` on the page's channel and then asks for
// a frame; the page never joins or cancels one.
//
// UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/services/remote_source.hpp"
#include "core/services/source_service.hpp"
#include "core/services/sources_event.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::ui::library::sources {

class SourcesTasks {
 public:
  virtual ~SourcesTasks() = default;

  // The folder picker, and the folder stored as a local source: LocalSourceAdded.
  virtual void add_local_folder() = 0;
  // SourceRescanned.
  virtual void rescan_source(std::string source_id) = 0;
  // AllSourcesScanned.
  virtual void scan_all_sources() = 0;
  // The source and its comics out of the library, no file touched: SourceRemoved.
  virtual void remove_source(std::string source_id) = 0;
  // The local source's folder in the file manager: SourceFolderOpened.
  virtual void open_folder(std::string source_id) = 0;
  // ConnectionTested carrying `test_number`.
  virtual void test_connection(core::services::RemoteSourceRequest request,
                               std::uint64_t test_number) = 0;
  // RemoteFolderListed carrying `path`.
  virtual void list_remote_folder(core::services::RemoteSourceRequest request,
                                  std::string path) = 0;
};

// The tasks on the runtime, over the source service. Holds references: made for one frame's
// drawing, while the page, the service and the runtime live.
class RuntimeSourcesTasks final : public SourcesTasks {
 public:
  RuntimeSourcesTasks(const std::shared_ptr<core::services::SourceService>& service,
                      const std::shared_ptr<platform::runtime::Runtime>& runtime,
                      const core::services::SourcesEventSender& events,
                      const std::function<void()>& request_repaint)
      : service_(service), runtime_(runtime), events_(events), request_repaint_(request_repaint) {}

  void add_local_folder() override;
  void rescan_source(std::string source_id) override;
  void scan_all_sources() override;
  void remove_source(std::string source_id) override;
  void open_folder(std::string source_id) override;
  void test_connection(core::services::RemoteSourceRequest request,
                       std::uint64_t test_number) override;
  void list_remote_folder(core::services::RemoteSourceRequest request,
                          std::string path) override;

 private:
  const std::shared_ptr<core::services::SourceService>& service_;
  const std::shared_ptr<platform::runtime::Runtime>& runtime_;
  const core::services::SourcesEventSender& events_;
  const std::function<void()>& request_repaint_;
};

}  // namespace tolvane::ui::library::sources
