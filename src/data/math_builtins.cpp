// Maths and random built-ins. Every result is a number unless stated; the
// built-ins marked single precision compute in float and widen the result.
#include "data/math_builtins.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/random.h"
#include "data/builtin_support.h"
#include "value/runtime_error.h"
#include "value/rvalue.h"

namespace {

// Turns script arguments into C++ numbers, computes, and writes one script value back, with each
// function reached through the table at the end. Plain formulas are small double functions that
// UnaryReal and BinaryReal wrap into the built-in signature; the rest read their own arguments.
// Two pieces of state outlive a call besides the generator: the read-only flag, which
// CheckSeedWritable tests before a script may seed, and g_MathEpsilon, which math_set_epsilon
// changes and ClampUnit then uses. A function that raises an error returns straight after it,
// mostly with the result untouched.
constexpr double kPi = 3.141592653589793;
constexpr float kPiF = static_cast<float>(kPi);

// Tested by the two seeding built-ins through CheckSeedWritable; drawing numbers and reading the
// seed work whatever its value.
bool s_seedReadOnly = false;

// A non-negative 63-bit number from two generator outputs: the first gives
// the low 32 bits, the second's low 31 bits the high part.
uint64_t Random63() {
    // The two draws stand in separate statements because their order decides which output becomes
    // the low half. As operands of one expression their order would be unspecified, and the same
    // seed could give different numbers.
    uint64_t low = Random_Next();
    // The mask drops the top bit, so the combined number is at most 2^63 - 1 and stays
    // non-negative when F_IRandom casts it to int64_t.
    uint64_t high = Random_Next() & 0x7FFFFFFFu;
    return high << 32 | low;
}

// Raises the error itself, so a caller just has to skip Random_Seed when this returns false.
bool CheckSeedWritable() {
    if (!s_seedReadOnly) return true;
    VM_Error("The random number seed is set to be read-only");
    return false;
}

// ---- randomness ----------------------------------------------------------------------------

void F_Random(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, Random_Real(1.0) * Arg_ReadReal(args, 0));
}

void F_RandomRange(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double a = Arg_ReadReal(args, 0), b = Arg_ReadReal(args, 1);
    // The bounds may come in either order: 5 and 2 give 2 plus a draw scaled by 3.
    Result_SetReal(result, std::min(a, b) + Random_Real(1.0) * std::fabs(b - a));
}

// Negates in unsigned arithmetic because the lowest int64_t has no positive counterpart: it gives
// 2^63 here, where a signed negation would overflow.
uint64_t Magnitude(int64_t n) { return n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n); }

void F_IRandom(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    int64_t n = Arg_ReadInt64(args, 0);
    // Both ends are included: for -3 the modulus is 4, r is 0 to 3 and the result runs from -3 to
    // 0. The magnitude is at most 2^63, so adding 1 cannot wrap to 0 and the division is defined
    // even for an argument of 0.
    uint64_t r = Random63() % (Magnitude(n) + 1);  // below 2^63, so it negates safely
    Result_SetReal(result, static_cast<double>(n < 0 ? -static_cast<int64_t>(r) : static_cast<int64_t>(r)));
}

void F_IRandomRange(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    int64_t a = Arg_ReadInt64(args, 0), b = Arg_ReadInt64(args, 1);
    int64_t low = std::min(a, b);
    // The span is taken in unsigned arithmetic, where it always fits; the
    // full 64-bit span (span + 1 wraps to 0) takes the number as it is.
    uint64_t modulus = static_cast<uint64_t>(std::max(a, b)) - static_cast<uint64_t>(low) + 1;
    uint64_t r = Random63();
    // Bounds -2 and 3 give a modulus of 6, so r is 0 to 5. A modulus of 0 must skip this step,
    // since it would divide by zero.
    if (modulus != 0) r %= modulus;
    // The sum wraps modulo 2^64 and the cast brings it back into signed range: with low at -2, r =
    // 5 gives 3.
    Result_SetReal(result, static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(low) + r)));
}

