/*
 * Collects one snapshot of the machine from independent system queries. OS_Describe starts from
 * the structure's defaults and fills in what each query yields, so one failure leaves the other
 * figures intact. The version and hardware names come from device_info and therefore follow its
 * setters.
 */
#include "platform/os_info.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/device_info.h"

namespace {
// The first number of a one-line file such as /proc/sys/net/core/rmem_max; 0 when unreadable.
uint64_t ReadNumberFile(const char* path) {
    std::ifstream in(path);
    uint64_t value = 0;
    if (!(in >> value)) return 0;
    return value;
}

// The rated frequency in Hz: cpufreq's maximum (kHz), else /proc/cpuinfo's "cpu MHz".
uint64_t CpuFrequency() {
    // A missing or zero reading falls through to the second source. 3600000 kHz gives
    // 3,600,000,000 Hz.
    if (uint64_t khz = ReadNumberFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) return khz * 1000;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("cpu MHz", 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) break;
        try {
            // std::stod skips the blank after the colon, so "cpu MHz : 2400.000" gives
            // 2,400,000,000. It throws when there is no number, which ends the search with 0.
            return static_cast<uint64_t>(std::stod(line.substr(colon + 1)) * 1e6);
        } catch (...) {
            break;
        }
    }
    return 0;
}
}  // namespace

OsDescription OS_Describe(const std::string& diskPath) {
    OsDescription d;
    char host[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte still terminates a name
    // that was cut.
    if (gethostname(host, sizeof(host) - 1) == 0) d.name = host;
    utsname names{};
    if (uname(&names) == 0) d.systemName = names.sysname;
    d.systemVersion = OS_VersionText();
    d.model = d.localisedModel = d.platform = d.hwModel = Device_Machine();

    struct statvfs disk{};
    if (statvfs(diskPath.c_str(), &disk) == 0) {
        // Block counts are in units of f_frsize, and widening first keeps the product in 64 bits.
        d.freeDiskSpace = uint64_t{disk.f_bavail} * disk.f_frsize;
        d.totalDiskSpace = uint64_t{disk.f_blocks} * disk.f_frsize;
    }
    d.cpuFrequency = CpuFrequency();
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    d.cpuCount = cpus > 0 ? uint64_t(cpus) : 0;
    struct sysinfo info{};
    // totalram counts units of mem_unit bytes, which need not be 1.
    if (sysinfo(&info) == 0) d.totalMemory = uint64_t{info.totalram} * info.mem_unit;
    const long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) d.userMemory = uint64_t(pages) * uint64_t(pageSize);
    d.maxSocketBufferSize = ReadNumberFile("/proc/sys/net/core/rmem_max");
    return d;
}
