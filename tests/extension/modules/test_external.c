/* A plain library of external functions for the tests: one per kind of
 * declared prototype they exercise. */
#include <stdio.h>

/* Plain C functions that take and return doubles and texts, with results simple enough to check by
   hand. ext_f22 and ext_wide5text share this buffer, so each call overwrites the text the previous
   one returned. */
static char s_text[256];

double ext_f1121(const char* text, double a, double b) { return (double)text[0] + a * b; }
double ext_f11(double a) { return a + 0.5; }
const char* ext_f22(const char* text) {
    snprintf(s_text, sizeof s_text, "<%s>", text);
    return s_text;
}
const char* ext_f2(void) { return "no arguments"; }
double ext_f1(void) { return 42; }
double ext_f2221(const char* a, const char* b, double c) { return (double)(a[0] - b[0]) + c; }
/* The differing weights expose swapped arguments: 1 to 6 in order give 91, while exchanging the
   first two gives 90. */
double ext_wide6(double a, double b, double c, double d, double e, double f) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}
double ext_wide16(double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9,
                  double a10, double a11, double a12, double a13, double a14, double a15, double a16) {
    return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16;
}
const char* ext_wide5text(double a, double b, double c, double d, double e) {
    snprintf(s_text, sizeof s_text, "%g", a + b + c + d + e);
    return s_text;
}
