/*
 * Searches for a pair of folders, one for model files and one for the library, and checks the
 * library file before giving out its path. The search in create runs its steps in order, each
 * later one only while nothing is chosen yet. Library checks go through trusted_library_in, which
 * tries two file names and passes each to examine_candidate. The search and the finished store
 * share one WarnedPaths, so a refusal logged during the search is not logged again later. The file
 * is examined afresh on every question, so the answer can change while the store lives.
 */
#include "infrastructure/upscale/model_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "infrastructure/upscale/realcugan_files.hpp"
#include "platform/folders/known_folders.hpp"
#include "platform/logging/log.hpp"

namespace tolvane::infrastructure::upscale {

namespace fs = std::filesystem;
using domain::entities::upscale_strategy_info;
using domain::entities::UpscaleStrategy;

namespace internal {
// Held through a pointer because a mutex cannot be moved while ModelStore can. The mutex guards
// paths, which const calls from several threads may change.
struct WarnedPaths {
  std::mutex mutex;
  std::unordered_set<std::string> paths;
};
}  // namespace internal

namespace {

constexpr std::string_view kTarget = "tolvane_infrastructure::upscale::model_store";
// The source-tree step looks at its folder and four ancestors; the development step at the
// executable's folder and nine ancestors.
constexpr int kBuildTreeFolders = 5;
constexpr int kDevelopmentFolders = 10;

// The error_code overload does not throw; a path that cannot be examined counts as not there.
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Owned by root or by the user running the program, and writable by nobody else.
std::optional<std::string> untrusted_owner_or_mode(const struct stat& info) {
  // Compares with the effective user id, the one whose rights the process acts with.
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return fmt::format("owned by user {}", info.st_uid);
  }
  // Mode 0755 passes, while 0664 is refused because its group write bit is set.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("writable by group or others");
  return std::nullopt;
}

// Follows links, so the rule is applied to the real folder. A folder that cannot be examined is
// refused, not taken as absent.
std::optional<std::string> untrusted_folder(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return fmt::format("its folder {} cannot be examined", folder.string());
  }
  if (auto reason = untrusted_owner_or_mode(info)) {
    return fmt::format("its folder {} is {}", folder.string(), *reason);
  }
  return std::nullopt;
}

struct Refused {
  std::string reason;
};

// A library candidate: absent (nothing to say), refused with a reason, or the file to load.
struct Examined {
  std::optional<fs::path> trusted;
  std::optional<Refused> refused;
};

Examined examine_candidate(const fs::path& candidate) {
  // One lstat and one stat of the folder on the common path (a plain file): the check runs at
  // every upscale request.
  struct stat info {};
  // lstat describes a link itself, not its target, so links can be told apart below. Any failure
  // counts as absent and gives no warning.
  if (::lstat(candidate.c_str(), &info) != 0) return {};
  fs::path file = candidate;
  if (S_ISLNK(info.st_mode)) {
    // The link's own folder is checked before the link is followed, since whoever can write there
    // could point the link elsewhere.
    if (auto reason = untrusted_folder(candidate.parent_path())) return {{}, Refused{*reason}};
    // With a null second argument realpath allocates the result, which must be freed once it is
    // copied into file.
    char* resolved = ::realpath(candidate.c_str(), nullptr);
    if (resolved == nullptr) return {};  // a dangling link: nothing exists there
    file = resolved;
    std::free(resolved);
    // Refills info from the target; the type, owner and mode checks below would otherwise judge
    // the link.
    if (::stat(file.c_str(), &info) != 0) return {};
  }
  if (!S_ISREG(info.st_mode)) return {{}, Refused{"not a regular file"}};
  if (auto reason = untrusted_owner_or_mode(info)) return {{}, Refused{*reason}};
  if (auto reason = untrusted_folder(file.parent_path())) return {{}, Refused{*reason}};
  return {std::move(file), {}};
}

