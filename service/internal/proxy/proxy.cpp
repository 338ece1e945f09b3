#include "proxy/proxy.h"

#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "constants/continents.h"
#include "util/hostport.h"

namespace velnord::proxy {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::udp;

namespace {

constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);
constexpr const char* kOwnServerLabel = "VelnorDNS";

Result<udp::endpoint> resolveListenAddress(asio::io_context& ioc, const std::string& address)
{
    auto parts = util::SplitHostPort(address);
    if (!parts) return parts.GetError();
    const auto& [host, port] = *parts;
    boost::system::error_code ec;
    udp::resolver resolver(ioc);
    // Runs once at start, before the system DNS points at us, so a blocking lookup is acceptable.
    const auto results = resolver.resolve(host.empty() ? "0.0.0.0" : host, port,
                                          udp::resolver::passive | udp::resolver::address_configured, ec);
    if (ec || results.empty())
        return Error("lookup " + address + ": " + (ec ? ec.message() : std::string("no such host")));
    return *util::ChooseListenEndpoint(results);
}

}  // namespace

namespace detail {

std::string ruleText(const structs::ExtraDnsServer& rule)
{
    std::string text = "&{Domain:" + rule.Domain + " DnsServers:[";
    for (std::size_t i = 0; i < rule.DnsServers.size(); ++i) {
        if (i > 0) text += ' ';
        text += rule.DnsServers[i];
    }
    return text + "]}";
}

std::string endpointText(const udp::endpoint& endpoint)
{
    const auto address = endpoint.address();
    if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    // Written by hand: it runs for every query, and inet_ntop goes through sprintf.
    const auto bytes = address.to_v4().to_bytes();
    char text[24];
    char* out = text;
    const auto put = [&out](unsigned value) {
        if (value >= 10000) *out++ = static_cast<char>('0' + value / 10000);
        if (value >= 1000) *out++ = static_cast<char>('0' + value / 1000 % 10);
        if (value >= 100) *out++ = static_cast<char>('0' + value / 100 % 10);
        if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
        *out++ = static_cast<char>('0' + value % 10);
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        put(bytes[i]);
        *out++ = i + 1 < bytes.size() ? '.' : ':';
    }
    put(endpoint.port());
    return std::string(text, out);
}

}  // namespace detail

std::unique_ptr<BufferPool::Buffer> BufferPool::Take()
{
    if (m_free.empty()) return std::make_unique<Buffer>();
    auto buffer = std::move(m_free.back());
    m_free.pop_back();
    return buffer;
}

void BufferPool::Give(std::unique_ptr<Buffer> buffer)
{
    // Keep at most what a burst needed; a few hundred idle buffers are under a megabyte.
    if (m_free.size() < 512) m_free.push_back(std::move(buffer));
}

Proxy::Proxy(asio::io_context& ioc, udp::socket socket, IConfigurator& configurator,
             IStatisticCollector& statisticCollector, events::EventsPublisher& eventsPublisher, Options options)
    : m_ioc(ioc),
      m_conn(std::move(socket)),
      m_configurator(configurator),
      m_logger(log::Root().New({"module", "proxy"})),
      m_statisticCollector(statisticCollector),
      m_extraDNS(ioc.get_executor(), options.extraDnsPort),
      m_dnsCrypt(ioc.get_executor(), options.dnsCryptTimeout),
      m_eventsPublisher(eventsPublisher),
      m_options(options)
{
}

Result<std::shared_ptr<Proxy>> Proxy::New(asio::io_context& ioc, const std::string& listenAddress,
                                          IConfigurator& configurator, IStatisticCollector& statisticCollector,
                                          events::EventsPublisher& eventsPublisher)
{
    return New(ioc, listenAddress, configurator, statisticCollector, eventsPublisher, Options{});
}

