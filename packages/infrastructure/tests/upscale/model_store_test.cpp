/*
 * Checks where the upscaler's models and native library are looked for and which library files are
 * accepted. Each test lays out folders in a temporary tree, builds the store from explicit inputs,
 * and compares the chosen folders and the library path. The search goes from places near the
 * executable, through the optional source tree, to the per-user data folder, which is also the
 * answer when nothing is found. A library that fails the ownership or permission checks is treated
 * as missing and logged. The search runs inside create(), so the tree has to be complete before
 * that call.
 */
#include "infrastructure/upscale/model_store.hpp"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/testing/upscale_tree.hpp"
#include "infrastructure/upscale/realcugan_files.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"

namespace tolvane::infrastructure::upscale {
namespace {

namespace fs = std::filesystem;
using domain::entities::UpscaleStrategy;
using testing::UpscaleTree;

constexpr std::string_view kTarget = "tolvane_infrastructure::upscale::model_store";
// The per-user folder relative to the tree; its "data" part matches the local data folder that
// inputs_in passes.
constexpr std::string_view kUserData = "data/tolvane/realcugan";

std::string suffixed_name() {
  return fmt::format("{}{}", kLibraryFileName, kLibraryFileSuffix);
}

// Inputs with the executable at tree/`exe`, the local data folder tree/data, no source tree.
ModelStoreInputs inputs_in(const UpscaleTree& tree, std::string_view exe) {
  // The empty second field is the build tree, which switches the source tree step off.
  return ModelStoreInputs{tree / exe, std::nullopt, tree / "data"};
}

// A chain of `levels` folders below `top`: "top/d1/d2/.../d<levels>".
std::string nested(std::string_view top, int levels) {
  std::string path(top);
  for (int i = 1; i <= levels; ++i) path += fmt::format("/d{}", i);
  return path;
}

// One folder layout with the answers expected for it. Paths are relative because each case gets a
// new tree with its own root.
struct SearchCase {
  std::string name;
  // Runs before the store is created and fills an empty tree.
  std::function<void(UpscaleTree&)> lay_out;
  std::string exe;
  std::string models_dir;
  std::string lib_dir;
  // The file `library_path` answers, relative to the tree; empty for none.
  std::string library;
};

TEST(ModelStore, SearchFindsEachLayoutInItsOrder) {
  const std::string plain(kLibraryFileName);
  // The search covers ten folders, beginning with the executable's own. From dev/d1/.../d9 these
  // are d9 down to d1 and then "dev", the tenth. With ten levels, d10 down to d1 use them up and
  // "far" is never reached.
  const std::string dev_exe = nested("dev", 9) + "/tolvane";
  const std::string far_exe = nested("far", 10) + "/tolvane";
  const SearchCase cases[] = {
      {"installed layout",
       [](UpscaleTree& t) {
         t.file("app/tolvane");
         // In this layout the models lie next to the executable and the library in a subfolder, so
         // the two answers differ.
         t.library("app/realcugan-ncnn-libs/linux");
         t.all_model_files("app");
       },
       "app/tolvane", "app", "app/realcugan-ncnn-libs/linux",
       "app/realcugan-ncnn-libs/linux/" + plain},
      {"library beside the executable",
       [](UpscaleTree& t) {
         t.file("app/tolvane");
         t.library("app");
       },
       "app/tolvane", "app", "app", "app/" + plain},
      {"development root nine levels up",
       [&](UpscaleTree& t) {
         t.file(dev_exe);
         t.all_model_files("dev/realcugan-models");
         t.library("dev/realcugan-ncnn-libs/linux");
       },
       dev_exe, "dev/realcugan-models", "dev/realcugan-ncnn-libs/linux",
       "dev/realcugan-ncnn-libs/linux/" + plain},
      {"development root ten levels up is not found",
       [&](UpscaleTree& t) {
         t.file(far_exe);
         t.all_model_files("far/realcugan-models");
         t.library("far/realcugan-ncnn-libs/linux");
       },
       far_exe, std::string(kUserData), std::string(kUserData), ""},
      {"development models without a library are passed over",
       [&](UpscaleTree& t) {
         t.file(dev_exe);
         t.all_model_files("dev/realcugan-models");
         // The library folder is there but empty. Models alone do not make a development root, so
         // the search moves on.
         t.folder("dev/realcugan-ncnn-libs/linux");
       },
       dev_exe, std::string(kUserData), std::string(kUserData), ""},
      {"nothing anywhere", [](UpscaleTree& t) { t.file("app/tolvane"); }, "app/tolvane",
       std::string(kUserData), std::string(kUserData), ""},
      {"the per-user folder holding the library",
       [](UpscaleTree& t) {
         t.file("app/tolvane");
         t.library(kUserData);
       },
       "app/tolvane", std::string(kUserData), std::string(kUserData),
       std::string(kUserData) + "/" + plain},
      {"the suffixed name alone",
       [](UpscaleTree& t) {
         t.file("app/tolvane");
         t.file("app/" + suffixed_name());
       },
       "app/tolvane", "app", "app", "app/" + suffixed_name()},
      {"the plain name wins over the suffixed one",
       [](UpscaleTree& t) {
         t.file("app/tolvane");
         t.file("app/" + suffixed_name());
         t.library("app");
       },
       "app/tolvane", "app", "app", "app/" + plain},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpscaleTree tree;
    c.lay_out(tree);
    const ModelStore store = ModelStore::create(inputs_in(tree, c.exe));
    // Both folders are set even when no library was found, so a caller has to ask
    // library_available() and not judge by the path.
    EXPECT_EQ(store.models_dir(), tree / c.models_dir);
    EXPECT_EQ(store.lib_dir(), tree / c.lib_dir);
    EXPECT_EQ(store.library_path(),
              c.library.empty() ? std::nullopt : std::optional<fs::path>(tree / c.library));
    EXPECT_EQ(store.library_available(), !c.library.empty());
  }
}

TEST(ModelStore, SourceTreeStepLooksAtFiveFolders) {
  // The start folder counts as the first of the five. With 4 levels they are d4, d3, d2, d1 and
  // "src", so the models are found; with 5 levels "src" would be the sixth.
  for (const int levels : {4, 5}) {
    SCOPED_TRACE(levels);
    UpscaleTree tree;
    tree.file("app/tolvane");
    tree.all_model_files("src/realcugan-models");
    tree.library("src/realcugan-ncnn-libs/linux");
    const std::string start = nested("src", levels);
    tree.folder(start);
    ModelStoreInputs inputs = inputs_in(tree, "app/tolvane");
    // Only this step can find "src", since the executable lies in "app", outside it.
    inputs.build_tree = tree / start;
    const ModelStore store = ModelStore::create(inputs);
    EXPECT_EQ(store.models_dir(), tree / (levels == 4 ? "src/realcugan-models" : kUserData));
  }
}

TEST(ModelStore, ModelFilesAreNamedByTheStrategyStem) {
  UpscaleTree tree;
  tree.file("app/tolvane");
  tree.library("app");
  const ModelStore store = ModelStore::create(inputs_in(tree, "app/tolvane"));
  // The strategy picks the stem and the method picks the extension. No model files are laid out
  // here, so the paths are put together from the folder and the stem.
  EXPECT_EQ(store.param_path(UpscaleStrategy::NoDenoise), tree / "app/up2x-no-denoise.param");
  EXPECT_EQ(store.bin_path(UpscaleStrategy::Denoise3x), tree / "app/up2x-denoise3x.bin");
}

TEST(ModelStore, LogsTheSearchAndItsOutcome) {
  {
    UpscaleTree tree;
    tree.file("app/tolvane");
    tree.library("app/realcugan-ncnn-libs/linux");
    // Started at debug level so that the lines for the single steps are captured too. The whole
    // list is compared, so an added, missing or reordered line fails the test. Levels are padded
    // to five characters, hence the space before "INFO".
    platform::logging::LogCapture capture("debug");
    (void)ModelStore::create(inputs_in(tree, "app/tolvane"));
    const std::string app = (tree / "app").string();
    const std::string libs = (tree / "app/realcugan-ncnn-libs/linux").string();
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  fmt::format("DEBUG {}: current_exe=Some(\"{}/tolvane\")", kTarget, app),
                  fmt::format("DEBUG {}: app_bundle: bundle_dir={}, lib_dir={}, lib_exists=true",
                              kTarget, app, libs),
                  fmt::format(" INFO {}: using app bundle: models={}, libs={}", kTarget, app, libs),
                  fmt::format(" INFO {}: resolved: base_dir={}, lib_dir={}, lib_available=true",
                              kTarget, app, libs),
              }));
  }
  {
    // Empty inputs leave no executable and no data folder, so the search goes straight to its last
    // step and answers ".".
    platform::logging::LogCapture capture("debug");
    (void)ModelStore::create(ModelStoreInputs{});
    EXPECT_EQ(
        capture.lines(),
        (std::vector<std::string>{
            fmt::format("DEBUG {}: current_exe=None", kTarget),
            fmt::format("DEBUG {}: fallback to user_data_dir=.", kTarget),
            fmt::format(" INFO {}: resolved: base_dir=., lib_dir=., lib_available=false", kTarget),
        }));
  }
}

