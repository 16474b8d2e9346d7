// SPDX-License-Identifier: MIT
// omfpeek: dumps OMF object modules and libraries in a human-readable form.
#include "driver/driver.h"

int main(int argc, char** argv) { run_program(argc, argv); }
