#pragma once

// `ModelStore`: where the upscaler engine finds its model files and its library. The search runs
// once, at construction, over four candidates in a fixed order: the source tree (only in builds
// made to run from it), a development tree above the executable, the folder of the executable
// (the installed layout) and the per-user folder `<local data>/tolvane/realcugan`, which is
// always accepted. It only looks; it never downloads, copies or writes anything.
//
// The library is code the program runs, so only a trusted file is ever answered: a regular file
// (links resolved) owned by root or the current user and writable by neither group nor others,
// in a folder that meets the same rule (for a link, both the link's folder and the target's). Any
// other candidate is passed over with one warning per path, naming the reason. A relative library
// folder (the "." fallback when no local data folder is known) answers nothing: loading from the
// working folder would run whatever lies where the program was started.
//
// Thread-safe: the folders are fixed after construction; the library questions touch the file
// system on every call and may be asked from any thread.

#include <filesystem>
#include <memory>
#include <optional>

#include "domain/entities/upscale_strategy.hpp"

namespace tolvane::infrastructure::upscale {

namespace internal {
struct WarnedPaths;
}

// What the search starts from. `of_this_process` gives the running executable
// (/proc/self/exe), the source tree when the build compiled that step in, and the local
// application-data folder.
struct ModelStoreInputs {
  std::optional<std::filesystem::path> executable;
  // The first folder of the source-tree step; it and up to four ancestors are looked at.
  std::optional<std::filesystem::path> build_tree;
  std::optional<std::filesystem::path> local_data;

  [[nodiscard]] static ModelStoreInputs of_this_process();
};

class ModelStore {
 public:
  // Runs the search and logs its outcome. Cannot fail: the per-user folder is the fallback.
  [[nodiscard]] static ModelStore create(const ModelStoreInputs& inputs);
  [[nodiscard]] static ModelStore create() { return create(ModelStoreInputs::of_this_process()); }

  ModelStore(ModelStore&&) noexcept;
  ModelStore& operator=(ModelStore&&) noexcept;
  ~ModelStore();

  // The folder of the model files (base_dir in the log lines) and the folder of the library.
  [[nodiscard]] const std::filesystem::path& models_dir() const noexcept { return models_dir_; }
  [[nodiscard]] const std::filesystem::path& lib_dir() const noexcept { return lib_dir_; }

  // The trusted library in `lib_dir`: the plain name, else the suffixed one; none when neither
  // is there and trusted. A link answers its resolved target, the file that was checked.
  [[nodiscard]] std::optional<std::filesystem::path> library_path() const;
  [[nodiscard]] bool library_available() const { return library_path().has_value(); }

  // `models_dir` / "{stem}.param" and "{stem}.bin"; whether they exist is not checked.
  [[nodiscard]] std::filesystem::path param_path(domain::entities::UpscaleStrategy strategy) const;
  [[nodiscard]] std::filesystem::path bin_path(domain::entities::UpscaleStrategy strategy) const;

  // root / "realcugan-ncnn-libs/linux" when that exists, else `root`.
  [[nodiscard]] static std::filesystem::path lib_dir_for(const std::filesystem::path& root);

 private:
  ModelStore(std::filesystem::path models_dir, std::filesystem::path lib_dir,
             std::unique_ptr<internal::WarnedPaths> warned);

  std::filesystem::path models_dir_;
  std::filesystem::path lib_dir_;
  // Paths already warned about, so a refused file is reported once, not at every request.
  std::unique_ptr<internal::WarnedPaths> warned_;
};

}  // namespace tolvane::infrastructure::upscale
