// A span of address space reserved once and made usable from its start as
// it grows: what lives there never moves, and growing it neither copies nor
// clears what it holds (the pages added read as zero). For arrays that grow
// with the heap and must stay where they are, where a copy on each growth
// would be one long pause proportional to their size.
//
// A reservation counts in full against an address-space limit (ulimit -v, as
// containers and sandboxes set), committed or not: AddressSpace_Limit tells
// what the process may map in all, so that reservations can leave the heap
// and the threads' stacks their share.
#pragma once

#include <cstdint>

// The process's address-space limit in bytes; 0 when there is none.
uint64_t AddressSpace_Limit();

class AddressReservation {
public:
    AddressReservation() = default;
    AddressReservation(const AddressReservation&) = delete;
    AddressReservation& operator=(const AddressReservation&) = delete;
    ~AddressReservation() { Release(); }

    // Reserves `bytes` (rounded up to whole pages) of address space, none of
    // it usable yet; false when the system refuses. A reservation already
    // held is released first.
    bool Reserve(uint64_t bytes);
    // Makes the first `bytes` usable (never less than before) and backs the
    // pages added; false when they lie beyond the reservation or the system
    // refuses the pages.
    bool Commit(uint64_t bytes);
    // Gives the whole span back.
    void Release();

    void* Data() const { return m_base; }
    uint64_t Reserved() const { return m_reserved; }
    uint64_t Committed() const { return m_committed; }

private:
    char* m_base = nullptr;
    uint64_t m_reserved = 0;
    uint64_t m_committed = 0;
};
