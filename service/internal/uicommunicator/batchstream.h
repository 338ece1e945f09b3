#pragma once
// The TCP stream under a control connection's WebSocket. It lets the connection's writer send
// batches of pushes, already framed (AppendTextFrame), in one socket write (WriteFrames), which
// Beast cannot: each of its writes is one message. Beast also writes on its own (pongs, keep-alive
// pings, the close frame), so the two must never interleave on the socket: a write of the
// WebSocket layer waits while frames are being written, and frames wait while the WebSocket layer
// writes. Both sides run on the connection's strand; only the writer coroutine writes messages
// through the WebSocket layer, never while its own WriteFrames is under way.

#include <cstddef>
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
        : m_next(std::move(next)),
          m_framesDone(m_next.get_executor(), boost::asio::steady_timer::time_point::max()),
          m_writesDone(m_next.get_executor(), boost::asio::steady_timer::time_point::max())
    {
    }

    executor_type get_executor() noexcept { return m_next.get_executor(); }
    next_layer_type& next_layer() noexcept { return m_next; }
    const next_layer_type& next_layer() const noexcept { return m_next; }

    // Writes `frames` (a buffer sequence of whole frames, alive until completion) in one go, once
    // the WebSocket layer is not writing.
    template <typename ConstBufferSequence, typename WriteToken>
    auto WriteFrames(const ConstBufferSequence& frames, WriteToken&& token)
    {
        return boost::asio::async_compose<WriteToken, void(boost::system::error_code, std::size_t)>(
            [this, &frames, started = false](auto& self, boost::system::error_code ec = {}, std::size_t n = 0) mutable {
                if (!started) {
                    if (m_writing > 0) {
                        m_writesDone.async_wait(std::move(self));  // woken when that write ends
                        return;
                    }
                    started = true;
                    m_framesActive = true;
                    boost::asio::async_write(m_next, frames, std::move(self));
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
                if (--m_writing == 0) m_writesDone.cancel();  // lets waiting frames go
                self.complete(ec, n);
            },
            token, m_next);
    }

private:
    next_layer_type m_next;
    boost::asio::steady_timer m_framesDone;  // never expires; cancelled when frames are written
    boost::asio::steady_timer m_writesDone;  // never expires; cancelled when the WebSocket layer's write ends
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
