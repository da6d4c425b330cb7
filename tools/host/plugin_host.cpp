/*
 * Loads a plugin module, registers it with a table procedure that serves the host's own callbacks,
 * and drives playback through the table the plugin returns. Load must succeed before Register,
 * whose table a Playback then works on. Calls coming back from the plugin go into one process-wide
 * list, while Playback publishes the position that the plugin reads back through GetPosition.
 */
#include "plugin_host.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace host {
namespace {

// The callbacks are plain functions with no object to reach, so what they share lives here. The
// two atomics are read and written without the lock.
std::mutex record_lock;
std::vector<HostCall> calls;  // guarded by record_lock
std::atomic<bool> record_positions{false};
std::atomic<double> position{0.0};

void Record(const HostCall& call) {
  std::lock_guard<std::mutex> hold(record_lock);
  calls.push_back(call);
}

std::uint32_t CORVANE_STDCALL Loaded() {
  Record({HostCall::kLoaded});
  return 1;
}

void CORVANE_STDCALL SetLength(float seconds, std::int32_t flag) {
  HostCall call{HostCall::kLength};
  call.length = seconds;
  call.length_flag = flag;
  Record(call);
}

double CORVANE_STDCALL GetPosition() {
  if (record_positions.load()) Record({HostCall::kPosition});
  return position.load();
}

// Tables the plugin uses, with its operations in their places; the others are empty but real.
const Word kTable0[] = {reinterpret_cast<Word>(&Loaded), 0, 0, 0};
const Word kTable11[] = {reinterpret_cast<Word>(&SetLength), 0, 0, 0};
// The position callback belongs in the second word; the plugin finds an operation by its place in
// the table.
const Word kTable4[] = {0, reinterpret_cast<Word>(&GetPosition), 0, 0};
const Word kTable2[] = {0, 0, 0, 0};
const Word kTable3[] = {0, 0, 0, 0};

// The request is recorded before the lookup, so a number with no table still shows in the list
// although it gets null.
const Word* CORVANE_STDCALL TableProc(std::uint32_t number) {
  HostCall call{HostCall::kTable};
  call.table = number;
  Record(call);
  switch (number) {
    case 0: return kTable0;
    case 2: return kTable2;
    case 3: return kTable3;
    case 4: return kTable4;
    case 11: return kTable11;
    default: return nullptr;
  }
}

std::string ProgramPath() {
#ifdef _WIN32
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
#else
  char path[4096] = {};
  // readlink adds no terminator, so the string is built from the returned length. A failure gives
  // an empty path, which DefaultPluginPath turns into the current directory.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
#endif
}

}  // namespace

std::string DefaultPluginPath() {
  std::string dir = ProgramPath();
  const size_t slash = dir.find_last_of("/\\");
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
#ifdef _WIN32
  return dir + "\\xmp-corvane.dll";
#else
  return dir + "/xmp-corvane.so";
#endif
}

std::string TakePluginArgument(int& argc, char**& argv) {
  if (argc < 3 || (std::strcmp(argv[1], "-p") != 0 && std::strcmp(argv[1], "--plugin") != 0)) return DefaultPluginPath();
  std::string module = argv[2];
  // The program name moves into the module's slot before both are stepped over: {host, -p, m,
  // song} with argc 4 becomes {host, song} with argc 2.
  argv[2] = argv[0];
  argc -= 2;
  argv += 2;
  return module;
}

bool PluginHost::Load(const std::string& path, std::string* error) {
#ifdef _WIN32
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  get_interface_ = reinterpret_cast<GetInterface>(
      reinterpret_cast<void*>(GetProcAddress(module, "XMPIN_GetInterface")));
  module_ = module;
  path_ = path;
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    *error = dlerror();
    return false;
  }
  get_interface_ = reinterpret_cast<GetInterface>(dlsym(module, "XMPIN_GetInterface"));
#endif
  if (!get_interface_) *error = path + " has no XMPIN_GetInterface export";
  return get_interface_ != nullptr;
}

void PluginHost::Unload(double seconds) {
#ifdef _WIN32
  if (!module_) return;
  FreeLibrary(static_cast<HMODULE>(module_));
  module_ = nullptr;
  get_interface_ = nullptr;
  table_ = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // FreeLibrary gives up only this reference, so the name is polled until no module answers to it
  // or the deadline passes.
  while (GetModuleHandleA(path_.c_str()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
#else
  (void)seconds;
#endif
}

const PluginTable* PluginHost::Register(std::uint32_t version) {
  table_ = get_interface_(version, &TableProc);
  return table_;
}

std::vector<HostCall> PluginHost::Calls() {
  std::lock_guard<std::mutex> hold(record_lock);
  return calls;
}

void PluginHost::ClearCalls() {
  std::lock_guard<std::mutex> hold(record_lock);
  calls.clear();
}

void PluginHost::RecordPositionRequests(bool on) { record_positions.store(on); }
void PluginHost::SetPosition(double seconds) { position.store(seconds); }
double PluginHost::Position() { return position.load(); }

bool Playback::Open(const std::string& path) {
  if (table_.open_file(path.c_str(), 0) != 2) return false;
  // Cleared first, so no rate or channel count from an earlier file survives into this one.
  format_ = FormatRecord{};
  table_.set_format(&format_);
  base_ = 0.0;
  delivered_ = 0;
  PluginHost::SetPosition(0.0);
  return true;
}

std::uint32_t Playback::Process(float* buffer, std::uint32_t count) {
  const std::uint32_t got = table_.process(buffer, count);
  delivered_ += got;
  // Counts are single values, not frames: at 44100 Hz stereo, 88200 values after a seek to 10 s
  // put the position at 11 s. A format still at zero leaves the position alone.
  const double values_per_second = double(format_.sample_rate) * format_.channels;
  if (values_per_second > 0) PluginHost::SetPosition(base_ + delivered_ / values_per_second);
  return got;
}

double Playback::Seek(std::uint32_t milliseconds) {
  // The plugin's answer becomes the base, not the requested time, and the count restarts so that
  // earlier values are not added again.
  base_ = table_.seek(milliseconds);
  delivered_ = 0;
  PluginHost::SetPosition(base_);
  return base_;
}

std::vector<std::uint8_t> Playback::ProcessToEnd(std::uint32_t count) {
  return ProcessToEnd(std::vector<std::uint32_t>{count});
}

// The sizes are cycled through, so `counts` must not be empty.
std::vector<std::uint8_t> Playback::ProcessToEnd(const std::vector<std::uint32_t>& counts) {
  std::vector<std::uint8_t> bytes;
  std::vector<float> buffer;
  for (size_t i = 0;; ++i) {
    const std::uint32_t count = counts[i % counts.size()];
    // The spare element keeps data() pointing at real storage for a request of 0.
    buffer.resize(count + 1);
    const std::uint32_t got = Process(buffer.data(), count);
    // An empty answer means the end only when something was asked for; a 0 among the sizes is
    // passed over.
    if (got == 0 && count > 0) break;
    const auto* p = reinterpret_cast<const std::uint8_t*>(buffer.data());
    bytes.insert(bytes.end(), p, p + got * sizeof(float));
  }
  return bytes;
}

std::string Printable(const std::string& host_text) {
  std::string out = host_text;
  for (char& c : out) {
    // Replaced one for one, so the length stays the same and a CR LF pair becomes two line breaks.
    if (c == '\r') c = '\n';
  }
  return out;
}

}  // namespace host
