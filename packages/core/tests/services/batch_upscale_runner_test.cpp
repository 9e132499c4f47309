#include "core/services/batch_upscale_runner.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/services/upscale_service.hpp"
#include "core/testing/counting_upscaler.hpp"
#include "domain/testing/fake_provider.hpp"
#include "domain/vfs/vfs_registry.hpp"
#include "infrastructure/image/decode_image.hpp"
#include "infrastructure/testing/upscale_tree.hpp"
#include "infrastructure/testing/upscaler_standin/standin_control.h"
#include "infrastructure/upscale/model_store.hpp"
#include "infrastructure/upscale/noop_upscaler.hpp"
#include "infrastructure/upscale/realcugan.hpp"
#include "infrastructure/vfs/init.hpp"
#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_runtime.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using domain::entities::BatchInputKind;
using domain::entities::BatchJob;
using domain::entities::BatchJobState;
using domain::entities::BatchJobStatus;
using domain::testing::FakeOperation;
using domain::testing::FakeProvider;
using domain::vfs::SharedBytes;
using domain::vfs::VfsError;
using domain::vfs::VfsRegistry;
using domain::vfs::VfsUri;
using infrastructure::upscale::UpscaleSettings;
using platform::logging::LogCapture;
using platform::runtime::Task;
using platform::testing::names_in;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

const fs::path kBatchFixtures = fs::path(TOLVANE_COMIC_FIXTURES_DIR) / "batch";

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  const std::string text = read_file(path);
  return {text.begin(), text.end()};
}

// Pages "enlarged" by handing their bytes back, or refused; calls counted. Calls from number
// `hold_from` on (counted from 1) wait until `release`, so a test can act while a run has an
// image in hand; a stop ends the wait at once with nothing, as the engine's run is killed.
class ScriptedPages final : public BatchPageUpscaler {
 public:
  std::atomic<bool> available{true};
  std::atomic<bool> refuse{false};
  mutable std::atomic<int> calls{0};
  mutable std::atomic<int> waiting{0};
  std::atomic<int> hold_from{1 << 30};
  std::atomic<bool> released{false};

  bool is_available() const override { return available.load(); }

  Task<std::optional<SharedBytes>> upscale(SharedBytes page, UpscaleSettings,
                                           std::stop_token stop) const override {
    if (++calls >= hold_from.load()) {
      ++waiting;
      while (!released.load() && !stop.stop_requested()) {
        co_await platform::runtime::sleep_for(2ms);
      }
      --waiting;
      if (stop.stop_requested()) co_return std::nullopt;
    }
    if (refuse.load()) co_return std::nullopt;
    co_return page;
  }
};

// Waits until `condition` holds, polling; fails the test after 20 s.
void wait_until(const std::function<bool()>& condition, std::string_view what) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting for " << what;
      return;
    }
    std::this_thread::sleep_for(2ms);
  }
}

class BatchRunnerTest : public ::testing::Test {
 protected:
  BatchRunnerTest() { infrastructure::vfs::init_vfs(*registry_); }

  // A job over `input` into `output`, started, and its repaint counted.
  std::string start(const std::string& input, const fs::path& output,
                    BatchInputKind kind = BatchInputKind::Local, std::uint8_t strategy = 0) {
    auto id = service_.create_job("One", "Shelf", input, kind, output.string(), strategy);
    if (!id) throw std::runtime_error(id.error().display());
    start_again(*id);
    return *id;
  }
  void start_again(const std::string& id) {
    platform::testing::run(start_batch_job_task(
        service_, id, [this] { ++repaints_; }, registry_));
  }

  [[nodiscard]] BatchJob job(const std::string& id) const {
    for (BatchJob& job : service_.list_jobs()) {
      if (job.id == id) return job;
    }
    throw std::runtime_error("no job " + id);
  }
  // Waits for the job to leave Running, and for its run to end when it ended by a stop.
  BatchJob wait_for_end(const std::string& id) {
    wait_until([&] { return job(id).status.state != BatchJobState::Running; }, "the run's end");
    return job(id);
  }

