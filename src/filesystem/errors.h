#pragma once

#include <string_view>

#include "base/error.h"

namespace orvell::filesystem {

// The shared not-found condition of every storage backend.
inline constexpr std::string_view kNotFoundMessage = "resource not found";

// `cause` joined under "resource not found", recognisable with IsNotFound
// through any later Wrap.
Error NotFoundError(const Error& cause);
bool IsNotFound(const Error& error);

// "[key: <key>] <cause>", still recognisable as not-found when `cause` was.
Error KeyError(std::string_view key, const Error& cause);

}  // namespace orvell::filesystem
