// The batched UDP socket under the DNS listener and every upstream: what it reads arrives whole
// and in order with its sender, what it queues leaves byte for byte (also past one batch and
// around a datagram the system refuses), and stopping, restarting and closing leave nothing
// pending.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/datagram_socket.h"

using namespace velnord;
namespace asio = boost::asio;
using udp = asio::ip::udp;
using platform::DatagramSocket;

namespace {

udp::socket Bound(asio::io_context& ioc)
{
    // Port 0 lets the system pick a free port, so callers ask local_endpoint for the real one. The
    // 1 MiB receive buffer holds bursts that are sent before anything is read.
    udp::socket socket(ioc, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    socket.set_option(udp::socket::receive_buffer_size(1 << 20));
    return socket;
}

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Reads what `socket` got, waiting up to a second for each of `count` datagrams.
std::vector<std::string> Drain(udp::socket& socket, std::size_t count)
{
    std::vector<std::string> got;
    socket.non_blocking(true);
    // This one deadline covers the whole call. The socket is non-blocking, so an empty one returns
    // an error and the loop tries again; on timeout the result is shorter than count, which
    // callers must check.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Larger than any UDP payload, so a datagram is never cut short here.
    std::vector<char> buffer(70000);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
        boost::system::error_code ec;
        const auto n = socket.receive(asio::buffer(buffer), 0, ec);
        if (!ec) got.emplace_back(buffer.data(), n);
    }
    return got;
}

// Runs `ioc` until `done` holds, for at most two seconds.
template <typename Predicate> void RunUntil(asio::io_context& ioc, Predicate done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < until) {
        // An io_context that has run out of work stays stopped until restart is called. Handlers
        // run on this thread between two checks of done, so the values they share with the test
        // need no locking. A timeout isn't reported, so callers assert the state afterwards.
        ioc.restart();
        ioc.run_for(std::chrono::milliseconds(10));
    }
}

void RunFor(asio::io_context& ioc, std::chrono::milliseconds time)
{
    ioc.restart();
    // This returns early if the context has no work left, so it lasts the full time only while
    // something is pending.
    ioc.run_for(time);
}

TEST(DatagramSocketTest, EchoesABurstLongerThanABatchInOrderWithEverySender)
{
    asio::io_context ioc;
    std::shared_ptr<DatagramSocket> server;
    std::vector<std::string> seen;
    DatagramSocket::Handlers handlers;
    // The handler captures server by reference while it is still empty. That works because it is
    // first called when ioc runs, after the assignment below, and it also avoids the socket owning
    // itself.
    handlers.datagram = [&](const DatagramSocket::Received& datagram) {
        seen.emplace_back(datagram.bytes.begin(), datagram.bytes.end());
        EXPECT_FALSE(datagram.truncated);
        // Replies of different lengths, packed back to back in the queue.
        std::string reply = "re:" + seen.back() + std::string(seen.size() % 7, '+');
        server->Send(Bytes(reply), datagram.from);
    };
    server = std::make_shared<DatagramSocket>(Bound(ioc), std::make_shared<platform::DatagramBuffers>(512),
                                              std::move(handlers));
    server->StartReceiving();

    udp::socket clientA = Bound(ioc), clientB = Bound(ioc);
    const auto to = server->Socket().local_endpoint();
    constexpr int kCount = 150; // several batches of 32
    for (int i = 0; i < kCount; ++i)
        (i % 2 ? clientB : clientA).send_to(asio::buffer("q" + std::to_string(i)), to);

    // Waiting for Pending to reach 0 as well makes sure the replies have left the queue before the
    // clients are read.
    RunUntil(ioc, [&] { return seen.size() == kCount && server->Pending() == 0; });
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(server->Pending(), 0u);
    const auto repliesA = Drain(clientA, kCount / 2);
    const auto repliesB = Drain(clientB, kCount / 2);
    ASSERT_EQ(repliesA.size(), static_cast<std::size_t>(kCount / 2));
    ASSERT_EQ(repliesB.size(), static_cast<std::size_t>(kCount / 2));
    for (int i = 0; i < kCount; ++i) {
        // The handler adds seen.size() % 7 plus signs after storing the datagram, so number i gets
        // (i + 1) % 7: q0 gets one and q6 none. Even numbers came from clientA and odd ones from
        // clientB, which makes i / 2 the position within each client's replies.
        const std::string expected = "re:q" + std::to_string(i) + std::string((i + 1) % 7, '+');
        EXPECT_EQ((i % 2 ? repliesB : repliesA)[static_cast<std::size_t>(i / 2)], expected) << i;
    }
}

