/*
 * Turns halvane-load's argument list into TLoadOptions and provides its usage text. Each argument
 * is either --name=value or --name with the value in the next argument. Each value is checked
 * against that option's fixed range by Whole or Number, which throw ELoadArgs naming the option
 * and the range. A repeated option keeps its last value. Rules that link options are checked only
 * after all of them are read, and any failure throws instead of returning partial options.
 */
#include "load_options.h"

#include <cstdlib>

#include "common/text.h"

namespace halvane {

namespace {

// Accepts only text that ParseInt takes as a whole number within min..max inclusive. The message
// names the option, so for example --clients 1 reports the range 2 to 5000.
long long Whole(const std::string& name, const std::string& text, long long min, long long max) {
  long long value = 0;
  if (!ParseInt(text, value) || value < min || value > max) {
    throw ELoadArgs("halvane-load: --" + name + " wants a whole number from " +
                    std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

// strtod must consume the whole text, so "5x" leaves end at 'x' and throws. The negated range test
// also rejects NaN, because every comparison with NaN is false.
double Number(const std::string& name, const std::string& text, double min, double max) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(value >= min && value <= max)) {
    throw ELoadArgs("halvane-load: --" + name + " wants a number from " + std::to_string(min) +
                    " to " + std::to_string(max));
  }
  return value;
}

}  // namespace

TLoadOptions ParseLoadArgs(const std::vector<std::string>& args) {
  TLoadOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    // Any argument that does not start with -- stops parsing, including a stray value such as
    // "halvane-load 100".
    if (name.rfind("--", 0) != 0) throw ELoadArgs("halvane-load: unexpected argument " + name);
    name = name.substr(2);
    std::string value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      // In the separate form the next argument is taken as the value whatever it looks like, so
      // "--host --port" sets Host to "--port".
      if (i + 1 >= args.size()) throw ELoadArgs("halvane-load: --" + name + " needs a value");
      value = args[++i];
    }
    if (name == "clients") {
      o.Clients = static_cast<int>(Whole(name, value, 2, 5000));
    } else if (name == "speakers") {
      o.Speakers = static_cast<int>(Whole(name, value, 1, 5000));
    } else if (name == "rate") {
      o.Rate = Number(name, value, 0.1, 1000);
    } else if (name == "seconds") {
      o.Seconds = Number(name, value, 0.1, 3600);
    } else if (name == "frame-bytes") {
      o.FrameBytes = static_cast<int>(Whole(name, value, 20, 4000));
    } else if (name == "server") {
      o.ServerExe = value;
    } else if (name == "port") {
      o.Port = static_cast<uint16_t>(Whole(name, value, 1, 65535));
    } else if (name == "host") {
      o.Host = value;
    } else if (name == "server-pid") {
      o.ServerPid = static_cast<int>(Whole(name, value, 1, 1 << 30));
    } else if (name == "per-socket") {
      o.PerSocket = static_cast<int>(Whole(name, value, 1, 5000));
    } else if (name == "server-cpu") {
      o.ServerCpu = static_cast<int>(Whole(name, value, 0, 1023));
    } else if (name == "tool-cpu") {
      o.ToolCpu = static_cast<int>(Whole(name, value, 0, 1023));
    } else if (name == "accounts") {
      o.Accounts = static_cast<int>(Whole(name, value, 0, 10'000'000));
    } else if (name == "account-rate") {
      o.AccountRate = Number(name, value, 0, 10000);
    } else if (name == "scrape") {
      // --scrape and --spread accept only 0 or 1.
      o.Scrape = Whole(name, value, 0, 1) == 1;
    } else if (name == "spread") {
      o.Spread = static_cast<int>(Whole(name, value, 0, 1));
    } else if (name == "tool-sched") {
      if (value != "normal" && value != "batch") {
        throw ELoadArgs("halvane-load: --tool-sched takes normal or batch");
      }
      o.BatchTool = value == "batch";
    } else if (name == "login-timeout") {
      o.LoginTimeoutMs = static_cast<int>(Whole(name, value, 100, 600000));
    } else {
      throw ELoadArgs("halvane-load: unknown option --" + name);
    }
  }
  // Checked after the loop, so the order of options does not matter. Speakers defaults to 5, so
  // "--clients 3" on its own is refused here.
  if (o.Speakers > o.Clients) throw ELoadArgs("halvane-load: more speakers than clients");
  // Writing the database and reading the administrator's password both need a server that the tool
  // starts itself.
  if (o.Accounts > 0 && o.ServerExe.empty()) {
    throw ELoadArgs("halvane-load: --accounts needs --server (the tool writes its database)");
  }
  if (o.AccountRate > 0 && o.ServerExe.empty()) {
    throw ELoadArgs("halvane-load: --account-rate needs --server (the administrator's password)");
  }
  if (o.Scrape && (o.ServerExe.empty() || o.AccountRate > 0)) {
    throw ELoadArgs("halvane-load: --scrape needs --server and no --account-rate");
  }
  // Port 0 stands for a free port only together with --server, so a running server must be named
  // by its port.
  if (o.ServerExe.empty() && o.Port == 0) {
    throw ELoadArgs("halvane-load: give --server PATH (start one) or --port P (use a running one)");
  }
  return o;
}

std::string LoadUsage() {
  return "Usage: halvane-load [--server PATH | --port P [--host H] [--server-pid PID]]\n"
         "                    [--clients N] [--speakers K] [--rate F] [--seconds T]\n"
         "                    [--frame-bytes B] [--per-socket M] [--login-timeout MS]\n"
         "                    [--server-cpu C] [--tool-cpu C] [--accounts A] [--account-rate R]\n"
         "                    [--spread 0|1] [--tool-sched normal|batch] [--scrape 0|1]\n"
         "N clients log in and join the default channel; K of them send F voice frames\n"
         "per second for T seconds; every other client should receive each frame.\n"
         "M clients share a socket and its threads (default 1: a socket and three\n"
         "threads per client, as TVoiceClient). --server-cpu and --tool-cpu pin every\n"
         "thread of the server and of the tool to one core each.\n"
         "--accounts A gives the started server a database of A accounts first;\n"
         "--account-rate R adds a second voice phase in which an administrator creates\n"
         "R accounts per second, reported side by side with the first; --scrape 1 adds\n"
         "one in which the server's /metrics is read once a second instead.\n"
         "--spread 1 spreads the K speakers of a tick evenly over it instead of sending\n"
         "their frames back to back. --tool-sched batch runs the tool's threads under\n"
         "SCHED_BATCH, so that its receivers do not preempt the server while it sends.\n";
}

}  // namespace halvane