  std::shared_ptr<ScriptedPages> pages_ = std::make_shared<ScriptedPages>();
  std::shared_ptr<VfsRegistry> registry_ = std::make_shared<VfsRegistry>();
  BatchUpscaleService service_{pages_};
  std::atomic<int> repaints_{0};
  TempDir out_;
};

// The listed images of `input`'s folder or container, by file name, in the provider's order.
std::vector<std::string> listed_images(const VfsRegistry& registry, const VfsUri& input) {
  auto listed = platform::testing::run(registry.list(domain::vfs::container_root_uri(input)));
  if (!listed) throw std::runtime_error(listed.error().to_string());
  std::vector<std::string> names;
  for (const VfsUri& entry : *listed) {
    if (is_batch_image(entry)) names.emplace_back(*entry.file_name());
  }
  return names;
}

// The upscaler stand-in, found by the model store in a temporary tree, as the engine of an
// upscale service.
struct StandinUpscaling {
  StandinUpscaling() {
    tree.file("app/tolvane");
    tree.library("app", TOLVANE_UPSCALER_STANDIN);
    tree.all_model_files("app");
  }
  [[nodiscard]] std::shared_ptr<UpscaleService> service() const {
    auto engine = std::make_shared<infrastructure::upscale::RealCuganUpscaler>(
        infrastructure::upscale::ModelStore::create(
            {tree / "app/tolvane", std::nullopt, tree / "data"}));
    return std::make_shared<UpscaleService>(engine, 0x8000000);
  }

  infrastructure::testing::UpscaleTree tree;
};

TEST_F(BatchRunnerTest, AFolderOfFiveImagesBecomesFiveJpegsOfTwiceTheSizeThroughTheRealBinding) {
  const StandinUpscaling standin;
  const infrastructure::testing::UpscaleTree& tree = standin.tree;
  platform::testing::ScopedEnv env;
  env.set(STANDIN_LOG_ENV, (tree / "calls.log").string());
  const BatchUpscaleService service(standin.service());
  LogCapture log("info");

  const fs::path input = kBatchFixtures / "folder";
  const fs::path output = out_ / "folder (2x)";
  auto id = service.create_job("folder", "Shelf", input.string(), BatchInputKind::Local,
                               output.string(), 2);
  ASSERT_TRUE(id.has_value());
  platform::testing::run(start_batch_job_task(
      service, *id, [] {}, registry_));
  // The run logs its completion just after the job turned Completed.
  wait_until([&] { return log.contains(" completed: "); }, "completion");

  const BatchJob done = service.list_jobs()[0];
  EXPECT_EQ(done.status, BatchJobStatus::of(BatchJobState::Completed));
  EXPECT_EQ(done.total, 5u);
  EXPECT_EQ(done.processed, 5u);
  EXPECT_EQ(done.failed, 0u);
  EXPECT_FALSE(done.current_file.has_value());
  EXPECT_THAT(names_in(output), ElementsAre("D.jpg", "a.jpg", "b.jpg", "c.jpg", "e.jpg"));

  // Each output a JPEG of twice its image's size; the images handled in listing order (each of
  // its own size).
  std::vector<std::string> order;
  std::vector<std::string> processed;
  for (const std::string& name : listed_images(*registry_, VfsUri::local(input))) {
    const auto source = infrastructure::image::decode_image(bytes_of(input / name));
    const std::vector<std::uint8_t> written = bytes_of(output / batch_output_file_name(name));
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], 0xFF);
    EXPECT_EQ(written[1], 0xD8) << name;
    const auto enlarged = infrastructure::image::decode_image(written);
    ASSERT_TRUE(source.has_value() && enlarged.has_value()) << name;
    EXPECT_EQ(enlarged->width, 2 * source->width) << name;
    EXPECT_EQ(enlarged->height, 2 * source->height) << name;
    order.push_back(fmt::format("process {} {} ", source->width, source->height));
  }
  std::ifstream calls(tree / "calls.log");
  for (std::string line; std::getline(calls, line);) {
    if (line.starts_with("process ")) processed.push_back(line);
  }
  std::vector<std::string> expected_log;
  const std::string target = " INFO tolvane_core::services::batch_upscale_service: ";
  expected_log.push_back(target + "Created batch upscale job: " + *id);
  expected_log.push_back(target + "Batch upscale job " + *id + ": found 5 images");
  expected_log.push_back(target + "Batch upscale job " + *id +
                         " completed: 5/5 images processed (0 failed)");
  std::vector<std::string> service_lines;
  for (const std::string& line : log.lines()) {
    if (line.find("batch_upscale_service") != std::string::npos) service_lines.push_back(line);
  }
  EXPECT_THAT(service_lines, ElementsAreArray(expected_log));
  ASSERT_EQ(processed.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_TRUE(processed[i].starts_with(order[i])) << processed[i] << " for " << order[i];
  }
}