void warn_once(internal::WarnedPaths& warned, const fs::path& candidate, const Refused& refused) {
  {
    std::lock_guard lock(warned.mutex);
    // Keyed by path alone: a file refused later for a different reason gives no second warning.
    // The lock ends before the log call, so logging does not hold up other threads.
    if (!warned.paths.insert(candidate.string()).second) return;
  }
  platform::logging::log_warn(kTarget, "upscaler library {} passed over: {}", candidate.string(),
                              refused.reason);
}

std::optional<fs::path> trusted_library_in(const fs::path& lib_dir, internal::WarnedPaths& warned) {
  if (!lib_dir.is_absolute()) return std::nullopt;
  fs::path suffixed = lib_dir / kLibraryFileName;
  // Appends to the file name itself, where the / operator would start a new path component.
  suffixed += kLibraryFileSuffix;
  const std::array<fs::path, 2> candidates{lib_dir / kLibraryFileName, std::move(suffixed)};
  for (const fs::path& candidate : candidates) {
    Examined examined = examine_candidate(candidate);
    if (examined.trusted) return std::move(examined.trusted);
    // A refusal does not end the loop, so the suffixed name still gets its chance when the plain
    // one is refused.
    if (examined.refused) warn_once(warned, candidate, *examined.refused);
  }
  return std::nullopt;
}

// The first of `start` and its ancestors, at most `folders` in all, for which `is_root` holds.
template <typename Predicate>
std::optional<fs::path> find_root(const fs::path& start, int folders, Predicate is_root) {
  // From /a/b/c with folders 5, it tests /a/b/c, /a/b, /a and /, then stops early because the
  // parent of / is / itself. A relative path ends when its parent becomes empty.
  fs::path folder = start;
  for (int i = 0; i < folders; ++i) {
    if (is_root(folder)) return folder;
    fs::path parent = folder.parent_path();
    if (parent == folder || parent.empty()) break;
    folder = std::move(parent);
  }
  return std::nullopt;
}

// Rust's debug form of an optional path, which the log line has always shown.
std::string debug_optional_path(const std::optional<fs::path>& path) {
  if (!path) return "None";
  return fmt::format("Some({:?})", path->string());
}

}  // namespace

ModelStoreInputs ModelStoreInputs::of_this_process() {
  ModelStoreInputs inputs;
  std::error_code error;
  // If the link cannot be read, executable stays empty and create skips both steps that start from
  // the executable's folder.
  if (fs::path executable = fs::read_symlink("/proc/self/exe", error); !error) {
    inputs.executable = std::move(executable);
  }
#ifdef TOLVANE_UPSCALE_BUILD_TREE
  inputs.build_tree = fs::path(TOLVANE_UPSCALE_BUILD_TREE);
#endif
  inputs.local_data = platform::folders::local_app_data();
  return inputs;
}

ModelStore::ModelStore(fs::path models_dir, fs::path lib_dir,
                       std::unique_ptr<internal::WarnedPaths> warned)
    : models_dir_(std::move(models_dir)),
      lib_dir_(std::move(lib_dir)),
      warned_(std::move(warned)) {}

// The move operations and the destructor are defaulted here because WarnedPaths is incomplete in
// the header, and deleting it through unique_ptr needs the full type.
ModelStore::ModelStore(ModelStore&&) noexcept = default;
ModelStore& ModelStore::operator=(ModelStore&&) noexcept = default;
ModelStore::~ModelStore() = default;

fs::path ModelStore::lib_dir_for(const fs::path& root) {
  fs::path platform_folder = root / kPlatformLibrariesFolder;
  return path_exists(platform_folder) ? platform_folder : root;
}

