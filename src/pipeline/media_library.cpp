/*
 * Silences FFmpeg by setting its global log level to quiet.
 */
#include "pipeline/media_library.h"

extern "C" {
#include <libavutil/log.h>
}

void QuietMediaLibrary() { av_log_set_level(AV_LOG_QUIET); }
