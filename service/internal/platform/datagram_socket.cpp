/*
 * Runs a UDP socket on Asio waits and batched system calls. Incoming datagrams are read into the
 * buffers after a read wait completes and passed one by one to the datagram handler, then the wait
 * is armed again while receiving is on. Outgoing datagrams are packed into one byte queue, and a
 * posted flush sends them in batches, pausing for a write wait when the socket buffer is full.
 * m_pending counts queued datagrams plus a read in progress.
 */
#include "platform/datagram_socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include <boost/asio/post.hpp>

namespace velnord::platform {

namespace asio = boost::asio;

namespace {
// Bounds one wake-up to 4 rounds of at most 32 datagrams, 128 in all, so a busy socket returns to
// the executor between bursts.
constexpr int kRoundsPerWakeUp = 4;

boost::system::error_code LastError(int error)
{
    return {error, boost::system::system_category()};
}
} // namespace

DatagramBuffers::DatagramBuffers(std::size_t size, std::size_t count)
    : m_size(size), m_bytes(size * std::min(count, kDatagramBatch)), m_peers(std::min(count, kDatagramBatch))
{
}

DatagramSocket::DatagramSocket(udp::socket socket, std::shared_ptr<DatagramBuffers> buffers, Handlers handlers)
    : m_socket(std::move(socket)), m_buffers(std::move(buffers)), m_handlers(std::move(handlers))
{
    boost::system::error_code ignored;
    m_socket.non_blocking(true, ignored);
}

DatagramSocket::~DatagramSocket() = default;

void DatagramSocket::StartReceiving(std::shared_ptr<void> owner)
{
    // If the loop is still running, setting the flag is enough: onReadable sees it and waits
    // again. A second wait is never started, and the running loop keeps the owner it began with.
    m_receiving = true;
    if (m_loopRunning || !m_socket.is_open()) return;
    m_loopRunning = true;
    waitForDatagrams(std::move(owner));
}

void DatagramSocket::StopReceiving()
{
    m_receiving = false;
    // The flag is checked again when this runs, because StartReceiving may have been called
    // meanwhile and its wait must not be cancelled. The weak pointer keeps a queued stop from
    // prolonging the socket's life.
    asio::post(m_socket.get_executor(), [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->m_receiving) return;
        boost::system::error_code ignored;
        // Also cancels a wait for room to send; the flush then simply runs again.
        self->m_socket.cancel(ignored);
    });
}

void DatagramSocket::waitForDatagrams(std::shared_ptr<void> owner)
{
    // The handler holds both the socket and the owner, so neither is destroyed while the wait is
    // outstanding.
    m_socket.async_wait(udp::socket::wait_read,
                        [self = shared_from_this(), owner = std::move(owner)](
                            const boost::system::error_code& ec) mutable { self->onReadable(ec, std::move(owner)); });
}

void DatagramSocket::onReadable(const boost::system::error_code& ec, std::shared_ptr<void> owner)
{
    // An aborted wait is StopReceiving or Close; StartReceiving may have followed it.
    if (ec && ec != asio::error::operation_aborted) m_receiving = false;
    if (!ec) readBatches();
    if (m_receiving && m_socket.is_open()) {
        waitForDatagrams(std::move(owner));
        return;
    }
    m_loopRunning = false;
}

void DatagramSocket::readBatches()
{
    // Counted before m_receiving is read: whoever stops receiving and then sees nothing pending
    // knows that no batch is read after it.
    ++m_pending;
    auto& buffers = *m_buffers;
    std::array<Datagram, kDatagramBatch> batch{};
    const std::size_t count = buffers.Count();
    udp::endpoint sender;
    for (int round = 0; round < kRoundsPerWakeUp && m_receiving && m_socket.is_open(); ++round) {
        // Rebuilt every round, since ReceiveDatagrams cuts each span to the length that arrived.
        for (std::size_t i = 0; i < count; ++i)
            batch[i] = {buffers.Buffer(i), buffers.Peer(i)};
        const int got = ReceiveDatagrams(m_socket.native_handle(), std::span(batch).first(count));
        if (got < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) break;
            if (error == EINTR) continue;
            if (m_handlers.readError) m_handlers.readError(LastError(error));
            break;
        }
        // A handler may call Close, which discards the rest of the batch; after StopReceiving
        // alone, the datagrams already read are still delivered.
        for (int i = 0; i < got && m_socket.is_open(); ++i) {
            const auto& datagram = batch[static_cast<std::size_t>(i)];
            // The bytes and the sender address are valid only during the handler call: both are
            // reused for later datagrams.
            Received received{datagram.bytes, nullptr, datagram.truncated};
            if (datagram.peerLength > 0) {
                const auto length = std::min<std::size_t>(datagram.peerLength, sender.capacity());
                std::memcpy(sender.data(), datagram.peer, length);
                sender.resize(length);
                received.from = &sender;
            }
            m_handlers.datagram(received);
        }
        // A batch that is not full means the socket was drained, which saves a call that would
        // only report EAGAIN.
        if (static_cast<std::size_t>(got) < count) break;
    }
    --m_pending;
}

