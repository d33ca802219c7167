#pragma once

// The one symbol the backend entry looks up after loading the framework library.
// It receives the whole process command line and returns the exit status.
extern "C" __attribute__((visibility("default"))) int orvell_kelpline_main(int argc, char** argv);
