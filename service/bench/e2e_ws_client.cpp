// velnor_e2e_ws_client: a one-connection control-channel client for the whole-service benchmark
// (bench/dns_proxy_bench.sh), talking to a running velnord.
//
//   velnor_e2e_ws_client rtt <host:port> [requests=5000]
//       "getStatistic" round trips one after the other on one connection; prints
//       p50/p99/max in µs and requests per second.
//   velnor_e2e_ws_client send <host:port> <json>...
//       sends the messages, then a "getState" whose reply shows they were all handled, and
//       closes (used to clear the log receiver with {"command":"unsubscribeLog"}).
//   velnor_e2e_ws_client set <host:port> [rounds=100]
//       times the replies of the setting commands on one connection: each round sends every
//       one of them once ("setFilters", never answered, together with the "getFilters" after
//       it), each with the value the service holds already, so the run changes nothing (with
//       protection on, "setState" true switches nothing). Prints p50/p99/max in ms per command
//       and over all of them.
//
// No Origin header is sent. Every read has a time limit of 5 s.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "fakes/token_file.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using Stream = websocket::stream<beast::tcp_stream>;

// Reads messages until `wanted` holds for one and returns it; nothing on error or after 5 s.
std::optional<std::string> readUntil(Stream& ws, beast::flat_buffer& buffer,
                                     const std::function<bool(const std::string&)>& wanted)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
        beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) {
            std::fprintf(stderr, "read: %s\n", ec.message().c_str());
            return std::nullopt;
        }
        std::string text = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (wanted(text)) return text;
    }
    return std::nullopt;
}

bool readUntilContains(Stream& ws, beast::flat_buffer& buffer, const std::string& needle)
{
    return readUntil(ws, buffer, [&](const std::string& text) { return text.find(needle) != std::string::npos; })
        .has_value();
}

// Sends `request` and returns the reply that names `command` (pushes are skipped), or nothing.
std::optional<nlohmann::json> ask(Stream& ws, beast::flat_buffer& buffer, const std::string& request,
                                  const std::string& command)
{
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    ws.write(net::buffer(request));
    nlohmann::json reply;
    const auto named = [&](const std::string& text) {
        reply = nlohmann::json::parse(text, nullptr, false);
        return reply.is_object() && reply.value("command", "") == command;
    };
    if (!readUntil(ws, buffer, named)) return std::nullopt;
    return reply;
}

void printFigures(const char* name, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("  %-34s n=%-5zu p50=%7.3f ms  p99=%7.3f ms  max=%7.3f ms\n", name, ms.size(), ms[ms.size() / 2],
                ms[ms.size() * 99 / 100], ms.back());
}

