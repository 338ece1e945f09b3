#pragma once
// DNS over TCP framing (RFC 1035 4.2.2, RFC 7766 8): every message is preceded by its length in
// two bytes. FrameSplitter cuts a byte stream, delivered in pieces of any size, into messages.
//
// A frame shorter than a DNS header is no DNS message, and one longer than the splitter's maximum
// is not taken: the stream is Bad from there on (known from the length alone, before the frame's
// bytes arrive). Memory is at most one frame (the maximum) plus the last piece appended; an empty splitter gives its
// buffer back once it grew past a few kilobytes. Not thread-safe; pure otherwise.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velnord::dns {

class FrameSplitter {
public:
    enum class Next { NeedMore, Frame, Bad };

    explicit FrameSplitter(std::size_t maxFrame = 65535) : m_maxFrame(maxFrame) {}

    void Append(std::span<const std::uint8_t> bytes);
    // The next whole frame: Frame with `frame` viewing it (valid until the next call), NeedMore
    // when the buffered bytes end inside a frame, Bad for a frame shorter than a header or longer
    // than the maximum (and for every call after that).
    Next Take(std::span<const std::uint8_t>& frame);
    // Bytes received and not yet taken as frames.
    std::size_t Buffered() const { return m_buffer.size() - m_start; }

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_start = 0; // where the untaken bytes begin
    std::size_t m_maxFrame;
    bool m_bad = false;
};

// `message` behind its two-byte length; a message over 65,535 bytes cannot be framed (empty).
std::vector<std::uint8_t> Frame(std::span<const std::uint8_t> message);

} // namespace velnord::dns
