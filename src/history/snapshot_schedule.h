// The snapshot scheduler: after a holdings or profit-and-loss refresh, records
// the last US session's snapshot when, on the local clock, that session has
// closed and the next has not opened yet.
#pragma once

#include <optional>
#include <string>

#include "base/dates.h"
#include "base/services.h"

namespace marrowfen {

// US daylight saving as the scheduler counts it for year y: from the second
// Sunday of March to the first Sunday of November, both Sundays outside.
bool inside_dst_window(Date business_date, int year);

// The business date whose snapshot is due at `now`, or nothing.
std::optional<Date> snapshot_due(const DateTime& now);

class SnapshotSchedule {
 public:
  explicit SnapshotSchedule(const Services& s) : services_(s) {}
  // sheet_name: "保有株管理" (asset history) or "損益管理" (position history).
  void run(const std::string& sheet_name);

 private:
  Services services_;
};

}  // namespace marrowfen
