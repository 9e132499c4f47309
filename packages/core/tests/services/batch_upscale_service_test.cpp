/*
 * Exercises batch upscale jobs from creation to removal, with the naming helpers that choose where
 * their output goes. A job is created Pending, and `begin_run` turns it Running and hands back a
 * `BatchRun`, which carries a run number and a stop flag. Progress, written files and the outcome
 * are then reported through that `BatchRun`, so the service can tell a current run from one that
 * was replaced or cancelled. Tests that touch the disk work in a `TempDir` and check that creating
 * a job makes no folder and that a cancel deletes only what the run reported. The last test mixes
 * the operations from several threads.
 */
#include "core/services/batch_upscale_service.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::core::services {
namespace {

namespace fs = std::filesystem;
using domain::entities::BatchInputKind;
using domain::entities::BatchJob;
using domain::entities::BatchJobState;
using domain::entities::BatchJobStatus;
using platform::logging::LogCapture;
using platform::testing::names_in;
using platform::testing::read_file;
using platform::testing::TempDir;
using platform::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Throws on a refusal instead of returning an empty id, so a broken setup ends the test at its
// cause and not at some later lookup. Two calls with the same arguments still give two jobs with
// different ids.
std::string create(const BatchUpscaleService& service, const std::string& output_dir,
                   const std::string& name = "One") {
  auto id = service.create_job(name, "Shelf", "/c/" + name, BatchInputKind::Local, output_dir, 0);
  if (!id) throw std::runtime_error(id.error().display());
  return *id;
}

// Unwraps the start for tests that need it to succeed; a job that is already Running, Completed or
// Cancelled makes it throw with the service's own message.
BatchRun begin(const BatchUpscaleService& service, const std::string& id) {
  auto run = service.begin_run(id);
  if (!run) throw std::runtime_error(run.error().display());
  return *run;
}

// The result refers into `jobs`. A caller that passes the result of `list_jobs()` directly must
// therefore copy what it needs within the same expression, as the helpers and tests here do.
const BatchJob& job_of(const std::vector<BatchJob>& jobs, const std::string& id) {
  for (const BatchJob& job : jobs) {
    if (job.id == id) return job;
  }
  throw std::runtime_error("no job " + id);
}

BatchJobState state_of(const BatchUpscaleService& service, const std::string& id) {
  return job_of(service.list_jobs(), id).status.state;
}

// A job brought into `state` through the operations that lead there.
std::string job_in(const BatchUpscaleService& service, BatchJobState state) {
  const std::string id = create(service, "/nonexistent/out");
  // Returns before `begin`, since no later operation in this helper leads back to Pending.
  if (state == BatchJobState::Pending) return id;
  const BatchRun run = begin(service, id);
  switch (state) {
    case BatchJobState::Paused:
      (void)service.pause_job(id);
      break;
    case BatchJobState::Completed:
      (void)service.complete_run(run);
      break;
    case BatchJobState::Failed:
      // The text becomes part of the Failed status, which is why a later test compares against
      // `BatchJobStatus::failed(text)` and not against the bare state.
      service.fail_run(run, "VFS error: no images found in input source");
      break;
    case BatchJobState::Cancelled:
      (void)service.cancel_job(id);
      break;
    // Running needs no further step, because `begin` has already brought the job there.
    default:
      break;
  }
  return id;
}

TEST(BatchUpscaleService, OperationsRefuseTheStatesTheyCannotChange) {
  const BatchUpscaleService service(nullptr);
  using Operation =
      std::expected<void, BatchUpscaleError> (*)(const BatchUpscaleService&, const std::string&);
  // The lambdas capture nothing, so they convert to plain function pointers and can sit in one
  // table whatever the service's own signatures are.
  const Operation pause = [](const BatchUpscaleService& s, const std::string& id) {
    return s.pause_job(id);
  };
  const Operation cancel = [](const BatchUpscaleService& s, const std::string& id) {
    return s.cancel_job(id);
  };
  const Operation remove = [](const BatchUpscaleService& s, const std::string& id) {
    return s.remove_job(id);
  };
  // `begin_run` yields a `BatchRun` on success, unlike the other three, so this wrapper drops the
  // run and passes on only the error to fit the common signature.
  const Operation start = [](const BatchUpscaleService& s,
                             const std::string& id) -> std::expected<void, BatchUpscaleError> {
    auto run = s.begin_run(id);
    if (!run) return std::unexpected(run.error());
    return {};
  };
  // One row takes a fresh job in `state`, applies the operation and states both the reply and the
  // state left behind. In the refused rows `after` equals `state`: a refusal must not change the
  // job. Cancelling a Paused job, for example, succeeds and leaves Cancelled, while pausing it is
  // refused and leaves Paused.
  struct Case {
    const char* operation_name;
    Operation operation;
    BatchJobState state;
    // The display text after "invalid state for job {id}: "; empty: the operation succeeds.
    std::string refusal;
    BatchJobState after;
  };
  const Case cases[] = {
      {"pause", pause, BatchJobState::Pending, "job is not running", BatchJobState::Pending},
      {"pause", pause, BatchJobState::Paused, "job is not running", BatchJobState::Paused},
      {"pause", pause, BatchJobState::Running, "", BatchJobState::Paused},
      {"cancel", cancel, BatchJobState::Completed, "job is already in a terminal state",
       BatchJobState::Completed},
      {"cancel", cancel, BatchJobState::Failed, "job is already in a terminal state",
       BatchJobState::Failed},
      {"cancel", cancel, BatchJobState::Cancelled, "job is already in a terminal state",
       BatchJobState::Cancelled},
      {"cancel", cancel, BatchJobState::Pending, "", BatchJobState::Cancelled},
      {"cancel", cancel, BatchJobState::Paused, "", BatchJobState::Cancelled},
      {"remove", remove, BatchJobState::Running, "cannot remove a non-terminal job",
       BatchJobState::Running},
      {"remove", remove, BatchJobState::Pending, "cannot remove a non-terminal job",
       BatchJobState::Pending},
      {"start", start, BatchJobState::Running, "job cannot be started (status: Running)",
       BatchJobState::Running},
      {"start", start, BatchJobState::Completed, "job cannot be started (status: Completed)",
       BatchJobState::Completed},
      {"start", start, BatchJobState::Cancelled, "job cannot be started (status: Cancelled)",
       BatchJobState::Cancelled},
      {"start", start, BatchJobState::Failed, "", BatchJobState::Running},
      {"start", start, BatchJobState::Paused, "", BatchJobState::Running},
  };
  for (const Case& c : cases) {
    const std::string id = job_in(service, c.state);
    const auto result = c.operation(service, id);
    const std::string label = std::string(c.operation_name) + " of " +
                              std::string(BatchJobStatus::of(c.state).debug_text());
    if (c.refusal.empty()) {
      // GoogleTest evaluates the streamed message only when the expectation fails, so `error()` is
      // not called on a result that holds a value.
      EXPECT_TRUE(result.has_value()) << label << ": " << result.error().display();
    } else {
      ASSERT_FALSE(result.has_value()) << label;
      EXPECT_EQ(result.error().display(), "invalid state for job " + id + ": " + c.refusal)
          << label;
    }
    EXPECT_EQ(state_of(service, id), c.after) << label;
  }

  // An id the service does not hold gives the same "not found" error from all four operations,
  // distinct from the state refusals above.
  for (const Operation operation : {pause, cancel, remove, start}) {
    const auto result = operation(service, "0000-unknown");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "job not found: 0000-unknown");
  }
}

