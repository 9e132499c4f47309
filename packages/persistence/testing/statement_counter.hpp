#pragma once

// Test support: counts the SQL statements the test process runs, per connection, so that a test
// can say "this call ran 2 statements" or "300 idle frames ran none".
//
// `install` registers an SQLite auto extension: every connection opened after it (by any code,
// on any thread) gets a statement trace that counts each statement run (each first step after a
// prepare or reset; the statements of triggers are not counted apart). Connections opened before
// it are not counted. Installed once for the process; further calls do nothing. Counts are
// readable from any thread while statements run.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::persistence::testing {

class StatementCounter {
 public:
  struct Connection {
    // The database file of its main schema; empty for a memory database.
    std::string file;
    std::uint64_t statements = 0;
  };

  static void install() {
    static const bool installed = [] {
      // SQLite declares the entry point without its arguments.
      return sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_open)) == SQLITE_OK;
    }();
    (void)installed;
  }

  // Every counted connection, in the order opened (closed ones included).
  [[nodiscard]] static std::vector<Connection> connections() {
    State& state = shared();
    std::lock_guard lock(state.mutex);
    std::vector<Connection> all;
    for (const Counted& counted : state.connections) {
      all.push_back({counted.file, counted.statements.load(std::memory_order_relaxed)});
    }
    return all;
  }

  // The statements of every counted connection to `file` together.
  [[nodiscard]] static std::uint64_t statements_on(const std::filesystem::path& file) {
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(file);
    std::uint64_t total = 0;
    for (const Connection& connection : connections()) {
      if (!connection.file.empty() && std::filesystem::weakly_canonical(connection.file) == wanted) {
        total += connection.statements;
      }
    }
    return total;
  }

  // The statements of every counted connection together.
  [[nodiscard]] static std::uint64_t total() {
    std::uint64_t sum = 0;
    for (const Connection& connection : connections()) sum += connection.statements;
    return sum;
  }

 private:
  struct Counted {
    std::string file;
    std::atomic<std::uint64_t> statements{0};
  };
  struct State {
    std::mutex mutex;
    // Never shrinks: each trace keeps a pointer to its entry.
    std::deque<Counted> connections;
  };

  static State& shared() {
    // Never destroyed: connections may run statements while the process exits.
    static State* const state = new State;
    return *state;
  }

  static int on_statement(unsigned type, void* context, void*, void* sql) {
    // A trigger's statements come as "-- " comments inside the statement that fired them.
    const char* text = static_cast<const char*>(sql);
    if (type == SQLITE_TRACE_STMT && !(text != nullptr && text[0] == '-' && text[1] == '-')) {
      static_cast<Counted*>(context)->statements.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
  }

  static int on_open(sqlite3* db, const char**, const sqlite3_api_routines*) {
    State& state = shared();
    Counted* counted = nullptr;
    {
      std::lock_guard lock(state.mutex);
      counted = &state.connections.emplace_back();
      const char* file = sqlite3_db_filename(db, "main");
      if (file != nullptr) counted->file = file;
    }
    return sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, counted);
  }
};

}  // namespace tolvane::persistence::testing