// The returned span points into the shared queue, so it must be filled before the next Prepare or
// Send, which may reallocate it, and before the flush runs. Each entry stores only its end offset:
// sizes 100 and 50 give ends 100 and 150.
std::span<std::uint8_t> DatagramSocket::Prepare(std::size_t size, const udp::endpoint* to, std::uint64_t tag)
{
    const std::size_t at = m_queuedBytes.size();
    m_queuedBytes.resize(at + size);
    m_queued.push_back({m_queuedBytes.size(), tag, to != nullptr, to ? *to : udp::endpoint{}});
    ++m_pending;
    // One posted flush serves everything queued before it runs, which is what lets separate sends
    // share a batch.
    if (!m_flushPosted) {
        m_flushPosted = true;
        asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->flush(); });
    }
    return std::span(m_queuedBytes).subspan(at, size);
}

void DatagramSocket::Send(std::span<const std::uint8_t> bytes, const udp::endpoint* to, std::uint64_t tag)
{
    const auto space = Prepare(bytes.size(), to, tag);
    if (!bytes.empty()) std::memcpy(space.data(), bytes.data(), bytes.size());
}

void DatagramSocket::flush()
{
    // Cleared before sending, so that a datagram queued from the sendError handler can post
    // another flush.
    m_flushPosted = false;
    if (m_waitingForRoom) return;
    std::size_t first = 0;
    while (first < m_queued.size() && m_socket.is_open()) {
        const std::size_t count = std::min(kDatagramBatch, m_queued.size() - first);
        std::array<Datagram, kDatagramBatch> batch{};
        for (std::size_t i = 0; i < count; ++i) {
            auto& queued = m_queued[first + i];
            const std::size_t begin = first + i == 0 ? 0 : m_queued[first + i - 1].end;
            batch[i].bytes = std::span(m_queuedBytes).subspan(begin, queued.end - begin);
            if (queued.hasPeer) {
                batch[i].peer = queued.to.data();
                batch[i].peerLength = static_cast<socklen_t>(queued.to.size());
            }
        }
        const int sent = SendDatagrams(m_socket.native_handle(), std::span(batch).first(count));
        if (sent > 0) {
            first += static_cast<std::size_t>(sent);
            continue;
        }
        // An error concerns the first datagram of the batch, as sendmmsg returns a count once one
        // has left. A result of 0 is treated as EIO so the loop still advances.
        const int error = sent < 0 ? errno : EIO;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // The socket buffer is full: the rest leaves once there is room.
            dropQueued(first);
            m_waitingForRoom = true;
            // Until this completes, other flushes return early. Any outcome, cancellation
            // included, resumes the flush.
            m_socket.async_wait(udp::socket::wait_write, [self = shared_from_this()](const boost::system::error_code&) {
                self->m_waitingForRoom = false;
                self->flush();
            });
            return;
        }
        // The tag is copied and first advanced before the handler runs, because the handler may
        // queue more or call Close, which empties m_queued.
        const std::uint64_t tag = m_queued[first].tag;
        ++first;
        if (m_handlers.sendError) m_handlers.sendError(tag, LastError(error));
    }
    dropQueued(m_queued.size());
}

void DatagramSocket::dropQueued(std::size_t count)
{
    if (count == 0) return;
    m_pending -= count;
    if (count == m_queued.size()) {
        m_queued.clear();
        m_queuedBytes.clear();
        if (m_queuedBytes.capacity() > 256 * 1024) m_queuedBytes.shrink_to_fit(); // after a burst
        return;
    }
    // End offsets count from the start of the byte queue, so the survivors shift down. With ends
    // 100, 150 and 400, dropping two removes 150 bytes and leaves one entry ending at 250.
    const std::size_t bytes = m_queued[count - 1].end;
    m_queuedBytes.erase(m_queuedBytes.begin(), m_queuedBytes.begin() + static_cast<std::ptrdiff_t>(bytes));
    m_queued.erase(m_queued.begin(), m_queued.begin() + static_cast<std::ptrdiff_t>(count));
    for (auto& queued : m_queued)
        queued.end -= bytes;
}

void DatagramSocket::Close()
{
    // Closing completes outstanding waits with an error, and onReadable then ends the loop.
    // Datagrams still queued are discarded without a sendError call.
    m_receiving = false;
    boost::system::error_code ignored;
    m_socket.close(ignored);
    dropQueued(m_queued.size());
}

int EnlargeReceiveBuffer(boost::asio::ip::udp::socket& socket, int bytes)
{
    const int fd = socket.native_handle();
#ifdef SO_RCVBUFFORCE
    // The forced option may exceed the system limit but needs a privilege; without it the plain
    // option is tried, which the kernel caps. The result is therefore read back, and stays 0 if
    // that fails.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
#endif
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int granted = 0;
    socklen_t length = sizeof granted;
    (void)::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    return granted;
}

} // namespace velnord::platform