// The prefix comes from the factory that made the error and the rest is the caller's text, joined
// by ": ". The path in the first case contains a colon itself and passes through unchanged.
TEST(BatchUpscaleService, ErrorsDisplayTheirKindAndText) {
  EXPECT_EQ(BatchUpscaleError::output_not_writable("/o: Not a directory").display(),
            "output directory not writable: /o: Not a directory");
  EXPECT_EQ(BatchUpscaleError::vfs("no images found in input source").display(),
            "VFS error: no images found in input source");
  EXPECT_EQ(BatchUpscaleError::internal("failed to lock jobs: x").display(),
            "internal error: failed to lock jobs: x");
}

TEST(BatchUpscaleService, CreateAcceptsFoldersAndMissingPathsButNoFile) {
  TempDir tree;
  write_file(tree / "file", "x");
  // The level has to be "info" here because the creation message checked below is logged at INFO;
  // the cancel test captures from "warn" to see warnings alone.
  LogCapture log("info");
  const BatchUpscaleService service(nullptr);

  const auto refused = service.create_job("One", "Shelf", "/c/One", BatchInputKind::Local,
                                          (tree / "file").string(), 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "output directory not writable: " + (tree / "file").string() +
                " exists but is not a directory");
  // A refused creation leaves no entry behind, so the check of the output path must come before
  // the job is stored.
  EXPECT_THAT(service.list_jobs(), IsEmpty());

  const std::string first = create(service, (tree / "missing" / "One (2x)").string());
  const std::string second = create(service, (tree / "missing" / "One (2x)").string());
  const std::string third = create(service, tree.path().string(), "Two");
  // Both jobs asked for the same folder and carry the same name, so ids cannot be derived from the
  // name and path alone.
  EXPECT_NE(first, second);
  // Creating a job neither needs nor makes its output folder. Even the missing parent stays
  // absent.
  EXPECT_FALSE(fs::exists(tree / "missing"));
  const auto jobs = service.list_jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].id, first);
  EXPECT_EQ(jobs[0].source_name, "Shelf");
  EXPECT_EQ(jobs[0].status, BatchJobStatus::of(BatchJobState::Pending));
  EXPECT_TRUE(
      log.contains("INFO tolvane_core::services::batch_upscale_service: "
                   "Created batch upscale job: " +
                   first));

  // Copies share the list; a removal keeps the others in their order.
  const BatchUpscaleService copy = service;
  // The second job is still Pending, and a removal is refused until a job has ended, so the cancel
  // has to come first. Both calls go through the copy while the list is read through the original.
  ASSERT_TRUE(copy.cancel_job(second).has_value());
  ASSERT_TRUE(copy.remove_job(second).has_value());
  std::vector<std::string> left;
  for (const BatchJob& job : service.list_jobs()) left.push_back(job.id);
  EXPECT_THAT(left, ElementsAre(first, third));
}

