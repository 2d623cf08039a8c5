#ifndef RECORDS_LAYOUT_H
#define RECORDS_LAYOUT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LayoutEntry {
    const char* name; /* "Record" for the whole record, "Record.field" for a field */
    size_t offset;
    size_t size;
} LayoutEntry;

/* The layout as compiled in C. */
const LayoutEntry* CLayout(size_t* count);

#ifdef __cplusplus
}
#endif

#endif
