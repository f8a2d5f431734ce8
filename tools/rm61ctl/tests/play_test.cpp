// rm61ctl play: through ALSA into a file (a test .asoundrc with the file
// plugin), and through the virtual module's loopback of a running rm61qmgr,
// whose paths give the played signal back with a known delay and ratio.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "client/mertle.h"
#include "measure/wavfile.h"
#include "client/testing/run_program.h"

namespace tools {
namespace {

using client::testing::ProgramResult;
using client::testing::RunProgram;

// A temporary folder for one test, removed with everything in it when the object goes; operator/
// joins a file name to it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rm61ctl-play-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Writes interleaved float frames as a 16-bit PCM WAV, with the frame count equal to the sample
// count divided by channels. A failed ASSERT here returns only from this helper, so the test
// continues and fails later on the missing file.
void WriteWav(const std::string& path, int rate, int channels, const std::vector<float>& frames) {
  measure::WavWriter writer;
  ASSERT_TRUE(writer.Open(path, rate, channels, measure::WavFormat::Pcm16)) << writer.Error();
  ASSERT_TRUE(writer.WriteFrames(frames.data(), static_cast<int64_t>(frames.size()) / channels));
  ASSERT_TRUE(writer.Close());
}

TEST(Rm61ctlPlay, SoundDeviceChoosesTheAlsaDeviceAndDevicesListsCaptureDevices) {
  Scratch dir;
  // 0.1 s of stereo at 44100 Hz: a sawtooth from -1000/4096 to 999/4096 that repeats every 2000
  // samples.
  std::vector<float> samples(4410 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(static_cast<int>(i % 2000) - 1000) / 4096.0f;
  WriteWav(dir / "tone.wav", 44100, 2, samples);
  // One second of stereo float silence, stored raw at 4 bytes a sample, as the capture card's
  // infile.
  std::vector<float> silence(48000 * 2, 0.0f);
  std::ofstream(dir / "in.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(silence.data()), static_cast<std::streamsize>(silence.size() * 4));
  // HOME points at the folder so that ALSA reads this .asoundrc. Three file-plugin PCMs each write
  // raw output to their own file over a null slave, so the file that grows shows which device was
  // opened.
  std::ofstream(dir / ".asoundrc")
      << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << (dir / "default.raw")
      << "\"\n  format \"raw\"\n}\n"
      << "pcm.rm61out {\n  type file\n  slave.pcm \"null\"\n  file \"" << (dir / "out.raw")
      << "\"\n  format \"raw\"\n}\n"
      << "pcm.rm61card {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" << (dir / "in.raw")
      << "\"\n  format \"raw\"\n  hint {\n    show on\n    description \"RM61 test card\"\n  }\n}\n";
  ::setenv("HOME", dir.Path().c_str(), 1);
  ::setenv("RM61_SOUND", "alsa", 1);
  ::setenv("RM61_SOUND_DEVICE", "rm61out", 1);
  // RM61_SOUND_DEVICE names rm61out, so play must use that device instead of the default.
  const ProgramResult played = RunProgram(RM61CTL_PATH, {"play", dir / "tone.wav"}, 60);
  ::unsetenv("RM61_SOUND_DEVICE");
  ::unsetenv("RM61_SOUND");
  ASSERT_EQ(played.exitStatus, 0) << played.err;
  // 8820 samples of 2 bytes each give 17640 bytes, meaning every sample of the file reached
  // rm61out.
  EXPECT_EQ(std::filesystem::file_size(dir / "out.raw"), samples.size() * 2) << "every frame on the chosen device";
  EXPECT_FALSE(std::filesystem::exists(dir / "default.raw")) << "nothing on the default device";

  const ProgramResult listed = RunProgram(RM61CTL_PATH, {"devices"}, 60);
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  // The file plugin takes anything: the line names it with its rates,
  // formats and description.
  const size_t line = listed.out.find("rm61card\tchannels ");
  ASSERT_NE(line, std::string::npos) << listed.out;
  const std::string text = listed.out.substr(line, listed.out.find('\n', line) - line);
  EXPECT_NE(text.find("44100,48000,64000"), std::string::npos) << text;
  EXPECT_NE(text.find("formats FLOAT,S32,S24_3,S24,S16"), std::string::npos) << text;
  EXPECT_NE(text.find("RM61 test card"), std::string::npos) << text;
}

// Each format is played into a fresh folder, and the raw output is compared with the file sample
// for sample.
TEST(Rm61ctlPlay, AlsaFilePluginGetsEverySampleInOrder) {
  // Every format the suite plays: delay's and Ohmra's stereo 44100 Hz (for
  // 10 s), the generator's mono 44100 Hz, Capto's 64000 Hz mono and stereo.
  const struct {
    int rate;
    int channels;
    int frames;
  } kFormats[] = {{44100, 2, 441000}, {44100, 1, 44100}, {64000, 1, 64000}, {64000, 2, 64000}};
  for (const auto& f : kFormats) {
    Scratch dir;
    // Every sample value distinct from its neighbours, so a lost, repeated
    // or swapped buffer or channel shows.
    std::vector<float> samples(static_cast<size_t>(f.channels) * static_cast<size_t>(f.frames));
    for (size_t i = 0; i < samples.size(); ++i) {
      // Values are k/32768 with k = 7i mod 65536 shifted down by 32768. Each is exact in 16 bits,
      // and neighbours differ by 7 steps; for example, i = 1 gives -32761/32768.
      samples[i] = static_cast<float>(((i * 7) % 65536) - 32768.0) / 32768.0f;
    }
    WriteWav(dir / "ramp.wav", f.rate, f.channels, samples);
    std::ofstream(dir / ".asoundrc") << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \""
                                     << (dir / "out.raw") << "\"\n  format \"raw\"\n}\n";
    ::setenv("HOME", dir.Path().c_str(), 1);
    ::setenv("RM61_SOUND", "alsa", 1);
    const ProgramResult result = RunProgram(RM61CTL_PATH, {"play", dir / "ramp.wav"}, 120);
    ::unsetenv("RM61_SOUND");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    std::ifstream raw(dir / "out.raw", std::ios::binary);
    // One sample more than expected is read so that any extra output shows in gcount.
    std::vector<int16_t> written(samples.size() + 1);
    raw.read(reinterpret_cast<char*>(written.data()), static_cast<std::streamsize>(written.size() * 2));
    ASSERT_EQ(raw.gcount(), static_cast<std::streamsize>(samples.size() * 2))
        << f.rate << " Hz, " << f.channels << " channels: every frame, nothing more";
    for (size_t i = 0; i < samples.size(); ++i) {
      // Every sample is a multiple of 1/32768, so round(sample × 32768) is exactly the 16-bit
      // value that must arrive.
      ASSERT_EQ(written[i], static_cast<int16_t>(std::lround(samples[i] * 32768.0f)))
          << f.rate << " Hz, " << f.channels << " channels, sample " << i;
    }
  }
}

TEST(Rm61ctlPlay, FilesItCannotPlayAreRefused) {
  Scratch dir;
  // A file with three channels must be refused with exit 1 and exactly this message.
  WriteWav(dir / "three.wav", 44100, 3, std::vector<float>(300, 0.1f));
  ::setenv("RM61_SOUND", "null", 1);
  ProgramResult result = RunProgram(RM61CTL_PATH, {"play", dir / "three.wav"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "rm61ctl play: " + (dir / "three.wav") +
                            " has 3 channels; only mono and stereo files are played\n");
  result = RunProgram(RM61CTL_PATH, {"play", dir / "missing.wav"});
  EXPECT_EQ(result.exitStatus, 1);
  // A missing file argument is a usage error, exit 2.
  EXPECT_EQ(RunProgram(RM61CTL_PATH, {"play"}).exitStatus, 2);
  // No virtual module listening: one line, exit 1.
  ::setenv("RM61_SOUND", "loopback", 1);
  ::setenv("RM61_SIM_SOCKET", (dir / "none.sock").c_str(), 1);
  // With loopback sound and a socket that nobody listens on, play must fail with exit 1. rfind at
  // position 0 checks that the error starts with the prefix.
  WriteWav(dir / "mono.wav", 44100, 1, std::vector<float>(4410, 0.1f));
  result = RunProgram(RM61CTL_PATH, {"play", dir / "mono.wav"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err.rfind("rm61ctl play: WAVEOUT:2:no virtual module at " + (dir / "none.sock"), 0), 0u)
      << result.err;
  ::unsetenv("RM61_SOUND");
  ::unsetenv("RM61_SIM_SOCKET");
}

TEST(Rm61ctlPlay, LoopPlaysUntilInterrupted) {
  Scratch dir;
  // At 8000 Hz the 800 frames play for 0.1 s. With --loop, play must still be running 0.8 s later
  // and must stop cleanly on SIGINT.
  WriteWav(dir / "short.wav", 8000, 1, std::vector<float>(800, 0.1f));  // 0.1 s
  ::setenv("RM61_SOUND", "null", 1);
  const std::string file = dir / "short.wav";
  // The child inherits RM61_SOUND=null at the fork, so the parent can unset it straight away.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(RM61CTL_PATH, RM61CTL_PATH, "play", file.c_str(), "--loop", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::unsetenv("RM61_SOUND");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  int status = 0;
  // waitpid with WNOHANG returns 0 while the child has not yet exited.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still playing the 0.1 s file after 0.8 s";
  ::kill(pid, SIGINT);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Interrupting a loop counts as a normal end, with exit status 0.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Binds a loopback TCP socket to port 0 (sin_port is zeroed by value initialisation), so the
// kernel picks a free port. The port is read back with getsockname and the socket is closed, so
// the port is known to be free only at that moment.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// rm61qmgr /t --sim=SCENE with its loopback on socket, until destroyed.
class Service {
 public:
  // Its log goes to logFile.
  Service(const std::string& scene, int port, const std::string& socket, const std::string& logFile)
      : port_(port) {
    // The child sends its output to the log file, names the port, config and socket in its
    // environment and becomes rm61qmgr /t with the scene. _exit(127) runs only when execl fails.
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, STDERR_FILENO);
      ::dup2(log, STDOUT_FILENO);
      ::setenv("RM61_PORT", std::to_string(port).c_str(), 1);
      ::setenv("RM61_QMGR_CONFIG", RM61_QMGR_CONFIG_FILE, 1);
      ::setenv("RM61_SIM_SOCKET", socket.c_str(), 1);
      const std::string sim = "--sim=" + scene;
      ::execl(RM61QMGR_PATH, RM61QMGR_PATH, "/t", sim.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Service() {
    // Nothing is stopped when fork gave no child id; otherwise the process gets SIGTERM and a wait
    // that reaps it.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A connection once the module streams.
  std::unique_ptr<client::CMertle> Connect() {
    client::MertleOptions options = client::OptionsFor(client::Program::Delay);
    options.port = port_;
    auto mertle = std::make_unique<client::CMertle>(options);
    // Polls every 100 ms for up to 30 s until connected with GetStatus at 1. It returns nullptr on
    // timeout, which the caller checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if ((mertle->IsConnected() || mertle->Connect()) && mertle->GetStatus() == 1) return mertle;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

// Reads both channels while rm61ctl plays file; returns the frames read.
void Record(client::CMertle& mertle, const std::string& file, int seconds, std::vector<float>& ch1,
            std::vector<float>& ch2) {
  // 6400 frames are 0.1 s at 64000 Hz. A second is ten blocks, so any whole number of seconds
  // fills ch1 and ch2 with no partial block.
  const int block = 6400;
  ch1.assign(static_cast<size_t>(seconds) * 64000, 0.0f);
  ch2.assign(ch1.size(), 0.0f);
  uint16_t status = 0;
  // Whatever the queue held before goes.
  std::vector<float> skip1(block), skip2(block);
  ASSERT_TRUE(mertle.GetSamples(skip1.data(), skip2.data(), block, status));
  // The player starts 200 ms after the flush, so the recording holds silence before the sound. It
  // captures by reference, so it is joined before the vectors and the file name go away.
  std::thread player([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const ProgramResult result = RunProgram(RM61CTL_PATH, {"play", file});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
  });
  for (size_t at = 0; at < ch1.size(); at += block) {
    // Each read fills the next block of both channels, starting at offset at.
    ASSERT_TRUE(mertle.GetSamples(ch1.data() + at, ch2.data() + at, block, status));
  }
  player.join();
}

// Energy-weighted mean index, Σ n·x² / Σ x²; a lone nonzero sample at index 5 gives 5. With the
// same pulse shape on both channels, the difference of the centroids is their delay in fractional
// frames. An all-zero vector gives 0/0.
double Centroid(const std::vector<float>& x) {
  double sum = 0, weighted = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    sum += static_cast<double>(x[n]) * x[n];
    weighted += static_cast<double>(x[n]) * x[n] * static_cast<double>(n);
  }
  return weighted / sum;
}

TEST(Rm61ctlPlay, ThroughTheVirtualModuleWithKnownDelayAndRatio) {
  Scratch dir;
  // A mic path 3.45 m away, an electrical line path, and input 0x0990 channel 2 across an 8 ohm
  // load behind 100 ohm.
  std::ofstream(dir / "paths.scene") << "mic 1: loopback speaker 94 dB at 3.45 m\n"
                                        "line both: loopback electrical 1 V\n"
                                        "input 0x0990 channel 2: loopback load 8 ohm ref 100 ohm 1 V\n"
                                        "firmware running\n";
  const int port = FreePort();
  const std::string socket = dir / "sim.sock";
  Service service(dir / "paths.scene", port, socket, dir / "service.log");
  auto mertle = service.Connect();
  ASSERT_TRUE(mertle);
  // The log names the socket and each path's truth.
  std::ifstream logFile(dir / "service.log");
  const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Loopback sound input on " + socket), std::string::npos) << log;
  // The expected values: 3.45 m / 344.96 m/s × 64000 Hz = 640.0742 frames, and 8 / (8 + 100) =
  // 0.07407407.
  EXPECT_NE(log.find("Truth: line 1: loudspeaker path from the left channel: delay 640.0742 frames"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Truth: line 3: load path from the left channel: 8 ohm behind 100 ohm, ratio 0.07407407"),
            std::string::npos) << log;
  ASSERT_TRUE(mertle->SetGain(0, 0));      // 0 dB on both channels
  ASSERT_TRUE(mertle->SetInput(0x0980));   // microphone 1, line 2
  ::setenv("RM61_SOUND", "loopback", 1);
  ::setenv("RM61_SIM_SOCKET", socket.c_str(), 1);

  // A click: the delay finder's channel 2 hears it electrically, channel 1
  // through the loudspeaker 3.45 m away.
  std::vector<float> click(2 * 22050, 0.0f);
  // A raised-cosine click of 41 samples, centred on frame 4410 (0.1 s at 44100 Hz), on both
  // channels. Its values are v = 0.25(1 + cos(πi/21)): 0.5 at the centre and about 0.003 at i =
  // ±20.
  for (int i = -20; i <= 20; ++i) {
    const float v = static_cast<float>(0.5 * (1 + std::cos(std::numbers::pi * i / 21.0)) / 2);
    click[2 * static_cast<size_t>(4410 + i)] = click[2 * static_cast<size_t>(4410 + i) + 1] = v;
  }
  WriteWav(dir / "click.wav", 44100, 2, click);
  std::vector<float> ch1, ch2;
  Record(*mertle, dir / "click.wav", 2, ch1, ch2);
  // The centroids are taken on the 64000 Hz recording, so the difference is in module frames and
  // is compared with 640.0742 to within one frame.
  const double delay = Centroid(ch1) - Centroid(ch2);
  std::printf("click: channel 1 after channel 2 by %.4f frames (truth 640.0742)\n", delay);
  EXPECT_NEAR(delay, 3.45 / 344.96 * 64000, 1.0);

  // White noise into 8 ohm behind 100 ohm, on both line inputs.
  ASSERT_TRUE(mertle->SetInput(0x0990));
  // One second of Gaussian noise with σ 0.2, clamped to ±1; the fixed seed makes every run play
  // the same file.
  std::vector<float> noise(44100);
  std::mt19937 random(1);
  std::normal_distribution<float> gauss(0.0f, 0.2f);
  for (float& v : noise) v = std::clamp(gauss(random), -1.0f, 1.0f);
  WriteWav(dir / "noise.wav", 44100, 1, noise);
  Record(*mertle, dir / "noise.wav", 2, ch1, ch2);
  // Squares are summed over the whole 2 s recording. Silent stretches add nothing to either sum,
  // so the ratio of the sums gives the ratio of the two channels' levels.
  double sum1 = 0, sum2 = 0;
  for (size_t n = 0; n < ch1.size(); ++n) {
    sum1 += static_cast<double>(ch1[n]) * ch1[n];
    sum2 += static_cast<double>(ch2[n]) * ch2[n];
  }
  ASSERT_GT(sum1, 0);
  const double ratio = std::sqrt(sum2 / sum1);
  std::printf("load: ratio %.8f (truth %.8f), %+.5f %%\n", ratio, 8.0 / 108.0, (ratio * 108.0 / 8.0 - 1) * 100);
  // The ratio must fall within 0.1 % of 8/108.
  EXPECT_NEAR(ratio, 8.0 / 108.0, 0.001 * 8.0 / 108.0);
  ::unsetenv("RM61_SOUND");
  ::unsetenv("RM61_SIM_SOCKET");
}

}  // namespace
}  // namespace tools
