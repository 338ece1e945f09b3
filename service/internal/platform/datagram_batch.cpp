/*
 * Translates a span of datagrams into kernel message headers, hands them over in a single recvmmsg
 * or sendmmsg call and, after a receive, writes the results back into the caller's entries. The
 * headers are built on the stack for each call, so calls share no state.
 */
#include "platform/datagram_batch.h"

#include <algorithm>
#include <array>

namespace velnord::platform {

namespace {

struct Headers {
    std::array<iovec, kDatagramBatch> iov{};
    std::array<mmsghdr, kDatagramBatch> messages{};

    // The headers point into iov and the caller's buffers, so neither may move before the system
    // call returns.
    std::size_t Fill(std::span<const Datagram> batch, bool receive)
    {
        const std::size_t count = std::min(batch.size(), kDatagramBatch);
        for (std::size_t i = 0; i < count; ++i) {
            iov[i] = {batch[i].bytes.data(), batch[i].bytes.size()};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = batch[i].peer;
            // On a receive this is the room the kernel may fill, so peer must then point to a
            // whole sockaddr_storage.
            messages[i].msg_hdr.msg_namelen =
                batch[i].peer ? (receive ? socklen_t{sizeof(sockaddr_storage)} : batch[i].peerLength) : 0;
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        return count;
    }
};

}  // namespace

int ReceiveDatagrams(int fd, std::span<Datagram> batch)
{
    Headers headers;
    const std::size_t count = headers.Fill(batch, true);
    const int got = ::recvmmsg(fd, headers.messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    // With got at -1 the loop is skipped and errno reaches the caller.
    for (int i = 0; i < got; ++i) {
        batch[i].bytes = batch[i].bytes.first(headers.messages[i].msg_len);
        batch[i].peerLength = headers.messages[i].msg_hdr.msg_namelen;
        batch[i].truncated = (headers.messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    return got;
}

int SendDatagrams(int fd, std::span<const Datagram> batch)
{
    Headers headers;
    const std::size_t count = headers.Fill(batch, false);
    return ::sendmmsg(fd, headers.messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
}

}  // namespace velnord::platform
