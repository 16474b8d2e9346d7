// SPDX-License-Identifier: MIT
// How a fuzz input is turned into one omfpeek run: a short header chooses the
// command line (the selection bits as flag letters, the start and end offsets
// as '1' and '2' flags, and one free-form flag argument), the rest is the file.
//
// Header, 10 bytes (an input shorter than that reads as if padded with zeros):
//   0..3  the select_mask wanted, little-endian.  Its record-type bits and its
//         function bits U S V H L F P are spelled as flag letters; bits that no
//         flag sets (20..22, 30, 31) are dropped.  Bit 20 puts --modern first,
//         so the file is read in the modern way; bit 21 switches the reading
//         (--classic or --modern) between the two names; bit 22 puts
//         --disassemble first, so the run is the disassembly view.
//   4     bits 0..1: form of the start offset (0 none, 1 decimal, 2 hex "0x",
//         3 kilobytes "K"); bits 2..3: the same for the end offset;
//         bit 4: '+' instead of '-' before the start offset;
//         bit 5: '+' instead of '-' before the end offset;
//         bit 6: the file is named twice on the command line;
//         bit 7: the free-form flag argument stands between the two names.
//   5..6  start offset value, little-endian
//   7..8  end offset value, little-endian
//   9     bits 0..4: length of the free-form flag argument (its text follows
//         the header; a zero byte ends it early); bit 5: its sign is '+'.
// Everything after the header and the free-form text is the file's contents.
//
// Shared by the fuzz target and by the regression tests that replay what the
// fuzzer found, so that both read an input the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr size_t FUZZ_HEADER_SIZE = 10;

struct fuzz_run {
  std::vector<std::string> before;   // flag arguments before the first file name
  std::vector<std::string> between;  // flag arguments between the two names
  bool twice = false;                // the file is named twice
  bool modern = false;               // --modern before everything
  bool switch_reading = false;       // the other reading for the second name
  bool disassemble = false;          // --disassemble before everything
  const uint8_t* file = nullptr;     // the file's contents
  size_t file_size = 0;
};

// Flag letters of select_mask bits 0..19, in bit order.
inline constexpr char FUZZ_TYPE_LETTERS[21] = "gesncmouvbktplyfiwxq";

// The flag arguments that, applied to a select_mask of 0, give exactly `mask`
// (without the bits that no flag can set).
inline std::vector<std::string> fuzz_mask_flags(uint32_t mask) {
  struct function_letter {
    uint32_t bit;
    char letter;
  };
  static const function_letter functions[] = {
      {0x00800000, 'U'}, {0x01000000, 'S'}, {0x02000000, 'V'}, {0x04000000, 'H'},
      {0x08000000, 'L'}, {0x10000000, 'F'}, {0x20000000, 'P'},
  };
  std::string on_functions = "+";
  uint32_t reached = 0;
  for (const function_letter& f : functions) {
    if (mask & f.bit) {
      on_functions += f.letter;
      // S also selects MODEND, P also PUBDEF and LOCSYM.
      reached |= f.bit;
      if (f.letter == 'S') reached |= 1u << 6;
      if (f.letter == 'P') reached |= (1u << 12) | (1u << 13);
    }
  }
  std::string on_types = "+";
  std::string off_types = "-";
  for (int bit = 0; bit < 20; bit++) {
    const uint32_t b = 1u << bit;
    if ((mask & b) && !(reached & b)) on_types += FUZZ_TYPE_LETTERS[bit];
    if (!(mask & b) && (reached & b)) off_types += FUZZ_TYPE_LETTERS[bit];
  }
  std::vector<std::string> flags;
  if (on_functions.size() > 1) flags.push_back(on_functions);
  if (on_types.size() > 1) flags.push_back(on_types);
  if (off_types.size() > 1) flags.push_back(off_types);
  return flags;
}

// "-1123", "+20x7B", "-164K" and the like; "" for form 0.
inline std::string fuzz_offset_flag(char sign, char which, unsigned form, uint16_t value) {
  char text[24];
  switch (form & 3) {
    case 1:
      std::snprintf(text, sizeof text, "%c%c%u", sign, which, unsigned{value});
      break;
    case 2:
      std::snprintf(text, sizeof text, "%c%c0x%X", sign, which, unsigned{value});
      break;
    case 3:
      std::snprintf(text, sizeof text, "%c%c%uK", sign, which, unsigned{value});
      break;
    default:
      return "";
  }
  return text;
}

inline fuzz_run decode_fuzz_input(const uint8_t* data, size_t size) {
  uint8_t header[FUZZ_HEADER_SIZE] = {};
  for (size_t i = 0; i < FUZZ_HEADER_SIZE && i < size; i++) header[i] = data[i];
  size_t used = size < FUZZ_HEADER_SIZE ? size : FUZZ_HEADER_SIZE;

  fuzz_run run;
  const uint32_t mask = static_cast<uint32_t>(header[0]) | (static_cast<uint32_t>(header[1]) << 8) |
                        (static_cast<uint32_t>(header[2]) << 16) |
                        (static_cast<uint32_t>(header[3]) << 24);
  run.before = fuzz_mask_flags(mask);
  run.modern = (mask & (1u << 20)) != 0;
  run.switch_reading = (mask & (1u << 21)) != 0;
  run.disassemble = (mask & (1u << 22)) != 0;

  const uint8_t offsets = header[4];
  const uint16_t start = static_cast<uint16_t>(header[5] | (header[6] << 8));
  const uint16_t end = static_cast<uint16_t>(header[7] | (header[8] << 8));
  std::string start_flag = fuzz_offset_flag((offsets & 0x10) ? '+' : '-', '1', offsets & 3, start);
  std::string end_flag =
      fuzz_offset_flag((offsets & 0x20) ? '+' : '-', '2', (offsets >> 2) & 3, end);
  if (!start_flag.empty()) run.before.push_back(start_flag);
  if (!end_flag.empty()) run.before.push_back(end_flag);
  run.twice = (offsets & 0x40) != 0;

  // The free-form flag argument: its own bytes, up to a zero byte.
  const size_t free_length = header[9] & 0x1F;
  std::string free_flag(1, (header[9] & 0x20) ? '+' : '-');
  for (size_t i = 0; i < free_length && used < size; i++, used++) {
    if (data[used] == 0) {
      used++;
      break;
    }
    free_flag += static_cast<char>(data[used]);
  }
  if (free_length > 0) {
    if (run.twice && (offsets & 0x80)) {
      run.between.push_back(free_flag);
    } else {
      run.before.push_back(free_flag);
    }
  }

  run.file = data + used;
  run.file_size = size - used;
  return run;
}

// The whole argument list of the run (without argv[0]) for a file at `path`.
inline std::vector<std::string> fuzz_arguments(const fuzz_run& run, const std::string& path) {
  std::vector<std::string> args;
  if (run.disassemble) args.push_back("--disassemble");
  if (run.modern) args.push_back("--modern");
  args.insert(args.end(), run.before.begin(), run.before.end());
  args.push_back(path);
  if (run.twice) {
    if (run.switch_reading) args.push_back(run.modern ? "--classic" : "--modern");
    args.insert(args.end(), run.between.begin(), run.between.end());
    args.push_back(path);
  }
  return args;
}
