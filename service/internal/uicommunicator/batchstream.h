#pragma once
// The TCP stream under a control connection's WebSocket. It lets the connection's writer send
// several queued pushes as WebSocket frames in one socket write (WriteFrames), which Beast cannot:
// each of its writes is one message. Beast also writes on its own (pongs, keep-alive pings, the
// close frame), so the two must never interleave on the socket: a write of the WebSocket layer
// waits while frames are being written, and the writer sends frames only while the WebSocket
// layer is not writing (Writing()). Both sides run on the connection's strand.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace velnord::uicommunicator::detail {

class BatchStream {
public:
    using next_layer_type = boost::beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;

    explicit BatchStream(next_layer_type next)
        : m_next(std::move(next)), m_framesDone(m_next.get_executor(), boost::asio::steady_timer::time_point::max())
    {
    }

    executor_type get_executor() noexcept { return m_next.get_executor(); }
    next_layer_type& next_layer() noexcept { return m_next; }
    const next_layer_type& next_layer() const noexcept { return m_next; }

    // True while a write of the WebSocket layer is under way.
    bool Writing() const { return m_writing > 0; }

    // Appends `payload` as one unfragmented, unmasked text frame (a server's frame, RFC 6455 5.2).
    static void AppendTextFrame(std::string& out, std::string_view payload)
    {
        out.push_back(static_cast<char>(0x81));  // FIN, text
        const std::uint64_t n = payload.size();
        if (n < 126) {
            out.push_back(static_cast<char>(n));
        } else if (n <= 0xFFFF) {
            out.push_back(static_cast<char>(126));
            out.push_back(static_cast<char>(n >> 8));
            out.push_back(static_cast<char>(n));
        } else {
            out.push_back(static_cast<char>(127));
            for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
        }
        out.append(payload);
    }

    // Writes `frames` (whole frames made by AppendTextFrame) in one go; only when !Writing().
    template <typename WriteToken>
    auto WriteFrames(const std::string& frames, WriteToken&& token)
    {
        m_framesActive = true;
        return boost::asio::async_compose<WriteToken, void(boost::system::error_code, std::size_t)>(
            [this, &frames, started = false](auto& self, boost::system::error_code ec = {}, std::size_t n = 0) mutable {
                if (!started) {
                    started = true;
                    boost::asio::async_write(m_next, boost::asio::buffer(frames), std::move(self));
                    return;
                }
                m_framesActive = false;
                m_framesDone.cancel();  // lets waiting writes of the WebSocket layer go
                self.complete(ec, n);
            },
            token, m_next);
    }

    template <typename MutableBufferSequence, typename ReadToken>
    auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token)
    {
        return m_next.async_read_some(buffers, std::forward<ReadToken>(token));
    }

    template <typename ConstBufferSequence, typename WriteToken>
    auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token)
    {
        return boost::asio::async_compose<WriteToken, void(boost::system::error_code, std::size_t)>(
            [this, buffers, state = 0](auto& self, boost::system::error_code ec = {}, std::size_t n = 0) mutable {
                if (state == 0) {
                    if (m_framesActive) {
                        m_framesDone.async_wait(std::move(self));  // woken by WriteFrames' end
                        return;
                    }
                    state = 1;
                    ++m_writing;
                    m_next.async_write_some(buffers, std::move(self));
                    return;
                }
                --m_writing;
                self.complete(ec, n);
            },
            token, m_next);
    }

private:
    next_layer_type m_next;
    boost::asio::steady_timer m_framesDone;  // never expires; cancelled when frames are written
    int m_writing = 0;
    bool m_framesActive = false;
};

// The WebSocket layer closes the connection through the TCP stream below.
inline void teardown(boost::beast::role_type role, BatchStream& stream, boost::system::error_code& ec)
{
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <typename TeardownHandler>
void async_teardown(boost::beast::role_type role, BatchStream& stream, TeardownHandler&& handler)
{
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace velnord::uicommunicator::detail
