/* An extension class for the tests: methods of every argument and result
 * kind, life-cycle callbacks that print, and the game's init and final
 * functions. Built as ExtTest.so (and, with other definitions, as the refused
 * variants: TEST_ABI sets the ABI version, TEST_NAME the class name). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/extension_abi.h"

#ifndef TEST_ABI
/* Provides a loadable native class through one exported function, which returns a static
   description holding the life-cycle callbacks and a method table. Create allocates a zeroed
   State, which comes back as self in the calls and is released by Destroy. Methods read their
   arguments from an array and write the result through r. Many print an "ext:" line instead of
   returning something, so that tests can look for it in the output. */
#define TEST_ABI WF_EXTENSION_ABI_VERSION
#endif
#ifndef TEST_NAME
#define TEST_NAME "ExtTest"
#endif

/* text holds the last text result of Greet or Join, so a returned pointer stays valid until the
   next such call or Destroy. */
typedef struct {
    int calls;
    char text[256];
} State;

static void Say(const char* what) {
    printf("ext: %s\n", what);
    /* Stdout is buffered when it goes to a pipe; flushing keeps these lines in order with other
       output of the process. */
    fflush(stdout);
}

static void* Create(void) { return calloc(1, sizeof(State)); }
static void Destroy(void* self) { free(self); }
static void OnLaunch(void* self) { (void)self; Say("onLaunch"); }
static void Init(void* self) { (void)self; Say("Init"); }
static void OnPause(void* self) { (void)self; Say("onPause"); }
static void OnResume(void* self) { (void)self; Say("onResume"); }
static void OnStop(void* self) { (void)self; Say("onStop"); }

/* Only this method raises the call count that Calls reports. */
static void Add(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)n;
    ((State*)self)->calls++;
    r->as.d = a[0].as.d + a[1].as.d;
}
static void Greet(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)n;
    State* s = (State*)self;
    /* A long name is cut to fit the 256 bytes, terminator included. */
    snprintf(s->text, sizeof s->text, "Hello, %s", a[0].as.text);
    r->as.text = s->text;
}
static void Join(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)n;
    State* s = (State*)self;
    snprintf(s->text, sizeof s->text, "%s+%g+%s", a[0].as.text, a[1].as.d, a[2].as.text);
    r->as.text = s->text;
}
/* One argument of a kind given back as the same kind. */
static void Echo(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)self;
    (void)n;
    /* Copying the whole value lets one function serve every echo row of the table. A text result
       is the caller's own pointer, not a copy. */
    r->as = a[0].as;
}
static void Twice(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)self;
    (void)n;
    r->as.d = 2 * a[0].as.d;
}
static void TwiceInt(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)self;
    (void)n;
    /* The added 1000 shows which of the two similar names was called: 4 gives 8 from Twice but
       1004 here. */
    r->as.d = 1000 + a[0].as.i32;
}
static void Nothing(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)self;
    (void)a;
    (void)n;
    (void)r;
    Say("nothing called");
}
static void Calls(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)a;
    (void)n;
    r->as.d = ((State*)self)->calls;
}
static void NullText(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)self;
    (void)a;
    (void)n;
    r->as.text = NULL;
}
static void GameInit(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)self;
    (void)a;
    (void)n;
    (void)r;
    Say("game init");
}
static void GameFinal(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)self;
    (void)a;
    (void)n;
    (void)r;
    Say("game final");
}
static void Sum16(void* self, const WfExtValue* a, int32_t n, WfExtValue* r) {
    (void)self;
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += a[i].as.d;
    r->as.d = sum;
}

/* Each row gives the name, one letter per argument, the result letter and the function. The
   letters must agree with the members the function reads and writes: "@d*" is text, number, text
   for Join. Keep "twice:" ahead of "twiceInt:", as a test relies on that order. */
static const WfExtMethod kMethods[] = {
    {"add:to:", "dd", 'd', Add},
    {"greet:", "*", '*', Greet},
    {"join:with:and:", "@d*", '@', Join},
    {"twice:", "d", 'd', Twice},
    {"twiceInt:", "i", 'd', TwiceInt},
    {"echo_i:", "i", 'i', Echo},
    {"echo_I:", "I", 'I', Echo},
    {"echo_f:", "f", 'f', Echo},
    {"echo_l:", "l", 'l', Echo},
    {"echo_L:", "L", 'L', Echo},
    {"echo_s:", "s", 's', Echo},
    {"echo_S:", "S", 'S', Echo},
    {"echo_c:", "c", 'c', Echo},
    {"echo_C:", "C", 'C', Echo},
    {"nothing", "", 'v', Nothing},
    {"calls", "", 'd', Calls},
    {"nullText", "", '*', NullText},
    {"gameInit", "", 'v', GameInit},
    {"gameFinal", "", 'v', GameFinal},
    {"sum16:", "dddddddddddddddd", 'd', Sum16},
};

static const WfExtClass kClass = {
    TEST_ABI, TEST_NAME, Create, Destroy, OnLaunch, Init, OnPause, OnResume, OnStop,
    (int32_t)(sizeof kMethods / sizeof kMethods[0]), kMethods,
};

/* Default visibility keeps the symbol exported even when the library is built with hidden symbols. */
__attribute__((visibility("default"))) const WfExtClass* wf_extension_class(void) { return &kClass; }
