// halvane-client: a command-line voice client for scripts, operators and
// end-to-end tests. See ClientUsage() (or --help) for the commands.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "audio/resampler.h"
#include "audio/voice_layout.h"
#include "client/frame_file.h"
#include "client_commands.h"
#include "stop_signal.h"

namespace halvane {

void PrintFailure(const TClientOptions& options, const std::string& message) {
  std::string who = "halvane-client " + options.Command;
  if (!options.Action.empty()) who += " " + options.Action;
  std::fprintf(stderr, "%s: %s\n", who.c_str(), message.c_str());
}

namespace {

// The file at 8 kHz mono, 16 bits; EAudio when it cannot be had.
std::vector<int16_t> LoadSpeech(const std::string& path) {
  TAudioClip clip = ReadAudioFile(path);
  if (clip.Samples.empty()) throw EAudio(path + " holds no sound");
  return ToPcm16(Resample(clip.Samples, clip.SampleRate, kVoiceSampleRate));
}

int Run(const TClientOptions& options) {
  // Frame and audio files are opened before anyone logs in, so that a bad
  // file costs no round trip and leaves no trace on the server.
  std::vector<TVoiceFrame> frames;
  if (options.Command == "play") frames = ReadFrameFile(options.File);
  std::vector<int16_t> speech;
  if (options.Command == "speak") speech = LoadSpeech(options.File);
  std::unique_ptr<TAudioFileWriter> heard;
  if (options.Command == "hear" && !options.Split) {
    heard = std::make_unique<TAudioFileWriter>(options.File, kVoiceSampleRate);
  }
  std::ofstream out;
  std::unique_ptr<TFrameWriter> writer;
  if (options.Command == "record") {
    out.open(options.File, std::ios::binary | std::ios::trunc);
    if (!out) throw EFrameFile("frame file: cannot create " + options.File);
    writer = std::make_unique<TFrameWriter>(out);
  }
  TClientSession session;
  session.Connect(options.Session);
  int status = kExitOk;
  if (options.Command == "login") status = RunLogin(options, session);
  if (options.Command == "say") status = RunSay(options, session);
  if (options.Command == "listen") status = RunListen(options, session);
  if (options.Command == "play") status = RunPlay(options, session, frames);
  if (options.Command == "record") status = RunRecord(options, session, *writer);
  if (options.Command == "admin") status = RunAdmin(options, session);
  if (options.Command == "speak") status = RunSpeak(options, session, speech);
  if (options.Command == "hear") status = RunHear(options, session, heard.get());
  if (options.Command == "echo") status = RunEcho(options, session);
  session.Logout();
  return status;
}

}  // namespace
}  // namespace halvane

int main(int argc, char** argv) {
  using namespace halvane;
  TClientOptions options;
  try {
    options = ParseClientArgs(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const EClientArgs& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kExitBadArguments;
  }
  if (options.Command == "help") {
    std::fputs(ClientUsage().c_str(), stdout);
    return kExitOk;
  }
  InstallStopSignals();
  try {
    return Run(options);
  } catch (const EClientSession& e) {
    PrintFailure(options, e.what());
    return e.Kind() == TSessionFailure::sfRefused ? kExitRefused : kExitNoAnswer;
  } catch (const EFrameFile& e) {
    PrintFailure(options, e.what());
    return kExitBadArguments;
  } catch (const EAudio& e) {
    PrintFailure(options, e.what());
    return kExitBadArguments;
  }
}
