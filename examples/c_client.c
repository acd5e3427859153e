/* A C program: connects, subscribes to pushed values, reads current values,
 * logs in and writes a control value through the login's token.
 *   c_client host [port [event-port [user password]]]
 *   (10000, 10001, "operator", "password" when not given)
 * Exit status 0 when every call below succeeded, 1 otherwise, 2 without a
 * host. evtConnect only starts the event thread, which connects to the event
 * port by itself (printing "connEvt: -1" and trying again when it cannot):
 * the status does not tell whether the event server was reached or anything
 * was pushed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rdbC.h"

static void onValues(stPointRealData* recs, int n)
{
    /* Called on the event thread; the records live only for the call. */
    int i;
    for (i = 0; i < n; ++i) {
        printf("pushed: point %d = %g\n", recs[i].id, recs[i].val);
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s host [port [event-port [user password]]]\n", argv[0]);
        return 2;
    }
    const char* host = argv[1];
    const int port = argc > 2 ? atoi(argv[2]) : 10000;
    const int evtPort = argc > 3 ? atoi(argv[3]) : 10001;
    const char* user = argc > 5 ? argv[4] : "operator";
    const char* password = argc > 5 ? argv[5] : "password";
    int ok = 1;

    int h = rdbConnect(host, port);               /* handle > 0, or a negative code */
    if (h > 0) {
        ok = evtConnect(h, evtPort) == 1;         /* event port on the same host */
        ok = subscribePointRealData(h, onValues) == 1 && ok;   /* called on the event thread */

        const int ids[] = {5, 6, 7};
        stFloatRealData* vals = NULL;
        int n = readFloatRealDatasById(h, ids, 3, &vals);   /* records answered, or < 0 */
        if (n > 0) free(vals);
        ok = ok && n > 0;

        const char* token = rdbLogin(h, user, password);  /* "" on failure */
        char kept[33];
        strcpy(kept, token);                      /* replaced by this thread's next login */
        stPointRealData ctrl;
        memset(&ctrl, 0, sizeof ctrl);
        ctrl.type = 0;                            /* a Float point */
        ctrl.id = 5;
        ctrl.val = 1.5;
        /* 1 written; -2 null token, -3 no login yet, -4 not the handle's token,
         * -5 login older than 600 s, -6 null record, -8 the server write failed */
        int w = writeCtrlDataById(h, 1, 0, 0, kept, &ctrl);
        ok = ok && w == 1;
        rdbClose(h);                              /* no callback after it returns */
    } else {
        ok = 0;
    }
    printf("%s\n", ok ? "done" : "not every step succeeded");
    return ok ? 0 : 1;
}
