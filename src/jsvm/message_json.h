#pragma once

#include <boost/json/object.hpp>

#include "base/error.h"
#include "mail/message.h"

namespace orvell::jsvm {

// A mail message as script sees it: from, to, cc, bcc (addresses as
// {name, address}), subject, html, text, headers, and the attachment and
// inline attachment names mapped to their content.
boost::json::object MessageToJson(const mail::Message& message);

// Decodes the members present in `json` over `message`; absent members keep
// their values. An address may also be given as a plain text.
Result<void> MessageFromJson(const boost::json::value& json, mail::Message& message);

}  // namespace orvell::jsvm
