/*
 * Parses the words after the program name into a TClientOptions in two passes. The first pass
 * checks each "--name", "--name=value" or flag against the kOptions table: which commands accept
 * it, whether it takes a value and whether it may repeat. For admin it also checks the option
 * against the chosen action's lists, and it collects the raw strings in a multimap. The second
 * pass wraps that map in a TReader, which converts and range-checks the values into the session
 * settings and the fields of each command. Any refusal is an EClientArgs whose message starts with
 * the command, and the admin action when there is one.
 */
#include "client_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "audio/audio_file.h"
#include "audio/voice_layout.h"
#include "common/text.h"
#include "protocol/codes.h"

namespace halvane {

namespace {

// Each command has its own bit, so an option rule's Commands mask can name several commands at
// once; kAll is the nine bits together (2^9 - 1 = 511).
enum TCommandBit : unsigned {
  kLogin = 1,
  kSay = 2,
  kListen = 4,
  kPlay = 8,
  kRecord = 16,
  kAdmin = 32,
  kSpeak = 64,
  kHear = 128,
  kEcho = 256,
  kAll = 511,
};

// TakesValue decides whether a value is read (from "=value" or the next word) or forbidden;
// Repeatable lets the name occur more than once, and TReader::All then returns every occurrence.
struct TOptionRule {
  const char* Name;
  bool TakesValue;
  unsigned Commands;
  bool Repeatable;
};

// Rules whose mask is kAll are the connection options: any admin action accepts them, and they
// skip the per-action check in ParseClientArgs.
constexpr TOptionRule kOptions[] = {
    {"host", true, kAll, false},
    {"port", true, kAll, false},
    {"nick", true, kAll, false},
    {"unique", false, kAll, false},
    {"login", true, kAll, false},
    {"password", true, kAll, false},
    {"server-password", true, kAll, false},
    {"channel", true, kAll, false},
    {"subchannel", true, kAll, false},
    {"channel-password", true, kAll, false},
    {"timeout", true, kAll, false},
    {"json", false, kLogin | kSpeak | kHear | kEcho, false},
    {"text", true, kSay, false},
    {"to-channel", true, kSay | kPlay, true},
    {"to-channel-id", true, kSay | kPlay, true},
    {"to-player", true, kPlay, true},
    {"to-player-id", true, kPlay, true},
    {"parent", false, kPlay, false},
    {"rate", true, kPlay, false},
    {"file", true, kPlay | kRecord | kSpeak | kHear, false},
    {"duration", true, kListen | kRecord | kHear | kEcho, false},
    {"loop", false, kSpeak, false},
    {"target", true, kSpeak, true},
    {"frames", true, kSpeak | kHear, false},
    {"drop-percent", true, kSpeak, false},
    {"speaker", true, kHear, false},
    {"split", false, kHear, false},
    {"jitter", true, kHear, false},
    {"count", true, kListen | kRecord, false},
    {"name", true, kAdmin, false},
    {"parent-channel", true, kAdmin, false},
    {"new-name", true, kAdmin, false},
    {"topic", true, kAdmin, false},
    {"description", true, kAdmin, false},
    {"new-password", true, kAdmin, false},
    {"flags", true, kAdmin, false},
    {"codec", true, kAdmin | kSpeak, false},
    {"order", true, kAdmin, false},
    {"max-users", true, kAdmin, false},
    {"player", true, kAdmin, false},
    {"reason", true, kAdmin, false},
    {"privilege", true, kAdmin, false},
    {"new-login", true, kAdmin, false},
    {"server-admin", false, kAdmin, false},
};

// Admin actions: the options each one needs and the ones it accepts besides.
struct TActionRule {
  // The name is matched exactly against the word after "admin"; Required and Optional together are
  // the only non-connection options that action accepts.
  const char* Name;
  std::vector<std::string> Required;
  std::vector<std::string> Optional;
};

// Built once on first call, as a function-local static, and only read afterwards.
const std::vector<TActionRule>& Actions() {
  static const std::vector<TActionRule> actions = {
      {"create-channel",
       {"name"},
       {"parent-channel", "topic", "description", "new-password", "flags", "codec", "order",
        "max-users"}},
      {"delete-channel", {"name"}, {"parent-channel"}},
      {"rename-channel", {"name", "new-name"}, {"parent-channel"}},
      {"set-topic", {"name", "topic"}, {"parent-channel"}},
      {"set-description", {"name", "description"}, {"parent-channel"}},
      {"set-max-users", {"name", "max-users"}, {"parent-channel"}},
      {"set-order", {"name", "order"}, {"parent-channel"}},
      {"set-password", {"name", "new-password"}, {"parent-channel"}},
      {"set-flags", {"name", "flags"}, {"codec"}},
      {"move", {"name"}, {"parent-channel"}},
      {"kick", {"player"}, {"reason"}},
      {"kick-from-channel", {"player"}, {"reason"}},
      {"grant", {"player", "privilege"}, {}},
      {"revoke", {"player", "privilege"}, {}},
      {"register", {"new-login", "new-password"}, {}},
      {"create-account", {"new-login", "new-password"}, {"server-admin"}},
  };
  return actions;
}

// Answers 0 for any word that is not a command, which ParseClientArgs reports as an unknown
// command; "help" is handled before this is asked.
unsigned CommandBit(const std::string& command) {
  static const std::map<std::string, unsigned> bits = {
      {"login", kLogin}, {"say", kSay},       {"listen", kListen},
      {"play", kPlay},   {"record", kRecord}, {"admin", kAdmin},
      {"speak", kSpeak}, {"hear", kHear},     {"echo", kEcho}};
  auto it = bits.find(command);
  return it == bits.end() ? 0 : it->second;
}

// A linear scan of kOptions; nullptr makes the caller report "unknown option".
const TOptionRule* FindOption(const std::string& name) {
  for (const TOptionRule& rule : kOptions) {
    if (name == rule.Name) return &rule;
  }
  return nullptr;
}

// Holds the collected values together with the message prefix, so every later check can fail with
// the same "halvane-client <command> [action]: " opening.
class TReader {
 public:
  TReader(std::string prefix, std::multimap<std::string, std::string> values)
      : prefix_(std::move(prefix)), values_(std::move(values)) {}

