/*
 * Holds an INI file as a list of sections, each a list of lines that keep their original text, so
 * that writing it back changes only the lines a caller touched. Open reads the whole file and
 * Parse splits it into sections and lines. Lookups go through section_index_ to a section, then
 * scan its lines for the first key that matches without regard to case. Writes edit the lines in
 * memory and add a section at the end when needed. ToText joins everything again for Flush, which
 * hands the text to TFileReplacement.
 */
#include "common/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/file_replacement.h"
#include "common/text.h"

namespace halvane {

namespace {

// Windows profile readers drop one pair of matching quotes around a value.
std::string Unquote(std::string value) {
  // Only a matching pair is removed: "abc" in double quotes gives abc, while a lone quote or a
  // value opened with ' and closed with " stays as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool IsBlankLine(const std::string& text) {
  return Trim(text).empty();
}

// 0, or the errno of the failed write.
int WriteAll(int fd, const std::string& data) {
  // write may take fewer bytes than asked, so the loop resumes at `done` until every byte is out;
  // EINTR retries the same slice.
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {}

std::unique_ptr<TIniFile> TIniFile::Open(const std::string& path) {
  auto ini = std::make_unique<TIniFile>(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // stat runs first so that a file that does not exist (an empty INI) can be told apart from one
    // that cannot be read (nullptr).
    if (errno == ENOENT) return ini;  // a missing file is an empty one
    return nullptr;
  }
  // Only a regular file is read; a folder or a device gives nullptr.
  if (!S_ISREG(st.st_mode)) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream content;
  content << in.rdbuf();
  // A read error gives nullptr rather than a file parsed from partial content.
  if (in.bad()) return nullptr;
  ini->Parse(content.str());
  return ini;
}

void TIniFile::Parse(std::string_view content) {
  sections_.clear();
  section_index_.clear();
  // The first entry is the headerless section for lines before any "[name]". It is never passed to
  // IndexSection, so its lines are written back by ToText but no lookup reaches them.
  sections_.push_back(Section{});
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string text(content.substr(pos, end - pos));
    // A last line without '\n' ends at content.size(). After a trailing '\n', pos equals the size,
    // so no empty line is added after it.
    pos = end + 1;
    // CRLF line ends lose their '\r' here, and ToText writes plain '\n'.
    if (!text.empty() && text.back() == '\r') text.pop_back();

    std::string trimmed = Trim(text);
    if (!trimmed.empty() && trimmed.front() == '[') {
      // A '[' line without ']' is no header and falls through as an ordinary line. Text after ']'
      // is not kept, because ToText rebuilds the header from the name.
      size_t close = trimmed.find(']');
      if (close != std::string::npos) {
        Section section;
        section.name = Trim(std::string_view(trimmed).substr(1, close - 1));
        section.has_header = true;
        sections_.push_back(std::move(section));
        IndexSection(sections_.size() - 1);
        continue;
      }
    }
    // Every other line, comments and blanks included, is kept with its text; key and value are
    // filled only for key=value lines.
    Line line{text, "", ""};
    size_t eq = text.find('=');
    // A line whose first non-blank character is ';' or '#' stays a comment even if it holds '='. A
    // line "=x" gives an empty key, which every lookup skips.
    if (eq != std::string::npos && !trimmed.empty() && trimmed.front() != ';' &&
        trimmed.front() != '#') {
      line.key = Trim(std::string_view(text).substr(0, eq));
      line.value = Unquote(Trim(std::string_view(text).substr(eq + 1)));
    }
    sections_.back().lines.push_back(std::move(line));
  }
}

void TIniFile::IndexSection(size_t at) {
  // emplace leaves an existing entry alone. With two sections named "[Net]" and "[NET]", the first
  // is found, and the lines of the second are only written back.
  section_index_.emplace(UpperCase(sections_[at].name), at);
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
  auto it = section_index_.find(UpperCase(name));
  return it == section_index_.end() ? nullptr : &sections_[it->second];
}

TIniFile::Section* TIniFile::FindSection(std::string_view name) {
  // Both overloads share one lookup. Casting away const is sound because this overload only runs
  // on a non-const object.
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const TIniFile::Line* TIniFile::FindKey(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return nullptr;
  for (const Line& line : s->lines) {
    // The first matching key wins; a later duplicate is written back but never read.
    if (!line.key.empty() && SameText(line.key, key)) return &line;
  }
  return nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view default_value) const {
  const Line* line = FindKey(section, key);
  return line ? line->value : std::string(default_value);
}

int64_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                              int64_t default_value) const {
  const Line* line = FindKey(section, key);
  long long value = 0;
  // A value ParseInt rejects, such as "yes" or an empty one, reads as the default, the same as a
  // missing key.
  if (line == nullptr || !ParseInt(line->value, value)) return default_value;
  return value;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  // The default goes in as 1 or 0. A value of "2" reads as true, and "abc" reads as the default.
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section_in, std::string_view key_in,
                           std::string_view value_in) {
  // The last guard of the file's structure, whichever path the text came
  // by: a line break in a value would start a line (or a section) of its own.
  const std::string section_text = WithoutControlCharacters(section_in);
  const std::string key_text = WithoutControlCharacters(key_in);
  const std::string value_text = WithoutControlCharacters(value_in);
  const std::string_view section = section_text, key = key_text, value = value_text;
  std::string text = std::string(key) + "=" + std::string(value);
  Section* s = FindSection(section);
  if (s == nullptr) {
    // Only a TIniFile made by the constructor without Parse has no sections. The headerless
    // section is added first, so the blank-line rule below sees the same shape as for a parsed
    // file.
    if (sections_.empty()) sections_.push_back(Section{});
    // Keep a blank line between sections, as a person would write the file.
    Section& previous = sections_.back();
    // Example: in a new file the headerless section is empty, so "[A]" starts the text. When "[B]"
    // follows "[A]" with x=1, a blank line goes after x=1; none is added if the last line is
    // already blank.
    if (!(previous.lines.empty() && !previous.has_header) &&
        (previous.lines.empty() || !IsBlankLine(previous.lines.back().text))) {
      previous.lines.push_back(Line{"", "", ""});
    }
    Section created;
    created.name = std::string(section);
    created.has_header = true;
    sections_.push_back(std::move(created));
    IndexSection(sections_.size() - 1);
    // s was null on this path, so no pointer into sections_ is held across the push_back.
    s = &sections_.back();
  }
  for (Line& line : s->lines) {
    if (!line.key.empty() && SameText(line.key, key)) {
      // The key keeps its spelling from the file. The line is rebuilt, so spacing and quotes
      // around the old value are not kept.
      line.text = line.key + "=" + std::string(value);
      line.value = std::string(value);
      return;
    }
  }
  // A new key goes after the section's last non-blank line.
  size_t at = s->lines.size();
  while (at > 0 && IsBlankLine(s->lines[at - 1].text)) --at;
  // Example: lines [x=1, blank] give at = 1 and become [x=1, y=2, blank], which keeps the blank
  // line before the next section.
  s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at),
                  Line{text, std::string(key), std::string(value)});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(section, key) != nullptr;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section)) {
    for (const Line& line : s->lines) {
      // A key that occurs twice is listed twice, in file order.
      if (!line.key.empty()) keys.push_back(line.key);
    }
  }
  return keys;
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (s == nullptr) return;
  for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
    if (!it->key.empty() && SameText(it->key, key)) {
      // Only the first match goes; a later duplicate of the key then becomes the one that is read.
      s->lines.erase(it);
      return;
    }
  }
}

std::string TIniFile::ToText() const {
  std::string out;
  for (const Section& s : sections_) {
    if (s.has_header) out += "[" + s.name + "]\n";
    // Every line, the last one included, ends with '\n'.
    for (const Line& line : s.lines) out += line.text + "\n";
  }
  return out;
}

bool TIniFile::Flush() {
  // A new file is for the owner only (it holds the server passwords); a
  // replaced one keeps its mode and owner, as the operator set them.
  TFileReplacement file(path_, path_ + ".tmp." + std::to_string(::getpid()), 0600);
  // Cleared first, so that FlushError describes only the latest Flush.
  flush_error_.clear();
  if (file.Open()) {
    // A write error is handed to the replacement before Commit. When Open or Commit fails, the
    // reason comes from file.Error().
    if (int error = WriteAll(file.Descriptor(), ToText()); error != 0) file.WriteFailed(error);
    if (file.Commit()) return true;
  }
  flush_error_ = file.Error();
  return false;
}

}  // namespace halvane
