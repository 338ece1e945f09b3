// A UDP socket driven by the event loop in batches both ways. Asio has no batched datagram I/O,
// and one system call per datagram and direction is most of what a DNS forwarder costs: the
// receive loop drains the socket with recvmmsg (a few batches per wake-up, then back to the event
// loop so replies and timers run), and the datagrams queued during one turn of the event loop leave
// together, packed back to back, in as few sendmmsg calls as the batch size allows. A full socket
// buffer waits for room; nothing queued is dropped for it.
//
// Threads: every member runs on the thread of the socket's executor (which must have one), except
// StopReceiving and Pending. Lifetime: the receive loop keeps the owner passed to StartReceiving
// alive while it runs; handlers are called only while the socket is open, so an owner that closes
// the socket when it goes away is never called back afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "platform/datagram_batch.h"

namespace velnord::platform {

// Receive buffers: `count` buffers of `size` bytes and the senders' addresses. Sockets on one
// thread may share one set (a datagram's bytes are valid only during its handler call).
class DatagramBuffers {
public:
    DatagramBuffers(std::size_t size, std::size_t count = kDatagramBatch);
    std::size_t Size() const { return m_size; }
    std::size_t Count() const { return m_peers.size(); }
    std::span<std::uint8_t> Buffer(std::size_t i) { return std::span(m_bytes).subspan(i * m_size, m_size); }
    sockaddr* Peer(std::size_t i) { return reinterpret_cast<sockaddr*>(&m_peers[i]); }

private:
    std::size_t m_size;
    std::vector<std::uint8_t> m_bytes;
    std::vector<sockaddr_storage> m_peers;
};

class DatagramSocket : public std::enable_shared_from_this<DatagramSocket> {
public:
    using udp = boost::asio::ip::udp;

    struct Received {
        std::span<const std::uint8_t> bytes;
        const udp::endpoint* from = nullptr; // the sender
        bool truncated = false;              // longer than the buffer: `bytes` is a cut copy, no message
    };
    struct Handlers {
        std::function<void(const Received&)> datagram;
        // A failed read other than "nothing waiting" (e.g. ICMP port unreachable on a connected
        // socket); the loop goes on waiting unless the handler closes the socket. None: ignored.
        std::function<void(const boost::system::error_code&)> readError;
        // A datagram the system refused, with the tag it was queued with; the datagrams after it
        // are still sent unless the handler closes the socket. None: ignored.
        std::function<void(std::uint64_t tag, const boost::system::error_code&)> sendError;
    };

    // Takes `socket`, open (connected or not), and makes it non-blocking. `buffers` may be shared
    // with other sockets of the same thread.
    DatagramSocket(udp::socket socket, std::shared_ptr<DatagramBuffers> buffers, Handlers handlers);
    ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    // Starts the receive loop, unless it runs; it runs until StopReceiving or Close and keeps
    // `owner` alive meanwhile.
    void StartReceiving(std::shared_ptr<void> owner = nullptr);
    // Ends the receive loop: no batch is read after this returns. Queued datagrams still leave.
    // Any thread.
    void StopReceiving();

    // Queues a datagram of `size` bytes, to `to` on an unconnected socket, and returns its space
    // to be written before control returns to the event loop. It leaves at the end of this turn.
    std::span<std::uint8_t> Prepare(std::size_t size, const udp::endpoint* to = nullptr, std::uint64_t tag = 0);
    void Send(std::span<const std::uint8_t> bytes, const udp::endpoint* to = nullptr, std::uint64_t tag = 0);

    // Closes the socket: queued datagrams are dropped, the receive loop ends, no handler is called
    // any more.
    void Close();
    bool IsOpen() const { return m_socket.is_open(); }
    udp::socket& Socket() { return m_socket; }

    // Datagrams queued and not yet handed to the system, plus one while a batch is being read.
    // Any thread.
    std::size_t Pending() const { return m_pending.load(); }

private:
    struct Queued {
        std::size_t end; // just past the datagram in m_queuedBytes
        std::uint64_t tag;
        bool hasPeer;
        udp::endpoint to;
    };
    // The receive loop: a wait for the socket to become readable, then up to a few batches.
    void waitForDatagrams(std::shared_ptr<void> owner);
    void onReadable(const boost::system::error_code& ec, std::shared_ptr<void> owner);
    void readBatches();
    void flush();
    void dropQueued(std::size_t count);

    std::atomic<std::size_t> m_pending{0};
    std::atomic<bool> m_receiving{false};
    bool m_loopRunning = false;
    udp::socket m_socket;
    std::shared_ptr<DatagramBuffers> m_buffers;
    Handlers m_handlers;
    std::vector<std::uint8_t> m_queuedBytes;
    std::vector<Queued> m_queued;
    bool m_flushPosted = false;
    bool m_waitingForRoom = false;
};

// Asks for a receive buffer of `bytes` on `socket`, so that a burst of datagrams (a stampede of
// askers) waits in the kernel while the thread is busy instead of being dropped: past the
// system's limit for ordinary sockets where the process may (SO_RCVBUFFORCE as root on Linux),
// else up to that limit. Returns the size the system reports afterwards (Linux counts twice what
// was asked, for its bookkeeping).
int EnlargeReceiveBuffer(boost::asio::ip::udp::socket& socket, int bytes);

} // namespace velnord::platform
