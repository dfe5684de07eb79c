/*
 * Tests TIniFile, which reads an ini file into memory, answers typed reads with a default when a
 * value is missing or bad, and keeps writes in memory until Flush. Section and key names match in
 * any letter case. Flush keeps the file's own lines and spellings, and it writes through a
 * temporary file in the same folder. When Flush fails, the old file stays as it was and FlushError
 * explains why. When Flush succeeds, the replaced file keeps its mode and, where the process may
 * set it, its owner.
 */
#include "common/ini_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(IniFile, CaseInsensitiveLookupAndDefaults) {
  TempDir dir;
  // CRLF line ends are accepted, spaces around names and values are trimmed, and double quotes
  // keep the spaces inside them.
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

  // A missing file opens as an empty ini rather than failing; only an unreadable path, such as a
  // folder, gives nullptr.
  auto missing = TIniFile::Open(dir.File("none.ini"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->ReadBool("Main Config", "HTTPServer Enabled", true), true);
  EXPECT_FALSE(missing->SectionExists("Main Config"));

  EXPECT_EQ(TIniFile::Open(dir.Path()), nullptr);  // a folder is not readable as a file
}

TEST(IniFile, UnreadableValuesGiveTheDefault) {
  TempDir dir;
  // Integers must be whole, so "12abc" and an empty value give the default, and ReadBool goes
  // through the same integer parse.
  WriteFile(dir.File("a.ini"), "[S]\nA=12abc\nB=\nC=2\nD=0\nE=-3\nF=yes\n");
  auto ini = TIniFile::Open(dir.File("a.ini"));
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->ReadInteger("S", "A", 7), 7);
  EXPECT_EQ(ini->ReadInteger("S", "B", 7), 7);
  EXPECT_TRUE(ini->ReadBool("S", "C", false));  // any non-zero integer is true
  EXPECT_FALSE(ini->ReadBool("S", "D", true));
  EXPECT_TRUE(ini->ReadBool("S", "E", false));
  EXPECT_TRUE(ini->ReadBool("S", "F", true));  // not an integer: the default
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
  // The value changes in place, while the key keeps its spelling TCPQueryPort on disk.
  ini->WriteInteger("MAIN CONFIG", "tcpqueryport", 0);  // existing key, other case
  ini->WriteBool("Main Config", "HTTPServer Enabled", false);
  ini->WriteString("debug", "MessageTypes", "LMTALL");
  ini->WriteString("Debug", "MessageDepths", "LMDALL");  // same section as "debug"
  ASSERT_TRUE(ini->Flush());

  // A new key goes after the section's last line that is not blank, so it lands before the empty
  // line. A new section is appended after a blank line and is spelled as its first write gave it.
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

TEST(IniFile, NoWrittenTextAddsALineOrASection) {
  // The path is never opened here, because the test only writes in memory and calls ToText.
  TIniFile ini("unused");
  ini.WriteString("Main Config", "HTTPServer Port", "1");
  ini.WriteString("server_cfg A", "ServerWelcomeMessage",
                  "Hi\r\n[Main Config]\r\nHTTPServer Port=2\n\x01\x7f!");
  ini.WriteString("server\n[x]", "Key\r\n=", "v");
  // CR, LF and the other control bytes (\x01, \x7f) are dropped from section names, keys and
  // values. The injected "[Main Config]" therefore stays inside its own value, and HTTPServer Port
  // still reads 1.
  EXPECT_EQ(ini.ToText(),
            "[Main Config]\nHTTPServer Port=1\n\n[server_cfg A]\n"
            "ServerWelcomeMessage=Hi[Main Config]HTTPServer Port=2!\n\n[server[x]]\nKey==v\n");
  EXPECT_EQ(ini.ReadInteger("Main Config", "HTTPServer Port", 0), 1);
}

