#pragma once

// `BatchJob`: one batch-upscale job, which enlarges every page image of one comic and writes the
// results into a folder. Jobs live in memory only: nothing of them is stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/entities/utc_time.hpp"

namespace tolvane::domain::entities {

// Where a job's input lies. Any value other than Local is read as the text of a VFS URI.
enum class BatchInputKind : std::uint8_t {
  // An operating-system path: a comic of a local or single-file source.
  Local = 0,
  // A comic of an SMB, WebDAV or FTP source.
  Remote = 2,
};

enum class BatchJobState : std::uint8_t { Pending, Running, Paused, Completed, Failed, Cancelled };

// A job's state; a failed one carries the display text of the error that failed its run.
struct BatchJobStatus {
  BatchJobState state = BatchJobState::Pending;
  // Only for Failed.
  std::string error;

  [[nodiscard]] static BatchJobStatus of(BatchJobState state) { return {state, {}}; }
  [[nodiscard]] static BatchJobStatus failed(std::string error) {
    return {BatchJobState::Failed, std::move(error)};
  }

  // Completed, Failed and Cancelled.
  [[nodiscard]] bool is_terminal() const noexcept;
  // The state's name ("Running"), as messages show it.
  [[nodiscard]] std::string_view debug_text() const noexcept;

  friend bool operator==(const BatchJobStatus&, const BatchJobStatus&) = default;
};

struct BatchJob {
  std::string id;
  std::string comic_name;
  // The name of the comic's source, shown beside the comic's: comics of one name from several
  // sources are told apart by it.
  std::string source_name;
  // An operating-system path for Local inputs, else a VFS URI text (which may hold credentials:
  // show and log only its redacted form).
  std::string input;
  BatchInputKind input_kind = BatchInputKind::Local;
  std::string output_dir;
  // The `UpscaleStrategy` discriminant, 0 to 4.
  std::uint8_t strategy = 0;
  BatchJobStatus status;
  // Images the latest run found in the input; 0 until a run has listed it.
  std::uint32_t total = 0;
  // Images the latest run handled, succeeded or failed.
  std::uint32_t processed = 0;
  // Those of `processed` that failed.
  std::uint32_t failed = 0;
  // The file name of the image in hand or handled last; none for a new job and after a run that
  // completed.
  std::optional<std::string> current_file;
  UtcDateTime created_at{};
  std::optional<UtcDateTime> started_at;
  std::optional<UtcDateTime> finished_at;

  // A new id, Pending, counters 0, made now.
  [[nodiscard]] static BatchJob create(std::string comic_name, std::string source_name,
                                       std::string input, BatchInputKind input_kind,
                                       std::string output_dir, std::uint8_t strategy);

  friend bool operator==(const BatchJob&, const BatchJob&) = default;
};

}  // namespace tolvane::domain::entities
