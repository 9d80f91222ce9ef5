// The Windows display-settings call and its record. On Windows they are the
// platform's own; elsewhere this is our rendering of the documented layout, and
// ChangeDisplaySettingsA is provided by a layer of ours (change_display_settings.cpp,
// or the tests').
#ifndef KALIVERO_PLATFORM_DISPLAY_SETTINGS_H
#define KALIVERO_PLATFORM_DISPLAY_SETTINGS_H

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;

constexpr int CCHDEVICENAME = 32;
constexpr int CCHFORMNAME = 32;

struct POINTL {
    LONG x;
    LONG y;
};

// The printer/display union and the flags/nup union are given in their display
// form only: the same bytes, and no anonymous members.
struct DEVMODEA {
    BYTE dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    POINTL dmPosition;
    DWORD dmDisplayOrientation;
    DWORD dmDisplayFixedOutput;
    std::int16_t dmColor;
    std::int16_t dmDuplex;
    std::int16_t dmYResolution;
    std::int16_t dmTTOption;
    std::int16_t dmCollate;
    BYTE dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};

constexpr DWORD DM_BITSPERPEL = 0x00040000;
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;

constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
constexpr LONG DISP_CHANGE_RESTART = 1;
constexpr LONG DISP_CHANGE_FAILED = -1;
constexpr LONG DISP_CHANGE_BADMODE = -2;
constexpr LONG DISP_CHANGE_NOTUPDATED = -3;
constexpr LONG DISP_CHANGE_BADFLAGS = -4;
constexpr LONG DISP_CHANGE_BADPARAM = -5;

extern "C" LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags);

// Why the last ChangeDisplaySettingsA refused, in one line, as GetLastError is
// read after a Windows call; empty when it did not refuse or can't tell.
extern "C" const char* DisplaySettingsRefusalCause();

// The trace of the last ChangeDisplaySettingsA, where KALIVERO_TRACE=1 asked
// for one: whole lines, each ended; else empty.
extern "C" const char* DisplaySettingsTrace();
#endif

#endif