Result<std::shared_ptr<Proxy>> Proxy::New(asio::io_context& ioc, const std::string& listenAddress,
                                          IConfigurator& configurator, IStatisticCollector& statisticCollector,
                                          events::EventsPublisher& eventsPublisher, Options options)
{
    auto endpoint = resolveListenAddress(ioc, listenAddress);
    if (!endpoint) return endpoint.GetError();
    udp::socket socket(ioc);
    boost::system::error_code ec;
    socket.open(endpoint->protocol(), ec);
    if (!ec) socket.bind(*endpoint, ec);
    if (ec) return Error("listen udp " + detail::endpointText(*endpoint) + ": bind: " + ec.message());

    auto proxy = std::make_shared<Proxy>(ioc, std::move(socket), configurator, statisticCollector, eventsPublisher,
                                         options);
    std::weak_ptr<Proxy> weak = proxy;
    configurator.SubscribeToChanges([weak] {
        const auto self = weak.lock();
        if (!self) return;
        const auto rules = self->m_configurator.ExtraDnsServersConfiguration();
        self->m_statisticCollector.ClearNonExisted(rules ? *rules : structs::ExtraDnsServersConfiguration{});
        (void)self->m_rules.Get(rules);  // compile here, on the setter's thread, not on the next query
    });
    return proxy;
}

udp::endpoint Proxy::LocalEndpoint() const
{
    boost::system::error_code ec;
    return m_conn.local_endpoint(ec);
}

void Proxy::Run()
{
    asio::co_spawn(m_ioc, receiveLoop(), log::LogEscaped(m_logger, "receive loop"));
}

void Proxy::Stop()
{
    m_stopping = true;
    asio::post(m_ioc, [self = shared_from_this()] {
        boost::system::error_code ec;
        self->m_conn.cancel(ec);  // ends the pending receive; the receive loop sees m_stopping
    });
}

awaitable<void> Proxy::receiveLoop()
{
    const auto self = shared_from_this();
    m_logger.Info("Listening for DNS queries", {"address", detail::endpointText(LocalEndpoint())});
    while (!m_stopping) {
        auto buffer = m_buffers.Take();
        udp::endpoint sender;
        auto [ec, n] = co_await m_conn.async_receive_from(asio::buffer(*buffer), sender, kUseAwaitable);
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || !m_conn.is_open() || m_stopping)
            co_return;
        // A failed read is not examined: it hands on an empty datagram, which is counted and logged.
        const std::size_t length = ec ? 0 : n;
        ++m_inFlight;
        asio::co_spawn(
            m_ioc,
            [](std::shared_ptr<Proxy> proxy, udp::endpoint from, std::unique_ptr<BufferPool::Buffer> owned,
               std::size_t size) -> awaitable<void> {
                struct Done {
                    std::atomic<std::size_t>& count;
                    ~Done() { --count; }
                } done{proxy->m_inFlight};
                co_await proxy->handleQuery(from, std::span<const std::uint8_t>(owned->data(), size));
                proxy->m_buffers.Give(std::move(owned));
            }(self, sender, std::move(buffer), length),
            log::LogEscaped(m_logger, "handle query"));
    }
}

awaitable<void> Proxy::handleQuery(udp::endpoint sender, std::span<const std::uint8_t> request)
{
    const auto deadline = std::chrono::steady_clock::now() + m_options.queryTimeout;
    m_logger.Info("new query", {"address", detail::endpointText(sender)});
    m_statisticCollector.IncTotalRequests();

    auto requested = dns::RequestedDomains(request);
    if (!requested) {
        m_logger.Error("parse dns query", {"error", requested.GetError()});
        co_return;
    }
    if (requested->questionError) log::Root().Warn("parse dns query", {"error", *requested->questionError});
    const auto& names = requested->names;
    if (m_logger.Enabled(log::Level::Debug)) m_logger.Debug("dns query", {"domains", names});

    // The compiled rules stay alive for the whole query, so the matching rule is not copied.
    const auto compiled = m_rules.Get(m_configurator.ExtraDnsServersConfiguration());
    const structs::ExtraDnsServer* const rule = compiled->Find(names);
    std::vector<std::uint8_t> answer;
    std::string server;
    if (rule) {
        auto resolved = co_await m_extraDNS.Resolve(rule->DnsServers, request, deadline);
        if (!resolved) {
            m_logger.Error("resolve dns",
                           {"error", resolved.GetError(), "externalDNS", detail::ruleText(*rule), "domains", names});
            co_return;
        }
        if (IsOwnExtraDnsServer(*rule)) m_statisticCollector.IncOwnDNS();
        else m_statisticCollector.IncExternalDNS(*rule);
        answer = std::move(resolved->data);
        server = std::move(resolved->host);
    } else {
        auto resolved = co_await resolveByDNSCrypt(request);
        if (!resolved) {
            m_logger.Error("resolve dns", {"error", resolved.GetError(), "externalDNS", nullptr, "domains", names});
            co_return;
        }
        m_statisticCollector.IncOwnDNS();
        answer = std::move(*resolved);
        server = kOwnServerLabel;
    }

    const auto summary = dns::AnalyzeAnswer(answer);
    m_logger.Info("resolve", {"query", summary.query, "answer", summary.answer, "server", server});
    if (m_eventsPublisher.Wanted()) {
        structs::Event event{"proxy", "Info", "resolve",
                             nlohmann::json{{"query", summary.query}, {"answer", summary.answer}, {"server", server}}};
        m_eventsPublisher.Publish(event);
    }

    auto [ec, sent] = co_await m_conn.async_send_to(asio::buffer(answer), sender, kUseAwaitable);
    (void)sent;
    if (ec) m_logger.Error("sending response", {"error", ec.message()});
}

