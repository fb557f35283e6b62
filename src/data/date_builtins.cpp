// Date built-ins over the standard library's conversions: the local or UTC
// breakdown, and mktime or timegm to build a time from (possibly
// out-of-range, carried-over) fields.
#include "data/date_builtins.h"

#include <locale.h>

#include <climits>
#include <cmath>
#include <iterator>

#include "data/builtin_support.h"
#include "value/arg_readers.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"

namespace {

// The date zone. BuildSeconds and Date_BreakDown both consult it, and must agree: fields broken
// down in one zone and built in the other would shift the moment by the zone's offset.
bool s_utc = false;

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0); }

// month0 counts from 0 and must lie in 0 to 11, as it indexes the table directly; callers check or
// bound it first.
int DaysInMonth(int64_t year, int month0) { return month0 == 1 && IsLeapYear(year) ? 29 : kMonthDays[month0]; }

// Widened before the addition, so a tm_year near the top of int cannot overflow.
int64_t YearOf(const tm& fields) { return static_cast<int64_t>(fields.tm_year) + 1900; }

// The seconds of the fields in the date zone (-1 when they cannot be had).
time_t BuildSeconds(tm fields) {
    // -1 lets mktime work out daylight saving for the date itself. A flag kept from an earlier
    // breakdown could belong to another season once a field has been moved, and would shift the
    // hour. The fields are a copy because both conversions normalise them in place.
    fields.tm_isdst = -1;
    return s_utc ? timegm(&fields) : mktime(&fields);
}

// The half second guards the way back: Date_BreakDown cuts off fractions, and a product that came
// out as 99.9999999 would lose a second. Second 100 is stored as 100.5 seconds' worth of days and
// reads back as 100.
double ToDateTime(time_t seconds) { return (static_cast<double>(seconds) + 0.5) / 86400.0 + kDateUnixEpoch; }

double Build(const tm& fields) { return ToDateTime(BuildSeconds(fields)); }

// field + amount, false when the sum leaves the range of the field.
bool AddToField(int* field, int64_t amount) {
    // The sum is formed in 64 bits, and the field is left as it was when the sum does not fit.
    int64_t sum = *field + amount;
    if (sum < INT_MIN || sum > INT_MAX) return false;
    *field = static_cast<int>(sum);
    return true;
}

// ---- current and built date-times -----------------------------------------------------------------

void F_DateCurrentDateTime(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Result_SetReal(result, ToDateTime(time(nullptr)));
}

