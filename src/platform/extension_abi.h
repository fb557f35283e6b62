/* The interface of a native extension class: a shared object "<class>.so" in
 * the game's folder exports one C function, wf_extension_class, that gives a
 * descriptor of the class. The runner never calls anything the descriptor does
 * not declare: every method takes its arguments as tagged values through one
 * C signature, and says the kinds it takes and gives.
 *
 * Kinds are one character each: 'd' double, '*' text (const char*), '@' text
 * object (a text as well here), 'i' int32, 'I' uint32, 'f' float, 'l' int64,
 * 'L' uint64, 's'/'S' int16/uint16, 'c'/'C' int8/uint8, and 'v' (results
 * only) nothing. A text result must stay valid until the method is called
 * again or the class is destroyed; the runner copies it at once.
 *
 * Plain C, so that an extension can be written in C or C++. */
#ifndef WF_EXTENSION_ABI_H
#define WF_EXTENSION_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WF_EXTENSION_ABI_VERSION 1u
#define WF_EXTENSION_ENTRY "wf_extension_class"

typedef struct WfExtValue {
    char kind; /* as above */
    union {
        double d;
        const char* text;
        int64_t i64;
        uint64_t u64;
        int32_t i32;
        uint32_t u32;
        float f;
        int16_t i16;
        uint16_t u16;
        int8_t i8;
        uint8_t u8;
    } as;
} WfExtValue;

typedef struct WfExtMethod {
    const char* name;     /* the selector-like name the game's functions match by prefix */
    const char* argKinds; /* one kind character per argument; "" for none */
    char resultKind;
    /* result->kind is preset to resultKind; the method fills result->as. */
    void (*call)(void* self, const WfExtValue* args, int32_t argc, WfExtValue* result);
} WfExtMethod;

typedef struct WfExtClass {
    uint32_t abiVersion; /* WF_EXTENSION_ABI_VERSION */
    const char* className;
    void* (*create)(void); /* may be null: self is then null */
    void (*destroy)(void* self);
    /* Life cycle; each may be null. */
    void (*onLaunch)(void* self);
    void (*init)(void* self);
    void (*onPause)(void* self);
    void (*onResume)(void* self);
    void (*onStop)(void* self);
    int32_t methodCount;
    const WfExtMethod* methods;
} WfExtClass;

typedef const WfExtClass* (*WfExtEntryFn)(void);

#ifdef __cplusplus
}
#endif

#endif
