#pragma once

// A blocking job with a join handle, for callers that must be able to stop waiting for it.

#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>

#include "platform/runtime/join_handle.hpp"
#include "platform/runtime/runtime.hpp"

namespace tolvane::platform::runtime {

// Queues `job` on the blocking pool of `runtime` and hands back its handle, as if a task awaiting
// spawn_blocking had been spawned, but without that task: the joiner is resumed straight from the
// blocking thread, two thread hops fewer per job. A join that is cancelled stops waiting at once
// while the job runs to its end (its result dropped); cancel() cannot stop the job. A job that
// throws, or one dropped at shutdown, gives a TaskError. Any thread.
template <class F>
JoinHandle<std::invoke_result_t<F>> spawn_blocking_joinable(
    Runtime& runtime, F job, std::source_location where = std::source_location::current()) {
  using R = std::invoke_result_t<F>;
  // No strand and no parking lot: there is no task to cancel, and a joiner parks in the lot of
  // its own runtime.
  auto state = std::make_shared<internal::JoinState<R>>(asio::any_io_executor{}, nullptr);
  // Completes the handle when the job is dropped unrun (shutdown); after the job, a no-op.
  struct AbandonGuard {
    std::shared_ptr<internal::JoinState<R>> state;
    ~AbandonGuard() { state->complete(std::unexpected(TaskError{"task abandoned"})); }
  };
  (void)runtime.submit_blocking([guard = std::make_shared<AbandonGuard>(state),
                                 job = std::optional<F>(std::move(job)), where]() mutable {
    auto result = internal::invoke_catching<R>(*job, where);
    // What the job captured is released before its joiner resumes, not after.
    job.reset();
    guard->state->complete(std::move(result));
  });
  return JoinHandle<R>(std::move(state));
}

}  // namespace tolvane::platform::runtime
