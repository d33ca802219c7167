#pragma once

#include <memory>

#include "hook/event.h"
#include "mail/mailer.h"
#include "mail/message.h"

namespace orvell {

class App;

// The application's send hook: every mail of every client passes through it.
// Handlers may edit the message, or replace the mailer, which then delivers
// in place of the client that was asked to send.
struct MailerEvent : Event {
  App* app = nullptr;
  std::shared_ptr<mail::Mailer> mailer;
  mail::Message message;
};

}  // namespace orvell
