// The font family subtitles fall back on when the one a style names is not installed.
#pragma once

// In the DLL: the first of a few common sans-serif families that is installed (Arial on every
// Windows; under Wine without it, whatever of the others the system has), as GDI lists them.
// libass's DirectWrite provider finds a family by its name but, under Wine, finds no fallback
// for a missing one, so a script naming Arial showed nothing. Natively: "sans-serif", which
// fontconfig resolves itself. Null when none is installed.
const char* SubtitleFallbackFamily();
