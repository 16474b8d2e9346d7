// SPDX-License-Identifier: MIT
// The run's state: where each global of the run, the file, the record and
// the module lives.
#include "base/state.h"

// ---- run ----
uint32_t select_mask = 0;
uint32_t start_offset = 0;
uint64_t end_offset = UINT64_MAX;
bool modern_mode = false;
text_form output_form = TEXT_AUTO;
bool json_output = false;
bool compare_run = false;
bool unshown_short_ways = true;
view_kind view_in_force = VIEW_NONE;
uint64_t error_count = 0;
uint64_t file_bytes = 0;
uint64_t file_modules = 0;
uint64_t total_bytes = 0;
uint64_t total_modules = 0;
uint64_t file_count = 0;
uint64_t later_records_reported = 0;
std::string current_file;
std::string found_path;

// ---- file and current record ----
uint64_t record_start = 0;
uint16_t record_length = 0;
uint8_t record_type = 0;
const char* record_label = NO_LABEL;
uint32_t type_mask = 0;
std::string file_path;
bool file_modern = false;
uint64_t modules_begun = 0;

// ---- module ----
char module_name[256 + 16] = "";
uint8_t module_name_length = 0;
bool module_open = false;
uint64_t module_start = NO_OFFSET;
bool easy_omf = false;
