#include "common/ini_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(IniFile, CaseInsensitiveLookupAndDefaults) {
  TempDir dir;
  WriteFile(dir.File("a.ini"),
            "[Main Config]\r\nHTTPServer Port=8080\r\nName = Some Name \r\n"
            "Quoted=\"  spaced  \"\r\n");
  auto ini = TIniFile::Open(dir.File("a.ini"));
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->ReadInteger("main config", "httpserver port", 1), 8080);
  EXPECT_EQ(ini->ReadString("MAIN CONFIG", "NAME", ""), "Some Name");
  EXPECT_EQ(ini->ReadString("Main Config", "Quoted", ""), "  spaced  ");
  EXPECT_EQ(ini->ReadString("Main Config", "Missing", "dflt"), "dflt");
  EXPECT_EQ(ini->ReadInteger("Other", "HTTPServer Port", 14534), 14534);

  auto missing = TIniFile::Open(dir.File("none.ini"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->ReadBool("Main Config", "HTTPServer Enabled", true), true);
  EXPECT_FALSE(missing->SectionExists("Main Config"));

  EXPECT_EQ(TIniFile::Open(dir.Path()), nullptr);  // a folder is not readable as a file
}

TEST(IniFile, UnreadableValuesGiveTheDefault) {
  TempDir dir;
  WriteFile(dir.File("a.ini"), "[S]\nA=12abc\nB=\nC=2\nD=0\nE=-3\nF=yes\n");
  auto ini = TIniFile::Open(dir.File("a.ini"));
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->ReadInteger("S", "A", 7), 7);
  EXPECT_EQ(ini->ReadInteger("S", "B", 7), 7);
  EXPECT_TRUE(ini->ReadBool("S", "C", false));   // any non-zero integer is true
  EXPECT_FALSE(ini->ReadBool("S", "D", true));
  EXPECT_TRUE(ini->ReadBool("S", "E", false));
  EXPECT_TRUE(ini->ReadBool("S", "F", true));    // not an integer: the default
  EXPECT_FALSE(ini->ReadBool("S", "F", false));
}

TEST(IniFile, WritesKeepForeignLinesOrderAndSpelling) {
  TempDir dir;
  const std::string path = dir.File("server.ini");
  WriteFile(path,
            "; operator's note\n[Main Config]\nTCPQueryPort=51234\n; keep me\nCustom=x\n\n"
            "[Servers]\n0=server_cfg Default\n");
  auto ini = TIniFile::Open(path);
  ASSERT_TRUE(ini);
  ini->WriteInteger("MAIN CONFIG", "tcpqueryport", 0);  // existing key, other case
  ini->WriteBool("Main Config", "HTTPServer Enabled", false);
  ini->WriteString("debug", "MessageTypes", "LMTALL");
  ini->WriteString("Debug", "MessageDepths", "LMDALL");  // same section as "debug"
  ASSERT_TRUE(ini->Flush());

  EXPECT_EQ(ReadFile(path),
            "; operator's note\n[Main Config]\nTCPQueryPort=0\n; keep me\nCustom=x\n"
            "HTTPServer Enabled=0\n\n[Servers]\n0=server_cfg Default\n\n"
            "[debug]\nMessageTypes=LMTALL\nMessageDepths=LMDALL\n");

  auto again = TIniFile::Open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ReadInteger("Main Config", "TCPQueryPort", 1), 0);
  EXPECT_FALSE(again->ReadBool("Main Config", "HTTPServer Enabled", true));
  EXPECT_EQ(again->ReadSection("DEBUG"),
            (std::vector<std::string>{"MessageTypes", "MessageDepths"}));
}

TEST(IniFile, FailedFlushLeavesTheOldFile) {
  TempDir dir;
  const std::string sub = dir.File("ro");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const std::string path = sub + "/server.ini";
  WriteFile(path, "[A]\nk=1\n");
  auto ini = TIniFile::Open(path);
  ASSERT_TRUE(ini);
  ini->WriteString("A", "k", "2");
  ::chmod(sub.c_str(), 0555);
  bool flushed = ini->Flush();
  ::chmod(sub.c_str(), 0755);
  if (::geteuid() != 0) {  // root ignores folder permissions
    EXPECT_FALSE(flushed);
    EXPECT_EQ(ReadFile(path), "[A]\nk=1\n");
  }
  // A folder that does not exist cannot take the temporary file either.
  TIniFile nowhere(dir.File("missing/x.ini"));
  nowhere.WriteString("A", "k", "1");
  EXPECT_FALSE(nowhere.Flush());
  EXPECT_EQ(ReadFile(path).substr(0, 3), "[A]");
}

}  // namespace
}  // namespace halvane
