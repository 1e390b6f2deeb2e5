// Probes that decide whether and how long to wait after starting a program: the subsystem in a
// program file's header, a process's image path, and whether a process shows a titled window.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"

namespace tarvok {

inline constexpr uint16_t kSubsystemWindowsGui = 2;
inline constexpr uint16_t kSubsystemWindowsCui = 3;

// The Subsystem field of a PE file's optional header; none when the file is not a readable PE
// image (shorter than 64 bytes, no "MZ", e_lfanew 0, no "PE\0\0", or a magic other than 0x10B/0x20B).
std::optional<uint16_t> peSubsystemOf(const std::string& path);

// The full image path of a process; empty when the system does not give it.
std::string processImageName(HANDLE process);

// Whether the process owns a visible top-level window with a non-empty title.
bool hasVisibleTopLevelWindow(unsigned long pid);

// Every visible top-level window with a non-empty title, with the id of the process that owns it.
struct TitledWindow {
    HWND hwnd = nullptr;
    unsigned long pid = 0;
};
std::vector<TitledWindow> titledTopLevelWindows();

}  // namespace tarvok
