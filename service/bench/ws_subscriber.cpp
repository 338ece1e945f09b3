// velnor_ws_subscriber <host:port> [--no-read]
//
// A control-channel client for load tests of the whole service: connects to ws://<host:port>/ws,
// subscribes to log lines and events, then reads and prints the number of messages received
// each second, or, with --no-read, never reads at all. The service drops a connection whose
// client has not answered its pings within its idle time-out (60 s), so in --no-read mode the
// tool opens a fresh stalled connection every 45 s (the new one before the old one is dropped).
// Ends on SIGINT/SIGTERM or, when reading, when the connection ends.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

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

namespace {

std::atomic<bool> g_stop{false};

// A blocking read would not notice a flag, so a signal ends the process at once.
void onSignal(int)
{
    ::_exit(0);
}

using Stream = websocket::stream<tcp::socket>;

std::unique_ptr<Stream> open(net::io_context& ioc, const std::string& host, const std::string& port, const std::string& address)
{
    auto ws = std::make_unique<Stream>(ioc);
    tcp::resolver resolver(ioc);
    net::connect(ws->next_layer(), resolver.resolve(host, port));
    ws->set_option(
        websocket::stream_base::decorator([token = velnord::testing::ReadTokenFile()](websocket::request_type& req) {
            req.set(beast::http::field::authorization, "Bearer " + token);
        }));
    ws->handshake(address, "/ws");
    ws->text(true);
    ws->write(net::buffer(std::string(R"({"command":"subscribeLog"})")));
    ws->write(net::buffer(std::string(R"({"command":"subscribeEvents"})")));
    return ws;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--no-read") != 0)) {
        std::fprintf(stderr, "usage: %s <host:port> [--no-read]\n", argv[0]);
        return 2;
    }
    const std::string address = argv[1];
    const bool noRead = argc == 3;
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "address needs a port: %s\n", address.c_str());
        return 2;
    }
    std::string host = address.substr(0, colon);
    if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const std::string port = address.substr(colon + 1);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    net::io_context ioc;
    try {
        if (noRead) {
            auto current = open(ioc, host, port, address);
            std::printf("subscribed, reading nothing\n");
            std::fflush(stdout);
            auto since = std::chrono::steady_clock::now();
            while (!g_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                if (std::chrono::steady_clock::now() - since >= std::chrono::seconds(45)) {
                    auto next = open(ioc, host, port, address);  // the new receiver takes the log lines
                    beast::error_code ec;
                    current->next_layer().close(ec);
                    current = std::move(next);
                    since = std::chrono::steady_clock::now();
                }
            }
            return 0;
        }

        auto ws = open(ioc, host, port, address);
        std::atomic<unsigned long long> received{0};
        std::thread reporter([&] {
            unsigned long long last = 0;
            while (!g_stop) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                const auto now = received.load();
                std::printf("%llu messages/s (%llu in all)\n", now - last, now);
                std::fflush(stdout);
                last = now;
            }
        });
        beast::flat_buffer buffer;
        while (!g_stop) {
            beast::error_code ec;
            ws->read(buffer, ec);
            if (ec) {
                std::fprintf(stderr, "read: %s\n", ec.message().c_str());
                break;
            }
            buffer.consume(buffer.size());
            ++received;
        }
        g_stop = true;
        reporter.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