// Follows the choice of a free folder: the requested one first, then one with the source name
// inserted before " (2x)", then the same with a number at the end. Jobs already in the list count
// as taken just as entries on disk do.
TEST(BatchUpscaleService, EachJobGetsAFolderNoOtherJobAndNothingOnDiskHas) {
  TempDir tree;
  const BatchUpscaleService service(nullptr);
  const auto output_of = [&](const std::string& id) {
    return job_of(service.list_jobs(), id).output_dir;
  };
  const auto job_into = [&](const fs::path& folder, const std::string& source) {
    auto id = service.create_job("Big Volume", source, "/c/Big Volume", BatchInputKind::Local,
                                 folder.string(), 0);
    if (!id) throw std::runtime_error(id.error().display());
    return *id;
  };

  // Jobs of one comic name from several sources, into one root: each folder its own.
  const fs::path out = tree / "out";
  // All four jobs below ask for this one folder. The first gets it, the second gets the name with
  // its source, and the third and fourth share that source and so move on to " 2" and " 3".
  const fs::path named = out / "Big Volume (2x)";
  EXPECT_EQ(output_of(job_into(named, "Local Shelf")), named.string());
  EXPECT_EQ(output_of(job_into(named, "NAS Comics")),
            (out / "Big Volume (NAS Comics) (2x)").string());
  EXPECT_EQ(output_of(job_into(named, "NAS Comics")),
            (out / "Big Volume (NAS Comics) (2x) 2").string());
  // The same folder written another way is the same folder.
  EXPECT_EQ(fs::path(output_of(job_into(out.string() + "//Big Volume (2x)/", "NAS Comics")))
                .lexically_normal(),
            out / "Big Volume (NAS Comics) (2x) 3");
  // The distinct names came from the job list alone, as no folder exists yet. A check that looked
  // only at the disk would have given all four jobs the same path.
  EXPECT_FALSE(fs::exists(out));

  // A folder on disk, or a dangling link, is never taken; what is there stays as it was.
  const fs::path existing = tree / "Two (2x)";
  fs::create_directory(existing);
  write_file(existing / "001.jpg", "an earlier run's");
  // The link has no target, so a test that follows links, such as `fs::exists`, would call the
  // name free. The job has to skip "Two (Cloud) (2x)" all the same and land on the numbered name.
  fs::create_symlink(tree / "nowhere", tree / "Two (Cloud) (2x)");
  EXPECT_EQ(output_of(job_into(existing, "Cloud")), (tree / "Two (Cloud) (2x) 2").string());
  EXPECT_THAT(names_in(existing), ElementsAre("001.jpg"));
  EXPECT_EQ(read_file(existing / "001.jpg"), "an earlier run's");
}

