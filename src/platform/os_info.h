// The machine's description for the OS information map: names from uname
// and the host name, the disk holding the save area (statvfs), memory and
// processors (sysinfo, sysconf), the processor's rated frequency and the
// kernel's largest socket receive buffer (net.core.rmem_max). Every figure
// is a full 64-bit value; what the machine does not report is 0.
#pragma once

#include <cstdint>
#include <string>

struct OsDescription {
    std::string name;            // the host name
    std::string systemName;      // uname's system name
    std::string systemVersion;   // OS_VersionText (platform/device_info.h)
    std::string model;           // the hardware identifier (Device_Machine)
    std::string localisedModel;  // the same
    int32_t uiIdiom = -1;        // no user-interface idiom on a desktop: unspecified
    std::string platform;        // the hardware identifier
    std::string hwModel;         // the hardware identifier
    uint64_t freeDiskSpace = 0;  // bytes an unprivileged program may still write
    uint64_t totalDiskSpace = 0;
    uint64_t cpuFrequency = 0;   // Hz
    uint64_t busFrequency = 0;   // not reported on this platform
    uint64_t cpuCount = 0;       // processors online
    uint64_t totalMemory = 0;    // bytes of physical memory
    uint64_t userMemory = 0;     // bytes available to programs now
    uint64_t maxSocketBufferSize = 0;
};

// Describes the machine; the disk figures are those of the file system
// holding `diskPath`.
OsDescription OS_Describe(const std::string& diskPath);
