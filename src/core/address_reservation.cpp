#include "core/address_reservation.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define WF_LSAN_ROOTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WF_LSAN_ROOTS 1
#endif
#endif
#ifdef WF_LSAN_ROOTS
#include <sanitizer/lsan_interface.h>
#endif

namespace {

uint64_t PageSize() {
    static const auto size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return size;
}

uint64_t RoundUpToPage(uint64_t bytes) {
    const uint64_t page = PageSize();
    return (bytes + page - 1) / page * page;
}

}  // namespace

uint64_t AddressSpace_Limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<uint64_t>(limit.rlim_cur);
}

bool AddressReservation::Reserve(uint64_t bytes) {
    Release();
    if (bytes == 0 || bytes > UINT64_MAX - PageSize()) return false;
    const uint64_t size = RoundUpToPage(bytes);
    // Inaccessible and unbacked: the span costs no memory until committed.
    void* base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return false;
    m_base = static_cast<char*>(base);
    m_reserved = size;
#ifdef WF_LSAN_ROOTS
    // Pointers kept only here still reach their blocks (the leak checker
    // scans the readable part of the span).
    __lsan_register_root_region(m_base, m_reserved);
#endif
    return true;
}

bool AddressReservation::Commit(uint64_t bytes) {
    if (bytes <= m_committed) return true;
    if (bytes > m_reserved) return false;
    const uint64_t end = RoundUpToPage(bytes);
    if (mprotect(m_base + m_committed, end - m_committed, PROT_READ | PROT_WRITE) != 0) return false;
#ifdef MADV_POPULATE_WRITE
    // The new pages are backed now, in one call, rather than by a page fault
    // at the first write to each (what grows is used soon). A refusal (an
    // older system) leaves them to the faults.
    madvise(m_base + m_committed, end - m_committed, MADV_POPULATE_WRITE);
#endif
    m_committed = end;
    return true;
}

void AddressReservation::Release() {
    if (!m_base) return;
#ifdef WF_LSAN_ROOTS
    __lsan_unregister_root_region(m_base, m_reserved);
#endif
    munmap(m_base, m_reserved);
    m_base = nullptr;
    m_reserved = m_committed = 0;
}
