/*
 * Fills the registry with the storage providers at start-up and later drops a single container's
 * cached index on request. `init_vfs` hands each provider to the registry, which owns it from then
 * on; the zip, epub, mobi and pdf providers also get a cache of their own and the registry itself.
 * `invalidate_container_cache` goes the other way: it finds the provider by the URI's scheme and
 * lets it forget the container that the URI lies in.
 */
#include "infrastructure/vfs/init.hpp"

#include <memory>
#include <optional>
#include <string_view>

#include "domain/vfs/container_kind.hpp"
#include "infrastructure/pdf/session.hpp"
#include "infrastructure/vfs/epub_provider.hpp"
#include "infrastructure/vfs/ftp_provider.hpp"
#include "infrastructure/vfs/local_provider.hpp"
#include "infrastructure/vfs/mobi_provider.hpp"
#include "infrastructure/vfs/pdf_provider.hpp"
#include "infrastructure/vfs/smb_provider.hpp"
#include "infrastructure/vfs/webdav_provider.hpp"
#include "infrastructure/vfs/zip_provider.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::vfs {

using namespace tolvane::platform::logging;
using domain::vfs::VfsUri;

namespace {

constexpr std::string_view kLogTarget = "tolvane_infrastructure::vfs::init";

}  // namespace

void init_vfs(domain::vfs::VfsRegistry& registry) {
  registry.register_provider(std::make_unique<LocalProvider>());
  registry.register_provider(std::make_unique<ZipProvider>(make_zip_cache(), registry));
  registry.register_provider(std::make_unique<EpubProvider>(make_epub_cache(), registry));
  registry.register_provider(std::make_unique<MobiProvider>(make_mobi_cache(), registry));
  registry.register_provider(std::make_unique<PdfProvider>(pdf::make_pdf_cache(), registry));
  // One class serves both WebDAV schemes, with an instance for each, while the log text below
  // names it once. That text is fixed and does not follow the registrations.
  registry.register_provider(std::make_unique<WebdavProvider>(WebdavScheme::Webdav));
  registry.register_provider(std::make_unique<WebdavProvider>(WebdavScheme::Webdavs));
  registry.register_provider(std::make_unique<FtpProvider>());
  registry.register_provider(std::make_unique<SmbProvider>());
  log_info(kLogTarget,
           "VFS initialized with LocalProvider, ZipProvider, EpubProvider, MobiProvider, "
           "PdfProvider, WebdavProvider, FtpProvider, and SmbProvider");
}

// `uri` is taken by value, so the task keeps its own copy across the wait; `registry` is a
// reference and has to live until the task ends.
platform::runtime::Task<void> invalidate_container_cache(VfsUri uri,
                                                         const domain::vfs::VfsRegistry& registry) {
  // The scheme is that of the member's URI, not of the container file: the index of an archive
  // sits with the archive's provider, not with the one that stores the file.
  auto provider = registry.get_provider(uri.scheme);
  if (!provider) co_return;
  std::optional<VfsUri> container = domain::vfs::container_file(uri);
  if (!container) co_return;
  co_await (*provider)->invalidate(std::move(*container));
  log_debug(kLogTarget, "Cleared cache for {}", uri.redacted());
}

}  // namespace tolvane::infrastructure::vfs
