// velnor_fastresponder: a UDP and TCP DNS responder for benchmarks. Every well-formed query
// gets one A record 192.0.2.1 (TTL 60) for its question; ID, opcode, RD and the
// question are copied, QR and RA set, and no OPT record is sent back. Anything that
// is not a one-question query is dropped.
//
//   velnor_fastresponder HOST:PORT [-t THREADS]
//
// Each thread owns a SO_REUSEPORT socket and moves packets in batches with
// recvmmsg/sendmmsg. TCP (two-byte length framing) is served on the same address, one thread per
// connection. Runs until SIGINT/SIGTERM.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBatch = 64;
constexpr std::size_t kBufSize = 4096;
constexpr std::size_t kHeaderSize = 12;
// C0 0C (pointer to the question name), type A, class IN, TTL 60, length 4, 192.0.2.1
constexpr std::array<std::uint8_t, 16> kAnswer = {0xc0, 0x0c, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                                                  0x00, 0x3c, 0x00, 0x04, 192,  0,    2,    1};

std::atomic<bool> g_stop{false};

// Returns the length of the header and first question of a query, or 0 when the
// message is not a plain one-question query that fits our reply buffer.
std::size_t questionEnd(const std::uint8_t* msg, std::size_t len) {
  if (len < kHeaderSize) {
    return 0;
  }
  const bool isResponse = (msg[2] & 0x80) != 0;
  const unsigned qdcount = (static_cast<unsigned>(msg[4]) << 8) | msg[5];
  if (isResponse || qdcount != 1) {
    return 0;
  }
  std::size_t pos = kHeaderSize;
  for (int labels = 0; labels < 128; ++labels) {
    if (pos >= len) {
      return 0;
    }
    const std::uint8_t labelLen = msg[pos];
    if (labelLen == 0) {
      pos += 1 + 4;  // root label, QTYPE, QCLASS
      return pos <= len ? pos : 0;
    }
    if (labelLen > 63) {
      return 0;  // compression in a query question: not worth supporting here
    }
    pos += 1 + labelLen;
  }
  return 0;
}

// Writes the reply for `query` into `out`; returns its length, 0 to drop.
std::size_t buildReply(const std::uint8_t* query, std::size_t len, std::uint8_t* out) {
  const std::size_t qend = questionEnd(query, len);
  if (qend == 0 || qend + kAnswer.size() > kBufSize) {
    return 0;
  }
  std::memcpy(out, query, qend);
  out[2] = static_cast<std::uint8_t>(0x80 | (query[2] & 0x79));  // QR, opcode, RD; AA/TC clear
  out[3] = 0x80;                                                 // RA, rcode 0
  out[6] = 0;
  out[7] = 1;  // ANCOUNT
  std::memset(out + 8, 0, 4);  // NSCOUNT, ARCOUNT
  std::memcpy(out + qend, kAnswer.data(), kAnswer.size());
  return qend + kAnswer.size();
}

std::optional<sockaddr_storage> parseAddress(const std::string& text, socklen_t& addrLen) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  std::string host = text.substr(0, colon);
  const int port = std::atoi(text.c_str() + colon + 1);
  if (port <= 0 || port > 65535) {
    return std::nullopt;
  }
  sockaddr_storage ss{};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) != 1) {
      return std::nullopt;
    }
    addrLen = sizeof(sockaddr_in6);
    return ss;
  }
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  a4->sin_family = AF_INET;
  a4->sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1) {
    return std::nullopt;
  }
  addrLen = sizeof(sockaddr_in);
  return ss;
}

