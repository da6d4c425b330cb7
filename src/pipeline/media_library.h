// Process-wide set-up of FFmpeg, done once when the player registers the plugin rather than
// inside any reader: the plugin reports nothing but its results, so FFmpeg must not write to
// the player's console.
#pragma once

void QuietMediaLibrary();
