#!/usr/bin/env python3
"""Writes tests/fixtures/date_cases.txt: the date built-ins' expected results as
Python's datetime computes them, in UTC and in a zone with daylight saving.

Each line is "<zone>|<built-in>|<arguments, comma-separated>|<expected>", every
number printed with 17 significant digits. A date-time counts days from
30 December 1899 (25569 is 1 January 1970 00:00 UTC); fields are built with
carry-over (month 13 is January of the next year, day 0 the last day of the
month before) and then read in the zone; a built date-time carries an extra
half second. Run once; the output is committed."""
import datetime as dt
import math
import os
import random
import zoneinfo

UTC = dt.timezone.utc
ZONES = {"UTC": UTC, "America/New_York": zoneinfo.ZoneInfo("America/New_York")}
EPOCH = dt.datetime(1970, 1, 1, tzinfo=UTC)
SPANS = [("year", 0.0027378507871321013), ("month", 0.03285420944558522), ("week", 1.0 / 7.0), ("day", 1.0),
         ("hour", 24.0), ("minute", 1440.0), ("second", 86400.0)]


def num(x):
    return "%.17g" % x


def build(zone, year, month0, day, hour, minute, second):
    """Seconds since the epoch of the fields in the zone, with carry-over."""
    year += month0 // 12
    month0 %= 12
    naive = dt.datetime(year, month0 + 1, 1) + dt.timedelta(days=day - 1, hours=hour, minutes=minute, seconds=second)
    return int((naive.replace(tzinfo=ZONES[zone]) - EPOCH).total_seconds())


def to_datetime(seconds):
    return (seconds + 0.5) / 86400 + 25569


def break_down(zone, value):
    seconds = int((value - 25569) * 86400)  # truncated toward zero, as the C cast
    return (EPOCH + dt.timedelta(seconds=seconds)).astimezone(ZONES[zone]).replace(tzinfo=None)


def fields(t):
    return [t.year, t.month - 1, t.day, t.hour, t.minute, t.second]


def day_of_year(t):
    return t.timetuple().tm_yday - 1


lines = []


def case(zone, name, args, expected):
    lines.append("%s|%s|%s|%s" % (zone, name, ",".join(num(a) for a in args), num(expected)))


random.seed(20240611)

# Instants to take apart: built ones (leap days, month and year ends), and
# arbitrary fractions of days. Local instants stay clear of the hours in which
# the clocks change.
built = [(2024, 2, 29, 10, 0, 0), (2023, 12, 31, 23, 59, 59), (2000, 2, 29, 12, 30, 0), (2100, 3, 1, 0, 0, 0),
         (1970, 1, 1, 12, 0, 0), (2038, 1, 19, 3, 14, 7), (1999, 12, 31, 12, 0, 0), (2024, 12, 31, 6, 0, 0),
         (2024, 1, 7, 8, 0, 0), (2024, 1, 8, 8, 0, 0), (2024, 3, 10, 12, 0, 0), (2024, 11, 3, 12, 0, 0)]
utc_only = [(1960, 6, 15, 6, 0, 0), (1900, 3, 1, 0, 0, 0), (2400, 2, 29, 23, 0, 0)]
fractions = [45000.25, 40000.999, 30000.5, 50000.123456, 47000.75]

