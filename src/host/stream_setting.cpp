#include "host/stream_setting.h"

#include "platform/platform.h"

std::atomic<std::int32_t> default_audio_stream{0};

std::int32_t ReadStreamSetting() {
  auto value = static_cast<std::int32_t>(GetPrivateProfileIntA(kSettingsSection, kStreamKey, 0, kSettingsFile));
  default_audio_stream = value;
  return value;
}
