/*
 * Reads a growing file in chunks and hands its records to a sink, going on from the mark of the
 * last reading if the file still fits it. The sink decides how many bytes were whole records; only
 * those move the mark, and the remainder is put before the next chunk.
 */
#include "core/printlog/chunked.h"

#include <algorithm>

namespace qb::printlog {
namespace {

// How many bytes before the point read up to are kept to recognise the file.
constexpr std::size_t kTailBytes = 64;

}  // namespace

bool ReadOn(os::ReadableFile& file, ReadMark& mark, const RecordSink& sink) {
  const auto info = file.Info();
  bool reuse =
      info && mark.valid && info->SameFile(mark.info) &&
      (info->size > mark.info.size || (info->size == mark.info.size && info->modified_ns == mark.info.modified_ns));
  if (reuse) {
    // The tail is never longer than committed, so the subtraction cannot wrap.
    auto before = file.ReadFrom(mark.committed - mark.tail.size(), mark.tail.size());
    if (!before) {
      mark.valid = false;
      return false;
    }
    reuse = *before == mark.tail;
  }
  if (!reuse) mark = ReadMark{};
  sink.start(!reuse);

  std::uint64_t at = mark.committed;
  std::string buffer;  // the records not yet taken, then the next chunk
  for (;;) {
    auto chunk = file.ReadFrom(at, kChunkBytes);
    if (!chunk) {
      mark.valid = false;
      return false;
    }
    at += chunk->size();
    const bool end = chunk->size() < kChunkBytes;
    if (buffer.empty()) {
      buffer = std::move(*chunk);
    } else {
      buffer += *chunk;
    }
    const std::size_t done = sink.records(buffer);
    if (done >= kTailBytes) {
      mark.tail.assign(buffer, done - kTailBytes, kTailBytes);
    } else {
      // Too few new bytes to fill the tail, so older ones stay: 64 kept plus 10 new drops the
      // first 10.
      mark.tail.append(buffer, 0, done);
      if (mark.tail.size() > kTailBytes) mark.tail.erase(0, mark.tail.size() - kTailBytes);
    }
    mark.committed += done;
    buffer.erase(0, done);
    if (end || buffer.size() > kLongestRecord) break;
  }
  sink.rest(buffer);
  mark.valid = info.has_value();
  if (info) {
    mark.info = *info;
    mark.info.size = std::max<std::uint64_t>(info->size, at);
  }
  return true;
}

}  // namespace qb::printlog
