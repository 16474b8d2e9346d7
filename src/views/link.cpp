// --link.
#include "stream/output.h"
#include "views/view.h"

namespace {

// Plugs a view into the run whose hooks ignore every record and write nothing, and whose finish
// gives 0 whatever the input.
void begin_run() {}
void file_begin() {}
void record(const uint8_t*, uint32_t) {}
void file_end(int, int64_t) {}
void file_done() {}
int finish() { return 0; }

const record_observer observe = {file_begin, record, file_end};

}  // namespace

const view_entry link_view = {begin_run, &observe, file_done, finish};