// Checks the name for a given attempt without any disk or job list. The source goes in front of a
// trailing " (2x)", or at the end where there is none, and attempts from 2 up append their number.
TEST(BatchUpscaleNames, NumberedOutputFolders) {
  struct Case {
    std::string_view output;
    std::string_view source;
    std::uint32_t attempt;
    std::string_view expected;
  };
  // A blank source leaves nothing to insert, so attempt 1 would repeat the original name; the
  // number is therefore one higher, giving " 2" for attempt 1 and " 3" for attempt 2. The source
  // is trimmed and its reserved characters replaced, which turns " a/b: c " into "a_b_ c" and
  // keeps its slash from opening a subfolder.
  const Case cases[] = {
      {"/out/One (2x)", "NAS Comics", 1, "/out/One (NAS Comics) (2x)"},
      {"/out/One (2x)", "NAS Comics", 2, "/out/One (NAS Comics) (2x) 2"},
      {"/out/One (2x)", "NAS Comics", 7, "/out/One (NAS Comics) (2x) 7"},
      {"/out/One (2x)/", "NAS", 1, "/out/One (NAS) (2x)"},
      {"/out/One (2x)", "  ", 1, "/out/One (2x) 2"},
      {"/out/One (2x)", "", 2, "/out/One (2x) 3"},
      {"/in/One.cbz (2x)", " a/b: c ", 1, "/in/One.cbz (a_b_ c) (2x)"},
      {"/in/plain", "Shelf", 1, "/in/plain (Shelf)"},
      {"/in/plain", "Shelf", 2, "/in/plain (Shelf) 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbered_batch_output_name(c.output, c.source, c.attempt), c.expected)
        << c.output << " / " << c.source << " / " << c.attempt;
  }
}

TEST(BatchUpscaleService, AStartResetsTheCountsAndReportsOfAReplacedRunChangeNothing) {
  const BatchUpscaleService service(nullptr);
  const std::string id = create(service, "/nonexistent/out");
  const BatchRun first = begin(service, id);
  EXPECT_EQ(first.job.status, BatchJobStatus::of(BatchJobState::Running));
  ASSERT_TRUE(service.set_total(first, 3).has_value());
  service.set_current_file(first, "001.png");
  service.record_image_done(first);
  service.record_image_failed(first);
  // A copy, so the values below stay as they were at this moment; after the restart `job` has to
  // be read again.
  BatchJob job = job_of(service.list_jobs(), id);
  EXPECT_EQ(job.total, 3u);
  // `processed` counts finished images whatever their outcome, so one done and one failed give 2
  // processed and 1 failed. The thread test relies on the same rule when it expects `failed` never
  // to exceed `processed`.
  EXPECT_EQ(job.processed, 2u);
  EXPECT_EQ(job.failed, 1u);
  EXPECT_EQ(job.current_file, "001.png");
  ASSERT_TRUE(job.started_at.has_value());

  ASSERT_TRUE(service.pause_job(id).has_value());
  // The pause reaches the worker through the flag in its `BatchRun`.
  EXPECT_TRUE(first.stop->load());
  const BatchRun second = begin(service, id);
  // Each start brings its own flag. With one shared flag, clearing it for the new run would also
  // tell the paused worker to carry on.
  EXPECT_FALSE(second.stop->load());
  EXPECT_GT(second.number, first.number);
  job = job_of(service.list_jobs(), id);
  // The counts are unsigned, so a sum of 0 shows that both were reset.
  EXPECT_EQ(job.processed + job.failed, 0u);
  EXPECT_FALSE(job.current_file.has_value());

  // The paused run finishes its image in hand after the new start.
  service.record_image_done(first);
  service.set_current_file(first, "002.png");
  service.fail_run(first, "late");
  // A replaced run gets a successful reply here, not an error, yet the job stays Running for the
  // second run. The caller must look inside the optional to learn whether its run really completed
  // the job, as is done below for `second`.
  ASSERT_TRUE(service.complete_run(first).has_value());
  job = job_of(service.list_jobs(), id);
  EXPECT_EQ(job.processed, 0u);
  EXPECT_EQ(job.status, BatchJobStatus::of(BatchJobState::Running));

  service.record_image_done(second);
  const auto completed = service.complete_run(second);
  // Two layers: the outer value says that the call worked, the inner one holds the finished job.
  ASSERT_TRUE(completed.has_value() && completed->has_value());
  EXPECT_EQ((*completed)->status, BatchJobStatus::of(BatchJobState::Completed));
  EXPECT_FALSE((*completed)->current_file.has_value());
  EXPECT_TRUE((*completed)->finished_at.has_value());

  // A failure turns a paused job Failed; only a cancelled one stays as it is.
  const std::string paused = job_in(service, BatchJobState::Pending);
  const BatchRun paused_run = begin(service, paused);
  ASSERT_TRUE(service.pause_job(paused).has_value());
  service.fail_run(paused_run, "VFS error: failed to list x: y");
  EXPECT_EQ(job_of(service.list_jobs(), paused).status,
            BatchJobStatus::failed("VFS error: failed to list x: y"));
  // Starting a Failed job is allowed, and the new status no longer carries the old failure text.
  const BatchRun restarted = begin(service, paused);
  EXPECT_EQ(restarted.job.status, BatchJobStatus::of(BatchJobState::Running));
  ASSERT_TRUE(service.cancel_job(paused).has_value());
  // Here the run is the latest one, so its number alone would let the report through. It is the
  // Cancelled state that makes the service ignore it.
  service.fail_run(restarted, "late");
  EXPECT_TRUE(restarted.stop->load());
  EXPECT_EQ(state_of(service, paused), BatchJobState::Cancelled);
}

// A job made for `folder` (free when it is made) that ran in it: the run wrote `names` there
// (created by the test), after `foreign` files appeared there that are not the job's.
BatchRun ran_in(const BatchUpscaleService& service, const fs::path& folder,
                const std::vector<std::string>& names, bool created_folder,
                const std::vector<std::string>& foreign = {}) {
  // Must come before the folder is made, because a folder already on disk would send the job to
  // another name. The expectation below stops a test from checking the wrong place.
  const std::string id = create(service, folder.string());
  EXPECT_EQ(job_of(service.list_jobs(), id).output_dir, folder.string());
  fs::create_directories(folder);
  for (const std::string& name : foreign) write_file(folder / name, "not the job's: " + name);
  const BatchRun run = begin(service, id);
  // Tells the service that the folder is the job's own. Without this report a cancel removes the
  // files but leaves the folder, even though this helper made it in both cases.
  if (created_folder) {
    EXPECT_TRUE(service.record_output_dir_created(run));
  }
  for (const std::string& name : names) {
    write_file(folder / name, "jpeg of " + name);
    // Each file is written first and reported after. True means that the run is still current and
    // the name is now on the list that a cancel works through.
    EXPECT_TRUE(service.record_output_written(run, name));
  }
  return run;
}

TEST(BatchUpscaleService, CancelDeletesOnlyWhatTheJobWrote) {
  TempDir tree;
  LogCapture log("warn");
  const BatchUpscaleService service(nullptr);

  // A folder that appeared before the run, holding the user's file and another program's.
  const fs::path shared = tree / "One (2x)";
  // Four files are in the folder by now, and only the two reported names may go. Clearing the
  // folder or matching on ".jpg" would take the foreign ones too.
  const BatchRun in_shared =
      ran_in(service, shared, {"001.jpg", "002.jpg"}, false, {"earlier.jpg", "mine.jpg"});
  ASSERT_TRUE(service.cancel_job(in_shared.job.id).has_value());
  EXPECT_THAT(names_in(shared), ElementsAre("earlier.jpg", "mine.jpg"));

  // A folder the job created goes with its files.
  const fs::path created = tree / "Two (2x)";
  const BatchRun in_created = ran_in(service, created, {"001.jpg"}, true);
  ASSERT_TRUE(service.cancel_job(in_created.job.id).has_value());
  EXPECT_FALSE(fs::exists(created));

  // A Pending job touches nothing, even one asked for a folder that holds files.
  const std::string pending = create(service, shared.string());
  ASSERT_TRUE(service.cancel_job(pending).has_value());
  EXPECT_THAT(names_in(shared), ElementsAre("earlier.jpg", "mine.jpg"));

  // A name replaced by a link: the link goes, what it names stays.
  const fs::path linked = tree / "Three (2x)";
  const BatchRun in_linked = ran_in(service, linked, {"001.jpg"}, true);
  write_file(tree / "elsewhere.jpg", "not the job's");
  // Swaps the written file for a link after it was reported, so the recorded name now leads
  // outside the folder.
  fs::remove(linked / "001.jpg");
  fs::create_symlink(tree / "elsewhere.jpg", linked / "001.jpg");
  ASSERT_TRUE(service.cancel_job(in_linked.job.id).has_value());
  EXPECT_FALSE(fs::exists(linked));
  EXPECT_EQ(read_file(tree / "elsewhere.jpg"), "not the job's");
  // None of the cancels so far counts as a failure, including the one that met a link. This also
  // makes the single line expected below belong to the last case alone.
  EXPECT_THAT(log.lines(), IsEmpty());

  // A name replaced by a folder with contents: a warning, the cancel still succeeds.
  const fs::path foldered = tree / "Four (2x)";
  // With 001.jpg turned into a folder, the cancel cannot remove that name but must still go on to
  // 002.jpg. The output folder then stays because it is not empty, and the one warning names the
  // entry that stood in the way.
  const BatchRun in_foldered = ran_in(service, foldered, {"001.jpg", "002.jpg"}, true);
  fs::remove(foldered / "001.jpg");
  fs::create_directory(foldered / "001.jpg");
  write_file(foldered / "001.jpg" / "inside", "kept");
  ASSERT_TRUE(service.cancel_job(in_foldered.job.id).has_value());
  EXPECT_EQ(state_of(service, in_foldered.job.id), BatchJobState::Cancelled);
  EXPECT_THAT(names_in(foldered), ElementsAre("001.jpg"));
  EXPECT_EQ(read_file(foldered / "001.jpg" / "inside"), "kept");
  EXPECT_THAT(log.lines(),
              ElementsAre(" WARN tolvane_core::services::batch_upscale_service: Failed to remove "
                          "output dir " +
                          foldered.string() + " on cancel: 001.jpg: Is a directory"));
}

// Covers the gap between a cancel and the moment the worker notices it. A report that arrives in
// this gap returns false, and the service removes what was reported at once, since no later cancel
// will do it.
TEST(BatchUpscaleService, AWriteReportedAfterTheCancelIsRemovedAgain) {
  TempDir tree;
  const BatchUpscaleService service(nullptr);
  const fs::path folder = tree / "One (2x)";
  const BatchRun run = ran_in(service, folder, {"001.jpg"}, true);
  ASSERT_TRUE(service.cancel_job(run.job.id).has_value());
  EXPECT_FALSE(fs::exists(folder));

  // The image in hand lands after the cancel, in a folder it makes again.
  fs::create_directory(folder);
  EXPECT_FALSE(service.record_output_dir_created(run));
  EXPECT_FALSE(fs::exists(folder));
  fs::create_directory(folder);
  write_file(folder / "002.jpg", "late");
  // The file goes first and then the emptied folder. The service still knows from the earlier
  // report that the folder was the job's own, although this is the second time it was made again.
  EXPECT_FALSE(service.record_output_written(run, "002.jpg"));
  EXPECT_FALSE(fs::exists(folder));

  // In a folder that was there before, only the late file goes.
  const fs::path shared = tree / "Two (2x)";
  // Passes false for the folder, so neither the cancel nor the late report may remove it.
  const BatchRun in_shared = ran_in(service, shared, {"001.jpg"}, false);
  write_file(shared / "mine.jpg", "the user's");
  ASSERT_TRUE(service.cancel_job(in_shared.job.id).has_value());
  write_file(shared / "002.jpg", "late");
  EXPECT_FALSE(service.record_output_written(in_shared, "002.jpg"));
  EXPECT_THAT(names_in(shared), ElementsAre("mine.jpg"));
}

TEST(BatchUpscaleNames, SanitizeTrimsAndReplacesTheReservedCharacters) {
  // Trimming covers the ideographic space U+3000 as well as the plain one, and a name with nothing
  // left becomes "Untitled" so that it is never empty. Nine characters are replaced one for one,
  // so "a<b" gives "a_b". A tab or control character inside the name is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"  One: Two? ", "One_ Two_"},
      {"   ", "Untitled"},
      {"\u3000 \u3000", "Untitled"},
      {"", "Untitled"},
      {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
      {"Tab\tinside\x01", "Tab\tinside\x01"},
      {"\u3000第1卷\u3000", "第1卷"},
  };
  for (const auto& [name, sanitized] : cases) EXPECT_EQ(sanitize_batch_name(name), sanitized);
}

TEST(BatchUpscaleNames, OutputFoldersAndFiles) {
  // Without an output root the result is the source path plus " (2x)". An archive keeps its
  // extension, so One and One.cbz side by side get different folders.
  EXPECT_EQ(batch_output_name("/c/One", "One", std::nullopt), "/c/One (2x)");
  EXPECT_EQ(batch_output_name("/c/One.cbz", "One", std::nullopt), "/c/One.cbz (2x)");
  EXPECT_EQ(batch_output_name("D:\\Comics\\One", "One", std::nullopt), "D:\\Comics\\One (2x)");
  // With a root, only the sanitized comic name is used and the source path plays no part. The join
  // is a "/" even after a Windows root, as the next case shows.
  EXPECT_EQ(batch_output_name("smb://u:p@h/s/One", "One/Two", "/out"), "/out/One_Two (2x)");
  EXPECT_EQ(batch_output_name("/c/One", " One ", "E:\\Out"), "E:\\Out/One (2x)");

  // The part after the last dot is replaced, but a name whose only dot leads it counts as having
  // no extension, so ".cover" gains ".jpg" whole. ".." is also taken whole, while "..." loses its
  // last dot first; both end up as "...jpg".
  const std::pair<std::string, std::string> files[] = {
      {"001.PNG", "001.jpg"},    {"page.tar.gz", "page.tar.jpg"},
      {".cover", ".cover.jpg"},  {"plain", "plain.jpg"},
      {"..", "...jpg"},          {".", "..jpg"},
      {"a.", "a.jpg"},           {"...", "...jpg"},
      {"封面.webp", "封面.jpg"},
  };
  for (const auto& [name, output] : files) EXPECT_EQ(batch_output_file_name(name), output) << name;
}

TEST(BatchUpscaleNames, ImagesByTheirExtensionInAnyCase) {
  using domain::vfs::VfsUri;
  // The entry inside an archive decides, not the archive: "zip:local:/c.cbz!/d/x.webp" is an image
  // through x.webp.
  for (const char* yes :
       {"local:/c/A.JPG", "local:/c/b.Tiff", "zip:local:/c.cbz!/d/x.webp", "local:/c/e.jpeg",
        "local:/c/f.gif", "local:/c/g.bmp", "local:/c/h.png", "local:/c/i.tif"}) {
    EXPECT_TRUE(is_batch_image(*VfsUri::parse(yes))) << yes;
  }
  // Only the last extension counts, so e.png.txt is out, and "png" without a dot is no extension.
  // The roots have no file name at all and must give false too.
  for (const char* no : {"local:/c/c.jpe", "local:/c/d.avif", "local:/c/e.png.txt", "local:/",
                         "zip:local:/c.cbz!/", "local:/c/png"}) {
    EXPECT_FALSE(is_batch_image(*VfsUri::parse(no))) << no;
  }
}

// Eight threads mix every operation on shared jobs; run under ThreadSanitizer too (make
// test-tsan).
TEST(BatchUpscaleService, EightThreadsMixingEveryOperationFinish) {
  TempDir tree;
  const BatchUpscaleService service(nullptr);
  std::vector<std::string> ids;
  // All jobs ask for the same folder, so the choice of a free name runs against a growing list.
  // The ids stay in `ids` after a job is removed, which makes later calls meet unknown ids as
  // well.
  for (int i = 0; i < 16; ++i) ids.push_back(create(service, (tree / "out").string()));
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while threads start. The rest is shared
    // by reference and outlives the threads through the joins below; `ids` needs no lock since it
    // is only read from here on.
    threads.emplace_back([&, t] {
      // A generator per thread avoids sharing one, and the fixed seeds repeat each thread's
      // sequence of draws, though not the way the threads interleave.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 2000; ++i) {
        const std::string& id = ids[random() % ids.size()];
        // Values 5 to 8 fall to the default, so about four in nine steps read the list while
        // others change it.
        switch (random() % 9) {
          case 0:
            // Another thread may pause, cancel or remove the job at any point after this start, so
            // the reports below also arrive for runs that are no longer current. The results are
            // ignored because either answer is right.
            if (auto run = service.begin_run(id)) {
              (void)service.set_total(*run, 10);
              service.set_current_file(*run, "001.png");
              service.record_image_done(*run);
              service.record_image_failed(*run);
              (void)service.record_output_written(*run, "missing.jpg");
              if (random() % 2 == 0) {
                (void)service.complete_run(*run);
              } else {
                service.fail_run(*run, "failed");
              }
            }
            break;
          case 1:
            (void)service.pause_job(id);
            break;
          case 2:
            (void)service.cancel_job(id);
            break;
          case 3:
            (void)service.remove_job(id);
            break;
          // The new ids are not added to `ids`, so these jobs are never started or removed and
          // only lengthen the list.
          case 4:
            // New jobs join the mix, the list kept short enough for ThreadSanitizer's pace.
            if (service.list_jobs().size() < 32) {
              (void)service.create_job("New", "Shelf", "/c/New", BatchInputKind::Local,
                                       (tree / "new").string(), 1);
            }
            break;
          default:
            for (const BatchJob& job : service.list_jobs()) {
              // Must hold in every snapshot, so a failed image has to raise both counts in one
              // step; a reader between two separate steps could see them out of order.
              EXPECT_LE(job.failed, job.processed);
            }
        }
      }
      done.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(done.load(), 8);
  // The runs reported a file name but wrote nothing, so neither the starts nor the cancels may
  // have made the folder.
  EXPECT_FALSE(fs::exists(tree / "out"));
}

}  // namespace
}  // namespace tolvane::core::services
