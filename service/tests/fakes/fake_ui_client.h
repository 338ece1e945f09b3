#pragma once
// A real WebSocket client (Beast) for tests and benchmarks of the control channel. Every wait is
// bounded: operations run on the client's own io_context for at most the given time.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace velnord::testing {

class UiTestClient {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    UiTestClient() : m_ws(m_ioc) {}
    // Connect sends "Authorization: Bearer <token>" from now on (nothing when `token` is empty).
    explicit UiTestClient(std::string_view token) : m_ws(m_ioc), m_token(token) {}
    void SetToken(std::string_view token) { m_token = token; }

    // Connects to 127.0.0.1:port and asks for the upgrade. Returns the HTTP status of the
    // answer: 101 when the WebSocket is open, 0 when there was no answer.
    int Connect(unsigned short port, const std::string& target = "/ws", const Headers& headers = {}, std::string host = {})
    {
        namespace websocket = boost::beast::websocket;
        boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port);
        bool done = false;
        boost::beast::get_lowest_layer(m_ws).async_connect(ep, [&](boost::beast::error_code ec) {
            m_error = ec;
            done = true;
        });
        if (!run(done, std::chrono::seconds(5)) || m_error) return 0;
        m_ws.set_option(websocket::stream_base::decorator([headers, token = m_token](websocket::request_type& req) {
            if (!token.empty()) req.set(boost::beast::http::field::authorization, "Bearer " + token);
            for (const auto& [k, v] : headers) {
                // Authorization is added, so that a test can send it twice; the others replace.
                if (boost::beast::iequals(k, "Authorization"))
                    req.insert(k, v);
                else
                    req.set(k, v);
            }
        }));
        websocket::stream_base::timeout t{};
        t.handshake_timeout = std::chrono::seconds(5);
        t.idle_timeout = websocket::stream_base::none();
        t.keep_alive_pings = false;
        m_ws.set_option(t);
        if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
        websocket::response_type res;
        done = false;
        m_ws.async_handshake(res, host, target, [&](boost::beast::error_code ec) {
            m_error = ec;
            done = true;
        });
        if (!run(done, std::chrono::seconds(5))) return 0;
        m_refusalBody = res.body();
        return res.result_int();
    }

    bool Send(std::string_view text, bool binary = false)
    {
        m_ws.binary(binary);
        bool done = false;
        m_ws.async_write(boost::asio::buffer(text.data(), text.size()), [&](boost::beast::error_code ec, std::size_t) {
            m_error = ec;
            done = true;
        });
        return run(done, std::chrono::seconds(5)) && !m_error;
    }

    // Sends one text message as `pieces` frames of about equal size.
    bool SendFragmented(std::string_view text, std::size_t pieces)
    {
        m_ws.binary(false);
        const std::size_t step = (text.size() + pieces - 1) / pieces;
        for (std::size_t off = 0; off < text.size(); off += step) {
            const auto part = text.substr(off, step);
            const bool fin = off + step >= text.size();
            bool done = false;
            m_ws.async_write_some(fin, boost::asio::buffer(part.data(), part.size()),
                                  [&](boost::beast::error_code ec, std::size_t) {
                                      m_error = ec;
                                      done = true;
                                  });
            if (!run(done, std::chrono::seconds(5)) || m_error) return false;
        }
        return true;
    }

    // The next message; nothing when the connection ended (see Error, CloseCode) or nothing
    // came in time (the client is then unusable).
    std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        boost::beast::flat_buffer buffer;
        bool done = false;
        m_ws.async_read(buffer, [&](boost::beast::error_code ec, std::size_t) {
            m_error = ec;
            done = true;
        });
        if (!run(done, timeout)) return std::nullopt;
        if (m_error) return std::nullopt;
        return boost::beast::buffers_to_string(buffer.data());
    }

    // Reads until a message satisfies `last` (returned as the final element), at most `limit`
    // messages. Stops early when a read fails.
    std::vector<std::string> ReadUntil(const std::function<bool(const std::string&)>& last, std::size_t limit = 200000)
    {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < limit; ++i) {
            auto msg = Read();
            if (!msg) break;
            out.push_back(std::move(*msg));
            if (last(out.back())) break;
        }
        return out;
    }

    void Close()
    {
        bool done = false;
        m_ws.async_close(boost::beast::websocket::close_code::normal, [&](boost::beast::error_code ec) {
            m_error = ec;
            done = true;
        });
        run(done, std::chrono::seconds(5));
    }

    // Drops the TCP connection without a close frame.
    void Abort()
    {
        boost::beast::error_code ec;
        boost::beast::get_lowest_layer(m_ws).socket().close(ec);
    }

    boost::beast::error_code Error() const { return m_error; }
    // The body of the last refused upgrade, e.g. "Unauthorized\n".
    const std::string& RefusalBody() const { return m_refusalBody; }
    int CloseCode() const { return m_ws.reason().code; }

private:
    // Runs the client's handlers until `done` or the time is up; on time-out the pending
    // operation is cancelled and reaped.
    bool run(bool& done, std::chrono::milliseconds timeout)
    {
        m_ioc.restart();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done && std::chrono::steady_clock::now() < deadline) m_ioc.run_one_until(deadline);
        if (done) return true;
        boost::beast::get_lowest_layer(m_ws).socket().cancel();
        m_ioc.restart();
        m_ioc.run_for(std::chrono::seconds(2));
        m_error = boost::asio::error::timed_out;
        return false;
    }

    boost::asio::io_context m_ioc;
    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    boost::beast::error_code m_error;
    std::string m_token;
    std::string m_refusalBody;
};

}  // namespace velnord::testing
