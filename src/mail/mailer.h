#pragma once

#include <memory>
#include <mutex>

#include "base/error.h"
#include "hook/event.h"
#include "hook/hook.h"
#include "mail/message.h"

namespace orvell::mail {

// The event of a client's send hook: the message about to be delivered,
// which handlers may change.
struct SendEvent : Event {
  Message message;
};

// A mail client. Send delivers through the client's send hook when one was
// created (OnSend), the delivery being the hook's last step; otherwise it
// delivers directly. A client is made for one use and shares nothing.
class Mailer {
 public:
  virtual ~Mailer() = default;

  Result<void> Send(const Message& message);
  // The client's send hook, created on first access.
  Hook<SendEvent>& OnSend();

 protected:
  // Hands the message to the transport.
  virtual Result<void> Deliver(const Message& message) = 0;

 private:
  std::mutex hook_mu_;
  std::unique_ptr<Hook<SendEvent>> on_send_;
};

}  // namespace orvell::mail
