/*
 * Puts new batch jobs into their starting state and answers two questions about a status: whether
 * the job is over, and what its state is called.
 */
#include "domain/entities/batch_job.hpp"

#include <utility>

#include "domain/entities/uuid.hpp"

namespace tolvane::domain::entities {

// Pending, running and paused jobs are not over. A state added to the enum counts as not over
// until it is listed here.
bool BatchJobStatus::is_terminal() const noexcept {
  return state == BatchJobState::Completed || state == BatchJobState::Failed ||
         state == BatchJobState::Cancelled;
}

// The views point to string literals, so they stay valid after the status is gone.
std::string_view BatchJobStatus::debug_text() const noexcept {
  switch (state) {
    case BatchJobState::Pending:
      return "Pending";
    case BatchJobState::Running:
      return "Running";
    case BatchJobState::Paused:
      return "Paused";
    case BatchJobState::Completed:
      return "Completed";
    case BatchJobState::Failed:
      return "Failed";
    case BatchJobState::Cancelled:
      return "Cancelled";
  }
  // Reached only when `state` holds a value outside the listed enumerators.
  return "Unknown";
}

// Zero counters, no current file and no start or finish time go together with the pending status.
// Designated initializers must keep the order in which the members are declared.
BatchJob BatchJob::create(std::string comic_name, std::string source_name, std::string input,
                          BatchInputKind input_kind, std::string output_dir,
                          std::uint8_t strategy) {
  return BatchJob{.id = new_uuid_v4(),
                  .comic_name = std::move(comic_name),
                  .source_name = std::move(source_name),
                  .input = std::move(input),
                  .input_kind = input_kind,
                  .output_dir = std::move(output_dir),
                  .strategy = strategy,
                  .status = BatchJobStatus::of(BatchJobState::Pending),
                  .total = 0,
                  .processed = 0,
                  .failed = 0,
                  .current_file = std::nullopt,
                  .created_at = utc_now(),
                  .started_at = std::nullopt,
                  .finished_at = std::nullopt};
}

}  // namespace tolvane::domain::entities
