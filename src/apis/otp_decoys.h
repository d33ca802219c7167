#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvell {

// The OTP ids handed out for addresses without an account. They follow the
// rules of real OTPs, so the answers for unknown and known addresses look
// alike: an address's live ids are reused once it has ten, and wrong codes
// against one id run into the same attempt limit. Held in memory, bounded
// in the number of addresses; the oldest address goes first when full.
class OtpDecoys {
 public:
  static constexpr std::size_t kMaxAddresses = 20000;
  static constexpr std::size_t kMaxLiveIds = 10;

  // The id to answer for `address` at unix time `now`: the newest live one
  // when ten are live (`reused` set), else a new one; live means younger
  // than `duration` seconds. `allow_reuse` false always makes a new one.
  std::string Issue(std::string_view address, int64_t now, int64_t duration, bool allow_reuse, bool& reused);
  struct Attempt {
    bool allowed = false;  // the id still had attempts left
    std::string address;   // the address the id was issued for
  };
  // Counts a login attempt with `id` (`max_attempts` per id): nullopt when
  // it is no live decoy.
  std::optional<Attempt> CountAttempt(std::string_view id, int64_t now, int64_t max_attempts);

 private:
  struct Decoy {
    std::string id;
    int64_t expires = 0;
    int64_t attempts = 0;
  };
  struct Address {
    std::vector<Decoy> decoys;  // oldest first
  };
  void DropExpired(Address& address, int64_t now);
  void EvictOldest();

  std::mutex mu_;
  std::unordered_map<std::string, Address> addresses_;
  std::unordered_map<std::string, std::string> address_of_id_;
  std::deque<std::string> order_;  // addresses in first-seen order
};

}  // namespace orvell