  [[noreturn]] void Fail(const std::string& message) const {
    throw EClientArgs(prefix_ + ": " + message);
  }
  bool Has(const std::string& name) const { return values_.count(name) > 0; }
  std::string Text(const std::string& name, const std::string& fallback = "") const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
  }
  // Values come back in command-line order, because a multimap keeps entries with equal keys in
  // the order they were inserted.
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> out;
    auto [first, last] = values_.equal_range(name);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
    return out;
  }
  // This overload checks one given text, which the repeatable id options need since each
  // occurrence is checked separately; the bounds are inclusive and the message quotes the rejected
  // text.
  long long Integer(const std::string& name, const std::string& text, long long min,
                    long long max) const {
    long long value = 0;
    if (!ParseInt(text, value) || value < min || value > max) {
      Fail("--" + name + " wants a whole number from " + std::to_string(min) + " to " +
           std::to_string(max) + ", not \"" + text + "\"");
    }
    return value;
  }
  // nullopt when the option is absent, so callers choose their own default with value_or.
  std::optional<long long> Integer(const std::string& name, long long min, long long max) const {
    if (!Has(name)) return std::nullopt;
    return Integer(name, Text(name), min, max);
  }
  // strtod must use up the whole trimmed text: "12.5x" stops at 'x' and fails, as do empty text,
  // infinities, NaN and values outside [min, max]. For example "--drop-percent 150" fails with
  // "from 0 to 100".
  std::optional<double> Number(const std::string& name, double min, double max) const {
    if (!Has(name)) return std::nullopt;
    const std::string text = Trim(Text(name));
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value < min || value > max) {
      Fail("--" + name + " wants a number from " + FormatNumber(min) + " to " + FormatNumber(max) +
           ", not \"" + Text(name) + "\"");
    }
    return value;
  }

 private:
  // to_string always prints six decimals, so trailing zeros and then a bare point are stripped:
  // 100 gives "100.000000", then "100.", then "100"; 0.5 gives "0.5"; 0 gives "0".
  static std::string FormatNumber(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  std::string prefix_;
  std::multimap<std::string, std::string> values_;
};