int openSocket(const sockaddr_storage& addr, socklen_t addrLen) {
  const int fd = socket(addr.ss_family, SOCK_DGRAM, 0);
  if (fd < 0) {
    return -1;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
  const int bufSize = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof(bufSize));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof(bufSize));
  // A receive time-out lets the loop notice a stop request.
  const timeval tv{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void serve(int fd) {
  std::vector<std::array<std::uint8_t, kBufSize>> in(kBatch);
  std::vector<std::array<std::uint8_t, kBufSize>> out(kBatch);
  std::array<sockaddr_storage, kBatch> peers{};
  std::array<iovec, kBatch> inIov{};
  std::array<iovec, kBatch> outIov{};
  std::array<mmsghdr, kBatch> inMsgs{};
  std::array<mmsghdr, kBatch> outMsgs{};

  while (!g_stop.load(std::memory_order_relaxed)) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      inIov[i] = {in[i].data(), kBufSize};
      inMsgs[i].msg_hdr = {};
      inMsgs[i].msg_hdr.msg_name = &peers[i];
      inMsgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      inMsgs[i].msg_hdr.msg_iov = &inIov[i];
      inMsgs[i].msg_hdr.msg_iovlen = 1;
    }
    // Block for the first datagram, then take whatever else is already queued.
    const int received = recvmmsg(fd, inMsgs.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (received <= 0) {
      continue;  // time-out, EINTR: re-check the stop flag
    }
    unsigned replies = 0;
    for (int i = 0; i < received; ++i) {
      const std::size_t len = buildReply(in[i].data(), inMsgs[i].msg_len, out[replies].data());
      if (len == 0) {
        continue;
      }
      outIov[replies] = {out[replies].data(), len};
      outMsgs[replies].msg_hdr = {};
      outMsgs[replies].msg_hdr.msg_name = &peers[i];
      outMsgs[replies].msg_hdr.msg_namelen = inMsgs[i].msg_hdr.msg_namelen;
      outMsgs[replies].msg_hdr.msg_iov = &outIov[replies];
      outMsgs[replies].msg_hdr.msg_iovlen = 1;
      ++replies;
    }
    unsigned sent = 0;
    for (int attempt = 0; sent < replies && attempt < 4; ++attempt) {
      const int n = sendmmsg(fd, outMsgs.data() + sent, replies - sent, 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          continue;
        }
        ++sent;  // skip the datagram the kernel refused (e.g. unreachable peer)
        continue;
      }
      sent += static_cast<unsigned>(n);
    }
  }
}

bool readAll(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = recv(fd, out + got, size - got, 0);
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void serveTcpConnection(int fd) {
  std::array<std::uint8_t, 2 + 65535> in{};
  std::array<std::uint8_t, 2 + kBufSize> out{};
  while (!g_stop.load() && readAll(fd, in.data(), 2)) {
    const std::size_t len = std::size_t{in[0]} << 8 | in[1];
    if (!readAll(fd, in.data() + 2, len)) {
      break;
    }
    const std::size_t replyLen = len <= kBufSize ? buildReply(in.data() + 2, len, out.data() + 2) : 0;
    if (replyLen == 0) {
      continue;
    }
    out[0] = static_cast<std::uint8_t>(replyLen >> 8);
    out[1] = static_cast<std::uint8_t>(replyLen);
    if (send(fd, out.data(), 2 + replyLen, MSG_NOSIGNAL) != static_cast<ssize_t>(2 + replyLen)) {
      break;
    }
  }
  close(fd);
}

void serveTcp(int listener) {
  while (!g_stop.load()) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) {
      continue;
    }
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serveTcpConnection, fd).detach();
  }
}

void onSignal(int) { g_stop.store(true); }

int usage() {
  std::fprintf(stderr, "usage: velnor_fastresponder HOST:PORT [-t THREADS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return usage();
  }
  int threads = 1;
  std::string address;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-t" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (address.empty() && !arg.starts_with("-")) {
      address = arg;
    } else {
      return usage();
    }
  }
  socklen_t addrLen = 0;
  const auto addr = parseAddress(address, addrLen);
  if (!addr || threads < 1 || threads > 64) {
    return usage();
  }

  struct sigaction sa {};
  sa.sa_handler = onSignal;  // no SA_RESTART: blocked receives return EINTR
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  std::vector<int> fds;
  for (int i = 0; i < threads; ++i) {
    const int fd = openSocket(*addr, addrLen);
    if (fd < 0) {
      std::fprintf(stderr, "velnor_fastresponder: bind %s: %s\n", address.c_str(),
                   std::strerror(errno));
      return 1;
    }
    fds.push_back(fd);
  }
  std::fprintf(stderr, "velnor_fastresponder: listening on %s with %d thread(s)\n",
               address.c_str(), threads);
  std::vector<std::thread> workers;
  for (const int fd : fds) {
    workers.emplace_back(serve, fd);
  }
  const int listener = socket(addr->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listener >= 0 && bind(listener, reinterpret_cast<const sockaddr*>(&*addr), addrLen) == 0 &&
      listen(listener, 128) == 0) {
    workers.emplace_back(serveTcp, listener);
  } else {
    std::fprintf(stderr, "velnor_fastresponder: no TCP on %s: %s\n", address.c_str(),
                 std::strerror(errno));
  }
  for (auto& w : workers) {
    w.join();
  }
  for (const int fd : fds) {
    close(fd);
  }
  if (listener >= 0) {
    close(listener);
  }
  return 0;
}
