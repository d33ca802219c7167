/*
 * Computes an MD5 over data fed in pieces through an OpenSSL digest context that lives as long as
 * the hasher, so Digest can be called between Updates.
 */
#include "filesystem/md5_hasher.h"

#include <openssl/evp.h>

namespace orvell::filesystem {

struct Md5Hasher::Impl {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(context); }
};

Md5Hasher::Md5Hasher() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->context, EVP_md5(), nullptr); }

Md5Hasher::~Md5Hasher() = default;

void Md5Hasher::Update(std::string_view data) { EVP_DigestUpdate(impl_->context, data.data(), data.size()); }

std::string Md5Hasher::Digest() const {
  // Finishing consumes the context, so a copy is finished instead.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, impl_->context);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy, digest, &length);
  EVP_MD_CTX_free(copy);
  // The length is passed because raw digest bytes may include zeros, which would end a C string
  // early.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace orvell::filesystem
