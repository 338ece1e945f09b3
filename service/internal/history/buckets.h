#pragma once
// The time buckets of the history's charts in the machine's local time zone.

#include <cstdint>
#include <vector>

#include "uicommunicator/interfaces.h"

namespace velnord::history {

// The bucket boundaries of `range` around `now` (unix seconds), oldest first: n + 1 values for n
// buckets, the last one the end of today. "day": every hour from today's local midnight to the
// next (23 or 25 buckets on a daylight-saving day; the last one shorter where a zone shifts by
// half an hour); "week"/"month": the local midnights of the last 7/30 days, today included. The
// time zone is read afresh (tzset) at every call, so a change of the machine's zone shows at once.
std::vector<std::int64_t> BucketBounds(uicommunicator::HistoryRange range, std::int64_t now);

} // namespace velnord::history
