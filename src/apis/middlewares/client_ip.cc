/*
 * Finds a request's client address and matches addresses against lists of single IPs and CIDR
 * ranges. Both sides are parsed into the same 16-byte form, so one byte comparison serves IPv4 and
 * IPv6.
 */
#include "apis/middlewares/client_ip.h"

#include <arpa/inet.h>

#include <array>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "core/app.h"

namespace orvell::middlewares {
namespace {

// An address as 16 bytes (IPv4 mapped into IPv6) and whether it was IPv4.
struct Address {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
};

std::optional<Address> ParseAddress(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not guarantee.
  std::string ip(text);
  Address address;
  in_addr v4{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    address.v4 = true;
    address.bytes[10] = 0xff;
    address.bytes[11] = 0xff;
    std::memcpy(address.bytes.data() + 12, &v4, 4);
    return address;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    std::memcpy(address.bytes.data(), v6.s6_addr, 16);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    address.v4 = std::equal(kMapped, kMapped + 12, address.bytes.begin());
    return address;
  }
  return std::nullopt;
}

bool InRange(const Address& ip, std::string_view entry) {
  size_t slash = entry.find('/');
  auto network = ParseAddress(entry.substr(0, slash));
  if (!network) return false;
  if (slash == std::string_view::npos) return network->bytes == ip.bytes;
  std::string_view bits_text = entry.substr(slash + 1);
  int bits = -1;
  auto [end, ec] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  // The whole text after the slash must be a number: "8x" or an empty prefix matches nothing.
  if (ec != std::errc() || end != bits_text.data() + bits_text.size()) return false;
  int width = network->v4 ? 32 : 128;
  if (bits < 0 || bits > width) return false;
  if (network->v4 != ip.v4) return false;
  if (network->v4) bits += 96;
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // For a /12, 108 bits mean 13 full bytes, then 4 bits with mask 0xf0.
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((ip.bytes[i] & mask) != (network->bytes[i] & mask)) return false;
  }
  return true;
}

}  // namespace

std::string RealIP(const RequestEvent& event) {
  auto settings = event.app->Settings().Snapshot();
  return event.RealIP(settings->trusted_proxy.headers, settings->trusted_proxy.use_leftmost_ip);
}

bool IPInList(std::string_view ip, const std::vector<std::string>& entries) {
  auto address = ParseAddress(ip);
  if (!address) return false;
  for (const auto& entry : entries) {
    if (InRange(*address, entry)) return true;
  }
  return false;
}

}  // namespace orvell::middlewares
