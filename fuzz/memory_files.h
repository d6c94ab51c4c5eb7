// The print log's files in memory, kept as a file system keeps them: a name
// refers to a file with a number of its own, its bytes and the time of its
// last change; a rename moves the reference, an open file stays the file it
// was, and a file made anew gets a new number. The time is a count that
// moves on with every change of a file's bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/os.h"
#include "core/printlog/files.h"

namespace qb::fuzz {

class MemoryFiles final : public printlog::Files {
 public:
  // Forgets every file, as at the start.
  void Clear() {
    names_.clear();
    clock_ = 0;
    numbers_ = 0;
  }

  // The file's bytes; empty when it is missing.
  std::string Bytes(const std::filesystem::path& p) const {
    const auto it = names_.find(p.generic_string());
    return it == names_.end() ? std::string() : it->second->bytes;
  }
  bool Exists(const std::filesystem::path& p) const { return names_.contains(p.generic_string()); }
  std::uint64_t Size(const std::filesystem::path& p) const {
    const auto it = names_.find(p.generic_string());
    return it == names_.end() ? 0 : it->second->bytes.size();
  }

  // Appends to the file, made when it is missing (as an append of nothing
  // makes it too).
  void Append(const std::filesystem::path& p, std::string_view bytes) { append(*open(p), bytes); }

  // Cuts the file to size bytes, if it is there and longer.
  void Shorten(const std::filesystem::path& p, std::uint64_t size) {
    const auto it = names_.find(p.generic_string());
    if (it == names_.end() || size >= it->second->bytes.size()) return;
    it->second->bytes.resize(size);
    it->second->modified = ++clock_;
  }

  // A new file with these bytes in place of what the name held.
  void Replace(const std::filesystem::path& p, std::string_view bytes) {
    auto file = made();
    file->bytes = bytes;
    names_[p.generic_string()] = std::move(file);
  }

  Result<os::FileInfo> Stat(const std::filesystem::path& p) override {
    const auto it = names_.find(p.generic_string());
    if (it == names_.end()) return Fail(missing(p));
    return info(*it->second);
  }

  Result<void> Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    const auto it = names_.find(from.generic_string());
    if (it == names_.end()) return Fail(missing(from));
    if (from.generic_string() == to.generic_string()) return {};
    auto file = std::move(it->second);
    names_.erase(it);
    names_[to.generic_string()] = std::move(file);
    return {};
  }

  Result<void> CreateDirs(const std::filesystem::path&) override { return {}; }

  Result<std::unique_ptr<os::AppendFile>> OpenAppend(const std::filesystem::path& p) override {
    return std::unique_ptr<os::AppendFile>(std::make_unique<Appender>(*this, open(p)));
  }

  Result<std::unique_ptr<os::ReadableFile>> OpenRead(const std::filesystem::path& p) override {
    const auto it = names_.find(p.generic_string());
    if (it == names_.end()) return Fail(missing(p));
    return std::unique_ptr<os::ReadableFile>(std::make_unique<Reader>(*this, it->second));
  }

 private:
  struct File {
    std::uint64_t number = 0;
    std::string bytes;
    std::int64_t modified = 0;
  };

  class Appender final : public os::AppendFile {
   public:
    Appender(MemoryFiles& files, std::shared_ptr<File> file) : files_(files), file_(std::move(file)) {}
    bool Write(std::string_view data) override {
      files_.append(*file_, data);
      return true;
    }

   private:
    MemoryFiles& files_;
    std::shared_ptr<File> file_;
  };

  class Reader final : public os::ReadableFile {
   public:
    Reader(const MemoryFiles& files, std::shared_ptr<const File> file) : files_(files), file_(std::move(file)) {}
    [[nodiscard]] Result<os::FileInfo> Info() const override { return files_.info(*file_); }
    Result<std::string> ReadFrom(std::uint64_t offset, std::size_t max) override {
      if (offset >= file_->bytes.size()) return std::string();
      return file_->bytes.substr(offset, max);
    }

   private:
    const MemoryFiles& files_;
    std::shared_ptr<const File> file_;
  };

  static Error missing(const std::filesystem::path& p) {
    return Error(p.generic_string() + ": no such file", os::ErrNotExist());
  }

  [[nodiscard]] os::FileInfo info(const File& f) const {
    return os::FileInfo{.device = 1, .file = f.number, .size = f.bytes.size(), .modified_ns = f.modified};
  }

  std::shared_ptr<File> made() {
    auto file = std::make_shared<File>();
    file->number = ++numbers_;
    file->modified = ++clock_;
    return file;
  }

  std::shared_ptr<File> open(const std::filesystem::path& p) {
    auto& file = names_[p.generic_string()];
    if (!file) file = made();
    return file;
  }

  void append(File& f, std::string_view bytes) {
    if (bytes.empty()) return;
    f.bytes += bytes;
    f.modified = ++clock_;
  }

  std::map<std::string, std::shared_ptr<File>> names_;
  std::int64_t clock_ = 0;
  std::uint64_t numbers_ = 0;
};

}  // namespace qb::fuzz
