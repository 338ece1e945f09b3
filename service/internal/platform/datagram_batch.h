// Batched datagram I/O on a UDP socket: one recvmmsg or sendmmsg for up to kDatagramBatch
// datagrams (Asio has no batched read or write). Neither call blocks: callers wait for the socket
// through Asio, then drain or fill it with these.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace velnord::platform {

inline constexpr std::size_t kDatagramBatch = 32;

// One datagram of a batch. For a receive, `bytes` is the buffer and is cut to what arrived (a
// longer datagram is truncated by the kernel); for a send, it is what leaves. `peer` is the
// sender's or the destination's address on an unconnected socket (null on a connected one);
// a receive sets `peerLength`, and `truncated` when the datagram was longer than the buffer
// (MSG_TRUNC): its bytes are then a cut copy, never to be passed on as a message.
struct Datagram {
    std::span<std::uint8_t> bytes;
    sockaddr* peer = nullptr;
    socklen_t peerLength = 0;
    bool truncated = false;
};

// Reads up to min(batch.size(), kDatagramBatch) datagrams. Returns how many were read, or -1
// with errno set (EAGAIN/EWOULDBLOCK: nothing waiting).
int ReceiveDatagrams(int fd, std::span<Datagram> batch);

// Sends up to min(batch.size(), kDatagramBatch) datagrams from the front of `batch`. Returns how
// many left, or -1 with errno set (EAGAIN/EWOULDBLOCK: the socket buffer is full).
int SendDatagrams(int fd, std::span<const Datagram> batch);

}  // namespace velnord::platform
