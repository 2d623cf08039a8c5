/* A host built only from what cmake --install put in place: the headers and the pkg-config flags. */
#include <stdio.h>

#include "brisko.h"
#include "junomat.h"
#include "norrat.h"
#include "quorra.h"
#include "tendra.h"
#include "varnox.h"

int main(void) {
    /* No job has run: every library answers without a device. */
    uint16_t v[4] = {0, 0, 0, 0};
    printf("%d %d\n", FPrnError(), EftError());
    /* No session: libquorra answers without a printer too. */
    char cls[39], det[39];
    if (qvParMessage(514, cls, det) != 0 || qvError() != 0) return 1;
    /* libjunomat answers its version without a session, and nothing else. */
    if (GetJunomatVersion(&v[0], &v[1], &v[2], &v[3]) != JUNOMAT_OK || v[0] == 0) return 1;
    if (Synchronize() != JUNOMAT_NOT_INITIALISED) return 1;
    /* libvarnox: no link started. */
    return FPrnIsDone() == 1 && dtsInitialised() == 0 && dtsSum() == VARNOX_NOT_STARTED ? 0 : 1;
}