// A text that ParseInt accepts must lie in 0..65535. Otherwise the text is read as comma-separated
// names, case-insensitive, whose bits are OR'ed together. For example "Moderated, password" gives
// kChannelModerated | kChannelHasPassword.
uint16_t ParseFlags(const TReader& in, const std::string& text) {
  long long number = 0;
  if (ParseInt(text, number)) {
    if (number < 0 || number > 0xFFFF) in.Fail("--flags wants a number from 0 to 65535");
    return static_cast<uint16_t>(number);
  }
  static const std::map<std::string, uint16_t> names = {
      {"unregistered", kChannelUnregistered}, {"moderated", kChannelModerated},
      {"password", kChannelHasPassword},      {"subchannels", kChannelSubChannels},
      {"default", kChannelDefault},           {"none", 0}};
  uint16_t flags = 0;
  size_t start = 0;
  // Using <= lets the piece after a final comma be examined too, so "moderated," (and an empty
  // text) yields an empty name, which is refused as unknown.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string name = LowerCase(Trim(text.substr(start, comma - start)));
    auto it = names.find(name);
    if (it == names.end()) {
      in.Fail("--flags: unknown flag \"" + name +
              "\" (use unregistered, moderated, password, subchannels, default or a number)");
    }
    flags |= it->second;
    start = comma + 1;
  }
  return flags;
}

// Maps a case-insensitive name to the admin command it needs and a bit number. Names up to
// auto-voice use kSetChannelPrivilege with bits 0 to 4, and the rest use kSetPlayerPrivilege with
// bits 0 to 2. For example "Voice" gives kSetChannelPrivilege with bit 2.
void ParsePrivilege(const TReader& in, const std::string& text, TAdminArgs& admin) {
  struct TName {
    const char* Name;
    int16_t Code;
    uint8_t Bit;
  };
  static const TName names[] = {
      {"channel-admin", proto::kSetChannelPrivilege, 0},
      {"operator", proto::kSetChannelPrivilege, 1},
      {"voice", proto::kSetChannelPrivilege, 2},
      {"auto-operator", proto::kSetChannelPrivilege, 3},
      {"auto-voice", proto::kSetChannelPrivilege, 4},
      {"server-admin", proto::kSetPlayerPrivilege, 0},
      {"allow-registration", proto::kSetPlayerPrivilege, 1},
      {"registered", proto::kSetPlayerPrivilege, 2},
  };
  for (const TName& n : names) {
    if (LowerCase(text) == n.Name) {
      admin.PrivilegeCode = n.Code;
      admin.PrivilegeBit = n.Bit;
      return;
    }
  }
  in.Fail("--privilege: unknown privilege \"" + text +
          "\" (channel-admin, operator, voice, auto-operator, auto-voice, server-admin, "
          "allow-registration, registered)");
}

// Fills every field whatever the action, because the first pass already refused options the action
// does not accept. The optional fields stay unset when absent, so an empty value given on purpose
// differs from none. The codec here may be up to 65535; speak allows only 0..255.
void ParseAdmin(const TReader& in, const std::string& action, TAdminArgs& admin) {
  admin.Name = in.Text("name");
  admin.Parent = in.Text("parent-channel");
  admin.NewName = in.Text("new-name");
  if (in.Has("topic")) admin.Topic = in.Text("topic");
  if (in.Has("description")) admin.Description = in.Text("description");
  if (in.Has("new-password")) admin.NewPassword = in.Text("new-password");
  if (in.Has("flags")) admin.Flags = ParseFlags(in, in.Text("flags"));
  if (auto v = in.Integer("codec", 0, 65535)) admin.Codec = static_cast<uint16_t>(*v);
  if (auto v = in.Integer("order", 0, 65535)) admin.Order = static_cast<uint16_t>(*v);
  if (auto v = in.Integer("max-users", 0, 65535)) admin.MaxUsers = static_cast<uint16_t>(*v);
  admin.Player = in.Text("player");
  admin.Reason = in.Text("reason");
  if (in.Has("privilege")) ParsePrivilege(in, in.Text("privilege"), admin);
  admin.NewLogin = in.Text("new-login");
  admin.ServerAdmin = in.Has("server-admin");
  (void)action;
}