TEST_F(BatchRunnerTest, ContainersAreReadByTheirMembersAndASharedStemKeepsTheLaterImage) {
  // A CBZ made by zip, an EPUB book and a PDF document.
  const fs::path cbz_out = out_ / "cbz";
  const std::string cbz_job = start((kBatchFixtures / "pages.cbz").string(), cbz_out);
  EXPECT_EQ(wait_for_end(cbz_job).status, BatchJobStatus::of(BatchJobState::Completed));
  EXPECT_THAT(names_in(cbz_out), ElementsAre("001.jpg", "002.jpg"));
  EXPECT_EQ(job(cbz_job).total, 2u);

  const fs::path epub = fs::path(TOLVANE_EPUB_FIXTURES_DIR) / "book.epub";
  const fs::path epub_out = out_ / "epub";
  const std::string epub_job = start(epub.string(), epub_out);
  EXPECT_EQ(wait_for_end(epub_job).status, BatchJobStatus::of(BatchJobState::Completed));
  std::set<std::string> expected;
  for (const std::string& name : listed_images(*registry_, VfsUri::local(epub))) {
    expected.insert(batch_output_file_name(name));
  }
  EXPECT_FALSE(expected.empty());
  const std::vector<std::string> epub_names = names_in(epub_out);
  EXPECT_EQ(std::set<std::string>(epub_names.begin(), epub_names.end()), expected);

  // A PDF's pages are numbered images: 1.jpg, 2.jpg, ...
  const fs::path pdf = fs::path(TOLVANE_PDF_FIXTURES_DIR) / "pages.pdf";
  const fs::path pdf_out = out_ / "pdf";
  const std::string pdf_job = start(pdf.string(), pdf_out);
  EXPECT_EQ(wait_for_end(pdf_job).status, BatchJobStatus::of(BatchJobState::Completed));
  const std::size_t pages = listed_images(*registry_, VfsUri::local(pdf)).size();
  ASSERT_GT(pages, 1u);
  std::set<std::string> numbered;
  for (std::size_t number = 1; number <= pages; ++number) {
    numbered.insert(std::to_string(number) + ".jpg");
  }
  const std::vector<std::string> pdf_names = names_in(pdf_out);
  EXPECT_EQ(std::set<std::string>(pdf_names.begin(), pdf_names.end()), numbered);
  EXPECT_EQ(job(pdf_job).failed, 0u);

  // 001.png and 001.jpg write one 001.jpg: the one listed later.
  const fs::path same_out = out_ / "same";
  const std::string same_job = start((kBatchFixtures / "same-stem").string(), same_out);
  EXPECT_EQ(wait_for_end(same_job).status, BatchJobStatus::of(BatchJobState::Completed));
  EXPECT_EQ(job(same_job).processed, 2u);
  const auto order = listed_images(*registry_, VfsUri::local(kBatchFixtures / "same-stem"));
  ASSERT_EQ(order.size(), 2u);
  EXPECT_THAT(names_in(same_out), ElementsAre("001.jpg"));
  EXPECT_EQ(bytes_of(same_out / "001.jpg"), bytes_of(kBatchFixtures / "same-stem" / order[1]));
}

