// Reading the print log on from where the last reading stopped, in chunks of
// a bounded size, for the recent rows and the printed jobs alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/os.h"

namespace qb::printlog {

// How much of the file one read takes.
inline constexpr std::size_t kChunkBytes = 64 * 1024;
// A record longer than this (a quote that never closes) ends the reading
// as the end of the file would.
inline constexpr std::size_t kLongestRecord = 1024 * 1024;

// Where a reading stopped: the file, the end of its last whole record, and
// the bytes just before that point, to tell a file that was replaced or
// rewritten.
struct ReadMark {
  bool valid = false;
  os::FileInfo info;
  std::uint64_t committed = 0;
  std::string tail;
};

// What a reading hands its records to.
struct RecordSink {
  // Once, before any record: true when the reading starts at the beginning
  // of the file (what was learnt from it before no longer holds).
  std::function<void(bool afresh)> start;
  // Whole records and perhaps the beginning of the next; returns where the
  // last record that ended with a line feed ends.
  std::function<std::size_t(std::string_view)> records;
  // What follows the last whole record at the end (may be empty).
  std::function<void(std::string_view)> rest;
};

// Reads on from mark when the file is the same one, has grown or is
// unchanged, and its bytes before the mark are still the same; from the
// beginning otherwise. Updates mark; false (and mark invalid) when the file
// could not be read.
bool ReadOn(os::ReadableFile& file, ReadMark& mark, const RecordSink& sink);

}  // namespace qb::printlog