struct TrustCase {
  std::string name;
  // Lays out app/tolvane with an untrustworthy library; returns the path the warning names.
  std::function<fs::path(UpscaleTree&)> lay_out;
  // The reason the warning gives; the tree's path is put in for "{}".
  std::string reason;
  // Set where the layout gives a file to another user, which only root may do.
  bool needs_root = false;
};

TEST(ModelStore, UntrustedLibrariesArePassedOverWithOneWarning) {
  const std::string plain(kLibraryFileName);
  const TrustCase cases[] = {
      {"group-writable library folder",
       [&](UpscaleTree& t) {
         const fs::path library = t.library("app");
         // 0775 gives the group write access to the folder. The file itself is left alone, but
         // whoever can write to its folder can replace it.
         UpscaleTree::chmod(t / "app", 0775);
         return library;
       },
       "its folder {}/app is writable by group or others"},
      {"world-writable library",
       [&](UpscaleTree& t) {
         const fs::path library = t.library("app");
         // In 0646 the group may only read (4) while others may read and write (4 + 2), so the
         // write bit for others has to be enough for a refusal.
         UpscaleTree::chmod(library, 0646);
         return library;
       },
       "writable by group or others"},
      {"library owned by nobody",
       [&](UpscaleTree& t) {
         const fs::path library = t.library("app");
         // Throwing fails the test at once, as the library would otherwise keep an acceptable
         // owner.
         if (::chown(library.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
         return library;
       },
       "owned by user 65534", true},
      {"link into an untrusted folder",
       [&](UpscaleTree& t) {
         const fs::path target = t.library("elsewhere");
         // The link itself lies in an acceptable folder. The check has to follow it and judge the
         // folder of its target.
         UpscaleTree::chmod(t / "elsewhere", 0777);
         fs::create_symlink(target, t / "app" / plain);
         // The warning names the link, as that is the path the search tried, while its reason
         // names the target's folder.
         return t / "app" / plain;
       },
       "its folder {}/elsewhere is writable by group or others"},
      {"a folder with the library's name", [&](UpscaleTree& t) { return t.folder("app/" + plain); },
       "not a regular file"},
  };
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "skipped without root: " << c.name;
      // Leaves out this case alone; GTEST_SKIP would return from the function and drop the cases
      // after it.
      continue;
    }
    UpscaleTree tree;
    tree.file("app/tolvane");
    // The executable was created first, so "app" exists by the time a case changes its mode or
    // puts a link in it.
    const fs::path refused = c.lay_out(tree);
    platform::logging::LogCapture capture("warn");
    const ModelStore store = ModelStore::create(inputs_in(tree, "app/tolvane"));
    EXPECT_FALSE(store.library_available());
    // Asked twice on purpose: the log compared below must still hold a single line.
    EXPECT_FALSE(store.library_available());
    EXPECT_EQ(store.models_dir(), tree / kUserData);
    // The text is known only at run time, so fmt cannot check it while compiling. Reasons without
    // "{}" ignore the argument.
    const std::string reason = fmt::format(fmt::runtime(c.reason), tree.root().string());
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{fmt::format(" WARN {}: upscaler library {} passed over: {}",
                                                   kTarget, refused.string(), reason)});
  }
}