ModelStore ModelStore::create(const ModelStoreInputs& inputs) {
  using platform::logging::log_debug;
  using platform::logging::log_info;
  auto warned = std::make_unique<internal::WarnedPaths>();
  auto library_in = [&](const fs::path& lib_dir) { return trusted_library_in(lib_dir, *warned); };

  log_debug(kTarget, "current_exe={}", debug_optional_path(inputs.executable));
  std::optional<fs::path> exe_dir;
  if (inputs.executable) exe_dir = inputs.executable->parent_path();

  // Logs the pair before moving it out; the strings would be empty the other way round.
  auto accept = [&](std::string_view found, fs::path models, fs::path libs) {
    log_info(kTarget, "using {}: models={}, libs={}", found, models.string(), libs.string());
    return std::pair{std::move(models), std::move(libs)};
  };

  std::optional<std::pair<fs::path, fs::path>> chosen;
  // A tree's root holds the models folder and, in its library folder, the library.
  auto try_tree_root = [&](std::string_view step, std::string_view found, const fs::path& root) {
    fs::path models = root / kModelsFolder;
    fs::path libs = lib_dir_for(root);
    // Asked even when the models folder turns out to be missing, so the debug line tells which
    // half was lacking.
    const bool lib_exists = library_in(libs).has_value();
    log_debug(kTarget, "{}: root={}, lib_dir={}, lib_exists={}", step, root.string(), libs.string(),
              lib_exists);
    if (path_exists(models) && lib_exists) {
      chosen = accept(found, std::move(models), std::move(libs));
    }
  };
  if (inputs.build_tree) {
    // Only the nearest matching folder is tried. If its library is not accepted, the search moves
    // to the next step, not to a higher ancestor.
    if (auto root = find_root(*inputs.build_tree, kBuildTreeFolders,
                              [](const fs::path& f) { return is_folder(f / kModelsFolder); })) {
      try_tree_root("manifest", "manifest directory", *root);
    }
  }
  if (!chosen && exe_dir) {
    // Both folders must be present here, so a lone models folder above the executable does not end
    // the climb.
    if (auto root = find_root(*exe_dir, kDevelopmentFolders, [](const fs::path& f) {
          return is_folder(f / kModelsFolder) && is_folder(f / kLibrariesFolder);
        })) {
      try_tree_root("dev", "development directory", *root);
    }
  }
  if (!chosen && exe_dir) {
    fs::path libs = *exe_dir / kPlatformLibrariesFolder;
    if (!path_exists(libs)) libs = *exe_dir;
    const bool lib_exists = library_in(libs).has_value();
    log_debug(kTarget, "app_bundle: bundle_dir={}, lib_dir={}, lib_exists={}", exe_dir->string(),
              libs.string(), lib_exists);
    // The library alone decides this step; models are then expected directly in the executable's
    // folder, with no subfolder.
    if (lib_exists) chosen = accept("app bundle", *exe_dir, std::move(libs));
  }
  if (!chosen) {
    fs::path user_data =
        inputs.local_data ? *inputs.local_data / platform::folders::kProductFolder / kUserDataFolder
                          : fs::path(".");
    log_debug(kTarget, "fallback to user_data_dir={}", user_data.string());
    // One folder serves for both models and library, and it is taken whether or not it exists.
    chosen = std::pair{user_data, user_data};
  }

  // Moving warned empties the pointer that library_in refers to, so library_in must not be called
  // from here on.
  ModelStore store(std::move(chosen->first), std::move(chosen->second), std::move(warned));
  log_info(kTarget, "resolved: base_dir={}, lib_dir={}, lib_available={}",
           store.models_dir_.string(), store.lib_dir_.string(), store.library_available());
  return store;
}

std::optional<fs::path> ModelStore::library_path() const {
  // Returns the path found by a new check, so a library added after construction is picked up
  // without rebuilding the store.
  return trusted_library_in(lib_dir_, *warned_);
}

fs::path ModelStore::param_path(UpscaleStrategy strategy) const {
  return models_dir_ /
         fmt::format("{}{}", upscale_strategy_info(strategy).file_stem, kParamExtension);
}

fs::path ModelStore::bin_path(UpscaleStrategy strategy) const {
  return models_dir_ /
         fmt::format("{}{}", upscale_strategy_info(strategy).file_stem, kBinExtension);
}

}  // namespace tolvane::infrastructure::upscale