TEST_F(BatchRunnerTest, StartsAndRunsThatFail) {
  write_file(out_ / "file", "x");
  fs::create_directory(out_ / "empty");
  struct Case {
    std::string name;
    std::string input;
    BatchInputKind kind;
    fs::path output;
    std::function<void()> arrange;
    // The job's status after the run; none: left Pending.
    std::optional<BatchJobStatus> status;
    std::string warning;
  };
  const std::string folder = (kBatchFixtures / "folder").string();
  const Case cases[] = {
      {"no engine", folder, BatchInputKind::Local, out_ / "a", [&] { pages_->available = false; },
       std::nullopt,
       "Failed to start batch upscale: internal error: GPU is not available. AI super-resolution "
       "requires a GPU backend.                  Please ensure the RealCUGAN model and library "
       "files are installed."},
      {"no images", (out_ / "empty").string(), BatchInputKind::Local, out_ / "b", [] {},
       BatchJobStatus::failed("VFS error: no images found in input source"), ""},
      {"output under a file", folder, BatchInputKind::Local, out_ / "file" / "out", [] {},
       BatchJobStatus::failed("output directory not writable: " + (out_ / "file" / "out").string() +
                              ": Not a directory"),
       ""},
      {"no URI", "no scheme here", BatchInputKind::Remote, out_ / "c", [] {},
       BatchJobStatus::failed("VFS error: invalid input URI: no scheme here"), ""},
      {"unknown scheme", "nope:/x", BatchInputKind::Remote, out_ / "d", [] {},
       BatchJobStatus::failed(
           "VFS error: failed to list nope:/x: Provider not registered for scheme: nope"),
       ""},
  };
  for (const Case& c : cases) {
    pages_->available = true;
    c.arrange();
    LogCapture log("warn");
    const int repaints = repaints_.load();
    auto id = service_.create_job("One", "Shelf", c.input, c.kind, c.output.string(), 0);
    ASSERT_TRUE(id.has_value()) << c.name;
    start_again(*id);
    EXPECT_EQ(repaints_.load(), repaints + 1) << c.name;
    if (!c.status) {
      EXPECT_EQ(job(*id).status, BatchJobStatus::of(BatchJobState::Pending)) << c.name;
      EXPECT_FALSE(job(*id).started_at.has_value()) << c.name;
    } else {
      EXPECT_EQ(wait_for_end(*id).status, *c.status) << c.name;
      EXPECT_TRUE(job(*id).finished_at.has_value()) << c.name;
    }
    if (!c.warning.empty()) {
      EXPECT_THAT(log.lines(),
                  ElementsAre(" WARN tolvane_core::services::batch_upscale_service: " + c.warning))
          << c.name;
    }
    EXPECT_FALSE(fs::exists(c.output)) << c.name;
  }
}

TEST_F(BatchRunnerTest, AnEngineFailingEveryImageStillCompletesWithNothingWritten) {
  pages_->refuse = true;
  LogCapture log("warn");
  const fs::path output = out_ / "out";
  const std::string id = start((kBatchFixtures / "folder").string(), output);
  const BatchJob done = wait_for_end(id);
  EXPECT_EQ(done.status, BatchJobStatus::of(BatchJobState::Completed));
  EXPECT_EQ(done.total, 5u);
  EXPECT_EQ(done.processed, 5u);
  EXPECT_EQ(done.failed, 5u);
  EXPECT_THAT(names_in(output), IsEmpty());
  EXPECT_EQ(log.count("Upscale failed for "), 5u);
  EXPECT_TRUE(log.contains("Upscale failed for a.png in job " + id + ", skipping"));
}