// The "set" mode: see the top of the file. Returns the exit status.
int timeSettings(Stream& ws, beast::flat_buffer& buffer, std::size_t rounds)
{
    using nlohmann::json;
    // What the service holds now, each read once.
    std::map<std::string, json> now;
    for (const char* get : {"getFilters", "getDohServerUrl", "getDNSCryptStamp", "getExtraDnsServersConfiguration",
                            "getRegionsConfiguration", "getUserLists", "getStrictMode", "getState"}) {
        auto reply = ask(ws, buffer, json{{"command", get}}.dump(), get);
        if (!reply) return 1;
        now[get] = std::move(*reply);
    }
    if (!now["getState"].value("enabled", false))
        std::fprintf(stderr, "note: protection is off; \"setState\" true will switch it on in the first round\n");
    const auto& filters = now["getFilters"];
    // Request, the command of the reply that ends it, and an optional request sent first without a reply.
    struct Timed {
        const char* name;
        std::string first; // sent before `request`, not answered (empty: none)
        std::string request;
        std::string replyCommand;
    };
    const std::vector<Timed> commands{
        {"setState", "", json{{"command", "setState"}, {"enabled", true}}.dump(), "setState"},
        {"setFilters (+ getFilters)",
         json{{"command", "setFilters"}, {"basic", filters["basic"]}, {"family", filters["family"]},
              {"media", filters["media"]}}
             .dump(),
         json{{"command", "getFilters"}}.dump(), "getFilters"},
        {"setDohServerUrl", "", json{{"command", "setDohServerUrl"}, {"url", now["getDohServerUrl"]["url"]}}.dump(),
         "setDohServerUrl"},
        {"setDNSCryptStamp", "",
         json{{"command", "setDNSCryptStamp"}, {"stamp", now["getDNSCryptStamp"]["stamp"]}}.dump(), "setDNSCryptStamp"},
        {"setExtraDnsServersConfiguration", "",
         json{{"command", "setExtraDnsServersConfiguration"}, {"data", now["getExtraDnsServersConfiguration"]["data"]}}
             .dump(),
         "setExtraDnsServersConfiguration"},
        {"setRegionsConfiguration", "",
         json{{"command", "setRegionsConfiguration"}, {"data", now["getRegionsConfiguration"]["data"]}}.dump(),
         "setRegionsConfiguration"},
        {"setUserLists", "",
         json{{"command", "setUserLists"}, {"allow", now["getUserLists"]["allow"]}, {"block", now["getUserLists"]["block"]}}
             .dump(),
         "setUserLists"},
        {"setStrictMode", "", json{{"command", "setStrictMode"}, {"enabled", now["getStrictMode"]["enabled"]}}.dump(),
         "setStrictMode"},
    };
    std::vector<std::vector<double>> ms(commands.size());
    std::vector<double> all;
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const auto& c = commands[i];
            const auto t0 = Clock::now();
            if (!c.first.empty()) ws.write(net::buffer(c.first));
            const auto reply = ask(ws, buffer, c.request, c.replyCommand);
            if (!reply || reply->contains("error")) {
                std::fprintf(stderr, "%s: %s\n", c.name, reply ? reply->dump().c_str() : "no reply");
                return 1;
            }
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            ms[i].push_back(took);
            all.push_back(took);
        }
    }
    std::printf("setting commands, reply latency on one connection (%zu rounds):\n", rounds);
    for (std::size_t i = 0; i < commands.size(); ++i) printFigures(commands[i].name, ms[i]);
    printFigures("all of them", all);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 ||
        (std::strcmp(argv[1], "rtt") != 0 && std::strcmp(argv[1], "send") != 0 && std::strcmp(argv[1], "set") != 0)) {
        std::fprintf(stderr, "usage: %s rtt <host:port> [requests] | send <host:port> <json>... | set <host:port> [rounds]\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string address = argv[2];
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "address needs a port: %s\n", address.c_str());
        return 2;
    }
    const std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);

    try {
        net::io_context ioc;
        Stream ws(ioc);
        tcp::resolver resolver(ioc);
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
        beast::get_lowest_layer(ws).connect(resolver.resolve(host, port));
        // Two requests written back to back ("setFilters", then "getFilters") must not wait for a
        // delayed acknowledgement.
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        ws.set_option(websocket::stream_base::decorator(
            [token = velnord::testing::ReadTokenFile()](websocket::request_type& req) {
                req.set(beast::http::field::authorization, "Bearer " + token);
            }));
        ws.handshake(address, "/ws");
        ws.text(true);
        beast::flat_buffer buffer;

        if (mode == "set") {
            const std::size_t rounds = argc > 3 ? std::max(1UL, std::strtoul(argv[3], nullptr, 10)) : 100;
            const int status = timeSettings(ws, buffer, rounds);
            beast::error_code ec;
            ws.close(websocket::close_code::normal, ec);
            return status;
        }
        if (mode == "send") {
            for (int i = 3; i < argc; ++i) ws.write(net::buffer(std::string(argv[i])));
            ws.write(net::buffer(std::string(R"({"command":"getState"})")));
            if (!readUntilContains(ws, buffer, "\"getState\"")) return 1;
            beast::error_code ec;
            ws.close(websocket::close_code::normal, ec);
            return 0;
        }

        const std::size_t requests = argc > 3 ? std::max(1UL, std::strtoul(argv[3], nullptr, 10)) : 5000;
        const std::string request = R"({"command":"getStatistic"})";
        std::vector<double> us;
        us.reserve(requests);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < requests; ++i) {
            const auto t0 = Clock::now();
            beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
            ws.write(net::buffer(request));
            if (!readUntilContains(ws, buffer, "\"getStatistic\"")) return 1;
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::sort(us.begin(), us.end());
        std::printf("getStatistic round trip: n=%zu p50=%.1f us p99=%.1f us max=%.1f us  %.0f requests/s on one connection\n",
                    requests, us[us.size() / 2], us[us.size() * 99 / 100], us.back(), static_cast<double>(requests) / seconds);
        beast::error_code ec;
        ws.close(websocket::close_code::normal, ec);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