void F_DateCreateDateTime(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    int32_t year = Arg_ReadInt32(args, 0), month = Arg_ReadInt32(args, 1), day = Arg_ReadInt32(args, 2);
    int32_t hour = Arg_ReadInt32(args, 3), minute = Arg_ReadInt32(args, 4), second = Arg_ReadInt32(args, 5);
    tm fields{};
    // Years before 1900 are taken as 1900; the subtraction runs only for later ones and so cannot
    // overflow.
    fields.tm_year = year < 1900 ? 0 : year - 1900;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // The month goes through AddToField because the lowest int minus one would overflow.
    // Out-of-range values are carried by the conversion: month 14 of 2023 becomes tm_mon 13, which
    // is February 2024.
    time_t seconds = AddToField(&fields.tm_mon, static_cast<int64_t>(month) - 1) ? BuildSeconds(fields) : -1;
    if (seconds == -1) VM_Error("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    Result_SetReal(result, ToDateTime(seconds));
}

void F_DateValidDateTime(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    int32_t year = Arg_ReadInt32(args, 0), month = Arg_ReadInt32(args, 1), day = Arg_ReadInt32(args, 2);
    // As unsigned numbers, negative values become very large, so the single upper bound below
    // refuses them too.
    auto hour = static_cast<uint32_t>(Arg_ReadInt32(args, 3));
    auto minute = static_cast<uint32_t>(Arg_ReadInt32(args, 4));
    auto second = static_cast<uint32_t>(Arg_ReadInt32(args, 5));
    // The month test must come before DaysInMonth, which indexes by month. 29 February passes for
    // 2024 but not for 2023, where the limit is 28.
    bool valid = year >= 1970 && month >= 1 && month <= 12 && day > 0 && day <= DaysInMonth(year, month - 1) &&
                 hour <= 23 && minute <= 59 && second <= 59;
    Result_SetReal(result, valid ? 1 : 0);
}

// ---- increments -----------------------------------------------------------------------------------------

template <int tm::*Field, int kFactor>
void F_DateInc(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double dateTime = Arg_ReadReal(args, 0);
    int64_t amount = Arg_ReadInt32(args, 1);
    tm fields;
    // Only the one field is moved, and Build carries the excess: 31 January plus one month is 31
    // February, which becomes 2 March in a leap year and 3 March otherwise. Weeks use the day
    // field with a factor of 7.
    if (!Date_BreakDown(dateTime, &fields) || !AddToField(&(fields.*Field), amount * kFactor))
        return Result_SetReal(result, -1);
    Result_SetReal(result, Build(fields));
}

// ---- calendar fields ---------------------------------------------------------------------------------------

template <int kFailed, typename Get>
void FromFields(RValue* result, RValue* args, Get get) {
    tm fields;
    Result_SetReal(result, Date_BreakDown(Arg_ReadReal(args, 0), &fields) ? get(fields) : kFailed);
}

// The fields reach the expression as a copy it may change, as F_DateDateOf does to clear the time.
// An expression with top-level commas needs its own parentheses, or the preprocessor splits it
// into further arguments.
#define DATE_FIELD_BUILTIN(name, failed, expression)                                   \
    void name(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) { \
        FromFields<failed>(result, args, [](tm f) -> double { return expression; }); \
    }

// Whole days since 1 January of the date's year; 0 for a year before year 0.
int64_t DayOfYear(const tm& f) {
    if (YearOf(f) < 0) return 0;
    int64_t days = f.tm_mday - 1;
    // Adds the full months before the current one: 1 March of a leap year gives 0 + 31 + 29 = 60.
    // The bound of 12 keeps the index inside the month table.
    for (int m = 0; m < f.tm_mon && m < 12; ++m) days += DaysInMonth(YearOf(f), m);
    return days;
}

int64_t SecondOfYear(const tm& f) {
    if (YearOf(f) < 0) return 0;
    // Each whole day counts as 86400 seconds, so the result follows the clock reading and ignores
    // hours gained or lost to daylight saving.
    return DayOfYear(f) * 86400 + f.tm_hour * 3600 + f.tm_min * 60 + f.tm_sec;
}

// The second macro argument is the answer for a date-time that cannot be broken down. Weekdays run
// from 0 for Sunday, and weeks are blocks of seven days from 1 January, counted from 0: 10 January
// is day 9, so week 1.
DATE_FIELD_BUILTIN(F_DateGetYear, -1, static_cast<double>(YearOf(f)))
DATE_FIELD_BUILTIN(F_DateGetMonth, -1, f.tm_mon + 1)
DATE_FIELD_BUILTIN(F_DateGetDay, -1, f.tm_mday)
DATE_FIELD_BUILTIN(F_DateGetHour, -1, f.tm_hour)
DATE_FIELD_BUILTIN(F_DateGetMinute, -1, f.tm_min)
DATE_FIELD_BUILTIN(F_DateGetSecond, -1, f.tm_sec)
DATE_FIELD_BUILTIN(F_DateGetWeekday, -1, f.tm_wday)
DATE_FIELD_BUILTIN(F_DateGetWeek, -1, static_cast<double>(DayOfYear(f) / 7))
DATE_FIELD_BUILTIN(F_DateGetDayOfYear, 0, static_cast<double>(DayOfYear(f)))
DATE_FIELD_BUILTIN(F_DateGetHourOfYear, 0, static_cast<double>(SecondOfYear(f) / 3600))
DATE_FIELD_BUILTIN(F_DateGetMinuteOfYear, 0, static_cast<double>(SecondOfYear(f) / 60))
DATE_FIELD_BUILTIN(F_DateGetSecondOfYear, 0, static_cast<double>(SecondOfYear(f)))
DATE_FIELD_BUILTIN(F_DateDaysInMonth, 0, f.tm_mon >= 0 && f.tm_mon < 12 ? DaysInMonth(YearOf(f), f.tm_mon) : 0)
DATE_FIELD_BUILTIN(F_DateDaysInYear, 365, IsLeapYear(YearOf(f)) ? 366 : 365)
DATE_FIELD_BUILTIN(F_DateLeapYear, 0, IsLeapYear(YearOf(f)) ? 1 : 0)
DATE_FIELD_BUILTIN(F_DateDateOf, -1, (f.tm_hour = 0, f.tm_min = 0, f.tm_sec = 0, Build(f)))

#undef DATE_FIELD_BUILTIN

void F_DateTimeOf(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    FromFields<-1>(result, args, [](tm f) {
        f.tm_mday = 1;
        f.tm_mon = 0;
        f.tm_year = 70;
        // The conversions ignore the weekday and day of year on input; these values merely match 1
        // January 1970, a Thursday. The hour, minute and second are kept.
        f.tm_wday = 4;
        f.tm_yday = 0;
        return Build(f);
    });
}

void F_DateIsToday(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    FromFields<0>(result, args, [](const tm& f) {
        tm today;
        // The current time takes the same route as the argument, so both are read in the same
        // zone.
        return Date_BreakDown(ToDateTime(time(nullptr)), &today) && today.tm_year == f.tm_year &&
                       today.tm_mon == f.tm_mon && today.tm_yday == f.tm_yday
                   ? 1.0
                   : 0.0;
    });
}

// ---- spans and comparisons ------------------------------------------------------------------------------------

template <const double* kFactor>
void F_DateSpan(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // The absolute value makes the order of the arguments irrelevant, and fractions are kept:
    // dates 1.5 days apart are 36 hours apart.
    double a = Arg_ReadReal(args, 0), b = Arg_ReadReal(args, 1);
    Result_SetReal(result, std::fabs((b - a) * *kFactor));
}

// Years and months are fixed lengths, not calendar steps: 365 days give about 0.9993 years, and 31
// days about 1.0185 months.
constexpr double kPerYear = 0.0027378507871321013;
constexpr double kPerMonth = 0.03285420944558522;
constexpr double kPerWeek = 1.0 / 7.0;
constexpr double kPerDay = 1.0;
constexpr double kPerHour = 24.0;
constexpr double kPerMinute = 1440.0;
constexpr double kPerSecond = 86400.0;

double Compare(double a, double b) { return a == b ? 0 : a > b ? 1 : -1; }

void F_DateCompareDateTime(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, Compare(Arg_ReadReal(args, 0), Arg_ReadReal(args, 1)));
}

