#pragma once

// Test support: a temporary folder tree laid out like an installed or development upscaler, each
// folder and file given its mode explicitly, whatever the umask, since the model store trusts a
// library only by its owner and mode.

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "domain/entities/upscale_strategy.hpp"
#include "infrastructure/upscale/realcugan_files.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::infrastructure::testing {

class UpscaleTree {
 public:
  UpscaleTree() { chmod(tree_.path(), 0755); }

  [[nodiscard]] const std::filesystem::path& root() const { return tree_.path(); }
  [[nodiscard]] std::filesystem::path operator/(std::string_view relative) const {
    return tree_.path() / relative;
  }

  // The folder `relative` and every missing folder above it, mode 0755.
  std::filesystem::path folder(std::string_view relative) {
    std::filesystem::path path = tree_.path();
    for (const auto& part : std::filesystem::path(relative)) {
      path /= part;
      if (std::filesystem::create_directory(path)) chmod(path, 0755);
    }
    return path;
  }

  std::filesystem::path file(std::string_view relative, std::string_view bytes = "x",
                             mode_t mode = 0644) {
    const std::filesystem::path path = tree_.path() / relative;
    folder(path.parent_path().lexically_relative(tree_.path()).string());
    platform::testing::write_file(path, bytes);
    chmod(path, mode);
    return path;
  }

  // A plain-named library file in `folder_relative`, from `source` when given.
  std::filesystem::path library(std::string_view folder_relative,
                                const std::filesystem::path& source = {}) {
    const std::filesystem::path target = folder(folder_relative) / upscale::kLibraryFileName;
    if (source.empty()) return file(target.lexically_relative(tree_.path()).string());
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    chmod(target, 0755);
    return target;
  }

  // The .param and .bin files of `strategy` in `folder_relative`.
  void model_files(std::string_view folder_relative, domain::entities::UpscaleStrategy strategy) {
    const std::string stem(domain::entities::upscale_strategy_info(strategy).file_stem);
    const std::string base = std::string(folder_relative) + "/" + stem;
    file(base + std::string(upscale::kParamExtension), "param");
    file(base + std::string(upscale::kBinExtension), "bin");
  }

  void all_model_files(std::string_view folder_relative) {
    for (const auto& info : domain::entities::kUpscaleStrategies) {
      model_files(folder_relative, info.strategy);
    }
  }

  static void chmod(const std::filesystem::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path.string());
  }

 private:
  platform::testing::TempDir tree_;
};

}  // namespace tolvane::infrastructure::testing
