#pragma once
// The command line of halvane-client: subcommand, options and their checks.
//
//   halvane-client <command> [admin action] [--option value | --option=value | --flag]...
//
// Every refusal is an EClientArgs whose message is one line naming the
// command and the option at fault. Pure: no I/O, safe from any thread.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/client_session.h"

namespace halvane {

class EClientArgs : public std::runtime_error {
 public:
  explicit EClientArgs(const std::string& message) : std::runtime_error(message) {}
};

// Options of `halvane-client admin <action>`.
struct TAdminArgs {
  std::string Name;    // the channel acted on (create, delete, rename, set-*, move)
  std::string Parent;  // its parent channel, for subchannels
  std::string NewName;
  std::optional<std::string> Topic;
  std::optional<std::string> Description;
  std::optional<std::string> NewPassword;
  std::optional<uint16_t> Flags;
  std::optional<uint16_t> Codec;
  std::optional<uint16_t> Order;
  std::optional<uint16_t> MaxUsers;
  std::string Player;  // nick name of the player acted on
  std::string Reason;
  // grant / revoke: the command (SetChannelPrivilege or SetPlayerPrivilege)
  // and the bit number the privilege name stands for.
  int16_t PrivilegeCode = 0;
  uint8_t PrivilegeBit = 0;
  std::string NewLogin;
  bool ServerAdmin = false;
};

struct TClientOptions {
  std::string Command;  // login, say, listen, play, record, speak, hear, echo, admin, help
  std::string Action;   // admin action
  TSessionConfig Session;
  bool Json = false;
  // say
  std::string Text;
  std::string ToChannel;               // say: a channel name; empty: everybody
  std::optional<int32_t> ToChannelId;  // say: a channel id
  // listen, record, hear, echo: stop after this long (0: until interrupted) or this many
  double DurationSeconds = 0;
  uint64_t Count = 0;
  // play, record, speak, hear
  std::string File;
  double Rate = 50;                     // frames per second; 0 keeps the file's time offsets
  std::vector<std::string> ToPlayers;   // play, speak: target list by nick
  std::vector<std::string> ToChannels;  // play, speak: target list by channel name
  std::vector<uint32_t> ToPlayerIds;
  std::vector<uint32_t> ToChannelIds;
  bool ParentChannel = false;  // play: selector 2
  // speak
  int Codec = -1;  // 2 or 3; -1: the channel's
  bool Loop = false;
  double DropPercent = 0;  // datagrams left out on purpose, for tests
  // speak, hear: the GSM datagrams as a frame file as well; empty: none
  std::string FramesFile;
  // hear
  std::string Speaker;  // only this nick; empty: everybody
  bool Split = false;
  int JitterMs = 120;  // how long a talk spurt waits before it plays
  TAdminArgs Admin;
};

TClientOptions ParseClientArgs(const std::vector<std::string>& args);
// The usage text printed by --help.
std::string ClientUsage();

}  // namespace halvane
