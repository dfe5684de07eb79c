/*
 * Exercises the file log and the process-wide log object built from an ini. The file log writes a
 * three-line start banner, comma-separated message lines and a three-line end banner on close. It
 * appends to an existing file and creates a missing one with owner-only mode. It retries a failed
 * open on each message, and with the name "-" it writes to standard error with journal priorities.
 * A reopen that fails keeps the old file. CreateLogObject allows one object per process, fills
 * missing Debug keys into the ini, and logs until ReleaseLogObject.
 */
#include "logging/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <vector>

#include "common/ini_file.h"
#include "logging/log.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// getline drops each '\n', and a trailing newline yields no empty last element, so the count
// equals the lines written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kRule(63, '-');

TEST(LogFile, BannersAndLineShape) {
  TempDir dir;
  const std::string path = dir.File("server.log");
  {
    TLogFile log(path);
    // 0xFF sets every bit of both masks, so no message is filtered out.
    log.MessageTypes = 0xFF;
    log.MessageDepths = 0xFF;
    log.Open();
    log.Log(lmtError, lmdAll, "SERVER", "Start_Halvane_Server: error in config file");
    log.LogFmt(lmtError, lmdAll, "StoreReceivedPacket", "playerid %1 not found", {17});
  }  // destruction closes with the end banner
  std::vector<std::string> lines = Lines(ReadFile(path));
  // Eight lines in all: the three-line start banner, the two messages, then the three-line end
  // banner written on destruction.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], kRule);
  EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(R"(-------------- log started at \d\d-\d\d-\d\d \d\d:\d\d -------------)")))
      << lines[1];
  EXPECT_EQ(lines[2], kRule);
  EXPECT_TRUE(std::regex_match(
      lines[3],
      std::regex(
          R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d,ERROR,All,SERVER,\tStart_Halvane_Server: error in config file)")))
      << lines[3];
  EXPECT_TRUE(std::regex_match(
      lines[4],
      std::regex(
          R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d,ERROR,All,StoreReceivedPacket,\tplayerid 17 not found)")))
      << lines[4];
  EXPECT_EQ(lines[5], kRule);
  EXPECT_TRUE(std::regex_match(
      lines[6],
      std::regex(R"(--------------- log ended at \d\d-\d\d-\d\d \d\d:\d\d --------------)")))
      << lines[6];
  EXPECT_EQ(lines[7], kRule);
}

TEST(LogFile, CreatesMissingFileAndAppendsToExisting) {
  TempDir dir;
  const std::string path = dir.File("server.log");
  WriteFile(path, "earlier run\n");
  {
    TLogFile log(path);
    log.MessageTypes = 0xFF;
    log.MessageDepths = 0xFF;
    log.Open();
  }
  std::string text = ReadFile(path);
  // rfind with position 0 only matches at the start, so this holds only if opening appended
  // instead of truncating.
  EXPECT_EQ(text.rfind("earlier run\n", 0), 0u);
  EXPECT_NE(text.find("log started at"), std::string::npos);

  const std::string fresh = dir.File("new.log");
  TLogFile log(fresh);
  // OpenFile alone is enough to create the missing file, so its mode can be checked right after.
  EXPECT_TRUE(log.OpenFile());
  EXPECT_TRUE(log.IsOpen());
  // A new log is the owner's only (it holds the first administrator
  // password); an existing one keeps the mode its operator gave it.
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The mode is set to 0640 before reopening, so finding 0640 afterwards shows that reopening an
  // existing file does not reset it to 0600.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  {
    TLogFile again(path);
    EXPECT_TRUE(again.OpenFile());
  }
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(LogFile, UnopenableFileIsRetriedWithEveryMessage) {
  TempDir dir;
  const std::string path = dir.File("later/server.log");
  TLogFile log(path);
  log.MessageTypes = 0xFF;
  log.MessageDepths = 0xFF;
  log.Open();  // the folder does not exist yet: nothing happens
  log.Log(lmtError, lmdAll, "X", "lost");
  EXPECT_FALSE(log.IsOpen());
  std::filesystem::create_directory(dir.File("later"));
  // The open is retried on this call, and now that the folder exists it succeeds.
  log.Log(lmtError, lmdAll, "X", "kept");
  EXPECT_TRUE(log.IsOpen());
  std::string text = ReadFile(path);
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("kept"), std::string::npos);
}

// Standard error for the duration of a test goes to a file.
class TStderrToFile {
 public:
  // saved_ keeps a duplicate of the real standard error so the destructor can put it back with
  // dup2. The file's own descriptor is closed at once, because descriptor 2 already refers to it.
  explicit TStderrToFile(const std::string& path) : saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~TStderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// "-" writes to standard error, each line (banners too) led by the priority
// a journal reads; the file named "-" is never created.
TEST(LogFile, DashWritesToStandardErrorWithPriorities) {
  TempDir dir;
  const std::string captured = dir.File("stderr.txt");
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  {
    TStderrToFile redirect(captured);
    TLogFile log("-");
    log.MessageTypes = 0xFF;
    log.MessageDepths = 0xFF;
    log.Open();
    log.Log(lmtError, lmdAll, "SERVER", "an error");
    log.Log(lmtWarning, lmdInfo, "SERVER", "a warning");
    log.Log(lmtAll, lmdInfo, "server", "Server startup finished");
    log.Log(lmtDebug, lmdCommands, "UDP VOICE", "a detail");
    log.Reopen();  // nothing to reopen; the lines go on
    log.Log(lmtError, lmdAll, "SERVER", "after reopen");
  }
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(std::filesystem::exists(dir.File("-")));
  const std::vector<std::string> lines = Lines(ReadFile(captured));
  // Eleven lines: three of the start banner, five messages, three of the end banner. The priority
  // digits match the syslog severities, with banners and ALL at 6.
  ASSERT_EQ(lines.size(), 11u) << ReadFile(captured);
  const struct {
    size_t line;
    const char* shape;
  } cases[] = {
      {0, "<6>-{63}"},
      {1, "<6>-+ log started at .*"},
      {2, "<6>-{63}"},
      {3, R"(<3>\d\d-\d\d-\d\d \d\d:\d\d:\d\d,ERROR,All,SERVER,\tan error)"},
      {4, R"(<4>[-0-9: ]+,WARNING,Info,SERVER,\ta warning)"},
      {5, R"(<6>[-0-9: ]+,ALL,Info,server,\tServer startup finished)"},
      {6, R"(<7>[-0-9: ]+,DEBUG,Commands,UDP VOICE,\ta detail)"},
      {7, R"(<3>[-0-9: ]+,ERROR,All,SERVER,\tafter reopen)"},
      {9, "<6>-+ log ended at .*"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(std::regex_match(lines[c.line], std::regex(c.shape)))
        << "line " << c.line << ": " << lines[c.line];
  }
  // Standard error itself stays open for the rest of the process.
  EXPECT_NE(::fcntl(STDERR_FILENO, F_GETFD), -1);
}

// A rotation whose new file cannot be made (the folder went read-only, or
// away) keeps the old file in use rather than losing the lines.
TEST(LogFile, ReopenThatCannotOpenKeepsWritingToTheOldFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("logs"));
  const std::string path = dir.File("logs/server.log");
  TLogFile log(path);
  log.MessageTypes = 0xFF;
  log.MessageDepths = 0xFF;
  log.Open();
  log.Log(lmtError, lmdAll, "X", "before");
  // After the folder is renamed, the log path is unreachable, so Reopen cannot create a new file.
  // The still-open descriptor follows the moved file, which is where "after" must show up.
  std::filesystem::rename(dir.File("logs"), dir.File("moved"));
  log.Reopen();
  log.Log(lmtError, lmdAll, "X", "after");
  const std::string text = ReadFile(dir.File("moved/server.log"));
  EXPECT_NE(text.find("before"), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ProcessLog, CreatedFromIniWritesDefaultsAndLogsUntilReleased) {
  TempDir dir;
  const std::string ini_path = dir.File("server.ini");
  const std::string log_path = dir.File("server.log");
  WriteFile(ini_path, "[Main Config]\nTCPQueryPort=51234\n");

  Log(lmtError, lmdAll, "X", "before any log object");  // no effect, no crash
  ASSERT_TRUE(CreateLogObject(ini_path, "Debug", log_path));
  EXPECT_FALSE(CreateLogObject(ini_path, "Debug", log_path));  // one per process
  EXPECT_TRUE(LogObjectExists());
  LogFmt(lmtAll, lmdInfo, "server", "Starting server with port: %1", {8767});
  ReleaseLogObject();
  Log(lmtError, lmdAll, "X", "after release");
  EXPECT_FALSE(LogObjectExists());

  // Creating the log object wrote its defaults into the ini. The header appears as "[debug]" in
  // the text yet is read back under "Debug", and the existing Main Config key is kept.
  auto ini = TIniFile::Open(ini_path);
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->ReadString("Debug", "MessageTypes", ""), "LMTALL");
  EXPECT_EQ(ini->ReadString("Debug", "MessageDepths", ""), "LMDALL");
  EXPECT_NE(ReadFile(ini_path).find("[debug]"), std::string::npos);
  EXPECT_EQ(ini->ReadInteger("Main Config", "TCPQueryPort", 0), 51234);

  std::string text = ReadFile(log_path);
  // %1 is filled from the first argument, so 8767 replaces it in the written line.
  EXPECT_NE(text.find(",ALL,Info,server,\tStarting server with port: 8767\n"), std::string::npos);
  EXPECT_NE(text.find("log ended at"), std::string::npos);
  // Messages sent before the object exists or after it is released leave no trace in the file.
  EXPECT_EQ(text.find("before any log object"), std::string::npos);
  EXPECT_EQ(text.find("after release"), std::string::npos);
}

}  // namespace
}  // namespace halvane
