#pragma once

// A real SMTP server (tests/mail/smtp_peer.py on aiosmtpd) on a loopback
// port, for tests that send mail and read back what arrived.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvell::testing {

// One message as the peer received it.
struct ReceivedMail {
  std::string data;      // the message: headers, blank line, body
  std::string envelope;  // JSON: "from", "to" (list), "login", "tls"
};

class SmtpPeer {
 public:
  // `args` are the peer's options ("--starttls", "--implicit-tls",
  // "--auth", "user:pass", "--delay", "5", "--silent", ...); "--cert" and
  // "--key" are added from a fresh self-signed certificate for localhost
  // and 127.0.0.1 when `tls` is set.
  explicit SmtpPeer(std::vector<std::string> args = {}, bool tls = false);
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  // 0 when the peer did not start; output() tells why.
  int port() const { return port_; }
  const std::string& output() const { return output_; }

  // The messages received so far, in arrival order.
  std::vector<ReceivedMail> Messages() const;
  // Waits until at least `count` messages arrived (or `deadline` passed).
  std::vector<ReceivedMail> WaitForMessages(size_t count,
                                            std::chrono::seconds deadline = std::chrono::seconds(20)) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::string output_;
};

// The value of header `name` (any case) in the header block of `data`,
// unfolded; "" when absent.
std::string MailHeader(const std::string& data, const std::string& name);
// How many header lines of `data` are named `name` (any case).
int CountMailHeaders(const std::string& data, const std::string& name);
// `data` with quoted-printable soft breaks and escapes decoded.
std::string DecodeQuotedPrintable(const std::string& data);

}  // namespace orvell::testing
