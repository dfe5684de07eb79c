#include "logging/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
    log.MessageTypes = 0xFF;
    log.MessageDepths = 0xFF;
    log.Open();
    log.Log(lmtError, lmdAll, "SERVER", "Start_Halvane_Server: error in config file");
    log.LogFmt(lmtError, lmdAll, "StoreReceivedPacket", "playerid %1 not found", {17});
  }  // destruction closes with the end banner
  std::vector<std::string> lines = Lines(ReadFile(path));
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
  EXPECT_EQ(text.rfind("earlier run\n", 0), 0u);
  EXPECT_NE(text.find("log started at"), std::string::npos);

  const std::string fresh = dir.File("new.log");
  TLogFile log(fresh);
  EXPECT_TRUE(log.OpenFile());
  EXPECT_TRUE(log.IsOpen());
  // A new log is the owner's only (it holds the first administrator
  // password); an existing one keeps the mode its operator gave it.
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
  log.Log(lmtError, lmdAll, "X", "kept");
  EXPECT_TRUE(log.IsOpen());
  std::string text = ReadFile(path);
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("kept"), std::string::npos);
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

  auto ini = TIniFile::Open(ini_path);
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->ReadString("Debug", "MessageTypes", ""), "LMTALL");
  EXPECT_EQ(ini->ReadString("Debug", "MessageDepths", ""), "LMDALL");
  EXPECT_NE(ReadFile(ini_path).find("[debug]"), std::string::npos);
  EXPECT_EQ(ini->ReadInteger("Main Config", "TCPQueryPort", 0), 51234);

  std::string text = ReadFile(log_path);
  EXPECT_NE(text.find(",ALL,Info,server,\tStarting server with port: 8767\n"), std::string::npos);
  EXPECT_NE(text.find("log ended at"), std::string::npos);
  EXPECT_EQ(text.find("before any log object"), std::string::npos);
  EXPECT_EQ(text.find("after release"), std::string::npos);
}

}  // namespace
}  // namespace halvane
