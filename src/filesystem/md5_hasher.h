#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvell::filesystem {

// An MD5 digest computed over data fed in pieces.
class Md5Hasher {
 public:
  Md5Hasher();
  ~Md5Hasher();
  Md5Hasher(const Md5Hasher&) = delete;
  Md5Hasher& operator=(const Md5Hasher&) = delete;

  void Update(std::string_view data);
  // The 16 raw digest bytes of everything fed so far.
  std::string Digest() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvell::filesystem
