#pragma once

// Test support: one field of every record of a list, in the list's order, to compare with an
// expected list.

#include <vector>

namespace tolvane::platform::testing {

template <class Record, class Field>
std::vector<Field> field_values(const std::vector<Record>& records, Field Record::*field) {
  std::vector<Field> values;
  values.reserve(records.size());
  for (const Record& record : records) values.push_back(record.*field);
  return values;
}

}  // namespace tolvane::platform::testing