TEST_F(BatchRunnerTest, TwoQuickStartsRunOnce) {
  pages_->hold_from = 1;
  LogCapture log("warn");
  const std::string id = start((kBatchFixtures / "folder").string(), out_ / "out");
  start_again(id);
  EXPECT_EQ(repaints_.load(), 2);
  EXPECT_THAT(log.lines(),
              ElementsAre(" WARN tolvane_core::services::batch_upscale_service: Failed to start "
                          "batch upscale: invalid state for job " +
                          id + ": job cannot be started (status: Running)"));
  pages_->released = true;
  EXPECT_EQ(wait_for_end(id).status, BatchJobStatus::of(BatchJobState::Completed));
  EXPECT_EQ(pages_->calls.load(), 5);
}

TEST_F(BatchRunnerTest, CredentialsOfARemoteInputReachNoLogAndNoJobText) {
  auto fake = std::make_unique<FakeProvider>("ftp");
  fake->add_file("//u:secret@127.0.0.1/c/One/001.jpg", bytes_of(kBatchFixtures / "folder/b.jpg"));
  fake->add_file("//u:secret@127.0.0.1/c/One/002.jpg", bytes_of(kBatchFixtures / "folder/b.jpg"));
  fake->fail_only("//u:secret@127.0.0.1/c/One/002.jpg", FakeOperation::kOpen,
                  VfsError::not_found("ftp://127.0.0.1/c/One/002.jpg"));
  fake->fail("//u:secret@127.0.0.1/c/Two", VfsError::permission_denied("530 Login incorrect."));
  registry_->register_provider(std::move(fake));
  LogCapture log("trace");

  const std::string read_job =
      start("ftp://u:secret@127.0.0.1/c/One", out_ / "one", BatchInputKind::Remote);
  const BatchJob read_done = wait_for_end(read_job);
  EXPECT_EQ(read_done.status, BatchJobStatus::of(BatchJobState::Completed));
  EXPECT_EQ(read_done.failed, 1u);
  EXPECT_TRUE(log.contains("Failed to read image ftp://127.0.0.1/c/One/002.jpg in job " + read_job +
                           ": open failed: "));

  const std::string list_job =
      start("ftp://u:secret@127.0.0.1/c/Two", out_ / "two", BatchInputKind::Remote);
  const BatchJob list_done = wait_for_end(list_job);
  EXPECT_THAT(list_done.status.error,
              HasSubstr("VFS error: failed to list ftp://127.0.0.1/c/Two: "));
  EXPECT_TRUE(log.contains("Batch upscale job " + list_job +
                           " failed: VFS error: failed to list ftp://127.0.0.1/c/Two: "));

  const std::string bad_job = start("ftp://u:secret@", out_ / "three", BatchInputKind::Remote);
  EXPECT_EQ(wait_for_end(bad_job).status.state, BatchJobState::Failed);

  for (const BatchJob& job : service_.list_jobs()) {
    EXPECT_THAT(job.status.error, Not(HasSubstr("secret")));
    EXPECT_THAT(job.current_file.value_or(""), Not(HasSubstr("secret")));
  }
  for (const std::string& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("secret")));
}

TEST_F(BatchRunnerTest, AListedNameThatIsNoSingleFileNameIsCountedFailedAndWritesNothing) {
  auto fake = std::make_unique<FakeProvider>("ftp");
  const std::string with_nul("//127.0.0.1/c/a\0b.jpg", 21);
  fake->add_file(with_nul, bytes_of(kBatchFixtures / "folder/b.jpg"));
  fake->add_file("//127.0.0.1/c/b.jpg", bytes_of(kBatchFixtures / "folder/b.jpg"));
  registry_->register_provider(std::move(fake));
  LogCapture log("warn");

  const fs::path output = out_ / "out";
  const std::string id = start("ftp://127.0.0.1/c", output, BatchInputKind::Remote);
  const BatchJob done = wait_for_end(id);
  EXPECT_EQ(done.status, BatchJobStatus::of(BatchJobState::Completed));
  EXPECT_EQ(done.processed, 2u);
  EXPECT_EQ(done.failed, 1u);
  EXPECT_THAT(names_in(output), ElementsAre("b.jpg"));
  EXPECT_EQ(log.count(": not a single file name"), 1u);
}

