#pragma once

namespace orvell {

class Kelpline;

// Adds "serve [domain(s)]" with its --http, --https and --origins flags.
void AddServeCommand(Kelpline& launcher);

}  // namespace orvell
