/* A host built only from what cmake --install put in place: the headers and the pkg-config flags. */
#include <stdio.h>

#include "brisko.h"
#include "norrat.h"
#include "tendra.h"
#include "varnox.h"

int main(void) {
    /* No job has run: every library answers without a device. */
    printf("%d %d\n", FPrnError(), EftError());
    /* libvarnox: no link started. */
    return FPrnIsDone() == 1 && dtsInitialised() == 0 && dtsSum() == VARNOX_NOT_STARTED ? 0 : 1;
}
