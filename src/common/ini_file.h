#pragma once
// TIniFile: an INI file held in memory, read and written the way the server's
// configuration expects it.
//
// - A line "[name]" opens a section; "key=value" lines follow. Section and key
//   names compare without regard to case; the first match wins.
// - A missing file or key reads as the caller's default. Integers are decimal;
//   a value that is not one reads as the default. Booleans are written "1"/"0"
//   and any integer other than 0 reads as true.
// - Control characters (line breaks above all) are removed from every section
//   name, key and value written, so no written text can add a line.
// - Writes change memory only and keep every other line of the file as it was
//   (comments, unknown keys, order, the spelling of existing section names).
//   A section is created with the spelling of its first write.
// - Flush() writes the whole file atomically: a temporary file in the same
//   folder, fsync, then rename over the old one, whose mode and owner the
//   new file keeps (see TFileReplacement).
//
// Not thread-safe: one owner at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvane {

class TIniFile {
 public:
  // Reads the file at `path`. A missing file is an empty INI file; a file that
  // exists but cannot be read (or a path that is a folder) gives nullptr.
  static std::unique_ptr<TIniFile> Open(const std::string& path);
  // An empty in-memory file that Flush() writes to `path`.
  explicit TIniFile(std::string path);

  const std::string& FileName() const { return path_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  int64_t ReadInteger(std::string_view section, std::string_view key, int64_t default_value) const;
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // The keys of a section in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  void DeleteKey(std::string_view section, std::string_view key);

  // Writes the file atomically; false when it could not be written (the old
  // file is then left as it was) and FlushError() says why.
  bool Flush();
  const std::string& FlushError() const { return flush_error_; }

  // The file as Flush() would write it.
  std::string ToText() const;

 private:
  struct Line {
    std::string text;  // the line as read or as last written
    std::string key;   // empty for a line that is not key=value
    std::string value;
  };
  struct Section {
    std::string name;  // empty for the lines before the first section
    bool has_header = false;
    std::vector<Line> lines;
  };

  void Parse(std::string_view content);
  // Makes the section at `at` findable by its name, unless an earlier
  // section has the same name (the first match wins).
  void IndexSection(size_t at);
  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  const Line* FindKey(std::string_view section, std::string_view key) const;

  std::string path_;
  std::vector<Section> sections_;
  // Upper-cased section name -> position in sections_: a file with
  // thousands of servers is read key by key at every start.
  std::unordered_map<std::string, size_t> section_index_;
  std::string flush_error_;
};

}  // namespace halvane
