// SPDX-License-Identifier: MIT
// Segment images: pieces of bytes per segment, read back as runs.
#include "views/images.h"

#include <algorithm>
#include <cstring>

std::vector<uint8_t> image_bytes;

namespace {

// ---- module state ----
// The bytes of runs that several pieces make and that do not already lie
// one after the other in image_bytes.
std::vector<uint8_t> run_storage;
uint32_t pieces_added = 0;

bool overlaps(const image_piece& piece, uint64_t offset, uint64_t end) {
  return piece.offset < end && offset < piece.offset + piece.length;
}

}  // namespace

bool image_add_tail(segment_image& image, uint64_t offset, size_t at) {
  const uint32_t length = static_cast<uint32_t>(image_bytes.size() - at);
  if (length == 0) return false;
  const uint64_t end = offset + length;
  bool overwrites = false;
  if (offset < image.end) {
    image.ordered = false;
    for (const image_piece& piece : image.pieces) {
      if (overlaps(piece, offset, end)) {
        overwrites = true;
        break;
      }
    }
  }
  image.pieces.push_back(image_piece{offset, length, pieces_added++, at});
  if (end > image.end) image.end = end;
  return overwrites;
}

bool image_add(segment_image& image, uint64_t offset, const uint8_t* bytes, uint32_t length) {
  const size_t at = image_bytes.size();
  image_bytes.insert(image_bytes.end(), bytes, bytes + length);
  return image_add_tail(image, offset, at);
}

void image_runs(const segment_image& image, std::vector<image_run>& runs) {
  runs.clear();
  run_storage.clear();
  const std::vector<image_piece>& pieces = image.pieces;
  if (pieces.empty()) return;
  // The pieces by offset; those of one offset in the order they came.
  std::vector<uint32_t> by_offset(pieces.size());
  for (uint32_t i = 0; i < by_offset.size(); i++) by_offset[i] = i;
  if (!image.ordered) {
    std::stable_sort(by_offset.begin(), by_offset.end(), [&](uint32_t a, uint32_t b) {
      return pieces[a].offset < pieces[b].offset;
    });
  }
  // The runs: pieces that touch or overlap the run so far join it.  A run
  // whose pieces lie one after the other in image_bytes too is read there;
  // the others are put together in run_storage.
  struct span {
    size_t first;  // in by_offset
    size_t count;
    uint64_t start;
    uint64_t end;
    bool in_place;
  };
  std::vector<span> spans;
  size_t storage = 0;
  for (size_t i = 0; i < by_offset.size(); i++) {
    const image_piece& piece = pieces[by_offset[i]];
    const uint64_t piece_end = piece.offset + piece.length;
    if (!spans.empty() && piece.offset <= spans.back().end) {
      span& s = spans.back();
      const image_piece& last = pieces[by_offset[s.first + s.count - 1]];
      if (s.in_place && !(piece.offset == s.end && piece.at == last.at + last.length)) {
        s.in_place = false;
      }
      s.count++;
      if (piece_end > s.end) s.end = piece_end;
      continue;
    }
    spans.push_back(span{i, 1, piece.offset, piece_end, true});
  }
  for (const span& s : spans) {
    if (!s.in_place) storage += static_cast<size_t>(s.end - s.start);
  }
  run_storage.resize(storage);
  size_t used = 0;
  std::vector<uint32_t> members;
  for (const span& s : spans) {
    const size_t length = static_cast<size_t>(s.end - s.start);
    if (s.in_place) {
      runs.push_back(image_run{s.start, image_bytes.data() + pieces[by_offset[s.first]].at, length});
      continue;
    }
    // Later pieces over earlier ones: copied in the order they came.
    members.assign(by_offset.begin() + static_cast<std::ptrdiff_t>(s.first),
                   by_offset.begin() + static_cast<std::ptrdiff_t>(s.first + s.count));
    std::sort(members.begin(), members.end());
    uint8_t* bytes = run_storage.data() + used;
    for (uint32_t m : members) {
      const image_piece& piece = pieces[m];
      memcpy(bytes + (piece.offset - s.start), image_bytes.data() + piece.at, piece.length);
    }
    runs.push_back(image_run{s.start, bytes, length});
    used += length;
  }
}

void image_release() {
  std::vector<uint8_t>().swap(image_bytes);
  std::vector<uint8_t>().swap(run_storage);
  pieces_added = 0;
}
