#pragma once

// The names of the upscaler library and of the folders that hold it and its model files, as the
// model store searches for them and the README tells users where to put them.

#include <string_view>

namespace tolvane::infrastructure::upscale {

// The library, and the same name with the target suffix that some builds of it carry.
inline constexpr std::string_view kLibraryFileName = "librealcugan-ncnn-vulkan.so";
inline constexpr std::string_view kLibraryFileSuffix = "-x86_64-unknown-linux-gnu";

// A tree's folder of model files, its folder of libraries, and that folder's subfolder for this
// platform.
inline constexpr std::string_view kModelsFolder = "realcugan-models";
inline constexpr std::string_view kLibrariesFolder = "realcugan-ncnn-libs";
inline constexpr std::string_view kPlatformLibrariesFolder = "realcugan-ncnn-libs/linux";

// The per-user folder, inside the product folder of the local application-data folder.
inline constexpr std::string_view kUserDataFolder = "realcugan";

inline constexpr std::string_view kParamExtension = ".param";
inline constexpr std::string_view kBinExtension = ".bin";

}  // namespace tolvane::infrastructure::upscale
