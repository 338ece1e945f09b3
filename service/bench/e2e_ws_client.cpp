// velnor_e2e_ws_client: a one-connection control-channel client for the whole-service benchmark
// (bench/dns_proxy_bench.sh), talking to a running velnord.
//
//   velnor_e2e_ws_client rtt <host:port> [requests=5000]
//       "getStatistic" round trips one after the other on one connection; prints
//       p50/p99/max in µs and requests per second.
//   velnor_e2e_ws_client send <host:port> <json>...
//       sends the messages, then a "getState" whose reply shows they were all handled, and
//       closes (used to clear the log receiver with {"command":"unsubscribeLog"}).
//
// No Origin header is sent. Every read has a time limit of 5 s.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "fakes/token_file.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using Stream = websocket::stream<beast::tcp_stream>;

// Reads messages until one contains `needle`; false on error or after 5 s.
bool readUntil(Stream& ws, beast::flat_buffer& buffer, const std::string& needle)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
        beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) {
            std::fprintf(stderr, "read: %s\n", ec.message().c_str());
            return false;
        }
        const std::string text = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (text.find(needle) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "rtt") != 0 && std::strcmp(argv[1], "send") != 0)) {
        std::fprintf(stderr, "usage: %s rtt <host:port> [requests] | send <host:port> <json>...\n", argv[0]);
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
        ws.set_option(websocket::stream_base::decorator(
            [token = velnord::testing::ReadTokenFile()](websocket::request_type& req) {
                req.set(beast::http::field::authorization, "Bearer " + token);
            }));
        ws.handshake(address, "/ws");
        ws.text(true);
        beast::flat_buffer buffer;

        if (mode == "send") {
            for (int i = 3; i < argc; ++i) ws.write(net::buffer(std::string(argv[i])));
            ws.write(net::buffer(std::string(R"({"command":"getState"})")));
            if (!readUntil(ws, buffer, "\"getState\"")) return 1;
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
            if (!readUntil(ws, buffer, "\"getStatistic\"")) return 1;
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
