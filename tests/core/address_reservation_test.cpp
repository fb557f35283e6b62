// Address space reserved once and committed as it grows: what it holds stays
// where it is and keeps its bytes, the pages added read as zero, and nothing
// beyond the reservation is ever committed.
#include "core/address_reservation.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(AddressReservation, GrowsInPlaceKeepingWhatItHolds) {
    AddressReservation r;
    ASSERT_TRUE(r.Reserve(uint64_t{1} << 32));  // far more than is ever committed
    EXPECT_EQ(r.Committed(), 0u);
    ASSERT_TRUE(r.Commit(100));
    auto* data = static_cast<uint32_t*>(r.Data());
    for (uint32_t i = 0; i < 25; ++i) data[i] = i + 1;

    ASSERT_TRUE(r.Commit(uint64_t{3} << 20));
    ASSERT_EQ(r.Data(), data);
    for (uint32_t i = 0; i < 25; ++i) ASSERT_EQ(data[i], i + 1);
    const uint64_t words = r.Committed() / sizeof(uint32_t);
    for (uint64_t i = 25; i < words; i += 1021) ASSERT_EQ(data[i], 0u) << i;
    data[words - 1] = 7;  // the last committed word is usable

    EXPECT_TRUE(r.Commit(50)) << "committing less than is committed changes nothing";
    EXPECT_GE(r.Committed(), uint64_t{3} << 20);
}

TEST(AddressReservation, RefusesWhatLiesBeyondItOrWasNeverReserved) {
    AddressReservation r;
    EXPECT_FALSE(r.Commit(1)) << "nothing reserved";
    EXPECT_FALSE(r.Reserve(0));
    ASSERT_TRUE(r.Reserve(8192));
    EXPECT_FALSE(r.Commit(r.Reserved() + 1));
    EXPECT_TRUE(r.Commit(r.Reserved()));
    r.Release();
    EXPECT_EQ(r.Data(), nullptr);
    EXPECT_FALSE(r.Commit(1));
}

}  // namespace
