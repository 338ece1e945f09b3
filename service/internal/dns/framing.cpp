/*
 * Bytes enter through Append at the back of one buffer and leave through Take as views from its
 * front, with m_start marking where the taken bytes end. A refused length leaves the stream bad
 * for good, after which both calls do nothing more. Frame does the reverse for one outgoing
 * message.
 */
#include "dns/framing.h"

#include "dns/message.h"

namespace velnord::dns {

namespace {
constexpr std::size_t kKeepCapacity = 4096;
}

void FrameSplitter::Append(std::span<const std::uint8_t> bytes)
{
    if (m_bad) return;
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
        if (m_buffer.capacity() > kKeepCapacity) m_buffer.shrink_to_fit();
    } else if (m_start > kKeepCapacity) {
        // Taken frames are dropped from the front before the buffer grows further.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

FrameSplitter::Next FrameSplitter::Take(std::span<const std::uint8_t>& frame)
{
    if (m_bad) return Next::Bad;
    const std::size_t available = m_buffer.size() - m_start;
    if (available < 2) return Next::NeedMore;
    // The length is big-endian: the bytes 0x01 0x2C announce a frame of 300 bytes.
    const std::size_t length = std::size_t{m_buffer[m_start]} << 8 | m_buffer[m_start + 1];
    if (length < kHeaderSize || length > m_maxFrame) {
        m_bad = true;
        m_buffer = {};
        m_start = 0;
        return Next::Bad;
    }
    if (available < 2 + length) return Next::NeedMore;
    frame = std::span<const std::uint8_t>(m_buffer).subspan(m_start + 2, length);
    // Only the offset moves, so the view just handed out holds until a later call compacts, grows
    // or frees the buffer.
    m_start += 2 + length;
    return Next::Frame;
}

std::vector<std::uint8_t> Frame(std::span<const std::uint8_t> message)
{
    if (message.size() > 0xFFFF) return {};
    std::vector<std::uint8_t> out;
    out.reserve(message.size() + 2);
    out.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

} // namespace velnord::dns
