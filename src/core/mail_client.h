#pragma once

#include <memory>

#include "core/app.h"
#include "mail/mailer.h"

namespace orvell {

// A new mail client configured from the application's current settings, its
// send hook forwarding every send to the application's OnMailerSend
// ("__klMailerOnSend__"). The final step of OnMailerSend hands the
// (possibly edited) message back, prints a summary of it in development
// mode, and delivers through the client, or through the mailer a handler
// put in its place.
std::shared_ptr<mail::Mailer> NewAppMailClient(App& app);

// The development console's summary of a sent mail.
std::string MailSummary(const mail::Message& message);

}  // namespace orvell