for zone in ZONES:
    instants = []
    for y, m, d, h, mi, s in built + (utc_only if zone == "UTC" else []):
        value = to_datetime(build(zone, y, m - 1, d, h, mi, s))
        case(zone, "date_create_datetime", [y, m, d, h, mi, s], value)
        instants.append(value)
    instants += fractions + ([20000.3, -700.6] if zone == "UTC" else [])

    # Carry-over of out-of-range fields.
    for y, m, d, h, mi, s in [(2023, 13, 1, 0, 0, 0), (2024, 3, 0, 0, 0, 0), (2023, 1, 32, 0, 0, 0),
                              (2023, 2, 29, 0, 0, 0), (2024, 0, 15, 0, 0, 0), (2024, 5, 10, 25, 0, 0),
                              (2024, 5, 10, 12, -90, 0), (2024, 5, 10, 12, 0, 3600), (2022, 25, 1, 12, 0, 0)]:
        case(zone, "date_create_datetime", [y, m, d, h, mi, s], to_datetime(build(zone, y, m - 1, d, h, mi, s)))

    for value in instants:
        t = break_down(zone, value)
        doy = day_of_year(t)
        seconds_of_year = doy * 86400 + t.hour * 3600 + t.minute * 60 + t.second
        for name, expected in [("date_get_year", t.year), ("date_get_month", t.month), ("date_get_day", t.day),
                               ("date_get_hour", t.hour), ("date_get_minute", t.minute),
                               ("date_get_second", t.second), ("date_get_weekday", (t.weekday() + 1) % 7),
                               ("date_get_week", doy // 7), ("date_get_day_of_year", doy),
                               ("date_get_hour_of_year", seconds_of_year // 3600),
                               ("date_get_minute_of_year", seconds_of_year // 60),
                               ("date_get_second_of_year", seconds_of_year),
                               ("date_days_in_year", 366 if (t.year % 4 == 0 and (t.year % 400 == 0 or t.year % 100))
                                else 365),
                               ("date_leap_year", 1 if (t.year % 4 == 0 and (t.year % 400 == 0 or t.year % 100)) else 0),
                               ("date_days_in_month",
                                ((dt.date(t.year + t.month // 12, t.month % 12 + 1, 1) - dt.date(t.year, t.month, 1)).days)),
                               ("date_date_of", to_datetime(build(zone, t.year, t.month - 1, t.day, 0, 0, 0))),
                               ("date_time_of", to_datetime(build(zone, 1970, 0, 1, t.hour, t.minute, t.second)))]:
            case(zone, name, [value], expected)

        # Increments: the field moves, the rest carries over.
        f = fields(t)
        for name, index, factor in [("date_inc_year", 0, 1), ("date_inc_month", 1, 1), ("date_inc_week", 2, 7),
                                    ("date_inc_day", 2, 1), ("date_inc_hour", 3, 1), ("date_inc_minute", 4, 1),
                                    ("date_inc_second", 5, 1)]:
            for amount in ([1, -1, 13, -400] if zone == "UTC" else [1, -1, 13, -30]):
                g = list(f)
                g[index] += amount * factor
                case(zone, name, [value, amount], to_datetime(build(zone, *g)))

    # Comparisons by calendar date and by time of day.
    for a, b in zip(instants, instants[1:] + instants[:1]):
        ta, tb = break_down(zone, a), break_down(zone, b)
        key_a = ta.day + (ta.month - 1) * 31 + (ta.year - 1900) * 366
        key_b = tb.day + (tb.month - 1) * 31 + (tb.year - 1900) * 366
        case(zone, "date_compare_date", [a, b], (key_a > key_b) - (key_a < key_b))
        ka, kb = ta.second + ta.minute * 60 + ta.hour * 3600, tb.second + tb.minute * 60 + tb.hour * 3600
        case(zone, "date_compare_time", [a, b], (ka > kb) - (ka < kb))

# The spans ignore the calendar: days between times the factor, never negative.
for a, b in [(25569.5, 25934.75), (45000.25, 44000.0), (40000.0, 40365.25), (30000.1, 30000.1), (-10.5, 10.25)]:
    for unit, factor in SPANS:
        case("UTC", "date_%s_span" % unit, [a, b], abs((b - a) * factor))

# Validity against the datetime constructor (years from 1970 only).
for y, m, d, h, mi, s in [(2024, 2, 29, 0, 0, 0), (2023, 2, 29, 0, 0, 0), (1969, 12, 31, 23, 59, 59),
                          (2000, 1, 1, 24, 0, 0), (2000, 1, 1, 23, 59, 59), (1900, 2, 29, 0, 0, 0),
                          (2100, 2, 29, 0, 0, 0), (2400, 2, 29, 0, 0, 0), (2024, 4, 31, 0, 0, 0),
                          (2024, 4, 30, 0, 0, 0), (2024, 13, 1, 0, 0, 0), (2024, 0, 1, 0, 0, 0),
                          (2024, 1, 0, 0, 0, 0), (2024, 1, 1, -1, 0, 0), (2024, 1, 1, 0, 60, 0),
                          (2024, 1, 1, 0, 0, -1), (-5, 1, 1, 0, 0, 0)]:
    try:
        dt.datetime(y, m, d, h, mi, s)
        valid = 1 if y >= 1970 else 0
    except ValueError:
        valid = 0
    case("UTC", "date_valid_datetime", [y, m, d, h, mi, s], valid)

out = os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures", "date_cases.txt")
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
print("wrote %d cases to %s" % (len(lines), os.path.normpath(out)))
