// Certificate intake: TXT RDATA joined into certificate bytes, then checked and selected. The
// first 4 input bytes choose the clock.
#include <cstdint>
#include <span>
#include <vector>

#include "dnscrypt/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnord::dnscrypt;
    if (size < 4) return 0;
    const std::uint32_t now = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                              (std::uint32_t{data[2]} << 8) | data[3];
    const std::span<const std::uint8_t> rdata(data + 4, size - 4);
    static const Key32 providerPk = [] {
        Key32 pk{};
        pk[0] = 0xED;
        return pk;
    }();
    std::vector<std::vector<std::uint8_t>> certs;
    if (auto cert = CertificateFromTxt(rdata)) certs.push_back(std::move(*cert));
    certs.emplace_back(rdata.begin(), rdata.end());
    (void)SelectCertificate(certs, providerPk, now);
    return 0;
}
