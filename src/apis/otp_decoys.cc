#include "apis/otp_decoys.h"

#include <algorithm>

#include "security/crypto.h"

namespace orvell {

namespace {

constexpr std::string_view kIdAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kIdLength = 15;

}  // namespace

void OtpDecoys::DropExpired(Address& address, int64_t now) {
  auto& decoys = address.decoys;
  auto live = std::remove_if(decoys.begin(), decoys.end(), [&](const Decoy& decoy) {
    if (decoy.expires > now) return false;
    address_of_id_.erase(decoy.id);
    return true;
  });
  decoys.erase(live, decoys.end());
}

// Makes room for one more address and removes its ids from the reverse map too, so no id points to
// a dropped address.
void OtpDecoys::EvictOldest() {
  while (addresses_.size() >= kMaxAddresses && !order_.empty()) {
    auto found = addresses_.find(order_.front());
    order_.pop_front();
    if (found == addresses_.end()) continue;
    for (const auto& decoy : found->second.decoys) address_of_id_.erase(decoy.id);
    addresses_.erase(found);
  }
}

std::string OtpDecoys::Issue(std::string_view address, int64_t now, int64_t duration, bool allow_reuse,
                             bool& reused) {
  std::lock_guard lock(mu_);
  std::string key(address);
  auto found = addresses_.find(key);
  if (found == addresses_.end()) {
    EvictOldest();
    found = addresses_.emplace(key, Address{}).first;
    order_.push_back(key);
  }
  Address& entry = found->second;
  DropExpired(entry, now);
  reused = allow_reuse && entry.decoys.size() >= kMaxLiveIds;
  if (reused) return entry.decoys.back().id;
  Decoy decoy{security::RandomStringWithAlphabet(kIdLength, kIdAlphabet), now + duration, 0};
  address_of_id_[decoy.id] = key;
  entry.decoys.push_back(decoy);
  // With reuse on, the list stops at 10; without it, the 21st live id pushes out the oldest.
  if (entry.decoys.size() > kMaxLiveIds * 2) {
    address_of_id_.erase(entry.decoys.front().id);
    entry.decoys.erase(entry.decoys.begin());
  }
  return decoy.id;
}

std::optional<OtpDecoys::Attempt> OtpDecoys::CountAttempt(std::string_view id, int64_t now, int64_t max_attempts) {
  std::lock_guard lock(mu_);
  auto owner = address_of_id_.find(std::string(id));
  if (owner == address_of_id_.end()) return std::nullopt;
  auto address = addresses_.find(owner->second);
  if (address == addresses_.end()) return std::nullopt;
  for (auto& decoy : address->second.decoys) {
    if (decoy.id != id) continue;
    if (decoy.expires <= now) return std::nullopt;
    // A spent id stays known, so the caller can tell it from an unknown one: with a limit of 5,
    // the sixth call lands here.
    if (decoy.attempts >= max_attempts) return Attempt{false, owner->second};
    ++decoy.attempts;
    return Attempt{true, owner->second};
  }
  return std::nullopt;
}

}  // namespace orvell
