#pragma once
// The subcommands of halvane-client. Each runs on a connected session, prints
// its result on stdout and answers the process exit status; failures of the
// session (EClientSession) and of frame files (EFrameFile) are left to main.

#include <vector>

#include "client/client_session.h"
#include "client/frame_file.h"
#include "client_options.h"

namespace halvane {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitBadArguments = 2;
inline constexpr int kExitNoAnswer = 3;

// Prints "halvane-client <command>: <message>" on stderr.
void PrintFailure(const TClientOptions& options, const std::string& message);

int RunLogin(const TClientOptions& options, TClientSession& session);
int RunSay(const TClientOptions& options, TClientSession& session);
int RunListen(const TClientOptions& options, TClientSession& session);
int RunPlay(const TClientOptions& options, TClientSession& session,
            const std::vector<TVoiceFrame>& frames);
int RunRecord(const TClientOptions& options, TClientSession& session, TFrameWriter& writer);
int RunAdmin(const TClientOptions& options, TClientSession& session);

}  // namespace halvane
