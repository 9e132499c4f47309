#pragma once

// Start-up registration of the storage providers, and the dropping of a container's cached
// index when a comic closes or an archive changes.

#include "domain/vfs/vfs_registry.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::infrastructure::vfs {

// Registers the providers in the program's order (local, zip, epub, mobi, pdf, ftp, smb; each
// container kind with its cache) and logs the fixed info line. Called once at start-up, before
// anything is read; never fails.
void init_vfs(domain::vfs::VfsRegistry& registry = *domain::vfs::VfsRegistry::global());

// Drops the cached index of the container that `uri` lies in, for a "zip", "epub", "pdf" or
// "mobi" URI holding "!/" (a member or the container root): the container text becomes a URI
// (a bare path a local one) and the provider of the URI's scheme invalidates it, then "Cleared
// cache for {}" is logged with the URI redacted. Any other URI, or a scheme without a provider,
// is silently ignored. Reports nothing; a task of a runtime.
[[nodiscard]] platform::runtime::Task<void> invalidate_container_cache(
    domain::vfs::VfsUri uri,
    const domain::vfs::VfsRegistry& registry = *domain::vfs::VfsRegistry::global());

}  // namespace tolvane::infrastructure::vfs
