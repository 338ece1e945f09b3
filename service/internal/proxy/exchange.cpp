/*
 * Puts two ways of sending a DNS query behind one callback interface, and turns that callback into
 * a result a coroutine can await. The plain adapter passes each request on to a controller it
 * holds by reference; the DNSCrypt one spawns a coroutine per request. Ask starts an exchange and
 * sleeps on a timer that the callback cancels. Coroutine and callback share that state on the
 * heap, so it lasts until both have let go of it.
 */
#include "proxy/exchange.h"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dnscrypt/upstream.h"
#include "log/log.h"
#include "proxy/extradns.h"

namespace velnord::proxy {

namespace {

class PlainDnsUpstream final : public IUpstream {
public:
    explicit PlainDnsUpstream(ExtraDNSConnectionController& controller) : m_controller(controller) {}

    bool Exchange(const UpstreamRequest& request, Done done) override
    {
        return m_controller.Start(request.servers, request.message, request.deadline, std::move(done),
                                  request.wholeOverTcp, request.parsed);
    }

private:
    ExtraDNSConnectionController& m_controller;
};

// Must be owned by a shared_ptr, as the factory below arranges, because Exchange calls
// shared_from_this().
class DnsCryptUpstream final : public IUpstream, public std::enable_shared_from_this<DnsCryptUpstream> {
public:
    DnsCryptUpstream(boost::asio::any_io_executor executor, std::chrono::milliseconds timeout,
                     std::function<std::string()> stamp, std::string label)
        : m_executor(executor), m_upstream(executor, timeout), m_stamp(std::move(stamp)), m_label(std::move(label))
    {
    }

    // The message is copied because the request's span need not outlive this call. Upstream,
    // message and callback travel as coroutine parameters, which live in the coroutine's frame,
    // not as lambda captures, which would die with the temporary lambda.
    bool Exchange(const UpstreamRequest& request, Done done) override
    {
        // The exchange keeps this upstream alive until `done` ran.
        boost::asio::co_spawn(
            m_executor,
            [](std::shared_ptr<DnsCryptUpstream> self, std::vector<std::uint8_t> message,
               Done finished) -> boost::asio::awaitable<void> {
                // No lock of ours around the exchange: Upstream runs exchanges concurrently and
                // shares dials.
                auto reply = co_await self->m_upstream.Exchange(self->m_stamp(), message);
                if (!reply) {
                    if (reply.GetError().Code() == dnscrypt::UpstreamErrc::DialFailed)
                        finished(reply.GetError());
                    else
                        finished(reply.GetError().Wrap("exchange dns crypt"));
                    co_return;
                }
                finished(UpstreamReply{std::move(*reply), self->m_label});
            }(shared_from_this(), std::vector<std::uint8_t>(request.message.begin(), request.message.end()),
                          std::move(done)),
            log::LogEscaped(log::Root(), "dnscrypt exchange"));
        // Never refuses: a failed exchange is reported through `done`.
        return true;
    }

private:
    boost::asio::any_io_executor m_executor;
    dnscrypt::Upstream m_upstream;
    std::function<std::string()> m_stamp;
    std::string m_label;
};

} // namespace

boost::asio::awaitable<Result<UpstreamReply>> Ask(IUpstream& upstream, UpstreamRequest request,
                                                  boost::asio::any_io_executor executor, const char* dropped,
                                                  const char* abandoned)
{
    struct Wait {
        // Set to the largest time point, so that in practice only a cancel ends the wait, not the
        // clock.
        explicit Wait(const boost::asio::any_io_executor& ex) : wake(ex, boost::asio::steady_timer::time_point::max()) {}
        boost::asio::steady_timer wake;
        std::optional<Result<UpstreamReply>> outcome;
    };
    auto wait = std::make_shared<Wait>(executor);
    const bool started = upstream.Exchange(request, [wait](Result<UpstreamReply> outcome) {
        // The outcome is stored before the wake-up, since Ask looks for it as soon as its wait
        // ends.
        wait->outcome.emplace(std::move(outcome));
        wait->wake.cancel();
    });
    if (!started) co_return Error(dropped);
    // The callback may already have run inside Exchange. Its cancel then found nobody waiting, and
    // a wait begun now would not be woken, so the outcome is checked first. as_tuple hands over
    // the cancel's error code as a value instead of throwing it.
    if (!wait->outcome) (void)co_await wait->wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!wait->outcome) co_return Error(abandoned);
    co_return std::move(*wait->outcome);
}

std::shared_ptr<IUpstream> MakePlainDnsUpstream(ExtraDNSConnectionController& controller)
{
    return std::make_shared<PlainDnsUpstream>(controller);
}

std::shared_ptr<IUpstream> MakeDnsCryptUpstream(boost::asio::any_io_executor executor,
                                                std::chrono::milliseconds timeout, std::function<std::string()> stamp,
                                                std::string label)
{
    return std::make_shared<DnsCryptUpstream>(std::move(executor), timeout, std::move(stamp), std::move(label));
}

} // namespace velnord::proxy
