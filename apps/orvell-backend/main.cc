#include <cstdio>
#include <string_view>

#include "framework_loader.h"

int main(int argc, char** argv) {
  return orvell::RunFramework(argc, argv);
}
