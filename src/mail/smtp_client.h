#pragma once

#include <chrono>
#include <string>

#include "mail/mailer.h"

namespace orvell::mail {

// Where and how an SMTP client delivers.
struct SmtpOptions {
  std::string host;
  int port = 587;
  std::string username;
  std::string password;
  std::string auth_method;  // "LOGIN"; anything else is "PLAIN"
  bool tls = false;         // TLS from the start; else STARTTLS when offered
  std::string local_name;   // the greeting's name; empty: the host name
  bool skip_tls_verify = false;
  // The whole exchange, dial included, ends with a failure after this long,
  // so a stalled server cannot hold the sending task.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

// Delivers over SMTP, one connection per send. The server's certificate is
// checked against the system roots unless `skip_tls_verify`. Credentials
// (sent only when a user name or password is set) never go over a plain
// connection, except to "localhost", "127.0.0.1" or "::1": a remote server
// that offers no STARTTLS fails with "unencrypted connection".
class SmtpClient final : public Mailer {
 public:
  explicit SmtpClient(SmtpOptions options) : options_(std::move(options)) {}
  const SmtpOptions& options() const { return options_; }

 protected:
  Result<void> Deliver(const Message& message) override;

 private:
  SmtpOptions options_;
};

// "host:port", with an IPv6 host in brackets.
std::string SmtpAddress(const std::string& host, int port);

}  // namespace orvell::mail
