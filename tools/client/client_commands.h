#pragma once
// The subcommands of halvane-client. Each runs on a connected session, prints
// its result on stdout and answers the process exit status; failures of the
// session (EClientSession), of frame files (EFrameFile) and of audio files
// (EAudio) are left to main.

#include <vector>

#include "audio/audio_file.h"
#include "client/client_session.h"
#include "client/frame_file.h"
#include "client_options.h"
#include "protocol/voice_frames.h"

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
// speak: `samples` are the file at 8 kHz, read before the login.
int RunSpeak(const TClientOptions& options, TClientSession& session,
             const std::vector<int16_t>& samples);
// hear: `mix` is the output file, made before the login (null with --split).
int RunHear(const TClientOptions& options, TClientSession& session, TAudioFileWriter* mix);
int RunEcho(const TClientOptions& options, TClientSession& session);

// The target list of --to-player/--to-channel (ids as given), names resolved
// through the view. false (after a message) when a name is unknown.
bool ResolveTargets(const TClientOptions& options, const TClientSession& session,
                    std::vector<TVoiceTarget>& targets);

}  // namespace halvane