TEST_F(BatchRunnerTest, APauseEndsTheImageInHandAtOnceAndANewStartRewritesEveryOutput) {
  pages_->hold_from = 2;
  LogCapture log("info");
  const fs::path output = out_ / "out";
  const std::string id = start((kBatchFixtures / "folder").string(), output);
  wait_until([&] { return pages_->waiting.load() == 1; }, "the second image in hand");

  // The image in hand is not waited for: its run ends, nothing of it is written or counted, so
  // the count shown is the files on disk.
  ASSERT_TRUE(service_.pause_job(id).has_value());
  EXPECT_EQ(job(id).status, BatchJobStatus::of(BatchJobState::Paused));
  wait_until([&] { return log.contains("cancelled/paused at image 2/5"); }, "the stop");
  BatchJob paused = job(id);
  EXPECT_EQ(paused.status, BatchJobStatus::of(BatchJobState::Paused));
  EXPECT_EQ(paused.processed, 1u);
  EXPECT_EQ(paused.failed, 0u);
  EXPECT_EQ(names_in(output).size(), 1u);
  const auto first_written = fs::last_write_time(output / names_in(output)[0]);

  std::this_thread::sleep_for(10ms);
  pages_->released = false;
  pages_->hold_from = 3;
  start_again(id);
  wait_until([&] { return pages_->waiting.load() == 1; }, "the new run's first image");
  EXPECT_EQ(job(id).processed, 0u);
  EXPECT_EQ(job(id).status, BatchJobStatus::of(BatchJobState::Running));
  pages_->released = true;
  const BatchJob done = wait_for_end(id);
  EXPECT_EQ(done.status, BatchJobStatus::of(BatchJobState::Completed));
  EXPECT_EQ(done.processed, 5u);
  EXPECT_EQ(done.total, 5u);
  EXPECT_GT(fs::last_write_time(output / names_in(output)[0]), first_written);
  const std::vector<std::string> outputs = names_in(output);
  EXPECT_EQ(outputs.size(), 5u);
  for (const std::string& name : outputs) {
    EXPECT_TRUE(infrastructure::image::decode_image(bytes_of(output / name)).has_value()) << name;
  }
}

