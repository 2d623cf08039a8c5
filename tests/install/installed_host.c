/* A host built only from what cmake --install put in place: the headers and the pkg-config flags. */
#include <stdio.h>

#include "brisko.h"
#include "norrat.h"
#include "tendra.h"

int main(void) {
    /* No job has run: every library answers without a device. */
    printf("%d %d\n", FPrnError(), EftError());
    return FPrnIsDone() == 1 ? 0 : 1;
}
