/* A host built only from what cmake --install put in place: the headers and the pkg-config flags. */
#include <stdio.h>

#include "brisko.h"
#include "norrat.h"
#include "quorra.h"
#include "tendra.h"

int main(void) {
    /* No job has run: every library answers without a device. */
    printf("%d %d\n", FPrnError(), EftError());
    /* No session: libquorra answers without a printer too. */
    char cls[39], det[39];
    if (qvParMessage(514, cls, det) != 0 || qvError() != 0) return 1;
    return FPrnIsDone() == 1 ? 0 : 1;
}
