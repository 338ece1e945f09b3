#pragma once
// A socket under a deadline: a timer closes it when the deadline passes, which ends the operation
// under way (or the next one) with an error, and the exchange reports the step as timed out.

#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <fmt/format.h>

#include "util/result.h"

namespace velnord::dns {

// Shared with the timer's handler, which may run after the exchange has ended.
template <typename Socket>
struct DeadlineSocket {
    explicit DeadlineSocket(const boost::asio::any_io_executor& executor) : socket(executor) {}
    Socket socket;
    bool timedOut = false;
};

// Closes `timed`'s socket when `timer` expires; a cancelled or destroyed timer does nothing.
template <typename Socket>
void CloseAtExpiry(boost::asio::steady_timer& timer, const std::shared_ptr<DeadlineSocket<Socket>>& timed)
{
    timer.async_wait([timed](const boost::system::error_code& ec) {
        if (ec) return;
        timed->timedOut = true;
        boost::system::error_code ignored;
        timed->socket.close(ignored);
    });
}

// "<step> timed out" when the deadline ended the step, else "<step>: <cause>".
inline Error StepError(std::string_view step, const boost::system::error_code& ec, bool timedOut)
{
    if (timedOut) return Error(fmt::format("{} timed out", step));
    return Error(fmt::format("{}: {}", step, ec.message()));
}

} // namespace velnord::dns
