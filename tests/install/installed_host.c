/* A host built only from what cmake --install put in place: the headers and the pkg-config flags. */
#include <stdio.h>

#include "brisko.h"
#include "junomat.h"
#include "norrat.h"
#include "tendra.h"

int main(void) {
    /* No job has run: every library answers without a device. */
    uint16_t v[4] = {0, 0, 0, 0};
    printf("%d %d\n", FPrnError(), EftError());
    /* libjunomat answers its version without a session, and nothing else. */
    if (GetJunomatVersion(&v[0], &v[1], &v[2], &v[3]) != JUNOMAT_OK || v[0] == 0) return 1;
    if (Synchronize() != JUNOMAT_NOT_INITIALISED) return 1;
    return FPrnIsDone() == 1 ? 0 : 1;
}
