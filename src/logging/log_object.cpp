#include "logging/log_object.h"

#include <cstdio>

#include "common/ini_file.h"
#include "common/text.h"

namespace halvane {

namespace {

constexpr const char* kTypeNames[] = {"DEBUG", "WARNING", "ERROR", "ALL"};
constexpr const char* kDepthNames[] = {"Important",     "All",      "Usefull",
                                       "ProcedureInfo", "Commands", "Info"};
constexpr const char* kTypeKeywords[] = {"LMTDEBUG", "LMTWARNING", "LMTERROR", "LMTALL"};
constexpr const char* kDepthKeywords[] = {"LMDIMPORTANT",     "LMDALL",      "LMDUSEFULL",
                                          "LMDPROCEDUREINFO", "LMDCOMMANDS", "LMDINFO"};

// Every keyword that occurs in `value` (upper-cased) as a substring adds its bit;
// separators between keywords are free.
template <size_t N>
uint8_t ParseKeywords(const std::string& value, const char* const (&keywords)[N]) {
  std::string upper = UpperCase(value);
  uint8_t set = 0;
  for (size_t i = 0; i < N; ++i) {
    if (upper.find(keywords[i]) != std::string::npos) set |= static_cast<uint8_t>(1u << i);
  }
  return set;
}

}  // namespace

const char* LogTypeName(TLogMessageType type) {
  return type <= lmtAll ? kTypeNames[type] : "?";
}

const char* LogDepthName(TLogMessageDepth depth) {
  return depth <= lmdInfo ? kDepthNames[depth] : "?";
}

TLogArg::TLogArg(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  text_ = buffer;
}

std::string FormatLogMessage(std::string_view message, TLogArgs args) {
  std::string text(message);
  size_t position = 1;
  for (const TLogArg& arg : args) {
    std::string placeholder = "%";
    placeholder += std::to_string(position);
    text = ReplaceTextAll(text, placeholder, arg.Text());
    ++position;
  }
  return text;
}

void TLogObject::LoadFilter(TIniFile& ini, std::string_view section) {
  std::string types = ini.ReadString(section, "MessageTypes", "");
  if (Trim(types).empty()) {
    ini.WriteString(section, "MessageTypes", "LMTALL");
    ini.WriteString(section, "MessageDepths", "LMDALL");
    types = "LMTALL";
  }
  MessageTypes = ParseKeywords(types, kTypeKeywords);
  MessageDepths = ParseKeywords(ini.ReadString(section, "MessageDepths", ""), kDepthKeywords);
}

bool TLogObject::Passes(TLogMessageType type, TLogMessageDepth depth) const {
  bool type_ok = (MessageTypes & (1u << type)) || (MessageTypes & (1u << lmtAll));
  bool depth_ok = (MessageDepths & (1u << lmdAll)) || (MessageDepths & (1u << depth));
  return type_ok && depth_ok;
}

void TLogObject::Log(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                     std::string_view message) {
  if (Passes(type, depth)) WriteLine(message, category.substr(0, kMaxCategory), type, depth);
}

void TLogObject::LogFmt(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                        std::string_view message, TLogArgs args) {
  if (!Passes(type, depth)) return;
  WriteLine(FormatLogMessage(message, args), category.substr(0, kMaxCategory), type, depth);
}

void TLogObject::LogEnter(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                          std::string_view procedure) {
  Log(type, depth, category, " Entered " + std::string(procedure));
}

void TLogObject::LogEnterFmt(TLogMessageType type, TLogMessageDepth depth,
                             std::string_view category, std::string_view procedure, TLogArgs args) {
  if (!Passes(type, depth)) return;
  Log(type, depth, category, " Entered " + FormatLogMessage(procedure, args));
}

void TLogObject::LogLeave(TLogMessageType type, TLogMessageDepth depth, std::string_view category,
                          std::string_view procedure) {
  Log(type, depth, category, " Left " + std::string(procedure));
}

void TLogObject::LogLeaveFmt(TLogMessageType type, TLogMessageDepth depth,
                             std::string_view category, std::string_view procedure, TLogArgs args) {
  if (!Passes(type, depth)) return;
  Log(type, depth, category, " Left " + FormatLogMessage(procedure, args));
}

}  // namespace halvane
