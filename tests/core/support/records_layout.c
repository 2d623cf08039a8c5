/* The record layout as a C compiler sees the public header; compared with C++ and with the fixed
 * offsets by records_layout_test.cpp. */
#include "core/support/records_layout.h"

#include <stddef.h>

#include "fprn_records.h"

#define F(rec, field) {#rec "." #field, offsetof(rec, field), sizeof(((rec*)0)->field)},
#define S(rec) {#rec, 0, sizeof(rec)},

static const LayoutEntry kLayout[] = {
#include "core/support/records_fields.inc"
};

const LayoutEntry* CLayout(size_t* count) {
    *count = sizeof kLayout / sizeof kLayout[0];
    return kLayout;
}
