#include "history/buckets.h"

#include <ctime>

namespace velnord::history {

namespace {

// The local midnight `daysBack` days before the day of `now`.
std::int64_t localMidnight(std::int64_t now, int daysBack)
{
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_mday -= daysBack;
    tm.tm_isdst = -1; // let the zone decide: the day may start in summer or in winter time
    return static_cast<std::int64_t>(std::mktime(&tm));
}

} // namespace

std::vector<std::int64_t> BucketBounds(uicommunicator::HistoryRange range, std::int64_t now)
{
    ::tzset();
    std::vector<std::int64_t> bounds;
    const std::int64_t end = localMidnight(now, -1);
    if (range == uicommunicator::HistoryRange::Day) {
        for (std::int64_t t = localMidnight(now, 0); t < end; t += 3600) bounds.push_back(t);
    } else {
        const int days = range == uicommunicator::HistoryRange::Week ? 7 : 30;
        for (int back = days - 1; back >= 0; --back) bounds.push_back(localMidnight(now, back));
    }
    bounds.push_back(end);
    return bounds;
}

} // namespace velnord::history