TEST(DatagramSocketTest, ALongerDatagramArrivesMarkedTruncated)
{
    asio::io_context ioc;
    std::vector<std::pair<std::size_t, bool>> seen;
    DatagramSocket::Handlers handlers;
    handlers.datagram = [&](const DatagramSocket::Received& d) { seen.emplace_back(d.bytes.size(), d.truncated); };
    auto server = std::make_shared<DatagramSocket>(Bound(ioc), std::make_shared<platform::DatagramBuffers>(64),
                                                   std::move(handlers));
    server->StartReceiving();
    udp::socket client = Bound(ioc);
    // The buffers hold 64 bytes. A datagram of exactly that size is complete, while one of 65 is
    // still delivered, cut to 64 and marked.
    client.send_to(asio::buffer(std::string(64, 'a')), server->Socket().local_endpoint());
    client.send_to(asio::buffer(std::string(65, 'b')), server->Socket().local_endpoint());
    RunUntil(ioc, [&] { return seen.size() == 2; });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::size_t{64}, false));
    EXPECT_EQ(seen[1], std::make_pair(std::size_t{64}, true));
}

TEST(DatagramSocketTest, ARefusedDatagramIsReportedWithItsTagAndTheOthersStillLeave)
{
    asio::io_context ioc;
    udp::socket peer = Bound(ioc);
    udp::socket socket(ioc);
    socket.open(udp::v4());
    // The socket is connected, so the sends below can pass nullptr instead of an address.
    socket.connect(peer.local_endpoint());
    std::vector<std::pair<std::uint64_t, boost::system::error_code>> failed;
    DatagramSocket::Handlers handlers;
    handlers.sendError = [&](std::uint64_t tag, const boost::system::error_code& ec) { failed.emplace_back(tag, ec); };
    auto sender = std::make_shared<DatagramSocket>(std::move(socket), std::make_shared<platform::DatagramBuffers>(64),
                                                   std::move(handlers));
    sender->Send(Bytes("first"), nullptr, 1);
    sender->Send(std::vector<std::uint8_t>(70000, 'x'), nullptr, 2); // over the UDP maximum
    sender->Send(Bytes("third"), nullptr, 3);
    // All three are still queued, since ioc hasn't run yet. The oversized one must also leave the
    // queue when it fails, or the wait below would run into its time limit.
    EXPECT_EQ(sender->Pending(), 3u);
    RunUntil(ioc, [&] { return sender->Pending() == 0; });
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].first, 2u);
    EXPECT_EQ(failed[0].second, boost::system::errc::message_size);
    EXPECT_EQ(Drain(peer, 2), (std::vector<std::string>{"first", "third"}));
}

TEST(DatagramSocketTest, StoppedReceivingReadsNothingUntilStartedAgainAndCloseDropsTheQueue)
{
    asio::io_context ioc;
    std::vector<std::string> seen;
    DatagramSocket::Handlers handlers;
    handlers.datagram = [&](const DatagramSocket::Received& d) { seen.emplace_back(d.bytes.begin(), d.bytes.end()); };
    auto server = std::make_shared<DatagramSocket>(Bound(ioc), std::make_shared<platform::DatagramBuffers>(64),
                                                   std::move(handlers));
    // The value doesn't matter; the use count shows who holds a reference. 2 means this variable
    // and the socket, 1 means the socket has let go.
    auto owner = std::make_shared<int>(0);
    server->StartReceiving(owner);
    RunFor(ioc, std::chrono::milliseconds(100)); // a receiving socket keeps the owner it was given
    EXPECT_EQ(owner.use_count(), 2);
    server->StopReceiving();
    // The reference may be released only once the cancelled wait has completed in ioc, so the test
    // runs the context instead of checking right after StopReceiving.
    RunUntil(ioc, [&] { return owner.use_count() == 1; });
    EXPECT_EQ(owner.use_count(), 1) << "a socket that stopped receiving keeps no reference to the owner";

    udp::socket client = Bound(ioc);
    client.send_to(asio::buffer(std::string("waiting")), server->Socket().local_endpoint());
    // While receiving is stopped the datagram stays in the system's socket buffer, so it isn't
    // lost and arrives after the next StartReceiving.
    RunFor(ioc, std::chrono::milliseconds(100));
    EXPECT_TRUE(seen.empty());
    server->StartReceiving(owner);
    RunUntil(ioc, [&] { return !seen.empty(); });
    EXPECT_EQ(seen, std::vector<std::string>{"waiting"});

    const auto clientEndpoint = client.local_endpoint();
    // ioc doesn't run between Send and Close, so the datagram is still queued when Close drops it
    // and Pending is 0 at once.
    server->Send(Bytes("never"), &clientEndpoint);
    server->Close();
    EXPECT_EQ(server->Pending(), 0u);
    RunUntil(ioc, [&] { return owner.use_count() == 1; });
    EXPECT_EQ(owner.use_count(), 1);
    // Proving that nothing arrives takes Drain's full two seconds.
    EXPECT_TRUE(Drain(client, 1).empty());
}

} // namespace
