#pragma once
// The service's DNS server: one UDP socket, one coroutine per datagram. A query whose names match
// a split-DNS rule goes unchanged to that rule's servers; every other query goes over DNSCrypt to
// the filtering resolver with the filter byte (option 19) and the continent mask (option 20).
// Each resolved query is counted, logged, published as a "resolve" event and answered from the
// listening socket; a query that cannot be resolved gets no reply at all.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "dns/message.h"
#include "dnscrypt/upstream.h"
#include "events/events.h"
#include "log/log.h"
#include "proxy/extradns.h"
#include "proxy/interfaces.h"
#include "util/result.h"

namespace velnord::proxy {

// Receive buffers, recycled instead of allocated per datagram. DNS thread only.
class BufferPool {
public:
    static constexpr std::size_t kBufferSize = 2048;
    using Buffer = std::array<std::uint8_t, kBufferSize>;

    std::unique_ptr<Buffer> Take();
    void Give(std::unique_ptr<Buffer> buffer);
    std::size_t Idle() const { return m_free.size(); }

private:
    std::vector<std::unique_ptr<Buffer>> m_free;
};

class Proxy : public std::enable_shared_from_this<Proxy> {
public:
    // Settings fixed by the service; tests shorten them or move the split-DNS port off 53.
    struct Options {
        std::chrono::milliseconds queryTimeout{30000};    // bounds the split-DNS wait of one query
        std::chrono::milliseconds dnsCryptTimeout{500};   // one DNSCrypt exchange
        std::uint16_t extraDnsPort = 53;                  // port of every split-DNS server
    };

    // Binds a UDP socket to `listenAddress` ("127.0.0.1:53", "[::1]:5300") on `ioc`; the address
    // or bind failure is returned. Subscribes to configuration changes (never unsubscribed): on each
    // change the per-rule counters of removed rules are cleared and the rules recompiled.
    // The references must outlive the proxy.
    static Result<std::shared_ptr<Proxy>> New(boost::asio::io_context& ioc, const std::string& listenAddress,
                                              IConfigurator& configurator, IStatisticCollector& statisticCollector,
                                              events::EventsPublisher& eventsPublisher);
    static Result<std::shared_ptr<Proxy>> New(boost::asio::io_context& ioc, const std::string& listenAddress,
                                              IConfigurator& configurator, IStatisticCollector& statisticCollector,
                                              events::EventsPublisher& eventsPublisher, Options options);

    // Starts the receive loop on the io_context (logs "Listening for DNS queries"); returns at once.
    // The loop ends when the socket is closed (Stop) or the io_context stops.
    void Run();
    // Stops receiving; queries in flight still run to their end and send their replies. The
    // socket closes with the proxy. Safe from any thread.
    void Stop();
    // Queries received and not yet finished (answered, failed or dropped). Any thread.
    std::size_t InFlight() const { return m_inFlight.load(); }

    boost::asio::ip::udp::endpoint LocalEndpoint() const;

    Proxy(boost::asio::io_context& ioc, boost::asio::ip::udp::socket socket, IConfigurator& configurator,
          IStatisticCollector& statisticCollector, events::EventsPublisher& eventsPublisher, Options options);

private:
    boost::asio::awaitable<void> receiveLoop();
    // One datagram, from receipt to reply. Never throws for any input.
    boost::asio::awaitable<void> handleQuery(boost::asio::ip::udp::endpoint sender, std::span<const std::uint8_t> request);
    // The filtered route: builds the query with options 19/20, exchanges it with the filtering
    // resolver and returns its reply bytes unchanged after counting the block reasons.
    boost::asio::awaitable<Result<std::vector<std::uint8_t>>> resolveByDNSCrypt(std::span<const std::uint8_t> request);

    boost::asio::io_context& m_ioc;
    boost::asio::ip::udp::socket m_conn;
    IConfigurator& m_configurator;
    log::Logger m_logger;
    IStatisticCollector& m_statisticCollector;
    ExtraDNSConnectionController m_extraDNS;
    dnscrypt::Upstream m_dnsCrypt;  // dials, caches and exchanges concurrently; no lock of ours
    events::EventsPublisher& m_eventsPublisher;
    Options m_options;
    RuleCache m_rules;
    BufferPool m_buffers;
    std::atomic<std::size_t> m_inFlight{0};
    std::atomic<bool> m_stopping{false};
};

namespace detail {
// "&{Domain:<pattern> DnsServers:[<a> <b>]}": how a rule appears in the log.
std::string ruleText(const structs::ExtraDnsServer& rule);
// "127.0.0.1:5300", "[::1]:5300".
std::string endpointText(const boost::asio::ip::udp::endpoint& endpoint);
// Counts a blocked reply (first answer HINFO) and its reasons from the first additional record's
// options 19 and 20; logs replies whose reasons cannot be read.
void analyzeDNSCryptResponse(const dns::ReplyInfo& reply, std::span<const std::uint8_t> replyBytes,
                             IStatisticCollector& statistic, const log::Logger& logger);
}  // namespace detail

}  // namespace velnord::proxy