// Codec stays -1 (the channel's) unless given, and a given one must also pass CodecRefusal. Each
// --target is split at its first colon, so the name part may itself contain colons. A missing
// colon, another kind or an empty name is refused. For example "player:ann" adds "ann" to
// ToPlayers.
void ParseSpeak(const TReader& in, TClientOptions& o) {
  if (auto codec = in.Integer("codec", 0, 255)) {
    if (auto refusal = CodecRefusal(static_cast<int>(*codec))) in.Fail(*refusal);
    o.Codec = static_cast<int>(*codec);
  }
  o.Loop = in.Has("loop");
  o.FramesFile = in.Text("frames");
  o.DropPercent = in.Number("drop-percent", 0, 100).value_or(0);
  for (const std::string& target : in.All("target")) {
    const size_t colon = target.find(':');
    const std::string kind = colon == std::string::npos ? "" : target.substr(0, colon);
    const std::string name = colon == std::string::npos ? "" : target.substr(colon + 1);
    if (kind == "player" && !name.empty()) {
      o.ToPlayers.push_back(name);
    } else if (kind == "channel" && !name.empty()) {
      o.ToChannels.push_back(name);
    } else {
      in.Fail("--target wants player:NICK or channel:NAME, not \"" + target + "\"");
    }
  }
  if (o.ToPlayers.size() + o.ToChannels.size() > 255)
    in.Fail("at most 255 targets fit a voice frame");
}

}  // namespace

