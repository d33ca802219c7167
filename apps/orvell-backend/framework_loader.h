#pragma once

namespace orvell {

// Loads the framework library that sits beside this executable and runs its
// root command on the whole command line. Returns the exit status.
int RunFramework(int argc, char** argv);

}  // namespace orvell