void F_RandomSetSeed(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    uint32_t seed = Arg_ReadUInt32(args, 0);
    // A refused seed still gives the result 0, unlike randomise, which returns before it writes a
    // result.
    if (CheckSeedWritable()) Random_Seed(seed);
    Result_SetReal(result, 0);
}

void F_RandomGetSeed(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Result_SetReal(result, Random_GetSeed());
}

void F_Randomise(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    if (!CheckSeedWritable()) return;
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    auto x = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    auto low = static_cast<uint32_t>(x), high = static_cast<uint32_t>(x >> 32);
    // Folds the 64-bit microsecond count into 32 bits. The rotation swaps the halves of the low
    // word, so its fast-changing bits reach the upper half of the seed too: low 0x00010002 with
    // high 0 gives 0x00030003.
    uint32_t seed = (high + low) ^ std::rotl(low, 16);
    Random_Seed(seed);
    // Returns the seed just used, so a script can keep it and pass it to random_set_seed later; 32
    // bits fit a double exactly.
    Result_SetReal(result, seed);
}

void F_Choose(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc <= 0) return Result_SetReal(result, 0);
    // Copies the chosen argument as a value instead of reading it as a number, so it keeps its
    // kind. The test above keeps an empty call from indexing args.
    Result_Copy(result, &args[Random_Int(argc)]);
}

// ---- arithmetic and rounding ---------------------------------------------------------------------

template <double (*Op)(double)>
void UnaryReal(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, Op(Arg_ReadReal(args, 0)));
}

// The operation is a template argument, so every instance is a function of its own with the
// built-in signature and can stand directly in kTable.
template <double (*Op)(double, double)>
void BinaryReal(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, Op(Arg_ReadReal(args, 0), Arg_ReadReal(args, 1)));
}

// These wrappers give each operation one exact double signature; the overloaded names in std could
// not be passed as template arguments as simply.
double Abs(double x) { return std::fabs(x); }
// Halves go to the even neighbour: the rounding mode of the floating-point unit.
double Round(double x) { return std::rint(x); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
// Truncation goes towards zero, so the fraction keeps the sign: -2.75 gives -0.75.
double Frac(double x) { return x - std::trunc(x); }
double Sqr(double x) { return x * x; }
double Exp(double x) { return std::exp(x); }
double Ln(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Log2(double x) { return std::log(x) / 0.6931471805599453; }
// The base comes first: n = 2 and x = 8 give ln 8 / ln 2 = 3.
double LogN(double n, double x) { return std::log(x) / std::log(n); }
double Power(double x, double n) { return std::pow(x, n); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double DSin(double x) { return std::sin(Math_DegToRad(x)); }
double DCos(double x) { return std::cos(Math_DegToRad(x)); }
double DTan(double x) { return std::tan(Math_DegToRad(x)); }
double ArcTan(double x) { return std::atan(x); }
double DArcTan(double x) { return std::atan(x) * 180.0 / kPi; }
double ArcTan2(double y, double x) { return std::atan2(y, x); }
// The result lies between -180 and 180 with y taken as given, while F_PointDirection flips y and
// answers from 0 up to 360.
double DArcTan2(double y, double x) { return std::atan2(y, x) * 180.0 / kPi; }
double RadToDeg(double x) { return x * 180.0 / kPi; }

void F_Sqrt(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double x = Arg_ReadReal(args, 0);
    // NaN needs its own test because NaN < 0 is false and would slip past the next line.
    if (std::isnan(x)) return VM_Error("Cannot apply sqrt to NaN");
    if (x < 0) return VM_Error("Cannot apply sqrt to negative number.");
    Result_SetReal(result, std::sqrt(x));
}

// The argument with the smallest (largest) value read as a number, itself;
// the first on ties.
template <bool kLargest>
void PickExtreme(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc <= 0) return Result_SetReal(result, 0);
    int32_t best = 0;
    double bestValue = Arg_ReadReal(args, 0);
    for (int32_t i = 1; i < argc; ++i) {
        double v = Arg_ReadReal(args, i);
        // Comparisons with NaN are false, so a later NaN is passed over, while a NaN in first
        // place stays the best value to the end.
        if (kLargest ? v > bestValue : v < bestValue) {
            best = i;
            bestValue = v;
        }
    }
    Result_Copy(result, &args[best]);
}

void F_Mean(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc <= 0) return Result_SetReal(result, 0);
    double sum = 0;
    for (int32_t i = 0; i < argc; ++i) sum += Arg_ReadReal(args, i);
    Result_SetReal(result, sum / argc);
}

void F_Median(RValue* result, ScriptObject*, ScriptObject*, int32_t argc, RValue* args) {
    if (argc <= 0) return Result_SetReal(result, 0);
    std::vector<double> values;
    for (int32_t i = 0; i < argc; ++i) values.push_back(Arg_ReadReal(args, i));
    // NaN goes after every number, so the order stays a strict weak one.
    auto less = [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); };
    // Index argc / 2 is the upper of the two middle values for an even count: 1, 2, 3, 4 gives 3,
    // not 2.5. nth_element puts just that position in order, and it works on copies, so the
    // arguments keep their order.
    auto middle = values.begin() + argc / 2;
    std::nth_element(values.begin(), middle, values.end(), less);
    Result_SetReal(result, *middle);
}