// The order of the checks matters. Help and the command come first, then for admin the action
// word, then each option with its value. Required admin options are checked only after every word
// has been read, so options may come in any order.
TClientOptions ParseClientArgs(const std::vector<std::string>& args) {
  TClientOptions o;
  if (args.empty()) {
    throw EClientArgs(
        "halvane-client: no command (login, say, listen, play, record, speak, hear, echo, admin; "
        "--help)");
  }
  // Help is recognised as the first word here and again anywhere among the options below. Words
  // before a later --help are still checked and can fail first.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    o.Command = "help";
    return o;
  }
  o.Command = args[0];
  const unsigned bit = CommandBit(o.Command);
  if (bit == 0) {
    throw EClientArgs("halvane-client: unknown command \"" + o.Command +
                      "\" (login, say, listen, play, record, speak, hear, echo, admin)");
  }
  std::string prefix = "halvane-client " + o.Command;
  size_t i = 1;
  const TActionRule* action = nullptr;
  if (bit == kAdmin) {
    // The action must be the word right after "admin"; a word starting with "--" there means no
    // action was given.
    if (i >= args.size() || args[i].rfind("--", 0) == 0) {
      throw EClientArgs(prefix +
                        ": no action (create-channel, delete-channel, rename-channel, "
                        "set-topic, set-description, set-max-users, set-order, "
                        "set-password, set-flags, move, kick, kick-from-channel, grant, "
                        "revoke, register, create-account)");
    }
    o.Action = args[i++];
    // There is no break, but action names are distinct, so at most one rule matches.
    for (const TActionRule& rule : Actions()) {
      if (o.Action == rule.Name) action = &rule;
    }
    if (!action) throw EClientArgs(prefix + ": unknown action \"" + o.Action + "\"");
    prefix += " " + o.Action;
  }

  std::multimap<std::string, std::string> values;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      o.Command = "help";
      return o;
    }
    // Bare words and a lone "--" are refused.
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
      throw EClientArgs(prefix + ": unexpected argument \"" + arg + "\"");
    }
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // The split happens at the first '=', so a value may contain '=' or be empty: "--text=" gives
    // empty text. For an option that takes no value, even "--json=" is refused below.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const TOptionRule* rule = FindOption(name);
    if (!rule || !(rule->Commands & bit)) {
      throw EClientArgs(prefix + ": unknown option --" + name);
    }
    // Options other than the connection's must suit the admin action.
    if (action && rule->Commands != kAll) {
      const bool allowed = std::count(action->Required.begin(), action->Required.end(), name) +
                               std::count(action->Optional.begin(), action->Optional.end(), name) >
                           0;
      if (!allowed) throw EClientArgs(prefix + ": option --" + name + " does not apply here");
    }
    if (rule->TakesValue) {
      if (!value) {
        // The next word is taken as the value even if it starts with "--": "--text --json" sends
        // the text "--json".
        if (i + 1 >= args.size()) throw EClientArgs(prefix + ": --" + name + " needs a value");
        value = args[++i];
      }
    } else if (value) {
      throw EClientArgs(prefix + ": --" + name + " takes no value");
    }
    // values holds every earlier option, so a second occurrence of a non-repeatable one is caught
    // whichever spelling was used.
    if (!rule->Repeatable && values.count(name)) {
      throw EClientArgs(prefix + ": --" + name + " given twice");
    }
    // Flags are stored with an empty value, so Has is the only test for them.
    values.emplace(name, value.value_or(""));
  }

  TReader in(prefix, values);
  if (action) {
    for (const std::string& required : action->Required) {
      if (!in.Has(required)) in.Fail("--" + required + " is required");
    }
  }

  TSessionConfig& s = o.Session;
  // Absent, the host keeps the default TSessionConfig gives it; a host of only whitespace is
  // refused.
  s.Host = in.Text("host", s.Host);
  if (Trim(s.Host).empty()) in.Fail("--host is empty");
  s.Port = static_cast<uint16_t>(in.Integer("port", 1, 65535).value_or(s.Port));
  // Timeout is 1..600000 ms; when absent it becomes 3000 whatever TSessionConfig held.
  s.Timeout = std::chrono::milliseconds(in.Integer("timeout", 1, 600000).value_or(3000));
  s.Login.NickName = in.Text("nick", "halvane-client");
  s.Login.MakeUnique = in.Has("unique");
  s.Login.LogInName = in.Text("login");
  const std::string password = in.Text("password");
  const std::string server_password = in.Text("server-password");
  // The single password field means different things. Anonymous, it carries --server-password, and
  // --password is refused. With --login, it carries the account password. A server password is
  // then accepted only when equal to it, and it sets ServerPasswordFlag. For example "--login bob
  // --password x --server-password x" gives Password "x" and flag 1, while "--server-password y"
  // fails.
  if (s.Login.LogInName.empty()) {
    if (in.Has("password")) {
      in.Fail(
          "--password is an account password and needs --login "
          "(the server's password is --server-password)");
    }
    s.Login.Password = server_password;
  } else {
    s.Login.Password = password;
    if (in.Has("server-password")) {
      // The request has one password field, which the server compares with
      // both the account and the server password when asked to check both.
      if (server_password != password) {
        in.Fail(
            "with --login, --server-password must equal --password "
            "(the login request carries one password)");
      }
      s.Login.ServerPasswordFlag = 1;
    }
  }
  s.Channel = in.Text("channel");
  s.Subchannel = in.Text("subchannel");
  s.ChannelPassword = in.Text("channel-password");
  if (!s.Subchannel.empty() && s.Channel.empty()) in.Fail("--subchannel needs --channel");
  o.Json = in.Has("json");

  switch (bit) {
    case kSay:
      if (!in.Has("text")) in.Fail("--text is required");
      o.Text = in.Text("text");
      // Both options are repeatable because play shares them, so say enforces here that at most
      // one channel is named across the two.
      if (in.All("to-channel").size() + in.All("to-channel-id").size() > 1) {
        in.Fail("name one channel (--to-channel or --to-channel-id), or none for everybody");
      }
      o.ToChannel = in.Text("to-channel");
      // 0..0x7FFFFFFF keeps the id within int32_t.
      if (auto id = in.Integer("to-channel-id", 0, 0x7FFFFFFF)) {
        o.ToChannelId = static_cast<int32_t>(*id);
      }
      break;
    case kListen:
    case kRecord:
    case kHear:
    case kEcho:
      // Duration may be 0 to a year in seconds (86400 * 365) and count 0 to 2^40; 0 means no
      // limit. Other commands never read these.
      o.DurationSeconds = in.Number("duration", 0, 86400 * 365).value_or(0);
      o.Count = static_cast<uint64_t>(in.Integer("count", 0, 1LL << 40).value_or(0));
      break;
    default:
      break;
  }
  if (bit == kPlay || bit == kRecord || bit == kSpeak || bit == kHear) {
    if (!in.Has("file")) in.Fail("--file is required");
    o.File = in.Text("file");
  }
  if (bit == kPlay) {
    // Rate defaults to 50 frames per second; 0 is allowed and keeps the file's own timing.
    o.Rate = in.Number("rate", 0, 1000).value_or(50);
    o.ToPlayers = in.All("to-player");
    o.ToChannels = in.All("to-channel");
    // Each id is checked separately through the text overload; 0..0xFFFFFFFF fits uint32_t.
    for (const std::string& id : in.All("to-player-id")) {
      o.ToPlayerIds.push_back(
          static_cast<uint32_t>(in.Integer("to-player-id", id, 0, 0xFFFFFFFFLL)));
    }
    for (const std::string& id : in.All("to-channel-id")) {
      o.ToChannelIds.push_back(
          static_cast<uint32_t>(in.Integer("to-channel-id", id, 0, 0xFFFFFFFFLL)));
    }
    o.ParentChannel = in.Has("parent");
    const size_t targets =
        o.ToPlayers.size() + o.ToChannels.size() + o.ToPlayerIds.size() + o.ToChannelIds.size();
    if (o.ParentChannel && targets > 0) in.Fail("--parent cannot be combined with a target list");
    // The limit covers all four target lists added together.
    if (targets > 255) in.Fail("at most 255 targets fit a voice frame");
  }
  if (bit == kSpeak) ParseSpeak(in, o);
  if (bit == kHear) {
    // The output file name is checked now, before any connection, through AudioFileTypeRefusal.
    if (auto refusal = AudioFileTypeRefusal(o.File)) in.Fail(*refusal);
    o.FramesFile = in.Text("frames");
    o.Speaker = in.Text("speaker");
    o.Split = in.Has("split");
    // Jitter must be 20..2000 ms; absent, it keeps the struct's default of 120.
    o.JitterMs = static_cast<int>(in.Integer("jitter", 20, 2000).value_or(o.JitterMs));
  }
  if (bit == kAdmin) ParseAdmin(in, o.Action, o.Admin);
  return o;
}

