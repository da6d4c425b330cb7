#include "host/stream_setting.h"

#include "platform/platform.h"

std::int32_t default_audio_stream = 0;

std::int32_t ReadStreamSetting() {
  default_audio_stream =
      static_cast<std::int32_t>(GetPrivateProfileIntA(kSettingsSection, kStreamKey, 0, kSettingsFile));
  return default_audio_stream;
}
