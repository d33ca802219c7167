#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "mail/mailer.h"

namespace orvell::mail {

// The programs tried, in order: the first that exists as an executable file
// runs ("sendmail" alone is looked up in PATH).
std::vector<std::string> DefaultSendmailPrograms();

// Delivers by running the local sendmail program with "-i -t" and the
// message on its standard input: the Bcc, Cc, Content-Type, From, Subject
// and To headers, then the HTML body (the plain one when there is no HTML).
// Attachments and extra headers are not used. A program that runs longer
// than `timeout` is killed and the send fails.
class Sendmail final : public Mailer {
 public:
  explicit Sendmail(std::vector<std::string> programs = DefaultSendmailPrograms(),
                    std::chrono::milliseconds timeout = std::chrono::seconds(30))
      : programs_(std::move(programs)), timeout_(timeout) {}

 protected:
  Result<void> Deliver(const Message& message) override;

 private:
  std::vector<std::string> programs_;
  std::chrono::milliseconds timeout_;
};

// The program's standard input for `message`.
std::string SendmailInput(const Message& message);

}  // namespace orvell::mail