// A fixed raw-string text. Nothing ties it to kOptions or Actions(), so a new option or action
// must be added here as well.
std::string ClientUsage() {
  return R"(Usage: halvane-client <command> [options]

Connection (every command):
  --host H                server address (default 127.0.0.1)
  --port P                server UDP port (default 8767)
  --nick N                nick name (default halvane-client); --unique lets the server make it unique
  --login NAME --password PW    log in with an account (else anonymously)
  --server-password PW    the server's password
  --channel C [--subchannel S] [--channel-password PW]   channel to join (default: the default channel)
  --timeout MS            how long to wait for each answer (default 3000)

Commands:
  login  [--json]                                   print server, welcome, channels and players
  say    --text T [--to-channel C | --to-channel-id ID]   text to a channel, or to everybody
  listen [--duration S] [--count N]                 print notifications and texts, one per line
  play   --file F [--rate FPS] [--to-player NICK]... [--to-channel C]...
         [--to-player-id ID]... [--to-channel-id ID]... [--parent]
                                                    send voice frames (rate 0: the file's timing)
  record --file F [--duration S] [--count N]        write every received voice frame
  speak  --file AUDIO [--codec 2|3] [--loop] [--target player:NICK | channel:NAME]...
         [--frames F] [--json]                      speak an audio file in real time (GSM;
                                                    default codec: the channel's)
  hear   --file OUT.wav [--duration S] [--speaker NICK] [--split] [--jitter MS]
         [--frames F] [--json]                      record what is heard as audio (--split:
                                                    OUT-<id>-<nick>.wav per speaker; --jitter:
                                                    buffer per speaker, default 120 ms)
  echo   [--duration S]                             play each speaker's last sentence back
  admin  <action> [options]
         create-channel --name C [--parent-channel P] [--topic T] [--description D]
                        [--new-password PW] [--flags LIST] [--codec N] [--order N] [--max-users N]
         delete-channel | rename-channel --new-name N | set-topic --topic T
         | set-description --description D | set-max-users --max-users N | set-order --order N
         | set-password --new-password PW | move      (each with --name C [--parent-channel P])
         set-flags --name C --flags LIST [--codec N]  (LIST: unregistered,moderated,password,
                                                       subchannels,default or a number)
         kick | kick-from-channel --player NICK [--reason T]
         grant | revoke --player NICK --privilege P  (channel-admin, operator, voice,
                        auto-operator, auto-voice, server-admin, allow-registration, registered)
         register --new-login L --new-password PW
         create-account --new-login L --new-password PW [--server-admin]

speak, hear: --frames F also writes the GSM datagrams sent or heard as a frame file;
speak --drop-percent P leaves out that share of the datagrams on purpose (for tests).

Exit status: 0 done, 1 refused by the server, 2 bad arguments or file, 3 no answer in time
or network failure.
)";
}

}  // namespace halvane