TEST_F(BatchRunnerTest, ACancelMidRunEndsTheImageInHandAndDeletesOnlyTheJobsFiles) {
  for (const bool folder_existed : {true, false}) {
    SCOPED_TRACE(folder_existed ? "in a folder that existed" : "in a folder the run made");
    pages_ = std::make_shared<ScriptedPages>();
    service_ = BatchUpscaleService(pages_);
    const fs::path output = out_ / (folder_existed ? "existed" : "made");
    pages_->hold_from = 3;
    auto id = service_.create_job("One", "Shelf", (kBatchFixtures / "folder").string(),
                                  BatchInputKind::Local, output.string(), 0);
    ASSERT_TRUE(id.has_value());
    // The folder appears after the job was made, before its run.
    if (folder_existed) {
      fs::create_directory(output);
      write_file(output / "mine.txt", "the user's");
    }
    start_again(*id);
    wait_until([&] { return pages_->waiting.load() == 1; }, "the third image in hand");
    EXPECT_EQ(names_in(output).size(), folder_existed ? 3u : 2u);

    LogCapture log("info");
    ASSERT_TRUE(service_.cancel_job(*id).has_value());
    // The image in hand is ended, not finished: no late write, nothing counted.
    wait_until([&] { return log.contains("cancelled/paused at image 3/5"); }, "the stop");
    const BatchJob cancelled = job(*id);
    EXPECT_EQ(cancelled.status, BatchJobStatus::of(BatchJobState::Cancelled));
    EXPECT_EQ(cancelled.processed, 2u);
    EXPECT_EQ(cancelled.failed, 0u);
    EXPECT_EQ(pages_->calls.load(), 3);
    if (folder_existed) {
      EXPECT_THAT(names_in(output), ElementsAre("mine.txt"));
    } else {
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

TEST_F(BatchRunnerTest, JobsOfOneNameFromTwoSourcesWriteAndCancelInFoldersOfTheirOwn) {
  // The upscaler stand-in, a little slow per image so that a job can be stopped part-way.
  const StandinUpscaling standin;
  platform::testing::ScopedEnv env;
  env.set(STANDIN_PROCESS_SLEEP_MS_ENV, "40");
  service_ = BatchUpscaleService(standin.service());
  LogCapture log("info");
  const std::string input = (kBatchFixtures / "folder").string();
  const fs::path root = out_ / "out";
  const auto create = [&](std::string_view comic, std::string source, std::uint8_t strategy) {
    auto id =
        service_.create_job(std::string(comic), std::move(source), input, BatchInputKind::Local,
                            batch_output_name(input, comic, root.string()), strategy);
    if (!id) throw std::runtime_error(id.error().display());
    return *id;
  };
  // Starts the job and stops it with `stop` once two images are done; its state then.
  const auto stopped_part_way = [&](const std::string& id, auto stop) {
    start_again(id);
    wait_until([&] { return job(id).processed >= 2; }, "two images done");
    EXPECT_TRUE(stop(id).has_value());
    wait_until([&] { return log.contains("Batch upscale job " + id + " cancelled/paused"); },
               "the stop");
    return job(id);
  };
  const auto contents_of = [](const fs::path& folder) {
    std::vector<std::string> files;
    for (const std::string& name : names_in(folder)) {
      files.push_back(name + ": " + read_file(folder / name));
    }
    return files;
  };

  // Two sources' comics of one name, asked for one folder: the second gets its source's name.
  const std::string local = create("Big Volume", "Local Shelf", 2);
  const std::string nas = create("Big Volume", "NAS Comics", 0);
  const fs::path local_out = root / "Big Volume (2x)";
  const fs::path nas_out = root / "Big Volume (NAS Comics) (2x)";
  EXPECT_EQ(job(local).output_dir, local_out.string());
  EXPECT_EQ(job(nas).output_dir, nas_out.string());
  EXPECT_EQ(job(nas).source_name, "NAS Comics");

  const BatchJob paused =
      stopped_part_way(local, [&](const std::string& id) { return service_.pause_job(id); });
  ASSERT_EQ(paused.status, BatchJobStatus::of(BatchJobState::Paused));
  const std::vector<std::string> local_pages = contents_of(local_out);
  ASSERT_EQ(local_pages.size(), paused.processed);

  // The other job writes beside it, and its cancel takes only its own folder.
  const BatchJob cancelled =
      stopped_part_way(nas, [&](const std::string& id) { return service_.cancel_job(id); });
  EXPECT_EQ(cancelled.status, BatchJobStatus::of(BatchJobState::Cancelled));
  EXPECT_FALSE(fs::exists(nas_out));
  EXPECT_EQ(contents_of(local_out), local_pages);
  EXPECT_EQ(job(local).status, BatchJobStatus::of(BatchJobState::Paused));
  start_again(local);
  EXPECT_EQ(wait_for_end(local).status, BatchJobStatus::of(BatchJobState::Completed));
  EXPECT_EQ(names_in(local_out).size(), 5u);

  // A folder already on disk: the job takes a numbered name and leaves that folder as it was.
  const fs::path existing = root / "Other (2x)";
  fs::create_directories(existing);
  write_file(existing / "a.jpg", "kept");
  write_file(existing / "notes.txt", "the user's");
  const std::string other = create("Other", "Local Shelf", 1);
  const fs::path other_out = root / "Other (Local Shelf) (2x)";
  EXPECT_EQ(job(other).output_dir, other_out.string());
  start_again(other);
  EXPECT_EQ(wait_for_end(other).status, BatchJobStatus::of(BatchJobState::Completed));
  EXPECT_EQ(job(other).failed, 0u);
  EXPECT_THAT(names_in(other_out), ElementsAre("D.jpg", "a.jpg", "b.jpg", "c.jpg", "e.jpg"));
  EXPECT_THAT(contents_of(existing), ElementsAre("a.jpg: kept", "notes.txt: the user's"));
}

TEST_F(BatchRunnerTest, ThreeJobsAndReaderRequestsShareTheTwoStepsOfTheUpscaleService) {
  const auto engine = std::make_shared<core::testing::CountingUpscaler>();
  const auto upscale = std::make_shared<UpscaleService>(engine, 0x8000000);
  service_ = BatchUpscaleService(upscale);
  engine->close_gate();

  // One folder under three strategies: no job finds another's page in the cache.
  const fs::path input = kBatchFixtures / "folder";
  std::vector<std::string> ids;
  for (std::uint8_t strategy = 0; strategy < 3; ++strategy) {
    ids.push_back(start(input.string(), out_ / fmt::format("out{}", strategy),
                        BatchInputKind::Local, strategy));
  }
  // The reader's pages, under a fourth.
  const UpscaleSettings reader{
      .tile_size = 0, .strategy = domain::entities::UpscaleStrategy::NoDenoise, .enabled = true};
  std::vector<std::vector<std::uint8_t>> pages;
  for (const char* name : {"a.png", "b.jpg", "c.webp"}) pages.push_back(bytes_of(input / name));
  std::vector<platform::runtime::JoinHandle<UpscaleOutcome>> requests;
  for (const auto& page : pages) {
    requests.push_back(platform::testing::test_runtime()->spawn(upscale->upscale(page, reader)));
  }

  wait_until([&] { return engine->in_flight.load() == 2; }, "two steps in the engine");
  // Every other request waits for a permit.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(engine->calls.load(), 2);
  engine->open_gate();

  for (const auto& request : requests) {
    EXPECT_EQ(request.wait()->kind, UpscaleOutcome::Kind::kUpscaled);
  }
  for (const std::string& id : ids) {
    const BatchJob done = wait_for_end(id);
    EXPECT_EQ(done.status, BatchJobStatus::of(BatchJobState::Completed));
    EXPECT_EQ(done.processed, 5u);
    EXPECT_EQ(done.failed, 0u);
  }
  EXPECT_EQ(engine->calls.load(), 3 * 5 + 3);
  EXPECT_EQ(engine->most_in_flight.load(), 2);
}

TEST_F(BatchRunnerTest, ASlowListingThatFailsAfterAPauseFailsTheJobButNotACancelledOne) {
  auto fake = std::make_unique<FakeProvider>("ftp");
  fake->add_dir("//127.0.0.1/slow");
  fake->set_latency("//127.0.0.1/slow", 200ms);
  fake->fail("//127.0.0.1/slow", VfsError::not_found("ftp://127.0.0.1/slow"));
  registry_->register_provider(std::move(fake));

  const std::string paused = start("ftp://127.0.0.1/slow", out_ / "p", BatchInputKind::Remote);
  ASSERT_TRUE(service_.pause_job(paused).has_value());
  const std::string cancelled = start("ftp://127.0.0.1/slow", out_ / "c", BatchInputKind::Remote);
  ASSERT_TRUE(service_.cancel_job(cancelled).has_value());

  wait_until([&] { return job(paused).status.state == BatchJobState::Failed; }, "the failure");
  EXPECT_THAT(job(paused).status.error,
              HasSubstr("VFS error: failed to list ftp://127.0.0.1/slow"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(job(cancelled).status, BatchJobStatus::of(BatchJobState::Cancelled));
  EXPECT_FALSE(fs::exists(out_ / "p"));
  EXPECT_FALSE(fs::exists(out_ / "c"));
}

}  // namespace
}  // namespace tolvane::core::services
