// org.gnome.Mutter.DisplayConfig on the bus: its name and path, and the D-Bus
// signatures of what the command and the GNOME stand-in send and read, each
// part written once and joined when compiled. tests/gnome_test.py checks them
// against what each tier's mutter declares.
#ifndef KALIVERO_PLATFORM_GNOME_DISPLAY_CONFIG_SIGNATURES_H
#define KALIVERO_PLATFORM_GNOME_DISPLAY_CONFIG_SIGNATURES_H

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

inline constexpr char kDisplayConfigName[] = "org.gnome.Mutter.DisplayConfig";
inline constexpr char kDisplayConfigPath[] = "/org/gnome/Mutter/DisplayConfig";

// A signature joined from its parts when compiled: one longer than its room
// fails the build.
struct Signature {
    std::array<char, 64> text{};
    std::size_t size = 0;

    [[nodiscard]] constexpr const char* c_str() const
    {
        return text.data();
    }
    constexpr operator std::string_view() const
    {
        return {text.data(), size};
    }
};

consteval Signature Join(std::initializer_list<std::string_view> parts)
{
    Signature joined;
    for (const std::string_view part : parts)
        for (const char c : part)
            joined.text[joined.size++] = c;
    joined.text[joined.size] = '\0'; // past the room when it is full
    return joined;
}

// "(FIELDS)": the structure an array of them holds.
consteval Signature Structure(std::string_view fields)
{
    return Join({"(", fields, ")"});
}

consteval Signature ArrayOf(std::string_view fields)
{
    return Join({"a", Structure(fields)});
}

inline constexpr char kProperties[] = "a{sv}";

// A mode: id, width, height, rate, preferred scale; its scales; properties.
inline constexpr char kModeValues[] = "siidd";
inline constexpr Signature kModeFields = Join({kModeValues, "ad", kProperties});

// Who a monitor is: connector, vendor, product, serial.
inline constexpr char kMonitorIdFields[] = "ssss";
inline constexpr Signature kMonitorId = Structure(kMonitorIdFields);

// A monitor: who it is; its modes; properties.
inline constexpr Signature kMonitorFields = Join({kMonitorId, ArrayOf(kModeFields), kProperties});

// Where a logical monitor is, as the state reports it and a configuration
// asks it: x, y, scale, transform, primary.
inline constexpr char kPlaceValues[] = "iidub";

// A logical monitor: its place; who its monitors are; properties.
inline constexpr Signature kLogicalMonitorFields =
    Join({kPlaceValues, ArrayOf(kMonitorIdFields), kProperties});

// GetCurrentState's reply: serial; monitors; logical monitors; properties.
inline constexpr Signature kStateReply =
    Join({"u", ArrayOf(kMonitorFields), ArrayOf(kLogicalMonitorFields), kProperties});

// A monitor of a configuration: connector, mode id; properties.
inline constexpr char kChoiceValues[] = "ss";
inline constexpr Signature kChoiceFields = Join({kChoiceValues, kProperties});

// A logical monitor of a configuration: its place; its monitors.
inline constexpr Signature kLogicalConfigFields = Join({kPlaceValues, ArrayOf(kChoiceFields)});

// ApplyMonitorsConfig's arguments: serial, method; logical monitors; properties.
inline constexpr char kApplyValues[] = "uu";
inline constexpr Signature kApplyArguments =
    Join({kApplyValues, ArrayOf(kLogicalConfigFields), kProperties});

// What GetCurrentState takes, ApplyMonitorsConfig answers, and MonitorsChanged
// carries.
inline constexpr char kNothing[] = "";

#endif
