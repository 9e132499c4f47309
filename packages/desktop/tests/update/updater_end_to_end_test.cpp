// The whole road: a stand-in program on the real self-update code, installed as 3.2.2, checks,
// downloads and applies; tolvane-updater installs the package and starts the new version.

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Before X11's macros (through program_run.hpp), which clash with the feed server's names.
#include "desktop/testing/update_feed.hpp"
#include "desktop/testing/program_run.hpp"
#include "desktop/update/feed_transfer.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"
#include "ui/testing/x11_probe.hpp"

namespace tolvane::desktop::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::read_file;
using platform::testing::TempDir;
using ui::testing::wait_until;

// The installed program, the package entry and the path expected after the update must all bear
// this name, so it is taken from the built probe once.
const fs::path kProbeName = fs::path(TOLVANE_UPDATE_PROBE).filename();

// Writes a package by hand (Python's zipfile), for entries the script never makes: the probe
// under its own name plus one entry `name`, a symbolic link to `link_target` when one is given.
std::string crafted_package(const fs::path& folder, const std::string& name,
                            const std::optional<std::string>& link_target) {
  const fs::path out = folder / "crafted.zip";
  // With create_system 3 (Unix) the upper 16 bits of external_attr hold the file mode: 0o100755 is
  // an executable file, 0o100644 a plain one and 0o120777 a symbolic link, whose stored content is
  // the path it points to.
  const std::string script =
      "import sys, zipfile\n"
      "out, probe, probe_name, name, target = sys.argv[1:6]\n"
      "with zipfile.ZipFile(out, 'w') as z:\n"
      "    info = zipfile.ZipInfo(probe_name)\n"
      "    info.create_system = 3\n"
      "    info.external_attr = 0o100755 << 16\n"
      "    z.writestr(info, open(probe, 'rb').read())\n"
      "    info = zipfile.ZipInfo(name)\n"
      "    info.create_system = 3\n"
      "    if target:\n"
      "        info.external_attr = 0o120777 << 16\n"
      "        z.writestr(info, target)\n"
      "    else:\n"
      "        info.external_attr = 0o100644 << 16\n"
      "        z.writestr(info, 'outside')\n";
  // After -c, Python puts the arguments from sys.argv[1] on. A missing link target is passed as an
  // empty string, which the script's "if target" takes as a plain file.
  testing::run_checked(TOLVANE_PYTHON, {"-c", script, out.string(), TOLVANE_UPDATE_PROBE,
                                        kProbeName.string(), name, link_target.value_or("")});
  return read_file(out);
}

// The probe's own lines (the log shares its output), without their prefix.
std::string probe_lines(const std::string& output) {
  std::string lines;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    // The last line may lack its newline while the program is still writing; it is then read up to
    // the end of the output.
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    // The prefix is 7 characters long, so "probe: Downloaded 3.2.3" becomes "Downloaded 3.2.3";
    // lines without it are dropped.
    if (line.starts_with("probe: ")) lines += std::string(line.substr(7)) + "\n";
    start = end + 1;
  }
  return lines;
}

// Whether the probe has printed `text` yet (its output file may not exist at first).
bool probe_printed(const testing::Program& probe, std::string_view text) {
  try {
    return probe_lines(probe.output()).find(text) != std::string::npos;
  } catch (const std::runtime_error&) {
    // Answers "not yet" when the output cannot be read, so a wait_until around this function keeps
    // polling.
    return false;
  }
}

nlohmann::json record_for(const std::string& version, const std::string& file_name,
                          const std::string& bytes) {
  // Size and digest are computed from the crafted bytes, so such a package passes the download
  // checks and is refused for what it holds.
  return {{"PackageId", "tolvane"},
          {"Version", version},
          {"Type", "Full"},
          {"FileName", file_name},
          {"SHA256", sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size()))},
          {"Size", bytes.size()}};
}

// home_ holds the installation, the release being built, the logs and the report, so a test leaves
// nothing outside its temporary folder. The members are public for the lambdas in the case table.
class UpdaterEndToEnd : public ::testing::Test {
 public:
  void SetUp() override {
    testing::install_version(root_, "3.2.2", {TOLVANE_UPDATE_PROBE, TOLVANE_UPDATER});
  }

  // The 3.2.3 package made by the script: the probe and the updater.
  nlohmann::json publish_release() {
    const fs::path folder = home_ / "release";
    fs::create_directories(folder);
    // copy_file throws when the target exists, so publish_release() can run once per test.
    fs::copy_file(TOLVANE_UPDATE_PROBE, folder / kProbeName);
    fs::copy_file(TOLVANE_UPDATER, folder / "tolvane-updater");
    nlohmann::json record = testing::make_package(folder, "3.2.3", home_ / "out");
    server_.serve_package(record["FileName"], read_file(home_ / "out" / record["FileName"]));
    server_.serve_release_lists({testing::release_list({record})});
    return record;
  }

