/*
 * Runs the date built-ins by name against a fixture of precomputed results and against chosen edge
 * cases. A date-time is a double counting days, its fraction being the time of day, and 25569 is
 * midnight on 1 January 1970. Set-up remembers TZ and selects UTC, fixture rows may switch the
 * zone, and teardown puts TZ back and turns the UTC flag off. Both settings belong to the whole
 * process, so a test that changed them without this would shift the results of later ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "data/date_builtins.h"
#include "support/float_specials.h"
#include "support/test_env.h"
#include "value_builtin_call.h"

namespace {

// Runs with the process's zone named explicitly, and puts it back after.
class DateBuiltins : public ValueBuiltinTest {
protected:
    void SetUp() override {
        ValueBuiltinTest::SetUp();
        const char* tz = getenv("TZ");
        // An unset TZ is remembered apart from an empty one, because teardown has to unset the
        // variable rather than set it to an empty text.
        m_hadZone = tz != nullptr;
        // Copied into a string, since the pointer from getenv may be invalid once setenv has run.
        if (tz) m_savedZone = tz;
        SetZone("UTC");
    }
    void TearDown() override {
        if (m_hadZone) setenv("TZ", m_savedZone.c_str(), 1);
        else unsetenv("TZ");
        // The C library keeps zone rules of its own, so a change of the environment needs tzset to
        // take effect.
        tzset();
        Date_SetUTC(false);
        ValueBuiltinTest::TearDown();
    }
    // "UTC" uses the UTC date zone; any other name is the local zone under that TZ.
    void SetZone(const std::string& zone) {
        setenv("TZ", zone == "UTC" ? "UTC" : zone.c_str(), 1);
        tzset();
        Date_SetUTC(zone == "UTC");
    }
    double Real(const char* name, std::initializer_list<RValue> args) { return Call(name, args).real; }

private:
    bool m_hadZone = false;
    std::string m_savedZone;
};

}  // namespace

// Expected values computed by Python's datetime (tools/make_date_fixture.py).
TEST_F(DateBuiltins, AgreesWithPythonDatetime) {
    std::ifstream in(Test_DataPath("date_cases.txt"));
    ASSERT_TRUE(in) << "missing fixture";
    std::string line, zone;
    int cases = 0, failures = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> parts;
        std::stringstream fields(line);
        for (std::string part; std::getline(fields, part, '|');) parts.push_back(part);
        ASSERT_EQ(parts.size(), 4u) << line;
        // A row reads zone|function|comma-separated arguments|expected value. The zone is switched
        // only when it differs from the previous row's.
        if (parts[0] != zone) SetZone(zone = parts[0]);
        std::vector<RValue> args;
        std::stringstream numbers(parts[2]);
        for (std::string n; std::getline(numbers, n, ',');) args.push_back(N(std::stod(n)));
        // The call below passes six arguments whatever the function takes, so shorter lists are
        // padded with zeros.
        args.resize(6, N(0));
        double expected = std::stod(parts[3]);
        RValue& r = Call(parts[1].c_str(), {args[0], args[1], args[2], args[3], args[4], args[5]});
        ++cases;
        // The comparison is exact, with no tolerance. Each mismatch is counted, but only the first
        // ten are printed.
        if (r.real != expected && ++failures <= 10)
            ADD_FAILURE() << line << " gave " << Show(r);
    }
    EXPECT_EQ(failures, 0);
    // Keeps an empty or cut-off fixture from passing with nothing compared.
    EXPECT_GT(cases, 1000);
}

TEST_F(DateBuiltins, SpecialCases) {
    // Noon is the .5, and the further 0.5 / 86400 is half a second that a created date-time
    // carries.
    EXPECT_EQ(Real("date_create_datetime", {N(1970), N(1), N(1), N(12), N(0), N(0)}), 25569.5 + 0.5 / 86400);
    // Years before 1900 count as 1900.
    EXPECT_EQ(Real("date_create_datetime", {N(1492), N(3), N(1), N(0), N(0), N(0)}),
              Real("date_create_datetime", {N(1900), N(3), N(1), N(0), N(0), N(0)}));
    // One second before the epoch is enough to raise the error.
    EXPECT_EQ(ErrorOf("date_create_datetime", {N(1969), N(12), N(31), N(23), N(59), N(59)}),
              "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    // One month after 31 January 2023 is 31 February; that month has 28 days, so the surplus three
    // carry over to 3 March.
    double jan31 = Real("date_create_datetime", {N(2023), N(1), N(31), N(0), N(0), N(0)});
    double inc = Real("date_inc_month", {N(jan31), N(1)});
    EXPECT_EQ(Real("date_get_month", {N(inc)}), 3);
    EXPECT_EQ(Real("date_get_day", {N(inc)}), 3);
    double evening = Real("date_create_datetime", {N(2024), N(5), N(6), N(23), N(59), N(0)});
    double morning = Real("date_create_datetime", {N(2024), N(5), N(6), N(0), N(1), N(0)});
    // Both values lie on 6 May 2024, so they tie by date and differ only by time of day.
    EXPECT_EQ(Real("date_compare_date", {N(evening), N(morning)}), 0);
    EXPECT_EQ(Real("date_compare_time", {N(evening), N(morning)}), 1);
    EXPECT_EQ(Real("date_compare_datetime", {N(morning), N(evening)}), -1);
    EXPECT_EQ(Real("date_year_span", {N(100), N(100 + 365.25)}), 1);
    EXPECT_EQ(Real("date_day_span", {N(5), N(2)}), Real("date_day_span", {N(2), N(5)}));
    // An increment that leaves the range of a field fails like a bad date-time.
    EXPECT_EQ(Real("date_inc_week", {N(evening), N(2147483647)}), -1);
}

TEST_F(DateBuiltins, UnreadableDateTimes) {
    // Not a number, a finite value beyond the calendar, and an infinity. The fallback differs by
    // function: -1, 0, 365 or a text, and scripts can see which.
    for (double bad : {kNaN, 1e300, -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(Real("date_get_year", {N(bad)}), -1);
        EXPECT_EQ(Real("date_get_weekday", {N(bad)}), -1);
        EXPECT_EQ(Real("date_inc_day", {N(bad), N(1)}), -1);
        EXPECT_EQ(Real("date_date_of", {N(bad)}), -1);
        EXPECT_EQ(Real("date_time_of", {N(bad)}), -1);
        EXPECT_EQ(Real("date_get_day_of_year", {N(bad)}), 0);
        EXPECT_EQ(Real("date_get_second_of_year", {N(bad)}), 0);
        EXPECT_EQ(Real("date_days_in_month", {N(bad)}), 0);
        // 365 agrees with date_leap_year answering 0 for the same input.
        EXPECT_EQ(Real("date_days_in_year", {N(bad)}), 365);
        EXPECT_EQ(Real("date_leap_year", {N(bad)}), 0);
        EXPECT_EQ(Real("date_is_today", {N(bad)}), 0);
        EXPECT_EQ(Text(Call("date_datetime_string", {N(bad)})), "invalid time");
    }
}

TEST_F(DateBuiltins, ZoneAndPresent) {
    Call("date_set_timezone", {N(1)});
    EXPECT_EQ(Real("date_get_timezone", {}), 1);
    Call("date_set_timezone", {N(0)});
    EXPECT_EQ(Real("date_get_timezone", {}), 0);
    double now = Real("date_current_datetime", {});
    // Built like a created date-time, with the half second and the 25569 days. The tolerance of
    // five seconds covers the clock moving on between the two readings.
    double expected = (static_cast<double>(time(nullptr)) + 0.5) / 86400 + 25569;
    EXPECT_NEAR(now, expected, 5.0 / 86400);
    EXPECT_EQ(Real("date_is_today", {N(now)}), 1);
    EXPECT_EQ(Real("date_is_today", {N(now - 2)}), 0);
    // Texts in the user's locale: whatever strftime gives, never empty here.
    double t = Real("date_create_datetime", {N(2024), N(7), N(4), N(15), N(30), N(5)});
    EXPECT_NE(Text(Call("date_datetime_string", {N(t)})), "");
    // The minutes read 30 on a twelve-hour and a twenty-four-hour clock alike, unlike the hour 15.
    EXPECT_NE(Text(Call("date_time_string", {N(t)})).find("30"), std::string::npos);
    EXPECT_NE(Text(Call("date_date_string", {N(t)})).find("07"), std::string::npos);
}
