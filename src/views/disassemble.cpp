// SPDX-License-Identifier: MIT
// --disassemble: the code of every module with its fix-ups.
#include <array>

#include "stream/output.h"
#include "views/view.h"

namespace {

void begin_run() {
  err_out("omfpeek: --disassemble is not built yet\n");
  end_run(2);
}
void file_begin(int, int64_t) {}
void record(const uint8_t*, uint32_t) {}
void file_end(int, int64_t) {}
void file_done() {}
int finish() { return 0; }

// Every record.
constexpr std::array<bool, 256> every_type() {
  std::array<bool, 256> types{};
  types.fill(true);
  return types;
}
constexpr std::array<bool, 256> EVERY_TYPE = every_type();

const record_observer observe = {file_begin, record, file_end, EVERY_TYPE.data()};

}  // namespace

const view_entry disassemble_view = {begin_run, &observe, file_done, finish, file_done};