  // The installed 3.2.2 probe run with `steps`.
  std::unique_ptr<testing::Program> run(const std::vector<std::string>& steps) {
    // Starts the program by its version folder and not through the "current" link. The report path
    // is passed on through the environment, and the new version writes its own path there when it
    // starts.
    return std::make_unique<testing::Program>(
        (root_ / "versions" / "3.2.2" / kProbeName).string(), home_.path(),
        std::map<std::string, std::optional<std::string>>{
            {"TOLVANE_UPDATE_URL", server_.base()},
            {"TOLVANE_PROBE_REPORT", (home_ / "report.txt").string()}},
        steps);
  }

  // Joins all log files, since the probe and the updater are separate processes. Before the first
  // log is written the folder is missing and the result is empty, which lets callers poll it.
  [[nodiscard]] std::string log() const {
    std::string text;
    std::error_code error;
    for (const auto& file : fs::directory_iterator(home_ / "state" / "tolvane" / "logs", error)) {
      text += read_file(file.path());
    }
    return text;
  }

  // Checks every trace an update could leave: the link, the manifest, the versions folder and the
  // report. A missing report shows that no new version was started.
  void expect_322_stays_current() const {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/3.2.2"));
    EXPECT_NE(read_file(root_ / "manifest.json").find("\"version\": \"3.2.2\""),
              std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / "versions" / "3.2.3"));
    // Goes through the whole folder, so a half-unpacked version under a temporary name fails as
    // well.
    for (const auto& entry : fs::directory_iterator(root_ / "versions")) {
      EXPECT_EQ(entry.path().filename(), "3.2.2");
    }
    EXPECT_FALSE(fs::exists(home_ / "report.txt"));
  }

  TempDir home_;
  fs::path root_ = home_ / "install";
  testing::UpdateFeedServer server_;
};