awaitable<Result<std::vector<std::uint8_t>>> Proxy::resolveByDNSCrypt(std::span<const std::uint8_t> request)
{
    const auto filterByte = structs::BitMask(m_configurator.Filters());
    const auto regions = m_configurator.RegionsConfiguration();
    const auto continents = constants::Continents(regions ? *regions : structs::RegionsConfiguration{});
    std::optional<std::uint8_t> continentMask;
    if (!continents.empty()) continentMask = constants::ContinentsMask(continents);

    auto query = dns::PrepareFilteredQuery(request, filterByte, continentMask);
    if (!query) co_return query.GetError().Wrap("unpack dns message");
    if (continentMask && m_logger.Enabled(log::Level::Debug)) m_logger.Debug("regions", {"continents", continents, "bits", *continentMask});

    // No lock of ours around the exchange: Upstream runs exchanges concurrently and shares dials.
    auto reply = co_await m_dnsCrypt.Exchange(m_configurator.DNSCryptStamp(), *query);
    if (!reply) {
        // A failed dial is reported bare; every other exchange error is wrapped.
        if (reply.GetError().Code() == dnscrypt::UpstreamErrc::DialFailed) co_return reply.GetError();
        co_return reply.GetError().Wrap("exchange dns crypt");
    }
    auto info = dns::InspectReply(*reply);
    if (!info) co_return info.GetError().Wrap("pack dns message");
    detail::analyzeDNSCryptResponse(*info, *reply, m_statisticCollector, m_logger);
    co_return std::move(*reply);
}

void detail::analyzeDNSCryptResponse(const dns::ReplyInfo& reply, std::span<const std::uint8_t> replyBytes,
                                     IStatisticCollector& statistic, const log::Logger& logger)
{
    if (!reply.firstAnswerIsHinfo) return;
    statistic.IncBlockedRequests();
    if (!reply.hasAdditional || !reply.firstAdditionalIsOpt) return;

    bool counted = false;
    for (const auto& [code, data] : reply.firstOptOptions) {
        if (code == dns::kOptionFilters) {
            if (data.size() != 1) {
                logger.Warn("parse filters OpData in response", {"error", "OpData is empty"});
                continue;
            }
            // One reason per option, the strongest first.
            const auto filters = structs::FiltersFromMask(data[0]);
            if (filters.Basic) statistic.IncBasicFilterBlock();
            else if (filters.Family) statistic.IncFamilyFilterBlock();
            else if (filters.Media) statistic.IncMediaFilterBlock();
            else continue;
            counted = true;
        } else if (code == dns::kOptionContinents) {
            if (data.size() != 1) continue;
            const auto region = constants::ContinentFromUint8(data[0]);
            if (!region) {
                logger.Error("can't load continent from response", {"mask", data[0]});
                continue;
            }
            statistic.IncGeoBlock(*region);
            counted = true;
        }
    }
    if (!counted)
        logger.Error("response doesn't contain information about restriction", {"answer", dns::Presentation(replyBytes)});
}

}  // namespace velnord::proxy