void F_Clamp(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double v = Arg_ReadReal(args, 0), low = Arg_ReadReal(args, 1), high = Arg_ReadReal(args, 2);
    // The lower bound is applied first and the upper one last, so the upper bound wins when they
    // are crossed: 5 with bounds 10 and 0 is raised to 10 and then cut to 0. std::clamp would be
    // undefined for such bounds.
    double raised = v < low ? low : v;
    Result_SetReal(result, raised > high ? high : raised);
}

void F_Lerp(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double a = Arg_ReadReal(args, 0), b = Arg_ReadReal(args, 1), t = Arg_ReadReal(args, 2);
    // t is not limited to 0 to 1: from 10 to 20 with t = 1.5 gives 25.
    Result_SetReal(result, a + (b - a) * t);
}

// ---- inverse trigonometry with the tolerance ----------------------------------------------------

// x clamped to [-1, 1] when it lies within the epsilon of it; false (after
// the error) when it lies further out.
bool ClampUnit(double x, const char* error, double* out) {
    // The test is written as a negated "inside", so NaN fails it and raises the error. With a
    // tolerance of 0.00001, 1.000001 passes and becomes 1, where asin or acos would otherwise
    // return NaN. *out is not written on failure.
    if (!(x >= -1.0 - g_MathEpsilon && x <= 1.0 + g_MathEpsilon)) {
        VM_ErrorText(error);
        return false;
    }
    *out = std::clamp(x, -1.0, 1.0);
    return true;
}

// The radian and degree versions share these texts, so darcsin reports arcsin() and darccos
// reports arccos().
constexpr char kArcSinError[] = "Error in function arcsin().";
constexpr char kArcCosError[] = "Error in function arccos().";

void F_ArcSin(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double x;
    // Reads the argument as a float, unlike the other three inverse functions below, so it is
    // rounded to single precision before the tolerance test.
    if (ClampUnit(Arg_ReadFloat(args, 0), kArcSinError, &x)) Result_SetReal(result, std::asin(x));
}
void F_DArcSin(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double x;
    if (ClampUnit(Arg_ReadReal(args, 0), kArcSinError, &x)) Result_SetReal(result, RadToDeg(std::asin(x)));
}
void F_ArcCos(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double x;
    if (ClampUnit(Arg_ReadReal(args, 0), kArcCosError, &x)) Result_SetReal(result, std::acos(x));
}
void F_DArcCos(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double x;
    if (ClampUnit(Arg_ReadReal(args, 0), kArcCosError, &x)) Result_SetReal(result, RadToDeg(std::acos(x)));
}

// ---- vectors and angles --------------------------------------------------------------------------