// Compares keys made from the fields of both date-times; 0 when either
// cannot be broken down.
template <typename Key>
void CompareByKey(RValue* result, RValue* args, Key key) {
    double a = Arg_ReadReal(args, 0), b = Arg_ReadReal(args, 1);
    tm fa, fb;
    if (!Date_BreakDown(a, &fa) || !Date_BreakDown(b, &fb)) return Result_SetReal(result, 0);
    Result_SetReal(result, Compare(key(fa), key(fb)));
}

void F_DateCompareDate(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    CompareByKey(result, args, [](const tm& f) { return f.tm_mday + f.tm_mon * 31.0 + f.tm_year * 366.0; });
}

void F_DateCompareTime(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // The key is the second of the day, so the dates play no part: 01:02:03 gives 3723.
    CompareByKey(result, args, [](const tm& f) { return f.tm_sec + f.tm_min * 60.0 + f.tm_hour * 3600.0; });
}

// ---- texts ------------------------------------------------------------------------------------------------------

// The user's locale for the texts, made once; the process-wide locale is
// never switched (other threads read it).
locale_t UserLocale() {
    static locale_t locale = [] {
        // The empty name selects the locale set in the environment. When that cannot be made, the
        // plain "C" locale is used.
        locale_t made = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
        return made ? made : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

template <const char* kFormat>
void F_DateText(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    tm fields;
    if (!Date_BreakDown(Arg_ReadReal(args, 0), &fields)) return Result_SetText(result, "invalid time");
    char text[1024];
    // strftime_l gives 0 and leaves the buffer unspecified when the text does not fit, so the
    // result is built from the length and is then empty.
    size_t length = strftime_l(text, sizeof text, kFormat, &fields, UserLocale());
    Result_SetText(result, text, length);
}

// Named arrays, because a string literal cannot itself be a template argument.
constexpr char kDateTimeFormat[] = "%c";
constexpr char kDateFormat[] = "%x";
constexpr char kTimeFormat[] = "%X";

// ---- the date zone ----------------------------------------------------------------------------------------------

void F_DateSetTimezone(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Date-times already held by the script stay the same numbers; only their reading as calendar
    // fields, and building from fields, changes.
    s_utc = Arg_ReadReal(args, 0) != 0;
    Result_SetReal(result, 0);
}

void F_DateGetTimezone(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Result_SetReal(result, s_utc ? 1 : 0);
}

const BuiltinFunction kTable[] = {
    {"date_current_datetime", F_DateCurrentDateTime, 0},
    {"date_create_datetime", F_DateCreateDateTime, 6},
    {"date_valid_datetime", F_DateValidDateTime, 6},
    {"date_inc_year", F_DateInc<&tm::tm_year, 1>, 2},
    {"date_inc_month", F_DateInc<&tm::tm_mon, 1>, 2},
    {"date_inc_week", F_DateInc<&tm::tm_mday, 7>, 2},
    {"date_inc_day", F_DateInc<&tm::tm_mday, 1>, 2},
    {"date_inc_hour", F_DateInc<&tm::tm_hour, 1>, 2},
    {"date_inc_minute", F_DateInc<&tm::tm_min, 1>, 2},
    {"date_inc_second", F_DateInc<&tm::tm_sec, 1>, 2},
    {"date_get_year", F_DateGetYear, 1},
    {"date_get_month", F_DateGetMonth, 1},
    {"date_get_week", F_DateGetWeek, 1},
    {"date_get_day", F_DateGetDay, 1},
    {"date_get_hour", F_DateGetHour, 1},
    {"date_get_minute", F_DateGetMinute, 1},
    {"date_get_second", F_DateGetSecond, 1},
    {"date_get_weekday", F_DateGetWeekday, 1},
    {"date_get_day_of_year", F_DateGetDayOfYear, 1},
    {"date_get_hour_of_year", F_DateGetHourOfYear, 1},
    {"date_get_minute_of_year", F_DateGetMinuteOfYear, 1},
    {"date_get_second_of_year", F_DateGetSecondOfYear, 1},
    {"date_year_span", F_DateSpan<&kPerYear>, 2},
    {"date_month_span", F_DateSpan<&kPerMonth>, 2},
    {"date_week_span", F_DateSpan<&kPerWeek>, 2},
    {"date_day_span", F_DateSpan<&kPerDay>, 2},
    {"date_hour_span", F_DateSpan<&kPerHour>, 2},
    {"date_minute_span", F_DateSpan<&kPerMinute>, 2},
    {"date_second_span", F_DateSpan<&kPerSecond>, 2},
    {"date_compare_datetime", F_DateCompareDateTime, 2},
    {"date_compare_date", F_DateCompareDate, 2},
    {"date_compare_time", F_DateCompareTime, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateText<kDateTimeFormat>, 1},
    {"date_date_string", F_DateText<kDateFormat>, 1},
    {"date_time_string", F_DateText<kTimeFormat>, 1},
    {"date_days_in_month", F_DateDaysInMonth, 1},
    {"date_days_in_year", F_DateDaysInYear, 1},
    {"date_leap_year", F_DateLeapYear, 1},
    {"date_is_today", F_DateIsToday, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
};

}  // namespace

bool Date_UsesUTC() { return s_utc; }

void Date_SetUTC(bool utc) { s_utc = utc; }

bool Date_BreakDown(double dateTime, struct tm* fields) {
    double seconds = (dateTime - kDateUnixEpoch) * 86400.0;
    // NaN, infinities and times far beyond any calendar year the library can name.
    if (!(std::fabs(seconds) < 1e17)) return false;
    // The limit above also keeps this conversion within a 64-bit time_t. The fraction is dropped:
    // 25569.5 gives 43200 seconds, noon UTC.
    auto t = static_cast<time_t>(seconds);
    return (s_utc ? gmtime_r(&t, fields) : localtime_r(&t, fields)) != nullptr;
}

const BuiltinFunction* DateBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kTable));
    return kTable;
}
