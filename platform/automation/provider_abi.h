/* The binary interface between the automation layer and the providers that stand in for outside
 * automation servers. It is plain C so that a host can write the adapter of an outside program in
 * any language and hand it over as a shared library, without relinking anything of ours.
 *
 * An object is a pointer to a struct whose first member points to its function table, so the
 * layer can pass an object back to its provider (as the argument of a call) and the provider
 * recognises its own object by the pointer it handed out: object identity holds across calls.
 *
 * Threads: the layer makes each create and invoke on a helper thread of its own and waits for it
 * a bounded time, so a provider must accept calls from any thread (never two at once from one
 * caller). A call that does not come back in time is left running; the layer keeps a reference
 * to the object until it returns and never unloads a provider library. Objects may still be
 * released while the process exits, after the provider library's own static destructors ran:
 * keep what a release needs alive with the object. */
#ifndef DL_AUTOMATION_PROVIDER_ABI_H
#define DL_AUTOMATION_PROVIDER_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of value (the subset of automation variants the device layer passes). */
enum DlAutoType {
    DL_AUTO_EMPTY = 0,
    DL_AUTO_BOOL = 1,  /* boolean: 0 false, any other value true */
    DL_AUTO_INT = 2,   /* signed 32-bit integer */
    DL_AUTO_TEXT = 3,  /* NUL-terminated UTF-8 text */
    DL_AUTO_OBJECT = 4 /* an object of some provider */
};

/* What an invoke does, with the values the automation dispatch interface gives them. */
enum DlAutoInvokeKind { DL_AUTO_METHOD = 1, DL_AUTO_PROPERTY_GET = 2, DL_AUTO_PROPERTY_PUT = 4 };

typedef struct DlAutoObject DlAutoObject;

typedef struct DlAutoValue {
    int32_t type;         /* DlAutoType */
    int32_t boolean;      /* DL_AUTO_BOOL */
    int32_t integer;      /* DL_AUTO_INT */
    const char* text;     /* DL_AUTO_TEXT */
    DlAutoObject* object; /* DL_AUTO_OBJECT; an argument is lent for the call, a result carries
                              one reference that the caller owns */
} DlAutoValue;

typedef struct DlAutoObjectTable {
    void (*add_ref)(DlAutoObject* self);
    /* Drops one reference; the last one destroys the object. */
    void (*release)(DlAutoObject* self);
    /* Invokes member dispid: a method with argc arguments, a property get with none, a property
     * put with the new value as its one argument. Returns 0 and fills *result (DL_AUTO_EMPTY when
     * there is none), or a failure code (a negative HRESULT) and, when it has one, a DL_AUTO_TEXT
     * description in *result. Texts of *result stay valid until the next call on this object. */
    int32_t (*invoke)(DlAutoObject* self, int32_t dispid, int32_t kind, const DlAutoValue* args, int32_t argc,
                      DlAutoValue* result);
} DlAutoObjectTable;

struct DlAutoObject {
    const DlAutoObjectTable* table;
};

typedef struct DlAutoProvider {
    void* context;
    /* Creates a new object of the class progId holding one reference for the caller. Returns 0 and
     * sets *object, or a failure code (REGDB_E_CLASSNOTREG 0x80040154 for a class it does not
     * serve). */
    int32_t (*create)(void* context, const char* progId, DlAutoObject** object);
} DlAutoProvider;

/* A provider library exports this function by this name; the provider it returns lives as long
 * as the process. */
#define DL_AUTOMATION_PROVIDER_ENTRY "DlAutomationProvider"
typedef const DlAutoProvider* (*DlAutomationProviderEntry)(void);

#ifdef __cplusplus
}
#endif

#endif /* DL_AUTOMATION_PROVIDER_ABI_H */