void F_PointDistance(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a[4];
    Args_ReadFloats(args, a);
    // The arguments are x1, y1, x2, y2. Float holds whole numbers exactly up to 2^24, so larger
    // coordinates may be rounded before they are subtracted.
    float dx = a[2] - a[0], dy = a[3] - a[1];
    Result_SetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_PointDistance3D(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a[6];
    Args_ReadFloats(args, a);
    float dx = a[3] - a[0], dy = a[4] - a[1], dz = a[5] - a[2];
    Result_SetReal(result, std::sqrt(dx * dx + dy * dy + dz * dz));
}

void F_DotProduct(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    // Computed in double, whereas the normalised versions work in float, so the two families can
    // differ in the last digits.
    double x1 = Arg_ReadReal(args, 0), y1 = Arg_ReadReal(args, 1);
    double x2 = Arg_ReadReal(args, 2), y2 = Arg_ReadReal(args, 3);
    Result_SetReal(result, x1 * x2 + y1 * y2);
}

void F_DotProduct3D(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double a[6];
    for (int i = 0; i < 6; ++i) a[i] = Arg_ReadReal(args, i);
    Result_SetReal(result, a[0] * a[3] + a[1] * a[4] + a[2] * a[5]);
}

void F_DotProductNormalised(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a[4];
    Args_ReadFloats(args, a);
    // A vector of length zero makes this product 0 and the division below 0 / 0, so the result is
    // NaN and no error is raised.
    float lengths = std::sqrt(a[0] * a[0] + a[1] * a[1]) * std::sqrt(a[2] * a[2] + a[3] * a[3]);
    Result_SetReal(result, (a[0] * a[2] + a[1] * a[3]) / lengths);
}

void F_DotProduct3DNormalised(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a[6];
    Args_ReadFloats(args, a);
    float lengths = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * std::sqrt(a[3] * a[3] + a[4] * a[4] + a[5] * a[5]);
    Result_SetReal(result, (a[0] * a[3] + a[1] * a[4] + a[2] * a[5]) / lengths);
}

void F_PointDirection(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a[4];
    Args_ReadFloats(args, a);
    float dx = a[2] - a[0], dy = a[3] - a[1];
    // A vertical line is answered without rounding: y grows downwards, so a positive dy points
    // down, which is 270, and a negative one up, which is 90. Two equal points give 0.
    if (dx == 0) return Result_SetReal(result, dy > 0 ? 270 : dy < 0 ? 90 : 0);
    float degrees = std::atan2(dy, dx) * 180.0f / kPiF;
    // Turns the downward y axis into anticlockwise degrees in [0, 360). From (0, 0) to (1, 1)
    // atan2 gives 45 and the result is 315; to (1, -1) it gives -45 and the result is 45.
    // Subtracting from 0.0f keeps a zero angle from becoming -0.
    Result_SetReal(result, degrees <= 0 ? 0.0f - degrees : 360.0f - degrees);
}

// A length along a direction, snapped to its integer part when the fraction
// is below 0.0001 in magnitude.
float SnapNearInteger(float v) {
    // Removes the small residue that float sine and cosine leave, such as at 90 degrees.
    // Truncation finds just the integer nearer to zero, so 3.00005 becomes 3 but 2.99995 stays.
    float whole = std::trunc(v);
    return std::fabs(v - whole) < 0.0001f ? whole : v;
}

void F_LengthDirX(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float length = Arg_ReadFloat(args, 0), direction = Arg_ReadFloat(args, 1);
    Result_SetReal(result, SnapNearInteger(length * std::cos(direction * kPiF / 180.0f)));
}

void F_LengthDirY(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float length = Arg_ReadFloat(args, 0), direction = Arg_ReadFloat(args, 1);
    // The negated direction matches F_PointDirection, where 90 points up: length 10 at 90 gives
    // -10.
    Result_SetReal(result, SnapNearInteger(length * std::sin(-direction * kPiF / 180.0f)));
}

void F_AngleDifference(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    float a = Arg_ReadFloat(args, 0), b = Arg_ReadFloat(args, 1);
    // The inner fmod leaves a value between -360 and 360, adding 540 makes it positive, and the
    // outer one with the final subtraction brings it into [-180, 180). For 10 and 350: -340, then
    // 200, then 20. Opposite angles give -180.
    Result_SetReal(result, std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}

// ---- conversion and tolerance ------------------------------------------------------------------------

void F_Real(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetReal(result, RValue_Kind(&args[0]) == RVK_NUMBER ? args[0].real : RValue_ToReal(&args[0]));
}

void F_Bool(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    Result_SetBool(result, RValue_ToBool(&args[0]));
}

void F_Int64(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakeInt64(RValue_ToInt64(&args[0]));
}

void F_Ptr(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = RValue_MakePtr(nullptr);
    // The payload is written after the assignment above, which sets the kind and would overwrite a
    // number stored earlier.
    result->i64 = RValue_ToPtr(&args[0]);
}

// "ref <type name> <index>": the typed reference when the index is valid for
// its type; undefined for anything else.
void F_HandleParse(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    *result = g_undefinedRV;
    std::string text = Arg_ReadString(args, 0);
    // rfind with position 0 tests just the start of the text. The result is already undefined, so
    // each early return here means "not a reference".
    if (text.rfind("ref ", 0) != 0) return;
    // The index follows the last blank: type names may hold blanks ("particle type").
    size_t blank = text.rfind(' ');
    // In "ref 5" the last blank is the one at position 3, before any type name, so it is rejected.
    // In "ref particle type 12" it is at 17, and the 13 characters from position 4 are the name.
    if (blank == std::string::npos || blank < 4) return;
    uint32_t typeId = Ref_TypeIdFromName(text.substr(4, blank - 4).c_str());
    if (typeId == 0xFFFFFFFFu) return;
    int32_t index = 0;
    const char* digits = text.c_str() + blank + 1;
    auto parsed = std::from_chars(digits, text.c_str() + text.size(), index);
    // Rejects a missing number and one that does not fit int32_t. A negative index does parse and
    // is left to Ref_IsValid.
    if (parsed.ec != std::errc() || parsed.ptr == digits) return;
    if (!Ref_IsValid(typeId, index)) return;
    *result = RValue_MakeRef(typeId, index);
}

void F_MathSetEpsilon(RValue*, ScriptObject*, ScriptObject*, int32_t, RValue* args) {
    double epsilon = Arg_ReadReal(args, 0);
    // Values outside [0, 1), and NaN, leave the old tolerance in place. Zero is replaced by a tiny
    // positive number, so a script cannot switch the tolerance off altogether.
    if (epsilon >= 0 && epsilon < 1) g_MathEpsilon = epsilon == 0 ? 0.00000000001 : epsilon;
}

void F_MathGetEpsilon(RValue* result, ScriptObject*, ScriptObject*, int32_t, RValue*) {
    Result_SetReal(result, g_MathEpsilon);
}

// Every built-in here but handle_parse reads its arguments as numbers (or
// copies one, or none), leaves them as they are and makes no collector
// object: over numbers nothing runs but its own code and a raised error. A
// struct argument is read through its conversion method, so such a call
// takes the full way.
constexpr uint32_t kNumbers = BUILTIN_LIGHT_NUMBERS;

// Each row holds the script name, the function, the argument count and the flags. The count -1
// goes with functions that take argc and answer an empty call themselves. The row of handle_parse
// leaves the flags out, which makes them zero.
const BuiltinFunction kTable[] = {
    {"random", F_Random, 1, kNumbers},
    {"random_range", F_RandomRange, 2, kNumbers},
    {"irandom", F_IRandom, 1, kNumbers},
    {"irandom_range", F_IRandomRange, 2, kNumbers},
    {"random_set_seed", F_RandomSetSeed, 1, kNumbers},
    {"random_get_seed", F_RandomGetSeed, 0, kNumbers},
    {"randomize", F_Randomise, 0, kNumbers},
    {"randomise", F_Randomise, 0, kNumbers},
    {"abs", UnaryReal<Abs>, 1, kNumbers},
    {"round", UnaryReal<Round>, 1, kNumbers},
    {"floor", UnaryReal<Floor>, 1, kNumbers},
    {"ceil", UnaryReal<Ceil>, 1, kNumbers},
    {"sign", UnaryReal<Math_Sign>, 1, kNumbers},
    {"frac", UnaryReal<Frac>, 1, kNumbers},
    {"sqrt", F_Sqrt, 1, kNumbers},
    {"sqr", UnaryReal<Sqr>, 1, kNumbers},
    {"exp", UnaryReal<Exp>, 1, kNumbers},
    {"ln", UnaryReal<Ln>, 1, kNumbers},
    {"log2", UnaryReal<Log2>, 1, kNumbers},
    {"log10", UnaryReal<Log10>, 1, kNumbers},
    {"sin", UnaryReal<Sin>, 1, kNumbers},
    {"cos", UnaryReal<Cos>, 1, kNumbers},
    {"tan", UnaryReal<Tan>, 1, kNumbers},
    {"arcsin", F_ArcSin, 1, kNumbers},
    {"arccos", F_ArcCos, 1, kNumbers},
    {"arctan", UnaryReal<ArcTan>, 1, kNumbers},
    {"arctan2", BinaryReal<ArcTan2>, 2, kNumbers},
    {"dsin", UnaryReal<DSin>, 1, kNumbers},
    {"dcos", UnaryReal<DCos>, 1, kNumbers},
    {"dtan", UnaryReal<DTan>, 1, kNumbers},
    {"darcsin", F_DArcSin, 1, kNumbers},
    {"darccos", F_DArcCos, 1, kNumbers},
    {"darctan", UnaryReal<DArcTan>, 1, kNumbers},
    {"darctan2", BinaryReal<DArcTan2>, 2, kNumbers},
    {"degtorad", UnaryReal<Math_DegToRad>, 1, kNumbers},
    {"radtodeg", UnaryReal<RadToDeg>, 1, kNumbers},
    {"power", BinaryReal<Power>, 2, kNumbers},
    {"logn", BinaryReal<LogN>, 2, kNumbers},
    {"min", PickExtreme<false>, -1, kNumbers},
    {"max", PickExtreme<true>, -1, kNumbers},
    {"mean", F_Mean, -1, kNumbers},
    {"median", F_Median, -1, kNumbers},
    {"choose", F_Choose, -1, kNumbers},
    {"clamp", F_Clamp, 3, kNumbers},
    {"lerp", F_Lerp, 3, kNumbers},
    {"real", F_Real, 1, kNumbers},
    {"bool", F_Bool, 1, kNumbers},
    {"int64", F_Int64, 1, kNumbers},
    {"ptr", F_Ptr, 1, kNumbers},
    {"handle_parse", F_HandleParse, 1},
    {"point_distance", F_PointDistance, 4, kNumbers},
    {"point_direction", F_PointDirection, 4, kNumbers},
    {"lengthdir_x", F_LengthDirX, 2, kNumbers},
    {"lengthdir_y", F_LengthDirY, 2, kNumbers},
    {"point_distance_3d", F_PointDistance3D, 6, kNumbers},
    {"dot_product", F_DotProduct, 4, kNumbers},
    {"dot_product_normalised", F_DotProductNormalised, 4, kNumbers},
    {"dot_product_normalized", F_DotProductNormalised, 4, kNumbers},
    {"dot_product_3d", F_DotProduct3D, 6, kNumbers},
    {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6, kNumbers},
    {"dot_product_3d_normalized", F_DotProduct3DNormalised, 6, kNumbers},
    {"math_set_epsilon", F_MathSetEpsilon, 1, kNumbers},
    {"math_get_epsilon", F_MathGetEpsilon, 0, kNumbers},
    {"angle_difference", F_AngleDifference, 2, kNumbers},
};

}  // namespace

double Math_Sign(double x) { return x > 0 ? 1 : x == 0 ? 0 : -1; }

double Math_DegToRad(double x) { return x * kPi / 180.0; }

// Affects just the script built-ins; a direct call to Random_Seed does not look at the flag.
void Random_SetSeedReadOnly(bool readOnly) { s_seedReadOnly = readOnly; }

bool Random_IsSeedReadOnly() { return s_seedReadOnly; }

const BuiltinFunction* MathBuiltins_Table(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kTable));
    return kTable;
}
