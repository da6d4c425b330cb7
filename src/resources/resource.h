// Resource and control identifiers shared by the resource script and the code that uses them.
#pragma once

#define IDD_CONFIG 1000
#define IDC_STREAM_INDEX 20
#define IDC_STRETCH 21
#define IDC_DESKTOP 22
#define IDC_SUBTITLES 23
#define IDC_LOG 24
#define IDC_SONG_CDG 25
#define IDC_DEINTERLACE 26
