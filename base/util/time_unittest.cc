/*
 * Checks the time types against known values: the 1601-based count and time_t, exploding to fields
 * and back in UTC and local time, the clamping of extreme stored values, the range check on
 * exploded fields, TimeDelta's truncating and rounded-up units, and the monotonic clock with its
 * test seam. Expected values are written out by hand rather than derived from the code under test.
 */
#include "base/util/time.h"

#include <gtest/gtest.h>

#include <climits>

#include "base/framework/testing/fake_clock.h"

namespace qbase {
namespace {

// 11644473600 seconds from 1601-01-01 to 1970-01-01, in microseconds; the same value as
// Time::kTimeTToMicrosecondsOffset.
constexpr int64_t kOffset = 11644473600LL * 1000000LL;

TEST(TimeTest, UnixEpochAndTimeTConversions) {
  EXPECT_EQ(Time::FromTimeT(1).ToInternalValue(), kOffset + 1000000);
  EXPECT_EQ(Time::FromTimeT(1709210096).ToTimeT(), 1709210096);
  // 0 means "no time" in both directions.
  EXPECT_EQ(Time::FromTimeT(0).ToInternalValue(), 0);
  EXPECT_EQ(Time().ToTimeT(), 0);
  EXPECT_EQ(Time::FromDateTime(false, 1970, 1, 1, 0, 0, 0, 0).ToInternalValue(), kOffset);
  const int64_t now = Time::Now().ToInternalValue();
  const int64_t unix_now = static_cast<int64_t>(time(nullptr));
  // Whole seconds since 1970 from Time::Now against time(); two seconds of slack covers a second
  // boundary passing between the two calls.
  EXPECT_NEAR(static_cast<double>((now - kOffset) / 1000000), static_cast<double>(unix_now), 2);
}

TEST(TimeTest, ExplodeUtc) {
  struct Case {
    int64_t us;  // since 1601
    Time::Exploded want;
  } cases[] = {
      // 2024-02-29 12:34:56.789 UTC, a Thursday
      {kOffset + 1709210096789000LL, {2024, 2, 4, 29, 12, 34, 56, 789}},
      // 1 us before a whole second: millisecond 999
      {kOffset + 1709210096999999LL, {2024, 2, 4, 29, 12, 34, 56, 999}},
      {kOffset, {1970, 1, 4, 1, 0, 0, 0, 0}},
      // Before 1970 the second is rounded down, never a negative millisecond.
      {kOffset - 500000, {1969, 12, 3, 31, 23, 59, 59, 500}},
  };
  // The last case: -500000 us floors to second -1 (1969-12-31 23:59:59), and the millisecond is
  // -500 - (-1000) = 500, never -500.
  for (const auto& c : cases) {
    Time::Exploded e{};
    Time::FromInternalValue(c.us).UTCExplode(&e);
    EXPECT_EQ(e.year, c.want.year) << c.us;
    EXPECT_EQ(e.month, c.want.month) << c.us;
    EXPECT_EQ(e.day_of_week, c.want.day_of_week) << c.us;
    EXPECT_EQ(e.day_of_month, c.want.day_of_month) << c.us;
    EXPECT_EQ(e.hour, c.want.hour) << c.us;
    EXPECT_EQ(e.minute, c.want.minute) << c.us;
    EXPECT_EQ(e.second, c.want.second) << c.us;
    EXPECT_EQ(e.millisecond, c.want.millisecond) << c.us;
    EXPECT_TRUE(e.HasValidValues());
    if (c.us >= kOffset) {
      // Exploded fields hold whole milliseconds only, so the round trip loses the rest: kOffset +
      // 1709210096999999 comes back as kOffset + 1709210096999000.
      EXPECT_EQ(Time::FromUTCExploded(e).ToInternalValue(), c.us - c.us % 1000) << c.us;
    }
  }
}

// Stored values come from files and peers: the extremes convert without
// overflow and explode to valid fields at the nearest end of the range.
TEST(TimeTest, OutOfRangeValuesClamp) {
  // Every field within its range (the year may lie before 1000, which
  // HasValidValues refuses).
  auto fields_in_range = [](const Time::Exploded& e) {
    // HasValidValues also demands a year from 1000 on, so the year is checked apart (0 to 9999)
    // and a copy with year 2000 checks every other field.
    Time::Exploded y = e;
    y.year = 2000;
    return e.year >= 0 && e.year <= 9999 && y.HasValidValues();
  };
  // INT64_MIN overflows us_ - offset in Explode and clamps to 0000-12-30 (year 0); -1 is
  // 1600-12-31 23:59:59.999999; INT64_MAX clamps to 9999-12-30.
  struct Case {
    int64_t us;
    int year;
  } cases[] = {{INT64_MIN, 0}, {INT64_MIN + 1, 0}, {-1, 1600}, {INT64_MAX, 9999}};
  for (const auto& c : cases) {
    for (bool local : {false, true}) {
      Time::Exploded e{};
      Time::FromInternalValue(c.us).Explode(local, &e);
      EXPECT_TRUE(fields_in_range(e)) << c.us << " " << local << " year " << e.year;
      // The year is compared in UTC only; in local time the fields are held just to their ranges.
      if (!local) {
        EXPECT_EQ(e.year, c.year) << c.us;
      }
    }
  }
  // ToTimeT divides before subtracting the offset in seconds, so neither extreme overflows.
  EXPECT_EQ(Time::FromInternalValue(INT64_MIN).ToTimeT(), INT64_MIN / 1000000 - kOffset / 1000000);
  EXPECT_EQ(Time::FromInternalValue(INT64_MAX).ToTimeT(), INT64_MAX / 1000000 - kOffset / 1000000);
  // (kOffset - 1500000) / 10^6 truncates to the offset's seconds minus 2; the result is negative
  // with a positive remainder, so one is added: -1.5 s gives -1.
  EXPECT_EQ(Time::FromInternalValue(kOffset - 1500000).ToTimeT(), -1);  // toward zero, as before
  // The multiplication by 10^6 overflows, so FromTimeT saturates by the sign of t.
  EXPECT_EQ(Time::FromTimeT(INT64_MAX).ToInternalValue(), INT64_MAX);
  EXPECT_EQ(Time::FromTimeT(INT64_MIN).ToInternalValue(), INT64_MIN);
  // A year of two billion is clamped in FromExploded to 9999-12-30 23:59:59, so it explodes as
  // year 9999.
  Time::Exploded far{2000000000, 1, 0, 1, 0, 0, 0, 0};
  Time::Exploded e{};
  Time::FromUTCExploded(far).UTCExplode(&e);
  EXPECT_EQ(e.year, 9999);
  // INT_MIN goes into tm_year as is, since year - 1900 would overflow; whatever the conversion
  // returns, it must explode within range.
  far.year = INT_MIN;
  Time::FromUTCExploded(far).UTCExplode(&e);
  EXPECT_TRUE(fields_in_range(e));
}

TEST(TimeTest, LocalExplodeRoundTrips) {
  const Time t = Time::FromInternalValue(kOffset + 1709210096789000LL);
  Time::Exploded e{};
  t.LocalExplode(&e);
  // 789000 us is a whole number of milliseconds, so the local round trip is exact.
  EXPECT_EQ(Time::FromLocalExploded(e), t);
}

TEST(TimeTest, ExplodedValidity) {
  // Every field at its largest, with second 60 for a leap second; each bad copy below puts one
  // field one past its range.
  const Time::Exploded good{2024, 12, 6, 31, 23, 59, 60, 999};
  EXPECT_TRUE(good.HasValidValues());
  Time::Exploded bad[] = {good, good, good, good, good, good, good};
  bad[0].month = 13;
  bad[1].day_of_month = 0;
  bad[2].hour = 24;
  bad[3].minute = 60;
  bad[4].second = 61;
  bad[5].millisecond = 1000;
  bad[6].day_of_week = 7;
  for (const auto& e : bad) EXPECT_FALSE(e.HasValidValues());
}

TEST(TimeDeltaTest, Conversions) {
  struct Case {
    int64_t us;
    int64_t ms, ms_up, s;
  } cases[] = {
      {0, 0, 0, 0},          {1, 0, 1, 0},           {999, 0, 1, 0},
      {1000, 1, 1, 0},       {1001, 1, 2, 0},        {2500000, 2500, 2500, 2},
      {-1500, -1, 0, 0},
  };
  // -1500 truncates toward zero to -1 ms and rounds up as (-1500 + 999) / 1000 = 0; 1001 rounds up
  // to 2.
  for (const auto& c : cases) {
    const TimeDelta d = TimeDelta::FromMicroseconds(c.us);
    EXPECT_EQ(d.InMilliseconds(), c.ms) << c.us;
    EXPECT_EQ(d.InMillisecondsRoundedUp(), c.ms_up) << c.us;
    EXPECT_EQ(d.InSeconds(), c.s) << c.us;
  }
  EXPECT_EQ(TimeDelta::FromDays(2).InHours(), 48);
  EXPECT_EQ(TimeDelta::FromHours(3).InMinutes(), 180);
  EXPECT_EQ(TimeDelta::FromMinutes(-1).InSeconds(), -60);
  EXPECT_DOUBLE_EQ(TimeDelta::FromMicroseconds(1500).InMillisecondsF(), 1.5);
  EXPECT_DOUBLE_EQ(TimeDelta::FromMilliseconds(250).InSecondsF(), 0.25);
  // 3000007 us is 3 whole seconds and 7 us, which is 7000 ns.
  const struct timespec ts = TimeDelta::FromMicroseconds(3000007).ToTimeSpec();
  EXPECT_EQ(ts.tv_sec, 3);
  EXPECT_EQ(ts.tv_nsec, 7000);
}

TEST(TimeTicksTest, MonotonicAndTestSeam) {
  TimeTicks last = TimeTicks::Now();
  for (int i = 0; i < 1000; ++i) {
    const TimeTicks now = TimeTicks::Now();
    ASSERT_GE(now, last);
    last = now;
  }
  {
    // While the fake clock lives, Now() reads 42 but SystemNow still reads the real clock; after
    // it, Now() must be at or past the last real reading.
    testing::FakeClock clock(42);
    EXPECT_EQ(TimeTicks::Now().ToInternalValue(), 42);
    EXPECT_GT(TimeTicks::SystemNow().ToInternalValue(), 42);
  }
  EXPECT_GE(TimeTicks::Now(), last);
}

}  // namespace
}  // namespace qbase
