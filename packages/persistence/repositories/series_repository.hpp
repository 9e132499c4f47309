#pragma once

#include <expected>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "domain/entities/series.hpp"
#include "persistence/database/database.hpp"
#include "persistence/result.hpp"

namespace tolvane::persistence::repositories {

// The series of the library (`series`), their members (`series_comics`) and the decisions kept
// per series name and comic (`series_decisions`). Implementations may be called from any
// thread; each call blocks on the database lock for its own run.
//
// Lists give an empty list on failure and log it; lookups give none or false. try_get_comic_ids
// tells a failed read from an empty series, for callers that delete a series left empty.
// Writes give success or "Failed to ...: " with SQLite's message (the lock's text unchanged).
class SeriesRepository {
 public:
  virtual ~SeriesRepository() = default;

  // By name in byte order ("Zeta" before "alpha"); equal names in no defined order.
  [[nodiscard]] virtual std::vector<domain::entities::Series> get_all() const = 0;
  [[nodiscard]] virtual std::optional<domain::entities::Series> get_by_id(
      const std::string& id) const = 0;
  // A new series (new id, now in whole seconds); names need not be unique.
  // "Failed to create series: {}".
  [[nodiscard]] virtual Result<domain::entities::Series> create(const std::string& name) const = 0;
  // Its members go with it; the decisions about its name stay. "Failed to delete series: {}".
  [[nodiscard]] virtual Result<void> delete_series(const std::string& id) const = 0;
  // "Failed to update series name: {}".
  [[nodiscard]] virtual Result<void> rename(const std::string& id,
                                            const std::string& name) const = 0;
  // The member comic ids by sort order (ties in no defined order).
  [[nodiscard]] virtual std::vector<std::string> get_comic_ids(
      const std::string& series_id) const = 0;
  // Every series' member ids by sort order (ties in no defined order), in one read; a series
  // without members has no entry.
  [[nodiscard]] virtual std::unordered_map<std::string, std::vector<std::string>> get_memberships()
      const = 0;
  // As get_comic_ids, but a failed read, and a member row that cannot be read, is an error
  // text: only an empty list means an empty series.
  [[nodiscard]] virtual Result<std::vector<std::string>> try_get_comic_ids(
      const std::string& series_id) const = 0;
  // A pair already stored stays as it is; an unknown series or comic fails with SQLite's
  // foreign-key message. "Failed to add comic to series: {}".
  [[nodiscard]] virtual Result<void> add_comic(const std::string& series_id,
                                               const std::string& comic_id) const = 0;
  // "Failed to remove comic from series: {}".
  [[nodiscard]] virtual Result<void> remove_comic(const std::string& series_id,
                                                  const std::string& comic_id) const = 0;
  // The series holding the comic, in no defined order.
  [[nodiscard]] virtual std::vector<std::string> get_series_for_comic(
      const std::string& comic_id) const = 0;
  // Every decision, in no defined order; a decision about a name as a whole has no comic id.
  [[nodiscard]] virtual std::vector<domain::entities::SeriesDecision> get_decisions() const = 0;
  // Replaces the decision with the same name and comic id. "Failed to add decision: {}".
  [[nodiscard]] virtual Result<void> add_decision(
      const domain::entities::SeriesDecision& decision) const = 0;
  // Whether a decision is stored for the name and comic (none: the name as a whole).
  [[nodiscard]] virtual bool has_decision(const std::string& series_name,
                                          const std::optional<std::string>& comic_id) const = 0;
};

// SeriesRepository over the shared database; holds a copy of the handle and nothing else.
class SqliteSeriesRepository final : public SeriesRepository {
 public:
  explicit SqliteSeriesRepository(database::Database database) : database_(std::move(database)) {}

  [[nodiscard]] std::vector<domain::entities::Series> get_all() const override;
  [[nodiscard]] std::optional<domain::entities::Series> get_by_id(
      const std::string& id) const override;
  [[nodiscard]] Result<domain::entities::Series> create(const std::string& name) const override;
  [[nodiscard]] Result<void> delete_series(const std::string& id) const override;
  [[nodiscard]] Result<void> rename(const std::string& id, const std::string& name) const override;
  [[nodiscard]] std::vector<std::string> get_comic_ids(const std::string& series_id) const override;
  [[nodiscard]] std::unordered_map<std::string, std::vector<std::string>> get_memberships()
      const override;
  [[nodiscard]] Result<std::vector<std::string>> try_get_comic_ids(
      const std::string& series_id) const override;
  [[nodiscard]] Result<void> add_comic(const std::string& series_id,
                                       const std::string& comic_id) const override;
  [[nodiscard]] Result<void> remove_comic(const std::string& series_id,
                                          const std::string& comic_id) const override;
  [[nodiscard]] std::vector<std::string> get_series_for_comic(
      const std::string& comic_id) const override;
  [[nodiscard]] std::vector<domain::entities::SeriesDecision> get_decisions() const override;
  [[nodiscard]] Result<void> add_decision(
      const domain::entities::SeriesDecision& decision) const override;
  [[nodiscard]] bool has_decision(const std::string& series_name,
                                  const std::optional<std::string>& comic_id) const override;

 private:
  database::Database database_;
};

}  // namespace tolvane::persistence::repositories
