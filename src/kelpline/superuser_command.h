#pragma once

namespace orvell {

class Kelpline;

// Adds "superuser" with its upsert, create, update, delete, otp and ips
// subcommands, which manage the accounts of the "_superusers" collection.
void AddSuperuserCommand(Kelpline& launcher);

}  // namespace orvell