TEST(IniFile, TheFirstOfSectionsWithTheSameNameWins) {
  TempDir dir;
  const std::string path = dir.File("server.ini");
  // [A] and [a] are the same section: reads and writes use the first one, and the later one
  // survives only as text.
  WriteFile(path, "[A]\nk=1\n[b]\nk=2\n[a]\nk=3\nonly=here\n");
  auto ini = TIniFile::Open(path);
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->ReadString("a", "k", ""), "1");
  EXPECT_EQ(ini->ReadString("A", "only", "none"), "none");  // the later [a] is never read
  ini->WriteString("a", "k", "9");
  ini->WriteString("NEW", "x", "1");
  ini->WriteString("new", "y", "2");  // the section the first write made
  EXPECT_EQ(ini->ToText(), "[A]\nk=9\n[b]\nk=2\n[a]\nk=3\nonly=here\n\n[NEW]\nx=1\ny=2\n");

  // Thousands of sections, each found by its own name in any letter case.
  std::string big;
  for (int i = 0; i < 3000; ++i)
    big += "[server_cfg S" + std::to_string(i) + "]\nPort=" + std::to_string(i) + "\n";
  WriteFile(path, big);
  auto many = TIniFile::Open(path);
  ASSERT_TRUE(many);
  for (int i = 0; i < 3000; i += 7) {
    EXPECT_EQ(many->ReadInteger("SERVER_CFG s" + std::to_string(i), "port", -1), i) << i;
  }
  EXPECT_FALSE(many->SectionExists("server_cfg S3000"));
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
  // With the folder read-only, the temporary file cannot be made, so Flush fails and the old text
  // stays.
  bool flushed = ini->Flush();
  ::chmod(sub.c_str(), 0755);
  if (::geteuid() != 0) {  // root ignores folder permissions
    EXPECT_FALSE(flushed);
    EXPECT_EQ(ReadFile(path), "[A]\nk=1\n");
  }
  // A folder that does not exist cannot take the temporary file either, and
  // the error says so.
  TIniFile nowhere(dir.File("missing/x.ini"));
  nowhere.WriteString("A", "k", "1");
  EXPECT_FALSE(nowhere.Flush());
  // The temporary file is named after the target plus ".tmp." and the process id, and it is made
  // in the target's folder, so a missing folder fails with ENOENT.
  EXPECT_EQ(nowhere.FlushError(), "cannot create the temporary file \"" +
                                      dir.File("missing/x.ini") + ".tmp." +
                                      std::to_string(::getpid()) + "\" in the folder \"" +
                                      dir.File("missing") + "\": " + std::strerror(ENOENT));
  EXPECT_EQ(ReadFile(path).substr(0, 3), "[A]");
  // Once the folder's permissions are back, the same object flushes its pending write and clears
  // the error.
  EXPECT_TRUE(ini->Flush());
  EXPECT_EQ(ini->FlushError(), "");
}

// server.ini holds the server passwords: an operator's 0600 must outlive
// the rewrite at every start, and so must the file's owner where the
// process may keep it.
TEST(IniFile, FlushKeepsTheModeAndOwnerOfTheFileItReplaces) {
  TempDir dir;
  for (mode_t mode : {0600, 0640, 0604}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.File("server.ini");
    WriteFile(path, "[A]\nk=1\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
      // This gives the file an owner other than the running process, so a kept owner can be told
      // apart from a reset one.
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    auto ini = TIniFile::Open(path);
    ASSERT_TRUE(ini);
    ini->WriteString("A", "k", "2");
    ASSERT_TRUE(ini->Flush());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (root) {  // only a privileged process may give a file to another owner
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(ReadFile(path), "[A]\nk=2\n");
    ::unlink(path.c_str());
  }
  // A new file is for the owner only.
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  TIniFile fresh(dir.File("new.ini"));
  fresh.WriteString("A", "k", "1");
  ASSERT_TRUE(fresh.Flush());
  struct stat st;
  ASSERT_EQ(::stat(dir.File("new.ini").c_str(), &st), 0);
  // A new file asks for 0600, which the umask can only narrow.
  EXPECT_EQ(st.st_mode & 07777, 0600 & ~umask_now);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"new.ini"}) << "no temporary file is left";
}

}  // namespace
}  // namespace halvane
