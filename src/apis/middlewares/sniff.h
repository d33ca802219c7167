#pragma once

#include <string>
#include <string_view>

namespace orvell::middlewares {

// A Content-Type guessed from the first bytes of a body: HTML and XML
// documents, common image, archive and PDF signatures, otherwise plain text
// unless the bytes look binary ("application/octet-stream").
std::string SniffContentType(std::string_view data);

}  // namespace orvell::middlewares
