// SPDX-License-Identifier: MIT
// omfpeek: dumps OMF object modules and libraries in a human-readable form.
#include "driver/driver.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  take_utf8_arguments(argc, argv);
  run_program(argc, argv);
}
