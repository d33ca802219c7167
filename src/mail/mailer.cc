/*
 * Sends a message through the client's hook if OnSend has created one, with delivery as the last
 * step, and otherwise delivers it directly.
 */
#include "mail/mailer.h"

namespace orvell::mail {

Hook<SendEvent>& Mailer::OnSend() {
  std::lock_guard lock(hook_mu_);
  if (!on_send_) on_send_ = std::make_unique<Hook<SendEvent>>();
  return *on_send_;
}

Result<void> Mailer::Send(const Message& message) {
  Hook<SendEvent>* hook = nullptr;
  {
    // The lock covers only the pointer read, so a handler may call OnSend without deadlock.
    std::lock_guard lock(hook_mu_);
    hook = on_send_.get();
  }
  if (hook == nullptr) return Deliver(message);
  SendEvent event;
  event.message = message;
  return hook->Trigger(event, {[this](SendEvent& e) { return Deliver(e.message); }});
}

}  // namespace orvell::mail