TEST(ModelStore, LinkToATrustedFileAnswersItsTarget) {
  UpscaleTree tree;
  tree.file("app/tolvane");
  const fs::path target = tree.library("lib/real");
  tree.folder("app");
  fs::create_symlink(target, tree / "app" / kLibraryFileName);
  const ModelStore store = ModelStore::create(inputs_in(tree, "app/tolvane"));
  // The folder stays the one that was searched, while the library path is the resolved target.
  // Loading from that path does not go through the link again.
  EXPECT_EQ(store.lib_dir(), tree / "app");
  EXPECT_EQ(store.library_path(), target);
}

TEST(ModelStore, WithoutHomeOrDataFolderNothingIsLoadedFromTheWorkingFolder) {
  platform::testing::ScopedEnv env;
  // These have to be cleared before of_this_process() is called below, as it takes the data folder
  // from the environment.
  env.set("HOME", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  UpscaleTree tree;
  tree.file("app/tolvane");
  tree.library("cwd");
  const fs::path previous = fs::current_path();
  // The working folder belongs to the whole process. It is put back before the expectations and
  // before the tree is removed.
  fs::current_path(tree / "cwd");
  ModelStoreInputs inputs = ModelStoreInputs::of_this_process();
  // Replaces the test program's own location, and the build tree is cleared next, so that a
  // library near either cannot be found.
  inputs.executable = tree / "app/tolvane";
  inputs.build_tree.reset();
  const ModelStore store = ModelStore::create(inputs);
  // Asked while the working folder still holds a library. The answer "." for the folders would
  // lead straight to it if it were searched like any other.
  const bool available = store.library_available();
  fs::current_path(previous);
  EXPECT_EQ(store.models_dir(), fs::path("."));
  EXPECT_EQ(store.lib_dir(), fs::path("."));
  EXPECT_FALSE(available);
}

}  // namespace
}  // namespace tolvane::infrastructure::upscale