TEST_F(UpdaterEndToEnd, ChecksDownloadsAppliesAndTheUpdaterStartsTheNewVersion) {
  publish_release();
  auto probe = run({"check", "apply"});
  // The probe ends before the update is in place: the updater carries on as its own process, so
  // the results below have to be waited for.
  EXPECT_EQ(probe->wait_exit(), 0);
  EXPECT_NE(probe_lines(probe->output()).find("Downloaded 3.2.3"), std::string::npos) << probe->output();
  EXPECT_EQ(probe_lines(probe->output()).find("apply failed"), std::string::npos) << probe->output();

  const fs::path new_program = root_ / "versions" / "3.2.3" / kProbeName;
  ASSERT_TRUE(wait_until([&] { return fs::exists(home_ / "report.txt"); }, 30s)) << log();
  // The report can exist for a moment before its text is written, hence a second wait for content.
  EXPECT_TRUE(wait_until([&] { return !read_file(home_ / "report.txt").empty(); }, 5s));
  EXPECT_EQ(read_file(home_ / "report.txt"), new_program.string() + "\n");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), fs::path("versions/3.2.3"));
  EXPECT_NE(read_file(root_ / "manifest.json").find("\"version\": \"3.2.3\""), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat((root_ / "versions" / "3.2.3" / "tolvane-updater").c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions. The updater must stay executable
  // after unpacking, or the next update could not be started.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // Written out before the process ended.
  EXPECT_NE(log().find("applying update 3.2.3 and restarting"), std::string::npos) << log();
}

TEST_F(UpdaterEndToEnd, APackageTamperedOnDiskOrHoldingAnEscapeIsRefusedAndTheOldVersionStays) {
  struct Case {
    std::string name;
    // Prepares the feed; runs once the probe has downloaded, before it applies.
    std::function<void(UpdaterEndToEnd&)> serve;
    // Empty for the cases whose package is already bad when served; the loop tests it before the
    // call.
    std::function<void(UpdaterEndToEnd&)> before_apply;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"tampered on disk", [](UpdaterEndToEnd& t) { t.publish_release(); },
       [](UpdaterEndToEnd& t) {
         const fs::path package = t.root_ / "packages" / "tolvane-3.2.3-full.zip";
         std::string bytes = read_file(package);
         // Changes one bit after the download was verified, so this passes only if the digest is
         // checked again before installing.
         bytes[bytes.size() / 3] ^= 0x20;
         platform::testing::write_file(package, bytes);
       },
       "does not match its SHA-256"},
      {"a ../ entry",
       [](UpdaterEndToEnd& t) {
         // The name would land beside the version folder: versions/3.2.3/../escape.txt is
         // versions/escape.txt, one of the places looked at below.
         const std::string bytes = crafted_package(t.home_.path(), "../escape.txt", std::nullopt);
         t.server_.serve_package("crafted-3.2.3.zip", bytes);
         t.server_.serve_release_lists(
             {testing::release_list({record_for("3.2.3", "crafted-3.2.3.zip", bytes)})});
       },
       nullptr, "package entry \"../escape.txt\" leads out of its folder"},
      {"a symbolic link entry",
       [](UpdaterEndToEnd& t) {
         const std::string bytes = crafted_package(t.home_.path(), "passwords", "/etc/passwd");
         t.server_.serve_package("crafted-3.2.3.zip", bytes);
         t.server_.serve_release_lists(
             {testing::release_list({record_for("3.2.3", "crafted-3.2.3.zip", bytes)})});
       },
       nullptr, "package entry \"passwords\" is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve(*this);
    // The probe pauses at its wait step until this file appears, which leaves a window between
    // download and apply for altering the package.
    const fs::path go = home_ / "go";
    auto probe = run({"check", "wait=" + go.string(), "apply"});
    ASSERT_TRUE(wait_until([&] { return probe_printed(*probe, "Downloaded 3.2.3"); }, 30s));
    if (c.before_apply) c.before_apply(*this);
    platform::testing::write_file(go, "");
    EXPECT_EQ(probe->wait_exit(), 0);
    // The probe has ended with 0 by now even though the update will be refused; the refusal is
    // reported by the updater, so it is looked for in the log.
    ASSERT_TRUE(wait_until([&] { return log().find("not installed, the installed version stays") !=
                                        std::string::npos; }, 30s))
        << log();
    EXPECT_NE(log().find(c.refusal), std::string::npos) << log();
    expect_322_stays_current();
    EXPECT_FALSE(fs::exists(home_ / "escape.txt"));
    EXPECT_FALSE(fs::exists(root_ / "versions" / "escape.txt"));
    // The cases share one installation. An old log would satisfy the next wait at once, an old
    // package could be mistaken for the new one, and an old "go" file would let the next probe run
    // on without pausing.
    fs::remove_all(home_ / "state");
    fs::remove_all(root_ / "packages");
    fs::remove(go);
  }
}

TEST_F(UpdaterEndToEnd, AnEmptySlotAndASecondApplyAfterAFailedOneAnswerNoPendingUpdate) {
  // The pending release is kept in the process and not on disk, so a program that applies without
  // checking first has nothing to apply.
  auto empty = run({"apply"});
  EXPECT_EQ(empty->wait_exit(), 0);
  EXPECT_EQ(probe_lines(empty->output()), "apply failed: no pending update\n");

  publish_release();
  const fs::path go = home_ / "go";
  // Applies twice in one process: the first apply fails because the package was deleted during the
  // pause, and the second must find the slot empty, so a failed apply uses up the pending release.
  auto probe = run({"check", "wait=" + go.string(), "apply", "apply"});
  ASSERT_TRUE(wait_until([&] { return probe_printed(*probe, "Downloaded 3.2.3"); }, 30s));
  fs::remove(root_ / "packages" / "tolvane-3.2.3-full.zip");
  platform::testing::write_file(go, "");
  EXPECT_EQ(probe->wait_exit(), 0);
  EXPECT_EQ(probe_lines(probe->output()),
            fmt::format("Downloaded 3.2.3\napply failed: package {} is missing\n"
                        "apply failed: no pending update\n",
                        (root_ / "packages" / "tolvane-3.2.3-full.zip").string()));
  expect_322_stays_current();
}

// The output must be empty and the log folder absent, so the argument has to be handled before
// logging is set up. The folder check means something because no other step of this test runs the
// program normally.
TEST_F(UpdaterEndToEnd, AHookArgumentEndsTheProgramWithZeroBeforeLogging) {
  for (const char* hook : {"install", "update", "obsolete", "uninstall"}) {
    auto probe = run({fmt::format("--update-hook={}", hook)});
    EXPECT_EQ(probe->wait_exit(), 0) << hook;
    EXPECT_EQ(probe->output(), "") << hook;
    EXPECT_FALSE(fs::exists(home_ / "state" / "tolvane" / "logs")) << hook;
  }
}

}  // namespace
}  // namespace tolvane::desktop::update
