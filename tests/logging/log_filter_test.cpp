/*
 * Checks that a log object's filter, loaded from the debug section of an ini file, lets a line
 * through only when both its type and its depth are selected, and that the formatting calls build
 * the expected text. TRecordingLog keeps each line that reaches WriteLine, so Passes can be
 * compared with what Log actually wrote. WithFilter writes the two keys before LoadFilter reads
 * them; when the keys are absent, LoadFilter writes both defaults back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/ini_file.h"
#include "logging/log_object.h"

namespace halvane {
namespace {

// Records what passes the filter.
class TRecordingLog : public TLogObject {
 public:
  struct Entry {
    std::string message, category;
    TLogMessageType type;
    TLogMessageDepth depth;
  };
  std::vector<Entry> lines;
  void WriteLine(std::string_view m, std::string_view c, TLogMessageType t,
                 TLogMessageDepth d) override {
    // The views are copied into owned strings so each entry outlives the caller's buffers.
    lines.push_back({std::string(m), std::string(c), t, d});
  }
  void Open() override {}
  void LogMemory(TLogMessageType, TLogMessageDepth, std::string_view) override {}
};

// The keys are written under "debug" and loaded as "Debug", so section names must match regardless
// of case.
TRecordingLog WithFilter(const std::string& types, const std::string& depths) {
  TIniFile ini("unused.ini");
  ini.WriteString("debug", "MessageTypes", types);
  ini.WriteString("debug", "MessageDepths", depths);
  TRecordingLog log;
  log.LoadFilter(ini, "Debug");
  return log;
}

TEST(LogFilter, TypesTimesDepths) {
  struct Case {
    const char* types;
    const char* depths;
    TLogMessageType type;
    TLogMessageDepth depth;
    bool passes;
  };
  // Names are matched regardless of case and may be separated by spaces, commas or semicolons. A
  // depth name among the types selects no type, an empty depth list passes nothing, and a line of
  // type lmtAll is not let through by LMTDEBUG.
  const Case cases[] = {
      {"LMTERROR", "LMDIMPORTANT", lmtError, lmdAll, false},
      {"LMTERROR", "LMDALL", lmtError, lmdAll, true},
      {"LMTERROR", "LMDALL", lmtWarning, lmdImportant, false},
      {"LMTALL", "LMDIMPORTANT", lmtDebug, lmdImportant, true},
      {"LMTALL", "LMDIMPORTANT", lmtAll, lmdInfo, false},
      {"LMTDEBUG", "LMDALL", lmtAll, lmdInfo, false},
      {"LMTDEBUG", "LMDALL", lmtDebug, lmdCommands, true},
      {"LMDPROCEDUREINFO", "LMDPROCEDUREINFO", lmtDebug, lmdInfo, false},
      {"LMTDEBUG", "LMDPROCEDUREINFO", lmtDebug, lmdInfo, false},
      {"LMTDEBUG", "LMDPROCEDUREINFO", lmtDebug, lmdProcedureInfo, true},
      {"lmterror lmtwarning", "lmdusefull;lmdcommands", lmtWarning, lmdCommands, true},
      {"LMTERROR,LMTWARNING", "LMDUSEFULL", lmtWarning, lmdUsefull, true},
      {"LMTERROR,LMTWARNING", "LMDUSEFULL", lmtDebug, lmdUsefull, false},
      {"LMTERROR", "", lmtError, lmdImportant, false},
  };
  for (const Case& c : cases) {
    TRecordingLog log = WithFilter(c.types, c.depths);
    EXPECT_EQ(log.Passes(c.type, c.depth), c.passes)
        << c.types << " / " << c.depths << " type " << int(c.type) << " depth " << int(c.depth);
    log.Log(c.type, c.depth, "X", "m");
    // Each case builds a new log, so the count holds only this case's line.
    EXPECT_EQ(log.lines.size(), c.passes ? 1u : 0u);
  }
}

TEST(LogFilter, MissingTypesWritesBothDefaultKeys) {
  TIniFile ini("unused.ini");
  ini.WriteString("Main Config", "TCPQueryPort", "1");
  TRecordingLog log;
  log.LoadFilter(ini, "debug");
  EXPECT_EQ(ini.ReadString("Debug", "MessageTypes", ""), "LMTALL");
  EXPECT_EQ(ini.ReadString("DEBUG", "MessageDepths", ""), "LMDALL");
  // The loops treat the enums as contiguous ranges, from lmtDebug to lmtAll and from lmdImportant
  // to lmdInfo.
  for (int t = lmtDebug; t <= lmtAll; ++t) {
    for (int d = lmdImportant; d <= lmdInfo; ++d) {
      EXPECT_TRUE(log.Passes(TLogMessageType(t), TLogMessageDepth(d)));
    }
  }
}

TEST(LogFormat, PlaceholdersAndEnterLeave) {
  TRecordingLog log = WithFilter("LMTALL", "LMDALL");
  log.LogFmt(lmtError, lmdAll, "StoreReceivedPacket", "playerid %1 not found", {17});
  log.LogFmt(lmtAll, lmdInfo, "server", "%1 and %2 and %1 again, %10 stays", {"a", 2.5});
  log.LogEnter(lmtDebug, lmdProcedureInfo, "C", "Proc");
  log.LogLeaveFmt(lmtDebug, lmdProcedureInfo, "C", "Proc(%1)", {3});
  log.Log(lmtDebug, lmdInfo, std::string(150, 'c'), "long category");
  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(log.lines[0].message, "playerid 17 not found");
  EXPECT_EQ(log.lines[0].category, "StoreReceivedPacket");
  // Placeholders take one digit, so %10 is %1 followed by a literal 0, which gives "a0".
  EXPECT_EQ(log.lines[1].message, "a and 2.5 and a again, a0 stays");
  EXPECT_EQ(log.lines[2].message, " Entered Proc");
  EXPECT_EQ(log.lines[3].message, " Left Proc(3)");
  EXPECT_EQ(log.lines[4].category.size(), 99u);
}

}  // namespace
}  // namespace halvane
